// The process-wide timer resolution and its use count.
//
// The host has no system-wide timer resolution to change: its finest period
// is 1 ms and beginning a period always succeeds, so only the bookkeeping is
// kept (the users and the period in force) and the engine's sleeps are
// unaffected.
#pragma once

#include <atomic>
#include <cstdint>

namespace zavo {

// Holders of the resolution; 0 at start.
extern std::atomic<int32_t> TimerResolutionUsers;

// Takes the resolution (the first user sets the finest period).
void AcquireTimerResolution();
// Gives it back; the last user ends the period, which then reads 10.
void ReleaseTimerResolution();
// Sets the period in ms (raised to the finest period when below it). False
// when nobody holds the resolution.
bool SetTimerResolution(uint32_t periodMs);

// The period in force, in ms: 10 while nobody holds the resolution.
uint32_t CurrentTimerPeriod();

}  // namespace zavo
