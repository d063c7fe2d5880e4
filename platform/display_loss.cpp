// Xlib reports a dead connection to its I/O error handler on the thread whose
// call found it, and ends the process with exit() when the handler returns:
// the handler here never returns.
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

}  // namespace

void SetDisplayLostHandler(void (*onLost)()) { g_onLost.store(onLost); }

void WatchX11Connection() { XSetIOErrorHandler(OnDisplayLost); }

bool DisplayLost() { return g_lost.load(); }

}  // namespace zavo::platform
