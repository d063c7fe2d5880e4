/*
 * Chooses and applies the full-screen mode, tracks whether the window is full screen or windowed,
 * and works out where the window goes and how large it may be. DisplayModes::Setup has to come
 * first, because the switches use the window, game size and styles it records. PickFullScreenMode,
 * ComputeWindowFit and ComputeSizingRect are pure calculations that leave measuring and moving the
 * window to the caller. The variables at the top are shared with the display watcher, which runs
 * on its own thread.
 */
#include "shell/display_modes.h"

#include <algorithm>

#include "script/system_event.h"
#include "shell/direct3d_presenter.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

std::atomic<uint32_t> TabletModeFlag{0};
// At -1 the watcher reads the tablet value without pausing or counting; only a positive value
// makes it pause and count down.
platform::Watched<int32_t> TabletPollCountdown{-1};
platform::Watched<uint8_t> RelayoutRequest{0};
std::atomic<uint16_t> NewScreenWidth{0}, NewScreenHeight{0};
platform::Watched<uint8_t> WindowSizeState{0};
std::atomic<uint8_t> TopmostFlag{0};
std::atomic<uint8_t> DisplayChangePending{0};
std::atomic<uint32_t> SettingChangeCount{0};
std::atomic<int32_t> WorkAreaChangeCount{0};
// 0 means no deadline: the watcher then leaves a blank present alone.
platform::Watched<uint32_t> BlankUntil{0};

// Rows must rise in size within a group, because PickFullScreenMode stops at the first row that is
// too large.
const ResolutionRow kResolutionTable[kResolutionRows] = {
    {1609, 0, 0},       {1609, 1280, 720},  {1609, 1366, 768},  {1609, 1600, 900},
    {1609, 1920, 1080}, {1609, 2048, 1152}, {1609, 2560, 1440}, {1609, 3840, 2160},
    {1610, 0, 0},       {1610, 1152, 720},  {1610, 1280, 800},  {1610, 1440, 900},
    {1610, 1680, 1050}, {1610, 1920, 1200}, {1610, 2560, 1600}, {1610, 2880, 1800},
    {1610, 3840, 2400}, {1610, 7680, 4800}, {259, 0, 0},        {259, 640, 480},
    {259, 800, 600},    {259, 1024, 768},   {259, 1152, 864},   {259, 1280, 960},
    {259, 1400, 1050},  {259, 1600, 1200},  {259, 2048, 1536},  {259, 3200, 2400},
    {259, 6400, 4800},  {194, 0, 0},        {194, 1152, 768},   {194, 1280, 854},
    {194, 1440, 960},   {324, 0, 0},        {324, 1280, 1024},  {324, 2560, 2048},
    {324, 5120, 4096},  {323, 0, 0},        {323, 1280, 768},
};

ModeSize PickFullScreenMode(int desktopWidth, int desktopHeight, int gameWidth, int gameHeight) {
  const uint32_t longSide = uint32_t(std::max(desktopWidth, desktopHeight));
  const uint32_t shortSide = uint32_t(std::min(desktopWidth, desktopHeight));
  // A negative size would turn into a huge unsigned number and seem to hold every mode, so it
  // counts as 0.
  const uint32_t gw = uint32_t(std::max(gameWidth, 0));
  const uint32_t gh = uint32_t(std::max(gameHeight, 0));
  const ResolutionRow* found = nullptr;
  for (const ResolutionRow& row : kResolutionTable) {
    if (row.Width == longSide && row.Height == shortSide) {
      found = &row;
      break;
    }
  }
  if (found == nullptr) return ModeSize{desktopWidth, desktopHeight};
  uint32_t group = found->Code;
  // The 1280x1024 and 1280x768 groups hold no smaller mode, so a smaller game borrows another
  // group. An 800x600 game on a 1280x1024 desktop searches group 259 and gets 800x600.
  if (gw < found->Width || gh < found->Height) {
    if (found->Width == 1280 && found->Height == 1024) group = 259;
    if (found->Width == 1280 && found->Height == 768) group = 1610;
  }
  const ResolutionRow* candidate = nullptr;
  const ResolutionRow* stopped = nullptr;
  for (const ResolutionRow& row : kResolutionTable) {
    if (row.Code != group) continue;
    if (gw < row.Width || gh < row.Height || longSide < row.Width || shortSide < row.Height) {
      stopped = &row;
      break;
    }
    candidate = &row;
  }
  ModeSize result;
  const ResolutionRow* chosen = candidate;
  // The (code, 0, 0) row always fits, so a candidate of width 0 means no real mode did. The row
  // that stopped the search is then the group's smallest mode: a 1024x576 game on a 1920x1080
  // desktop gets 1280x720.
  if (stopped != nullptr && (candidate == nullptr || candidate->Width == 0)) chosen = stopped;
  if (chosen != nullptr) result = ModeSize{int(chosen->Width), int(chosen->Height)};
  if (desktopWidth <= desktopHeight) std::swap(result.Width, result.Height);
  return result;
}

