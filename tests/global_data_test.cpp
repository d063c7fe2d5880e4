// GlobalSave and GlobalLoad through their commands in a real context: the
// round trip of every kind of field, and files that must change nothing.
#include <gtest/gtest.h>

#include "support/game_folder.h"
#include "support/script_errors.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "audio/sound_manager.h"
#include "display/auto_mode.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "save/global_data.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/bytes.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/game_clock.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

constexpr const char* kKey = "KEYMATERIAL";
constexpr const char* kGameId = "gameid";
constexpr uint32_t kBankSizes[6] = {4, 3, 2, 2, 2, 2};
constexpr size_t kIdentityAt = 24;  // after the nine option fields
const char* const kSaveFailed = "グローバルデータのセーブに失敗しました";
const char* const kLoadFailed = "グローバルデータのロードに失敗しました";

std::vector<std::string>& g_errors = test::ScriptErrors();

// What a load may change, in one comparable value.
struct Snapshot {
  uint32_t frameInterval, stepSleep, timerPeriod;
  int32_t speed;
  uint8_t windowsTimer, msgWndMode, skipReadOnly, option, variant3;
  int32_t dg0, fullScreenVar;
  std::string sg1;
  uint32_t textSpeed;
  uint8_t koeStopR, kidokuSpeed, volume1, read2;
  uint32_t choice1;
  bool operator==(const Snapshot&) const = default;
};

class GlobalDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::PrepareInProcessGame("global", kGameId, kKey);
    ASSERT_FALSE(dir_.empty());
    std::snprintf(g_SaveFolder, kPathSize, "%s", dir_.c_str());
    SystemSettings& s = Settings();
    std::memcpy(s.BankSizes, kBankSizes, sizeof kBankSizes);
    s.VoiceCharCount = 3;
    StartScenarioNo = 1;
    ScriptTeardownPauseMs = 0;
    QuitFlag = 0;
    FreeDebugTokens();
    ResetInterpreterState();
    ResetGlobals();
    g_errors.clear();
    SetScriptErrorHook(test::CollectScriptError);
    test::WriteScenarioForSettings(
        1, "GlobalSave \"g.dat\"\nGlobalLoad \"g.dat\", DI[0]\nGlobalLoad \"none.dat\", DI[0]\n"
           "GlobalSave \"..\\g.dat\"\nGlobalSave \"/tmp/g.dat\"\nGlobalLoad \"..\\g.dat\", DI[0]\n");
    ctx_ = std::make_unique<ScriptContext>();
    ASSERT_EQ(ctx_->QuitByte.load(), 0);
    ASSERT_NE(ctx_->Scenarios, nullptr);
    // Already-read data as the scenario loader sizes it.
    ctx_->Scenarios->ReadFlags.assign(3, 0);
    ctx_->Scenarios->ChoiceMasks.assign(2, 0);
    ctx_->KoeVolumeTable.assign(3, 100);
  }
  void TearDown() override {
    ctx_.reset();
    ResetGlobals();
    SetScriptErrorHook(nullptr);
    FreeDebugTokens();
    std::filesystem::remove_all(dir_);
  }
  static void ResetGlobals() {
    FrameInterval.store(16);
    EffectStepSleep.store(3);
    TimerPeriodOption.store(1);
    GameSpeedLevel.store(0);
    WindowsTimerMode = 0;
    MsgWndModeOn.store(1);
    SkipReadOnly.store(0);
    GlobalOptionByte.store(0);
    for (auto& v : VariantSelection) v.store(0);
  }

  // Sets one distinct value in every kind of field.
  void SetState(uint32_t k) {
    FrameInterval.store(10 + k);
    EffectStepSleep.store(1 + k);
    TimerPeriodOption.store(1 + k);
    GameSpeedLevel.store(int32_t(k % 6));
    WindowsTimerMode = uint8_t(k & 1);
    MsgWndModeOn.store(uint8_t(k & 1));
    SkipReadOnly.store(uint8_t(k & 1));
    GlobalOptionByte.store(uint8_t(k & 1));
    VariantSelection[3].store(uint8_t(k));
    ScriptContext& c = *ctx_;
    c.DG[0] = -int32_t(k);
    std::snprintf(c.SG[1].data(), kStringSlotSize, "sg%u", k);
    c.TextSpeed = 40 + k;
    c.KoeStopR = uint8_t(k & 1);
    c.TxtKidokuSpeed = uint8_t(k & 1);
    c.KoeVolumeTable[1] = uint8_t(k);
    c.Scenarios->ReadFlags[2] = uint8_t(k & 1);
    c.Scenarios->ChoiceMasks[1] = 0x01000000u * k + 5;
  }
  Snapshot Take() {
    const ScriptContext& c = *ctx_;
    return {FrameInterval.load(), EffectStepSleep.load(), TimerPeriodOption.load(),
            GameSpeedLevel.load(), WindowsTimerMode.load(), MsgWndModeOn.load(),
            SkipReadOnly.load(), GlobalOptionByte.load(), VariantSelection[3].load(),
            c.DG[0], c.DI[0], std::string(c.SG[1].data()), c.TextSpeed, c.KoeStopR,
            c.TxtKidokuSpeed, c.KoeVolumeTable[1], c.Scenarios->ReadFlags[2],
            c.Scenarios->ChoiceMasks[1]};
  }
  // Runs the command at index i of the scenario (0-based).
  void RunCommand(int i) {
    ProcessFrame& f = *ctx_->Frame(0);
    f.InstructionOffset = offsets_[i];
    ctx_->ExecuteCommand(0);
  }
  // Offsets of the six commands, found by running them once in order.
  void FindOffsets() {
    for (int i = 0; i < 6; ++i) {
      offsets_.push_back(ctx_->Frame(0)->InstructionOffset);
      ctx_->ExecuteCommand(0);
    }
    g_errors.clear();
  }
  std::string File() { return dir_ + "/g.dat"; }

  std::string dir_;
  std::unique_ptr<ScriptContext> ctx_;
  std::vector<uint32_t> offsets_;
};

