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
  int X = kMouseNone, Y = kMouseNone;                // current position, game pixels
  int PressX = kMouseNone, PressY = kMouseNone;      // last press, game pixels
  int ReleaseX = kMouseNone, ReleaseY = kMouseNone;  // last release, game pixels
  int LastCursorX = 0, LastCursorY = 0;
  uint32_t LeftPresses = 0, RightPresses = 0, MiddlePresses = 0;
  int WheelCount = 0;
  int WheelX = 0, WheelY = 0;  // client pixels of the last wheel turn
  uint32_t LastMouseButton = 0;  // 0 none, 1 left, 2 right, 4 middle
  int RingX[kMouseRingSize] = {};
  int RingY[kMouseRingSize] = {};
  int RingIndex = 0;
};

extern InputState g_InputState;
extern MouseState g_MouseState;

// Bytes the window procedure reads besides the tables, set by the script's
// input commands and the input thread.
// Presses are not recorded while this is positive (selections, skip stops).
extern std::atomic<int32_t> InputBlockCountdown;
// The next release of a held key or button is recorded as up, not released.
extern std::atomic<uint8_t> DropReleaseLock;
// Script mouse switch (start 1) and the script's mouse capture byte; with
// the switch off and no capture, button positions are recorded as "none".
extern std::atomic<uint8_t> MouseOn;
extern std::atomic<uint8_t> MouseCaptured;
// Set by the button hover thread while the cursor is over a button.
extern std::atomic<uint8_t> ButtonHovered;

// Clears the key tables, mouse positions, press counters and wheel count,
// fills the position ring with "none" and sets the default key actions.
void ResetInputTables();

}  // namespace zavo
