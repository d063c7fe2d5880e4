// The main window's procedure (input recording, window commands), the
// display-mode choice, the window-fit arithmetic, the accelerated presenter,
// and one run of the real engine in a real X window whose pixels are
// compared with the composed frame.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SDL.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "display/container_writer.h"
#include "display/renderer.h"
#include "interpreter/interpreter_state.h"
#include "platform/cursor.h"
#include "platform/msgbox.h"
#include "platform/ui.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/presenter.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/thread_state.h"
#include "support/x_server.h"

namespace zavo {
namespace {

using platform::Msg;
using test::FindOnPath;
using test::FindWindow;
using test::RunCommand;
using test::Screenshot;
using test::XServer;

// A headless main window with a 320 x 240 game shown scaled 2:1 at (10, 0),
// so game and client coordinates differ.
class WindowProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = test::OpenMainWindow(320, 240);
    ASSERT_NE(window_, nullptr);
    g_Renderer.Setup(window_, 320, 240);
    ResetState();
  }
  void ResetState() {
    ViewRect = ViewRectT{10, 0, 640, 480};
    ResetInputTables();
    ResetMainWindowState();
    DebugAutoAdvance.store(0);
    LoadInputLock.store(0);
    MainDispWaitFlag.store(0);
    InputBlockCountdown.store(0);
    DropReleaseLock.store(0);
    MouseOn.store(1);
    MouseCaptured.store(0);
  }
  void TearDown() override {
    g_MainWindow = nullptr;
    platform::UiShutdown();
  }
  intptr_t Send(Msg msg, uintptr_t w = 0, intptr_t l = 0) { return MainWndProc(window_, msg, w, l); }

  platform::Window* window_ = nullptr;
};

struct Step {
  Msg msg;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

const intptr_t kAt = platform::MakePointParam(110, 40);  // game (50, 20)

TEST_F(WindowProcTest, MouseArmingRules) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<Step> steps;
    uint8_t left, middle;     // key states of slots 1 and 4 afterwards
    uint32_t leftPresses;
    int pressX;
  };
  const Step down{Msg::LButtonDown, 1, kAt}, up{Msg::LButtonUp, 0, kAt};
  const Step activateByClick{Msg::Activate, 2, 0};
  const Step menuClosedOverClient{kMsgUninitMenuPopup, 1, kAt};
  const std::vector<Case> cases = {
      {"press records game position", nullptr, {down}, 1, 0, 1, 50},
      {"release marks released", nullptr, {down, up}, 2, 0, 1, 50},
      {"activating click is not a game click", nullptr, {activateByClick, down}, 0, 0, 0, kMouseNone},
      {"the click after it is", nullptr, {activateByClick, down, down}, 1, 0, 1, 50},
      {"frame click keeps the buttons armed", nullptr,
       {{Msg::NcLButtonDown}, activateByClick, down}, 1, 0, 1, 50},
      {"click closing the menu is swallowed", nullptr, {menuClosedOverClient, down}, 0, 0, 0, kMouseNone},
      {"menu closed outside the client keeps it", nullptr,
       {{kMsgUninitMenuPopup, 1, platform::MakePointParam(-5, 40)}, down}, 1, 0, 1, 50},
      {"middle button ignores the swallow", nullptr,
       {menuClosedOverClient, {Msg::MButtonDown, 0, kAt}}, 0, 1, 0, 50},
      {"auto-enter ends and the press is dropped", [] { DebugAutoAdvance.store(2); }, {down}, 0, 0, 0,
       kMouseNone},
      {"blocked press is counted, not recorded", [] { InputBlockCountdown.store(3); }, {down}, 0, 0, 1,
       kMouseNone},
      {"drop-release turns the release into up", nullptr,
       {down, {Msg::Null}, up}, 0, 0, 1, 50},
      {"mouse switched off records none", [] { MouseOn.store(0); }, {down}, 1, 0, 1, kMouseNone},
      {"captured mouse records the position", [] { MouseOn.store(0); MouseCaptured.store(1); }, {down},
       1, 0, 1, 50},
  };
  for (const Case& c : cases) {
    ResetState();
    if (c.setup) c.setup();
    for (const Step& s : c.steps) {
      if (s.msg == Msg::Null) {
        DropReleaseLock.store(1);  // ButtonInputOneLock between press and release
        continue;
      }
      Send(s.msg, s.wParam, s.lParam);
    }
    EXPECT_EQ(g_InputState.KeyState[1], c.left) << c.name;
    EXPECT_EQ(g_InputState.KeyState[4], c.middle) << c.name;
    EXPECT_EQ(g_MouseState.LeftPresses, c.leftPresses) << c.name;
    EXPECT_EQ(g_MouseState.PressX, c.pressX) << c.name;
    if (c.setup) {
      EXPECT_EQ(DebugAutoAdvance.load(), 0) << c.name;
    }
  }
  ResetState();
  // The drop-release leaves no last button; a normal release keeps it.
  Send(Msg::LButtonDown, 1, kAt);
  DropReleaseLock.store(1);
  Send(Msg::LButtonUp, 0, kAt);
  EXPECT_EQ(g_MouseState.LastMouseButton, 0u);
  Send(Msg::RButtonDown, 2, kAt);
  Send(Msg::RButtonUp, 0, kAt);
  EXPECT_EQ(g_MouseState.LastMouseButton, 2u);
  EXPECT_EQ(g_InputState.KeyState[2], 2);
}

TEST_F(WindowProcTest, WheelRules) {
  struct Case {
    const char* name;
    uint8_t autoEnter, loadLock, dispWait;
    int delta;
    int count, wheelX;
  };
  const Case cases[] = {
      {"forward turn", 0, 0, 0, 120, 6, 110},
      {"turn toward the user", 0, 0, 0, -120, 4, 110},
      {"auto-enter ends, turn dropped", 1, 0, 0, 120, 5, 7},
      {"post-load lock ignores it", 0, 1, 0, 120, 5, 7},
      {"DispWait clears the count", 0, 0, 1, 120, 0, 7},
  };
  for (const Case& c : cases) {
    g_MouseState.WheelCount = 5;
    g_MouseState.WheelX = 7;
    DebugAutoAdvance.store(c.autoEnter);
    LoadInputLock.store(c.loadLock);
    MainDispWaitFlag.store(c.dispWait);
    const uintptr_t w = uintptr_t(uint16_t(int16_t(c.delta))) << 16;
    Send(Msg::MouseWheel, w, kAt);
    EXPECT_EQ(g_MouseState.WheelCount, c.count) << c.name;
    // Client coordinates, not game coordinates.
    EXPECT_EQ(g_MouseState.WheelX, c.wheelX) << c.name;
    EXPECT_EQ(DebugAutoAdvance.load(), 0) << c.name;
  }
}

