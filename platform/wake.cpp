#include "platform/wake.h"

#include <chrono>

namespace zavo::platform {

// The waiter count and the epoch are both sequentially consistent: a
// notifier that sees no waiter incremented the epoch before the waiter
// looked at it, so the waiter's predicate sees the change and does not sleep.
//
// The mutex is taken and left before the notification: a waiter that has
// looked at the epoch under it is then surely waiting, and the woken threads
// do not wake only to queue for a mutex that the notifier still holds.
void ChangeSignal::Notify() {
  epoch_.fetch_add(1);
  if (waiters_.load() == 0) return;
  { std::lock_guard<std::mutex> lock(mutex_); }
  cv_.notify_all();
}

bool ChangeSignal::WaitFor(uint64_t seen, uint32_t ms) {
  if (epoch_.load() != seen) return true;
  if (ms == 0) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_.fetch_add(1);
  auto changed = [&] { return epoch_.load() != seen; };
  bool woken;
  if (ms == kForever) {
    cv_.wait(lock, changed);
    woken = true;
  } else {
    woken = cv_.wait_for(lock, std::chrono::milliseconds(ms), changed);
  }
  waiters_.fetch_sub(1);
  return woken;
}

ChangeSignal& StateChanged() {
  // Never destroyed: threads may still notify during process exit.
  static ChangeSignal* signal = new ChangeSignal;
  return *signal;
}

}  // namespace zavo::platform
