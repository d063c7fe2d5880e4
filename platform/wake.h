// Sleeping until something changes. Threads that watch shared flags take the
// signal's epoch of the topics they watch, look at what they watch, and
// sleep until the next deadline of their own or until a watched value of
// those topics changes, instead of polling every millisecond. Writers of
// watched state go through Watched<T>, which notifies its topic on every
// store, so no waiter misses a change it was sleeping on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zavo::platform {

class ChangeSignal {
 public:
  // What a change concerns. Every watched value belongs to one topic; a
  // waiter names the topics of every value its predicate reads and sleeps
  // through the changes of the others.
  enum Topic : uint8_t {
    General,     // engine, window, input, sound and script flags
    Frame,       // the renderer's frame handshake: every frame of typed text or an effect
    Generation,  // the generation bytes that end effect and animation threads
    ScriptStep,  // where process 0 stands: published after every command
    kTopicCount
  };

  // A set of topics.
  class Topics {
   public:
    constexpr Topics(Topic t) : bits_(uint8_t(1u << t)) {}
    static constexpr Topics Every() { return Topics(uint8_t((1u << kTopicCount) - 1)); }
    constexpr Topics operator|(Topics o) const { return Topics(uint8_t(bits_ | o.bits_)); }
    constexpr Topics operator&(Topics o) const { return Topics(uint8_t(bits_ & o.bits_)); }
    constexpr bool Has(Topic t) const { return (bits_ & (1u << t)) != 0; }
    constexpr uint8_t Bits() const { return bits_; }

   private:
    constexpr explicit Topics(uint8_t bits) : bits_(bits) {}
    uint8_t bits_;
  };

  // How far the changes of some topics had got when a waiter looked.
  struct Seen {
    Topics topics = General;
    uint64_t counts[kTopicCount] = {};
    // The same look, watching only those of its topics that are in keep:
    // for a waiter that learns only after the look what it has to watch.
    Seen Only(Topics keep) const {
      Seen s = *this;
      s.topics = topics & keep;
      return s;
    }
  };

  // Read before looking at the watched state; pass to WaitFor.
  Seen Epoch(Topics topics) const;
  // True when a change of the seen topics came after the look.
  bool ChangedSince(const Seen& seen) const;

  // Wakes every thread waiting on a topic of the change. Costs one atomic
  // increment and one load when nobody waits on it.
  void Notify(Topic topic = General);

  // Sleeps until a change of the seen topics comes after the look or `ms`
  // milliseconds have passed (0 returns at once; kForever waits for a
  // change only). Returns true when woken by a change.
  static constexpr uint32_t kForever = 0xFFFFFFFFu;
  bool WaitFor(const Seen& seen, uint32_t ms);

 private:
  static constexpr int kSets = 1 << kTopicCount;

  std::atomic<uint64_t> changes_[kTopicCount] = {};  // per topic, since the start
  std::atomic<uint32_t> waiters_[kTopicCount] = {};  // waiting threads that watch the topic
  std::mutex mutex_;
  // Waiters sleep on the variable of their set of topics, so that a change
  // wakes only those that watch it. The variables live as long as the
  // signal: a notifier needs no lock while it wakes them.
  std::condition_variable sleepers_[kSets];
  uint32_t sleeping_[kSets] = {};  // under mutex_
};

constexpr ChangeSignal::Topics operator|(ChangeSignal::Topic a, ChangeSignal::Topic b) {
  return ChangeSignal::Topics(a) | b;
}

// The one signal behind every Watched value: engine flags, key and mouse
// state, renderer requests, effect generations.
ChangeSignal& StateChanged();

// An atomic whose stores wake the threads sleeping on StateChanged() that
// watch its topic. Reads are plain atomic loads; every writing operation
// notifies after the change.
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

// Sleeps until done() holds, looking again after every change of the
// topics. done must depend on watched state of those topics only, or the
// wait may not end.
template <typename Pred>
void SleepUntil(ChangeSignal::Topics topics, Pred done) {
  ChangeSignal& signal = StateChanged();
  for (;;) {
    const ChangeSignal::Seen seen = signal.Epoch(topics);
    if (done()) return;
    signal.WaitFor(seen, ChangeSignal::kForever);
  }
}

// The same, giving up after ms milliseconds; true when done() held.
template <typename Pred>
bool SleepUntil(ChangeSignal::Topics topics, Pred done, uint32_t ms) {
  ChangeSignal& signal = StateChanged();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const ChangeSignal::Seen seen = signal.Epoch(topics);
    if (done()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    signal.WaitFor(seen, uint32_t(left.count()));
  }
}

}  // namespace zavo::platform