TEST_F(WindowProcTest, KeysAndDeactivation) {
  Send(Msg::KeyDown, 0x0D);
  EXPECT_EQ(g_InputState.KeyState[0x0D], 1);
  Send(Msg::KeyUp, 0x0D);
  EXPECT_EQ(g_InputState.KeyState[0x0D], 2);
  Send(Msg::KeyDown, 200);  // beyond the table: ignored, no crash
  InputBlockCountdown.store(1);
  Send(Msg::KeyDown, 0x41);
  EXPECT_EQ(g_InputState.KeyState[0x41], 0);
  InputBlockCountdown.store(0);

  // Deactivation with the advance key held clears the requests and every key.
  Send(Msg::KeyDown, 0x0D);
  AdvanceRequest.store(1);
  PendingSystemEvent.store(0x41);
  Send(Msg::Activate, 0);
  EXPECT_EQ(WindowActive.load(), 0);
  EXPECT_EQ(AdvanceRequest.load(), 0);
  EXPECT_EQ(PendingSystemEvent.load(), 0);
  EXPECT_EQ(g_InputState.KeyState[0x0D], 0);
  Send(Msg::Activate, 1);
  EXPECT_EQ(WindowActive.load(), 1);
  // The key stays down meanwhile: its repeats are no press.
  Send(Msg::KeyDown, 0x0D, 1 | intptr_t(1) << 30);
  EXPECT_EQ(g_InputState.KeyState[0x0D], 0);
}

