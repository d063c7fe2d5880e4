#include "shell/timer_resolution.h"

#include <mutex>

namespace zavo {

constinit std::atomic<int32_t> TimerResolutionUsers{0};

namespace {

constexpr uint32_t kReleasedPeriod = 10;
// The finest period the host offers, in ms.
constexpr uint32_t kDeviceMinimumPeriod = 1;

constinit std::mutex g_resolutionMutex;
constinit uint32_t g_period = kReleasedPeriod;

// Nothing to change on this host: beginning and ending a period always work.
bool BeginPeriod(uint32_t) { return true; }
void EndPeriod(uint32_t) {}

}  // namespace

void AcquireTimerResolution() {
  std::lock_guard lock(g_resolutionMutex);
  if (TimerResolutionUsers.load() > 0) {
    TimerResolutionUsers.fetch_add(1);
    return;
  }
  const uint32_t previous = g_period;
  g_period = kDeviceMinimumPeriod;
  // The user is counted even when the period cannot begin.
  if (!BeginPeriod(g_period)) g_period = previous;
  TimerResolutionUsers.fetch_add(1);
}

void ReleaseTimerResolution() {
  std::lock_guard lock(g_resolutionMutex);
  if (TimerResolutionUsers.load() <= 0) return;
  if (TimerResolutionUsers.fetch_sub(1) == 1) {
    EndPeriod(g_period);
    g_period = kReleasedPeriod;
  }
}

bool SetTimerResolution(uint32_t periodMs) {
  std::lock_guard lock(g_resolutionMutex);
  if (TimerResolutionUsers.load() <= 0) return false;
  if (periodMs < kDeviceMinimumPeriod) periodMs = kDeviceMinimumPeriod;
  EndPeriod(g_period);
  g_period = periodMs;
  if (BeginPeriod(g_period)) return true;
  g_period = kReleasedPeriod;
  TimerResolutionUsers.store(0);
  return false;
}

uint32_t CurrentTimerPeriod() {
  std::lock_guard lock(g_resolutionMutex);
  return g_period;
}

}  // namespace zavo
