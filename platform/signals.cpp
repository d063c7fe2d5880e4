// The handler writes one byte to a pipe (all it may safely do); the watcher
// thread blocks on the pipe's other end and runs the engine's part.
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/thread.h"

namespace zavo::platform {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};

void OnTerminationSignal(int signal) {
  const int saved = errno;
  g_signal.store(signal);
  const char byte = 1;
  if (write(g_pipe[1], &byte, 1) < 0) {
    // A full pipe already holds a wake-up; nothing else to do here.
  }
  errno = saved;
}

void Watch(bool (*onSignal)(int)) {
  char byte = 0;
  while (read(g_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  const int signal = g_signal.load();
  // From now on any of them ends the process at once.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
  const bool quitting = onSignal != nullptr && onSignal(signal);
  if (quitting) Sleep(kSignalGraceMs);
  std::fflush(nullptr);
  _exit(128 + signal);
}

}  // namespace

bool WatchTerminationSignals(bool (*onSignal)(int signal)) {
  if (g_pipe[0] >= 0) return true;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // The watcher blocks on its end; only the handler's end must never block.
  fcntl(g_pipe[0], F_SETFL, fcntl(g_pipe[0], F_GETFL) & ~O_NONBLOCK);
  try {
    // Not a registered thread: it waits for a signal for the whole run, and
    // the teardown's join must not wait for it.
    std::thread(Watch, onSignal).detach();
  } catch (...) {
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // The first signal starts the quit path; a second one ends the process.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
  return true;
}

bool TerminationRequested() { return g_signal.load() != 0; }

}  // namespace zavo::platform