TEST_F(WindowProcTest, ForcedExitQuestionOnceAndCursorBalanced) {
  const int cursorBefore = platform::ShowCursor(true) - 1;
  platform::ShowCursor(false);
  platform::SetScriptedAnswers({platform::MsgBoxResult::No});
  platform::ClearShownMessageBoxes();
  Send(Msg::KeyDown, 0x10);
  Send(Msg::KeyDown, 0x1B);
  Send(Msg::KeyDown, 0x1B);  // the key repeats: no second question
  EXPECT_EQ(platform::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(ExitState.load(), 0);
  // Shown for the question, hidden again after No.
  EXPECT_EQ(platform::ShowCursor(true) - 1, cursorBefore);
  platform::ShowCursor(false);
}

TEST_F(WindowProcTest, WindowCommandCounts) {
  auto cmd = [&](uint32_t id) { return Send(Msg::Command, id, 0); };
  cmd(WndCmdCaptureMouse);
  cmd(WndCmdCaptureMouse);
  cmd(WndCmdReleaseMouse);
  EXPECT_EQ(MouseCaptureCount.load(), 1);  // still captured
  cmd(WndCmdReleaseMouse);
  cmd(WndCmdReleaseMouse);  // one too many: stays 0
  EXPECT_EQ(MouseCaptureCount.load(), 0);

  // Boxes whose owners cannot open them still count; closing never wraps.
  EXPECT_EQ(cmd(WndCmdSetTextBox), 1);
  cmd(WndCmdSetTextBoxEx);
  cmd(WndCmdSetFontBox);
  cmd(WndCmdPlayVideo);
  EXPECT_EQ(OpenChildWindowCount.load(), 4u);
  EXPECT_EQ(ImeUserCount.load(), 2u);
  for (int i = 0; i < 3; ++i) cmd(WndCmdReleaseTextBox);
  cmd(WndCmdReleaseFontBox);
  cmd(WndCmdReleaseVideo);
  cmd(WndCmdReleaseVideo);
  EXPECT_EQ(OpenChildWindowCount.load(), 0u);
  EXPECT_EQ(ImeUserCount.load(), 0u);
  EXPECT_EQ(cmd(4242), 0);
}

TEST_F(WindowProcTest, MinimisedWindowSizesToZeroSafely) {
  g_MouseState.WheelCount = 0;
  Send(Msg::KeyDown, 0x20);
  Send(Msg::Size, platform::SizeMinimized, 0);
  EXPECT_EQ(WindowSizeState.load(), 2);
  EXPECT_EQ(g_InputState.KeyState[0x20], 0);
  // A click on a minimised window maps through an empty view without trouble.
  ViewRect = ViewRectT{};
  Send(Msg::LButtonDown, 1, kAt);
  Send(Msg::Paint);
  Send(Msg::Size, platform::SizeRestored, (240 << 16) | 320);
  EXPECT_EQ(WindowSizeState.load(), 0);
}

TEST(DisplayModesTest, PickFullScreenMode) {
  struct Case {
    int dw, dh, gw, gh, w, h;
  } const cases[] = {
      {1920, 1080, 1280, 720, 1280, 720},
      {1920, 1080, 800, 600, 1280, 720},    // the smallest 16:9 mode
      {1920, 1080, 2560, 1440, 1920, 1080}, // limited by the desktop
      {1280, 1024, 800, 600, 800, 600},     // 5:4 desktop uses the 4:3 group
      {1280, 768, 1024, 640, 1152, 720},    // 5:3 desktop, 16:10 group, smallest mode
      {1080, 1920, 1280, 720, 720, 1280},   // portrait: looked up turned
      {1360, 768, 800, 600, 1360, 768},     // not in the table
      {1920, 1080, 0, 0, 1280, 720},
  };
  for (const Case& c : cases) {
    const ModeSize m = PickFullScreenMode(c.dw, c.dh, c.gw, c.gh);
    EXPECT_EQ(m.Width, c.w) << c.dw << "x" << c.dh << " game " << c.gw << "x" << c.gh;
    EXPECT_EQ(m.Height, c.h) << c.dw << "x" << c.dh << " game " << c.gw << "x" << c.gh;
  }
}

TEST(DisplayModesTest, RefusedFullScreenIsNotRecorded) {
  DisplayModes modes;  // no window: the display refuses every mode change
  modes.GameWidth = 800;
  modes.GameHeight = 600;
  EXPECT_FALSE(modes.SetFullScreenNoResize(true));
  EXPECT_EQ(modes.State.load(), 2);
  // Off from the start state changes no mode and ends windowed.
  EXPECT_TRUE(modes.SetFullScreenNoResize(false));
  EXPECT_EQ(modes.State.load(), 0);
}

TEST(DisplayModesTest, WindowFitArithmetic) {
  WindowFitInput in;
  in.WorkArea = platform::Rect{0, 0, 1920, 1040};  // left, top, width, height
  in.TargetWidth = 1920;
  in.TargetHeight = 1040;
  in.ModesGameWidth = in.SettingsGameWidth = in.RendererWidth = 1920;
  in.ModesGameHeight = in.SettingsGameHeight = in.RendererHeight = 1080;
  in.FrameLeft = in.FrameRight = in.FrameBottom = 8;
  in.FrameTop = 31;
  OuterPlacement out;
  ASSERT_TRUE(ComputeWindowFit(in, out));
  // Frame and client fit the work area; the client keeps 16:9; centred.
  EXPECT_LE(out.Height, 1040);
  const int cw = out.Width - 16, ch = out.Height - 39;
  EXPECT_EQ(ch, int(9.0 / 16.0 * 1779));
  EXPECT_NEAR(double(cw) / ch, 16.0 / 9.0, 0.01);
  EXPECT_EQ(out.X, (1920 - out.Width) / 2);
  EXPECT_EQ(out.Y, (1040 - out.Height) / 2);

  // Sizes of zero (no renderer yet, a minimised target, no work area) give no placement.
  for (auto zero : std::vector<std::function<void(WindowFitInput&)>>{
           [](WindowFitInput& i) { i.RendererWidth = 0; },
           [](WindowFitInput& i) { i.RendererHeight = 0; },
           [](WindowFitInput& i) { i.TargetWidth = 0; },
           [](WindowFitInput& i) { i.WorkArea = platform::Rect{}; },
           [](WindowFitInput& i) { i.WorkArea.right = 10; },  // no room for the frame
       }) {
    WindowFitInput z = in;
    zero(z);
    OuterPlacement untouched{1, 2, 3, 4};
    EXPECT_FALSE(ComputeWindowFit(z, untouched));
    EXPECT_EQ(untouched.Width, 3);
  }
}

TEST(DisplayModesTest, SizingKeepsAspectAndMinimum) {
  SizingInput in;
  in.Current = platform::Rect{100, 100, 100 + 336, 100 + 279};  // 320 x 240 client
  in.WorkArea = platform::Rect{0, 0, 1920, 1040};
  in.GameWidth = 320;
  in.GameHeight = 240;
  in.FrameWidth = 16;
  in.FrameHeight = 39;
  struct Case {
    int edge;
    platform::Rect proposal;
    int clientW, clientH;
  } const cases[] = {
      {SizeEdgeRight, {100, 100, 100 + 656, 100 + 279}, 640, 480},
      {SizeEdgeBottomRight, {100, 100, 100 + 656, 100 + 600}, 640, 480},  // corner counts as side
      {SizeEdgeBottom, {100, 100, 436, 100 + 519}, 640, 480},
      {SizeEdgeRight, {100, 100, 150, 379}, 6 * kCaptionButtonWidth, 162},  // minimum width
      {SizeEdgeRight, {100, 100, 5000, 379}, 1334, 1000},                  // work area limit (GDI)
  };
  for (const Case& c : cases) {
    in.Edge = c.edge;
    in.Proposal = c.proposal;
    const platform::Rect r = ComputeSizingRect(in);
    EXPECT_EQ(r.Width() - 16, c.clientW) << c.edge;
    EXPECT_EQ(r.Height() - 39, c.clientH) << c.edge;
  }
  // A left drag keeps the right edge.
  in.Edge = SizeEdgeLeft;
  in.Proposal = platform::Rect{0, 100, 436, 379};
  EXPECT_EQ(ComputeSizingRect(in).right, 436);
  // A game without a size leaves the proposal alone.
  in.GameWidth = 0;
  in.Proposal = platform::Rect{1, 2, 3, 4};
  EXPECT_EQ(ComputeSizingRect(in).right, 3);
  // Dragged off the work area: 2 pixels stay on it.
  in.GameWidth = 320;
  in.KeepAspect = false;
  in.Proposal = platform::Rect{-700, 100, -364, 379};
  const platform::Rect off = ComputeSizingRect(in);
  EXPECT_EQ(off.right, 2);
  EXPECT_EQ(off.Width(), 336);
}

TEST(PresenterTest, TextureSizes) {
  struct Case {
    int mode, gw, gh, w, h, textureMode;
  } const cases[] = {
      {2, 800, 600, 1024, 1024, 2}, {2, 1280, 720, 2048, 2048, 2}, {2, 4097, 100, 4097, 100, 2},
      {2, 100, 100, 128, 128, 2},   {1, 800, 600, 800, 600, 1},
  };
  for (const Case& c : cases) {
    uint8_t mode = 0;
    const ModeSize s = Direct3DPresenter::TextureSizeFor(c.mode, c.gw, c.gh, mode);
    EXPECT_EQ(s.Width, c.w);
    EXPECT_EQ(s.Height, c.h);
    EXPECT_EQ(mode, c.textureMode);
  }
}

// The plain presenter on the headless window: a frame whose left half is
// red and right half blue, shown in Direct3DMode 0 with the render thread
// painting the window.
class WindowSurfaceTest : public WindowProcTest {
 protected:
  void SetUp() override {
    WindowProcTest::SetUp();
    oldMode_ = Direct3DMode.load();
    Direct3DMode.store(0);
    g_DisplayModes.GameWidth = 320;
    g_DisplayModes.GameHeight = 240;
    g_DisplayModes.State.store(2);
    Surface& display = g_Renderer.DisplayBuffer->Image;
    FillSurfaceRect(&display, 0, 0, 160, 240, 0, 0, 200);
    FillSurfaceRect(&display, 160, 0, 320, 240, 200, 0, 0);
  }
  void TearDown() override {
    g_WindowPresenter.Reset();
    Direct3DMode.store(oldMode_);
    WindowProcTest::TearDown();
  }
  void Resize(int w, int h) {
    platform::SetWindowPos(window_, 0, 0, w, h);
    Send(Msg::Size, platform::SizeRestored, (intptr_t(h) << 16) | w);
  }
  void PresentArea(const platform::Rect& area) {
    FrameToPresent frame;
    frame.Display = &g_Renderer.DisplayBuffer->Image;
    frame.Area = area;
    frame.View = ViewRect;
    frame.Scaled = ViewRect.width != 320 || ViewRect.height != 240;
    g_WindowPresenter.PresentFrame(frame);
    g_WindowPresenter.Service(window_);
  }
  SDL_Surface* WindowSurface() { return SDL_GetWindowSurface(platform::GetSdlWindow(window_)); }
  uint32_t& Pixel(int x, int y) {
    SDL_Surface* ws = WindowSurface();
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(ws->pixels) + y * ws->pitch)[x];
  }
  uint32_t Rgb(int x, int y) { return Pixel(x, y) & 0xFFFFFFu; }

  uint8_t oldMode_ = 0;
};

