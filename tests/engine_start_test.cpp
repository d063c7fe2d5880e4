// Starts the real engine executable headless in game folders and drives it
// from outside, as a player's desktop would.
#include <dirent.h>
#include <signal.h>

#include <chrono>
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
  ASSERT_TRUE(WaitForBrightness(*engine, false)) << "no box over the picture: " << Seen() << engine->Stderr();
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
        ASSERT_TRUE(WaitForBrightness(*engine, false))
            << "no error box over the picture: " << Seen() << engine->Stderr();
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
