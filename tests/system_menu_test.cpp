// The system menu: its items and marks, the commands behind them on a
// headless main window, the centring of the size reset, and one run of the
// real engine under X in which the menu switches to full screen and back.
#include <SDL.h>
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
#include "shell/engine_threads.h"
#include "shell/input_state.h"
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

// The bar's boxes act through the main window's messages. Their handlers
// run inside SDL's event watch while other threads post to the main window
// all the time: taking the message lock there, in the opposite order to a
// posting thread, could stop both for good (the thread sanitizer reports the
// two orders). A click on the minimise box, with frames being posted
// meanwhile, minimises the game and takes the bar away.
TEST_F(SystemMenuWindowTest, TheBarsMinimiseBoxActsWhileOtherThreadsPost) {
  Direct3DMode = 1;
  if (!g_Direct3DPresenter.Create(window_, 320, 240, kStyleWindowedD3D, 1)) GTEST_SKIP() << "no renderer";
  g_Direct3DPresenter.StretchScreen = 1;
  // The pointer rests on the bar, so the hover thread keeps it.
  g_MouseState.CursorX = 50;
  g_MouseState.CursorY = 5;
  g_MouseState.CursorKnown = 1;
  ASSERT_EQ(MainWndProc(window_, platform::Msg::Command, WndCmdShowTitleBar, 0), 1);
  SDL_Window* strip = nullptr;
  for (uint32_t id = 1; id < 64 && strip == nullptr; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    int width = 0, height = 0;
    if (w != nullptr) SDL_GetWindowSize(w, &width, &height);
    if (height == kTitleStripHeight) strip = w;
  }
  ASSERT_NE(strip, nullptr);
  QuitFlag = 0;
  std::thread hover(TitleBarHoverThread);
  std::atomic<bool> posting{true};
  std::thread poster([&] {
    while (posting.load()) {
      platform::PostMessage(window_, platform::Msg::Null, 0, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int width = 0, height = 0;
  SDL_GetWindowSize(strip, &width, &height);
  SDL_Event click{};
  click.button.windowID = SDL_GetWindowID(strip);
  click.button.button = SDL_BUTTON_LEFT;
  click.button.x = width - 3 * platform::kStripBoxWidth + platform::kStripBoxWidth / 2;
  click.button.y = 10;
  click.type = SDL_MOUSEBUTTONDOWN;
  SDL_PushEvent(&click);
  click.type = SDL_MOUSEBUTTONUP;
  SDL_PushEvent(&click);
  bool gone = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!gone && std::chrono::steady_clock::now() < end) {
    while (platform::PeekMessage()) {
      platform::Message m;
      if (!platform::GetMessage(m)) break;
      platform::DispatchMessage(m);
    }
    gone = platform::LiveTitleStrips() == 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  posting = false;
  poster.join();
  QuitFlag = 1;
  hover.join();
  QuitFlag = 0;
  EXPECT_TRUE(gone) << platform::LiveTitleStrips() << " title strips still open";
  EXPECT_EQ(g_Direct3DPresenter.TitleBarShown.load(), 0);
  g_Direct3DPresenter.StretchScreen = 0;
}

}  // namespace
}  // namespace zavo

// Xlib after everything that names StripHit::None: its macros take common words.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

bool operator==(const platform::Rect& a, const platform::Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The real engine under X: a 320 x 240 game with accelerated presentation
// showing the quarters picture, and what a player does to it with the
// keyboard and the pointer. Every wait ends when the screen shows what it
// waits for, or after a deadline generous enough for a busy machine.
class GameOnScreen {
 public:
  static constexpr const char* kTitle = "Menu Screen Test";

  // The still scene: the picture, and nothing more.
  static constexpr const char* kStillScene =
      "*start:\nLoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nDisp\nloop:\nWait 100\nGOTO @loop\n";

  GameOnScreen(const std::string& display, const test::TempDir& game, const test::TempDir& runtime,
               const char* scenario = kStillScene)
      : display_(display), shotPath_(runtime / "shot.ppm") {
    test::WriteSystemDat(game.path(),
                         "Title = Menu Screen Test\nGameId = menuscreen\nGameWidth = 320\nGameHeight = 240\n"
                         "DirectXFileName = dx.dat\nKeyMaterial = MenuScreenKey\n");
    test::WriteScenario(game.path(), 0, scenario);
    test::WriteFile(game / "bg.cg", test::QuartersPicture(320, 240));
    test::WriteFile(game / "dot.cg", test::SolidPictureFile(8, 8, 255, 255, 255));
    test::WriteFile(game / "dx.dat", std::string(1, '\x01'));
    XSetErrorHandler(IgnoreXErrors);
    x_ = XOpenDisplay(display.c_str());
    engine_ = std::make_unique<test::EngineProcess>(game.path(), std::vector<std::string>{},
                                                    test::EngineOnDisplay(display, runtime.path()));
  }
  ~GameOnScreen() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  Display* x() { return x_; }
  test::EngineProcess& engine() { return *engine_; }

  bool WaitFor(const std::function<bool()>& ok, int tries = 300) {
    for (int i = 0; i < tries && engine_->Running(); ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The window's client area in root coordinates.
  platform::Rect Client() {
    platform::Rect client;
    test::FindWindow(display_, kTitle, client);
    return client;
  }
  // The picture fills view (screen coordinates) and the rest of the client is black.
  bool Shows(const platform::Rect& view) {
    test::Screenshot shot;
    return shot.Load(display_, shotPath_) && test::ShowsQuarters(shot, Client(), view, 320, 240);
  }
  bool ShowsAt(const platform::Rect& client, const platform::Rect& view) {
    return Client() == client && Shows(view);
  }
  // The menu, dropped from the client area's corner: its dark face where
  // the picture's red quarter would show.
  bool MenuShown() {
    const platform::Rect client = Client();
    test::Screenshot shot;
    if (!shot.Load(display_, shotPath_)) return false;
    const uint32_t at = shot.At(client.left + 8, client.top + 60);
    return at != 0xCC3366u && (at & 0x808080u) == 0;
  }
  // The menu key; once the menu shows, Down `downs` times and Enter.
  bool Choose(int downs) {
    if (!test::PressKeyIn(display_, kTitle, XK_Menu) || !WaitFor([&] { return MenuShown(); })) return false;
    for (int i = 0; i < downs; ++i) test::PressKeyIn(display_, kTitle, XK_Down);
    return test::PressKeyIn(display_, kTitle, XK_Return);
  }
  // The pointer, back and forth inside the window's top strip, so the
  // window sees it move there.
  void PointAtTop() {
    const platform::Rect client = Client();
    wiggle_ ^= 1;
    XWarpPointer(x_, 0, DefaultRootWindow(x_), 0, 0, 0, 0, client.left + 100 + wiggle_, client.top + 5);
    XFlush(x_);
  }
  // Points at the top until the title bar shows; its window and width.
  ::Window WaitForStrip(int* width) {
    ::Window strip = 0;
    WaitFor([&] {
      PointAtTop();
      strip = FindStrip(x_, kTitleStripHeight, width);
      return strip != 0;
    });
    return strip;
  }
  // Onto a box of the bar (0 minimise, 1 restore) as it is now, then a click
  // there. SDL places a press where the pointer last moved: the server has
  // moved it before it sends the press, so the game hears of the move first.
  // False when there is no bar.
  bool ClickStripBox(int box) {
    int width = 0;
    const ::Window strip = FindStrip(x_, kTitleStripHeight, &width);
    if (strip == 0) return false;
    const int x = width - platform::kStripBoxWidth * (3 - box) + platform::kStripBoxWidth / 2;
    XWarpPointer(x_, 0, strip, 0, 0, 0, 0, x, 10);
    XSync(x_, False);
    test::SendLeftClick(x_, strip, x, 10, 100);
    return true;
  }
  // Where the window is, or that the game has ended and what it said, for
  // failure messages.
  std::string Where() {
    int code = -1;
    if (engine_->WaitExit(0, &code)) {
      return "the game has ended with status " + std::to_string(code) + ":\n" + engine_->Stderr();
    }
    const platform::Rect c = Client();
    return "the client at " + std::to_string(c.left) + "," + std::to_string(c.top) + " " +
           std::to_string(c.Width()) + "x" + std::to_string(c.Height()) + "\n";
  }
  void Close() {
    test::RequestWindowClose(display_, kTitle);
    int code = -1;
    engine_->WaitExit(10000, &code);
  }

 private:
  std::string display_, shotPath_;
  Display* x_ = nullptr;
  std::unique_ptr<test::EngineProcess> engine_;
  int wiggle_ = 0;
};

platform::Rect Moved(const platform::Rect& r, int x, int y) {
  return platform::Rect{r.left + x, r.top + y, r.right + x, r.bottom + y};
}

// What a window manager is asked for, as its pager or a user's click asks.
void AskWindowManager(Display* display, ::Window window, const char* message, long a, long b, long c) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display, message, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = a;
  e.xclient.data.l[1] = b;
  e.xclient.data.l[2] = c;
  e.xclient.data.l[3] = 2;  // from a pager: the user's own request
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display);
}

bool Iconic(Display* display, ::Window window) {
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool iconic = false;
  if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && count >= 1) {
    iconic = *reinterpret_cast<long*>(data) == IconicState;
  }
  if (data != nullptr) XFree(data);
  return iconic;
}

// An X server of the test's own (with a window manager for the tests that
// want one) and the game in it, up in its window with the whole picture.
class SystemMenuOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    const std::string xvfb = test::XvfbForEngineWindow({"xwininfo", "xwd", "convert"}, whyNot);
    if (xvfb.empty()) GTEST_SKIP() << whyNot;
    server_ = std::make_unique<test::XServer>(xvfb);
    ASSERT_TRUE(server_->ok()) << "Xvfb did not start";
    if (WithWindowManager()) {
      manager_ = std::make_unique<test::WindowManager>(server_->display());
      if (!manager_->ok()) GTEST_SKIP() << "no window manager (openbox) installed";
    }
    game_ = std::make_unique<GameOnScreen>(server_->display(), dir_, runtime_, Scenario());
    ASSERT_NE(game_->x(), nullptr);
    ASSERT_TRUE(game_->WaitFor([&] {
      windowed_ = game_->Client();
      return windowed_.Width() == 320 && windowed_.Height() == 240 && game_->Shows(windowed_);
    })) << "the game is not up with its picture: " << game_->Where() << game_->engine().Stderr();
  }
  void TearDown() override {
    if (game_ != nullptr) game_->Close();
  }
  virtual bool WithWindowManager() const { return false; }
  virtual const char* Scenario() const { return GameOnScreen::kStillScene; }

  // Full Screen from the menu (the pointer away from where the menu drops).
  bool FullScreen() {
    XWarpPointer(game_->x(), 0, DefaultRootWindow(game_->x()), 0, 0, 0, 0, 0, 0);
    return game_->Choose(1);
  }
  // The title bar's box (0 minimise, 1 restore) clicked; false without a bar.
  bool ClickBarBox(int box) {
    int width = 0;
    return game_->WaitForStrip(&width) != 0 && game_->ClickStripBox(box);
  }

  const platform::Rect screen_{0, 0, 1024, 768};
  test::TempDir dir_, runtime_;
  std::unique_ptr<test::XServer> server_;
  std::unique_ptr<test::WindowManager> manager_;
  std::unique_ptr<GameOnScreen> game_;
  platform::Rect windowed_;
};

