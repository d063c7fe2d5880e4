// The display server going away while the game runs: the game ends at once
// with status 1, its threads given a moment to end, instead of the display
// library ending the process under their feet.
#pragma once

#include <cstdint>

namespace zavo::platform {

// How long the threads get to end once the display is gone.
inline constexpr uint32_t kDisplayLostJoinMs = 1000;

// onLost runs first, on whichever thread found the display gone: it tells
// the engine's threads to end (it must not touch the display).
void SetDisplayLostHandler(void (*onLost)());

// Watches SDL's connection to the X server (UiInit, once the X11 driver is
// up): its loss ends the game; a request for a window that has gone is
// let go instead of ending it.
void WatchX11Connection();

// True once the display has gone: nothing may call into it any more (a
// wake-up pushed to SDL's queue talks to the display server).
bool DisplayLost();

}  // namespace zavo::platform
