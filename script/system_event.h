// Requests to the interpreter from other threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wake.h"

namespace zavo {

// Interrupt keys 1..145 from the input thread; system events 0xFC full
// screen, 0xFD restore, 0xFE the engine's exit question, 0xFF the game-end label.
extern platform::Watched<uint8_t> PendingSystemEvent;
constexpr uint8_t kEventFullScreen = 0xFC;
constexpr uint8_t kEventRestore = 0xFD;
constexpr uint8_t kEventExitQuestion = 0xFE;
constexpr uint8_t kEventGameEnd = 0xFF;

// Set while process 0 waits in DispWait for its effects to end.
extern std::atomic<uint8_t> MainDispWaitFlag;

}  // namespace zavo
