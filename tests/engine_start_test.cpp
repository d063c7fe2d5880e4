// Starts the real engine executable headless in game folders and drives it
// from outside, as a player's desktop would.
#include <dirent.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/game_folder.h"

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

// The engine runs its message loop once its worker threads exist.
bool WaitForWorkers(EngineProcess& engine, int threads) {
  for (int i = 0; i < 1000; ++i) {
    if (ThreadCount(engine.pid()) >= threads) return true;
    if (!engine.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// With a script that never takes the exit event, the first request leaves it
// pending and the second quits. Signals that arrive together count once, so
// the second waits for the first to be taken.
void CloseTwice(EngineProcess& engine) {
  engine.RequestClose();
  engine.WaitExit(300, nullptr);
  engine.RequestClose();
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

TEST(EngineStart, CloseAsksTheExitQuestionAndYesEndsTheGame) {
  TempDir game;
  Env env;
  MakeGame(game.path());
  std::vector<std::string> vars = env.vars();
  vars.push_back("ZAVO_MSGBOX_ANSWERS=no,yes");
  EngineProcess engine(game.path(), {}, vars);
  ASSERT_TRUE(WaitForWorkers(engine, 8)) << engine.Stderr();

  // The script asks; No keeps the game running.
  engine.RequestClose();
  EXPECT_FALSE(engine.WaitExit(1000, nullptr));
  // Yes ends it.
  engine.RequestClose();
  int code = -1;
  ASSERT_TRUE(engine.WaitExit(20000, &code)) << engine.Stderr();
  EXPECT_EQ(code, 0);
}

TEST(EngineStart, SecondCloseWhileTheEventIsPendingQuits) {
  TempDir game;
  Env env;
  MakeGame(game.path(), "", kBusyScenario);
  EngineProcess engine(game.path(), {}, env.vars());
  ASSERT_TRUE(WaitForWorkers(engine, 8)) << engine.Stderr();

  // The first close request waits for the script; the window stays.
  engine.RequestClose();
  EXPECT_FALSE(engine.WaitExit(500, nullptr));
  // A second request while the exit event is still pending takes the quit path.
  engine.RequestClose();
  int code = -1;
  ASSERT_TRUE(engine.WaitExit(20000, &code)) << engine.Stderr();
  EXPECT_EQ(code, 0);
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

  CloseTwice(first);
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
  CloseTwice(engine);
  int code = -1;
  ASSERT_TRUE(engine.WaitExit(20000, &code));
  // The answer changes nothing on disk.
  EXPECT_EQ(ReadFile(game / "dx.dat"), std::string(1, '\0'));
}

}  // namespace
}  // namespace zavo::test
