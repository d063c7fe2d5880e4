#include "shell/engine_lock.h"

namespace zavo {

void EngineLock::Took() {
  // Only the holder gets here, so the first Enter of this thread sets the
  // owner and every Enter counts once.
  if (holdCount_.load(std::memory_order_relaxed) == 0) {
    owner_.store(std::this_thread::get_id(), std::memory_order_release);
  }
  holdCount_.fetch_add(1, std::memory_order_acq_rel);
}

void EngineLock::Enter() {
  section_.lock();
  Took();
}

bool EngineLock::TryEnter() {
  if (!section_.try_lock()) return false;
  Took();
  return true;
}

void EngineLock::Leave() {
  // A thread that does not hold the lock must not touch the count or the
  // section: unlocking a mutex held by another thread is undefined, and
  // taking the owner's count away would let a second thread in.
  if (owner_.load(std::memory_order_acquire) != std::this_thread::get_id()) return;
  if (holdCount_.load(std::memory_order_relaxed) == 0) return;
  if (holdCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    owner_.store(std::thread::id(), std::memory_order_release);
  }
  section_.unlock();
}

}  // namespace zavo
