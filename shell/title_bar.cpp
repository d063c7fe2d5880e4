#include "shell/title_bar.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "platform/cp932.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "script/script_flags.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/engine_threads.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "shell/system_menu.h"

namespace zavo {

namespace {

// How often the hover thread looks again while the bar is shown: it must
// notice a change of the client width or of the presentation mode, which
// wake nobody.
constexpr uint32_t kShownPassMs = 10;

// The bar; UI thread only.
std::unique_ptr<platform::TitleStrip>& Strip() {
  static std::unique_ptr<platform::TitleStrip> strip;
  return strip;
}

// What the bar's handlers report, one bit per TitleBarEvent. They run
// inside SDL's event watch, whose lock a thread that posts to the main
// window takes while it holds the message lock: posting from there could
// stop both threads for good. The hover thread posts for them.
std::atomic<uint8_t> g_BarEvents{0};

void Post(uintptr_t event) {
  g_BarEvents.fetch_or(uint8_t(1u << event));
  platform::StateChanged().Notify();
}

void PostBarEvents() {
  const uint8_t events = g_BarEvents.exchange(0);
  for (uintptr_t e = TitleBarRedraw; e <= TitleBarClose; ++e) {
    if ((events & (1u << e)) != 0 && g_MainWindow != nullptr) {
      platform::PostMessage(g_MainWindow, kMsgTitleBar, e, 0);
    }
  }
}

void SendCommand(uint32_t id) {
  if (g_MainWindow != nullptr) platform::SendMessage(g_MainWindow, platform::Msg::Command, id, 0);
}

void LeaveStretchScreenFromBar() {
  ShowTitleBar(false);
  g_SystemMenu.Gray(SysMenuFullScreen, false);
  LeaveStretchScreen();
}

}  // namespace

bool ShowTitleBar(bool show) {
  std::unique_ptr<platform::TitleStrip>& strip = Strip();
  if (!show) {
    if (g_Direct3DPresenter.TitleBarShown.load() == 0) return false;
    g_Direct3DPresenter.TitleBarShown = 0;
    strip.reset();
    return true;
  }
  if (g_Direct3DPresenter.StretchScreen.load() == 0 || g_Direct3DPresenter.TitleBarShown.load() != 0 ||
      WindowSizeState.load() == 2) {
    return false;
  }
  g_Direct3DPresenter.TitleBarShown = 1;
  const SystemSettings& s = Settings();
  platform::TitleStrip::Handlers handlers;
  handlers.Hit = [](platform::StripHit hit, bool doubleClick) {
    switch (hit) {
      case platform::StripHit::Minimize: Post(TitleBarMinimize); break;
      case platform::StripHit::Restore: Post(TitleBarRestore); break;
      case platform::StripHit::Close: Post(TitleBarClose); break;
      case platform::StripHit::Caption:
        if (doubleClick) Post(TitleBarRestore);
        break;
      default: break;
    }
  };
  // The strip lies at the client area's corner: its coordinates are the
  // window's, so the hover thread sees the pointer on it.
  handlers.Motion = [](int x, int y) {
    g_MouseState.CursorX = x;
    g_MouseState.CursorY = y;
    g_MouseState.CursorKnown = 1;
  };
  handlers.Exposed = [] { Post(TitleBarRedraw); };
  strip = platform::TitleStrip::Create(
      g_MainWindow, cp932::ToUtf8(std::string(s.Title, strnlen(s.Title, sizeof s.Title))),
      kTitleStripHeight, std::move(handlers));
  return true;
}

void TitleBarMessage(platform::Window* window, uintptr_t event) {
  switch (event) {
    case TitleBarRedraw:
      if (Strip()) Strip()->Redraw();
      break;
    case TitleBarMinimize:
      ShowTitleBar(false);
      // The pointer rests where the bar was: until the window reports it
      // again, it must not bring the bar back over the minimised game.
      g_MouseState.CursorKnown = 0;
      platform::ShowWindow(window, platform::ShowCmd::Minimize);
      SkipLatch = 0;
      SkipRequest = 0;
      SkipUntilChoice = 0;
      break;
    case TitleBarRestore:
      if (g_Direct3DPresenter.StretchScreen.load() != 0) LeaveStretchScreenFromBar();
      break;
    case TitleBarClose:
      platform::SendMessage(window, platform::Msg::Close, 0, 0);
      break;
    default:
      break;
  }
}

int TitleBarHoverDecision(bool stretchScreen, bool shown, bool known, int x, int y, int clientWidth) {
  const bool inside = stretchScreen && known && x >= 0 && x < clientWidth && y >= 0 && y < kTitleStripHeight;
  if (inside) return shown ? 0 : 1;
  return shown ? -1 : 0;
}

// Watches the pointer: it wakes when the window sees the pointer move (the
// cursor position is watched state) and, while the bar is shown, every
// 10 ms, so a bar whose StretchScreen ended goes within one pass. It also
// passes on to the main window what the bar's boxes reported.
void TitleBarHoverThread() {
  CountedWorker counted;
  platform::ChangeSignal& changed = platform::StateChanged();
  while (QuitFlag.load() == 0) {
    const auto epoch = changed.Epoch(platform::ChangeSignal::General);
    PostBarEvents();
    // A minimised window has no top strip on the screen.
    const bool stretch = Direct3DMode.load() != 0 && g_Direct3DPresenter.HasObjects() &&
                         g_Direct3DPresenter.StretchScreen.load() != 0 && WindowSizeState.load() != 2;
    const bool shown = g_Direct3DPresenter.TitleBarShown.load() != 0;
    int clientWidth = 0;
    if (stretch && g_MainWindow != nullptr) clientWidth = platform::GetClientRect(g_MainWindow).right;
    const int decision = TitleBarHoverDecision(stretch, shown, g_MouseState.CursorKnown.load() != 0,
                                               g_MouseState.CursorX.load(), g_MouseState.CursorY.load(),
                                               clientWidth);
    if (decision > 0) SendCommand(WndCmdShowTitleBar);
    if (decision < 0) SendCommand(WndCmdHideTitleBar);
    const bool nowShown = g_Direct3DPresenter.TitleBarShown.load() != 0;
    changed.WaitFor(epoch, nowShown ? kShownPassMs : platform::ChangeSignal::kForever);
  }
  if (g_Direct3DPresenter.TitleBarShown.load() != 0) SendCommand(WndCmdHideTitleBar);
}

}  // namespace zavo
