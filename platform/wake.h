// Sleeping until something changes. Threads that watch shared flags take the
// signal's epoch, look at what they watch, and sleep until the next deadline
// of their own or until any watched value changes, instead of polling every
// millisecond. Writers of watched state go through Watched<T>, which notifies
// on every store, so no waiter misses a change it was sleeping on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zavo::platform {

class ChangeSignal {
 public:
  // What a change concerns. Frame: the renderer's frame handshake (a frame
  // held, requested, taken), which changes with every frame of typed text
  // or an effect and which most watchers never look at: they wait with
  // `frames` false and sleep through it.
  enum Topic : uint8_t { General, Frame };

  // Read before looking at the watched state; pass to WaitFor/WaitUntilMs.
  uint64_t Epoch() const { return epoch_.load(); }

  // Wakes every thread waiting on an epoch older than the new one (a Frame
  // change only those that watch frames). Costs one atomic increment when
  // nobody waits.
  void Notify(Topic topic = General);

  // Sleeps until the epoch moves past `seen` (with `frames` false: until a
  // General change comes after it) or `ms` milliseconds have passed (0
  // returns at once; kForever waits for a change only). Returns true when
  // woken by a change.
  static constexpr uint32_t kForever = 0xFFFFFFFFu;
  bool WaitFor(uint64_t seen, uint32_t ms, bool frames = true);

 private:
  std::atomic<uint64_t> epoch_{0};
  // The epoch of the latest General change.
  std::atomic<uint64_t> generalEpoch_{0};
  std::atomic<uint32_t> waiters_{0};
  std::mutex mutex_;
  std::condition_variable all_;      // waiters that watch every change
  std::condition_variable general_;  // waiters that sleep through frame changes
};

// The one signal behind every Watched value: engine flags, key and mouse
// state, renderer requests. One signal keeps the rule simple (any change
// wakes every watcher, which re-checks its own state); changes are rare
// while a game waits, which is when sleeping matters. The frame handshake
// is the exception: it changes with every frame of typed text or an effect,
// so only the threads that watch frames wake for it.
ChangeSignal& StateChanged();

// An atomic whose stores wake the threads sleeping on StateChanged() (with
// the topic its changes concern). Reads are plain atomic loads; every
// writing operation notifies after the change.
// A store of the value already held changes nothing and wakes nobody, so a
// waiting command that sets its flag again on every turn costs no wake-up.
// Code that takes the object as a plain std::atomic<T>& bypasses the
// notification: pass Watched<T>& where a watcher depends on the write.
template <typename T, ChangeSignal::Topic kTopic = ChangeSignal::General>
class Watched : public std::atomic<T> {
 public:
  using Base = std::atomic<T>;
  constexpr Watched() noexcept : Base() {}
  constexpr Watched(T v) noexcept : Base(v) {}
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  T operator=(T v) noexcept {
    store(v);
    return v;
  }
  void store(T v, std::memory_order order = std::memory_order_seq_cst) noexcept {
    if (Base::exchange(v, order) != v) StateChanged().Notify(kTopic);
  }
  // Stores without waking anybody, for one change of a group that a later
  // notifying store or Notify announces: the sleepers wake once for it all.
  void StoreQuietly(T v) noexcept { Base::store(v); }
  T exchange(T v, std::memory_order order = std::memory_order_seq_cst) noexcept {
    const T old = Base::exchange(v, order);
    StateChanged().Notify(kTopic);
    return old;
  }
  bool compare_exchange_strong(T& expected, T desired,
                               std::memory_order order = std::memory_order_seq_cst) noexcept {
    const bool ok = Base::compare_exchange_strong(expected, desired, order);
    if (ok) StateChanged().Notify(kTopic);
    return ok;
  }
  bool compare_exchange_weak(T& expected, T desired,
                             std::memory_order order = std::memory_order_seq_cst) noexcept {
    const bool ok = Base::compare_exchange_weak(expected, desired, order);
    if (ok) StateChanged().Notify(kTopic);
    return ok;
  }
  T fetch_add(T v, std::memory_order order = std::memory_order_seq_cst) noexcept {
    const T old = Base::fetch_add(v, order);
    StateChanged().Notify(kTopic);
    return old;
  }
  T fetch_sub(T v, std::memory_order order = std::memory_order_seq_cst) noexcept {
    const T old = Base::fetch_sub(v, order);
    StateChanged().Notify(kTopic);
    return old;
  }
  T fetch_or(T v, std::memory_order order = std::memory_order_seq_cst) noexcept {
    const T old = Base::fetch_or(v, order);
    StateChanged().Notify(kTopic);
    return old;
  }
  T fetch_and(T v, std::memory_order order = std::memory_order_seq_cst) noexcept {
    const T old = Base::fetch_and(v, order);
    StateChanged().Notify(kTopic);
    return old;
  }
  T operator++() noexcept { return fetch_add(1) + 1; }
  T operator++(int) noexcept { return fetch_add(1); }
  T operator--() noexcept { return fetch_sub(1) - 1; }
  T operator--(int) noexcept { return fetch_sub(1); }
  T operator+=(T v) noexcept { return fetch_add(v) + v; }
  T operator-=(T v) noexcept { return fetch_sub(v) - v; }
  T operator|=(T v) noexcept { return fetch_or(v) | v; }
  T operator&=(T v) noexcept { return fetch_and(v) & v; }
};

// Sleeps until done() holds, looking again after every change of watched
// state. done must depend on watched state only, or the wait may not end.
template <typename Pred>
void SleepUntil(Pred done) {
  ChangeSignal& signal = StateChanged();
  for (;;) {
    const uint64_t epoch = signal.Epoch();
    if (done()) return;
    signal.WaitFor(epoch, ChangeSignal::kForever);
  }
}

// The same, giving up after ms milliseconds; true when done() held.
template <typename Pred>
bool SleepUntil(Pred done, uint32_t ms) {
  ChangeSignal& signal = StateChanged();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const uint64_t epoch = signal.Epoch();
    if (done()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    signal.WaitFor(epoch, uint32_t(left.count()));
  }
}

}  // namespace zavo::platform
