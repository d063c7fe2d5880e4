// Xlib reports a dead connection to its I/O error handler on the thread whose
// call found it, and ends the process with exit() when the handler returns:
// the handler here never returns. A request that names a window which has
// gone is answered with an error that Xlib's own handler ends the process
// for; such a request has nothing left to act on and is let go.
#include "platform/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/thread.h"
#include "platform/ui.h"

namespace zavo::platform {

namespace {

std::atomic<void (*)()> g_onLost{nullptr};
std::atomic<bool> g_lost{false};

int OnDisplayLost(Display*) {
  // Threads that find the connection dead after the first wait for its end.
  if (g_lost.exchange(true)) {
    for (;;) pause();
  }
  std::fprintf(stderr, "zavo: the connection to the display was lost\n");
  BeginQuit();
  if (void (*lost)() = g_onLost.load(); lost != nullptr) lost();
  JoinAllThreads(kDisplayLostJoinMs);
  std::fflush(nullptr);
  _exit(1);
}

// The handler that was there before ours (SDL's, which hands on to Xlib's).
std::atomic<XErrorHandler> g_previousErrorHandler{nullptr};

// SDL 2.26 may still wake a wait through a window destroyed a moment
// before (its wake-up event goes out on a connection of its own, which the
// server may serve after the destroying one).
int OnXError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  const XErrorHandler previous = g_previousErrorHandler.load();
  return previous != nullptr ? previous(display, error) : 0;
}

}  // namespace

void SetDisplayLostHandler(void (*onLost)()) { g_onLost.store(onLost); }

void WatchX11Connection() {
  XSetIOErrorHandler(OnDisplayLost);
  const XErrorHandler previous = XSetErrorHandler(OnXError);
  if (previous != OnXError) g_previousErrorHandler.store(previous);
}

bool DisplayLost() { return g_lost.load(); }

}  // namespace zavo::platform
