// Flags that the wait commands read and write and that other threads and
// command groups share: the main process's wait flag for the scheduler's
// pacing, the click of the Click command, the debug menu's automatic
// advance, the running effects per process and their stop requests, and
// the auto mode's state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/wake.h"
#include "script/script_context.h"

namespace zavo {

// Process 0 waits in a command: the scheduler sleeps between cycles instead
// of spinning.
extern std::atomic<uint8_t> MainWaitFlag;
// A click made by the Click command; the input waits end on it.
extern platform::Watched<uint8_t> ClickFlag;
// Debug menu automatic advance: 0 off, 1 normal, 2 fast text, 3 fast text
// and effect skip.
extern platform::Watched<uint8_t> DebugAutoAdvance;
// Running effect threads per issuing process.
extern std::array<platform::Watched<uint32_t>, kProcessCount> EffectProcCounts;
// Per process: its running effects are asked to jump to their end.
extern std::array<std::atomic<uint8_t>, kProcessCount> EffectStopFlags;
// The auto mode: running, and its state (0 idle, 1 armed, 2 timing,
// 3 advance).
// Both wake the auto-mode thread when they change.
extern platform::Watched<uint8_t> AutoModeRunning;
extern platform::Watched<uint8_t> AutoModeState;

}  // namespace zavo