TEST_F(WindowSurfaceTest, ResizedWindowShowsThePictureScaledIntoTheView) {
  Resize(320, 240);
  PresentArea(platform::Rect{0, 0, 320, 240});
  ASSERT_NE(WindowSurface(), nullptr);
  EXPECT_EQ(Rgb(159, 100), 0xC80000u);
  EXPECT_EQ(Rgb(160, 100), 0x0000C8u);
  // A frame has just been presented when the window shrinks; its paint still
  // shows the picture scaled into the new view, not cut off at 1:1.
  g_Renderer.PaintSkip.store(1);
  Resize(240, 180);
  Send(Msg::Paint);
  ASSERT_EQ(WindowSurface()->w, 240);
  EXPECT_EQ(ViewRect.width, 240);
  EXPECT_EQ(ViewRect.height, 180);
  EXPECT_EQ(Rgb(119, 90), 0xC80000u);
  EXPECT_EQ(Rgb(120, 90), 0x0000C8u);
  EXPECT_EQ(Rgb(200, 179), 0x0000C8u);
}

// The plain presenter scaling the picture to 3/4: a shake 15 client pixels
// right tiles the scaled picture into the strip it uncovers.
TEST_F(WindowSurfaceTest, ScaledShakeBorderShowsThePictureTiled) {
  Resize(240, 180);
  ASSERT_EQ(ViewRect.width, 240);
  g_Renderer.BorderBrush = BorderBrushT{true, true, 0, 0, 0};
  g_Renderer.ShakeMarginRegion = UncoveredStrips(platform::Rect{0, 0, 240, 180}, 15, 0);
  FrameToPresent frame;
  frame.Display = &g_Renderer.DisplayBuffer->Image;
  frame.Area = platform::Rect{0, 0, 320, 240};
  frame.View = ViewRect;
  frame.Scaled = true;
  frame.ShakeX = 15;
  g_WindowPresenter.PresentFrame(frame);
  g_WindowPresenter.Service(window_);
  g_Renderer.ShakeMarginRegion.clear();
  g_Renderer.BorderBrush = BorderBrushT{};
  ASSERT_NE(WindowSurface(), nullptr);
  EXPECT_EQ(Rgb(5, 90), 0x0000C8u);   // (5 + 225) * 4 / 3: picture column 306
  EXPECT_EQ(Rgb(14, 179), 0x0000C8u);
  EXPECT_EQ(Rgb(20, 90), 0xC80000u);  // the picture itself, moved
}

TEST_F(WindowSurfaceTest, FramesRedrawOnlyTheirChangedArea) {
  Resize(320, 240);
  PresentArea(platform::Rect{0, 0, 320, 240});
  ASSERT_NE(WindowSurface(), nullptr);
  // Marks on the window show what a present rewrites.
  Pixel(10, 10) = Pixel(300, 200) = Pixel(320 - 1, 240 - 1) = 0x123456u;
  FillSurfaceRect(&g_Renderer.DisplayBuffer->Image, 290, 190, 310, 210, 0, 200, 0);
  PresentArea(platform::Rect{290, 190, 310, 210});
  EXPECT_EQ(Rgb(10, 10), 0x123456u);
  EXPECT_EQ(Rgb(319, 239), 0x123456u);
  EXPECT_EQ(Rgb(300, 200), 0x00C800u);
  // A paint (the display server lost the pixels) draws everything again.
  Send(Msg::Paint);
  EXPECT_EQ(Rgb(10, 10), 0xC80000u);
  EXPECT_EQ(Rgb(319, 239), 0x0000C8u);
}

