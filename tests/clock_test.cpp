// Engine locks, game clocks, the timer queue and the timer resolution.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/timer_queue.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/timer_resolution.h"

namespace zavo {
namespace {

using namespace std::chrono_literals;

// Waits (polling) until pred holds or a generous bound passes.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// ---- EngineLock ----

// Whether another thread can take the lock right now (and gives it back).
bool OtherThreadCanEnter(EngineLock& lock) {
  return std::async(std::launch::async, [&] {
           if (!lock.TryEnter()) return false;
           lock.Leave();
           return true;
         }).get();
}

TEST(EngineLockTest, RecursiveEnterNeedsAsManyLeaves) {
  EngineLock lock;
  lock.Enter();
  lock.Enter();
  EXPECT_EQ(lock.HoldCount(), 2u);
  lock.Leave();
  EXPECT_EQ(lock.HoldCount(), 1u);
  EXPECT_FALSE(OtherThreadCanEnter(lock));
  lock.Leave();
  EXPECT_EQ(lock.HoldCount(), 0u);
  EXPECT_TRUE(OtherThreadCanEnter(lock));
}

TEST(EngineLockTest, LeaveWithoutEnterChangesNothing) {
  EngineLock lock;
  lock.Leave();
  EXPECT_EQ(lock.HoldCount(), 0u);
  {
    EngineLockGuard guard(lock);
    EXPECT_EQ(lock.HoldCount(), 1u);
    EXPECT_TRUE(lock.HeldByCurrentThread());
  }
  lock.Leave();  // one more than was entered
  EXPECT_EQ(lock.HoldCount(), 0u);
  EXPECT_TRUE(OtherThreadCanEnter(lock));
}

TEST(EngineLockTest, LeaveFromNonOwnerIsIgnored) {
  EngineLock lock;
  std::promise<void> entered, release;
  std::thread owner([&] {
    lock.Enter();
    entered.set_value();
    release.get_future().wait();
    lock.Leave();
  });
  entered.get_future().wait();
  lock.Leave();  // this thread does not hold it
  EXPECT_EQ(lock.HoldCount(), 1u);
  EXPECT_FALSE(lock.HeldByCurrentThread());
  EXPECT_FALSE(OtherThreadCanEnter(lock));
  release.set_value();
  owner.join();
  EXPECT_EQ(lock.HoldCount(), 0u);
  EXPECT_TRUE(OtherThreadCanEnter(lock));
}

// ---- Timer queue ----

TEST(TimerQueueTest, PeriodicTimerFiresUntilDeleted) {
  platform::TimerQueue queue;
  std::atomic<int> ticks{0};
  const auto id = queue.CreateTimer(0, 1, [&] { ticks.fetch_add(1); });
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(WaitFor([&] { return ticks.load() >= 3; }));
  EXPECT_TRUE(queue.DeleteTimer(id));
  const int after = ticks.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), after);
  EXPECT_FALSE(queue.DeleteTimer(id));
}

