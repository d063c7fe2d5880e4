// The system commands: the window layout of SetDisplay as arithmetic, the
// exit hold of SetGameEndCall, and what the two resets release and keep on
// a context full of state.
#include <gtest/gtest.h>

#include "support/game_folder.h"
#include "support/picture_game.h"
#include "support/script_errors.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/button.h"
#include "display/container_writer.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_system.h"
#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "platform/thread.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/config.h"
#include "shell/input_state.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

constexpr int W = 8, H = 6;

std::vector<std::string>& g_errors = test::ScriptErrors();

TEST(SetDisplayLayout, ModeChangeAndPlacement) {
  // Work area (0, 0, 1920, 1040) of a 1920 x 1080 screen; frame 4, 30, 4, 4.
  struct Case {
    int32_t operand;
    bool always;
    uint8_t state;
    bool laidOut, minMax;
    int gameW, gameH;
    bool full, changed, layout, covering;
    platform::Rect client;  // left, top, width, height
  } cases[] = {
      {0, false, 2, false, false, 800, 600, false, false, true, false, {560, 233, 800, 600}},  // first call centres
      {0, false, 0, true, false, 800, 600, false, false, false, false, {}},  // unchanged after a layout: stops
      {0, false, 1, true, false, 800, 600, false, true, true, false, {560, 233, 800, 600}},  // back from full screen
      {1, false, 2, false, false, 800, 600, true, true, true, true, {0, 0, 1920, 1080}},   // first switch to full
      {0x100, false, 0, true, false, 800, 600, false, false, false, false, {}},  // only the low byte counts
      {0, true, 1, true, false, 800, 600, true, false, false, false, {}},  // always full screen: 0 still full
      {0, true, 0, true, false, 800, 600, true, true, true, true, {0, 0, 1920, 1080}},
      {0, false, 2, false, true, 800, 600, false, false, true, true, {0, 0, 1920, 1080}},  // maximised covers
      // Larger than the work area: the largest size inside it with the
      // game's aspect (1006 / 1920 * 1920 = 1006 high, 1788 wide), centred.
      {0, false, 2, false, false, 1920, 1080, false, false, true, false, {66, 30, 1788, 1006}},
      // Wider only: held by the width (1912 wide, 1912 / 4 = 478 high).
      {0, false, 2, false, false, 4000, 1000, false, false, true, false, {4, 294, 1912, 478}},
  };
  for (const Case& c : cases) {
    DisplayLayoutInput in;
    in.Operand = c.operand;
    in.AlwaysFullScreen = c.always;
    in.FullScreenState = c.state;
    in.LaidOutBefore = c.laidOut;
    in.MinimisedOrMaximised = c.minMax;
    in.WorkArea = platform::Rect{0, 0, 1920, 1040};
    in.ScreenWidth = 1920;
    in.ScreenHeight = 1080;
    in.GameWidth = c.gameW;
    in.GameHeight = c.gameH;
    in.FrameLeft = 4;
    in.FrameTop = 30;
    in.FrameRight = 4;
    in.FrameBottom = 4;
    const DisplayLayout out = ComputeDisplayLayout(in);
    SCOPED_TRACE(testing::Message() << "operand " << c.operand << " state " << int(c.state)
                                    << " game " << c.gameW << "x" << c.gameH);
    EXPECT_EQ(out.FullScreen, c.full);
    EXPECT_EQ(out.ModeChanged, c.changed);
    EXPECT_EQ(out.Layout, c.layout);
    if (!out.Layout) continue;
    EXPECT_EQ(out.Covering, c.covering);
    EXPECT_EQ(out.Client.left, c.client.left);
    EXPECT_EQ(out.Client.top, c.client.top);
    EXPECT_EQ(out.Client.right, c.client.right);
    EXPECT_EQ(out.Client.bottom, c.client.bottom);
  }
}

bool HasPicture(int i) {
  return g_Renderer.Objects[i].SlotA.HasImage() || g_Renderer.Objects[i].SlotB.HasImage();
}

RawPicture Flat(int w, int h) {
  RawPicture pic;
  pic.Width = uint32_t(w);
  pic.Height = uint32_t(h);
  pic.Bgr.assign(size_t(w) * size_t(h) * 3, 0x80);
  return pic;
}