class UnderAWindowManager : public SystemMenuOnScreen {
 protected:
  bool WithWindowManager() const override { return true; }
};

// Without a window manager nobody carries out a full-screen request: the
// menu's Full Screen makes the window cover the display itself, with the
// picture scaled over it, not cropped inside the old window. The menu still
// opens there. The title bar's restore box ends full screen: the window is
// back where it was, and the top edge brings no bar.
TEST_F(SystemMenuOnScreen, FullScreenFromTheMenuAndBackThroughTheTitleBar) {
  GameOnScreen& game = *game_;
  Display* display = game.x();
  // Before full screen the top edge brings no bar.
  EXPECT_FALSE(game.WaitFor([&] { game.PointAtTop(); return FindStrip(display, kTitleStripHeight) != 0; }, 10));

  ASSERT_TRUE(FullScreen()) << "no menu: " << game.Where();
  EXPECT_TRUE(game.WaitFor([&] { return game.ShowsAt(screen_, screen_); }))
      << "the picture does not cover the display: " << game.Where() << game.engine().Stderr();

  // The menu opens over the full screen (its dark face over the red
  // quarter) and Escape closes it.
  ASSERT_TRUE(test::PressKeyIn(server_->display(), GameOnScreen::kTitle, XK_Menu));
  EXPECT_TRUE(game.WaitFor([&] { return game.MenuShown(); })) << "no menu in full screen";
  ASSERT_TRUE(test::PressKeyIn(server_->display(), GameOnScreen::kTitle, XK_Escape));
  EXPECT_TRUE(game.WaitFor([&] { return game.Shows(screen_); })) << "the menu stayed: " << game.Where();

  int stripWidth = 0;
  ASSERT_NE(game.WaitForStrip(&stripWidth), 0u) << "no title bar in full screen\n" << game.engine().Stderr();
  EXPECT_EQ(stripWidth, 1024);
  ASSERT_TRUE(game.ClickStripBox(1)) << "the title bar went before its restore box was clicked";
  EXPECT_TRUE(game.WaitFor([&] { return FindStrip(display, kTitleStripHeight) == 0; }))
      << "the title bar stayed: " << game.Where() << game.engine().Stderr();
  // Back where it was, whole on the screen, with the whole picture.
  EXPECT_TRUE(game.WaitFor([&] { return game.ShowsAt(windowed_, windowed_); }))
      << "now at " << game.Client().left << "," << game.Client().top << " " << game.Client().Width() << "x"
      << game.Client().Height();
  EXPECT_FALSE(game.WaitFor([&] { game.PointAtTop(); return FindStrip(display, kTitleStripHeight) != 0; }, 10))
      << "full screen did not end";
}

