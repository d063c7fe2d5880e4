// The audio, voice and video commands in process 0 of a real context, over
// the engine's own sound manager and kit (output to SDL's disk driver).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/movie_player.h"
#include "audio/sound_manager.h"
#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "script/assembler.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/config.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/script_errors.h"
#include "support/wav.h"

namespace zavo {
namespace {

constexpr const char* kKey = "KEYMATERIAL";
constexpr const char* kGameId = "gameid";
constexpr uint32_t kBankSizes[6] = {8, 8, 8, 8, 8, 8};
constexpr uint16_t kBgm = 1, kVoice = 2;

std::vector<std::string>& g_errors = test::ScriptErrors();

// The fade thread's final pause is not waited out in these tests.
void ShortSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms > 10 ? 0 : ms)); }


class AudioCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavo-snd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::snprintf(g_ExecutableFolder, kPathSize, "%s", dir_.c_str());
    for (const char* sub : {"scn", "bgm", "voice", "se"}) std::filesystem::create_directory(dir_ + "/" + sub);
    for (const char* file : {"bgm/m.wav", "voice/v.wav", "se/s.wav"}) {
      std::ofstream(dir_ + "/" + file, std::ios::binary) << test::SilentWav(48000);
    }
    SystemSettings& s = Settings();
    s = SystemSettings{};
    std::snprintf(s.Title, sizeof s.Title, "Game");
    std::snprintf(s.GameId, sizeof s.GameId, "%s", kGameId);
    std::snprintf(s.KeyMaterial, sizeof s.KeyMaterial, "%s", kKey);
    std::snprintf(s.ResourceFolders[FolderScenario], 260, "scn");
    std::snprintf(s.ResourceFolders[FolderMusic], 260, "bgm");
    std::snprintf(s.ResourceFolders[FolderVoice], 260, "voice");
    std::snprintf(s.ResourceFolders[FolderSoundEffect], 260, "se");
    std::memcpy(s.BankSizes, kBankSizes, sizeof kBankSizes);
    s.SoundChannelCount = 4;
    s.BgmChannel = kBgm;
    s.VoiceChannel = kVoice;
    s.VoiceCharCount = 5;
    StartScenarioNo = 1;
    ScriptTeardownPauseMs = 0;
    QuitFlag = 0;
    FreeDebugTokens();
    ResetInterpreterState();
    g_DebugSettings.SoundDummyMode = 0;
    SoundStarted = 1;
    SkipActive = 0;
    g_errors.clear();
    SetScriptErrorHook(test::CollectScriptError);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", (dir_ + "/out.raw").c_str(), 1);
    g_SoundManager.FadeSleepMs = ShortSleep;
  }
  void TearDown() override {
    ctx_.reset();  // shuts the sound down
    g_SoundManager.Shutdown();
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SetScriptErrorHook(nullptr);
    std::filesystem::remove_all(dir_);
  }

  ScriptContext& Load(const std::string& source) {
    test::WriteScenarioForSettings(1, source);
    // The context's teardown shuts the sound down; each context gets it afresh.
    ctx_.reset();
    g_SoundManager.Init(nullptr, Settings().SoundChannelCount, g_ExecutableFolder);
    EXPECT_EQ(g_SoundManager.ChannelCount(), 4u);
    ctx_ = std::make_unique<ScriptContext>();
    EXPECT_EQ(ctx_->QuitByte.load(), 0);
    return *ctx_;
  }
  void Run(int commands) {
    for (int i = 0; i < commands; ++i) ctx_->ExecuteCommand(0);
  }
  uint32_t Offset() { return ctx_->Frame(0)->InstructionOffset; }

  std::string dir_;
  std::unique_ptr<ScriptContext> ctx_;
};

