// Key and mouse state recorded by the window procedure and the input thread.
//
// The window procedure (UI thread), the input thread, the button hover
// thread and the script thread all read and write these tables, so every
// entry is an atomic. Key states and the cursor position are Watched: a
// press or a motion wakes the threads that sleep until input changes.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wake.h"

namespace zavo {

constexpr int kKeySlots = 146;
constexpr int kMouseNone = 32767;
constexpr int kMouseRingSize = 100;

// Virtual-key codes the engine itself names.
constexpr int kVkLButton = 0x01;
constexpr int kVkRButton = 0x02;
constexpr int kVkMButton = 0x04;
constexpr int kVkReturn = 0x0D;
constexpr int kVkControl = 0x11;
constexpr int kVkMenu = 0x12;
constexpr int kVkSpace = 0x20;
constexpr int kVkUp = 0x26;
constexpr int kVkDown = 0x28;

// Key actions: 1 advance, 2 skip, 3 hide the windows; 10 and 11 (interrupt
// call and jump) are the interpreter's.
enum KeyAction : uint8_t { KeyActionNone = 0, KeyActionAdvance = 1, KeyActionSkip = 2, KeyActionHide = 3 };

struct InputState {
  std::atomic<uint8_t> KeyAction[kKeySlots] = {};
  platform::Watched<uint8_t> KeyState[kKeySlots] = {};  // 0 up, 1 pressed, 2 released
  std::atomic<uint8_t> KeyRepeat[kKeySlots] = {};
  // Set with any KeyRepeat entry that becomes 1; the interpreter's repeat
  // step looks at the table only while it is set.
  std::atomic<uint8_t> RepeatLive{0};
};

// A press or release as the window procedure recorded it: the key state it
// wrote (1 pressed, 2 released, 0 a release dropped by DropReleaseLock).
struct KeyChange {
  uint8_t Key;
  uint8_t State;
};
constexpr size_t kKeyChangeCapacity = 256;

// The window procedure's way of recording a press (state 1) and the release
// of a pressed key (state 2, or 0 when `drop`; false when the key was not
// pressed). Each stores the key state and queues the change for the input
// thread, so that a press let go before the thread's next pass still acts,
// and every press and release between two passes acts, in order. The clears
// to 0 of other writers store the state directly; the input thread takes a
// state of 0 that disagrees with the queued changes for such a clear, which
// forgets them.
void RecordKeyPress(int key);
bool RecordKeyRelease(int key, bool drop);
// The input thread's side: moves the queued changes into `out` (in order,
// at most kKeyChangeCapacity) and copies every key's state as it stands with
// them into `states`. Returns the number of changes.
size_t TakeKeyChanges(KeyChange* out, uint8_t* states);
// Forgets the queued changes (keys dropped during a transition).
void DropKeyChanges();

struct MouseState {
  platform::Watched<int32_t> X{kMouseNone}, Y{kMouseNone};          // current position, game pixels
  std::atomic<int32_t> PressX{kMouseNone}, PressY{kMouseNone};      // last press, game pixels
  std::atomic<int32_t> ReleaseX{kMouseNone}, ReleaseY{kMouseNone};  // last release, game pixels
  // The last position the display server reported, in client pixels; the
  // input thread samples it. Known is 0 until the first motion.
  platform::Watched<int32_t> CursorX{0}, CursorY{0};
  std::atomic<uint8_t> CursorKnown{0};
  std::atomic<uint32_t> LeftPresses{0}, RightPresses{0}, MiddlePresses{0};
  // Milliseconds between the last two presses of left, right, middle (0 none).
  std::atomic<uint32_t> ClickInterval[3] = {};
  std::atomic<int32_t> WheelCount{0};
  std::atomic<int32_t> WheelX{0}, WheelY{0};  // client pixels of the last wheel turn
  std::atomic<uint32_t> LastMouseButton{0};   // 0 none, 1 left, 2 right, 4 middle
  // The last 100 sampled positions (game pixels) and the next slot.
  std::atomic<int32_t> RingX[kMouseRingSize] = {};
  std::atomic<int32_t> RingY[kMouseRingSize] = {};
  std::atomic<int32_t> RingIndex{0};
  // Mean absolute movement per input pass over the last sample period.
  std::atomic<int32_t> AverageMoveX{0}, AverageMoveY{0};
};

extern InputState g_InputState;
extern MouseState g_MouseState;

// Bytes the window procedure reads besides the tables, set by the script's
// input commands and the input thread.
// Presses are not recorded while this is positive (selections, skip stops);
// the input thread counts it down by one a pass.
extern platform::Watched<int32_t> InputBlockCountdown;
// The next release of a held key or button is recorded as up, not released.
extern std::atomic<uint8_t> DropReleaseLock;
// Script mouse switch (start 1) and the script's mouse capture byte; with
// the switch off and no capture, button positions are recorded as "none".
// Watched: the input thread reports the position anew as they change.
extern platform::Watched<uint8_t> MouseOn;
extern platform::Watched<uint8_t> MouseCaptured;
// Set by the button hover thread while the cursor is over a button (a
// click wait asleep wakes when it changes).
extern platform::Watched<uint8_t> ButtonHovered;

// Modes the script sets for the input thread.
// Advance, hide and interrupt keys act when let go instead of when pressed.
extern std::atomic<uint8_t> ActOnRelease;
// The skip key and the skip commands do nothing.
extern std::atomic<uint8_t> SkipForbidden;
// While non-zero, skipping stays on after the skip key is let go. Watched:
// skipping a key let go of ends as the count comes down to 0.
extern platform::Watched<int32_t> SkipLockCount;
// Raised while a system call (the game-end call) runs: keys act even while
// the player has hidden the windows.
extern std::atomic<int32_t> SystemCallDepth;
// MainClock time after which a held keyboard advance key repeats; 0 while
// it repeats.
extern std::atomic<uint32_t> AdvanceRepeatTime;

// Clears the key tables, mouse positions, press counters and wheel count,
// fills the position ring with "none" and sets the default key actions.
void ResetInputTables();
// The default key actions: left button and Return advance, Control skips,
// and, with `withSpace`, Space hides the windows. Every other action is 0.
void SetDefaultKeyActions(bool withSpace);

}  // namespace zavo