// A window left after full screen is still the windowed one: its size
// hints leave the size free, and when the display server resizes it the
// picture is scaled into the new client area, with accelerated presentation
// (to fill it at the game's aspect) and, after the menu has switched that
// off, without (down to fit, never above 1:1, centred).
TEST_F(SystemMenuOnScreen, AfterFullScreenTheWindowResizesAndThePictureFollowsInBothPresenters) {
  GameOnScreen& game = *game_;
  ASSERT_TRUE(FullScreen()) << "no menu: " << game.Where();
  ASSERT_TRUE(game.WaitFor([&] { return game.Client() == screen_; })) << game.Where() << game.engine().Stderr();
  ASSERT_TRUE(ClickBarBox(1));  // restore
  ASSERT_TRUE(game.WaitFor([&] { return game.Client() == windowed_; })) << game.Where() << game.engine().Stderr();
  EXPECT_FALSE(test::SizeIsPinned(server_->display(), GameOnScreen::kTitle));

  const int x = windowed_.left, y = windowed_.top;
  struct Case {
    int width, height;
    platform::Rect view;  // client coordinates
  };
  auto resizeAndLook = [&](const Case& c, const char* presenter) {
    ASSERT_TRUE(test::ResizeWindow(server_->display(), GameOnScreen::kTitle, c.width, c.height));
    const platform::Rect client{x, y, x + c.width, y + c.height};
    EXPECT_TRUE(game.WaitFor([&] { return game.ShowsAt(client, Moved(c.view, x, y)); }))
        << c.width << "x" << c.height << " " << presenter << ": " << game.Where();
  };
  const Case accelerated[] = {
      {640, 400, {53, 0, 53 + 533, 400}},    // taller than wide: bars left and right
      {400, 500, {0, 100, 400, 100 + 300}},  // bars above and below
  };
  for (const Case& c : accelerated) resizeAndLook(c, "accelerated");

  // DirectX off (two items further down), then each size in turn.
  ASSERT_TRUE(game.Choose(2)) << "no menu: " << game.Where();
  const Case plain[] = {
      {240, 200, {0, 10, 240, 10 + 180}},        // scaled down to the width
      {200, 240, {0, 45, 200, 45 + 150}},
      {400, 300, {40, 30, 40 + 320, 30 + 240}},  // not above 1:1: centred
  };
  for (const Case& c : plain) resizeAndLook(c, "without acceleration");
}

