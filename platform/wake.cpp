#include "platform/wake.h"

#include <chrono>

namespace zavo::platform {

// The waiter count and the epochs are all sequentially consistent: a
// notifier that sees no waiter moved the epochs before the waiter looked at
// them, so the waiter's predicate sees the change and does not sleep.
//
// The mutex is taken and left before the notification: a waiter that has
// looked at the epoch under it is then surely waiting, and the woken threads
// do not wake only to queue for a mutex that the notifier still holds.
void ChangeSignal::Notify(Topic topic) {
  const uint64_t epoch = epoch_.fetch_add(1) + 1;
  if (topic == General) {
    uint64_t latest = generalEpoch_.load();
    while (latest < epoch && !generalEpoch_.compare_exchange_weak(latest, epoch)) {
    }
  }
  if (waiters_.load() == 0) return;
  { std::lock_guard<std::mutex> lock(mutex_); }
  all_.notify_all();
  if (topic == General) general_.notify_all();
}

bool ChangeSignal::WaitFor(uint64_t seen, uint32_t ms, bool frames) {
  auto changed = [&] { return frames ? epoch_.load() != seen : generalEpoch_.load() > seen; };
  if (changed()) return true;
  if (ms == 0) return false;
  std::condition_variable& cv = frames ? all_ : general_;
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_.fetch_add(1);
  bool woken;
  if (ms == kForever) {
    cv.wait(lock, changed);
    woken = true;
  } else {
    woken = cv.wait_for(lock, std::chrono::milliseconds(ms), changed);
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
