// Buttons: screen rectangles or the visible pixels of display objects that
// start script code when the mouse (or the Up and Down keys) moves onto or
// off them and when they are clicked.
//
// The hover thread decides which button is hovered; the script thread acts
// on the change and on clicks (UpdateButtons, before each command). The
// table is guarded by InputLock; hovered and previous are single words
// read without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/wake.h"

namespace zavo {

class ScriptContext;

constexpr size_t kButtonLabelSize = 260;

struct ButtonTarget {
  int32_t SeenNo = -1;  // -1 = none
  char Label[kButtonLabelSize] = {};
};

enum ButtonKind : uint8_t { ButtonFree = 0, ButtonObject = 1, ButtonRect = 2 };

struct Button {
  uint16_t Owner = 0;           // the process whose commands take its clicks
  uint8_t Kind = ButtonFree;
  uint16_t DisplayProcess = 0;  // runs the hover scripts (1..255)
  uint16_t Layer = 0;           // display object of an object button
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // right and bottom excluded
  uint8_t Call = 0;             // 1 the click calls its target, 0 jumps
  ButtonTarget Click, HoverIn, HoverOut;
  uint32_t OrgData = 0;         // handed to the frame that runs a hover script
};

// One button set; ButtonPush saves it whole and starts an empty one.
struct ButtonSet {
  uint8_t Stopped = 0;
  uint32_t Registered = 0;
  uint32_t ChainCount = 0;
  std::vector<Button> Buttons;  // capacity = the button count of the settings
  std::vector<int32_t> Chain;   // same capacity
  int32_t Hovered = -1;
  int32_t Previous = -1;
  uint32_t SelRunning = 0;
};

struct ButtonTableT {
  std::atomic<uint8_t> Stopped{0};
  std::atomic<uint32_t> Registered{0};  // read without the lock by the waits
  uint32_t ChainCount = 0;
  std::vector<Button> Buttons;
  std::vector<int32_t> Chain;
  // Watched: the script thread, asleep in a wait, runs the hover scripts.
  platform::Watched<int32_t> Hovered{-1};
  std::atomic<int32_t> Previous{-1};
  std::atomic<uint32_t> SelRunning{0};

  uint32_t Capacity() const { return uint32_t(Buttons.size()); }
  bool Valid(int64_t n) const { return n >= 0 && n < int64_t(Buttons.size()); }
  // The chain position of a button number, -1 when absent.
  int32_t ChainPosition(int32_t button) const;
  // A fresh table of the given capacity: buttons free, targets -1, chain 0.
  void Clear(uint32_t capacity);
  ButtonSet Save();
  void Restore(ButtonSet&& set);
};

extern ButtonTableT g_ButtonTable;

// The hover thread's memory, shared with the input thread and the
// commands: the mouse position of its last scan (kMouseNone: scan again),
// the time of the last key step and whether key stepping repeats.
struct ButtonHoverStateT {
  platform::Watched<int32_t> MouseX{32767}, MouseY{32767};
  std::atomic<uint32_t> LastStepMs{0};
  std::atomic<uint8_t> KeyRepeatRunning{0};
  // Key repeat: the initial delay runs until RepeatDelayEnd (MainClock).
  std::atomic<uint8_t> RepeatDelayActive{0};
  std::atomic<uint32_t> RepeatDelayEnd{0};
};
extern ButtonHoverStateT g_ButtonHover;

// Makes the hover thread scan the buttons again at its next pass.
void ForgetHoverMousePosition();

// Allocates the table at start-up: count buttons, free, no targets.
void AllocateButtons(uint32_t count);

// True while a registered button is hovered (the input thread's advance
// repeat waits for it to go).
bool ButtonIsHovered();

// --- the hover scan -----------------------------------------------------

// What the scan asks of the display: the hit of an object button's layer at
// a game position (slot A's image when loaded, else slot B's; alpha test).
// Called under SceneLock.
bool ObjectButtonHit(uint16_t layer, int32_t x, int32_t y);

// Scans the buttons for the mouse at (x, y): the rectangle button latest in
// the table wins, an object button only over a higher layer than the best
// hit so far. Returns the hovered button or -1; sets `anyHit`. Takes
// SceneLock for the object tests. Caller holds InputLock.
int32_t ScanButtons(int32_t x, int32_t y, bool& anyHit);

// One key step through the chain from the previous button: -1 up, +1 down.
// Returns the new hovered button, or `unchanged` when the previous button
// is not in the chain. Passes over the voice-repeat button while its
// object is hidden.
int32_t StepChain(int direction, int32_t unchanged);

// The hover thread's pass at MainClock time `now`. Returns the milliseconds
// until it needs to look again (ChangeSignal::kForever: only on a change).
uint32_t ButtonHoverPass(uint32_t now);

// Whether the hovered button, as the script side last acted on it, is in
// the chain (read by the click waits: an advance key then belongs to it).
extern std::atomic<uint8_t> ButtonChainHover;

// The saved button sets of ButtonPush, newest last.
std::vector<ButtonSet>& ButtonStack();

// ScriptContext::UpdateButtons: clicks on the hovered button (every call),
// and with mode 0 the hover scripts of a change of the hovered button.
void UpdateButtons(ScriptContext& ctx, int mode);

}  // namespace zavo
