#include "shell/input_state.h"

namespace zavo {

InputState g_InputState;
MouseState g_MouseState;
std::atomic<int32_t> InputBlockCountdown{0};
std::atomic<uint8_t> DropReleaseLock{0};
std::atomic<uint8_t> MouseOn{1};
std::atomic<uint8_t> MouseCaptured{0};
std::atomic<uint8_t> ButtonHovered{0};

void ResetInputTables() {
  g_InputState = InputState{};
  g_MouseState = MouseState{};
  for (int i = 0; i < kMouseRingSize; ++i) {
    g_MouseState.RingX[i] = kMouseNone;
    g_MouseState.RingY[i] = kMouseNone;
  }
  // Left mouse button and Enter advance, Control skips, Space hides the windows.
  g_InputState.KeyAction[0x01] = KeyActionAdvance;
  g_InputState.KeyAction[0x0D] = KeyActionAdvance;
  g_InputState.KeyAction[0x11] = KeyActionSkip;
  g_InputState.KeyAction[0x20] = KeyActionHide;
}

}  // namespace zavo
