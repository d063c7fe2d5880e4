// The input thread: turns the key states the window procedure records into
// game actions (advance, skip, hide the windows, interrupt keys) and
// samples the cursor.
//
// A pass is a step over an injected time: InputPass does the work of every
// millisecond that went by since the last pass and says how long the thread
// may sleep; the thread sleeps that long or until a key, the cursor or a
// watched flag changes. So a waiting game costs no polling, while repeat
// delays, the mouse sample period and the press block keep their timing.
#pragma once

#include <cstdint>

#include "shell/input_state.h"

namespace zavo {

// What a pass asks of the system; tests give their own.
struct InputPlatform {
  // Whether a key is down now, as the display server last reported it.
  bool (*KeyDown)(int virtualKey) = nullptr;
  // Asks the UI thread to release the mouse capture (WndCmdReleaseMouse).
  void (*ReleaseCapture)() = nullptr;
  // Waits until the render thread has taken the frame request.
  void (*WaitFrameDrawn)() = nullptr;
};

// The thread's own memory between passes.
struct InputThreadState {
  uint8_t Latch[kKeySlots] = {};  // 1: this press has acted
  bool ChordHeld = false;         // Ctrl+Alt was down at the last pass
  // A held hide key waits for the frame hold to end: the thread then wakes
  // for the frame handshake too, which it otherwise sleeps through.
  bool WaitsForFrame = false;
  bool Started = false;
  uint32_t LastPassMs = 0;
  // Cursor sampling: last position (client pixels), sums and passes.
  int32_t LastCursorX = kMouseNone, LastCursorY = kMouseNone;
  int32_t LastGameX = kMouseNone, LastGameY = kMouseNone;
  int64_t SumX = 0, SumY = 0;
  uint32_t Passes = 0;
  uint32_t SampleStartMs = 0;
};

constexpr uint32_t kMouseSamplePeriodMs = 500;
constexpr uint32_t kAdvanceRepeatDelayMs = 800;

// One pass at MainClock time `now`. `sampleDue` is whether the mouse sample
// period has ended (the caller resets its clock). Returns the milliseconds
// the thread may sleep before the next pass unless something changes.
uint32_t InputPass(InputThreadState& st, const InputPlatform& sys, uint32_t now, bool sampleDue);

// The hide-windows toggle: flips the message window between hidden by the
// player and shown, under SceneLock, and requests a frame. Returns true
// when a frame was requested (the caller waits for it outside InputLock).
bool ToggleHiddenWindows();

// The platform of the running engine.
const InputPlatform& SystemInputPlatform();

}  // namespace zavo
