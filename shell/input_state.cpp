#include "shell/input_state.h"

namespace zavo {

InputState g_InputState;
MouseState g_MouseState;
platform::Watched<int32_t> InputBlockCountdown{0};
std::atomic<uint8_t> DropReleaseLock{0};
std::atomic<uint8_t> MouseOn{1};
std::atomic<uint8_t> MouseCaptured{0};
platform::Watched<uint8_t> ButtonHovered{0};
std::atomic<uint8_t> ActOnRelease{0};
std::atomic<uint8_t> SkipForbidden{0};
std::atomic<int32_t> SkipLockCount{0};
std::atomic<int32_t> SystemCallDepth{0};
std::atomic<uint32_t> AdvanceRepeatTime{0};

void SetDefaultKeyActions(bool withSpace) {
  for (auto& a : g_InputState.KeyAction) a = 0;
  g_InputState.KeyAction[kVkLButton] = KeyActionAdvance;
  g_InputState.KeyAction[kVkReturn] = KeyActionAdvance;
  g_InputState.KeyAction[kVkControl] = KeyActionSkip;
  if (withSpace) g_InputState.KeyAction[kVkSpace] = KeyActionHide;
}

void ResetInputTables() {
  for (int k = 0; k < kKeySlots; ++k) {
    g_InputState.KeyState[k] = 0;
    g_InputState.KeyRepeat[k] = 0;
  }
  MouseState& m = g_MouseState;
  m.X = m.Y = m.PressX = m.PressY = m.ReleaseX = m.ReleaseY = kMouseNone;
  m.CursorX = 0;
  m.CursorY = 0;
  m.CursorKnown = 0;
  m.LeftPresses = m.RightPresses = m.MiddlePresses = 0;
  for (auto& interval : m.ClickInterval) interval = 0;
  m.WheelCount = m.WheelX = m.WheelY = 0;
  m.LastMouseButton = 0;
  for (int i = 0; i < kMouseRingSize; ++i) {
    m.RingX[i] = kMouseNone;
    m.RingY[i] = kMouseNone;
  }
  m.RingIndex = 0;
  m.AverageMoveX = m.AverageMoveY = 0;
  AdvanceRepeatTime = 0;
  SetDefaultKeyActions(true);
}

}  // namespace zavo