// Periods are milliseconds: a timer of a one-second period fires once before
// a one-shot timer due at 300 ms, however late the queue's thread runs (it
// serves its timers in the order they are due).
TEST(TimerQueueTest, APeriodIsInMilliseconds) {
  std::atomic<int> ticks{0};
  std::promise<int> ticksAt300;
  platform::TimerQueue queue;
  ASSERT_NE(queue.CreateTimer(0, 1000, [&] { ticks.fetch_add(1); }), 0u);
  ASSERT_NE(queue.CreateTimer(300, 0, [&] { ticksAt300.set_value(ticks.load()); }), 0u);
  std::future<int> seen = ticksAt300.get_future();
  ASSERT_EQ(seen.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(seen.get(), 1);
}

TEST(TimerQueueTest, DeleteFromInsideOwnCallbackDoesNotDeadlock) {
  platform::TimerQueue queue;
  std::atomic<platform::TimerQueue::TimerId> self{0};
  std::atomic<int> ticks{0};
  std::atomic<bool> deleted{false};
  std::promise<void> created;
  auto createdFuture = created.get_future().share();
  self = queue.CreateTimer(0, 1, [&] {
    createdFuture.wait();  // the id is known before the first tick uses it
    ticks.fetch_add(1);
    deleted = queue.DeleteTimer(self.load());
  });
  created.set_value();
  ASSERT_TRUE(WaitFor([&] { return deleted.load(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), 1);
}

TEST(TimerQueueTest, DeleteWaitsForRunningCallback) {
  platform::TimerQueue queue;
  std::atomic<bool> inCallback{false}, release{false}, finished{false};
  const auto id = queue.CreateTimer(0, 1000, [&] {
    inCallback = true;
    while (!release.load()) std::this_thread::sleep_for(1ms);
    finished = true;
  });
  ASSERT_TRUE(WaitFor([&] { return inCallback.load(); }));
  std::atomic<bool> returned{false};
  bool finishedAtReturn = false;
  std::thread deleter([&] {
    queue.DeleteTimer(id);
    finishedAtReturn = finished.load();
    returned = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned.load());
  release = true;
  deleter.join();
  EXPECT_TRUE(finishedAtReturn);
}

// A paused queue keeps its timers and runs none of them (its thread sleeps);
// resuming starts the periodic timer again.
TEST(TimerQueueTest, PausedQueueRunsNoCallback) {
  platform::TimerQueue queue;
  queue.SetPaused(true);
  std::atomic<int> ticks{0};
  const auto id = queue.CreateTimer(0, 1, [&] { ticks.fetch_add(1); });
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(30ms);  // many periods; a slow machine can only see fewer
  EXPECT_EQ(ticks.load(), 0);
  queue.SetPaused(false);
  EXPECT_TRUE(WaitFor([&] { return ticks.load() >= 2; }));
  EXPECT_TRUE(queue.DeleteTimer(id));
}

// ---- GameClock ----

std::atomic<int64_t> g_fakeCounter{0};
int64_t FakeCounter() { return g_fakeCounter.load(); }

// A fake counter of 1,000 counts per second: one count is one millisecond.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakeCounter = 1'000'000;
    SetClockCounterSource(&FakeCounter, 1000);
  }
  void TearDown() override {
    GameSpeedLevel = 0;
    WindowsTimerMode = 0;
    SetClockCounterSource(nullptr, 0);
  }
  static void Advance(int64_t ms) { g_fakeCounter += ms; }
};

TEST_F(ClockTest, StoppedClockDoesNotAdvance) {
  GameClock clock;
  EXPECT_FALSE(clock.IsRunning());
  Advance(500);
  EXPECT_EQ(clock.ElapsedMs(), 0u);
  EXPECT_EQ(clock.ElapsedScaledMs(), 0.0);
}

TEST_F(ClockTest, ReadsCountWholePeriodsOnly) {
  GameClock clock;
  clock.Start(500);
  ASSERT_TRUE(clock.IsRunning());
  const uint32_t expected[] = {0, 0, 0, 0, 500, 500, 500, 500, 500, 1000, 1000};
  for (uint32_t want : expected) {
    Advance(100);
    EXPECT_EQ(clock.ElapsedMs(), want);
  }
}

TEST_F(ClockTest, StallIsSkippedAndCountingContinues) {
  GameClock clock;
  clock.Start(1);
  Advance(100);
  EXPECT_EQ(clock.ElapsedMs(), 100u);
  Advance(10'000);
  EXPECT_EQ(clock.ElapsedMs(), 100u);
  Advance(50);
  EXPECT_EQ(clock.ElapsedMs(), 150u);
  // Exactly one second is still counted.
  Advance(1000);
  EXPECT_EQ(clock.ElapsedMs(), 1150u);
}

TEST_F(ClockTest, GameSpeedLevelMultipliesSteps) {
  const struct {
    int32_t level;
    uint32_t factor;
  } cases[] = {{0, 1}, {1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    GameSpeedLevel = c.level;
    GameClock clock;
    clock.Start(1);
    Advance(10);
    EXPECT_EQ(clock.ElapsedMs(), 10 * c.factor);
    Advance(7);
    EXPECT_EQ(clock.ElapsedMs(), 17 * c.factor);
  }
}

TEST_F(ClockTest, ScaledClockAppliesRateAndResetClearsIt) {
  GameClock clock;
  clock.StartScaled();
  clock.SetRate(2.5);
  Advance(10);
  EXPECT_DOUBLE_EQ(clock.ElapsedScaledMs(), 25.0);
  Advance(4);
  EXPECT_DOUBLE_EQ(clock.ElapsedScaledMs(), 35.0);

  clock.Reset();  // value, scaled value and rate; the timer keeps running
  EXPECT_TRUE(clock.IsRunning());
  EXPECT_DOUBLE_EQ(clock.ElapsedScaledMs(), 0.0);
  Advance(10);
  EXPECT_DOUBLE_EQ(clock.ElapsedScaledMs(), 10.0);
}

TEST_F(ClockTest, ResetMeasuresFromNow) {
  GameClock clock;
  clock.Start(1);
  Advance(300);
  EXPECT_EQ(clock.ElapsedMs(), 300u);
  Advance(40);  // not yet read: dropped by the reset
  clock.Reset();
  EXPECT_EQ(clock.ElapsedMs(), 0u);
  Advance(25);
  EXPECT_EQ(clock.ElapsedMs(), 25u);
}

TEST_F(ClockTest, StopAndStartResumeFromOldValue) {
  GameClock clock;
  clock.Start(1);
  Advance(100);
  EXPECT_EQ(clock.ElapsedMs(), 100u);
  clock.Stop();
  EXPECT_FALSE(clock.IsRunning());
  Advance(5000);
  EXPECT_EQ(clock.ElapsedMs(), 100u);
  clock.Start(1);
  clock.Start(1);  // already running: no new base
  Advance(20);
  EXPECT_EQ(clock.ElapsedMs(), 120u);
}

TEST_F(ClockTest, TimerModeAdvancesOnlyByCallbacks) {
  WindowsTimerMode = 1;
  GameClock clock;
  clock.Start(3'600'000);  // the real timer fires once now, then not for an hour
  // The first callback comes at once; the counter stands still, so it adds 1.
  ASSERT_TRUE(WaitFor([&] { return clock.ElapsedMs() == 1u; }));

  Advance(30);  // reads within a period see the value the callbacks left
  EXPECT_EQ(clock.ElapsedMs(), 1u);
  EXPECT_EQ(clock.ElapsedMs(), 1u);

  clock.OnTimerTick();
  EXPECT_EQ(clock.ElapsedMs(), 31u);
  clock.OnTimerTick();  // no time passed: still at least 1
  EXPECT_EQ(clock.ElapsedMs(), 32u);
  GameSpeedLevel = 3;
  Advance(5);
  clock.OnTimerTick();
  EXPECT_EQ(clock.ElapsedMs(), 52u);

  // In read mode the callbacks do nothing.
  WindowsTimerMode = 0;
  clock.OnTimerTick();
  WindowsTimerMode = 1;
  EXPECT_EQ(clock.ElapsedMs(), 52u);
}

TEST_F(ClockTest, ScaledTimerTickAppliesRate) {
  WindowsTimerMode = 1;
  GameClock clock;
  clock.StartScaled();
  clock.SetRate(2.0);
  ASSERT_TRUE(WaitFor([&] { return clock.ElapsedScaledMs() > 0.0; }));
  const double before = clock.ElapsedScaledMs();
  // The real timer ticks every millisecond too; each tick adds at least
  // 1 ms times the rate, so the advance is at least the counter's 10 ms.
  Advance(10);
  clock.OnScaledTimerTick();
  EXPECT_GE(clock.ElapsedScaledMs(), before + 20.0);
}

TEST(ClockRealTimerTest, TimerModeClockAdvancesOnRealTimer) {
  WindowsTimerMode = 1;
  {
    GameClock clock;
    clock.Start(1);
    EXPECT_TRUE(WaitFor([&] { return clock.ElapsedMs() >= 5u; }));
    clock.Stop();
    const uint32_t stopped = clock.ElapsedMs();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(clock.ElapsedMs(), stopped);
  }
  WindowsTimerMode = 0;
}

// Nobody reads the clock for longer than the stall limit (every thread
// asleep until a far deadline): the quiet time still counts, all of it, and
// never more than has passed.
TEST(ClockRealTimerTest, AnUnreadRunningClockDoesNotTakeQuietTimeForAStall) {
  GameClock clock;
  const auto started = std::chrono::steady_clock::now();
  clock.Start(1);
  std::this_thread::sleep_for(1600ms);
  const uint32_t counted = clock.ElapsedMs();
  const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_GE(counted, 1600u);
  EXPECT_LE(counted, uint32_t(passed.count()));
  clock.Stop();
}

TEST(ClockRealTimerTest, SharedQueueLivesWithTheClocks) {
  const int32_t before = ClockInstanceCount.load();
  {
    GameClock a;
    EXPECT_NE(SharedTimerQueue.load(), nullptr);
    {
      GameClock b;
      EXPECT_EQ(ClockInstanceCount.load(), before + 2);
    }
    EXPECT_NE(SharedTimerQueue.load(), nullptr);
  }
  EXPECT_EQ(ClockInstanceCount.load(), before);
  if (before == 0) {
    EXPECT_EQ(SharedTimerQueue.load(), nullptr);
  }
}

TEST_F(ClockTest, ConcurrentReadsAreConsistent) {
  GameClock clock;
  clock.Start(1);
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    for (int i = 0; i < 20000; ++i) Advance(1);
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<bool> monotonic{true};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      uint32_t last = 0;
      while (!stop.load()) {
        const uint32_t v = clock.ElapsedMs();
        if (v < last) monotonic = false;
        last = v;
      }
    });
  }
  ticker.join();
  for (auto& t : readers) t.join();
  EXPECT_TRUE(monotonic.load());
  // Every millisecond is counted once at most, whichever reader counted it.
  EXPECT_LE(clock.ElapsedMs(), 20000u);
}

// ---- Timer resolution ----

// Holders on several threads: each sees the fine period for as long as it
// holds the resolution, whatever the others do, and only the last release
// (never an unmatched one) brings the released period back.
TEST(TimerResolutionTest, ConcurrentHoldersKeepTheFinePeriod) {
  ASSERT_EQ(TimerResolutionUsers.load(), 0);
  ReleaseTimerResolution();  // unmatched: nothing changes
  EXPECT_EQ(TimerResolutionUsers.load(), 0);
  EXPECT_FALSE(SetTimerResolution(1));
  EXPECT_EQ(CurrentTimerPeriod(), 10u);

  std::atomic<bool> coarseWhileHeld{false};
  std::vector<std::thread> holders;
  for (int t = 0; t < 4; ++t) {
    holders.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        AcquireTimerResolution();
        if (CurrentTimerPeriod() != 1u) coarseWhileHeld = true;
        ReleaseTimerResolution();
      }
    });
  }
  for (auto& h : holders) h.join();
  EXPECT_FALSE(coarseWhileHeld.load());
  EXPECT_EQ(TimerResolutionUsers.load(), 0);
  EXPECT_EQ(CurrentTimerPeriod(), 10u);

  // The option's period holds until the last holder leaves.
  AcquireTimerResolution();
  AcquireTimerResolution();
  EXPECT_TRUE(SetTimerResolution(0));  // below the finest period: the finest
  EXPECT_EQ(CurrentTimerPeriod(), 1u);
  ReleaseTimerResolution();
  EXPECT_EQ(CurrentTimerPeriod(), 1u);
  ReleaseTimerResolution();
  EXPECT_EQ(CurrentTimerPeriod(), 10u);
}

}  // namespace
}  // namespace zavo
