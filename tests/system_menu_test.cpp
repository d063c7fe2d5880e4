// The system menu: its items and marks, the commands behind them on a
// headless main window, the centring of the size reset, and one run of the
// real engine under X in which the menu switches to full screen and back.
#include <gtest/gtest.h>


#include <chrono>
#include <cstring>
#include <fstream>
#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "display/renderer.h"
#include "platform/cp932.h"
#include "platform/imgui_menu.h"
#include "platform/msgbox.h"
#include "platform/ui.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/game_clock.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "shell/system_menu.h"
#include "shell/title_bar.h"
#include "platform/title_strip.h"
#include "support/game_folder.h"
#include "support/x_server.h"

namespace zavo {
namespace {

std::vector<uint32_t> CheckedIds() {
  std::vector<uint32_t> ids;
  for (const SystemMenuItem& i : g_SystemMenu.Items()) {
    if (i.Checked) ids.push_back(i.Id);
  }
  return ids;
}

TEST(SystemMenuModel, ItemsInOrderWithTheirTextsAndStartMarks) {
  g_SystemMenu.Build();
  const std::vector<uint32_t> order = {1003, 1007, 0, 1006, 1009, 1301, 1310, 0,
                                       1304, 1305, 1306, 1307, 1308, 1309, 0};
  const std::vector<platform::MenuEntry> en = g_SystemMenu.Entries(true);
  ASSERT_EQ(en.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(en[i].Id, order[i]) << i;
  EXPECT_EQ(en[8].Text, "Game Double speed [Noraml speed]");  // spelt as the game shows it
  EXPECT_EQ(g_SystemMenu.Entries(false)[0].Text, "ウインドウサイズを標準に戻す");
  EXPECT_EQ(CheckedIds(), std::vector<uint32_t>{1304});

  // Presentation marks: GDI checks 1006 and grays 1007 and 1009; mode 2
  // checks 1009.
  struct Case {
    uint8_t mode;
    bool directXOff, optimizeChecked, fullGrayed;
  } cases[] = {{0, true, false, true}, {1, false, false, false}, {2, false, true, false}};
  for (const Case& c : cases) {
    g_SystemMenu.SetStartMarks(c.mode);
    EXPECT_EQ(g_SystemMenu.Checked(SysMenuDirectX), c.directXOff) << int(c.mode);
    EXPECT_EQ(g_SystemMenu.Checked(SysMenuOptimize), c.optimizeChecked) << int(c.mode);
    EXPECT_EQ(g_SystemMenu.Grayed(SysMenuFullScreen), c.fullGrayed) << int(c.mode);
    EXPECT_EQ(g_SystemMenu.Grayed(SysMenuOptimize), c.fullGrayed) << int(c.mode);
  }
}

TEST(SystemMenuModel, SpeedChecksAreExclusive) {
  g_SystemMenu.Build();
  for (uint32_t id : {1308u, 1305u, 1309u, 1304u, 1306u}) {
    ASSERT_TRUE(RunSystemMenuCommand(nullptr, id));
    EXPECT_EQ(GameSpeedLevel.load(), int32_t(id - 1304));
    EXPECT_EQ(CheckedIds(), std::vector<uint32_t>{id});
  }
  // Marks follow settings loaded meanwhile (the game-wide data file).
  GameSpeedLevel = 3;
  g_SystemMenu.SyncSettingMarks();
  EXPECT_TRUE(g_SystemMenu.Checked(1307));
  EXPECT_FALSE(g_SystemMenu.Checked(1306));
  GameSpeedLevel = 0;
  EXPECT_FALSE(RunSystemMenuCommand(nullptr, 1310 + 1));  // not an item of the menu
}

TEST(SystemMenuModel, PriorityAndTimerItemsFlipAndMarkTheirState) {
  g_SystemMenu.Build();
  HighPriorityOption = 1;
  WindowsTimerMode = 0;
  RunSystemMenuCommand(nullptr, SysMenuPriority);
  EXPECT_EQ(HighPriorityOption.load(), 0);
  EXPECT_TRUE(g_SystemMenu.Checked(SysMenuPriority));  // checked while the option is off
  RunSystemMenuCommand(nullptr, SysMenuPriority);
  EXPECT_EQ(HighPriorityOption.load(), 1);
  EXPECT_FALSE(g_SystemMenu.Checked(SysMenuPriority));
  RunSystemMenuCommand(nullptr, SysMenuTimer);
  EXPECT_EQ(WindowsTimerMode.load(), 1);
  EXPECT_TRUE(g_SystemMenu.Checked(SysMenuTimer));
  RunSystemMenuCommand(nullptr, SysMenuTimer);
  EXPECT_EQ(WindowsTimerMode.load(), 0);
}

TEST(SystemMenuCentring, OddRemaindersAndAreasSmallerThanTheWindow) {
  struct Case {
    int w, h;
    platform::Rect area;  // left, top, width, height
    platform::Rect want;  // left, top, width, height of the client area
  } cases[] = {
      {640, 480, {0, 0, 1280, 1024}, {320, 285, 640, 480}},     // (1280 - 648) / 2 + 4, (1024 - 514) / 2 + 30
      {640, 480, {100, 50, 1281, 1025}, {420, 335, 640, 480}},  // odd remainders truncated, area offset
      {640, 480, {0, 0, 600, 400}, {4, 30, 592, 366}},          // outer size held to the area
  };
  for (const Case& c : cases) {
    const platform::Rect r = CentredClient(c.w, c.h, c.area, 4, 30, 4, 4);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
}

// A headless main window for the commands that change the window.
class SystemMenuWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = test::OpenMainWindow(320, 240);
    ASSERT_NE(window_, nullptr);
    g_DisplayModes.Setup(window_, 320, 240, kStyleWindowedGdi, kStyleFullScreen);
    g_Renderer.Setup(window_, 320, 240);
    ResetMainWindowState();
    std::snprintf(g_SaveFolder, sizeof g_SaveFolder, "%s", dir_.path().c_str());
    std::snprintf(Settings().DirectXFileName, sizeof Settings().DirectXFileName, "dx.dat");
    platform::ClearShownMessageBoxes();
  }
  void TearDown() override {
    g_Direct3DPresenter.Release();
    Direct3DMode = 0;
    g_DisplayModes.State = 2;
    g_SaveFolder[0] = '\0';
    Settings().DirectXFileName[0] = '\0';
    g_MainWindow = nullptr;
    platform::DestroyWindow(window_);
    platform::UiShutdown();
  }
  std::string ReadDx() {
    std::ifstream in(dir_ / "dx.dat", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir dir_;
  platform::Window* window_ = nullptr;
};

TEST_F(SystemMenuWindowTest, TheRendererSwitchRewritesOnlyItsByte) {
  const std::string tail("\x10\x00\x00\x00\x05\x00\x00\x00", 8);  // frame interval and step sleep
  test::WriteFile(dir_ / "dx.dat", std::string(1, '\x01') + tail);
  Direct3DMode = 0;
  g_SystemMenu.Build();
  g_SystemMenu.SetStartMarks(0);
  // Accelerated on: the file's first byte follows when the presenter could
  // be made; otherwise nothing is written and the marks stay GDI's.
  test::WriteFile(dir_ / "dx.dat", std::string(1, '\x00') + tail);
  RunSystemMenuCommand(window_, SysMenuDirectX);
  const bool madeIt = Direct3DMode.load() == 1;
  EXPECT_EQ(ReadDx(), std::string(1, madeIt ? '\x01' : '\x00') + tail);
  EXPECT_EQ(g_SystemMenu.Checked(SysMenuDirectX), !madeIt);
  EXPECT_EQ(g_SystemMenu.Grayed(SysMenuFullScreen), !madeIt);
  // And off again: byte 0 becomes 0, the rest stays.
  Direct3DMode = 1;
  g_SystemMenu.SetStartMarks(1);
  RunSystemMenuCommand(window_, SysMenuDirectX);
  EXPECT_EQ(Direct3DMode.load(), 0);
  EXPECT_EQ(ReadDx(), std::string(1, '\x00') + tail);
  EXPECT_TRUE(g_SystemMenu.Checked(SysMenuDirectX));
  EXPECT_TRUE(g_SystemMenu.Grayed(SysMenuOptimize));
  // With GDI full screen on, the switch does nothing.
  g_DisplayModes.State = 1;
  RunSystemMenuCommand(window_, SysMenuDirectX);
  EXPECT_EQ(Direct3DMode.load(), 0);
  EXPECT_EQ(ReadDx(), std::string(1, '\x00') + tail);
  EXPECT_TRUE(g_SystemMenu.Checked(SysMenuDirectX));
}

TEST_F(SystemMenuWindowTest, TheMenuKeyOpensTheMenuAndRunsTheChoice) {
  g_SystemMenu.Build();
  GameSpeedLevel = 0;
  const uint64_t before = platform::ShownMenuCount();
  platform::SetScriptedMenuChoices({1306});
  MainWndProc(window_, platform::Msg::KeyDown, 0x5D, 1);  // the context-menu key
  EXPECT_EQ(platform::ShownMenuCount(), before + 1);
  EXPECT_EQ(GameSpeedLevel.load(), 2);
  EXPECT_EQ(SystemMenuOpen.load(), 0);
  // A grayed item cannot be chosen; closing the menu chooses nothing.
  g_SystemMenu.SetStartMarks(0);
  platform::SetScriptedMenuChoices({SysMenuFullScreen, 0});
  MainWndProc(window_, platform::Msg::KeyDown, 0x5D, 1);
  MainWndProc(window_, platform::Msg::KeyDown, 0x5D, 1);
  EXPECT_EQ(g_Direct3DPresenter.StretchScreen.load(), 0);
  EXPECT_EQ(GameSpeedLevel.load(), 2);
  GameSpeedLevel = 0;
}

TEST(TitleBar, HoverDecisionsAtTheStripEdges) {
  const int h = kTitleStripHeight;
  struct Case {
    bool stretch, shown, known;
    int x, y;
    int want;
  } cases[] = {
      {true, false, true, 10, h - 1, 1},      // last row of the strip shows it
      {true, true, true, 10, h - 1, 0},       // already shown
      {true, true, true, 10, h, -1},          // the row below hides it
      {true, false, true, 10, h, 0},
      {true, false, true, 799, 0, 1},         // last column
      {true, true, true, 800, 0, -1},         // beyond the client width
      {false, false, true, 10, 0, 0},         // no StretchScreen: never shown
      {false, true, true, 10, 0, -1},         // StretchScreen ended: removed
      {true, false, false, 10, 0, 0},         // the pointer never seen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TitleBarHoverDecision(c.stretch, c.shown, c.known, c.x, c.y, 800), c.want)
        << c.stretch << c.shown << " at " << c.x << "," << c.y;
  }
}

TEST(TitleBar, HitBoxesOfTheStrip) {
  using platform::StripHit;
  const int w = 800, h = kTitleStripHeight, b = platform::kStripBoxWidth;
  struct Case {
    int x, y;
    StripHit want;
  } cases[] = {
      {0, 0, StripHit::Caption},       {w - 3 * b - 1, h - 1, StripHit::Caption},
      {w - 3 * b, 0, StripHit::Minimize}, {w - 2 * b - 1, 0, StripHit::Minimize},
      {w - 2 * b, 0, StripHit::Restore},  {w - b - 1, 0, StripHit::Restore},
      {w - b, 0, StripHit::Close},        {w - 1, h - 1, StripHit::Close},
      {w, 0, StripHit::None},             {10, h, StripHit::None},  {-1, 0, StripHit::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::HitTestStrip(w, h, c.x, c.y), c.want) << c.x << "," << c.y;
  }
}

TEST_F(SystemMenuWindowTest, TheTitleBarIsDestroyedOnEveryHide) {
  EXPECT_FALSE(ShowTitleBar(true));  // not in StretchScreen
  EXPECT_EQ(platform::LiveTitleStrips(), 0);
  g_Direct3DPresenter.StretchScreen = 1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(MainWndProc(window_, platform::Msg::Command, WndCmdShowTitleBar, 0), 1);
    EXPECT_EQ(MainWndProc(window_, platform::Msg::Command, WndCmdShowTitleBar, 0), 0);  // one at a time
    EXPECT_EQ(g_Direct3DPresenter.TitleBarShown.load(), 1);
    EXPECT_EQ(platform::LiveTitleStrips(), 1);
    EXPECT_EQ(MainWndProc(window_, platform::Msg::Command, WndCmdHideTitleBar, 0), 1);
    EXPECT_EQ(platform::LiveTitleStrips(), 0);
    EXPECT_EQ(g_Direct3DPresenter.TitleBarShown.load(), 0);
  }
  EXPECT_EQ(MainWndProc(window_, platform::Msg::Command, WndCmdHideTitleBar, 0), 0);
  g_Direct3DPresenter.StretchScreen = 0;
}

}  // namespace
}  // namespace zavo

// Xlib after everything that names StripHit::None: its macros take common words.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zavo {
namespace {

// The top-level window of the given height (the title bar's strip) and its
// width; 0 when there is none.
::Window FindStrip(Display* display, int height, int* width = nullptr) {
  ::Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count) == 0) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable &&
        a.height == height) {
      found = children[i];
      if (width != nullptr) *width = a.width;
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// The window manager's part of full screen, for a display server that runs
// none: the requests to add or remove the full-screen state are counted and
// carried out (the window covers the screen, or gets its size back).
class FullScreenKeeper {
 public:
  explicit FullScreenKeeper(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XFlush(display_);
    thread_ = std::thread([this] { Run(); });
  }
  ~FullScreenKeeper() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  int Added() const { return added_.load(); }
  int Removed() const { return removed_.load(); }

 private:
  void Run() {
    const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    while (!stop_) {
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type != ClientMessage || e.xclient.message_type != state ||
          (Atom(e.xclient.data.l[1]) != full && Atom(e.xclient.data.l[2]) != full)) {
        continue;
      }
      const ::Window w = e.xclient.window;
      if (e.xclient.data.l[0] == 1) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display_, w, &a) != 0) {
          saved_[0] = a.x, saved_[1] = a.y, saved_[2] = a.width, saved_[3] = a.height;
        }
        XMoveResizeWindow(display_, w, 0, 0, unsigned(DisplayWidth(display_, 0)),
                          unsigned(DisplayHeight(display_, 0)));
        ++added_;
      } else if (e.xclient.data.l[0] == 0) {
        XMoveResizeWindow(display_, w, saved_[0], saved_[1], unsigned(saved_[2]), unsigned(saved_[3]));
        ++removed_;
      }
      XFlush(display_);
    }
  }

  Display* display_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> added_{0}, removed_{0};
  int saved_[4] = {0, 0, 1, 1};
};

