// The commands of skipping and auto mode, key input, buttons and the
// mouse, executed command by command in a real context.
#include <gtest/gtest.h>

#include "support/game_folder.h"
#include "support/script_errors.h"
#include "support/script_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/button.h"
#include "display/renderer.h"
#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "platform/ui.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

// Scripts are loaded as text and executed a command at a time, and the tests check the global
// state left behind: key tables, skip flags, the button table, mouse records and the auto mode.
// Between commands a test writes those globals itself, playing the part of the input thread or the
// mouse, and then lets Run or Step carry the script on. Since this state outlives a test, the
// fixture resets what later tests depend on. Messages reported by failing commands collect in the
// vector bound here. The closing rate test needs no script.
std::vector<std::string>& g_errors = test::ScriptErrors();

// With four buttons and the key tables and skip state cleared.
class InputCommandsTest : public test::ScriptCommandTest {
 protected:
  InputCommandsTest() : ScriptCommandTest("inputcmd") {}
  void SetUp() override {
    ScriptCommandTest::SetUp();
    ResetInputTables();
    // The setting and the allocation must agree; with four buttons the valid numbers are 0 to 3,
    // which the range tests rely on.
    Settings().ButtonCount = 4;
    AllocateButtons(4);
    // The stack is global, so an entry left by another test would let an unmatched ButtonPop
    // succeed instead of reporting its error.
    ButtonStack().clear();
    SkipForbidden = 0;
    SkipLockCount = 0;
  }
  void TearDown() override {
    ButtonUpdateHook = nullptr;
    ButtonStack().clear();
    ScriptCommandTest::TearDown();
  }
};

TEST_F(InputCommandsTest, KeyTablesAndTheirStack) {
  Load("SetKeyInputJumpLabel 0x41, 7, \"there\"\n"
       "KeyInputPush\n"
       "SetKeyInput 0x20, 3\n"
       "SetKeyInput 0x20, 4\n"       // action above 3: nothing
       "SetKeyInput 146, 1\n"        // outside the table: nothing
       "SetKeyInputCall 300, 9\n"    // consumes its operands, stores nothing
       "DI[0] = 5\n"
       "KeyInputPop\n"
       "KeyInputPop\n"
       "GetKey 0x41, DI[1]\n"
       "GetKey 200, DI[2]\n");
  Run(2);
  EXPECT_EQ(g_InputState.KeyAction[0x41].load(), 0) << "the pushed scene starts with the defaults";
  EXPECT_EQ(g_InputState.KeyAction[0x20].load(), 0) << "Space is not among them";
  EXPECT_EQ(g_InputState.KeyAction[0x0D].load(), KeyActionAdvance);
  // Runs the three SetKeyInput commands and SetKeyInputCall; of these only the first, action 3 for
  // Space, changes the table.
  Run(4);
  EXPECT_EQ(g_InputState.KeyAction[0x20].load(), KeyActionHide);
  Run(1);
  // The assignment runs correctly only if SetKeyInputCall read both operands despite its code 300
  // being out of range; otherwise the script position would be off.
  EXPECT_EQ(ctx_->IntCell(0, 0)[0], 5);
  Run(1);
  // The pop brings back the action together with its Seen value and label, so the three have to be
  // saved and restored as one.
  EXPECT_EQ(g_InputState.KeyAction[0x41].load(), kKeyActionJump);
  EXPECT_EQ(g_InterruptKeyTargets.Seen[0x41], 7);
  EXPECT_STREQ(g_InterruptKeyTargets.Label[0x41], "there");
  EXPECT_EQ(g_InputState.KeyAction[0x20].load(), KeyActionHide) << "the first table had Space";
  EXPECT_TRUE(g_errors.empty());
  Run(1);
  // The first pop emptied the stack. The second reports one error and the script still goes on to
  // the GetKey commands.
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "割り込みキー設定スタックにデータが無いのに「KeyInputPop」が実行されました");
  // Held and seen for one cycle: the input step makes it "held" (3).
  g_InputState.KeyState[0x41] = 1;
  g_InputState.KeyRepeat[0x41] = 2;
  g_InputState.RepeatLive = 1;
  Run(2);
  EXPECT_EQ(ctx_->IntCell(0, 0)[1], 2);
  EXPECT_EQ(ctx_->IntCell(0, 0)[2], 0) << "codes 146..255 read as up";
}

