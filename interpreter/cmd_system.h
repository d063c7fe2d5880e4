// Commands that act on the whole system: the window or full-screen layout,
// the background colour and object ranges, the end of the game, the hold of
// the player's exit requests and the two resets to a fresh game.
#pragma once

#include <cstdint>

#include "platform/ui.h"

namespace zavo {

class ScriptContext;

// What SetDisplay lays out, as a pure function of what it reads.
struct DisplayLayoutInput {
  int32_t Operand = 0;
  bool AlwaysFullScreen = false;  // the settings' always-full-screen byte
  uint8_t FullScreenState = 2;    // DisplayModes: 0 window, 1 full screen, 2 never switched
  bool LaidOutBefore = false;     // an earlier SetDisplay laid the window out
  bool MinimisedOrMaximised = false;
  platform::Rect WorkArea;        // left, top, width, height in the four fields
  int ScreenWidth = 0, ScreenHeight = 0;
  int GameWidth = 0, GameHeight = 0;
  int FrameLeft = 0, FrameTop = 0, FrameRight = 0, FrameBottom = 0;
};
struct DisplayLayout {
  bool FullScreen = false;   // the mode chosen
  bool ModeChanged = false;  // the display-change counter is raised
  bool Layout = false;       // false: the switch alone, the window stays where it is
  bool Covering = false;     // the window covers the screen (full screen, minimised or maximised)
  // The client area in screen coordinates (left, top, width, height) when
  // Layout and not Covering.
  platform::Rect Client;
};
DisplayLayout ComputeDisplayLayout(const DisplayLayoutInput& in);

// The two resets (the commands' work after the process check): withDisplay
// also clears the pictures and the message window's texts.
void RunSystemReset(ScriptContext& ctx, bool withDisplay);

// Forgets the first-call byte of SetDisplay (a new run; tests).
void ResetSystemCommandState();

}  // namespace zavo
