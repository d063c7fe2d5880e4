// Whether a window manager runs on the display that shows a window. Without
// one (a bare X server) nobody carries out the requests a window makes of it
// (full screen, maximise, minimise), so the window must do such things itself.
#pragma once

struct SDL_Window;

namespace zavo::platform {

// True unless the window is on an X display that runs no window manager (no
// live window named by the root's _NET_SUPPORTING_WM_CHECK). Other display
// servers always manage their windows. UI thread.
bool WindowManagerRunning(SDL_Window* window);

}  // namespace zavo::platform
