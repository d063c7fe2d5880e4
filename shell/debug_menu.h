// The debug menu of debug mode and its commands: auto-enter modes, the debug
// windows, sound-effect replay, clipboard copies, the emergency exit and the
// three text dumps. The hot keys send the same command ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/imgui_debug.h"

namespace zavo {

class ScriptContext;

// The debug items in menu order, each with its check mark; a separator
// (id 0) follows them. For the system menu, behind the player's items.
std::vector<platform::MenuItem> DebugMenuItems();

// Runs the command of a debug item or hot key on the UI thread. False when
// id is none of them or debug mode is off.
bool DebugMenuCommand(platform::Window* mainWindow, uint32_t id);

// Shows the debug items as a menu drawn over the game window and runs the
// chosen one (debug mode only).
void ShowDebugMenu(platform::Window* mainWindow);

// The commands that read the script's state (dumps, copies) are queued for
// the script thread, which runs them after its scheduler cycle.
void RunDebugRequests(ScriptContext& ctx);

// Writes a dump (code page 932 text) as UTF-8 into folder/fileName through a
// temporary name and opens it with the desktop's opener. False when the file
// cannot be written (nothing is opened then).
bool WriteDebugDump(const std::string& folderEngine, const char* fileName, const std::string& textCp932);

// The script thread's hooks of debug mode (refresh and watch report).
void InstallDebugHooks();

}  // namespace zavo
