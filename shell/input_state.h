// Key and mouse state recorded by the window procedure and the input thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace zavo {

constexpr int kKeySlots = 146;
constexpr int kMouseNone = 32767;
constexpr int kMouseRingSize = 100;

// Key actions: 1 advance, 2 skip, 3 hide the windows.
enum KeyAction : uint8_t { KeyActionNone = 0, KeyActionAdvance = 1, KeyActionSkip = 2, KeyActionHide = 3 };

struct InputState {
  uint8_t KeyAction[kKeySlots] = {};
  uint8_t KeyState[kKeySlots] = {};   // 0 up, 1 pressed, 2 released
  uint8_t KeyRepeat[kKeySlots] = {};
};

struct MouseState {
  int X = kMouseNone, Y = kMouseNone;
  int PressX = kMouseNone, PressY = kMouseNone;
  int ReleaseX = kMouseNone, ReleaseY = kMouseNone;
  int LastCursorX = 0, LastCursorY = 0;
  uint32_t LeftPresses = 0, RightPresses = 0, MiddlePresses = 0;
  int WheelCount = 0;
  int RingX[kMouseRingSize] = {};
  int RingY[kMouseRingSize] = {};
  int RingIndex = 0;
};

extern InputState g_InputState;
extern MouseState g_MouseState;

// Clears the key tables, mouse positions, press counters and wheel count,
// fills the position ring with "none" and sets the default key actions.
void ResetInputTables();

}  // namespace zavo
