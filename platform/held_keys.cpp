// The watch sits in SDL's event filter, which sees each event of the display
// server (as a window-system event) just before the SDL events made of it.
#include "platform/held_keys.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xlib.h>

#include <bitset>

namespace zavo::platform {

namespace {

// The server's key codes held since the keyboard last came to a window of
// ours; the server's own key events, and so this filter's work on them, are
// on the UI thread, which pumps SDL's events.
std::bitset<256> g_heldBefore;
// The server event just seen is a repeat of such a key.
bool g_repeatOfHeldKey = false;

int FilterEvent(void*, SDL_Event* event) {
  if (event->type == SDL_SYSWMEVENT) {
    const SDL_SysWMmsg* msg = event->syswm.msg;
    g_repeatOfHeldKey = false;
    if (msg == nullptr || msg->subsystem != SDL_SYSWM_X11) return 0;
    const XEvent& x = msg->msg.x11.event;
    switch (x.type) {
      case KeymapNotify:  // follows every FocusIn (and EnterNotify)
        for (size_t k = 0; k < g_heldBefore.size(); ++k) {
          g_heldBefore[k] = ((uint8_t(x.xkeymap.key_vector[k / 8]) >> (k % 8)) & 1) != 0;
        }
        break;
      case KeyRelease: g_heldBefore[x.xkey.keycode & 0xFF] = false; break;
      case KeyPress: g_repeatOfHeldKey = g_heldBefore[x.xkey.keycode & 0xFF]; break;
      default: break;
    }
    return 0;  // nobody reads the server's events but this filter
  }
  // Taken once: a key-down that SDL makes of no server event of its own (an
  // input method's) must not inherit the mark.
  if (event->type == SDL_KEYDOWN && g_repeatOfHeldKey) {
    event->key.repeat = 1;
    g_repeatOfHeldKey = false;
  }
  return 1;
}

}  // namespace

void WatchHeldKeys() {
  g_heldBefore.reset();
  g_repeatOfHeldKey = false;
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_SetEventFilter(&FilterEvent, nullptr);
}

}  // namespace zavo::platform