class SystemOpsTest : public test::PictureGameTest {
 protected:
  SystemOpsTest() : PictureGameTest({"sysops", {8, 8, 8, 8, 8, 8}, 16, 2, 1, W, H, false}) {}
  void Configure(SystemSettings& s) override {
    s.BakLogCount = 4;
    s.ButtonCount = 4;
  }
  void Prepare() override {
    ResetInputTables();
    AllocateButtons(4);
    ButtonStack().clear();
    g_KeyInputStack.clear();
    SkipLockCount = 0;
    MainDispWaitFlag = 0;
    // Objects 4 to 7 are the message window's: object 4 its text
    // background, object 5 every other layer.
    SystemSettings& s = Settings();
    s.MsgBgLayer = 0;
    s.MsgFrameLayer = s.MsgTextLayer = s.NameBgLayer = s.NameFrameLayer = s.NameTextLayer = 1;
    s.FirstChoiceLayer = s.ChoiceLayerEnd = 1;
    const int32_t ranges[6] = {0, 3, 4, 7, 8, 11};
    std::copy(std::begin(ranges), std::end(ranges), g_Renderer.ObjStockRanges);
    Picture("p.cg", Flat(4, 4));
  }
  void TearDown() override {
    platform::JoinAllThreads(5000);  // effect threads a reset ended
    PictureGameTest::TearDown();
  }
  void Release() override {
    ButtonStack().clear();
    g_KeyInputStack.clear();
  }

  // Loads pictures on a game object (0), the message window's object (4)
  // and an object of no range (12), then fills every other part of the
  // state that a reset touches.
  ScriptContext& Rich() {
    test::WriteScenarioForSettings(1, R"(
LoadOBJ 0, "p.cg"
LoadOBJ 4, "p.cg"
LoadOBJ 12, "p.cg"
end:
GOTO @end
reset:
SystemReset
resetex:
SystemResetEx
)");
    ctx_ = std::make_unique<ScriptContext>();
    EXPECT_EQ(ctx_->QuitByte.load(), 0);
    for (int i = 0; i < 3; ++i) ctx_->ExecuteCommand(0);
    ScriptContext& c = *ctx_;
    for (int i : {0, 4, 12}) {
      g_Renderer.Objects[i].Shown = 1;
      g_Renderer.Objects[i].TargetShown = 1;
    }
    for (size_t i = 0; i < c.DI.size(); ++i) c.DI[i] = int32_t(i + 1);
    c.DG[0] = 7;
    c.DT[0] = 8;
    ScriptContext::StoreString(c.SI[0].data(), "local");
    ScriptContext::StoreString(c.SG[0].data(), "global");
    EXPECT_TRUE(c.StartProcess(3, 1, "end"));
    EXPECT_TRUE(c.StartProcess(200, 1, "end"));
    EXPECT_TRUE(c.PushFrame(0, 0));
    c.Processes[0].Frame = std::make_unique<ProcessFrame>();  // the call's own frame
    c.JumpToSeen(1);
    c.Frame(0)->WaitClock.Start(0);
    g_ButtonTable.Buttons[1].Kind = ButtonRect;
    g_ButtonTable.Registered = 1;
    g_ButtonTable.ChainCount = 1;
    ButtonStack().push_back(ButtonSet{});
    c.ButtonStackDepth = 1;
    g_KeyInputStack.emplace_back();
    g_InputState.KeyAction[0x41] = 1;
    c.BakLog.Entries[1] = BakLogEntry{1, 10, 20, 3, "v0001"};
    c.BakLog.WriteIndex = 2;
    c.BakLog.Count = 2;
    c.OptionCount = 1;  // objects 5 to 8
    SelectionActive = 1;
    SelRunningCount = 1;
    MsgWndDisplayState = 2;
    MsgWndNameShown = 1;
    SkipLockCount = 2;
    c.NewPagePending = 0;
    ExitSuppressCount = 0;
    return c;
  }
  void RunLabel(uint16_t process, const char* label) {
    if (process == 0) {
      ctx_->JumpToLabel(1, label);
    } else {
      ctx_->JumpProcToLabel(process, 1, label);
    }
    ctx_->ExecuteCommand(process);
  }
};

