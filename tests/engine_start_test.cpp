// Starts the real engine executable headless in game folders and drives it
// from outside, as a player's desktop would.
#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "display/container_writer.h"
#include "support/game_folder.h"
#include "support/x_server.h"

namespace zavo::test {
namespace {

const char* kGame = R"(
Title = Start Test Game
GameId = starttest
GameWidth = 320
GameHeight = 240
ResourceFolders[0] = seen
KeyMaterial = StartTestKey
)";

// A first scenario that keeps the game running until it is closed.
const char* kIdleScenario = R"(
*start:
Wait 100
GOTO @start
)";

// A script that holds the scheduler on process 0 and so never takes a system
// event: a close request stays pending.
const char* kBusyScenario = R"(
*start:
ProcPriorityON
*spin:
DT[0] = DT[0] + 1
GOTO @spin
)";

void MakeGame(const std::string& folder, const std::string& extra = "",
              const char* scenario = kIdleScenario) {
  WriteSystemDat(folder, std::string(kGame) + extra);
  WriteScenario(folder, 0, scenario);
}

int ThreadCount(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// The engine runs its message loop once its worker threads exist (60 s,
// for a busy machine).
bool WaitForWorkers(EngineProcess& engine, int threads) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (ThreadCount(engine.pid()) >= threads) return true;
    if (!engine.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits up to 20 s for every process of the engine's group to be gone.
bool GroupGone(EngineProcess& engine) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine.GroupAlive() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return !engine.GroupAlive();
}

struct Env {
  TempDir runtime;
  std::vector<std::string> vars() const {
    return {"XDG_RUNTIME_DIR=" + runtime.path(), "XDG_DATA_HOME=" + runtime.path() + "/data"};
  }
};

TEST(EngineStart, MissingSystemDatShowsMessageAndEnds) {
  TempDir game;
  Env env;
  EngineProcess engine(game.path(), {}, env.vars());
  int code = -1;
  ASSERT_TRUE(engine.WaitExit(20000, &code));
  EXPECT_EQ(code, 1);  // a failed start-up says so to whoever started it
  EXPECT_NE(engine.Stderr().find("初期化ファイルの読みこみに失敗しました"), std::string::npos)
      << engine.Stderr();
}

TEST(EngineStart, SenselessSystemDatIsRefusedWithItsMessage) {
  // A button count of 2^32 - 1 once ended in an allocation failure; a width
  // of 0 opened an invisible window.
  const struct {
    const char* from;
    const char* to;
    const char* problem;
  } cases[] = {
      {"GameId", "ButtonCount = -1\nGameId", "ButtonCount 4294967295 is outside 0..65536"},
      {"GameWidth = 320", "GameWidth = 0", "GameWidth 0 is outside 1..8192"},
  };
  for (const auto& c : cases) {
    TempDir game;
    Env env;
    std::string description = kGame;
    description.replace(description.find(c.from), std::strlen(c.from), c.to);
    WriteSystemDat(game.path(), description);
    EngineProcess engine(game.path(), {}, env.vars());
    int code = -1;
    ASSERT_TRUE(engine.WaitExit(20000, &code)) << c.to;
    EXPECT_EQ(code, 1) << c.to;
    EXPECT_NE(engine.Stderr().find("初期化ファイルの読みこみに失敗しました"), std::string::npos) << engine.Stderr();
    EXPECT_NE(engine.Stderr().find(c.problem), std::string::npos) << engine.Stderr();
  }
  TempDir game;
  Env env;
  WriteFile(game / "system.dat", "");
  EngineProcess engine(game.path(), {}, env.vars());
  int code = -1;
  ASSERT_TRUE(engine.WaitExit(20000, &code));
  EXPECT_EQ(code, 1);
  EXPECT_NE(engine.Stderr().find("system.dat holds 0 bytes"), std::string::npos) << engine.Stderr();
}

// A termination signal ends the game through the quit path without the
// exit question (which No would answer here), whatever the script does.
TEST(EngineStart, TerminationSignalEndsTheGameWithoutAsking) {
  struct Case {
    int signal;
    const char* scenario;
  };
  const Case cases[] = {
      {SIGTERM, kIdleScenario},
      {SIGINT, kBusyScenario},  // a script that never takes a system event
      {SIGHUP, kIdleScenario},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    TempDir game;
    Env env;
    MakeGame(game.path(), "", c.scenario);
    std::vector<std::string> vars = env.vars();
    vars.push_back("ZAVO_MSGBOX_ANSWERS=no,no");
    EngineProcess engine(game.path(), {}, vars);
    ASSERT_TRUE(WaitForWorkers(engine, 8)) << engine.Stderr();
    engine.Signal(c.signal);
    int code = -1;
    ASSERT_TRUE(engine.WaitExit(20000, &code)) << engine.Stderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(engine.Stderr().find("を終了しますか"), std::string::npos) << engine.Stderr();
  }
}

// The display server's close request, in a real window: the script asks;
// where the system cannot show the box it is drawn in the game window and
// waits for the player. A script that never takes the event leaves it
// pending, and a second request quits.
class EngineInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // The engine under X keeps memory of the desktop bus's to the end, which
    // the leak check counts against its exit status.
    GTEST_SKIP() << "not under the address sanitizer";
#endif
    StartServer();
  }
  void StartServer() {
#if defined(__SANITIZE_THREAD__)
    // The instrumented engine under X takes longer to show its first picture
    // than these screenshot checks wait for.
    GTEST_SKIP() << "not under the thread sanitizer";
#endif
    const std::string xvfb = test::FindXvfbWith({"xwd", "convert"});
    if (xvfb.empty()) {
      GTEST_SKIP() << "Xvfb, xwd or ImageMagick not installed";
    }
    server_ = std::make_unique<XServer>(xvfb);
    ASSERT_TRUE(server_->ok()) << "Xvfb did not start";
  }
  std::unique_ptr<EngineProcess> Start(const std::string& folder) {
    return std::make_unique<EngineProcess>(
        folder, std::vector<std::string>{},
        test::EngineOnDisplay(server_->display(), env_.runtime.path()));
  }
  // The close request, once the window is there to take it (30 s).
  bool Close() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (RequestWindowClose(server_->display(), title_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The game shows a grey picture; a box drawn over it changes the window's
  // brightness. The last brightness seen is kept for failure messages.
  double Brightness() { return seen_ = WindowBrightness(server_->display(), title_); }
  bool WaitFor(EngineProcess& engine, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && engine.Running()) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Polls the window's picture until done holds (about 30 s at most).
  bool See(EngineProcess& engine, const std::function<bool(const WindowPicture&)>& done) {
    for (int i = 0; i < 300 && engine.Running(); ++i) {
      WindowPicture p;
      if (GrabWindow(server_->display(), title_, p) && done(p)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // A drawn box over the game's picture.
  bool WaitForBox(EngineProcess& engine) {
    return See(engine, [](const WindowPicture& p) { return BoxButtons(p).y >= 0; });
  }
  bool WaitForBrightness(EngineProcess& engine, bool grey) {
    return WaitFor(engine, [&] {
      const double b = Brightness();
      return (b > 0.49 && b < 0.51) == grey;
    });
  }
  std::string Seen() const { return "window brightness " + std::to_string(seen_) + "\n"; }

  // A title of each test's own: a running copy of the same game elsewhere
  // would make the engine under test a second copy.
  void MakeWindowGame(const std::string& folder, const char* scenario, const std::string& extra = "") {
    title_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string description = kGame;
    description.replace(description.find("Start Test Game"), 15, title_);
    WriteSystemDat(folder, description + extra);
    WriteScenario(folder, 0, scenario);
  }
  // A grey picture of the game's size.
  static void WriteGreyPicture(const std::string& path) {
    RawPicture grey;
    grey.Width = 320;
    grey.Height = 240;
    grey.Bgr.assign(size_t(320) * 240 * 3, 0x80);
    const std::vector<uint8_t> cg = EncodeCG00(grey);
    WriteFile(path, std::string(cg.begin(), cg.end()));
  }
  std::string title_;  // the game's and so the window's
  double seen_ = -1;
  std::unique_ptr<XServer> server_;
  Env env_;
};

TEST_F(EngineInWindow, CloseAsksInADrawnBoxThatASignalDoesNotWaitFor) {
  TempDir game;
  MakeWindowGame(game.path(), "*start:\nLoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nDisp\nloop:\nWait 100\nGOTO @loop\n");
  WriteGreyPicture(game / "bg.cg");
  auto engine = Start(game.path());
  ASSERT_TRUE(WaitForWorkers(*engine, 8)) << engine->Stderr();
  int early = -1;
  ASSERT_TRUE(WaitForBrightness(*engine, true))
      << "no grey picture: " << Seen() << engine->Stderr() << " exit " << (engine->WaitExit(0, &early) ? early : -1);

  // The question is drawn in the window and waits for the player.
  ASSERT_TRUE(Close());
  ASSERT_TRUE(WaitForBox(*engine)) << "no box over the picture\n" << engine->Stderr();
  EXPECT_FALSE(engine->WaitExit(1000, nullptr));
  EXPECT_EQ(engine->Stderr().find("を終了しますか"), std::string::npos) << engine->Stderr();
  // The system's request to end does not wait for it.
  engine->Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(engine->WaitExit(20000, &code)) << engine->Stderr();
  EXPECT_EQ(code, 0);
}

// The display server dies while the game runs, whatever is open: the game
// ends with status 1, nothing it started stays behind, and its instance
// locks are free (the next start is a first copy). The engine ends without
// the leak check, so this runs under the address sanitizer too.
class DisplayLossInWindow : public EngineInWindow {
 protected:
  void SetUp() override { StartServer(); }
};

TEST_F(DisplayLossInWindow, TheGameEndsWithStatusOneWhateverIsOpen) {
  struct Case {
    const char* what;
    bool startUpQuestion;
    const char* scenario;
  };
  const Case cases[] = {
      {"the start-up question", true, kIdleScenario},
      {"a script's error box", false, "*start:\nLoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nDisp\nWait 300\n"
                                      "LoadOBJ 1, \"missing.cg\"\nloop:\nWait 100\nGOTO @loop\n"},
      {"nothing", false, "*start:\nLoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nDisp\nloop:\nWait 100\nGOTO @loop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (server_ == nullptr) {
      server_ = std::make_unique<XServer>(test::FindXvfbWith({"xwd", "convert"}));
      ASSERT_TRUE(server_->ok());
    }
    TempDir game;
    MakeWindowGame(game.path(), c.scenario, c.startUpQuestion ? "DirectXFileName = dx.dat\n" : "");
    WriteGreyPicture(game / "bg.cg");
    if (c.startUpQuestion) WriteFile(game / "dx.dat", std::string(1, '\0'));
    auto engine = Start(game.path());
    if (c.startUpQuestion) {
      // The question is drawn in a window of its own, titled as the game.
      ASSERT_TRUE(WaitFor(*engine, [&] { return Brightness() > 0.02; }))
          << "no question drawn: " << Seen() << engine->Stderr();
    } else {
      ASSERT_TRUE(WaitForBrightness(*engine, true)) << "no grey picture: " << Seen() << engine->Stderr();
      if (std::strstr(c.scenario, "missing") != nullptr) {
        ASSERT_TRUE(WaitForBox(*engine)) << "no error box over the picture\n" << engine->Stderr();
      }
    }
    server_.reset();
    int code = -1;
    ASSERT_TRUE(engine->WaitExit(20000, &code)) << engine->Stderr();
    EXPECT_EQ(code, 1) << engine->Stderr();
    EXPECT_NE(engine->Stderr().find("the connection to the display was lost"), std::string::npos)
        << engine->Stderr();
    EXPECT_TRUE(GroupGone(*engine)) << "a process of the game stayed behind";
    // The same game starts again as the first copy.
    Env env;
    EngineProcess again(game.path(), {}, env.vars());
    ASSERT_TRUE(WaitForWorkers(again, 8)) << again.Stderr();
    EXPECT_EQ(again.Stderr().find("多重起動が確認されました"), std::string::npos) << again.Stderr();
  }
}

TEST_F(EngineInWindow, SecondCloseWhileTheEventIsPendingQuits) {
  TempDir game;
  MakeWindowGame(game.path(), kBusyScenario);
  auto engine = Start(game.path());
  ASSERT_TRUE(WaitForWorkers(*engine, 8)) << engine->Stderr();

  // The first close request waits for the script; the window stays.
  ASSERT_TRUE(Close());
  EXPECT_FALSE(engine->WaitExit(500, nullptr));
  // A later request while the exit event is still pending takes the quit
  // path (asked again until it has been taken, as a loaded machine may be
  // slow to hand the first one over).
  int code = -1;
  bool ended = false;
  for (int i = 0; i < 40 && !ended; ++i) {
    RequestWindowClose(server_->display(), title_);
    ended = engine->WaitExit(500, &code);
  }
  ASSERT_TRUE(ended) << engine->Stderr();
  EXPECT_EQ(code, 0);
}

// Text, choices and a red movie over a grey picture, for the exit question
// asked while the script waits: a message window and a choice's layout.
const char* kWaitsGame = R"(
FontFace = Noto Sans CJK JP
Fonts[0].Height = 16
Fonts[0].Weight = 400
DefaultFont = 0
TextColour = 255 255 255
TextSpeed = 0
[MsgWnd 0]
TextX = 10
TextY = 170
TextWidth = 300
TextHeight = 60
[SelWnd 0]
LayoutMode = 1
Font = 0
TextColour = 255 255 255
OptionMargin = 4
OptionTextY = 4
TextWidth = 160
TextHeight = 18
OptionWidth = 200
OptionHeight = 24
BlankFrameWidth = 24
Spacing = 0
AnchorX = 40
AnchorY = 120
)";

// What the window shows once the script waits, the question not yet asked.
enum class Shows { Text, Grey, Red, ErrorBox };

bool WindowShows(const WindowPicture& p, Shows what) {
  if (p.width != 320 || p.height != 240) return false;
  const bool box = BoxButtons(p).y >= 0;
  if (what == Shows::ErrorBox) return box;
  if (box) return false;
  const uint8_t* middle = p.At(160, 120);
  if (what == Shows::Red) return middle[0] > 200 && middle[1] < 60 && middle[2] < 60;
  if (what == Shows::Grey) return middle[0] == 0x80 && middle[1] == 0x80 && middle[2] == 0x80;
  int light = 0;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
    light += std::min({p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]}) > 200 ? 1 : 0;
  }
  return light > 20;
}

// Yes to the exit question ends the game whatever the script waits for when
// the player closes the window: a choice, an extended choice, a click, a
// time, a movie, or a script's error box (closed by the first request, as
// Escape closes it). Yes is given by its letter or by a click on it.
TEST_F(EngineInWindow, YesToTheExitQuestionEndsTheGameWhateverTheScriptWaitsFor) {
  const bool movies = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  struct Case {
    const char* what;
    const char* wait;  // after the grey picture is shown
    Shows shows;
    bool click;        // Yes clicked, else its letter
  };
  const Case cases[] = {
      {"a choice", "SEL DI[0], \"赤\", \"緑\"\n", Shows::Text, false},
      {"a choice, clicked", "SEL DI[0], \"赤\", \"緑\"\n", Shows::Text, true},
      {"an extended choice", "SelEXSet \"赤\", \"緑\"\nSelEXLoop DI[0]\n", Shows::Text, false},
      {"an extended choice, clicked", "SelEXSet \"赤\", \"緑\"\nSelEXLoop DI[0]\n", Shows::Text, true},
      {"a click", "MsgWndShow 2\nDisp\n\"あいうえお\"\nR\n", Shows::Text, false},
      {"a time", "Wait 600000\n", Shows::Grey, true},
      {"a movie", "PlayVideo \"m.mpg\"\nVideoWait\n", Shows::Red, false},
      {"an error box", "LoadOBJ 1, \"missing.cg\"\nDisp\n", Shows::ErrorBox, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.shows == Shows::Red && !movies) continue;
    TempDir game;
    MakeWindowGame(game.path(),
                   (std::string("*start:\nLoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nDisp\n") + c.wait +
                    "loop:\nWait 100\nGOTO @loop\n").c_str(),
                   kWaitsGame);
    WriteGreyPicture(game / "bg.cg");
    if (c.shows == Shows::Red) {
      const std::string make = "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=320x240:r=25:d=600 "
                               "-f lavfi -i sine=f=440:d=600 -c:v mpeg1video -c:a mp2 -shortest " +
                               (game / "m.mpg");
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    auto engine = Start(game.path());
    ASSERT_TRUE(See(*engine, [&](const WindowPicture& p) { return WindowShows(p, c.shows); })) << engine->Stderr();
    if (c.shows == Shows::ErrorBox) {
      // A close while the box is open answers the box, as Escape does; the
      // game goes on, and the next close asks.
      ASSERT_TRUE(Close());
      ASSERT_TRUE(See(*engine, [](const WindowPicture& p) { return WindowShows(p, Shows::Grey); }))
          << engine->Stderr();
    }
    ASSERT_TRUE(Close());
    ButtonRow buttons;
    ASSERT_TRUE(See(*engine, [&](const WindowPicture& p) { return (buttons = BoxButtons(p)).y >= 0; }))
        << "no exit question\n" << engine->Stderr();
    if (c.click) {
      ASSERT_TRUE(ClickIn(server_->display(), title_, buttons.middles[0], buttons.y - 8));  // はい(Y)
    } else {
      ASSERT_TRUE(PressKeyIn(server_->display(), title_, XK_y));
    }
    int code = -1;
    ASSERT_TRUE(engine->WaitExit(20000, &code)) << "Yes did not end the game\n" << engine->Stderr();
    EXPECT_EQ(code, 0) << engine->Stderr();
    for (int i = 0; i < 100 && engine->GroupAlive(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(engine->GroupAlive()) << "a process of the game stayed behind";
  }
}

// With no display at all (none set, no video driver named) the game says so
// and ends, as it does for a driver that cannot start.
TEST(EngineStart, WithoutADisplayTheGameSaysSoAndEnds) {
  const char* const drivers[] = {"", "nosuchdriver"};
  for (const char* driver : drivers) {
    SCOPED_TRACE(driver);
    TempDir game;
    Env env;
    MakeGame(game.path(), "", kIdleScenario);
    std::vector<std::string> vars = env.vars();
    for (const char* v : {"DISPLAY=", "WAYLAND_DISPLAY=", "ZAVO_HEADLESS="}) vars.push_back(v);
    vars.push_back(std::string("SDL_VIDEODRIVER=") + driver);
    EngineProcess engine(game.path(), {}, vars);
    int code = -1;
    ASSERT_TRUE(engine.WaitExit(20000, &code)) << "the game runs where nobody sees it";
    EXPECT_EQ(code, 1);
    EXPECT_NE(engine.Stderr().find("The display cannot be opened."), std::string::npos) << engine.Stderr();
  }
}

// Operands that once crashed the game or took it gigabytes, then a choice.
// The first command's error shows the script began; the error before the
// choice shows every command ran; nothing after it runs while nobody
// chooses. Run it with --gtest_repeat=100 to look for a start that ends
// before the first command.
TEST(EngineStart, HostileOperandsRunThroughToTheChoice) {
  TempDir game;
  Env env;
  MakeGame(game.path(), "", R"(
ReleaseTextBox -1
SetFontBox 319, 1, 2147483647, 1, 9, 0, SI[1]
SetTextBox 0, 319, 1, 2147483647, 1, 9, 0, SI[0]
TextOBJ 1, -1, 32767, 0, 255, 255, 255, 24, 0, 400, 2147483647, 1, 50, 0, 0, 0, "", "あいう"
ShowOBJ 1, 1
ShakeEx 1073741824, 1, 1073741824, 1, 100
ObjShakeEx 1, 1073741824, 1, 0, 0, 100
ShakeBCEx 1073741824, 1, 0, 0, 100
Disp
LoadOBJ 65535, "none"
SEL DI[0], "はい", "いいえ"
ReleaseTextBox 98
)");
  EngineProcess engine(game.path(), {}, env.vars());
  const std::string first = "テキストボックス番号が範囲外です";
  const std::string beforeChoice = "指定レイヤー番号「65535」が範囲外です";
  for (int i = 0; i < 3000 && engine.Running() && engine.Stderr().find(beforeChoice) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(engine.Running()) << engine.Stderr();
  ASSERT_NE(engine.Stderr().find(beforeChoice), std::string::npos) << engine.Stderr();
  engine.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(engine.WaitExit(20000, &code)) << engine.Stderr();
  EXPECT_EQ(code, 0);
  const std::string err = engine.Stderr();
  const size_t at = err.find(first);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(first, at + 1), std::string::npos) << "a command after the choice ran:\n" << err;
}

TEST(EngineStart, SecondCopyOfTheSameGameBringsTheFirstForwardAndEnds) {
  TempDir game;
  Env env;
  MakeGame(game.path(), "", kBusyScenario);
  EngineProcess first(game.path(), {}, env.vars());
  ASSERT_TRUE(WaitForWorkers(first, 8)) << first.Stderr();

  EngineProcess second(game.path(), {}, env.vars());
  int code = -1;
  ASSERT_TRUE(second.WaitExit(20000, &code)) << second.Stderr();
  EXPECT_EQ(code, 0);
  // The first copy answered, so no duplicate-start message was needed.
  EXPECT_EQ(second.Stderr().find("多重起動が確認されました"), std::string::npos) << second.Stderr();
  EXPECT_TRUE(first.Running());

  first.Signal(SIGTERM);
  ASSERT_TRUE(first.WaitExit(20000, &code));
  EXPECT_EQ(code, 0);
}

// A copy that ends withdraws its announcement before it lets go of the
// title lock: a copy started meanwhile never finds the lock free while the
// ending window still answers for the title. The runtime folder's events
// come in the order the engine made them.
TEST(EngineStart, EndingCopyWithdrawsItsWindowBeforeItFreesTheTitle) {
  TempDir game;
  Env env;
  MakeGame(game.path());
  const std::string folder = env.runtime / "zavo";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_CLOSE_WRITE), 0);
  EngineProcess engine(game.path(), {}, env.vars());
  ASSERT_TRUE(WaitForWorkers(engine, 8)) << engine.Stderr();
  engine.Signal(SIGTERM);
  ASSERT_TRUE(engine.WaitExit(20000, nullptr));

  std::string seen;  // the events in order, for the failure message
  int withdrawn = -1, freed = -1, count = 0;
  alignas(inotify_event) char buffer[16384];
  ssize_t n;
  while ((n = read(watch, buffer, sizeof buffer)) > 0) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + e->len;
      const std::string name = e->len > 0 ? e->name : "";
      seen += ((e->mask & IN_DELETE) != 0 ? "delete " : "close ") + name + "\n";
      if ((e->mask & IN_DELETE) != 0 && name.rfind("window-", 0) == 0 && withdrawn < 0) withdrawn = count;
      if ((e->mask & IN_CLOSE_WRITE) != 0 && name.rfind("lock-title", 0) == 0 && freed < 0) freed = count;
      ++count;
    }
  }
  close(watch);
  ASSERT_GE(withdrawn, 0) << seen;
  ASSERT_GE(freed, 0) << seen;
  EXPECT_LT(withdrawn, freed) << seen;
}

