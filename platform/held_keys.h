// Keys held down since before a window of ours had the keyboard. SDL forgets
// every key when one of our windows loses the keyboard (a box that closes),
// and then takes the display server's next repeat of a key still held for a
// new press; the server tells which keys are down whenever a window gets the
// keyboard, and the key-downs of those keys are marked as the repeats they are.
#pragma once

namespace zavo::platform {

// Watches SDL's X11 events for it (UiInit, once the X11 driver is up).
void WatchHeldKeys();

}  // namespace zavo::platform