TEST_F(InputCommandsTest, SkipCommands) {
  Load("SkipStart\n"
       "SetSkip 0\n"
       "SkipStart\n"
       "SetSkip 1\n"
       "SkipReleaseLock 0\n"
       "CheckSkip DI[0]\n");
  g_InputState.KeyState[0x0D] = 1;
  Run(1);
  EXPECT_EQ(SkipActive.load(), 1);
  // SkipStart also clears the Enter press set above, so it cannot act again as an advance.
  EXPECT_EQ(g_InputState.KeyState[0x0D].load(), 0);
  SkipLockCount = 1;
  // A false Step means the command has not finished and stays current, so the same SetSkip 0 is
  // tried again once the lock count drops to 0.
  EXPECT_FALSE(Step()) << "SetSkip 0 waits while skipping is held";
  SkipLockCount = 0;
  EXPECT_TRUE(Step());
  EXPECT_EQ(SkipActive.load(), 0);
  // Ending the skip also starts the press block, which the input pass counts down in milliseconds.
  EXPECT_EQ(InputBlockCountdown.load(), 30);
  Run(1);
  EXPECT_EQ(SkipRequest.load(), 0) << "forbidden";
  Run(3);
  // The count was already 0 before SkipReleaseLock, so this also shows that it does not go
  // negative.
  EXPECT_EQ(SkipLockCount.load(), 0);
  EXPECT_EQ(ctx_->IntCell(0, 0)[0], 0);
}

TEST_F(InputCommandsTest, ButtonClickBelongsToItsOwner) {
  Load("SetButtonRect 0, 1, 0, 0, 10, 10, 0, 1, \"clicked\", -1, \"\", -1, \"\", 0\n"
       "DI[0] = 1\n"
       "DI[0] = 2\n"
       "DI[0] = 3\n"
       "clicked:\n"
       "DI[1] = 9\n");
  Run(1);
  ASSERT_EQ(g_ButtonTable.Registered, 1u);
  EXPECT_EQ(g_ButtonTable.Buttons[0].Owner, 0);
  // Changing the owner by hand stands in for a button registered by another process, while the
  // script here still runs as process 0.
  g_ButtonTable.Buttons[0].Owner = 2;
  g_ButtonTable.Hovered = 0;
  g_ButtonTable.Previous = 0;
  AdvanceRequest = 1;
  MouseAdvance = 1;
  Run(1);
  EXPECT_EQ(ctx_->IntCell(0, 0)[0], 1) << "process 2's button does not take process 0's click";
  g_ButtonTable.Buttons[0].Owner = 0;
  AdvanceRequest = 1;
  Run(1);
  // This is DI[1], addressed through the second argument instead of the subscript. The jump and
  // the command after the label happen within one Run(1), so DI[0] = 2 and DI[0] = 3 are skipped
  // and DI[0] keeps 1.
  EXPECT_EQ(ctx_->IntCell(0, 1)[0], 9) << "the click jumped";
  EXPECT_EQ(ctx_->IntCell(0, 0)[0], 1);
  // The click is used up by the jump; left set, it could also advance a later wait.
  EXPECT_EQ(AdvanceRequest.load(), 0);
}