TEST_F(AudioCommandsTest, FailureReports) {
  struct Case {
    const char* source;
    uint8_t dummyMode;
    uint8_t soundStarted;
    std::vector<std::string> errors;
  };
  const std::string missingSe = "AudioPlay:　ファイル「none.wav」が見つかりません";
  const Case cases[] = {
      {"AudioPlay 0, 1, 0, \"s.wav\"", 0, 1, {}},
      {"AudioPlay -1, 1, 0, \"s.wav\"", 0, 1, {"AudioPlay:　サウンドＮｏ「65535」が範囲外の値です"}},
      {"AudioPlay 0, 1, 0, \"none.wav\"", 0, 1, {missingSe}},
      {"AudioPlay 0, 1, 0, \"none.wav\"", 0, 0, {}},
      {"AudioPlay 0, 1, 0, \"none.wav\"", 8, 1, {}},
      {"AudioPlay 0, 1, 0, \"none.wav\"", 2, 1, {missingSe}},
      {"AudioPlay 0, 0, 0, \"none.wav\"", 2, 1, {}},
      {"BgmPlay \"none.wav\"", 2, 1, {}},
      {"BgmPlay \"none.wav\"", 1, 1, {"BgmPlay:　ファイル「none.wav」が見つかりません"}},
      // A name cannot leave its folder, even toward a file that exists.
      {"AudioPlay 0, 1, 0, \"..\\bgm\\m.wav\"", 0, 1,
       {"AudioPlay:　ファイル「..\\bgm\\m.wav」が見つかりません"}},
      {"AudioSetParmBGM 9", 0, 1, {"AudioSetParmBGM:　サウンドＮｏ「9」が範囲外の値です"}},
      {"AudioFadeTime 4, 10", 0, 1, {"AudioFadeTime:　サウンドＮｏ「4」が範囲外の値です"}},
      {"AudioVolume 9, 10", 0, 1, {}},
      {"KoePlayTest 0, \"none.wav\"", 4, 1, {"KoePlay:　ファイル「none.wav」が見つかりません"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    g_errors.clear();
    Load(std::string(c.source) + "\n");
    g_DebugSettings.SoundDummyMode = c.dummyMode;
    SoundStarted = c.soundStarted;
    Run(1);
    EXPECT_EQ(g_errors, c.errors);
  }
}

TEST_F(AudioCommandsTest, PlayWaitAndSettings) {
  ScriptContext& ctx = Load(
      "AudioFadeInTime 0, -5\nAudioCrossFadeINVolume 0, 250\nAudioFadeMode 0, 257\n"
      "AudioPlay 0, 1, 0, \"s.wav\"\nAudioPlayChk 0, DI[0]\nCheckAudioPlay 3, DI[1]\n"
      "AudioWaitNotSkip 0\nAudioWait 0\n");
  Run(6);
  SoundChannel* ch = g_SoundManager.Channel(0);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->FadeInTime.load(), 50);
  EXPECT_FLOAT_EQ(ch->CrossFadeInVolume.load(), 100.0f);
  EXPECT_EQ(ch->FadeMode.load(), 1);
  EXPECT_EQ(ctx.DI[0], 1);
  EXPECT_EQ(ctx.DI[1], 0);
  EXPECT_STREQ(ch->DisplayName, "se\\s.wav");
  // The wait repeats while the channel plays, skipping or not; AudioWait ends on skipping.
  SkipActive = 1;
  const uint32_t waitAt = Offset();
  Run(1);
  EXPECT_EQ(Offset(), waitAt);
  g_SoundManager.Stop(0, false);
  g_SoundManager.SetFadeOutTime(0, 0);
  for (int i = 0; i < 400 && Offset() == waitAt; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Run(1);
  }
  EXPECT_NE(Offset(), waitAt);
  const uint32_t next = Offset();
  ASSERT_TRUE(g_SoundManager.Play(0, nullptr, "se\\s.wav", 0, 0, false, false));
  Run(1);
  EXPECT_NE(Offset(), next);  // skipping ends AudioWait
  SkipActive = 0;
}

TEST_F(AudioCommandsTest, VoiceBookkeepingAndCharacterNumbers) {
  ScriptContext& ctx = Load(
      "KoeVolume 3, 0\nKoePlay 3, \"v.wav\"\nKoeVolume 1, 356\nKoeVolume 999, 50\n"
      "KoePlay 70000, \"v.wav\"\nKoeStop\nKoeRepeat\n");
  Run(2);
  EXPECT_EQ(ctx.CurrentVoiceChar, 3);
  EXPECT_STREQ(ctx.RepeatVoiceFile, "v.wav");
  EXPECT_FALSE(g_SoundManager.IsChannelActive(kVoice));  // volume 0: recorded, not played
  Run(2);
  EXPECT_EQ(ctx.KoeVolumeTable[1], 100);
  EXPECT_EQ(ctx.KoeVolumeTable.size(), 5u);  // a character beyond the table changes nothing
  Run(1);  // a character beyond the table plays at full volume
  EXPECT_TRUE(g_SoundManager.IsChannelActive(kVoice));
  EXPECT_EQ(ctx.CurrentVoiceChar, 70000 & 0xFFFF);
  Run(2);
  EXPECT_TRUE(g_errors.empty());
}

// In debug mode a played sound marks its channel until the page ends.
TEST_F(AudioCommandsTest, APageEndClearsTheDebugSoundMarks) {
  CreateDebugTokens();
  *DebugTokenB = *DebugTokenA;
  ScriptContext& ctx = Load("KoePlay 3, \"v.wav\"\nNoWaitR\n");
  ASSERT_NE(g_SoundManager.DebugSoundMarks, nullptr);
  Run(1);
  EXPECT_EQ(g_SoundManager.DebugSoundMarks[kVoice].load(), 1);
  EXPECT_STREQ(ctx.RepeatVoiceFile, "v.wav");
  Run(1);
  EXPECT_EQ(g_SoundManager.DebugSoundMarks[kVoice].load(), 0);
  EXPECT_STREQ(ctx.RepeatVoiceFile, "");
  EXPECT_TRUE(g_errors.empty());
}

// Several script processes play, restart and stop sounds on their own
// channels while the fade thread releases what ended: the kit's instances
// are created on one thread and let go on another all the time.
TEST_F(AudioCommandsTest, SeveralProcessesDriveAudioAtOnce) {
  std::string shortWav = test::SilentWav(48000).substr(0, 44 + 96);
  shortWav[40] = char(96);  // the data chunk's size
  shortWav[41] = shortWav[42] = shortWav[43] = 0;
  std::ofstream(dir_ + "/se/short.wav", std::ios::binary) << shortWav;
  for (int p = 1; p <= 3; ++p) {
    const std::string ch = std::to_string(p);
    test::WriteScenarioForSettings(1 + p, "AudioFadeOutTime " + ch + ", 0\nAudioFadeMode " + ch +
                                              ", " + std::to_string(p % 2) + "\nloop:\n"
                                              "AudioPlay " + ch + ", 1, 0, \"short.wav\"\n"
                                              "AudioPlay " + ch + ", 1, 0, \"s.wav\"\n"
                                              "AudioVolume " + ch + ", 70\n"
                                              "AudioStop " + ch + "\nGOTO @loop\n");
  }
  ScriptContext& ctx = Load("SubProc 1, 2\nSubProc 2, 3\nSubProc 3, 4\nAudioFadeOutTime 0, 0\n"
                            "loop:\nAudioPlay 0, 1, 0, \"short.wav\"\nGOTO @loop\n");
  for (int cycle = 0; cycle < 1000; ++cycle) RunSchedulerCycle(ctx, true);
  EXPECT_EQ(ctx.LiveSubProcessCount, 3);
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
  // Stopped, every channel frees within a few passes of the fade thread.
  for (uint32_t ch = 0; ch < 4; ++ch) g_SoundManager.Stop(ch, false);
  bool quiet = false;
  for (int i = 0; i < 400 && !quiet; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    quiet = true;
    for (uint32_t ch = 0; ch < 4; ++ch) quiet = quiet && !g_SoundManager.IsChannelActive(ch);
  }
  EXPECT_TRUE(quiet);
}

// The video commands store the movie (from the movie folder, never outside
// it) and its placement; the window's command opens it (here called as the
// window procedure would). Without a movie the mode is stopped and waits end.
TEST_F(AudioCommandsTest, VideoCommandsPlayFromTheMovieFolderOnly) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  std::filesystem::create_directory(dir_ + "/mov");
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=32x24:rate=25:duration=0.2 "
                           "-c:v mpeg4 ";
  ASSERT_EQ(std::system((make + dir_ + "/mov/m.avi").c_str()), 0);
  ASSERT_EQ(std::system((make + dir_ + "/m.avi").c_str()), 0);  // outside the movie folder
  std::snprintf(Settings().ResourceFolders[7], 260, "mov");
  ScriptContext& ctx = Load("GetVideoPlayMode DI[0]\nVideoWaitNotSkip\n"
                            "PlayVideoPos 400, 300, 320, 240, \"m.avi\"\nGetVideoPlayMode DI[1]\n"
                            "PlayVideo \"..\\m.avi\"\nGetVideoPlayMode DI[2]\n");
  ctx.DI[0] = ctx.DI[1] = ctx.DI[2] = 7;
  const uint32_t start = Offset();
  Run(2);
  EXPECT_EQ(ctx.DI[0], 0);
  EXPECT_GT(Offset(), start + 4);  // the wait ended at once
  Run(1);
  const MoviePlacement placed = g_MoviePlayer.Placement();
  EXPECT_EQ(placed.X, 400);
  EXPECT_EQ(placed.Y, 300);
  EXPECT_EQ(placed.Width, 320);
  EXPECT_EQ(placed.Height, 240);
  g_MoviePlayer.Open(nullptr);
  Run(1);
  EXPECT_EQ(ctx.DI[1], 1);
  Run(1);
  g_MoviePlayer.Open(nullptr);
  Run(1);
  EXPECT_EQ(ctx.DI[2], 0);  // "..\\m.avi" exists but lies outside the folder
  g_MoviePlayer.Close();
  EXPECT_TRUE(g_errors.empty());
}

}  // namespace
}  // namespace zavo
