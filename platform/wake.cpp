#include "platform/wake.h"

#include <chrono>

namespace zavo::platform {

// The change counts and the waiter counts are all sequentially consistent: a
// notifier that sees no waiter of its topic counted its change before the
// waiter looked at the counts, so the waiter's predicate sees the change
// and does not sleep.
//
// The mutex is taken and left before the notification: a waiter counted
// under it is then surely waiting, and the woken threads do not wake only
// to queue for a mutex that the notifier still holds.
void ChangeSignal::Notify(Topic topic) {
  changes_[topic].fetch_add(1);
  if (waiters_[topic].load() == 0) return;
  uint32_t sets = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int s = 1; s < kSets; ++s) {
      if ((s & (1 << topic)) != 0 && sleeping_[s] != 0) sets |= 1u << s;
    }
  }
  for (int s = 1; s < kSets; ++s) {
    if ((sets & (1u << s)) != 0) sleepers_[s].notify_all();
  }
}

ChangeSignal::Seen ChangeSignal::Epoch(Topics topics) const {
  Seen seen;
  seen.topics = topics;
  for (int t = 0; t < kTopicCount; ++t) {
    if (topics.Has(Topic(t))) seen.counts[t] = changes_[t].load();
  }
  return seen;
}

bool ChangeSignal::ChangedSince(const Seen& seen) const {
  for (int t = 0; t < kTopicCount; ++t) {
    if (seen.topics.Has(Topic(t)) && changes_[t].load() != seen.counts[t]) return true;
  }
  return false;
}

bool ChangeSignal::WaitFor(const Seen& seen, uint32_t ms) {
  auto changed = [&] { return ChangedSince(seen); };
  if (changed()) return true;
  if (ms == 0) return false;
  const uint8_t set = seen.topics.Bits();
  std::unique_lock<std::mutex> lock(mutex_);
  for (int t = 0; t < kTopicCount; ++t) {
    if (seen.topics.Has(Topic(t))) waiters_[t].fetch_add(1);
  }
  ++sleeping_[set];
  bool woken;
  if (ms == kForever) {
    sleepers_[set].wait(lock, changed);
    woken = true;
  } else {
    woken = sleepers_[set].wait_for(lock, std::chrono::milliseconds(ms), changed);
  }
  --sleeping_[set];
  for (int t = 0; t < kTopicCount; ++t) {
    if (seen.topics.Has(Topic(t))) waiters_[t].fetch_sub(1);
  }
  return woken;
}

ChangeSignal& StateChanged() {
  // Never destroyed: threads may still notify during process exit.
  static ChangeSignal* signal = new ChangeSignal;
  return *signal;
}

}  // namespace zavo::platform
