// The entry point and its start-up steps.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui.h"

namespace zavo {

// Runs the game: start-up, the message loop, shutdown. commandLine is the
// whole command line (the program path, quoted, then the arguments); args is
// the arguments alone. Returns 0 when start-up ends on purpose before the
// message loop (a second copy, a declined question), 1 when it fails, else
// the exit code of the quit message.
int WinMain(const std::string& commandLine, const std::string& args);

// The executable folder from the command line: the arguments (args, when the
// line ends with them) are set aside; a quoted path runs from the leading
// double quote to the last one, so a folder name may hold a double quote; an
// unquoted path ends at the first double quote or the end. The folder is
// everything before the last separator ('\' or '/'). A path without a folder
// means the current folder; a relative folder is made absolute against the
// current folder. False when the result does not fit in 260 bytes.
bool ParseExecutableFolder(const std::string& commandLine, std::string& folder,
                           const std::string& args = std::string());

// Starts the engine's threads, the script thread last. When one cannot be
// started, none after it is: the start-up failure message is shown, the
// window is closed (the quit path) and the result is false.
bool StartEngineThreads(platform::Window* window);

// How long the quit path waits for the engine's threads to end after
// QuitFlag before it gives up on them.
inline constexpr uint32_t kQuitJoinMs = 3000;

// Handle of the title lock, closed when the window is destroyed.
extern int TitleLockHandle;

}  // namespace zavo
