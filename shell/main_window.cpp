#include "shell/main_window.h"
#include "shell/message_text.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "audio/movie_player.h"
#include "display/renderer.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "platform/cursor.h"
#include "platform/instance.h"
#include "platform/msgbox.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/config.h"
#include "shell/debug_menu.h"
#include "shell/debug_windows.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/entry.h"
#include "shell/font_select.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/presenter.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "shell/text_input.h"
#include "shell/system_menu.h"
#include "shell/title_bar.h"
#include "shell/timer_resolution.h"

namespace zavo {

platform::Watched<uint8_t> WindowActive{1};
std::atomic<uint8_t> SystemMenuOpen{0};
std::atomic<uint8_t> MouseCaptureCount{0};
std::atomic<uint32_t> OpenChildWindowCount{0};
std::atomic<uint32_t> ImeUserCount{0};
std::atomic<uint8_t> SizeResetPending{0};
std::atomic<uint8_t> RecentreOnRestore{0};
std::atomic<uint8_t> HighPriorityOption{1};
MainWindowState g_MainWindowState;

namespace {

constexpr int kVkShift = 0x10;
constexpr int kVkEscape = 0x1B;
constexpr int kVkF12 = 0x7B;
constexpr int kButtonSlot[3] = {1, 2, 4};  // key slots and button codes: left, right, middle
// The quit path's wait for the counted workers, and when its title shows.
constexpr uint32_t kQuitWaitMs = 500;
constexpr uint32_t kQuitTitleAfterMs = 100;


bool Accelerated() { return Direct3DMode.load() != 0 && g_Direct3DPresenter.HasObjects(); }
bool Tablet() { return TabletModeFlag.load() != 0; }

void SetProcessPriority(bool high) { setpriority(PRIO_PROCESS, 0, high ? -5 : 0); }

// Measures the client area and places the picture in it.
void MeasureAndFit(platform::Window* window) {
  const platform::Rect client = platform::GetClientRect(window);
  EngineLockGuard guard(PaintLock);
  ClientRect = client;
  g_Renderer.FitToClient(ClientRect, ViewRect);
}

void ClearAdvanceAndSkip() {
  AdvanceRequest.store(0);
  MouseAdvance.store(0);
  KeyAdvance.store(0);
  SkipRequest.store(0);
  SkipLatch.store(0);
  SkipUntilChoice.store(0);
  SkipActive.store(0);
}

// The debug auto-enter mode ends at any key, button or wheel turn, which is
// then not recorded itself.
bool EndAutoEnter() {
  if (DebugAutoAdvance.load() == 0) return false;
  DebugAutoAdvance.store(0);
  return true;
}

bool PressesBlocked() { return InputBlockCountdown.load() > 0 || LoadInputLock.load() != 0; }

// The cursor's game position, or "none" while the script has the mouse off.
void GamePosition(intptr_t lParam, int& x, int& y) {
  if (MouseOn.load() == 0 && MouseCaptured.load() != 1) {
    x = y = kMouseNone;
    return;
  }
  x = platform::PointX(lParam);
  y = platform::PointY(lParam);
  g_Renderer.ClientPointToScreen(CurrentViewRect(), x, y);
}

void RearmButtons(int own) {
  for (uint8_t& a : g_MainWindowState.Armed) {
    if (a == 0) a = 1;
  }
  g_MainWindowState.Armed[own] = 1;
}

void ButtonDown(int index, intptr_t lParam) {
  MainWindowState& st = g_MainWindowState;
  if (EndAutoEnter()) return;
  const bool middle = index == 2;
  if (st.Armed[index] == 0 || (!middle && st.SwallowClick != 0)) {
    RearmButtons(index);
    if (!middle) st.SwallowClick = 0;
    return;
  }
  const int slot = kButtonSlot[index];
  if (!(g_InputState.KeyAction[slot] != 0 && ButtonHovered.load() != 0)) {
    std::atomic<uint32_t>* counters[3] = {&g_MouseState.LeftPresses, &g_MouseState.RightPresses,
                                          &g_MouseState.MiddlePresses};
    ++*counters[index];
  }
  GameClock* clocks[3] = {&LeftClickClock, &RightClickClock, &MiddleClickClock};
  g_MouseState.ClickInterval[index] = clocks[index]->ElapsedMs();
  clocks[index]->Reset();
  if (!PressesBlocked()) {
    RecordKeyPress(slot);
    int x, y;
    GamePosition(lParam, x, y);
    g_MouseState.PressX = g_MouseState.X = x;
    g_MouseState.PressY = g_MouseState.Y = y;
    g_MouseState.LastMouseButton = uint32_t(slot);
    DropReleaseLock.store(0);
  }
  st.Armed[index] = 2;
}

void ButtonUp(int index, intptr_t lParam) {
  const int slot = kButtonSlot[index];
  const bool drop = DropReleaseLock.load() != 0;
  if (g_MainWindowState.Armed[index] == 2 && RecordKeyRelease(slot, drop)) {
    int x, y;
    GamePosition(lParam, x, y);
    g_MouseState.ReleaseX = g_MouseState.X = x;
    g_MouseState.ReleaseY = g_MouseState.Y = y;
    g_MouseState.LastMouseButton = drop ? 0 : uint32_t(slot);
  }
  RearmButtons(index);
}

// The input thread samples the last position the display server reported.
void MouseMove(intptr_t lParam) {
  g_MouseState.CursorX = platform::PointX(lParam);
  g_MouseState.CursorY = platform::PointY(lParam);
  g_MouseState.CursorKnown = 1;
}

void MouseWheel(uintptr_t wParam, intptr_t lParam) {
  if (EndAutoEnter() || LoadInputLock.load() != 0) return;
  if (MainDispWaitFlag.load() != 0) {
    g_MouseState.WheelCount = 0;
    return;
  }
  g_MouseState.WheelX = platform::PointX(lParam);
  g_MouseState.WheelY = platform::PointY(lParam);
  const int delta = int16_t(uint16_t((wParam >> 16) & 0xFFFF));
  g_MouseState.WheelCount += delta < 0 ? -1 : 1;
}

void KeyDown(platform::Window* window, uintptr_t key, intptr_t lParam) {
  if (EndAutoEnter()) return;
  // The system menu drops from the client area's corner; its key is not a
  // game key.
  if (IsSystemMenuKey(key, platform::IsKeyDown(kVkShift))) {
    OpenSystemMenu(window, 0, 0);
    return;
  }
  if (DebugMode()) {
    // The hot keys in the order of their menu commands.
    static constexpr struct {
      DebugHotKey key;
      uint32_t command;
    } kHotKeys[] = {
        {HotKeyRepeatSE, 1100},       {HotKeyClipBoard, 1101},    {HotKeyTextLog, 1102},
        {HotKeyAll, 1103},            {HotKeyFlg, 1104},          {HotKeyRealTimeAll, 1105},
        {HotKeyRealTimeTextLog, 1106}, {HotKeyRealTimeFlg, 1107}, {HotKeyTextSearchSkip, 1108},
    };
    bool matched = false;
    for (const auto& h : kHotKeys) {
      const uint8_t code = g_DebugSettings.HotKeys[size_t(h.key)];
      if (code != 0 && code == key) {
        matched = true;
        platform::SendMessage(window, platform::Msg::SysCommand, h.command, 0);
      }
    }
    if (matched) return;
    // F12 opens the debug menu over the game.
    if (key == kVkF12) {
      ShowDebugMenu(window);
      return;
    }
  }
  // A repeat is no press, whether the game saw the key go down, cleared its
  // state since, or never saw it (held since before the window had the
  // keyboard, as the key that answered a box is): held keys repeat by the
  // game's own rule.
  const bool repeat = (lParam & (intptr_t(1) << 30)) != 0;
  if (key < uintptr_t(kKeySlots) && !repeat && !PressesBlocked()) {
    RecordKeyPress(int(key));
    DropReleaseLock.store(0);
  }
  if (g_InputState.KeyState[kVkShift] == 1 && g_InputState.KeyState[kVkEscape] == 1) {
    g_InputState.KeyState[kVkShift] = 0;
    g_InputState.KeyState[kVkEscape] = 0;
    AskForcedExit(window);
  }
}

void KeyUp(uintptr_t key) {
  if (key < uintptr_t(kKeySlots)) RecordKeyRelease(int(key), DropReleaseLock.load() != 0);
}

void Activate(uintptr_t wParam) {
  MainWindowState& st = g_MainWindowState;
  const unsigned kind = unsigned(wParam & 0xFFFF);
  // The click that activates the window is not a game click.
  if (kind == 2 && st.NonClientClick == 0) {
    for (uint8_t& a : st.Armed) a = 0;
  }
  st.NonClientClick = 0;
  if (kind != 0) {
    WindowActive.store(1);
    if (g_Direct3DPresenter.StretchScreen.load() != 0) ApplyTopmost();
    if (HighPriorityOption.load() != 0) SetProcessPriority(true);
    if (Direct3DMode.load() == 0) g_Renderer.PaintSkip.store(0);
    return;
  }
  WindowActive.store(0);
  if (TopmostFlag.load() != 0) {
    TopmostFlag.store(0);
    platform::SetWindowTopmost(g_MainWindow, false);
  }
  if (HighPriorityOption.load() != 0) SetProcessPriority(false);
  bool advanceOrSkip = false;
  for (int k = 0; k < kKeySlots; ++k) {
    const uint8_t action = g_InputState.KeyAction[k];
    if (g_InputState.KeyState[k] == 1 && (action == KeyActionAdvance || action == KeyActionSkip)) {
      advanceOrSkip = true;
    }
  }
  if (advanceOrSkip) {
    ClearAdvanceAndSkip();
    PendingSystemEvent.store(0);
  }
  for (int k = 0; k < kKeySlots; ++k) {
    g_InputState.KeyState[k] = 0;
    g_InputState.KeyRepeat[k] = 0;
  }
}

const Surface* DisplaySurface() {
  return g_Renderer.DisplayBuffer ? &g_Renderer.DisplayBuffer->Image : nullptr;
}

intptr_t Paint(platform::Window* window, bool exposed) {
  EngineLockGuard guard(PaintLock);
  const bool accelerated = Accelerated();
  // Never switched, the render thread paints the window (state 2) and
  // presents only what changed; a paint request means the display server
  // lost the window's pixels, so the held frame is drawn again whole even
  // right after a frame. So does an expose of the display server in any
  // state: a frame never asks for a paint of its own here, and a skip left
  // armed by the last frame would leave what covered the window (the title
  // bar's strip, another window) on the picture until the next frame.
  const bool renderThreadPaints = !accelerated && g_DisplayModes.State.load() == 2;
  if (g_Renderer.PaintSkip.load() != 0 && !renderThreadPaints && !exposed) {
    g_Renderer.PaintSkip.store(0);
    uint8_t one = 1;
    RepaintState.compare_exchange_strong(one, 0);
    return 0;
  }
  g_Renderer.PaintSkip.store(0);
  const Surface* display = DisplaySurface();
  if (accelerated && g_Direct3DPresenter.PresentOk.load() == 0) {
    RepaintState.store(1);
    g_Direct3DPresenter.ResetDevice();
    if (display != nullptr) g_Direct3DPresenter.UploadFrame(*display);
  }
  const ViewRectT view = ViewRect;
  int sx = g_Renderer.ShakeX.load(), sy = g_Renderer.ShakeY.load();
  const bool scaled = view.width != g_DisplayModes.GameWidth || view.height != g_DisplayModes.GameHeight;
  if (scaled) {
    const int gw = g_Renderer.GameWidth, gh = g_Renderer.GameHeight;
    // A renderer without a game size has nothing to scale.
    sx = gw > 0 ? int(double(sx) / gw * view.width) : 0;
    sy = gh > 0 ? int(double(sy) / gh * view.height) : 0;
  }
  if (renderThreadPaints) {
    // The last frame is shown again, placed where the window's present
    // size puts it. None was handed over yet when frames went to the
    // accelerated presenter until now: the display buffer is that frame.
    if (!g_WindowPresenter.Redraw(window, view, view.x + sx, view.y + sy, scaled) && display != nullptr) {
      g_WindowPresenter.PaintNow(window, *display, view, view.x + sx, view.y + sy, scaled);
    }
    uint8_t one = 1;
    RepaintState.compare_exchange_strong(one, 2);
    return 0;
  }
  RepaintState.store(1);
  g_MainWindowState.Resized = 0;
  if (accelerated) {
    if (g_Direct3DPresenter.FrameUploaded.load() != 0) {
      g_Direct3DPresenter.Present(view.x + sx, view.y + sy, &view);
    }
  } else if (display != nullptr) {
    g_WindowPresenter.PaintNow(window, *display, view, view.x + sx, view.y + sy, scaled);
  }
  uint8_t one = 1;
  RepaintState.compare_exchange_strong(one, 2);
  return 0;
}

// Keeps a windowed client area at the game's aspect after the display
// server has resized it (the display server offers no live sizing hook).
void KeepAspect(platform::Window* window, int width, int height) {
  if (g_DisplayModes.State.load() != 0 || g_Direct3DPresenter.StretchScreen.load() != 0 ||
      WindowSizeState.load() != 0 || g_MainWindowState.ResizeBlankToggle != 0) {
    return;
  }
  const int gw = g_Renderer.GameWidth, gh = g_Renderer.GameHeight;
  if (gw <= 0 || gh <= 0 || width <= 0 || height <= 0) return;
  const int expected = int(double(gh) / gw * width);
  if (std::abs(expected - height) <= 1 && width >= 6 * kCaptionButtonWidth) return;
  int l = 0, t = 0, r = 0, b = 0;
  platform::GetWindowFrame(window, l, t, r, b);
  SizingInput in;
  in.Edge = SizeEdgeRight;
  in.Current = platform::GetWindowRect(window);
  in.Proposal = in.Current;
  platform::Rect work;
  GetWorkArea(work);
  in.WorkArea = platform::Rect{work.left, work.top, work.left + work.right, work.top + work.bottom};
  in.GameWidth = gw;
  in.GameHeight = gh;
  in.FrameWidth = l + r;
  in.FrameHeight = t + b;
  in.Gdi = Direct3DMode.load() == 0;
  const platform::Rect out = ComputeSizingRect(in);
  const int cw = out.Width() - in.FrameWidth, ch = out.Height() - in.FrameHeight;
  if (cw > 0 && ch > 0 && (cw != width || ch != height)) {
    platform::SetWindowPos(window, out.left + l, out.top + t, cw, ch);
  }
}

intptr_t Size(platform::Window* window, uintptr_t kind, intptr_t lParam) {
  MainWindowState& st = g_MainWindowState;
  const bool accelerated = Accelerated();
  const bool stretch = g_Direct3DPresenter.StretchScreen.load() != 0;
  if (accelerated && SizeResetPending.load() != 0 && !stretch && !Tablet()) {
    SizeResetPending.store(0);
    platform::SendMessage(window, platform::Msg::SysCommand, SysCmdWindowSizeReset, 0);
    return 0;
  }
  if (kind == platform::SizeMaximized) {
    WindowSizeState.store(1);
  } else if (kind == platform::SizeMinimized) {
    WindowSizeState.store(2);
    // The title bar goes with the window; the pointer's last place in the
    // window says nothing until the window is back and sees it move.
    ShowTitleBar(false);
    g_MouseState.CursorKnown = 0;
    for (int k = 1; k < kKeySlots; ++k) {
      g_InputState.KeyState[k] = 0;
      g_InputState.KeyRepeat[k] = 0;
    }
    ClearAdvanceAndSkip();
  } else if (WindowSizeState.load() != 0) {
    WindowSizeState.store(0);
    if (accelerated) {
      MeasureAndFit(window);
    } else if (RecentreOnRestore.load() != 0) {
      RecentreOnRestore.store(0);
      WindowSizeReset(window);
    }
  }
  if (g_Direct3DPresenter.PresentBlank.load() == 1) {
    g_Direct3DPresenter.PresentBlank.store(0);
    BlankUntil.store(0);
  }
  st.Resized = 1;
  MeasureAndFit(window);
  const int width = lParam & 0xFFFF, height = (lParam >> 16) & 0xFFFF;
  if (kind == platform::SizeRestored) KeepAspect(window, width, height);
  if (accelerated) {
    if (kind != platform::SizeMinimized && width >= 1 && height >= 1) {
      RepaintState.store(1);
      g_Direct3DPresenter.Resize(width, height);
      {
        EngineLockGuard scene(SceneLock);
        g_Renderer.AddDirtyRect(platform::Rect{0, 0, width, height});
      }
      EngineLockGuard paint(PaintLock);
      if (const Surface* display = DisplaySurface()) g_Direct3DPresenter.UploadFrame(*display);
    }
    Paint(window, false);
    return 0;
  }
  platform::PostMessage(window, platform::Msg::Paint, 0, 0);
  return 0;
}

void StartBlank() {
  if (Direct3DMode.load() == 0 || g_Direct3DPresenter.PresentBlank.load() != 0 || Tablet()) return;
  g_Direct3DPresenter.PresentBlank.store(1);
  BlankUntil.store(MainClock.ElapsedMs() + 300);
  if (g_Direct3DPresenter.FrameUploaded.load() != 0) RepresentFrame();
}

intptr_t SysCommand(platform::Window* window, uintptr_t wParam, intptr_t lParam) {
  switch (uint32_t(wParam & 0xFFF0) >= 0xF000 ? uint32_t(wParam & 0xFFF0) : uint32_t(wParam)) {
    case SysCmdMinimize:
      WindowSizeState.store(2);
      SkipRequest.store(0);
      SkipLatch.store(0);
      SkipActive.store(0);
      SkipUntilChoice.store(0);
      platform::ShowWindow(window, platform::ShowCmd::Minimize);
      return 0;
    case SysCmdMaximize:
      WindowSizeState.store(1);
      StartBlank();
      platform::ShowWindow(window, platform::ShowCmd::Maximize);
      return 0;
    case SysCmdRestore:
      WindowSizeState.store(0);
      StartBlank();
      platform::ShowWindow(window, platform::ShowCmd::Restore);
      return 0;
    case SysCmdClose:
      if (Tablet() && lParam == 0) GameEndMode.store(2);
      platform::SendMessage(window, platform::Msg::Close, 0, 0);
      return 0;
    case SysCmdKeyMenu:
      return 0;
    case SysCmdWindowSizeReset:
      WindowSizeReset(window);
      return 0;
    default:
      if (!RunSystemMenuCommand(window, uint32_t(wParam))) DebugMenuCommand(window, uint32_t(wParam));
      return 0;
  }
}

void DisplayChange(platform::Window* window, intptr_t lParam) {
  RelayoutRequest.store(1);
  if (WindowSizeState.load() != 0 && !Tablet()) RecentreOnRestore.store(1);
  NewScreenWidth.store(uint16_t(lParam & 0xFFFF));
  NewScreenHeight.store(uint16_t((lParam >> 16) & 0xFFFF));
  if (Direct3DMode.load() == 0) return;
  if (g_Direct3DPresenter.StretchScreen.load() == 0) {
    if (!Tablet() && WindowSizeState.load() != 2) {
      platform::SendMessage(window, platform::Msg::SysCommand, SysCmdWindowSizeReset, 0);
    }
    if (TopmostFlag.load() != 0) {
      TopmostFlag.store(0);
      platform::SetWindowTopmost(window, false);
    }
  } else {
    platform::SetWindowTopmost(window, true);
    TopmostFlag.store(1);
  }
  SizeResetPending.store(1);
}

void SettingChange(platform::Window* window, uintptr_t wParam, intptr_t lParam) {
  if (Direct3DMode.load() != 0) return;
  const char* area = reinterpret_cast<const char*>(lParam);
  const std::string name = area != nullptr ? area : "";
  if (name == "UserInteractionMode" && wParam == 0) {
    SettingChangeCount.fetch_add(1);
    DisplayChangePending.store(1);
    const int32_t c = TabletPollCountdown.load();
    TabletPollCountdown.store(c < 0 ? 1 : (c < 3 ? c + 1 : 3));
    if (!Tablet()) {
      g_DisplayModes.SetWindowStyles(kStyleWindowedGdiTablet, kStyleFullScreen);
      platform::SetWindowStyle(window, kStyleWindowedGdiTablet);
    }
  } else if (wParam == kSettingWorkArea && name.empty()) {
    g_MainWindowState.WorkAreaChangeTime = MainClock.ElapsedMs();
  } else if (name == "Desktop" && wParam == 24) {
    if (MainClock.ElapsedMs() - g_MainWindowState.WorkAreaChangeTime > 1000) {
      WorkAreaChangeCount.fetch_add(1);
      DisplayChangePending.store(1);
    }
  }
}

// The font list holds one count of OpenChildWindowCount while it is open.
// UI thread only.
bool fontListCounted = false;

// The window commands. Boxes, font lists and movies whose owners cannot
// open them are answered anyway, with the counts raised.
intptr_t Command(platform::Window* window, uint32_t id, intptr_t lParam) {
  auto lower = [](std::atomic<uint32_t>& count) {
    uint32_t c = count.load();
    while (c > 0 && !count.compare_exchange_weak(c, c - 1)) {
    }
    return c > 0 ? c - 1 : 0;
  };
  switch (id) {
    case WndCmdReleaseTextBox: {
      EngineLockGuard guard(SceneLock);
      // One count per open box: closing a box that is not open leaves the
      // counts of the others alone.
      const int box = int(lParam);
      const bool counted = g_TextInputWindows.IsOpen(box) || box >= g_TextInputWindows.Capacity();
      g_TextInputWindows.CloseTextBox(box);
      ShowTextBoxes(window);
      if (counted) {
        lower(OpenChildWindowCount);
        lower(ImeUserCount);
      }
      return 1;
    }
    case WndCmdSetTextBox:
    case WndCmdSetTextBoxEx: {
      EngineLockGuard guard(SceneLock);
      // Re-opening an open box replaces it: it is counted once.
      bool reopened = false;
      if (lParam != 0 && id == WndCmdSetTextBox) {
        const auto& r = *reinterpret_cast<const TextBoxRequest*>(lParam);
        reopened = g_TextInputWindows.IsOpen(r.Box);
        g_TextInputWindows.OpenTextBox(r);
      } else if (lParam != 0) {
        const auto& r = *reinterpret_cast<const RichTextBoxRequest*>(lParam);
        reopened = g_TextInputWindows.IsOpen(r.Box);
        g_TextInputWindows.OpenRichTextBox(r);
      }
      ShowTextBoxes(window);
      if (!reopened) {
        OpenChildWindowCount.fetch_add(1);
        ImeUserCount.fetch_add(1);
      }
      return 1;
    }
    case WndCmdReleaseFontBox: {
      EngineLockGuard guard(SceneLock);
      g_FontSelectWindow.Close();
      ShowTextBoxes(window);
      // The one list is counted once, however often it was opened.
      if (fontListCounted) lower(OpenChildWindowCount);
      fontListCounted = false;
      return 1;
    }
    case WndCmdSetFontBox: {
      EngineLockGuard guard(SceneLock);
      if (lParam != 0) {
        const auto& r = *reinterpret_cast<const FontBoxRequest*>(lParam);
        g_FontSelectWindow.Open(r.Rect, r.Face, r.PointSize, r.Bold != 0, r.Target);
        ShowTextBoxes(window);
      }
      if (!fontListCounted) OpenChildWindowCount.fetch_add(1);
      fontListCounted = true;
      return 1;
    }
    case WndCmdPlayVideo: {
      EngineLockGuard guard(SceneLock);
      g_MoviePlayer.Open(window);
      OpenChildWindowCount.fetch_add(1);
      return 1;
    }
    case WndCmdReleaseVideo: {
      EngineLockGuard guard(SceneLock);
      g_MoviePlayer.Close();
      lower(OpenChildWindowCount);
      // The movie covered the picture: compose the whole screen again.
      g_Renderer.AddDirtyRect(g_Renderer.ScreenRect);
      g_Renderer.FramePending.store(1);
      return 1;
    }
    case WndCmdShowTitleBar:
    case WndCmdHideTitleBar:
      return ShowTitleBar(id == WndCmdShowTitleBar) ? 1 : 0;
    case WndCmdCaptureMouse:
      if (MouseCaptureCount.load() == 0) platform::CaptureMouse(window, true);
      MouseCaptureCount.fetch_add(1);
      return 1;
    case WndCmdReleaseMouse:
      if (MouseCaptureCount.load() > 0 && MouseCaptureCount.fetch_sub(1) == 1) {
        platform::CaptureMouse(window, false);
      }
      return 1;
    case WndCmdHideCursor:
      platform::ShowCursor(false);
      return 1;
    case WndCmdShowCursor:
      platform::ShowCursor(true);
      return 1;
    case WndCmdWarpMouse:
      platform::WarpMouse(window, platform::PointX(lParam), platform::PointY(lParam));
      return 1;
    case WndCmdSetCursor:
      platform::SetWindowCursor(reinterpret_cast<const platform::CursorImage*>(lParam));
      return 1;
    default:
      return 0;
  }
}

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
  // Every worker has been joined by now; the SDL objects go before the window.
  ShowTitleBar(false);
  SetFramePresenter(nullptr);
  g_Direct3DPresenter.Release();
  g_WindowPresenter.Reset();
  g_DisplayModes.RestoreDesktop();
  if (!SecondaryInstance.load()) {
    ReleaseTimerResolution();
  }
  // The debug windows save their placements and the watch list first; then
  // the debug settings with their buffers, name lists and token cells.
  CloseDebugWindows();
  FreeDebugSettings();
  // The window is withdrawn before the title lock is let go: a copy that
  // finds the lock free never meets this ending window's announcement.
  platform::WithdrawWindow();
  if (TitleLockHandle >= 0) {
    platform::CloseNamedLock(TitleLockHandle);
    TitleLockHandle = -1;
  }
  platform::PostQuitMessage(0);
}

}  // namespace