TEST_F(WindowProcTest, AcceleratedPresenterLifecycle) {
  Direct3DPresenter presenter;
  if (!presenter.Create(window_, 320, 240, kStyleWindowedD3D, 2)) {
    presenter.Release();
    GTEST_SKIP() << "no renderer on this display";
  }
  EXPECT_EQ(presenter.TextureWidth, 512);
  EXPECT_EQ(presenter.PresentOk.load(), 1);
  // No frame uploaded: nothing is presented and the old result comes back.
  presenter.PresentOk.store(0);
  EXPECT_EQ(presenter.Present(0, 0, nullptr), 0);
  EXPECT_EQ(presenter.PresentCount(), 0u);
  // A rectangle upload before any full upload takes the whole frame.
  Surface frame;
  ASSERT_TRUE(CreateDibSurface(nullptr, &frame, 320, 240));
  presenter.UploadFrameRect(frame, platform::Rect{300, 200, 900, 900});  // clipped
  EXPECT_EQ(presenter.FrameUploaded.load(), 1);
  const ViewRectT view{0, 0, 320, 240};
  EXPECT_EQ(presenter.Present(0, 0, &view), 1);
  EXPECT_EQ(presenter.PresentCount(), 1u);
  // Blanking still presents (black).
  presenter.PresentBlank.store(2);
  EXPECT_EQ(presenter.Present(0, 0, &view), 1);
  EXPECT_EQ(presenter.PresentCount(), 2u);

  // From another thread the present is handed over; the UI thread carries it out.
  std::thread([&] { presenter.Present(0, 0, &view); }).join();
  EXPECT_EQ(presenter.PresentCount(), 2u);
  presenter.ServiceRequests();
  EXPECT_EQ(presenter.PresentCount(), 3u);

  // Release on another thread waits for the presenter's lock and leaves the
  // SDL objects to the UI thread.
  presenter.PresenterLock.Enter();
  std::atomic<bool> released{false};
  std::atomic<pid_t> otherId{0};
  std::thread other([&] {
    otherId = test::ThisThreadId();
    presenter.Release();
    released.store(true);
  });
  while (otherId.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(test::WaitUntilAsleep(otherId.load())) << "the releasing thread never waited";
  EXPECT_FALSE(released.load());
  presenter.PresenterLock.Leave();
  other.join();
  EXPECT_FALSE(presenter.HasObjects());
  EXPECT_EQ(presenter.FrameUploaded.load(), 0);
  presenter.ServiceRequests();
  ReleaseSurface(&frame);
}

// A picture shaken 10 pixels right, then up and left, by the accelerated
// presenter: the strips it uncovers show the picture tiled from its moved
// corner (the pattern of Shake and ShakeEx) or the background colour of the
// BC forms, never black.
TEST_F(WindowProcTest, AcceleratedShakeBorderShowsThePatternOrTheColour) {
  Direct3DPresenter presenter;
  if (!presenter.Create(window_, 320, 240, kStyleWindowedD3D, 1)) {
    presenter.Release();
    GTEST_SKIP() << "no renderer on this display";
  }
  Surface frame;
  ASSERT_TRUE(CreateDibSurface(nullptr, &frame, 320, 240));
  FillSurfaceRect(&frame, 0, 0, 160, 240, 0, 0, 200);    // left half red
  FillSurfaceRect(&frame, 160, 0, 320, 240, 200, 0, 0);  // right half blue
  presenter.UploadFrame(frame);
  const ViewRectT view{0, 0, 320, 240};
  SDL_Surface* ws = SDL_GetWindowSurface(platform::GetSdlWindow(window_));
  ASSERT_NE(ws, nullptr);
  auto rgb = [&](int x, int y) {
    uint32_t p = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(ws->pixels) + y * ws->pitch)[x];
    uint8_t r = 0, g = 0, b = 0;
    SDL_GetRGB(p, ws->format, &r, &g, &b);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
  };
  struct Case {
    bool pattern;
    int x, y;          // the moved corner
    int px, py;        // a pixel of the uncovered border
    uint32_t border;   // what it shows
    int ix, iy;        // a pixel of the moved picture
    uint32_t picture;
  } cases[] = {
      {true, 10, 0, 5, 100, 0x0000C8u, 15, 100, 0xC80000u},      // picture column 315
      {true, -10, -7, 315, 100, 0xC80000u, 305, 100, 0x0000C8u},  // column 5
      {true, -10, -7, 100, 237, 0xC80000u, 100, 230, 0xC80000u},  // row 4, column 110
      {false, 10, 0, 5, 100, 0x00C800u, 15, 100, 0xC80000u},      // the BC forms' colour
  };
  for (const Case& c : cases) {
    presenter.SetBorder(true, c.pattern, 0, 200, 0);
    ASSERT_EQ(presenter.Present(c.x, c.y, &view), 1);
    EXPECT_EQ(rgb(c.px, c.py), c.border) << c.x << "," << c.y << (c.pattern ? " pattern" : " colour");
    EXPECT_EQ(rgb(c.ix, c.iy), c.picture) << c.x << "," << c.y;
  }
  presenter.Release();
  presenter.ServiceRequests();
  ReleaseSurface(&frame);
}

TEST(GdiPrimitivesTest, BlitAndStretch) {
  std::vector<uint32_t> pixels(8 * 8, 0);
  PaintTarget dc;
  dc.Pixels = reinterpret_cast<uint8_t*>(pixels.data());
  dc.Width = dc.Height = 8;
  dc.Pitch = 32;
  Surface empty;
  EXPECT_FALSE(BlitImageToDC(dc, empty, 0, 0));
  EXPECT_FALSE(StretchImageToDC(dc, empty, 0, 0, 8, 8, 0, 0, 2, 2));
  Surface plain;  // no DIB holder: 1:1 works, stretching does not
  ASSERT_TRUE(CreateSurface(&plain, 2, 2, false));
  EXPECT_TRUE(BlitImageToDC(dc, plain, 0, 0));
  EXPECT_FALSE(StretchImageToDC(dc, plain, 0, 0, 8, 8, 0, 0, 2, 2));
  Surface dib;
  ASSERT_TRUE(CreateDibSurface(nullptr, &dib, 2, 2));
  FillSurfaceRect(&dib, 0, 0, 2, 1, 0x30, 0x20, 0x10);  // top row
  FillSurfaceRect(&dib, 0, 1, 2, 2, 0x03, 0x02, 0x01);  // bottom row
  // Partly outside the target: clipped.
  EXPECT_TRUE(BlitImageToDC(dc, dib, 7, -1));
  EXPECT_EQ(pixels[0 * 8 + 7], 0x010203u);
  EXPECT_TRUE(StretchImageToDC(dc, dib, 0, 2, 4, 4, 0, 0, 2, 2));
  EXPECT_EQ(pixels[2 * 8 + 0], 0x102030u);
  EXPECT_EQ(pixels[5 * 8 + 3], 0x010203u);
  // A movie frame (blue, green, red, alpha) scaled into its placement; a
  // frame shorter than its size is refused.
  MovieFrame movie;
  movie.Width = 2;
  movie.Height = 1;
  movie.Pixels = {0x33, 0x22, 0x11, 0xFF, 0x66, 0x55, 0x44, 0xFF};
  DrawMovieFrame(dc, movie, MoviePlacement{4, 6, 4, 2});
  EXPECT_EQ(pixels[6 * 8 + 5], 0x112233u);
  EXPECT_EQ(pixels[7 * 8 + 7], 0x445566u);
  // One made at its placement's size is copied (its alpha byte dropped),
  // here clipped at the target's right edge.
  pixels.assign(pixels.size(), 0);
  const platform::Rect drawn = DrawMovieFrame(dc, movie, MoviePlacement{7, 2, 2, 1});
  EXPECT_EQ(pixels[2 * 8 + 7], 0x112233u);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), 63);
  EXPECT_EQ(drawn.left, 7);
  EXPECT_EQ(drawn.right, 8);
  EXPECT_EQ(drawn.bottom, 3);
  movie.Pixels.resize(4);
  pixels.assign(pixels.size(), 0);
  DrawMovieFrame(dc, movie, MoviePlacement{});
  EXPECT_EQ(pixels[0], 0u);
  ReleaseSurface(&plain);
  ReleaseSurface(&dib);
}