DisplayModes::DisplayModes() = default;

// The desktop mode comes back when the window is destroyed (RestoreDesktop)
// and, at the latest, when SDL shuts down.
DisplayModes::~DisplayModes() = default;

void DisplayModes::RestoreDesktop() {
  if (State.load() == 1 && Window != nullptr) platform::SetWindowFullScreen(Window, false, 0, 0);
}

void DisplayModes::Setup(platform::Window* window, int gameWidth, int gameHeight,
                         uint32_t windowedStyle, uint32_t fullScreenStyle) {
  Window = window;
  GameWidth = gameWidth;
  GameHeight = gameHeight;
  WindowedStyle.store(windowedStyle);
  FullScreenStyle.store(fullScreenStyle);
  platform::GetDesktopMode(window, DesktopWidth, DesktopHeight);
  platform::SetWindowStyle(window, windowedStyle);
  // The client area takes the game size; the window is centred.
  platform::SetWindowPos(window, -1, -1, gameWidth, gameHeight);
}

void DisplayModes::SetWindowStyles(uint32_t windowedStyle, uint32_t fullScreenStyle) {
  WindowedStyle.store(windowedStyle);
  FullScreenStyle.store(fullScreenStyle);
}

bool DisplayModes::DesktopModeChanged() {
  int w = 0, h = 0;
  if (!platform::GetDesktopMode(Window, w, h)) return false;
  const bool changed = w != DesktopWidth || h != DesktopHeight;
  // Only this turn updates the saved size. After 1920x1080 becomes 1080x1920 the next call gives
  // false, while any other change keeps giving true.
  if (changed && DesktopWidth > DesktopHeight && w < h) std::swap(DesktopWidth, DesktopHeight);
  return changed;
}

bool DisplayModes::SetFullScreenNoResize(bool on) {
  const uint8_t state = State.load();
  if (on) {
    if (state == 1) return true;
    ModeSize mode{GameWidth, GameHeight};
    if (NearestMode.load() != 0) {
      int dw = DesktopWidth, dh = DesktopHeight;
      platform::GetDesktopMode(Window, dw, dh);
      mode = PickFullScreenMode(dw, dh, GameWidth, GameHeight);
    }
    // The mode change comes before State and the style, so a refusal leaves both untouched.
    if (!platform::SetWindowFullScreen(Window, true, mode.Width, mode.Height)) return false;
    State.store(1);
    platform::SetWindowStyle(Window, FullScreenStyle.load());
    platform::ShowWindow(Window, platform::ShowCmd::Show);
    return true;
  }
  if (state == 0) return true;
  // State 2 (never switched) has no full-screen mode to leave; it only takes the windowed style
  // and becomes 0.
  if (state == 1) {
    platform::SetWindowFullScreen(Window, false, 0, 0);
  }
  State.store(0);
  platform::SetWindowStyle(Window, WindowedStyle.load());
  if (state == 1) platform::ShowWindow(Window, platform::ShowCmd::Show);
  return true;
}