TEST_F(GlobalDataTest, RoundTripRestoresEveryKindOfField) {
  FindOffsets();
  SetState(3);
  Direct3DMode.store(1);
  g_Direct3DPresenter.StretchScreen.store(1);
  const Snapshot saved = Take();
  RunCommand(0);
  g_Direct3DPresenter.StretchScreen.store(0);
  const std::string bytes = test::ReadFile(File());
  // 24 option bytes, the identity, DG, SG, the thirteen bytes of the options
  // and text speed, volumes, variants, read flags and choice masks.
  ASSERT_EQ(bytes.size(), 24u + 260 + 3 * 4 + 2 * 250 + 13 + 3 + 10 + 3 + 2 * 4);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(ReadU32LE(b + 1), 13u);  // the frame interval after the Direct3D byte
  EXPECT_STREQ(bytes.c_str() + kIdentityAt, "ggameid");
  EXPECT_EQ(ReadU32LE(b + bytes.size() - 4), 0x03000005u);  // the last choice mask
  int entries = 0;  // no temporary file is left beside the file
  for (const auto& e : std::filesystem::directory_iterator(dir_)) entries += e.path().filename() != "scn";
  EXPECT_EQ(entries, 1);

  SetState(4);
  ctx_->DI[0] = 7;
  RunCommand(1);
  EXPECT_TRUE(g_errors.empty());
  Snapshot expected = saved;
  expected.fullScreenVar = 1;  // the stretched-screen flag, into the variable only
  EXPECT_EQ(Take(), expected);
  EXPECT_EQ(g_Direct3DPresenter.StretchScreen.load(), 0);
}