// Under a window manager: the title bar's minimise box takes the game off
// the screen and the bar with it, for as long as the game stays minimised;
// the game comes back in full screen. Left through the bar, the window is
// still the windowed one, which the window manager maximises, the picture
// filling it at the game's aspect.
TEST_F(UnderAWindowManager, TheTitleBarGoesWithTheMinimisedGameAndTheWindowStillMaximises) {
  GameOnScreen& game = *game_;
  Display* display = game.x();
  // The game's window as it is now, looked up at every use.
  auto window = [&] { return test::FindXWindow(display, GameOnScreen::kTitle); };
  ASSERT_NE(window(), 0u);
  ASSERT_TRUE(FullScreen()) << "no menu: " << game.Where();
  ASSERT_TRUE(game.WaitFor([&] { return game.ShowsAt(screen_, screen_); })) << game.Where() << game.engine().Stderr();
  ASSERT_TRUE(ClickBarBox(0)) << "no title bar in full screen";  // minimise
  // Minimised, and no bar on the desktop: seen so ten looks in a row.
  int bareLooks = 0;
  EXPECT_TRUE(game.WaitFor([&] {
    const bool bare = Iconic(display, window()) && FindStrip(display, kTitleStripHeight) == 0;
    bareLooks = bare ? bareLooks + 1 : 0;
    return bareLooks == 10;
  })) << "the title bar stayed on the desktop";

  // Back through the window manager, with the pointer away from the top.
  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 512, 600);
  AskWindowManager(display, window(), "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
  ASSERT_TRUE(game.WaitFor([&] { return !Iconic(display, window()) && game.ShowsAt(screen_, screen_); }))
      << "the game did not come back in full screen: " << game.Where();
  ASSERT_TRUE(ClickBarBox(1));  // restore
  ASSERT_TRUE(game.WaitFor([&] {
    const platform::Rect c = game.Client();
    return c.Width() == 320 && c.Height() == 240 && game.Shows(c);
  })) << game.Where() << game.engine().Stderr();

  const long add = 1;
  const Atom vertically = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontally = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  AskWindowManager(display, window(), "_NET_WM_STATE", add, long(vertically), long(horizontally));
  platform::Rect client, view;
  EXPECT_TRUE(game.WaitFor([&] {
    client = game.Client();
    if (client.Width() < 800 || client.Height() < 600) return false;
    // The game's aspect at the full height, centred; or the full width.
    const int w = client.Width(), h = client.Height(), width = int(320.0 / 240.0 * h);
    if (width <= w) {
      view = platform::Rect{client.left + (w - width) / 2, client.top, client.left + (w - width) / 2 + width,
                            client.bottom};
    } else {
      const int height = int(240.0 / 320.0 * w);
      view = platform::Rect{client.left, client.top + (h - height) / 2, client.right,
                            client.top + (h - height) / 2 + height};
    }
    return game.Shows(view);
  })) << "not maximised: " << client.Width() << "x" << client.Height();
}

}  // namespace
}  // namespace zavo

