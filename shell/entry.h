// The entry point and its start-up steps.
#pragma once

#include <string>

namespace zavo {

// Runs the game: start-up, the message loop, shutdown. commandLine is the
// whole command line (the program path, quoted, then the arguments); args is
// the arguments alone. Returns 0 when start-up stops before the message
// loop, else the exit code of the quit message.
int WinMain(const std::string& commandLine, const std::string& args);

// The executable folder from the command line: a leading double quote is
// dropped, the path ends at the next double quote or the end, the folder is
// everything before the last separator ('\' or '/'). A path without a folder
// means the current folder; a relative folder is made absolute against the
// current folder. False (with a reason) when the result does not fit in 260 bytes.
bool ParseExecutableFolder(const std::string& commandLine, std::string& folder);

// Handle of the title lock, closed when the window is destroyed.
extern int TitleLockHandle;

}  // namespace zavo
