// Advance and skip flags shared by the input thread, the window procedure
// and the script commands, and the reset that a script error applies.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wake.h"

namespace zavo {

// 1 new press of an advance key or button, 2 press already seen for a cycle.
extern platform::Watched<uint8_t> AdvanceRequest;
// The press came from a mouse button / from a key.
extern platform::Watched<uint8_t> MouseAdvance;
extern platform::Watched<uint8_t> KeyAdvance;
// 1 while a keyboard advance key is held, 2 after its release.
extern std::atomic<uint8_t> AdvanceHeld;
// The game skips.
extern platform::Watched<uint8_t> SkipActive;
// Set by the skip key; the input thread copies it into SkipActive.
extern std::atomic<uint8_t> SkipRequest;
extern std::atomic<uint8_t> SkipLatch;
// Skipping goes on through selections.
extern std::atomic<uint8_t> SkipUntilChoice;
// Skipping stops at text not read yet (SetSkipMode; kept in the global data).
extern std::atomic<uint8_t> SkipReadOnly;

// Forgets keys pressed so far and ends skipping: key state and key repeat of
// keys 1..145, the advance flags and the skip flags are cleared (no lock).
// Also the end of a load.
void ClearInputAfterError();

}  // namespace zavo
