// The window manager check reads the root window's properties through the
// display connection SDL opened, in a file of its own: Xlib's macros take
// common words (None, Window, Status).
#include "platform/window_manager.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zavo::platform {

namespace {

bool g_xError = false;  // UI thread

int NoteXError(Display*, XErrorEvent*) {
  g_xError = true;
  return 0;
}

// The window that the property of `of` names, or 0.
::Window SupportingWindow(Display* display, ::Window of, Atom check) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ::Window named = 0;
  if (XGetWindowProperty(display, of, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
    named = ::Window(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return named;
}

}  // namespace

bool WindowManagerRunning(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return true;
  }
  Display* display = info.info.x11.display;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == 0) return false;  // no window manager has run on this display
  const ::Window root = DefaultRootWindow(display);
  // A manager that died leaves its property naming a window that is gone:
  // asking that window fails, which must not end the program.
  XSync(display, False);
  g_xError = false;
  XErrorHandler previous = XSetErrorHandler(NoteXError);
  const ::Window supporting = SupportingWindow(display, root, check);
  const bool alive = supporting != 0 && SupportingWindow(display, supporting, check) == supporting;
  XSync(display, False);
  XSetErrorHandler(previous);
  return alive && !g_xError;
}

}  // namespace zavo::platform