int GetWorkArea(platform::Rect& out) {
  platform::Rect monitor, work;
  if (!platform::GetDisplayArea(g_MainWindow, monitor, work)) {
    // No display to ask: the game size stands for it.
    work = monitor = platform::Rect{0, 0, Settings().GameWidth, Settings().GameHeight};
  }
  // From here right and bottom hold a width and a height. A work area from x 60 to 1920 gives left
  // 60 and right 1860.
  out = platform::Rect{work.left, work.top, work.Width(), work.Height()};
  // When several edges differ, the first test that matches decides, so the bottom edge wins.
  if (work.bottom != monitor.bottom) return 4;
  if (work.right != monitor.right) return 3;
  if (work.top != monitor.top) return 2;
  if (work.left != monitor.left) return 1;
  return 0;
}

int GetWorkAreaWidth() {
  platform::Rect r;
  GetWorkArea(r);
  return r.right;
}

int GetWorkAreaHeight() {
  platform::Rect r;
  GetWorkArea(r);
  return r.bottom;
}

void ApplyTopmost() {
  if (g_Direct3DPresenter.StretchScreen.load() != 0) {
    TopmostFlag.store(1);
    platform::SetWindowTopmost(g_MainWindow, true);
  } else if (TopmostFlag.load() != 0) {
    // The flag remembers that topmost was set here, so a window never raised by this function is
    // not touched.
    TopmostFlag.store(0);
    platform::SetWindowTopmost(g_MainWindow, false);
  }
}

void LeaveStretchScreen() {
  BeginBlankPresent();
  g_Direct3DPresenter.SetStretchScreen(false, TabletModeFlag.load() != 0);
  // ApplyTopmost reads StretchScreen, so it has to follow the switch; both happen while the
  // picture is blanked.
  ApplyTopmost();
  EndBlankPresent();
  if (Settings().RestoreHook.SeenNo != 0xFFFFFFFFu) PendingSystemEvent.store(kEventRestore);
}

void EnterStretchScreen() {
  BeginBlankPresent();
  g_Direct3DPresenter.SetStretchScreen(true, TabletModeFlag.load() != 0);
  ApplyTopmost();
  EndBlankPresent();
  if (Settings().FullScreenHook.SeenNo != 0xFFFFFFFFu) PendingSystemEvent.store(kEventFullScreen);
}

bool ComputeWindowFit(const WindowFitInput& in, OuterPlacement& out) {
  if (in.RendererWidth <= 0 || in.RendererHeight <= 0 || in.TargetWidth <= 0 ||
      in.WorkArea.right <= 0 || in.WorkArea.bottom <= 0) {
    return false;
  }
  const double rw = in.RendererWidth, rh = in.RendererHeight;
  const int fw = in.FrameLeft + in.FrameRight, fh = in.FrameTop + in.FrameBottom;
  // Horizontal positions are counted from the client area's left edge, which puts the outer left
  // edge at minus the frame.
  const int aLeft = -in.FrameLeft;
  const int aWidth = in.ModesGameWidth + fw;
  const int limit = std::min(aWidth, in.TargetWidth);
  int ow = in.SettingsGameWidth + fw;
  int oh = in.SettingsGameHeight + fh;
  const int workW = in.WorkArea.right, workH = in.WorkArea.bottom;
  // The height limit is turned into a width, since the final size is derived from the width alone.
  // The width test follows so that it also checks this result.
  if (oh > workH) ow = int(rw / rh * (workH - fh)) + fw;
  if (ow > workW) {
    const int ch = int(rh / rw * (workW - fw));
    oh = ch + fh;
    ow = int(rw / rh * ch) + fw;
  }
  // With GDI the shrunken width wins. For a 1280x720 game, a 1366x728 work area and frames of 8
  // left, 8 right and 39 in height, ow is 1240, r 1232 and cw 1224; ch truncates to 688, giving an
  // outer size of 1239x727.
  const int r = (in.Gdi && limit - aLeft > ow) ? ow + aLeft : limit;
  const int cw = r - aLeft - fw;
  const int ch = int(rh / rw * cw);
  if (cw <= 0 || ch <= 0) return false;
  out.Height = fh + ch;
  out.Width = int(rw / rh * ch) + fw;
  out.X = (workW - out.Width) / 2 + in.WorkArea.left;
  out.Y = (workH - out.Height) / 2 + in.WorkArea.top;
  return true;
}

