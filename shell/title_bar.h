// The title bar of StretchScreen: when the pointer touches the top strip of
// the full-screen window, a bar with the game title and the minimise,
// restore and close boxes drops down; it goes when the pointer leaves the
// strip or StretchScreen ends. The bar is made on each show and destroyed on
// each hide, on the UI thread; TitleBarHoverThread only asks for that.
#pragma once

#include <cstdint>

#include "platform/title_strip.h"
#include "platform/ui.h"

namespace zavo {

// A caption's height and 3 pixels.
constexpr int kTitleStripHeight = 26;

// Posted to the main window by the bar (wParam: a TitleBarEvent).
inline constexpr platform::Msg kMsgTitleBar = platform::Msg(uint32_t(platform::Msg::User) + 0x40);
enum TitleBarEvent : uintptr_t { TitleBarRedraw = 0, TitleBarMinimize, TitleBarRestore, TitleBarClose };

// Shows (creates) or hides (destroys) the bar; show only while StretchScreen
// is on. True when something changed. UI thread.
bool ShowTitleBar(bool show);
// What the main window does with kMsgTitleBar. UI thread.
void TitleBarMessage(platform::Window* window, uintptr_t event);

// One pass of the hover thread as a decision: the pointer at (x, y) of the
// client area (known: the window has seen it) against the strip from (0, 0)
// to (client width, strip height). 1 show, -1 hide, 0 nothing.
int TitleBarHoverDecision(bool stretchScreen, bool shown, bool known, int x, int y, int clientWidth);

}  // namespace zavo
