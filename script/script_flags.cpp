/*
 * Holds the shared advance and skip flags, all zero at start, and a reset that clears them one by
 * one without a lock; AdvanceHeld and SkipReadOnly keep their values.
 */
#include "script/script_flags.h"

#include "shell/input_state.h"

namespace zavo {

platform::Watched<uint8_t> AdvanceRequest{0};
platform::Watched<uint8_t> MouseAdvance{0};
platform::Watched<uint8_t> KeyAdvance{0};
std::atomic<uint8_t> AdvanceHeld{0};
platform::Watched<uint8_t> SkipActive{0};
std::atomic<uint8_t> SkipRequest{0};
std::atomic<uint8_t> SkipLatch{0};
std::atomic<uint8_t> SkipUntilChoice{0};
std::atomic<uint8_t> SkipReadOnly{0};

void ClearInputAfterError() {
  for (int k = 1; k < kKeySlots; ++k) {
    if (g_InputState.KeyState[k].load() != 0) g_InputState.KeyState[k] = 0;
    g_InputState.KeyRepeat[k] = 0;
  }
  AdvanceRequest = 0;
  MouseAdvance = 0;
  KeyAdvance = 0;
  SkipActive = 0;
  // Left set, this would be copied into SkipActive by the input thread and skipping would resume.
  SkipRequest = 0;
  SkipLatch = 0;
  SkipUntilChoice = 0;
}

}  // namespace zavo
