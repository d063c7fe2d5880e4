// Opening web pages, files and folders: the argument vectors handed to the
// desktop's opener, the confinement of targets to their base folder, the
// disc search over mount points, and the commands run with a recording hook.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "platform/spawn.h"
#include "script/script_context.h"
#include "shell/input_state.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"

namespace zavo {
namespace {

using Args = std::vector<std::string>;

std::vector<Args> g_spawned;
bool RecordSpawn(const Args& argv) {
  g_spawned.push_back(argv);
  return true;
}

struct UrlCase {
  const char* address;
  const char* target;  // relative to the game folder after '/', an absolute URL, or nullptr: refused
  bool url;
};

TEST(ShellOpen, UrlAndFileArgumentsTable) {
  test::TempDir exe;
  const UrlCase cases[] = {
      {"http://example.com/", "http://example.com/", true},
      {"HTTP://EXAMPLE.COM/", "HTTP://EXAMPLE.COM/", true},  // the scheme is compared in lower case
      {"https://a/b?q=\" & rm -rf ~ #", "https://a/b?q=\" & rm -rf ~ #", true},  // a quote stays inside the one argument
      {"ftp://a/%HOME%", "ftp://a/%HOME%", true},     // no variable is expanded
      {"mailto:a@b", "mailto:a@b", false},            // other schemes are files of the game folder
      {"file:///etc/passwd", "file:///etc/passwd", false},  // stays under the game folder
      {"readme.html", "readme.html", false},
      {"%HOME%\\x.txt", "%HOME%/x.txt", false},       // literal, not expanded
      {"a\" \"b.txt", "a\" \"b.txt", false},          // quotes are part of the name
      {"-h", "-h", false},                            // never an option: the path is absolute
      {"..\\secret.txt", nullptr, false},
      {"doc\\..\\..\\x.txt", nullptr, false},
      {"doc/../../x.txt", nullptr, false},
      {"/etc/passwd", nullptr, false},
      {"\\etc\\passwd", nullptr, false},
      {"C:\\Windows\\win.ini", nullptr, false},       // a drive letter names an absolute path
      {"", nullptr, false},
  };
  for (const UrlCase& c : cases) {
    const Args args = UrlOpenArgs(c.address, exe.path());
    if (c.target == nullptr) {
      EXPECT_TRUE(args.empty()) << c.address;
      continue;
    }
    const std::string want = c.url ? std::string(c.target) : exe.path() + "/" + c.target;
    EXPECT_EQ(args, (Args{"xdg-open", want})) << c.address;
    if (!c.url) {
      EXPECT_EQ(FileOpenArgs(c.address, exe.path()), args) << c.address;
    }
  }
}

TEST(ShellOpen, FileNamesFindTheirFileRegardlessOfCase) {
  test::TempDir exe;
  std::filesystem::create_directories(exe / "Doc");
  test::WriteFile(exe / "Doc/ReadMe.txt", "x");
  EXPECT_EQ(FileOpenArgs("doc\\readme.txt", exe.path()), (Args{"xdg-open", exe / "Doc/ReadMe.txt"}));
  const std::string sjisName = cp932::FromUtf8("説明\\読んで.txt");
  EXPECT_EQ(FileOpenArgs(sjisName, exe.path()), (Args{"xdg-open", exe / "説明/読んで.txt"}));
}

TEST(ShellOpen, FolderSearchTable) {
  test::TempDir exe;
  test::TempDir discA;
  test::TempDir discB;
  std::filesystem::create_directories(exe / "manual");
  test::WriteFile(discA / "disc.ini", "[disc]\ndiscKey=OTHER\n");
  std::filesystem::create_directories(discA / "bonus");
  test::WriteFile(discB / "disc.ini", "[disc]\ndiscKey=GAME1\n");
  std::filesystem::create_directories(discB / "bonus/art");
  std::filesystem::create_directories(discB / "manual");
  std::filesystem::create_directories(exe.path() + "/../shell-open-outside");
  const std::vector<std::string> mounts = {"/nonexistent-mount", discA.path() + "/", discB.path()};
  struct Case {
    const char* key;
    const char* folder;
    std::string want;  // empty: not found
  } cases[] = {
      {"GAME1", "manual", exe / "manual"},            // the game folder comes before any disc
      {"GAME1", "bonus\\art", discB / "bonus/art"},   // the disc whose key matches, not the first
      {"game1", "bonus", ""},                          // the key matches exactly
      {"GAME1", "missing", ""},
      {"NONE", "bonus", ""},
      {"GAME1", "", exe.path()},                       // no folder: the game folder itself
      {"GAME1", "..\\shell-open-outside", ""},         // exists, but outside
      {"GAME1", "/tmp", ""},
  };
  for (const Case& c : cases) {
    const Args args = FolderOpenArgs(c.key, c.folder, exe.path(), mounts);
    if (c.want.empty()) {
      EXPECT_TRUE(args.empty()) << c.key << " " << c.folder;
    } else {
      EXPECT_EQ(args, (Args{"xdg-open", c.want})) << c.key << " " << c.folder;
    }
  }
  std::filesystem::remove_all(exe.path() + "/../shell-open-outside");
}

TEST(ShellOpen, MountTableTable) {
  const char* text =
      "proc /proc proc rw 0 0\n"
      "/dev/sr0 /media/user/GAME\\040DISC iso9660 ro 0 0\n"  // a space in the mount point
      "/dev/sdb1 /mnt/back\\134slash vfat rw 0 0\n"
      "broken-line\n"
      "/dev/sdc1 /mnt/last ext4 rw 0 0";  // no final newline
  EXPECT_EQ(platform::ParseMountPoints(text),
            (std::vector<std::string>{"/proc", "/media/user/GAME DISC", "/mnt/back\\slash", "/mnt/last"}));
}

class ShellOpenCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::PrepareInProcessGame("shellopen", "gameid", "KEYMATERIAL");
    ASSERT_FALSE(dir_.empty());
    const uint32_t banks[6] = {32, 8, 8, 8, 8, 8};
    std::memcpy(Settings().BankSizes, banks, sizeof banks);
    StartScenarioNo = 1;
    ScriptTeardownPauseMs = 0;
    QuitFlag = 0;
    ResetInterpreterState();
    g_spawned.clear();
    platform::SetSpawnHook(RecordSpawn);
  }
  void TearDown() override {
    ctx_.reset();
    platform::SetSpawnHook(nullptr);
    std::filesystem::remove_all(dir_);
  }
  ScriptContext& Load(const std::string& source) {
    test::WriteScenarioForSettings(1, source);
    ctx_ = std::make_unique<ScriptContext>();
    return *ctx_;
  }
  std::string dir_;
  std::unique_ptr<ScriptContext> ctx_;
};