namespace zavo {
namespace {

// A scene that draws a frame at each click or advance key: a white dot in
// the picture's lower right corner, shown and hidden in turn.
class ClickedSceneOnScreen : public SystemMenuOnScreen {
 protected:
  const char* Scenario() const override {
    return "*start:\nLoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nLoadOBJ 1, \"dot.cg\"\nObjPosDest 1, 300, 220\nDisp\n"
           "loop:\nWaitInput 100000\nShowOBJ 1, 1\nDisp\nWaitInput 100000\nShowOBJ 1, 0\nDisp\nGOTO @loop\n";
  }
};

// Without a window manager the title bar is a window of the game's own that
// the pointer brings and takes away: where it was, the picture comes back
// (also when a frame was drawn just before, with nothing since); the
// keyboard stays with the game, in full screen after the bar has gone and
// in the window after its restore box was clicked.
TEST_F(ClickedSceneOnScreen, TheKeyboardStaysWithTheGameAfterTheTitleBar) {
  GameOnScreen& game = *game_;
  Display* display = game.x();
  test::Screenshot shot;
  // The menu's dark face over the red quarter, at (8, 60) of the client.
  auto menuShown = [&] {
    const platform::Rect c = game.Client();
    return shot.Load(server_->display(), runtime_ / "shot.ppm") && shot.At(c.left + 8, c.top + 60) != 0xCC3366u &&
           (shot.At(c.left + 8, c.top + 60) & 0x808080u) == 0;
  };
  auto menuOpensAndCloses = [&](const char* when) {
    ASSERT_TRUE(test::PressKey(server_->display(), XK_Menu));
    EXPECT_TRUE(game.WaitFor(menuShown, 100)) << "no menu " << when << "\n" << game.engine().Stderr();
    ASSERT_TRUE(test::PressKey(server_->display(), XK_Escape));
    EXPECT_TRUE(game.WaitFor([&] { return !menuShown(); }, 100)) << "the menu stayed " << when;
  };
  ASSERT_TRUE(FullScreen());
  ASSERT_TRUE(game.WaitFor([&] { return game.ShowsAt(screen_, screen_); })) << game.engine().Stderr();
  // A click away from the top: the scene's frame, the dot at (300, 220) of
  // the game, (960, 704) of the screen.
  ASSERT_TRUE(test::ClickIn(server_->display(), GameOnScreen::kTitle, 512, 600));
  ASSERT_TRUE(game.WaitFor([&] { return shot.Load(server_->display(), runtime_ / "shot.ppm") && shot.At(970, 714) == 0xFFFFFFu; }))
      << "no frame after the click";
  ASSERT_NE(game.WaitForStrip(nullptr), 0u) << "no title bar in full screen";
  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 512, 600);
  XFlush(display);
  ASSERT_TRUE(game.WaitFor([&] { return FindStrip(display, kTitleStripHeight) == 0; })) << "the bar stayed";
  // Where the bar was, the picture again (the scene draws no new frame).
  uint32_t underBar = 0;
  EXPECT_TRUE(game.WaitFor([&] {
    underBar = shot.Load(server_->display(), runtime_ / "shot.ppm") ? shot.At(100, 10) : 0;
    return underBar == test::QuarterColour(100 * 320 / 1024, 10 * 240 / 768, 320, 240);
  }, 50)) << "the bar is still drawn: " << std::hex << underBar;
  menuOpensAndCloses("in full screen after the bar");

  ASSERT_TRUE(ClickBarBox(1));  // restore
  ASSERT_TRUE(game.WaitFor([&] { return game.ShowsAt(windowed_, windowed_); })) << game.engine().Stderr();
  menuOpensAndCloses("after the bar's restore box");
}

}  // namespace
}  // namespace zavo
