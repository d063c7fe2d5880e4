// The main window's procedure: input recording, painting, sizing with the
// game's aspect, activation, the close protocol and the window commands.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ui.h"
#include "platform/wake.h"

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
  // lParam: the client point (as the mouse messages pack it) to move the
  // cursor to.
  WndCmdWarpMouse = 9002,
  // lParam: a platform::CursorImage to show over the window, or 0 for the
  // standard arrow; read during the call.
  WndCmdSetCursor = 9020,
};

// System commands the procedure answers (wParam of Msg::SysCommand).
enum SysCmd : uint32_t {
  SysCmdWindowSizeReset = 1003,
  SysCmdMinimize = 0xF020,
  SysCmdMaximize = 0xF030,
  SysCmdClose = 0xF060,
  SysCmdKeyMenu = 0xF100,
  SysCmdRestore = 0xF120,
};

// Window messages of the engine's own that the display server does not send.
// kMsgSizing: wParam a SizingEdge, lParam a platform::Rect* (outer rectangle,
// changed in place). kMsgInitMenuPopup / kMsgUninitMenuPopup: the system
// menu opens / closes; for the latter wParam holds the mouse buttons down
// (1 left, 2 right) and lParam the cursor's client position.
// kMsgNcRButtonDown / kMsgNcMButtonDown: presses on the frame.
// kMsgSettingChange: wParam the setting, lParam a const char* area name.
inline constexpr platform::Msg kMsgSizing = platform::Msg(uint32_t(platform::Msg::User) + 0x21);
inline constexpr platform::Msg kMsgInitMenuPopup = platform::Msg(uint32_t(platform::Msg::User) + 0x23);
inline constexpr platform::Msg kMsgUninitMenuPopup = platform::Msg(uint32_t(platform::Msg::User) + 0x24);
inline constexpr platform::Msg kMsgNcRButtonDown = platform::Msg(uint32_t(platform::Msg::User) + 0x25);
inline constexpr platform::Msg kMsgNcMButtonDown = platform::Msg(uint32_t(platform::Msg::User) + 0x26);
inline constexpr platform::Msg kMsgSettingChange = platform::Msg(uint32_t(platform::Msg::User) + 0x27);
constexpr uintptr_t kSettingWorkArea = 47;  // the work area changed (no area name)

intptr_t MainWndProc(platform::Window* window, platform::Msg msg, uintptr_t wParam,
                     intptr_t lParam);

// The quit path: QuitFlag, a bounded wait for the counted workers (the title
// shows the waiting text after 100 ms), then the window is destroyed.
void RunQuitPath(platform::Window* window);

// Asks "force exit?"; Yes sets ExitState 3 and posts a close request.
void AskForcedExit(platform::Window* window);

// Window Size Reset: the client area back to the game size, centred in the
// work area (windowed state only).
void WindowSizeReset(platform::Window* window);

// Bytes and counts of the main window that other threads read.
extern platform::Watched<uint8_t> WindowActive;  // 1 while the window is active
extern std::atomic<uint8_t> SystemMenuOpen;
extern std::atomic<uint8_t> MouseCaptureCount;  // nesting of WndCmdCaptureMouse
// Text boxes, font lists and movie windows open, plus running program effects.
extern std::atomic<uint32_t> OpenChildWindowCount;
extern std::atomic<uint32_t> ImeUserCount;      // open text boxes
extern std::atomic<uint8_t> SizeResetPending;   // next Size runs Window Size Reset
extern std::atomic<uint8_t> RecentreOnRestore;  // next restore centres the window
extern std::atomic<uint8_t> HighPriorityOption; // start value on

// The procedure's own state, exposed for tests.
struct MainWindowState {
  uint8_t Armed[3] = {1, 1, 1};  // left, right, middle: 0 re-arm only, 1 armed, 2 pressed
  uint8_t NonClientClick = 0;
  uint8_t SwallowClick = 0;
  uint8_t Resized = 0;
  uint8_t ResizeBlankToggle = 0;
  uint32_t SizingHoldDeadline = 0;
  uint32_t WorkAreaChangeTime = 0;
};
extern MainWindowState g_MainWindowState;
// Puts the procedure's state and the bytes above back to their start values.
void ResetMainWindowState();

}  // namespace zavo
