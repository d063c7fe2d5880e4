#include <algorithm>

#include "display/renderer.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/engine_lock.h"
#include "shell/engine_threads.h"
#include "shell/game_clock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

// The desktop has no tablet mode here: the value always reads as off.
uint32_t ReadTabletMode() { return 0; }

// The watcher's pauses give way to a quit.
void SleepUnlessQuitting(uint32_t ms) {
  platform::SleepUntil(platform::ChangeSignal::General, [] { return QuitFlag.load() != 0; }, ms);
}

// Measures the client area and places the picture in it.
void MeasureAndFit(platform::Window* window) {
  const platform::Rect client = platform::GetClientRect(window);
  EngineLockGuard guard(PaintLock);
  ClientRect = client;
  g_Renderer.FitToClient(ClientRect, ViewRect);
}

void TabletChange(uint32_t value) {
  TabletModeFlag.store(value);
  platform::Window* window = g_MainWindow;
  if (Direct3DMode.load() != 0) {
    if (g_Direct3DPresenter.StretchScreen.load() != 0) {
      LeaveStretchScreen();
    } else {
      EndBlankPresent();
    }
    platform::ShowWindow(window, platform::ShowCmd::Restore);
    EndBlankPresent();
    return;
  }
  if (value != 0) {
    g_DisplayModes.SetWindowStyles(kStyleWindowedGdiTablet, kStyleFullScreen);
    if (g_DisplayModes.State.load() == 0) {
      platform::SetWindowStyle(window, kStyleWindowedGdiTablet);
      platform::ShowWindow(window, platform::ShowCmd::Maximize);
    }
  } else {
    g_DisplayModes.SetWindowStyles(kStyleWindowedGdi, kStyleFullScreen);
    if (g_DisplayModes.State.load() == 0) {
      platform::SetWindowStyle(window, kStyleWindowedGdi);
      platform::ShowWindow(window, platform::ShowCmd::Restore);
      RelayoutRequest.store(2);
    }
  }
  if (SettingChangeCount.load() != 0) {
    SettingChangeCount.store(0);
    DisplayChangePending.store(0);
  }
}

void PollTablet() {
  if (TabletPollCountdown.load() == -2) return;
  for (int i = 0; i < 40 && !QuitFlag.load(); ++i) {
    if (TabletPollCountdown.load() > 0) SleepUnlessQuitting(500);
    if (QuitFlag.load()) break;
    const uint32_t value = ReadTabletMode();
    if (value != TabletModeFlag.load()) {
      TabletChange(value);
      break;
    }
  }
  const int32_t c = TabletPollCountdown.load();
  if (c > 0) TabletPollCountdown.store(c - 1);
}

}  // namespace

void RelayoutWindow() {
  platform::Window* window = g_MainWindow;
  if (RelayoutRequest.load() == 1) SleepUnlessQuitting(500);
  if (QuitFlag.load()) return;
  platform::Rect work;
  GetWorkArea(work);
  const uint8_t state = g_DisplayModes.State.load();
  int tw = 0, th = 0;
  if (NewScreenWidth.load() != 0) {
    tw = NewScreenWidth.load();
    th = NewScreenHeight.load();
  } else if (state != 0) {
    platform::Rect monitor, usable;
    if (platform::GetDisplayArea(window, monitor, usable)) {
      tw = monitor.Width();
      th = monitor.Height();
    } else {
      tw = work.right;
      th = work.bottom;
    }
  } else {
    tw = work.right;
    th = work.bottom;
  }
  tw = uint16_t(tw);
  th = uint16_t(th);
  if (state != 0) {
    platform::SetWindowPos(window, 0, 0, tw, th);
    EngineLockGuard guard(PaintLock);
    ClientRect = platform::Rect{0, 0, tw, th};
    g_Renderer.FitToClient(ClientRect, ViewRect);
  } else if (TabletModeFlag.load() != 0 || WindowSizeState.load() != 0) {
    MeasureAndFit(window);
  } else {
    WindowFitInput in;
    in.TargetWidth = tw;
    in.TargetHeight = th;
    in.WorkArea = work;
    in.ModesGameWidth = g_DisplayModes.GameWidth;
    in.ModesGameHeight = g_DisplayModes.GameHeight;
    in.SettingsGameWidth = Settings().GameWidth;
    in.SettingsGameHeight = Settings().GameHeight;
    in.RendererWidth = g_Renderer.GameWidth;
    in.RendererHeight = g_Renderer.GameHeight;
    platform::GetWindowFrame(window, in.FrameLeft, in.FrameTop, in.FrameRight, in.FrameBottom);
    in.Gdi = Direct3DMode.load() == 0;
    OuterPlacement out;
    if (ComputeWindowFit(in, out)) {
      // The display server places and sizes the client area; the frame lies around it.
      platform::SetWindowPos(window, out.X + in.FrameLeft, out.Y + in.FrameTop,
                             out.Width - in.FrameLeft - in.FrameRight,
                             out.Height - in.FrameTop - in.FrameBottom);
    }
    MeasureAndFit(window);
  }
  if (WorkAreaChangeCount.load() > 0) {
    WorkAreaChangeCount.store(0);
    DisplayChangePending.store(0);
  }
  RelayoutRequest.store(0);
}

void DisplayWatchPass() {
  PollTablet();
  if (RelayoutRequest.load() != 0 && !QuitFlag.load()) RelayoutWindow();
  const uint32_t until = BlankUntil.load();
  if (g_Direct3DPresenter.PresentBlank.load() != 0 && until != 0 && MainClock.ElapsedMs() > until) {
    g_Direct3DPresenter.PresentBlank.store(0);
    BlankUntil.store(0);
    g_Renderer.PaintSkip.store(0);
    platform::PostMessage(g_MainWindow, platform::Msg::Paint, 0, 0);
  }
}

namespace {

// How long the watcher may sleep after a pass: 10 ms while a pass has work
// (tablet polling counted down, a relayout asked for), until the end of a
// blank present, or until one of those changes.
uint32_t DisplayWatchIdleMs() {
  if (TabletPollCountdown.load() > 0 || RelayoutRequest.load() != 0) return 10;
  const uint32_t until = BlankUntil.load();
  if (g_Direct3DPresenter.PresentBlank.load() != 0 && until != 0) {
    const uint32_t now = MainClock.ElapsedMs();
    return now > until ? 10 : RealMsForClockMs(until - now + 1);
  }
  return platform::ChangeSignal::kForever;
}

}  // namespace

// A pass every 10 ms while there is work; otherwise the thread sleeps until
// the state it watches changes. The desktop has no tablet mode, so between
// changes there is nothing to poll for.
void DisplayWatchThread() {
  CountedWorker counted;
  platform::ChangeSignal& changed = platform::StateChanged();
  for (;;) {
    const auto epoch = changed.Epoch(platform::ChangeSignal::General);
    if (QuitFlag.load()) break;
    DisplayWatchPass();
    changed.WaitFor(epoch, DisplayWatchIdleMs());
  }
}

}  // namespace zavo