// The click waits learn whether the hovered button is in the chain; stopped
// buttons leave no button under the mouse.
TEST_F(InputCommandsTest, HoverInChainAndStoppedButtons) {
  Load("SetButtonRect 0, 1, 0, 0, 10, 10, 0, -1, \"\", -1, \"\", -1, \"\", 0\n"
       "SetButtonRect 1, 1, 20, 0, 30, 10, 0, -1, \"\", -1, \"\", -1, \"\", 0\n"
       "SetButtonChain 1\n"
       "DI[0] = 1\n"
       "DI[0] = 2\n"
       "StopButton 1\n");
  Run(3);
  g_Renderer.FrameHold = 0;
  g_ButtonTable.Hovered = 0;
  // The assignment is only filler: the step around it compares the hovered button with the chain,
  // which holds button 1 alone.
  Run(1);
  EXPECT_EQ(ButtonChainHover.load(), 0);
  g_ButtonTable.Hovered = 1;
  Run(1);
  EXPECT_EQ(ButtonChainHover.load(), 1);
  // Raised by hand so that the 0 expected below can only come from StopButton.
  ButtonHovered = 1;
  Run(1);
  EXPECT_EQ(g_ButtonTable.Stopped.load(), 1);
  EXPECT_EQ(ButtonHovered.load(), 0);
  // The fixture does not reset this flag, so the test puts it back itself.
  ButtonChainHover = 0;
}

TEST_F(InputCommandsTest, ButtonNumbersChainAndStack) {
  Load("SetButtonRect 4, 1, 0, 0, 10, 10, 0, 1, \"\", -1, \"\", -1, \"\", 0\n"
       "SelectButton 9\n"
       "SetButtonChain 0, 1, 2, 3, 1\n"
       "ButtonPush\n"
       "ButtonPop\n"
       "ButtonPop\n");
  Run(3);
  // One error per command: button 4 is just past the last valid number 3, 9 is well past it, and
  // five chain entries exceed four buttons.
  ASSERT_EQ(g_errors.size(), 3u);
  EXPECT_EQ(g_errors[0], "指定ボタン番号が範囲外です");
  EXPECT_EQ(g_errors[1], "指定ボタン番号が範囲外です");
  EXPECT_EQ(g_errors[2], "ボタンチェーンの登録数がボタンの数より多いです");
  EXPECT_EQ(g_ButtonTable.Registered, 0u);
  EXPECT_EQ(g_ButtonTable.Hovered.load(), -1);
  // The oversized chain is cut rather than refused: of five entries, four are counted.
  EXPECT_EQ(g_ButtonTable.ChainCount, 4u);
  Run(1);
  EXPECT_EQ(g_ButtonTable.ChainCount, 0u) << "the pushed scene starts empty";
  Run(1);
  EXPECT_EQ(g_ButtonTable.ChainCount, 4u);
  Run(1);
  ASSERT_EQ(g_errors.size(), 4u);
  EXPECT_EQ(g_errors[3], "ボタンスタックにデータが無いのに「ButtonPop」が実行されました");
}

TEST_F(InputCommandsTest, MouseRecords) {
  Load("GetMousePushDT DI[0], DI[1], DI[2], DI[3], DI[4]\n"
       "MouseCheckMovePoint 1, 100, 100, DI[5], DI[6], DI[7], DI[8]\n"
       "MouseCheckMovePoint 0, 100, 100, DI[9], DI[10], DI[11], DI[12]\n");
  g_MouseState.LastMouseButton = 1;
  g_MouseState.PressX = 3;
  g_MouseState.PressY = 4;
  g_InputState.KeyState[1] = 1;
  // Relative to the point 100, 100 this sample is greater on both axes and counts in one quadrant,
  // the one returned in DI[5].
  g_MouseState.RingX[0] = 150;
  g_MouseState.RingY[0] = 150;
  g_MouseState.RingX[1] = 50;
  g_MouseState.RingY[1] = 100;  // on the row: no quadrant
  Run(3);
  const int32_t* di = ctx_->IntCell(0, 0);
  EXPECT_EQ(di[0], 1);
  EXPECT_EQ(di[1], 3);
  EXPECT_EQ(di[3], -1) << "still held: no release yet";
  EXPECT_EQ(di[5], 1);
  EXPECT_EQ(di[6] + di[7] + di[8], 0);
  // The second command asks about the same point and finds nothing, so the first must have emptied
  // the ring.
  EXPECT_EQ(di[9], 0) << "the ring was reset";
}