// The real engine under X: the menu key opens the menu, Down and Enter
// choose Full Screen; in full screen the pointer at the top edge brings the
// title bar, whose restore box ends full screen, after which the top edge
// brings no bar and the window has its size back.
TEST(SystemMenuOnScreen, FullScreenFromTheMenuAndBackThroughTheTitleBar) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // As the other runs of the engine under X: the desktop bus's memory and
  // the instrumented engine's pace do not suit these checks.
  GTEST_SKIP() << "not under a sanitizer";
#endif
  const std::string xvfb = test::FindXvfbWith({"xwininfo"});
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb or xwininfo not installed";
  test::XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  const char* kTitle = "Menu Screen Test";
  test::TempDir game, runtime;
  test::WriteSystemDat(game.path(),
                       "Title = Menu Screen Test\nGameId = menuscreen\nGameWidth = 320\nGameHeight = 240\n"
                       "DirectXFileName = dx.dat\nKeyMaterial = MenuScreenKey\n");
  test::WriteScenario(game.path(), 0, "*start:\nloop:\nWait 100\nGOTO @loop\n");
  test::WriteFile(game / "dx.dat", std::string(1, '\x01'));
  test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(server.display(), runtime.path()));
  auto waitFor = [&](const std::function<bool()>& ok, int tries = 300) {
    for (int i = 0; i < tries && engine.Running(); ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  platform::Rect client;
  auto windowIs = [&](int w, int h) {
    return test::FindWindow(server.display(), kTitle, client) && client.Width() == w && client.Height() == h;
  };
  ASSERT_TRUE(waitFor([&] { return windowIs(320, 240); })) << engine.Stderr();
  const platform::Rect windowed = client;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the script has started

  XSetErrorHandler(IgnoreXErrors);
  FullScreenKeeper keeper(server.display());
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  // Back and forth inside the window's top strip, so the window sees the
  // pointer move there.
  int wiggle = 0;
  auto pointAtTop = [&] {
    test::FindWindow(server.display(), kTitle, client);
    wiggle ^= 1;
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, client.left + 100 + wiggle,
                 client.top + 5);
    XFlush(display);
  };
  // Before full screen the top edge brings no bar.
  EXPECT_FALSE(waitFor([&] { pointAtTop(); return FindStrip(display, kTitleStripHeight) != 0; }, 10));

  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 0, 0);  // off the menu
  ASSERT_TRUE(test::PressKeyIn(server.display(), kTitle, XK_Menu));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(test::PressKeyIn(server.display(), kTitle, XK_Down));
  ASSERT_TRUE(test::PressKeyIn(server.display(), kTitle, XK_Return));

  ::Window strip = 0;
  int stripWidth = 0;
  ASSERT_TRUE(waitFor([&] {
    pointAtTop();
    strip = FindStrip(display, kTitleStripHeight, &stripWidth);
    return strip != 0;
  })) << "no title bar in full screen\n" << engine.Stderr();
  EXPECT_EQ(keeper.Added(), 1);
  EXPECT_EQ(client.Width(), 1024);
  EXPECT_EQ(client.Height(), 768);

  // Onto the restore box, then a click there (SDL places a press where the
  // pointer last moved).
  const int restoreX = stripWidth - platform::kStripBoxWidth * 3 / 2;
  XWarpPointer(display, 0, strip, 0, 0, 0, 0, restoreX, 10);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  test::SendLeftClick(display, strip, restoreX, 10, 100);
  EXPECT_TRUE(waitFor([&] { return FindStrip(display, kTitleStripHeight) == 0; })) << engine.Stderr();
  EXPECT_FALSE(waitFor([&] { pointAtTop(); return FindStrip(display, kTitleStripHeight) != 0; }, 10))
      << "full screen did not end";
  EXPECT_EQ(keeper.Removed(), 1);
  EXPECT_TRUE(waitFor([&] { return windowIs(windowed.Width(), windowed.Height()); }));
  XCloseDisplay(display);
  test::RequestWindowClose(server.display(), kTitle);
  int code = -1;
  engine.WaitExit(10000, &code);
}

}  // namespace
}  // namespace zavo