void ResetMainWindowState() {
  g_MainWindowState = MainWindowState{};
  WindowActive.store(1);
  SystemMenuOpen.store(0);
  MouseCaptureCount.store(0);
  OpenChildWindowCount.store(0);
  ImeUserCount.store(0);
  SizeResetPending.store(0);
  RecentreOnRestore.store(0);
}

void WindowSizeReset(platform::Window* window) {
  if (g_DisplayModes.State.load() != 0 ||
      (Direct3DMode.load() != 0 && g_Direct3DPresenter.StretchScreen.load() != 0)) {
    return;
  }
  g_Renderer.Disabled.store(1);
  platform::ShowWindow(window, platform::ShowCmd::Restore);
  WindowSizeState.store(0);
  g_MainWindowState.ResizeBlankToggle = 0;
  platform::Rect work;
  GetWorkArea(work);
  int l = 0, t = 0, r = 0, b = 0;
  platform::GetWindowFrame(window, l, t, r, b);
  auto centre = [&](int clientW, int clientH) {
    const platform::Rect c = CentredClient(clientW, clientH, work, l, t, r, b);
    if (c.right > 0 && c.bottom > 0) platform::SetWindowPos(window, c.left, c.top, c.right, c.bottom);
  };
  centre(g_DisplayModes.GameWidth, g_DisplayModes.GameHeight);
  MeasureAndFit(window);
  const ViewRectT view = CurrentViewRect();
  if ((view.x != 0 || view.y != 0) && view.width > 0 && view.height > 0) {
    centre(view.width, view.height);
    MeasureAndFit(window);
  }
  g_MainWindowState.ResizeBlankToggle = 0;
  g_Renderer.Disabled.store(0);
  platform::PostMessage(window, platform::Msg::Paint, 0, 0);
}