// A frame smaller than its placement is stretched as the movie player would
// make it: target pixel (x, y) shows source pixel (x * w / W, y * h / H), in
// either channel order, also where the placement starts above the target.
TEST(GdiPrimitivesTest, MovieFramesStretchToNearestSourcePixels) {
  MovieFrame movie;
  movie.Width = 3;
  movie.Height = 2;
  for (int i = 0; i < 6; ++i) movie.Pixels.insert(movie.Pixels.end(), {uint8_t(i), uint8_t(16 * i), uint8_t(200 - i), 0xFF});
  const MoviePlacement place{1, -1, 7, 5};
  for (const bool usual : {true, false}) {
    SCOPED_TRACE(usual);
    std::vector<uint32_t> pixels(8 * 8, 0);
    PaintTarget dc;
    dc.Pixels = reinterpret_cast<uint8_t*>(pixels.data());
    dc.Width = dc.Height = 8;
    dc.Pitch = 32;
    dc.RedShift = usual ? 16 : 0;
    dc.GreenShift = 8;
    dc.BlueShift = usual ? 0 : 16;
    DrawMovieFrame(dc, movie, place);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        uint32_t want = 0;
        if (x >= 1 && y < 4) {
          const uint8_t* p = &movie.Pixels[size_t(((y + 1) * 2 / 5) * 3 + (x - 1) * 3 / 7) * 4];
          want = uint32_t(p[2]) << dc.RedShift | uint32_t(p[1]) << dc.GreenShift | uint32_t(p[0]) << dc.BlueShift;
        }
        EXPECT_EQ(pixels[size_t(y) * 8 + size_t(x)], want) << x << ", " << y;
      }
    }
  }
}

// A script's movie placement may reach past 2^31: what lies in the target is
// drawn, scaled as the whole placement is.
TEST(GdiPrimitivesTest, MoviePlacementsReachingPast32Bits) {
  std::vector<uint32_t> pixels(8 * 8, 0);
  PaintTarget dc;
  dc.Pixels = reinterpret_cast<uint8_t*>(pixels.data());
  dc.Width = dc.Height = 8;
  dc.Pitch = 32;
  MovieFrame movie;
  movie.Width = 2;
  movie.Height = 1;
  movie.Pixels = {0x33, 0x22, 0x11, 0xFF, 0x66, 0x55, 0x44, 0xFF};
  const struct {
    MoviePlacement placement;
    int x, y;
    uint32_t colour;
  } cases[] = {
      {{7, 0, INT32_MAX, 1}, 7, 0, 0x112233},              // the first column, 2^30 pixels wide
      {{-(1 << 30), 2, INT32_MAX, 1}, 0, 2, 0x445566},     // its middle at the left edge
      {{INT32_MIN, 0, INT32_MAX, 8}, 0, 0, 0},             // ends at -1: nothing shows
      {{0, 1, 8, INT32_MAX}, 3, 7, 0x112233},              // the one row, 2^31 pixels high
      {{0, INT32_MIN, 8, INT32_MAX}, 3, 0, 0},             // ends at -1
  };
  for (const auto& c : cases) {
    pixels.assign(pixels.size(), 0);
    DrawMovieFrame(dc, movie, c.placement);
    EXPECT_EQ(pixels[size_t(c.y) * 8 + size_t(c.x)], c.colour)
        << c.placement.X << ", " << c.placement.Y << ", " << c.placement.Width << ", " << c.placement.Height;
  }
}

// ---- the real engine in a real window ----

TEST(WindowOnScreenTest, ClientAreaShowsTheComposedFrame) {
  const std::string xvfb = test::FindXvfbWith({"xwd", "convert", "xwininfo"});
  if (xvfb.empty()) {
    GTEST_SKIP() << "Xvfb, xwd, xwininfo or ImageMagick not installed";
  }
  XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";

  const char* kDescription =
      "Title = Window Screen Test\nGameId = winscreen\nGameWidth = 320\nGameHeight = 240\n"
      "DirectXFileName = dx.dat\nKeyMaterial = WinScreenKey\n";
  // The scenario shows one picture through the renderer, then only waits, so
  // the engine keeps running while we look.
  const char* kScenario =
      "*start:\nLoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nDisp\nloop:\nWait 100\nGOTO @loop\n";
  // The picture, and so the composed frame: four coloured quarters.
  auto expected = [](int x, int y) -> uint32_t {
    if (y < 120) return x < 160 ? 0xCC3366u : 0x3366CCu;
    return x < 160 ? 0x66CC33u : 0xF0F0F0u;
  };
  RawPicture picture;
  picture.Width = 320;
  picture.Height = 240;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      uint32_t rgb = expected(x, y);
      picture.Bgr.push_back(uint8_t(rgb));
      picture.Bgr.push_back(uint8_t(rgb >> 8));
      picture.Bgr.push_back(uint8_t(rgb >> 16));
    }
  }
  std::vector<uint8_t> cg = EncodeCG00(picture);
  for (uint8_t mode : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE("Direct3DMode " + std::to_string(mode));
    test::TempDir game, runtime;
    test::WriteSystemDat(game.path(), kDescription);
    test::WriteScenario(game.path(), 0, kScenario);
    test::WriteFile(game / "bg.cg", std::string(cg.begin(), cg.end()));
    test::WriteFile(game / "dx.dat", std::string(1, char(mode)));
    test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(server.display(), runtime.path()));
    platform::Rect client;
    Screenshot shot;
    bool shown = false;
    for (int i = 0; i < 300 && !shown && engine.Running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!FindWindow(server.display(), "Window Screen Test", client)) continue;
      // The start-up question of mode 0, drawn in a window of its own: Enter
      // takes its default answer.
      if (client.Width() != 320 && test::PressKeyIn(server.display(), "Window Screen Test", XK_Return)) {
        continue;
      }
      if (!shot.Load(server.display(), runtime / "shot.ppm")) continue;
      shown = client.left >= 0 && client.top >= 0 && client.right <= shot.width &&
              client.bottom <= shot.height && client.Width() == 320 && client.Height() == 240 &&
              shot.At(client.left + 240, client.top + 180) == expected(240, 180);
    }
    int code = -1;
    ASSERT_TRUE(shown) << "client " << client.left << "," << client.top << " " << client.Width() << "x"
                       << client.Height() << ", pixel (240, 180) " << std::hex
                       << shot.At(client.left + 240, client.top + 180) << std::dec << "\n"
                       << engine.Stderr() << " exit " << (engine.WaitExit(0, &code) ? code : -1);
    // Presentation through the window surface brings in no OpenGL driver,
    // the start-up question drawn with ImGui included.
    if (mode == 0) {
      EXPECT_FALSE(test::OpenGlLoaded(engine.pid()));
    }
    EXPECT_EQ(client.Width(), 320);
    EXPECT_EQ(client.Height(), 240);
    int wrong = 0;
    for (int y = client.top; y < client.bottom; ++y) {
      for (int x = client.left; x < client.right; ++x) {
        wrong += shot.At(x, y) != expected(x - client.left, y - client.top) ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels of the client area that differ from the frame";
    // Outside the window the root stays black.
    if (client.left > 0) {
      EXPECT_EQ(shot.At(client.left - 1, client.top), 0u);
    }
  }
}