// The test game under another title.
std::string Titled(const std::string& title) {
  std::string description = kGame;
  const std::string from = "Start Test Game";
  description.replace(description.find(from), from.size(), title);
  return description;
}

// A "Zavo" lock file that cannot be opened (here a folder has taken its
// place) tells nothing about other engines: two games still start side by
// side, where the second once ended at once, silently.
TEST(EngineStart, AnEngineLockThatCannotBeOpenedStopsNoGame) {
  Env env;
  TempDir first, second;
  MakeGame(first.path(), "", kBusyScenario);
  WriteSystemDat(second.path(), Titled("Other Test Game"));
  WriteScenario(second.path(), 0, kBusyScenario);
  {
    // A first run leaves the lock files behind.
    EngineProcess once(first.path(), {}, env.vars());
    ASSERT_TRUE(WaitForWorkers(once, 8)) << once.Stderr();
    once.Signal(SIGTERM);
    ASSERT_TRUE(once.WaitExit(20000, nullptr));
  }
  const std::string folder = env.runtime / "zavo";
  std::string zavoLock;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, "lock-Zavo-", 10) == 0) zavoLock = folder + "/" + e->d_name;
    }
    closedir(d);
  }
  ASSERT_FALSE(zavoLock.empty()) << "no \"Zavo\" lock file in " << folder;
  ASSERT_EQ(unlink(zavoLock.c_str()), 0);
  ASSERT_EQ(mkdir(zavoLock.c_str(), 0700), 0);

  EngineProcess a(first.path(), {}, env.vars());
  ASSERT_TRUE(WaitForWorkers(a, 8)) << a.Stderr();
  EngineProcess b(second.path(), {}, env.vars());
  int code = -1;
  EXPECT_TRUE(WaitForWorkers(b, 8)) << "the second game ended: "
                                    << (b.WaitExit(0, &code) ? std::to_string(code) : "?") << "\n"
                                    << b.Stderr();
  for (EngineProcess* engine : {&a, &b}) {
    engine->Signal(SIGTERM);
    EXPECT_TRUE(engine->WaitExit(20000, &code));
  }
}

TEST(EngineStart, DirectXOffAsksAndNoKeepsAcceleration) {
  TempDir game;
  Env env;
  MakeGame(game.path(), "DirectXFileName = dx.dat\n", kBusyScenario);
  WriteFile(game / "dx.dat", std::string(1, '\0'));
  std::vector<std::string> vars = env.vars();
  vars.push_back("ZAVO_MSGBOX_ANSWERS=no");
  EngineProcess engine(game.path(), {}, vars);
  ASSERT_TRUE(WaitForWorkers(engine, 8)) << engine.Stderr();
  EXPECT_NE(engine.Stderr().find("DirectXを使用しない設定になっています"), std::string::npos)
      << engine.Stderr();
  engine.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(engine.WaitExit(20000, &code));
  // The answer changes nothing on disk.
  EXPECT_EQ(ReadFile(game / "dx.dat"), std::string(1, '\0'));
}

}  // namespace
}  // namespace zavo::test
