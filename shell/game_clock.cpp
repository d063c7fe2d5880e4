#include "shell/game_clock.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace zavo {

constinit std::atomic<int32_t> ClockInstanceCount{0};
constinit std::atomic<platform::TimerQueue*> SharedTimerQueue{nullptr};
constinit std::atomic<int32_t> GameSpeedLevel{0};
constinit TimerModeFlag WindowsTimerMode{0};

namespace {

// Guards the creation and deletion of SharedTimerQueue. Constant-initialised,
// so global clocks may be constructed before anything else runs.
constinit std::mutex g_queueLifetime;

constinit std::atomic<int64_t (*)()> g_counterHook{nullptr};
constinit std::atomic<int64_t> g_counterHookFrequency{0};

int64_t ReadCounter() {
  int64_t (*hook)() = g_counterHook.load(std::memory_order_acquire);
  return hook != nullptr ? hook() : platform::PerfCounter();
}

int64_t CounterFrequency() {
  if (g_counterHook.load(std::memory_order_acquire) != nullptr) {
    return g_counterHookFrequency.load(std::memory_order_acquire);
  }
  return platform::PerfFrequency();
}

// Whole milliseconds between two counter values. Split so that the multiply
// cannot overflow however long the clock has run at a high counter frequency.
int64_t MsBetween(int64_t from, int64_t to, int64_t frequency) {
  if (frequency <= 0) return 0;
  const int64_t counts = to - from;
  return counts / frequency * 1000 + counts % frequency * 1000 / frequency;
}

// Applies the game speed: levels 2 to 5 run level + 1 times as fast; level 1
// is normal speed.
uint32_t ApplySpeed(uint32_t step) {
  const int32_t level = GameSpeedLevel.load(std::memory_order_relaxed);
  if (level >= 2) step *= static_cast<uint32_t>(level) + 1u;
  return step;
}

// Reads every running clock at least every kClockReadIntervalMs in read
// mode. Threads sleep until their deadlines, so a clock may go unread for
// longer than a second while the game waits; the keeper's reads keep that
// quiet time from being taken for a stall. Clocks driven by a test's counter
// are left to the test.
class ClockKeeper {
 public:
  ClockKeeper() : thread_([this] { Run(); }) {}
  ~ClockKeeper() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  ClockKeeper(const ClockKeeper&) = delete;
  ClockKeeper& operator=(const ClockKeeper&) = delete;

  void Add(GameClock* clock, bool scaled) {
    {
      std::lock_guard lock(mutex_);
      clocks_.push_back({clock, scaled});
    }
    wake_.notify_all();
  }
  // Returns after any read of the clock in progress has ended.
  void Remove(GameClock* clock) {
    std::lock_guard lock(mutex_);
    std::erase_if(clocks_, [clock](const Entry& e) { return e.Clock == clock; });
  }

 private:
  struct Entry {
    GameClock* Clock;
    bool Scaled;
  };