TEST(WindowOnScreenTest, AShakenScreenShowsThePictureMovedAndTheBorderFilled) {
  const std::string xvfb = test::FindXvfbWith({"xwd", "convert", "xwininfo"});
  if (xvfb.empty()) {
    GTEST_SKIP() << "Xvfb, xwd, xwininfo or ImageMagick not installed";
  }
  XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  const char* kDescription =
      "Title = Window Shake Test\nGameId = winshake\nGameWidth = 320\nGameHeight = 240\n"
      "DirectXFileName = dx.dat\nKeyMaterial = WinShakeKey\n";
  // The shake jumps 40 pixels right and creeps one more pixel in a minute;
  // the border it uncovers takes the background colour (the BC form).
  const char* kScenario =
      "*start:\nLoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nDisp\n"
      "ShakeBC 0, 40, 0, 60000, 41, 0\nDisp\nloop:\nWait 100\nGOTO @loop\n";
  auto expected = [](int x, int y) -> uint32_t {
    if (y < 120) return x < 160 ? 0xCC3366u : 0x3366CCu;
    return x < 160 ? 0x66CC33u : 0xF0F0F0u;
  };
  RawPicture picture;
  picture.Width = 320;
  picture.Height = 240;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const uint32_t rgb = expected(x, y);
      picture.Bgr.push_back(uint8_t(rgb));
      picture.Bgr.push_back(uint8_t(rgb >> 8));
      picture.Bgr.push_back(uint8_t(rgb >> 16));
    }
  }
  const std::vector<uint8_t> cg = EncodeCG00(picture);
  test::TempDir game, runtime;
  test::WriteSystemDat(game.path(), kDescription);
  test::WriteScenario(game.path(), 0, kScenario);
  test::WriteFile(game / "bg.cg", std::string(cg.begin(), cg.end()));
  test::WriteFile(game / "dx.dat", std::string(1, char(0)));
  test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(server.display(), runtime.path()));
  // Sampled pixels of the client area that differ from the picture moved
  // 40 pixels right with the uncovered strip on the left in the background
  // colour (black); -1 while the window cannot be looked at.
  platform::Rect client;
  Screenshot shot;
  auto wrongPixels = [&] {
    if (!FindWindow(server.display(), "Window Shake Test", client) || client.Width() != 320 ||
        !shot.Load(server.display(), runtime / "shot.ppm") || client.right > shot.width ||
        client.bottom > shot.height) {
      return -1;
    }
    int wrong = 0;
    for (int y = client.top; y < client.bottom; y += 7) {
      for (int x = client.left + 40; x < client.right; x += 7) {
        wrong += shot.At(x, y) != expected(x - client.left - 40, y - client.top) ? 1 : 0;
      }
      wrong += shot.At(client.left + 5, y) != 0u ? 1 : 0;
    }
    return wrong;
  };
  // The shaken frame, whole: each look is a new screenshot, so a frame half
  // presented is looked at again (60 s, for a busy machine).
  int wrong = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (wrong != 0 && std::chrono::steady_clock::now() < end && engine.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The start-up question of mode 0 comes first: Enter takes its default.
    if (FindWindow(server.display(), "Window Shake Test", client) && client.Width() != 320) {
      test::PressKeyIn(server.display(), "Window Shake Test", XK_Return);
      continue;
    }
    wrong = wrongPixels();
  }
  EXPECT_EQ(wrong, 0) << "sampled pixels of the shaken client area that differ (-1: no window to look at); "
                      << "the client at " << client.left << "," << client.top << " " << client.Width() << "x"
                      << client.Height() << "\n"
                      << engine.Stderr();
}

// ---- start-up and movies in a real window ----

// A 320 x 240 game titled title, presented in mode (0 asks its start-up
// question first), running scenario.
void WriteWindowGame(const test::TempDir& game, const std::string& title, uint8_t mode,
                     const std::string& scenario) {
  test::WriteSystemDat(game.path(), "Title = " + title +
                                        "\nGameId = winmade\nGameWidth = 320\nGameHeight = 240\n"
                                        "DirectXFileName = dx.dat\nKeyMaterial = WinMadeKey\n");
  test::WriteScenario(game.path(), 0, scenario);
  test::WriteFile(game / "dx.dat", std::string(1, char(mode)));
}