TEST_F(GlobalDataTest, FilesThatChangeNothing) {
  FindOffsets();
  struct Case {
    const char* what;
    void (*mutate)(std::string& bytes, const std::string& path);
    bool fails;
  };
  const Case cases[] = {
      {"missing", [](std::string&, const std::string& p) { std::filesystem::remove(p); }, false},
      {"one byte", [](std::string& b, const std::string&) { b = "\x01"; }, false},
      {"empty", [](std::string& b, const std::string&) { b.clear(); }, true},
      {"foreign identity", [](std::string& b, const std::string&) { b[kIdentityAt + 1] = 'x'; }, true},
      {"half the options", [](std::string& b, const std::string&) { b.resize(12); }, true},
      {"cut inside the identity", [](std::string& b, const std::string&) { b.resize(kIdentityAt + 100); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetState(3);
    RunCommand(0);
    std::string bytes = test::ReadFile(File());
    c.mutate(bytes, File());
    if (std::filesystem::exists(File())) test::WriteFile(File(), bytes);
    SetState(4);
    ctx_->DI[0] = 7;
    const Snapshot before = Take();
    g_errors.clear();
    RunCommand(1);
    EXPECT_EQ(g_errors, c.fails ? std::vector<std::string>{kLoadFailed} : std::vector<std::string>{});
    EXPECT_EQ(Take(), before);  // fields 1-8 included: nothing before the checks
  }
}

// A file of another length than the running game reads, as after a game
// update that changed a scenario's counts, gives back the fields it holds in
// order: a longer one loads whole, a shorter one keeps every whole value it
// holds and reports the failure.
TEST_F(GlobalDataTest, FilesOfOtherLengthsGiveBackWhatTheyHold) {
  FindOffsets();
  constexpr size_t kDgAt = kIdentityAt + 260;
  enum Through { Options, Dg, Sg, TextOptions, Volumes, Variants, ReadFlags, Choices };
  struct Case {
    const char* what;
    void (*file)(std::string& bytes);
    void (*game)(ScriptContext& ctx);
    bool fails;
    Through through;  // the last group of fields taken from the file
  };
  const Case cases[] = {
      {"one byte too long", [](std::string& b) { b.push_back(0); }, nullptr, false, Choices},
      {"a kilobyte too long", [](std::string& b) { b.append(1024, '\x55'); }, nullptr, false, Choices},
      {"cut inside the last choice mask", [](std::string& b) { b.pop_back(); }, nullptr, true, ReadFlags},
      {"cut after the DG bank", [](std::string& b) { b.resize(kDgAt + 3 * 4); }, nullptr, true, Dg},
      {"cut inside DG[1]", [](std::string& b) { b.resize(kDgAt + 6); }, nullptr, true, Dg},
      {"cut inside the SG bank", [](std::string& b) { b.resize(kDgAt + 3 * 4 + 300); }, nullptr, true, Dg},
      // The game now has one text block more: the choices read one byte
      // late and the last one is missing.
      {"a scenario gained a text block", nullptr, [](ScriptContext& c) { c.Scenarios->ReadFlags.assign(4, 0); },
       true, ReadFlags},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_->Scenarios->ReadFlags.assign(3, 0);
    SetState(3);
    ctx_->DI[0] = 7;
    RunCommand(0);
    Snapshot saved = Take();
    std::string bytes = test::ReadFile(File());
    saved.fullScreenVar = uint8_t(bytes[kDgAt + 3 * 4 + 2 * 250 + 1]);  // after the option byte
    if (c.file != nullptr) c.file(bytes);
    test::WriteFile(File(), bytes);
    if (c.game != nullptr) c.game(*ctx_);
    SetState(4);
    ctx_->DI[0] = 7;
    Snapshot expected = Take();
    const Snapshot& s = saved;
    Snapshot& e = expected;
    if (c.through >= Options) {
      std::tie(e.frameInterval, e.stepSleep, e.timerPeriod, e.speed, e.windowsTimer) =
          std::tie(s.frameInterval, s.stepSleep, s.timerPeriod, s.speed, s.windowsTimer);
    }
    if (c.through >= Dg) e.dg0 = s.dg0;
    if (c.through >= Sg) e.sg1 = s.sg1;
    if (c.through >= TextOptions) {
      std::tie(e.msgWndMode, e.skipReadOnly, e.option, e.fullScreenVar, e.textSpeed, e.koeStopR, e.kidokuSpeed) =
          std::tie(s.msgWndMode, s.skipReadOnly, s.option, s.fullScreenVar, s.textSpeed, s.koeStopR, s.kidokuSpeed);
    }
    if (c.through >= Volumes) e.volume1 = s.volume1;
    if (c.through >= Variants) e.variant3 = s.variant3;
    if (c.through >= ReadFlags) e.read2 = s.read2;
    if (c.through >= Choices) e.choice1 = s.choice1;
    g_errors.clear();
    RunCommand(1);
    EXPECT_EQ(g_errors, c.fails ? std::vector<std::string>{kLoadFailed} : std::vector<std::string>{});
    EXPECT_EQ(Take(), expected);
  }
}

TEST_F(GlobalDataTest, ZeroIntervalsAreNotTakenTheRestIs) {
  FindOffsets();
  SetState(3);
  RunCommand(0);
  std::string bytes = test::ReadFile(File());
  std::fill(bytes.begin() + 1, bytes.begin() + 9, '\0');  // frame interval and step sleep 0
  test::WriteFile(File(), bytes);
  SetState(3);
  Snapshot expected = Take();
  SetState(4);
  expected.frameInterval = FrameInterval.load();
  expected.stepSleep = EffectStepSleep.load();
  expected.fullScreenVar = 0;
  RunCommand(1);
  EXPECT_TRUE(g_errors.empty());
  EXPECT_EQ(Take(), expected);
}

TEST_F(GlobalDataTest, NamesCannotLeaveTheSaveFolder) {
  FindOffsets();
  struct Case {
    int command;
    const char* error;
  };
  const Case cases[] = {
      {2, nullptr},      // a missing file loads as an empty state
      {3, kSaveFailed},  // "..\g.dat"
      {4, kSaveFailed},  // an absolute path
      {5, kLoadFailed},  // "..\g.dat"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    g_errors.clear();
    RunCommand(c.command);
    EXPECT_EQ(g_errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_).parent_path() / "g.dat"));
  // Without a save folder a name must not become a path from the root.
  g_SaveFolder[0] = '\0';
  g_errors.clear();
  RunCommand(0);
  EXPECT_EQ(g_errors, std::vector<std::string>{kSaveFailed});
}

}  // namespace
}  // namespace zavo
