/*
 * Runs callbacks at their due times on one worker thread, started by the first timer. The public
 * methods edit a shared state under its mutex and signal the worker, which then picks the earliest
 * due timer again. Callbacks run with the mutex released, so they may create, delete or pause
 * timers, or even destroy the queue.
 */
#include "platform/timer_queue.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace zavo::platform {

namespace {
using Clock = std::chrono::steady_clock;

struct Timer {
  Clock::time_point due;
  Clock::duration period;
  std::function<void()> callback;
};
}  // namespace

// Shared by the queue and its thread, so the thread can outlive a queue
// that was destroyed from inside one of its callbacks.
struct TimerQueue::State {
  std::mutex mutex;
  std::condition_variable wake;     // timers changed or the queue ends
  std::condition_variable settled;  // a callback finished
  std::map<TimerId, std::shared_ptr<Timer>> timers;
  TimerId nextId = 1;
  // Id of the timer whose callback is executing, 0 between callbacks; DeleteTimer waits on it.
  TimerId running = 0;
  bool stop = false;
  bool paused = false;
  std::thread thread;
  std::thread::id threadId;

  void Run();
};

void TimerQueue::State::Run() {
  std::unique_lock lock(mutex);
  while (!stop) {
    if (paused) {
      wake.wait(lock);
      continue;
    }
    auto next = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      // The strict comparison lets the lowest id win when due times are equal.
      if (next == timers.end() || it->second->due < next->second->due) next = it;
    }
    if (next == timers.end()) {
      wake.wait(lock);
      continue;
    }
    const Clock::time_point due = next->second->due;
    if (Clock::now() < due) {
      wake.wait_until(lock, due);
      continue;  // timers may have changed meanwhile
    }
    const TimerId id = next->first;
    // This second reference keeps the callback alive if the timer is erased while it runs.
    std::shared_ptr<Timer> timer = next->second;
    running = id;
    lock.unlock();
    timer->callback();
    lock.lock();
    running = 0;
    settled.notify_all();
    auto it = timers.find(id);
    if (it == timers.end()) continue;  // deleted meanwhile
    // A one-shot timer stays in the map until its callback returns, so DeleteTimer can still find
    // it and wait.
    if (timer->period == Clock::duration::zero()) {
      timers.erase(it);
      continue;
    }
    // A timer that fell behind (a long callback, a starved thread) fires once
    // now rather than in a burst of missed periods.
    const Clock::time_point now = Clock::now();
    // With period 10 and due 100, a callback ending at 115 leaves due at 110, keeping the rhythm;
    // one ending at 125 moves due to 125, because 120 has passed too.
    timer->due += timer->period;
    if (timer->due + timer->period < now) timer->due = now;
  }
}

TimerQueue::TimerQueue() : state_(std::make_shared<State>()) {}

TimerQueue::~TimerQueue() {
  std::thread thread;
  {
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    state_->timers.clear();
    state_->wake.notify_all();
    // Moved out so that the join happens without the mutex, which the worker needs to see stop.
    thread = std::move(state_->thread);
  }
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // the thread holds the state and ends after this callback
  } else {
    thread.join();
  }
}

TimerQueue::TimerId TimerQueue::CreateTimer(uint32_t dueMs, uint32_t periodMs,
                                            std::function<void()> callback) {
  if (!callback) return 0;
  std::unique_lock lock(state_->mutex);
  if (state_->stop) return 0;
  if (!state_->thread.joinable()) {
    try {
      // The worker blocks on the mutex held here until the first timer is in the map.
      state_->thread = std::thread([state = state_] { state->Run(); });
    } catch (const std::system_error&) {
      return 0;
    }
    state_->threadId = state_->thread.get_id();
  }
  auto timer = std::make_shared<Timer>();
  timer->due = Clock::now() + std::chrono::milliseconds(dueMs);
  timer->period = std::chrono::milliseconds(periodMs);
  timer->callback = std::move(callback);
  const TimerId id = state_->nextId++;
  state_->timers.emplace(id, std::move(timer));
  state_->wake.notify_all();
  return id;
}

bool TimerQueue::DeleteTimer(TimerId id) {
  std::unique_lock lock(state_->mutex);
  if (state_->timers.erase(id) == 0) return false;
  state_->wake.notify_all();
  if (std::this_thread::get_id() != state_->threadId) {
    // The caller must hold no lock that the running callback needs, or neither would proceed.
    state_->settled.wait(lock, [&] { return state_->running != id; });
  }
  return true;
}

void TimerQueue::SetPaused(bool paused) {
  std::unique_lock lock(state_->mutex);
  if (state_->paused == paused) return;
  state_->paused = paused;
  if (!paused) {
    const Clock::time_point now = Clock::now();
    for (auto& [id, timer] : state_->timers) {
      if (timer->period != Clock::duration::zero()) {
        // Periodic timers start a full period afresh, while a one-shot timer keeps a due time
        // still ahead.
        timer->due = now + timer->period;
      } else if (timer->due < now) {
        timer->due = now;
      }
    }
  }
  state_->wake.notify_all();
}

}  // namespace zavo::platform