// Reads client pixels of the 320 x 240 window titled title, looked up anew:
// false while there is none. A start-up question, drawn in a window of its
// own under the same title, is answered with Enter.
bool GamePixels(const std::string& display, test::XConnection& x, const std::string& title,
                std::initializer_list<std::pair<int, int>> points, std::vector<uint32_t>& rgb) {
  const unsigned long window = test::FindWindowNamed(x.get(), title);
  int width = 0, height = 0;
  if (window == 0 || !test::WindowSize(x.get(), window, width, height)) return false;
  if (width != 320 || height != 240) {
    test::PressKeyIn(display, title, XK_Return);
    return false;
  }
  rgb.clear();
  for (const auto& [px, py] : points) {
    uint8_t c[3];
    if (!test::WindowPixel(x.get(), window, px, py, c)) return false;
    rgb.push_back(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
  }
  return true;
}

// Within 60 of the colour in each channel: movies come through a lossy codec.
bool Near(uint32_t rgb, uint32_t want) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(int((rgb >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 60) return false;
  }
  return true;
}

// The game window is made once, with what its presenter needs, in both
// presentation modes: no window of the game's is made, destroyed and
// replaced during start-up (a player sees it flash; whoever found the
// first holds a dead window).
TEST(WindowOnScreenTest, TheGameWindowIsMadeOnce) {
  std::string whyNot;
  const std::string xvfb = test::XvfbForEngineWindow({}, whyNot);
  if (xvfb.empty()) GTEST_SKIP() << whyNot;
  XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  const std::string title = "Window Made Once";
  for (uint8_t mode : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE("Direct3DMode " + std::to_string(mode));
    test::TempDir game, runtime;
    WriteWindowGame(game, title, mode,
                    "*start:\nLoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nDisp\nloop:\nWait 100\nGOTO @loop\n");
    test::WriteFile(game / "bg.cg", test::SolidPictureFile(320, 240, 32, 64, 160));
    test::WindowsMadeWatch watch(server.display());
    ASSERT_TRUE(watch.ok());
    test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(server.display(), runtime.path()));
    test::XConnection x(server.display());
    std::vector<uint32_t> rgb;
    bool shown = false;
    for (int i = 0; i < 600 && !shown && engine.Running(); ++i) {
      watch.Update();
      shown = GamePixels(server.display(), x, title, {{160, 120}}, rgb) && rgb[0] == 0x2040A0u;
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(shown) << engine.Stderr() << watch.Describe();
    // The windows made at the game's size are the game's own (a start-up
    // question is a window of another size, gone before the game's is made).
    const std::vector<test::MadeWindow>& made = watch.Update();
    size_t gameSized = 0, first = made.size();
    for (size_t i = 0; i < made.size(); ++i) {
      if (made[i].width != 320 || made[i].height != 240) continue;
      ++gameSized;
      first = std::min(first, i);
    }
    ASSERT_EQ(gameSized, 1u) << watch.Describe();
    EXPECT_FALSE(made[first].destroyed) << watch.Describe();
    EXPECT_EQ(made[first].name, title) << watch.Describe();
    for (size_t i = first + 1; i < made.size(); ++i) {
      EXPECT_NE(made[i].name, title) << "a second window named after the game\n" << watch.Describe();
    }
  }
}

// A movie over a still scene (nothing composed since the game began, or
// one picture that never changes) shows frame after frame over the whole
// game picture, in both presentation modes, whether or not the game
// composes a frame meanwhile; once released, the scene is back.
TEST(WindowOnScreenTest, AMovieOverAStillSceneShowsItsFrames) {
  if (!test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string whyNot;
  const std::string xvfb = test::XvfbForEngineWindow({}, whyNot);
  if (xvfb.empty()) GTEST_SKIP() << whyNot;
  XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  // 1.5 s of magenta, then 1.5 s of yellow.
  const std::string pictures =
      "-f lavfi -i 'color=c=magenta:s=160x120:r=25:d=1.5[a];color=c=yellow:s=160x120:r=25:d=1.5[b];"
      "[a][b]concat=n=2[out0]' ";
  const std::string mpeg4 = "-c:v mpeg4", h264 = "-c:v libx264 -pix_fmt yuv420p";
  struct Case {
    uint8_t mode;
    bool picture;  // a dark blue picture under the movie, else nothing
    const std::string& codec;
  };
  const Case cases[] = {
      {0, false, mpeg4},
      {1, false, h264},
      {0, true, h264},
      {1, true, mpeg4},
  };
  const std::string title = "Movie Over Still";
  for (const Case& c : cases) {
    SCOPED_TRACE("Direct3DMode " + std::to_string(c.mode) + (c.picture ? ", a picture" : ", nothing") +
                 " under " + c.codec);
    test::TempDir game, runtime;
    const std::string scene = c.picture ? "LoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nDisp\n" : "Disp\n";
    WriteWindowGame(game, title, c.mode,
                    "*start:\n" + scene +
                        "PlayVideo \"m.mp4\"\nVideoWait\nReleaseVideo\nloop:\nWait 100\nGOTO @loop\n");
    test::WriteFile(game / "bg.cg", test::SolidPictureFile(320, 240, 32, 64, 160));
    ASSERT_NO_FATAL_FAILURE(test::MakeMovie(pictures + c.codec, game / "m.mp4"));
    test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(server.display(), runtime.path()));
    test::XConnection x(server.display());
    const uint32_t sceneColour = c.picture ? 0x2040A0u : 0u;
    // What the middle and two corners show, one letter a look: 'M'agenta,
    // 'Y'ellow, 'S'cene, '?' else; runs of one letter kept once.
    std::string seen;
    auto look = [&]() -> char {
      std::vector<uint32_t> rgb;
      if (!GamePixels(server.display(), x, title, {{160, 120}, {2, 2}, {317, 237}}, rgb)) return 0;
      const std::pair<char, uint32_t> colours[] = {{'M', 0xFF00FFu}, {'Y', 0xFFFF00u}, {'S', sceneColour}};
      for (const auto& [letter, want] : colours) {
        if (std::all_of(rgb.begin(), rgb.end(), [&](uint32_t p) { return Near(p, want); })) return letter;
      }
      return '?';
    };
    auto waitFor = [&](char want, int seconds) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      while (std::chrono::steady_clock::now() < end && engine.Running()) {
        const char now = look();
        if (now != 0 && (seen.empty() || seen.back() != now)) seen += now;
        if (now == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    };
    ASSERT_TRUE(waitFor('M', 30)) << "seen: " << seen << "\n" << engine.Stderr();
    ASSERT_TRUE(waitFor('Y', 15)) << "seen: " << seen;
    ASSERT_TRUE(waitFor('S', 15)) << "seen: " << seen;
  }
}

}  // namespace
}  // namespace zavo
