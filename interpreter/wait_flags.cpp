/*
 * Defines the flags shared by wait commands, effects and auto mode; they start at zero, with
 * nothing waiting or running.
 */
#include "interpreter/wait_flags.h"

namespace zavo {

std::atomic<uint8_t> MainWaitFlag{0};
std::atomic<uint8_t> ClickFlag{0};
std::atomic<uint8_t> DebugAutoAdvance{0};
std::array<std::atomic<uint32_t>, kProcessCount> EffectProcCounts{};
std::array<std::atomic<uint8_t>, kProcessCount> EffectStopFlags{};
platform::Watched<uint8_t> AutoModeRunning{0};
platform::Watched<uint8_t> AutoModeState{0};

}  // namespace zavo
