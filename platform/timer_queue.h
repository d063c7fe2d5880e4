// A queue of periodic timers served by one thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zavo::platform {

class TimerQueue {
 public:
  using TimerId = uint64_t;  // 0 is never a valid timer

  TimerQueue();
  // Deletes every timer, waits for a running callback and joins the thread.
  // When called from one of its own callbacks the thread is left to finish
  // that callback and end on its own.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs callback on the queue's thread after dueMs, then every periodMs
  // (periodMs 0: once). The thread is started with the first timer. Returns 0
  // when the thread cannot be started.
  TimerId CreateTimer(uint32_t dueMs, uint32_t periodMs, std::function<void()> callback);

  // Removes a timer; it fires no more once this returns. When its callback is
  // running on the queue's thread, waits for it to finish, except when called
  // from that thread (from inside a callback), which would never end.
  // Returns false for an unknown timer.
  bool DeleteTimer(TimerId id);

  // While paused the timers stay and the thread sleeps: no callback runs.
  // Resuming makes every timer due one period (a one-shot timer: its due
  // time, or at once when that has passed) from now.
  void SetPaused(bool paused);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zavo::platform
