// Millisecond game clocks on one shared timer queue.
//
// A clock advances when it is read, from the performance counter, or, while
// WindowsTimerMode is 1, by a periodic timer callback. A step of more than a
// second (a debugger stop, a suspended machine, a dragged window) is skipped.
// GameSpeedLevel 2 to 5 multiplies every step by the level + 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/timer_queue.h"

namespace zavo {

// A clock read after a gap of more than a second takes it for a stall and
// counts none of it. In read mode a keeper thread reads every running clock
// at this interval, so threads may sleep until their deadlines, however far.
constexpr uint32_t kClockReadIntervalMs = 500;

class GameClock {
 public:
  GameClock();
  ~GameClock();
  GameClock(const GameClock&) = delete;
  GameClock& operator=(const GameClock&) = delete;

  // Runs the clock with steps of at least periodMs; a stopped clock resumes
  // from its old value. Does nothing while the clock runs.
  void Start(uint32_t periodMs);
  // Runs the scaled value with period 1 ms.
  void StartScaled();
  // Stops the timer, waiting for a running callback.
  void Stop();
  // Value 0, scaled value 0, rate 1; measures anew from now. A running clock
  // keeps running.
  void Reset();
  void SetRate(double rate);
  double Rate() const;
  // The scaled value becomes ms after the time so far has been counted; the
  // clock goes on counting from there (the count commands set clocks).
  void SetScaledElapsed(double ms);
  // The millisecond value becomes ms after the time so far has been
  // counted; counting goes on from there.
  void SetElapsedMs(uint32_t ms);

  uint32_t ElapsedMs();
  double ElapsedScaledMs();
  bool IsRunning() const;

  // The timer callbacks; each does nothing unless WindowsTimerMode is set.
  void OnTimerTick();
  void OnScaledTimerTick();

 private:
  void Begin(uint32_t periodMs, bool scaled);
  // One read-mode step; returns the counted milliseconds (0 when none).
  uint32_t AdvanceOnRead();
  // One callback step; returns the counted milliseconds.
  uint32_t AdvanceOnTick();

  // Guards every field below against reads from several threads and the
  // timer thread; held only for a few arithmetic operations.
  mutable std::mutex mutex_;
  // Serialises Start, Stop and destruction; held while Stop waits for a
  // callback, which never takes it.
  std::mutex control_;

  uint32_t value_ = 0;
  double scaledValue_ = 0.0;
  uint32_t period_ = 0;
  int64_t frequency_ = 0;
  int64_t base_ = 0;
  int64_t now_ = 0;
  uint32_t lastCounted_ = 0;
  platform::TimerQueue::TimerId timer_ = 0;
  double rate_ = 1.0;
  // Callback state: the counter at the previous callback and at Start.
  int64_t previousTick_ = 0;
  int64_t startCounter_ = 0;
};

// Clocks now alive; the first creates SharedTimerQueue, the last deletes it.
extern std::atomic<int32_t> ClockInstanceCount;
// The one timer queue of every clock; null while no clock is alive.
extern std::atomic<platform::TimerQueue*> SharedTimerQueue;
// 0 to 5; 2 to 5 make every clock run level + 1 times as fast.
extern std::atomic<int32_t> GameSpeedLevel;
// 1: clocks advance by their timer callbacks rather than on read. The
// callbacks do nothing in read mode, so storing 0 also pauses the shared timer
// queue (its thread sleeps) and storing 1 resumes it.
class TimerModeFlag {
 public:
  constexpr explicit TimerModeFlag(uint8_t v) noexcept : value_(v) {}
  TimerModeFlag(const TimerModeFlag&) = delete;
  TimerModeFlag& operator=(const TimerModeFlag&) = delete;
  uint8_t load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
    return value_.load(order);
  }
  void store(uint8_t v);
  uint8_t operator=(uint8_t v) {
    store(v);
    return v;
  }
  operator uint8_t() const noexcept { return load(); }

 private:
  std::atomic<uint8_t> value_;
};
extern TimerModeFlag WindowsTimerMode;

// Real milliseconds in which a clock running at the current game speed
// advances by clockMs, rounded up: how long a thread may sleep before a clock
// deadline clockMs ahead can have come.
uint32_t RealMsForClockMs(uint32_t clockMs);

// Replaces the counter every clock reads (nullptr restores the performance
// counter). For tests.
void SetClockCounterSource(int64_t (*counter)(), int64_t frequency);

// The global clocks (defined with the other global service objects).
extern GameClock LeftClickClock;
extern GameClock RightClickClock;
extern GameClock MiddleClickClock;
extern GameClock MouseSampleClock;  // period 500 ms, mouse-movement averaging
extern GameClock MainClock;         // period 1 ms, general game time
extern GameClock EffectClock;       // scaled, runs with the script context

}  // namespace zavo
