// The main window's procedure.
#pragma once

#include <cstdint>

#include "platform/ui.h"

namespace zavo {

// Window command ids, handled by the main window.
enum WndCmd : uint32_t {
  WndCmdReleaseTextBox = 1000,
  WndCmdSetTextBox = 1001,
  WndCmdSetTextBoxEx = 1002,
  WndCmdReleaseFontBox = 1010,
  WndCmdSetFontBox = 1011,
  WndCmdPlayVideo = 2000,
  WndCmdReleaseVideo = 2001,
  WndCmdShowTitleBar = 3000,
  WndCmdHideTitleBar = 3001,
  WndCmdCaptureMouse = 9000,
  WndCmdReleaseMouse = 9001,
  WndCmdHideCursor = 9010,
  WndCmdShowCursor = 9011,
};

intptr_t MainWndProc(platform::Window* window, platform::Msg msg, uintptr_t wParam,
                     intptr_t lParam);

// The quit path: QuitFlag, a bounded wait for the counted workers (the title
// shows the waiting text after 100 ms), then the window is destroyed.
void RunQuitPath(platform::Window* window);

// Asks "force exit?"; Yes sets ExitState 3 and posts a close request.
void AskForcedExit(platform::Window* window);

extern uint8_t MouseCaptureCount;
extern uint32_t OpenChildWindowCount;

}  // namespace zavo