TEST_F(SystemOpsTest, SystemResetReleasesTheGameStateAndKeepsTheGlobalOnes) {
  ScriptContext& c = Rich();
  RunLabel(0, "reset");
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  // Released.
  EXPECT_EQ(c.LiveSubProcessCount, 0);
  EXPECT_EQ(c.Frame(3), nullptr);
  EXPECT_EQ(c.Frame(200), nullptr);
  EXPECT_EQ(c.Processes[200].LockOwner, -1);
  EXPECT_EQ(c.Processes[0].StackTop, nullptr);
  ASSERT_NE(c.Frame(0), nullptr);  // process 0 goes on behind the command
  EXPECT_FALSE(c.Frame(0)->WaitClock.IsRunning());
  for (int32_t v : c.DI) EXPECT_EQ(v, 0);
  EXPECT_STREQ(c.SI[0].data(), "");
  EXPECT_EQ(g_ButtonTable.Buttons[1].Kind, ButtonFree);
  EXPECT_EQ(g_ButtonTable.Registered, 0u);
  EXPECT_EQ(g_ButtonTable.ChainCount, 0u);
  EXPECT_TRUE(ButtonStack().empty());
  EXPECT_EQ(c.ButtonStackDepth, 0u);
  EXPECT_TRUE(g_KeyInputStack.empty());
  EXPECT_EQ(g_InputState.KeyAction[0x41], 0);
  EXPECT_EQ(g_InputState.KeyAction[0x0D], KeyActionAdvance);  // the default table
  EXPECT_EQ(g_InputState.KeyAction[0x20], KeyActionHide);
  EXPECT_EQ(c.BakLog.Entries[1].VoiceChar, 0xFFFF);
  EXPECT_TRUE(c.BakLog.Entries[1].VoiceFile.empty());
  EXPECT_EQ(c.BakLog.Entries[1].TextPos, -1);
  EXPECT_EQ(c.BakLog.Count, 0u);
  EXPECT_EQ(c.OptionCount, 0);
  EXPECT_EQ(SelectionActive.load(), 0);
  EXPECT_EQ(MsgWndDisplayState.load(), 0);
  EXPECT_EQ(MsgWndNameShown.load(), 0);
  EXPECT_EQ(SkipLockCount.load(), 0);
  EXPECT_EQ(c.NewPagePending, 1);
  EXPECT_FALSE(HasPicture(0));
  EXPECT_FALSE(HasPicture(12));  // outside every range too
  EXPECT_EQ(g_Renderer.Objects[0].TargetShown, 0);
  // Kept: the global banks, the message window's own picture (hidden).
  EXPECT_EQ(c.DG[0], 7);
  EXPECT_EQ(c.DT[0], 8);
  EXPECT_STREQ(c.SG[0].data(), "global");
  EXPECT_TRUE(HasPicture(4));
  EXPECT_EQ(g_Renderer.Objects[4].TargetShown, 0);
  EXPECT_EQ(UncommittedDisplayChange.load(), 1);
}

TEST_F(SystemOpsTest, SystemResetExKeepsThePictures) {
  ScriptContext& c = Rich();
  RunLabel(0, "resetex");
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  EXPECT_EQ(c.LiveSubProcessCount, 0);
  EXPECT_EQ(g_ButtonTable.Registered, 0u);
  EXPECT_EQ(c.OptionCount, 0);
  EXPECT_EQ(MsgWndDisplayState.load(), 0);
  for (int i : {0, 4, 12}) {
    EXPECT_TRUE(HasPicture(i)) << i;
    EXPECT_EQ(g_Renderer.Objects[i].TargetShown, 1) << i;
  }
}

TEST_F(SystemOpsTest, ResetsFromASubProcessAreRefusedAndChangeNothing) {
  for (const char* label : {"reset", "resetex"}) {
    ScriptContext& c = Rich();
    g_errors.clear();
    RunLabel(3, label);
    ASSERT_EQ(g_errors.size(), 1u) << label;
    EXPECT_NE(g_errors[0].find("システムリセットをサブプロセスから実行することはできません"), std::string::npos);
    EXPECT_EQ(c.LiveSubProcessCount, 2);
    EXPECT_NE(c.Processes[0].StackTop, nullptr);
    EXPECT_EQ(c.DI[0], 1);
    EXPECT_EQ(g_ButtonTable.Registered, 1u);
    EXPECT_TRUE(HasPicture(0));
    ctx_.reset();
  }
}

