#include "shell/main_window.h"

#include "platform/cp932.h"
#include "platform/cursor.h"
#include "platform/instance.h"
#include "platform/msgbox.h"
#include "platform/thread.h"
#include "script/system_event.h"
#include "shell/config.h"
#include "shell/entry.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "shell/timer_resolution.h"

namespace zavo {

uint8_t MouseCaptureCount = 0;
uint32_t OpenChildWindowCount = 0;

namespace {

constexpr int kVkShift = 0x10;
constexpr int kVkEscape = 0x1B;

std::string Sjis(const char* utf8) { return cp932::FromUtf8(utf8); }

void HandleClose(platform::Window* window) {
  if (SecondaryInstance.load()) {
    platform::DestroyWindow(window);
    return;
  }
  const uint8_t pending = PendingSystemEvent.load();
  if (!StartOk.load() || pending == kEventExitQuestion || pending == kEventGameEnd ||
      ExitState.load() != 0) {
    RunQuitPath(window);
    return;
  }
  // Hand the close to the script; the window stays.
  platform::ShowWindow(window, platform::ShowCmd::Restore);
  uint8_t zero = 0;
  GameEndMode.compare_exchange_strong(zero, 1);
  platform::ShowWindow(window, platform::ShowCmd::Show);
  if (Settings().CloseEventMode == 1) {
    PendingSystemEvent.store(kEventExitQuestion);
  } else if (!MainDispWaitFlag.load()) {
    PendingSystemEvent.store(kEventGameEnd);
  }
}

void HandleDestroy() {
  if (!SecondaryInstance.load()) {
    ReleaseTimerResolution();
  }
  FreeDebugSettings();
  FreeDebugTokens();
  if (TitleLockHandle >= 0) {
    platform::CloseNamedLock(TitleLockHandle);
    TitleLockHandle = -1;
  }
  platform::WithdrawWindow();
  platform::PostQuitMessage(0);
}

intptr_t HandleCommand(platform::Window* window, uint32_t id) {
  switch (id) {
    case WndCmdCaptureMouse:
      if (MouseCaptureCount == 0) platform::CaptureMouse(window, true);
      ++MouseCaptureCount;
      return 1;
    case WndCmdReleaseMouse:
      if (MouseCaptureCount > 0 && --MouseCaptureCount == 0) platform::CaptureMouse(window, false);
      return 1;
    case WndCmdHideCursor:
      platform::ShowCursor(false);
      return 1;
    case WndCmdShowCursor:
      platform::ShowCursor(true);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

void RunQuitPath(platform::Window* window) {
  QuitFlag.store(1);
  platform::BeginQuit();
  for (int i = 1; i <= 500 && WorkerThreadCount.load() > 0; ++i) {
    platform::Sleep(1);
    if (i == 100) {
      platform::SetWindowTitle(window, Sjis("システム終了中しばらくお待ちください...").c_str());
    }
  }
  // Every thread has seen QuitFlag; wait for them all before anything they
  // use is freed.
  platform::JoinAllThreads();
  platform::DestroyWindow(window);
}

void AskForcedExit(platform::Window* window) {
  platform::ShowWindow(window, platform::ShowCmd::Show);
  platform::SendMessage(window, platform::Msg::Command, WndCmdShowCursor, 0);
  auto answer = platform::ShowMessageBox(
      window, Sjis(LangText("強制終了しますか？", "Would you like to force exit?")), Settings().Title,
      platform::MsgBoxButtons::YesNo, 1, platform::MsgBoxIcon::Question);
  if (answer == platform::MsgBoxResult::Yes) {
    ExitState.store(3);
    platform::PostMessage(window, platform::Msg::Close, 0, 0);
  } else {
    platform::SendMessage(window, platform::Msg::Command, WndCmdHideCursor, 0);
  }
}

intptr_t MainWndProc(platform::Window* window, platform::Msg msg, uintptr_t wParam,
                     intptr_t lParam) {
  using platform::Msg;
  switch (msg) {
    case Msg::Close:
      HandleClose(window);
      return 0;
    case Msg::Destroy:
      HandleDestroy();
      return 0;
    case Msg::Command:
      return HandleCommand(window, uint32_t(wParam & 0xFFFF));
    case Msg::KeyDown:
    case Msg::SysKeyDown:
      if (wParam < uintptr_t(kKeySlots)) {
        g_InputState.KeyState[wParam] = 1;
        if (g_InputState.KeyState[kVkShift] == 1 && g_InputState.KeyState[kVkEscape] == 1) {
          g_InputState.KeyState[kVkShift] = 0;
          g_InputState.KeyState[kVkEscape] = 0;
          AskForcedExit(window);
        }
      }
      return 0;
    case Msg::KeyUp:
    case Msg::SysKeyUp:
      if (wParam < uintptr_t(kKeySlots) && g_InputState.KeyState[wParam] == 1) {
        g_InputState.KeyState[wParam] = 2;
      }
      return 0;
    default:
      return platform::DefWindowProc(window, msg, wParam, lParam);
  }
}

}  // namespace zavo
