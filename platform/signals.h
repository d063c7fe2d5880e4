// Termination signals: SIGTERM, SIGINT and SIGHUP are the system (or the
// player at a terminal) asking the game to end. The handler only records the
// signal; a watcher thread of its own hands it to the engine, which ends the
// game through its quit path without asking anything.
#pragma once

namespace zavo::platform {

// Installs the handlers and starts the watcher. onSignal runs on the watcher
// thread and returns whether it started the quit path; when it did not, or
// the process is still alive kSignalGraceMs later (the UI thread held by a
// box of the system's, say), the process ends at once with status
// 128 + signal. A second signal ends it at once as well.
inline constexpr unsigned kSignalGraceMs = 10000;
bool WatchTerminationSignals(bool (*onSignal)(int signal));

// True once a termination signal has arrived: boxes are no longer shown.
bool TerminationRequested();

}  // namespace zavo::platform