void RunQuitPath(platform::Window* window) {
  // The title bar goes first: its thread cannot ask for that once quitting
  // has begun.
  platform::TraceEvent("quit-path");
  ShowTitleBar(false);
  QuitFlag.store(1);
  platform::BeginQuit();
  // The counted workers get 500 ms to leave; from the 100th the title says
  // that the game is closing.
  auto workersLeft = [] { return WorkerThreadCount.load() == 0; };
  if (!platform::SleepUntil(platform::ChangeSignal::General, workersLeft, kQuitTitleAfterMs)) {
    platform::SetWindowTitle(window, Sjis("システム終了中しばらくお待ちください...").c_str());
    platform::SleepUntil(platform::ChangeSignal::General, workersLeft, kQuitWaitMs - kQuitTitleAfterMs);
  }
  // Every thread has seen QuitFlag; wait for them all before anything they
  // use is freed. When one does not end in time, nothing it may use is
  // freed: the window stays and the message loop ends, and the entry point
  // ends the process without its teardown.
  platform::TraceEvent("workers-left");
  if (!platform::JoinAllThreads(kQuitJoinMs)) {
    platform::PostQuitMessage(0);
    return;
  }
  platform::TraceEvent("threads-joined");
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
  MainWindowState& st = g_MainWindowState;
  switch (msg) {
    case Msg::Close:
      HandleClose(window);
      return 0;
    case Msg::Destroy:
      HandleDestroy();
      return 0;
    case Msg::Command:
      return Command(window, uint32_t(wParam & 0xFFFF), lParam);
    case Msg::SysCommand:
      return SysCommand(window, wParam, lParam);
    case Msg::KeyDown:
      KeyDown(window, wParam, lParam);
      return 0;
    case Msg::KeyUp:
    case Msg::SysKeyUp:
      // A key let go while Alt is held was pressed without it.
      KeyUp(wParam);
      return 0;
    case Msg::LButtonDown: ButtonDown(0, lParam); return 0;
    case Msg::RButtonDown: ButtonDown(1, lParam); return 0;
    case Msg::MButtonDown: ButtonDown(2, lParam); return 0;
    case Msg::LButtonUp: ButtonUp(0, lParam); return 0;
    case Msg::RButtonUp: ButtonUp(1, lParam); return 0;
    case Msg::MButtonUp: ButtonUp(2, lParam); return 0;
    case Msg::MouseWheel:
      MouseWheel(wParam, lParam);
      return 0;
    case Msg::MouseMove:
      MouseMove(lParam);
      return 0;
    case Msg::NcLButtonDown:
    default:
      break;
  }
  if (msg == Msg::NcLButtonDown || msg == kMsgNcRButtonDown || msg == kMsgNcMButtonDown) {
    st.NonClientClick = 1;
    if (HighPriorityOption.load() != 0) SetProcessPriority(true);
    return 0;
  }
  if (msg == kMsgInitMenuPopup) {
    SystemMenuOpen.store(1);
    return 0;
  }
  if (msg == kMsgUninitMenuPopup) {
    SystemMenuOpen.store(0);
    const platform::Rect client = platform::GetClientRect(window);
    const int x = platform::PointX(lParam), y = platform::PointY(lParam);
    const bool inside = x >= 0 && y >= 0 && x < client.right && y < client.bottom;
    if (inside && (wParam & 3) != 0) st.SwallowClick = 1;
    return 0;
  }
  if (msg == kMsgSizing) {
    auto* proposal = reinterpret_cast<platform::Rect*>(lParam);
    if (proposal == nullptr) return 0;
    int l = 0, t = 0, r = 0, b = 0;
    platform::GetWindowFrame(window, l, t, r, b);
    SizingInput in;
    in.Edge = int(wParam);
    in.Proposal = *proposal;
    in.Current = platform::GetWindowRect(window);
    platform::Rect work;
    GetWorkArea(work);
    in.WorkArea = platform::Rect{work.left, work.top, work.left + work.right, work.top + work.bottom};
    in.GameWidth = g_Renderer.GameWidth;
    in.GameHeight = g_Renderer.GameHeight;
    in.FrameWidth = l + r;
    in.FrameHeight = t + b;
    in.Gdi = Direct3DMode.load() == 0;
    const uint32_t now = MainClock.ElapsedMs();
    in.HoldActive = st.SizingHoldDeadline != 0 && now < st.SizingHoldDeadline;
    if (in.HoldActive) st.SizingHoldDeadline = 0;
    in.KeepAspect = g_DisplayModes.State.load() == 0 && g_Direct3DPresenter.StretchScreen.load() == 0 &&
                    WindowSizeState.load() == 0 && st.ResizeBlankToggle == 0;
    *proposal = ComputeSizingRect(in);
    return 1;
  }
  if (msg == kMsgSettingChange) {
    SettingChange(window, wParam, lParam);
    return 0;
  }
  if (msg == kMsgTitleBar) {
    TitleBarMessage(window, wParam);
    return 0;
  }
  if (msg == kMsgPresent) {
    g_WindowPresenter.Service(window);
    return 0;
  }
  switch (msg) {
    case Msg::Activate:
      Activate(wParam);
      return 0;
    case Msg::Paint:
      return Paint(window, wParam == platform::PaintExposed);
    case Msg::Size:
      return Size(window, wParam, lParam);
    case Msg::DisplayChange:
      DisplayChange(window, lParam);
      return 0;
    default:
      return platform::DefWindowProc(window, msg, wParam, lParam);
  }
}

}  // namespace zavo