TEST_F(ShellOpenCommandTest, CommandsStartTheOpenerAndForgetTheTriggeringInput) {
  std::filesystem::create_directories(dir_ + "/extra");
  ScriptContext& ctx = Load(
      "OpenUrlFiles \"https://example.com/\"\n"
      "OpenTextFiles \"readme.txt\"\n"
      "OpenTextFiles \"..\\\\passwd\"\n"
      "OpenFoloder DI[0], \"KEY\", \"extra\"\n"
      "OpenFoloder DI[1], \"KEY\", \"nowhere\"\n");
  g_InputState.KeyState[1] = 1;
  g_InputState.KeyRepeat[145] = 3;
  g_MouseState.LastMouseButton = 1;
  ctx.DI[0] = ctx.DI[1] = 7;
  for (int i = 0; i < 5; ++i) ctx.ExecuteCommand(0);
  EXPECT_EQ(g_InputState.KeyState[1].load(), 0);
  EXPECT_EQ(g_InputState.KeyRepeat[145].load(), 0);
  EXPECT_EQ(g_MouseState.LastMouseButton.load(), 0u);
  const std::vector<Args> want = {
      {"xdg-open", "https://example.com/"},
      {"xdg-open", dir_ + "/readme.txt"},
      {"xdg-open", dir_ + "/extra"},
  };
  EXPECT_EQ(g_spawned, want);
  EXPECT_EQ(ctx.DI[0], 1);
  EXPECT_EQ(ctx.DI[1], 0);
  EXPECT_EQ(ctx.QuitByte.load(), 0);
}

TEST(ShellOpen, RealSpawnReportsAMissingProgram) {
  platform::SetSpawnHook(nullptr);
  EXPECT_FALSE(platform::SpawnDetached({"zavo-no-such-program-xyz"}));
  EXPECT_TRUE(platform::SpawnDetached({"true"}));
}

// A variable the engine sets for itself alone does not reach the programs
// it starts; the others do.
TEST(ShellOpen, StartedProgramsGetTheEnvironmentWithoutHiddenVariables) {
  platform::SetSpawnHook(nullptr);
  test::TempDir dir;
  setenv("ZAVO_TEST_HIDDEN", "1", 1);
  setenv("ZAVO_TEST_SHOWN", "1", 1);
  setenv("ZAVO_TEST_HIDDEN_NOT", "1", 1);  // a longer name that begins the same
  platform::HideFromChildren("ZAVO_TEST_HIDDEN");
  const std::string out = dir / "env.txt";
  ASSERT_TRUE(platform::SpawnDetached(
      {"sh", "-c", "echo ${ZAVO_TEST_HIDDEN-none} $ZAVO_TEST_SHOWN $ZAVO_TEST_HIDDEN_NOT > " + out + ".tmp && mv " +
                       out + ".tmp " + out}));
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test::ReadFile(out), "none 1 1\n");
}

}  // namespace
}  // namespace zavo