platform::Rect ComputeSizingRect(const SizingInput& in) {
  using platform::Rect;
  Rect p = in.Proposal;
  const Rect& cur = in.Current;
  if (in.GameWidth <= 0 || in.GameHeight <= 0) return p;
  const double gw = in.GameWidth, gh = in.GameHeight;
  int edge = in.Edge;
  // A corner drag counts as a side drag: the width leads and the proposed top and bottom are
  // dropped.
  if (edge == SizeEdgeTopLeft || edge == SizeEdgeBottomLeft || edge == SizeEdgeTopRight ||
      edge == SizeEdgeBottomRight) {
    edge = (edge == SizeEdgeTopLeft || edge == SizeEdgeBottomLeft) ? SizeEdgeLeft : SizeEdgeRight;
    p.top = cur.top;
    p.bottom = cur.bottom;
  }
  // During the hold the proposal is ignored: left, top and height stay, and the width is refitted
  // to the height.
  if (in.HoldActive) {
    Rect r = cur;
    r.right = r.left + int(gw / gh * (cur.Height() - in.FrameHeight)) + in.FrameWidth;
    return r;
  }
  if (in.KeepAspect) {
    const bool side = edge == SizeEdgeLeft || edge == SizeEdgeRight;
    const int minCw = 6 * kCaptionButtonWidth;
    const int minCh = int(gh / gw * minCw);
    // The largest client area of the game's aspect inside the work area.
    int maxCw = in.WorkArea.Width() - in.FrameWidth;
    int maxCh = in.WorkArea.Height() - in.FrameHeight;
    if (maxCw > 0 && maxCh > 0) {
      if (int(gh / gw * maxCw) > maxCh) {
        maxCw = int(gw / gh * maxCh);
      } else {
        maxCh = int(gh / gw * maxCw);
      }
    }
    int cw = p.Width() - in.FrameWidth;
    int ch = p.Height() - in.FrameHeight;
    // Only the dragged dimension is capped, as the other is derived from it below. The minimum is
    // applied afterwards and so wins in a very small work area.
    if (in.Gdi && maxCw > 0 && maxCh > 0) {
      if (side) cw = std::min(cw, maxCw);
      else ch = std::min(ch, maxCh);
    }
    cw = std::max(cw, minCw);
    ch = std::max(ch, minCh);
    // An 800x600 game with a 16x39 frame, dragged by its right edge to an outer width of 1016,
    // gets a 1000x750 client area and a 1016x789 window.
    if (side) {
      ch = int(gh / gw * cw);
    } else {
      cw = int(gw / gh * ch);
    }
    const int ow = cw + in.FrameWidth, oh = ch + in.FrameHeight;
    // The edge opposite the dragged one stays put. Corners were mapped to sides, so even a top
    // corner grows the window downwards.
    if (edge == SizeEdgeLeft) {
      p.left = p.right - ow;
    } else {
      p.right = p.left + ow;
    }
    if (edge == SizeEdgeTop) {
      p.top = p.bottom - oh;
    } else {
      p.bottom = p.top + oh;
    }
  }
  // A window pushed off the work area keeps 2 pixels on it.
  const Rect& w = in.WorkArea;
  const bool meets = p.left < w.right && p.right > w.left && p.top < w.bottom && p.bottom > w.top;
  const int overlapX = std::min(cur.right, w.right) - std::max(cur.left, w.left);
  const int overlapY = std::min(cur.bottom, w.bottom) - std::max(cur.top, w.top);
  // The current size is kept and only moved. A window already down to 2 pixels of overlap fails
  // this test, and the proposal is returned as it is.
  if (!meets && overlapX >= 3 && overlapY >= 3) {
    Rect r = cur;
    int dx = 0, dy = 0;
    // With a work area ending at 1920 and the current left at 100, a proposal beyond the right
    // edge gives dx 1818, leaving the window's left at 1918.
    if (p.right <= w.left) dx = (w.left + 2) - cur.right;
    else if (p.left >= w.right) dx = (w.right - 2) - cur.left;
    if (p.bottom <= w.top) dy = (w.top + 2) - cur.bottom;
    else if (p.top >= w.bottom) dy = (w.bottom - 2) - cur.top;
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    return r;
  }
  return p;
}

}  // namespace zavo