// An object shake that has run its course waits for a frame the script does
// not hold; the script that holds it is the one running the reset, which
// waits for the effect threads: the reset's new generation ends the shake.
TEST_F(SystemOpsTest, AResetEndsAnObjectShakeWaitingForAHeldFrame) {
  test::WriteScenarioForSettings(1, R"(
LoadOBJ 0, "p.cg"
ObjShake 0, 20, 3, 3
end:
GOTO @end
reset:
SystemReset
)");
  ctx_ = std::make_unique<ScriptContext>();
  SkipActive = 0;
  ctx_->ExecuteCommand(0);
  ctx_->ExecuteCommand(0);
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  g_Renderer.FrameHold = 1;  // an uncommitted change of the script
  EffectStartGate = 1;
  for (int i = 0; i < 400 && EffectRunningTotal.load() == 0; ++i) platform::Sleep(5);
  ASSERT_EQ(EffectRunningTotal.load(), 1u);
  platform::Sleep(100);  // the 20 ms path is over: the shake waits for the frame
  RunLabel(0, "reset");
  EXPECT_EQ(EffectRunningTotal.load(), 0u);
  for (int i = 0; i < 400 && WorkerThreadCount.load() != 0; ++i) platform::Sleep(5);
  g_Renderer.FrameHold = 0;
  EffectStartGate = 0;
}

TEST_F(SystemOpsTest, GameEndAsksOnlyWhenToldAndNoGoesOnWithoutSkipping) {
  struct Case {
    int ask;
    std::vector<platform::MsgBoxResult> answers;
    bool ends;
    size_t questions;
  } cases[] = {
      {0, {}, true, 0},                                // at once, no question
      {1, {platform::MsgBoxResult::Yes}, true, 1},
      {1, {platform::MsgBoxResult::No}, false, 1},     // keys cleared, skipping stopped
  };
  for (const Case& c : cases) {
    test::WriteScenarioForSettings(1, "GameEnd " + std::to_string(c.ask) + "\nSetGameEndCall 1\n");
    ctx_ = std::make_unique<ScriptContext>();
    ExitSuppressCount = 0;
    platform::SetScriptedAnswers(c.answers);
    platform::ClearShownMessageBoxes();
    SkipActive = 1;
    SkipRequest = 1;
    g_InputState.KeyState[0x0D] = 1;
    ctx_->ExecuteCommand(0);
    EXPECT_EQ(ctx_->QuitByte.load() != 0, c.ends) << c.ask;
    EXPECT_EQ(platform::ShownMessageBoxes().size(), c.questions);
    if (!c.ends) {
      EXPECT_EQ(SkipActive.load(), 0);
      EXPECT_EQ(SkipRequest.load(), 0);
      EXPECT_EQ(g_InputState.KeyState[0x0D].load(), 0);
    }
    ctx_->ExecuteCommand(0);  // the next command runs only when the game goes on
    EXPECT_EQ(ExitSuppressCount.load(), c.ends ? 0u : 1u) << c.ask;
    ctx_.reset();
  }
  platform::SetScriptedAnswers({});
  SkipActive = 0;
}

TEST_F(SystemOpsTest, ObjStockOutOfOrderIsReportedAndKeepsTheRanges) {
  test::WriteScenarioForSettings(1, "ObjStock 0, 4, 4, 8, 9, 12\nObjStock 0, 3, 4, 7, 8, 15\n");
  ctx_ = std::make_unique<ScriptContext>();
  ctx_->ExecuteCommand(0);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "「MenuObjStock()」でエラー");
  EXPECT_EQ(g_Renderer.ObjStockRanges[1], 3);  // end1 equal to first2: refused
  ctx_->ExecuteCommand(0);
  EXPECT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_Renderer.ObjStockRanges[5], 15);
}

TEST_F(SystemOpsTest, SetGameEndCallCountsAndNeverGoesBelowZero) {
  test::WriteScenarioForSettings(1, R"(
SetGameEndCall 0
SetGameEndCall 1
SetGameEndCall 1
SetGameEndCall 0
SetGameEndCall 0
SetGameEndCall 0
SetGameEndCall 1
)");
  ctx_ = std::make_unique<ScriptContext>();
  ExitSuppressCount = 0;
  const uint32_t want[] = {0, 1, 2, 1, 0, 0, 1};
  for (uint32_t w : want) {
    SkipActive = 1;
    ctx_->ExecuteCommand(0);
    EXPECT_EQ(ExitSuppressCount.load(), w);
    EXPECT_EQ(SkipActive.load(), 0);  // both directions stop skipping
  }
}

}  // namespace
}  // namespace zavo