  void Run() {
    pthread_setname_np(pthread_self(), "clock-keeper");
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (clocks_.empty()) {
        wake_.wait(lock);
        continue;
      }
      wake_.wait_for(lock, std::chrono::milliseconds(kClockReadIntervalMs));
      if (stop_) break;
      if (WindowsTimerMode.load() != 0 || g_counterHook.load(std::memory_order_acquire) != nullptr) continue;
      for (const Entry& e : clocks_) {
        if (e.Scaled) {
          e.Clock->ElapsedScaledMs();
        } else {
          e.Clock->ElapsedMs();
        }
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> clocks_;
  bool stop_ = false;
  std::thread thread_;
};

// Lives with SharedTimerQueue, under g_queueLifetime.
constinit std::atomic<ClockKeeper*> g_keeper{nullptr};

}  // namespace

uint32_t RealMsForClockMs(uint32_t clockMs) {
  const int32_t level = GameSpeedLevel.load(std::memory_order_relaxed);
  const uint32_t factor = level >= 2 ? uint32_t(level) + 1u : 1u;
  return clockMs / factor + (clockMs % factor != 0 ? 1u : 0u);
}

void SetClockCounterSource(int64_t (*counter)(), int64_t frequency) {
  g_counterHookFrequency.store(counter != nullptr ? frequency : 0, std::memory_order_release);
  g_counterHook.store(counter, std::memory_order_release);
}

void TimerModeFlag::store(uint8_t v) {
  std::lock_guard lock(g_queueLifetime);
  value_.store(v);
  if (platform::TimerQueue* queue = SharedTimerQueue.load()) queue->SetPaused(v == 0);
}

GameClock::GameClock() {
  std::lock_guard lock(g_queueLifetime);
  if (SharedTimerQueue.load() == nullptr) {
    auto* queue = new platform::TimerQueue;
    queue->SetPaused(WindowsTimerMode.load() == 0);
    SharedTimerQueue.store(queue);
    g_keeper.store(new ClockKeeper);
  }
  ClockInstanceCount.fetch_add(1);
}

GameClock::~GameClock() {
  Stop();
  std::lock_guard lock(g_queueLifetime);
  if (ClockInstanceCount.fetch_sub(1) == 1) {
    // No clock is left, so no timer is left; this joins the timer thread.
    delete SharedTimerQueue.exchange(nullptr);
    delete g_keeper.exchange(nullptr);
  }
}

void GameClock::Begin(uint32_t periodMs, bool scaled) {
  std::lock_guard control(control_);
  {
    std::lock_guard lock(mutex_);
    if (timer_ != 0) return;
    period_ = periodMs;
    frequency_ = CounterFrequency();
    base_ = ReadCounter();
    now_ = base_;
    lastCounted_ = 0;
    previousTick_ = base_;
    startCounter_ = base_;
  }
  platform::TimerQueue* queue = SharedTimerQueue.load();
  if (queue == nullptr) return;
  std::function<void()> tick;
  if (scaled) {
    tick = [this] { OnScaledTimerTick(); };
  } else {
    tick = [this] { OnTimerTick(); };
  }
  // When the timer cannot be created the clock stays stopped.
  const platform::TimerQueue::TimerId id = queue->CreateTimer(0, periodMs, std::move(tick));
  {
    std::lock_guard lock(mutex_);
    timer_ = id;
  }
  if (ClockKeeper* keeper = g_keeper.load(); keeper != nullptr && id != 0) keeper->Add(this, scaled);
}

void GameClock::Start(uint32_t periodMs) { Begin(periodMs, false); }

void GameClock::StartScaled() { Begin(1, true); }

void GameClock::Stop() {
  std::lock_guard control(control_);
  platform::TimerQueue::TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = timer_;
  }
  if (id == 0) return;
  if (ClockKeeper* keeper = g_keeper.load()) keeper->Remove(this);
  // Deleted before the handle is cleared and without holding mutex_, which
  // the running callback may be waiting for.
  if (platform::TimerQueue* queue = SharedTimerQueue.load()) queue->DeleteTimer(id);
  std::lock_guard lock(mutex_);
  timer_ = 0;
}

void GameClock::SetScaledElapsed(double ms) {
  ElapsedScaledMs();
  std::lock_guard lock(mutex_);
  scaledValue_ = ms;
}

void GameClock::SetElapsedMs(uint32_t ms) {
  ElapsedMs();
  std::lock_guard lock(mutex_);
  value_ = ms;
}

void GameClock::Reset() {
  std::lock_guard lock(mutex_);
  value_ = 0;
  scaledValue_ = 0.0;
  rate_ = 1.0;
  frequency_ = CounterFrequency();
  base_ = ReadCounter();
  now_ = base_;
  lastCounted_ = 0;
}

void GameClock::SetRate(double rate) {
  std::lock_guard lock(mutex_);
  rate_ = rate;
}

double GameClock::Rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

bool GameClock::IsRunning() const {
  std::lock_guard lock(mutex_);
  return timer_ != 0;
}

uint32_t GameClock::AdvanceOnRead() {
  if (WindowsTimerMode.load(std::memory_order_relaxed) != 0 || timer_ == 0) return 0;
  now_ = ReadCounter();
  const uint32_t ms = static_cast<uint32_t>(MsBetween(base_, now_, frequency_));
  const uint32_t step = ms - lastCounted_;
  if (step > 1000) {
    // A stall: skipped, and measured anew from here.
    base_ = now_;
    lastCounted_ = 0;
    return 0;
  }
  if (step < period_) return 0;  // short steps accumulate until a period
  lastCounted_ = ms;
  previousTick_ = now_;
  return ApplySpeed(step);
}

uint32_t GameClock::ElapsedMs() {
  std::lock_guard lock(mutex_);
  value_ += AdvanceOnRead();
  return value_;
}

double GameClock::ElapsedScaledMs() {
  std::lock_guard lock(mutex_);
  const uint32_t step = AdvanceOnRead();
  if (step != 0) scaledValue_ += step * rate_;
  return scaledValue_;
}

uint32_t GameClock::AdvanceOnTick() {
  int64_t counter = ReadCounter();
  if (counter < previousTick_) counter = previousTick_;
  uint32_t step = static_cast<uint32_t>(MsBetween(previousTick_, counter, frequency_));
  previousTick_ = counter;
  if (step == 0) step = 1;
  step = ApplySpeed(step);
  // Keep the read-mode bookkeeping current so that switching back to reads
  // continues without a jump.
  if (counter < startCounter_) {
    startCounter_ = counter;
    lastCounted_ = 0;
  } else {
    lastCounted_ = static_cast<uint32_t>(MsBetween(startCounter_, counter, frequency_));
  }
  return step;
}

void GameClock::OnTimerTick() {
  if (WindowsTimerMode.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(mutex_);
  value_ += AdvanceOnTick();
}

void GameClock::OnScaledTimerTick() {
  if (WindowsTimerMode.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(mutex_);
  scaledValue_ += AdvanceOnTick() * rate_;
}

}  // namespace zavo
