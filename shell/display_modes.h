// Display modes and window states: the desktop mode, the built-in resolution
// table, the window styles of window and full-screen states, the full-screen
// switch, the window-state variables shared by the window procedure, the
// display watcher and the script, and the window-fit arithmetic.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ui.h"
#include "platform/wake.h"

namespace zavo {

// Window styles.
constexpr uint32_t kStyleWindowedD3D = 0x02CF0000;
constexpr uint32_t kStyleWindowedGdi = 0x02CE0000;
constexpr uint32_t kStyleWindowedGdiTablet = 0x02CA0000;
constexpr uint32_t kStyleFullScreen = 0x82080000;

// One row of the resolution table: {aspect code, width, height}; each group
// opens with a row (code, 0, 0).
struct ResolutionRow {
  uint32_t Code, Width, Height;
};
constexpr int kResolutionRows = 39;
extern const ResolutionRow kResolutionTable[kResolutionRows];

struct ModeSize {
  int Width = 0, Height = 0;
};

// The full-screen mode for a game on a desktop of the given size: the
// largest mode of the desktop's aspect group that is no larger than the game
// and the desktop, or the group's smallest mode when there is none; the
// desktop size itself when the table does not hold it. A portrait desktop is
// looked up turned and the result turned back.
ModeSize PickFullScreenMode(int desktopWidth, int desktopHeight, int gameWidth, int gameHeight);

class DisplayModes {
 public:
  DisplayModes();
  ~DisplayModes();
  DisplayModes(const DisplayModes&) = delete;
  DisplayModes& operator=(const DisplayModes&) = delete;

  // Records the window, the game size and the two styles, reads the desktop
  // mode, gives the window the windowed style and sizes its client area to
  // the game size.
  void Setup(platform::Window* window, int gameWidth, int gameHeight, uint32_t windowedStyle,
             uint32_t fullScreenStyle);
  void SetWindowStyles(uint32_t windowedStyle, uint32_t fullScreenStyle);
  // True when the desktop's size now differs from the one saved; a landscape
  // saved mode is turned when the desktop became portrait.
  bool DesktopModeChanged();
  // The full-screen switch of SetDisplay. The window is neither moved nor
  // resized; the caller lays it out. A mode change the display refuses
  // leaves the state as it was and gives false.
  bool SetFullScreenNoResize(bool on);
  // Puts the desktop mode back while full screen is on (the window is going).
  void RestoreDesktop();

  platform::Window* Window = nullptr;
  int DesktopWidth = 0, DesktopHeight = 0;
  int GameWidth = 0, GameHeight = 0;
  // 2 not switched since start, 1 full screen, 0 windowed.
  std::atomic<uint8_t> State{2};
  std::atomic<uint32_t> WindowedStyle{0};
  std::atomic<uint32_t> FullScreenStyle{0};
  // 1: the full-screen mode comes from the table; 0: the game size is used.
  std::atomic<uint8_t> NearestMode{1};
};

extern DisplayModes g_DisplayModes;

// Window-state variables shared by the window procedure, the display
// watcher, the title bar and SetDisplay.
extern std::atomic<uint32_t> TabletModeFlag;      // always 0 here: no tablet mode
extern platform::Watched<int32_t> TabletPollCountdown;  // -2 polling off, else see the watcher
extern platform::Watched<uint8_t> RelayoutRequest;      // 0 none, 1 after 500 ms, 2 at once
extern std::atomic<uint16_t> NewScreenWidth, NewScreenHeight;  // width 0 = none yet
extern platform::Watched<uint8_t> WindowSizeState;  // 0 normal, 1 maximised, 2 minimised
extern std::atomic<uint8_t> TopmostFlag;
extern std::atomic<uint8_t> DisplayChangePending;
extern std::atomic<uint32_t> SettingChangeCount;
extern std::atomic<int32_t> WorkAreaChangeCount;
extern platform::Watched<uint32_t> BlankUntil;  // MainClock time that ends a blank present

// The work area of the window's display as (left, top, width, height) in the
// four fields of out, and where it differs from the display's bounds: 4
// bottom edge, 3 right, 2 top, 1 left, 0 none.
int GetWorkArea(platform::Rect& out);
int GetWorkAreaWidth();
int GetWorkAreaHeight();

// Makes the window topmost while StretchScreen is on, and not topmost when it
// is off and had been made so.
void ApplyTopmost();
// The StretchScreen switches of the system menu, the title bar and tablet
// changes.
void EnterStretchScreen();
void LeaveStretchScreen();

// One pass of the display watcher without its sleep: tablet polling,
// re-layout when asked for, and the end of a blank nobody ended.
void DisplayWatchPass();
// Lays the window out again after a display change (RelayoutRequest).
void RelayoutWindow();

// Window-fit arithmetic of the re-layout. Frame sizes are what the display
// server adds around the client area. Divisions are in double precision and
// truncated. False (out unchanged) when a size involved is zero or the fit
// leaves no client area.
struct WindowFitInput {
  int TargetWidth = 0, TargetHeight = 0;
  platform::Rect WorkArea;  // left, top, width, height in the four fields
  int ModesGameWidth = 0, ModesGameHeight = 0;        // DisplayModes' game size
  int SettingsGameWidth = 0, SettingsGameHeight = 0;  // system.dat's game size
  int RendererWidth = 0, RendererHeight = 0;          // the renderer's game size
  int FrameLeft = 0, FrameTop = 0, FrameRight = 0, FrameBottom = 0;
  bool Gdi = true;
};
struct OuterPlacement {
  int X = 0, Y = 0, Width = 0, Height = 0;
};
bool ComputeWindowFit(const WindowFitInput& in, OuterPlacement& out);

// Edges of an interactive resize.
enum SizingEdge : int {
  SizeEdgeLeft = 1, SizeEdgeRight, SizeEdgeTop, SizeEdgeTopLeft, SizeEdgeTopRight,
  SizeEdgeBottom, SizeEdgeBottomLeft, SizeEdgeBottomRight
};
// Width of a caption button; six of them are the narrowest client area.
constexpr int kCaptionButtonWidth = 36;
struct SizingInput {
  int Edge = SizeEdgeRight;
  platform::Rect Proposal;  // outer rectangle, screen coordinates
  platform::Rect Current;   // the window's outer rectangle now
  platform::Rect WorkArea;  // screen coordinates (left, top, right, bottom)
  int GameWidth = 0, GameHeight = 0;
  int FrameWidth = 0, FrameHeight = 0;  // outer minus client size
  bool Gdi = true;
  bool HoldActive = false;  // before the sizing hold deadline
  bool KeepAspect = true;   // windowed, not StretchScreen, not min/max, toggle clear
};
// The rectangle a resize ends with: the client area keeps the game's aspect,
// never narrower than six caption buttons, with GDI never above the work
// area; a window dragged off the work area keeps 2 pixels on it.
platform::Rect ComputeSizingRect(const SizingInput& in);

}  // namespace zavo