// Global because the window procedure is a plain function and cannot capture a test's local
// variables.
std::vector<std::pair<uintptr_t, intptr_t>> g_sent;
intptr_t RecordingProc(platform::Window*, platform::Msg msg, uintptr_t wParam, intptr_t lParam) {
  // Other messages are ignored, so the test can expect exactly one entry per SetMouseCursor.
  if (msg == platform::Msg::Command) g_sent.emplace_back(wParam, lParam);
  return 1;
}

// A cursor file that cannot be loaded leaves the standard arrow (a null
// picture) rather than no pointer at all; its name stays stored for a save.
TEST_F(InputCommandsTest, ACursorFileThatCannotBeLoadedLeavesTheArrow) {
  // This file exists but has invalid contents, while missing.cur is never created, so both ways of
  // failing to load are covered.
  std::ofstream(dir_ + "/bad.cur") << "not a cursor";
  ASSERT_TRUE(platform::UiInit());
  platform::RegisterWindowClass("CursorRecorder", RecordingProc);
  platform::Window* window = platform::CreateWindow("CursorRecorder", "recorder", 0, 0, 0, 64, 64);
  ASSERT_NE(window, nullptr);
  g_MainWindow = window;
  g_sent.clear();
  const char* names[] = {"missing.cur", "bad.cur"};
  Load("SetMouseCursor \"missing.cur\"\nSetMouseCursor \"bad.cur\"\n");
  for (const char* name : names) {
    g_sent.clear();
    Run(1);
    ASSERT_EQ(g_sent.size(), 1u) << name;
    EXPECT_EQ(g_sent[0].first, uintptr_t(WndCmdSetCursor)) << name;
    EXPECT_EQ(g_sent[0].second, 0) << name;
    EXPECT_STREQ(ctx_->CursorFile, name);
  }
  // Cleared before the window is destroyed, so the global does not point at a dead window.
  g_MainWindow = nullptr;
  platform::DestroyWindow(window);
  platform::UiShutdown();
}

// The wait arms the auto mode; its advance ends one wait only.
TEST_F(InputCommandsTest, AutoModeAdvanceEndsOneWait) {
  Load("StopInput\nStopInput\n");
  AutoModeRunning = 1;  // as if the thread ran; its step is tested on its own
  EXPECT_FALSE(Step());
  EXPECT_EQ(AutoModeState.load(), 1);
  // State 3 plays the auto mode's signal that its time is up. The wait takes it and returns the
  // state to 0, so the second StopInput has to arm the mode again.
  AutoModeState = 3;
  EXPECT_TRUE(Step());
  EXPECT_EQ(AutoModeState.load(), 0);
  EXPECT_FALSE(Step());
  EXPECT_EQ(AutoModeState.load(), 1);
  AutoModeRunning = 0;
}

TEST(MouseBarrage, RateTable) {
  // The expected rates equal 100000 / (interval * scale), rounded down: 250 * 50 is 12500 and
  // gives 8, and 3 * 1 gives 33333. A zero in either place yields 0 instead of a division by zero.
  struct Case {
    uint32_t interval;
    int32_t scale;
    int32_t rate;
  } cases[] = {
      {250, 100, 4},
      {250, 50, 8},
      {3, 1, 33333},
      {250, 0, 0},  // no scale: no rate (the division would be infinite)
      {0, 100, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(BarrageRate(c.interval, c.scale), c.rate) << c.interval << "/" << c.scale;
}

}  // namespace
}  // namespace zavo
