// The interpreter: the command cycle, blocks, jumps and calls, script
// processes, the scheduler and its pacing, system events and the exit
// question, cross-process requests and the two script threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "script/assembler.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/engine_threads.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/input_thread.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/scenario_builder.h"

namespace zavo {
namespace {

using platform::MsgBoxResult;

const char kSystemDescription[] =
    "Title = Game\n"
    "GameId = game01\n"
    "KeyMaterial = Key123abc\n"
    "ResourceFolders[0] = seen\n"
    "BankSizes = 100 100 100 10 10 10\n"
    "CloseHook.SeenNo = 3\n"
    "CloseHook.Label = onclose\n";

std::vector<std::string> Boxes() { return platform::ShownMessageBoxes(); }
std::string U(const char* utf8) { return utf8; }

class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "seen");
    test::WriteSystemDat(dir_.path(), kSystemDescription);
    ASSERT_TRUE(LoadSystemDataFile(dir_ / "system.dat", g_SystemData));
    std::snprintf(g_ExecutableFolder, kPathSize, "%s", dir_.path().c_str());
    StartScenarioNo = 1;
    ScriptTeardownPauseMs = 0;
    ScriptStartPauseMs = 0;
    QuitFlag = 0;
    ExitState = 0;
    GameEndMode = 0;
    PendingSystemEvent = 0;
    MainWaitFlag = 0;
    SkipActive = 0;
    ResetInterpreterState();
    ResetInputTables();
    FreeDebugTokens();
    platform::SetScriptedAnswers({});
    platform::ClearShownMessageBoxes();
    MainClock.Start(1);
  }
  void TearDown() override {
    ctx_.reset();
    ButtonUpdateHook = nullptr;
    ResetInterpreterState();
    PendingSystemEvent = 0;
    QuitFlag = 0;
    FreeDebugTokens();
  }

  void WriteScenario(uint16_t seen, const std::vector<uint8_t>& image) {
    char name[32];
    std::snprintf(name, sizeof name, "seen/seen%04u.sdt", unsigned(seen));
    test::WriteFile(dir_ / name, std::string(image.begin(), image.end()));
  }
  void Assemble(uint16_t seen, const std::string& source) {
    AssembleOptions opts;
    opts.KeyMaterial = Settings().KeyMaterial;
    opts.GameId = Settings().GameId;
    std::memcpy(opts.BankSizes, Settings().BankSizes, sizeof opts.BankSizes);
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(AssembleScenario(source, opts, image, &error)) << error << "\n" << source;
    WriteScenario(seen, image);
  }
  void Build(uint16_t seen, const test::ScenarioBuilder& b) {
    WriteScenario(seen, b.Build(Settings().KeyMaterial, std::strlen(Settings().GameId)));
  }
  ScriptContext& Context() {
    ctx_ = std::make_unique<ScriptContext>();
    return *ctx_;
  }
  // Code offset of process p's frame, relative to its scenario's code start.
  uint32_t At(uint16_t p) {
    const ProcessFrame* f = ctx_->Frame(p);
    return f->InstructionOffset - f->ScenarioPtr->CodeStart();
  }
  uint32_t LabelOffset(uint16_t seen, const char* label) {
    uint32_t offset = 0;
    EXPECT_TRUE(ctx_->FindScenario(seen)->FindLabel(label, offset)) << label;
    return offset;
  }
  // Runs process 0 until it stands at label "end" of scenario 1.
  void RunToEnd(int maxCommands = 10000) {
    const uint32_t end = LabelOffset(1, "end");
    for (int i = 0; i < maxCommands; ++i) {
      const ProcessFrame* f = ctx_->Frame(0);
      if (ctx_->QuitByte != 0 || (f->Seen == 1 && At(0) == end)) return;
      ctx_->ExecuteCommand(0);
    }
    ADD_FAILURE() << "process 0 did not reach 'end'";
  }
  size_t StackDepth(uint16_t p) {
    size_t n = 0;
    for (const CallStackNode* node = ctx_->Processes[p].StackTop.get(); node != nullptr;
         node = node->Previous.get()) {
      ++n;
    }
    return n;
  }
  void DebugOn() {
    CreateDebugTokens();
    *DebugTokenB = *DebugTokenA;
  }

  test::TempDir dir_;
  std::unique_ptr<ScriptContext> ctx_;
};

// --- blocks, jumps and calls ----------------------------------------------------

TEST_F(InterpreterTest, BlocksLoopsAndGotoTakeTheRightPaths) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::pair<int, int>> before, after;
    bool debug = false;
  };
  const char* ifElse = "if DI[0] == 1 {\n DI[1] = 1\n} else if DI[0] == 2 {\n DI[1] = 2\n} else {\n DI[1] = 3\n}\n";
  const char* debugIf = "DebugIF {\n DI[1] = 1\n} else {\n DI[2] = 1\n}\n";
  const std::vector<Case> cases = {
      {"if true skips else", ifElse, {{0, 1}}, {{1, 1}}},
      {"else if", ifElse, {{0, 2}}, {{1, 2}}},
      {"if false runs else", ifElse, {{0, 5}}, {{1, 3}}},
      {"a skipped inner if does not run the outer else",
       "if DI[0] {\n if DI[1] {\n  DI[2] = 1\n }\n} else {\n DI[3] = 1\n}\n", {{0, 1}}, {{2, 0}, {3, 0}}},
      {"while false at entry", "while DI[0] {\n DI[1] = 1\n}\n", {{0, 0}}, {{1, 0}}},
      {"while counts", "while DI[0] < 4 {\n DI[0] += 1\n DI[1] += 2\n}\n", {}, {{0, 4}, {1, 8}}},
      {"nested loops with break and continue",
       "while DI[0] < 3 {\n DI[0] += 1\n DI[1] = 0\n while 1 {\n  DI[1] += 1\n"
       "  if DI[1] == 2 {\n   continue\n  }\n  DI[2] += 1\n  if DI[1] >= 4 {\n   break\n  }\n }\n}\n",
       {},
       {{0, 3}, {1, 4}, {2, 9}}},
      {"DebugIF outside debug mode skips, else runs", debugIf, {}, {{1, 0}, {2, 1}}},
      {"DebugIF in debug mode runs, else skipped", debugIf, {}, {{1, 1}, {2, 0}}, true},
      {"GOTO", "GOTO @skip\nDI[1] = 1\nskip:\nDI[2] = 1\n", {}, {{1, 0}, {2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreeDebugTokens();
    if (c.debug) DebugOn();
    Assemble(1, std::string(c.body) + "end:\nnop\n");
    ScriptContext& ctx = Context();
    for (auto [i, v] : c.before) ctx.DI[i] = v;
    RunToEnd();
    for (auto [i, v] : c.after) EXPECT_EQ(ctx.DI[i], v) << "DI[" << i << "]";
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ctx.QuitByte, 0);
  }
}

TEST_F(InterpreterTest, CallsAcrossScenariosReturnBehindTheCall) {
  Assemble(1,
           "Call @sub\n"
           "FarCall 2\n"
           "FarCallLabel 2, \"lab\"\n"
           "GetScriptNo DI[5]\n"
           "return\n"  // empty stack: a box, and the script goes on
           "DI[6] = 1\n"
           "end:\n"
           "nop\n"
           "sub:\n"
           "GetScriptNo DI[1]\n"
           "return\n");
  Assemble(2,
           "GetScriptNo DI[2]\n"
           "return\n"
           "lab:\n"
           "GetScriptNo DI[4]\n"
           "Call @inner\n"
           "return\n"
           "inner:\n"
           "DI[3] = 7\n"
           "return\n");
  ScriptContext& ctx = Context();
  RunToEnd();
  EXPECT_EQ(ctx.DI[1], 1);
  EXPECT_EQ(ctx.DI[2], 2);  // GetScriptNo gives the called scenario's number
  EXPECT_EQ(ctx.DI[3], 7);
  EXPECT_EQ(ctx.DI[4], 2);
  EXPECT_EQ(ctx.DI[5], 1);
  EXPECT_EQ(ctx.DI[6], 1);
  EXPECT_EQ(StackDepth(0), 0u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{U("Game: 『return』命令の帰り先が不明です")});
  EXPECT_EQ(ctx.QuitByte, 0);
}

TEST_F(InterpreterTest, RunawayRecursionEndsWithAScriptErrorAtTheDepthCap) {
  // Every call once saved a frame without bound, until memory ran out.
  Assemble(1,
           "Call @rec\n"
           "end:\n"
           "nop\n"
           "rec:\n"
           "DI[0] += 1\n"
           "Call @rec\n"
           "DI[1] += 1\n"
           "return\n");
  ScriptContext& ctx = Context();
  RunToEnd(5 * int(kMaxCallDepth) + 10);
  EXPECT_EQ(ctx.DI[0], int32_t(kMaxCallDepth));
  EXPECT_EQ(ctx.DI[1], int32_t(kMaxCallDepth));  // the refused call went on behind itself
  EXPECT_EQ(StackDepth(0), 0u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{U("Game: サブルーチンの呼び出しが深すぎます（10000段）")});
  EXPECT_EQ(ctx.QuitByte, 0);
}

TEST_F(InterpreterTest, DebugMessageWhoseTextRunsOffTheDataShowsNoBox) {
  // The text has no end before the data does: the command was never read whole.
  test::ScenarioBuilder b;
  b.KeyAreaFirst().Op(0x0002).Byte(8).Bytes("abc");
  Build(1, b);
  DebugOn();
  ScriptContext& ctx = Context();
  ctx.ExecuteCommand(0);
  ctx.ExecuteCommand(0);
  for (const std::string& box : Boxes()) EXPECT_EQ(box.find("DebugMessage"), std::string::npos) << box;
}

TEST_F(InterpreterTest, FailedJumpsReportAndEndTheScriptOnce) {
  struct Case {
    const char* line;
    const char* message;
    size_t stackDepth;
  };
  const Case cases[] = {
      {"Jump 9", "ジャンプ先テキストデータが見つかりません　『seen0009』", 0},
      {"JumpLabel 1, \"nowhere\"", "ジャンプ先ラベルが見つかりません　『seen0001 \"nowhere\"』", 0},
      {"FarCall 9", "ジャンプ先テキストデータが見つかりません　『seen0009』", 1},  // the node stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    platform::ClearShownMessageBoxes();
    ResetInterpreterState();
    ExitState = 0;
    Assemble(1, std::string(c.line) + "\nDI[1] = 1\n");
    ScriptContext& ctx = Context();
    EXPECT_NE(ctx.ExecuteCommand(0), 0);
    EXPECT_EQ(ctx.QuitByte, 1);
    EXPECT_EQ(StackDepth(0), c.stackDepth);
    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string("Game: ") + c.message});
    EXPECT_EQ(ExitState, 0);
    // From now on no command runs; the first call asks the window to close.
    EXPECT_EQ(ctx.ExecuteCommand(0), 0);
    EXPECT_EQ(ExitState, 1);
    EXPECT_EQ(ctx.ExecuteCommand(0), 0);
    EXPECT_EQ(ctx.DI[1], 0);
  }
}

TEST_F(InterpreterTest, ReleaseCallStackAndTheLoadLocks) {
  Assemble(1,
           "Call @a\n"
           "end:\n"
           "nop\n"
           "a:\n"
           "Call @b\n"
           "b:\n"
           "ReleaseCallStack\n"
           "Call @c\n"
           "c:\n"
           "LoadInsCallLock\n"
           "LoadToReturn\n");
  ScriptContext& ctx = Context();
  ctx.ExecuteCommand(0);
  ctx.ExecuteCommand(0);
  EXPECT_EQ(StackDepth(0), 2u);
  MainWaitFlag = 1;
  ctx.ExecuteCommand(0);  // ReleaseCallStack: the frame stays current
  EXPECT_EQ(StackDepth(0), 0u);
  EXPECT_EQ(MainWaitFlag, 0);
  EXPECT_EQ(At(0), LabelOffset(1, "b") + 2);
  ctx.ExecuteCommand(0);  // Call @c
  PendingSystemEvent = kEventExitQuestion;
  ctx.ExecuteCommand(0);  // LoadInsCallLock: no event is taken while it holds
  EXPECT_EQ(InsCallLock, 1);
  EXPECT_EQ(HoverLock, 1);
  EXPECT_EQ(PendingSystemEvent, kEventExitQuestion);
  PendingSystemEvent = 0;
  LoadInputLock = 1;
  ctx.ExecuteCommand(0);  // LoadToReturn
  EXPECT_EQ(InsCallLock, 0);
  EXPECT_EQ(HoverLock, 0);
  EXPECT_EQ(LoadInputLock, 0);
  EXPECT_EQ(StackDepth(0), 0u);
  EXPECT_EQ(At(0), LabelOffset(1, "c"));
  EXPECT_TRUE(Boxes().empty());
}

// --- the command cycle ----------------------------------------------------------

TEST_F(InterpreterTest, UnassignedOpcodesCostTwoBytesAndRunningOffTheDataStops) {
  test::ScenarioBuilder b;
  b.Op(0x0003).Op(0x0a06).Op(0x1234).Op(0xffff).Op(0x0a42).LabelRef("far").LabelAt("far", 1000000);
  Build(1, b);
  ScriptContext& ctx = Context();
  for (uint32_t i = 1; i <= 4; ++i) {
    ctx.ExecuteCommand(0);
    EXPECT_EQ(At(0), 2 * i);
  }
  EXPECT_TRUE(Boxes().empty());
  ctx.ExecuteCommand(0);  // GOTO far beyond the data
  EXPECT_EQ(ctx.QuitByte, 1);
  EXPECT_EQ(Boxes(), std::vector<std::string>{U("Game: テキストデータの終端をポイントしました　『seen0001』")});
}

// Every command of the command table runs: none falls to the "cannot be
// executed" report.
TEST(CommandTableTest, EveryCommandHasItsHandler) {
  for (const CommandInfo& c : AllCommands()) {
    if (c.Opcode == 0xffff) continue;
    EXPECT_TRUE(HasCommandHandler(c.Opcode)) << std::hex << c.Opcode << " " << c.Name;
  }
}

// Each group's binding list binds commands of its own groups only, no
// command is bound twice, and every command of the table is in a list.
TEST(CommandTableTest, EachBindingListBindsItsOwnGroups) {
  using G = CommandGroup;
  struct Row {
    const char* list;
    std::span<const CommandBinding> bindings;
    std::set<CommandGroup> groups;
  };
  const Row rows[] = {
      {"flow", FlowCommandBindings(), {G::Flow}},
      {"process", ProcessCommandBindings(), {G::Process}},
      {"wait", WaitCommandBindings(), {G::Wait}},
      {"variable", VariableCommandBindings(), {G::Variables}},
      {"debug", DebugCommandBindings(), {G::Debug}},
      {"system", SystemCommandBindings(), {G::System}},
      {"skip and auto", SkipAutoCommandBindings(), {G::SkipAuto}},
      {"key input", KeyInputCommandBindings(), {G::KeyInput}},
      {"button", ButtonCommandBindings(), {G::Button}},
      {"mouse", MouseCommandBindings(), {G::Mouse}},
      {"text box", TextBoxCommandBindings(), {G::TextBox}},
      {"variant", VariantCommandBindings(), {G::VariantCG}},
      {"shell open", ShellOpenCommandBindings(), {G::ShellOpen}},
      {"game-wide save", GlobalSaveCommandBindings(), {G::Save}},
      {"local save", LocalSaveCommandBindings(), {G::Save}},
      {"back-log", BakLogCommandBindings(), {G::BackLog}},
      {"audio", AudioCommandBindings(), {G::Audio}},
      {"voice", VoiceCommandBindings(), {G::Voice}},
      {"video", VideoCommandBindings(), {G::Video}},
      {"display commit", DisplayCommitCommandBindings(), {G::DisplayCommit}},
      {"display load", DisplayLoadCommandBindings(), {G::DisplayLoad}},
      {"text object", TextObjectCommandBindings(), {G::TextObject}},
      {"display query", DisplayQueryCommandBindings(), {G::DisplayQuery}},
      {"geometry", DisplayGeometryCommandBindings(), {G::Geometry}},
      {"colour", DisplayColourCommandBindings(), {G::Colour}},
      {"copy and move", DisplayCopyCommandBindings(), {G::CopyMove}},
      {"group property", DisplayGroupCommandBindings(), {G::GroupProperty}},
      {"animation", AnimationCommandBindings(), {G::CellAnimation, G::AnimationFile, G::AnimationList, G::TransformLoad}},
      {"transform", TransformCommandBindings(), {G::TransformCopy, G::TransformLoad, G::TransformEffect}},
      {"message", MessageCommandBindings(), {G::MsgWndStyle, G::MessageText, G::TextSettings}},
      {"selection", SelectionCommandBindings(), {G::Selection, G::SelectionEx}},
      {"effect", EffectCommandBindings(), {G::Fade, G::ScreenEffect, G::Motion}},
      {"motion", MotionCommandBindings(), {G::Motion}},
      {"program effect", ProgramEffectCommandBindings(), {G::ProgramEffect}},
  };
  std::set<uint16_t> bound;
  for (const Row& r : rows) {
    for (const CommandBinding& b : r.bindings) {
      const CommandInfo* info = FindCommand(b.Opcode);
      ASSERT_NE(info, nullptr) << "the " << r.list << " list binds " << std::hex << b.Opcode;
      EXPECT_TRUE(r.groups.count(info->Group)) << "the " << r.list << " list binds " << info->Name;
      EXPECT_NE(b.Handler, nullptr) << info->Name;
      EXPECT_TRUE(bound.insert(b.Opcode).second) << "bound twice: " << info->Name;
    }
  }
  for (const CommandInfo& info : AllCommands()) {
    if (info.Opcode == 0xffff) continue;
    EXPECT_TRUE(bound.count(info.Opcode)) << "in no binding list: " << info.Name;
  }
}

// A command of the table that this engine cannot execute (made so for the
// test: strcmp without its handler) is reported by its name and stops the
// script, since its operands would otherwise be taken for commands.
TEST_F(InterpreterTest, CommandWithoutHandlerReportsItsNameAndStops) {
  const CommandInfo* info = FindCommand(0x0a5a);
  ASSERT_NE(info, nullptr);
  ASSERT_STREQ(info->Name, "strcmp");
  struct Unbound {
    uint16_t opcode;
    CommandHandler kept;
    ~Unbound() { ReplaceCommandHandler(opcode, kept); }
  } unbound{info->Opcode, ReplaceCommandHandler(info->Opcode, nullptr)};
  ASSERT_FALSE(HasCommandHandler(info->Opcode));
  test::ScenarioBuilder b;
  b.Op(info->Opcode).Var(1, 0).Lit("a").Lit("b").Op(0xffff);
  Build(1, b);
  ScriptContext& ctx = Context();
  ctx.ExecuteCommand(0);
  EXPECT_EQ(ctx.QuitByte, 1);
  EXPECT_EQ(Boxes(), std::vector<std::string>{U("Game: この命令は実行できません　『strcmp』")});
}

// Key events and system events after a command, with the close hook of the
// settings (scenario 3, label "onclose").
TEST_F(InterpreterTest, EventStepTakesEventsOfTheRightProcessOnly) {
  Assemble(1, "SubProc 1, 4\nloop:\nnop\nGOTO @loop\n");
  Assemble(2, "DI[8] = 1\nreturn\n");
  Assemble(4, "loop:\nnop\nGOTO @loop\n");
  Assemble(3, "onclose:\nGetScriptNo DI[7]\nreturn\n");
  struct Case {
    const char* name;
    uint8_t event;
    uint16_t runs;            // process whose command ends
    uint8_t keyAction;        // for keys: 10 call, 11 jump
    uint16_t keyOwner;
    uint32_t suppress;        // ExitSuppressCount before
    uint8_t pendingAfter;
    uint16_t seenAfter;       // scenario of the process's frame afterwards
    size_t depthAfter;
  };
  const Case cases[] = {
      {"game-end event calls the close hook", kEventGameEnd, 0, 0, 0, 0, 0, 3, 1},
      {"game-end event dropped while suppressed", kEventGameEnd, 0, 0, 0, 1, 0, 1, 0},
      {"exit question event stays pending in a sub-process", kEventExitQuestion, 1, 0, 0, 0,
       kEventExitQuestion, 4, 0},
      {"interrupt key of another process stays pending", 5, 0, kKeyActionCall, 3, 0, 5, 1, 0},
      {"interrupt call", 5, 0, kKeyActionCall, 0, 0, 0, 2, 1},
      {"interrupt jump", 5, 1, kKeyActionJump, 1, 0, 0, 2, 0},
      {"restore event with its hook switched off", kEventRestore, 0, 0, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInterpreterState();
    ScriptContext& ctx = Context();
    ctx.ExecuteCommand(0);  // SubProc 1
    ASSERT_NE(ctx.Frame(1), nullptr);
    g_InputState.KeyAction[5] = c.keyAction;
    g_InterruptKeyTargets.Owner[5] = c.keyOwner;
    g_InterruptKeyTargets.Seen[5] = 2;
    ExitSuppressCount = c.suppress;
    PendingSystemEvent = c.event;
    ctx.ExecuteCommand(c.runs);
    EXPECT_EQ(PendingSystemEvent, c.pendingAfter);
    EXPECT_EQ(ctx.Frame(c.runs)->Seen, c.seenAfter);
    EXPECT_EQ(StackDepth(c.runs), c.depthAfter);
    EXPECT_TRUE(Boxes().empty());
    PendingSystemEvent = 0;
  }
}

TEST_F(InterpreterTest, ReturnFromTheGameEndCallLiftsTheSuppression) {
  Assemble(1, "loop:\nnop\nGOTO @loop\n");
  Assemble(3, "onclose:\nGetScriptNo DI[7]\nreturn\n");
  ScriptContext& ctx = Context();
  GameEndMode = 1;
  PendingSystemEvent = kEventGameEnd;
  ctx.ExecuteCommand(0);
  ASSERT_EQ(ctx.Processes[0].StackTop->SystemCall, 1);
  EXPECT_EQ(ExitSuppressCount, 1u);
  PendingSystemEvent = kEventExitQuestion;  // dropped while the game-end frame runs
  ctx.ExecuteCommand(0);
  EXPECT_EQ(PendingSystemEvent, 0);
  EXPECT_EQ(ctx.DI[7], 3);
  ctx.ExecuteCommand(0);  // return
  EXPECT_EQ(ExitSuppressCount, 0u);
  EXPECT_EQ(GameEndMode, 0);
  EXPECT_EQ(ctx.Frame(0)->Seen, 1);
  EXPECT_EQ(At(0), 2u);  // behind the nop that the event interrupted
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(InterpreterTest, ExitQuestionNoLeavesTheScriptWhereItWas) {
  Assemble(1, "loop:\nnop\nGOTO @loop\n");
  ScriptContext& ctx = Context();
  g_InputState.KeyState[13] = 1;
  g_InputState.KeyRepeat[13] = 3;
  AdvanceRequest = 1;
  platform::SetScriptedAnswers({MsgBoxResult::No});
  PendingSystemEvent = kEventExitQuestion;
  ctx.ExecuteCommand(0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{U("Game: Game を終了しますか？")});
  EXPECT_EQ(ctx.QuitByte, 0);
  EXPECT_EQ(PendingSystemEvent, 0);
  EXPECT_EQ(g_InputState.KeyState[13], 0);
  EXPECT_EQ(g_InputState.KeyRepeat[13], 0);
  EXPECT_EQ(AdvanceRequest, 0);
  ctx.ExecuteCommand(0);
  EXPECT_EQ(At(0), 0u);  // GOTO ran: the script goes on

  // English games ask in English.
  Settings().Language = 1;
  platform::ClearShownMessageBoxes();
  platform::SetScriptedAnswers({MsgBoxResult::Yes});
  PendingSystemEvent = kEventExitQuestion;
  ctx.ExecuteCommand(0);
  Settings().Language = 0;
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Game: Would you like to exit \"Game\"?"});
  EXPECT_EQ(ctx.QuitByte, 1);
}

TEST_F(InterpreterTest, InputStepAgesAdvancePressesAndKeyRepeats) {
  Assemble(1, "SubProc 1, 2\nloop:\nnop\nGOTO @loop\n");
  Assemble(2, "loop:\nnop\nGOTO @loop\n");
  ScriptContext& ctx = Context();
  ctx.ExecuteCommand(0);
  // Enter goes down and the input thread sees it: an advance and a new repeat.
  g_InputState.KeyState[13] = 1;
  InputThreadState input;
  InputPass(input, InputPlatform{}, 100, false);
  ASSERT_EQ(AdvanceRequest, 1);
  ASSERT_EQ(KeyAdvance, 1);
  ASSERT_EQ(g_InputState.KeyRepeat[13], 1);
  // Process 1 in the same cycle gets only the button step: nothing ages.
  ctx.ExecuteCommand(1);
  EXPECT_EQ(AdvanceRequest, 1);
  EXPECT_EQ(g_InputState.KeyRepeat[13], 1);
  ctx.ExecuteCommand(0);  // a new cycle: full step
  EXPECT_EQ(AdvanceRequest, 2);
  EXPECT_EQ(g_InputState.KeyRepeat[13], 2);
  ctx.ExecuteCommand(0);
  EXPECT_EQ(AdvanceRequest, 0);
  EXPECT_EQ(KeyAdvance, 0);
  EXPECT_EQ(g_InputState.KeyRepeat[13], 3);
  g_InputState.KeyState[13] = 0;  // released
  ctx.ExecuteCommand(0);
  EXPECT_EQ(g_InputState.KeyRepeat[13], 0);
  EXPECT_EQ(g_CommandCycle.KeyRepeatStamp, 0u);
}

// --- processes and the scheduler -----------------------------------------------------

struct ButtonCall {
  uint16_t process;
  int mode;
};
std::vector<ButtonCall> g_buttonCalls;
int g_clearDisplayChangeAfter = 0;

void RecordButtonStep(ScriptContext& ctx, int mode) {
  g_buttonCalls.push_back({ctx.CurrentProcess(), mode});
  if (g_clearDisplayChangeAfter > 0 && --g_clearDisplayChangeAfter == 0) UncommittedDisplayChange = 0;
}

TEST_F(InterpreterTest, SchedulerCyclesLocksAndUncommittedChanges) {
  Assemble(1,
           "SubProc 1, 2\n"
           "SubProc 2, 2\n"
           "LockProc 2, 1\n"
           "nop\n"
           "LockProc 2, 0\n"
           "loop:\n"
           "nop\n"
           "GOTO @loop\n");
  Assemble(2, "loop:\nnop\nGOTO @loop\n");
  ScriptContext& ctx = Context();
  // Which processes executed a command in each cycle.
  auto cycle = [&] {
    uint32_t before[3];
    for (uint16_t p = 0; p < 3; ++p) before[p] = ctx.Frame(p) ? ctx.Frame(p)->InstructionOffset : 0;
    RunSchedulerCycle(ctx, true);
    std::string ran;
    for (uint16_t p = 0; p < 3; ++p) {
      if (ctx.Frame(p) && ctx.Frame(p)->InstructionOffset != before[p]) ran += char('0' + p);
    }
    return ran;
  };
  EXPECT_EQ(cycle(), "01");   // process 1 starts and runs in the same cycle
  EXPECT_EQ(cycle(), "012");
  EXPECT_EQ(cycle(), "01");   // 2 locked: not called
  EXPECT_EQ(cycle(), "01");
  EXPECT_EQ(cycle(), "012");  // unlocked in this cycle by process 0
  EXPECT_EQ(ctx.LiveSubProcessCount, 2);

  // A process that leaves an uncommitted display change keeps the thread;
  // each repeated call gets the full input step (mode 0).
  ButtonUpdateHook = RecordButtonStep;
  g_buttonCalls.clear();
  UncommittedDisplayChange = 1;
  g_clearDisplayChangeAfter = 3;
  EXPECT_EQ(cycle(), "012");
  ASSERT_GE(g_buttonCalls.size(), 3u);
  EXPECT_EQ(g_buttonCalls[0].process, 0);
  EXPECT_EQ(g_buttonCalls[1].process, 0);
  EXPECT_EQ(g_buttonCalls[2].process, 0);
  EXPECT_EQ(g_buttonCalls[1].mode, 0);
  EXPECT_EQ(g_buttonCalls.back().mode, 1);  // process 2: later in the cycle, clicks only
}

TEST_F(InterpreterTest, LockedProcessZeroRunsNoCommandButTakesItsEvents) {
  Assemble(1, "SubProc 1, 2\nloop:\nnop\nGOTO @loop\n");
  Assemble(2, "LockProc 0, 1\nLockProc 1, 1\nloop:\nnop\nGOTO @loop\n");
  Assemble(3, "onclose:\nnop\n");
  ScriptContext& ctx = Context();
  ctx.ExecuteCommand(0);
  ctx.ExecuteCommand(1);
  EXPECT_EQ(ctx.Processes[0].LockOwner, 1);
  const uint32_t at = At(0);
  EXPECT_EQ(ctx.ExecuteCommand(0), 0);
  EXPECT_EQ(At(0), at);
  PendingSystemEvent = kEventGameEnd;
  ctx.ExecuteCommand(0);
  EXPECT_EQ(ctx.Frame(0)->Seen, 3);
  // Locking oneself is refused.
  ctx.ExecuteCommand(1);
  EXPECT_EQ(ctx.Processes[1].LockOwner, -1);
  EXPECT_EQ(Boxes(), std::vector<std::string>{U("Game: LockProc(1)：対象に自分のプロセスを指定しました")});
}

TEST_F(InterpreterTest, PriorityHoldsTheSchedulerAndEndsWithItsProcess) {
  Assemble(1, "SubProc 1, 2\nloop:\nnop\nGOTO @loop\n");
  Assemble(2,
           "ProcPriorityON\n"
           "MacroPriority_Set\n"
           "ProcPriorityOFF\n"
           "nop\n"
           "MacroPriority\n"
           "after:\n"
           "ProcPriorityON\n"
           "ReleaseProc\n");
  ScriptContext& ctx = Context();
  RunSchedulerCycle(ctx, true);
  // One cycle ran process 1 through both holds to the end of the second.
  EXPECT_EQ(At(1), LabelOffset(2, "after"));
  EXPECT_EQ(ProcPriorityCount, 0u);
  // A hold left by a process that ends itself ends with it.
  RunSchedulerCycle(ctx, true);
  EXPECT_EQ(ctx.Frame(1), nullptr);
  EXPECT_EQ(ProcPriorityCount, 0u);
  EXPECT_EQ(ctx.LiveSubProcessCount, 0);
  const uint32_t at = At(0);
  RunSchedulerCycle(ctx, true);  // process 0 alone again
  EXPECT_NE(At(0), at);
}

TEST_F(InterpreterTest, SubProcessCommandsCheckTheirProcessNumbers) {
  Assemble(1,
           "SubProc 0, 2\n"
           "SubProcLabel 256, 2, \"x\"\n"
           "ReleaseProc\n"
           "ReleaseProcToNo 0\n"
           "ReleaseProcToNo 7\n"  // not running: nothing
           "SubProcLabel 4, 2, \"there\"\n"
           "SubProcLabel 4, 2, \"there\"\n"  // a running process restarts
           "SubProcLabel 5, 2, \"missing\"\n"
           "ReleaseProcToNo 4\n"
           "end:\n"
           "nop\n");
  Assemble(2, "nop\nthere:\nnop\n");
  ScriptContext& ctx = Context();
  for (int i = 0; i < 7; ++i) ctx.ExecuteCommand(0);
  EXPECT_EQ(ctx.LiveSubProcessCount, 1);
  EXPECT_EQ(At(4), LabelOffset(2, "there"));
  ctx.ExecuteCommand(0);  // missing label: reported, process 5 not started, script goes on
  EXPECT_EQ(ctx.Frame(5), nullptr);
  EXPECT_EQ(ctx.QuitByte, 0);
  ctx.ExecuteCommand(0);
  EXPECT_EQ(ctx.Frame(4), nullptr);
  EXPECT_EQ(ctx.LiveSubProcessCount, 0);
  const std::string create = U("Game: メインプロセス又は存在しないプロセス番号ですサブプロセス作成に失敗しました");
  const std::vector<std::string> expected = {
      create, create, U("Game: メインプロセスです解放することは出来ません"),
      U("Game: メインプロセス又は存在しないプロセス番号です解放することは出来ません"),
      U("Game: ジャンプ先ラベルが見つかりません　『seen0002 \"missing\"』")};
  EXPECT_EQ(Boxes(), expected);
}

TEST_F(InterpreterTest, CrossProcessRequestsWaitForEachOtherAndReachTheirTarget) {
  Assemble(1,
           "SubProc 1, 2\n"
           "InProcCall 1, 3\n"
           "second:\n"
           "InProcCallLabel 1, 3, \"lab\"\n"
           "InProcJumpLabel 0, 3, \"self\"\n"
           "end:\n"
           "nop\n");
  Assemble(2, "loop:\nnop\nGOTO @loop\n");
  Assemble(3, "GetScriptNo DI[4]\nreturn\nlab:\nDI[5] = 1\nreturn\nself:\nnop\n");
  ScriptContext& ctx = Context();
  ctx.ExecuteCommand(0);
  ctx.ExecuteCommand(0);
  EXPECT_EQ(ctx.CrossRequest.Pending, 1);
  ctx.ExecuteCommand(0);  // the second waits at its own opcode
  EXPECT_EQ(At(0), LabelOffset(1, "second"));
  ctx.ExecuteCommand(1);  // the request call, after process 1's command
  EXPECT_EQ(ctx.CrossRequest.Pending, 0);
  EXPECT_EQ(ctx.Frame(1)->Seen, 3);
  EXPECT_EQ(StackDepth(1), 1u);
  ctx.ExecuteCommand(0);  // now it is posted
  ctx.ExecuteCommand(1);  // GetScriptNo, then the labelled call
  EXPECT_EQ(ctx.DI[4], 3);
  EXPECT_EQ(StackDepth(1), 2u);
  EXPECT_EQ(At(1), LabelOffset(3, "lab"));
  ctx.ExecuteCommand(0);  // a jump request to itself: carried out at once
  EXPECT_EQ(ctx.Frame(0)->Seen, 3);
  EXPECT_EQ(At(0), LabelOffset(3, "self"));
  EXPECT_EQ(StackDepth(0), 0u);
}

// --- two threads on one context -------------------------------------------------------

TEST_F(InterpreterTest, AuxThreadRunsSubProcessesWhileProcessZeroAsks) {
  Assemble(1, "SubProc 1, 2\nloop:\nnop\nGOTO @loop\n");
  Assemble(2, "loop:\nDI[1] += 1\nGOTO @loop\n");
  ScriptContext& ctx = Context();
  ctx.ExecuteCommand(0);
  platform::SetScriptedAnswers({MsgBoxResult::No});
  PendingSystemEvent = kEventExitQuestion;
  AuxThreadState = 1;
  std::thread aux([&ctx] { ScriptAuxThread(ctx); });
  ctx.ExecuteCommand(0);  // the question, and the pause after No
  AuxThreadState = 2;
  while (AuxThreadState != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  aux.join();
  EXPECT_GT(ctx.DI[1], 0);  // process 1 ran meanwhile on the other thread
  EXPECT_EQ(ctx.CurrentProcess(), 0);
  EXPECT_EQ(At(0), LabelOffset(1, "loop") + 2);
  EXPECT_EQ(ctx.QuitByte, 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{U("Game: Game を終了しますか？")});
}

TEST_F(InterpreterTest, ScriptThreadEndsTheGameWhenTheExitQuestionIsAnsweredYes) {
  Assemble(1, "SubProc 1, 2\nloop:\nnop\nGOTO @loop\n");
  Assemble(2, "loop:\nDI[1] += 1\nGOTO @loop\n");
  const uint32_t workers = WorkerThreadCount;
  platform::SetScriptedAnswers({MsgBoxResult::Yes});
  ScriptReady = 0;
  std::thread script(ScriptThread);
  while (ScriptReady == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PendingSystemEvent = kEventExitQuestion;
  for (int i = 0; i < 20000 && ExitState == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ExitState, 1);
  QuitFlag = 1;
  script.join();
  EXPECT_EQ(WorkerThreadCount, workers);
  EXPECT_EQ(AuxThreadState, 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{U("Game: Game を終了しますか？")});
  ScriptReady = 0;
}

// --- pacing ---------------------------------------------------------------------------

// A scheduler that sleeps through a long wait (nothing else to run) still
// sees a watched change: skipping ends the wait, and the end of the run ends
// the thread.
TEST_F(InterpreterTest, SchedulerSleepingInAWaitWakesOnAChange) {
  Assemble(1, "Wait 600000\nDI[1] = 7\n");  // then the end of the script
  ScriptContext& ctx = Context();
  std::thread scheduler([&ctx] { RunScheduler(ctx); });
  auto waitUntil = [](auto pred) {
    for (int i = 0; i < 20000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
  };
  EXPECT_TRUE(waitUntil([] { return MainWaitFlag.load() == 1; }));
  SkipActive = 1;
  EXPECT_TRUE(waitUntil([] { return ExitState.load() == 1; }));  // the script ran to its end
  QuitFlag = 1;
  scheduler.join();
  EXPECT_EQ(ctx.DI[1], 7);
  SkipActive = 0;
  ExitState = 0;
}

// A wait longer than the gap a clock takes for a stall still ends by itself:
// the sleeping scheduler wakes to read the wait clock in time.
TEST_F(InterpreterTest, ALongWaitEndsOnItsClock) {
  Assemble(1, "Wait 1200\nDI[1] = 7\n");
  ScriptContext& ctx = Context();
  std::thread scheduler([&ctx] { RunScheduler(ctx); });
  for (int i = 0; i < 20000 && ExitState.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ExitState.load(), 1);
  QuitFlag = 1;
  scheduler.join();
  EXPECT_EQ(ctx.DI[1], 7);
  ExitState = 0;
}

std::atomic<int64_t> g_fakeCounter{0};
int64_t FakeCounter() { return g_fakeCounter.load(); }
void FakeSleep(uint32_t ms) { g_fakeCounter += ms; }

std::atomic<int> g_watchedCalls{0};
void CountCall(ScriptContext&, uint16_t, uint16_t) { ++g_watchedCalls; }

// A process 0 locked by a process that does not run (a loaded save may name
// such an owner) stands still without spinning: its calls wait idle, so the
// scheduler sleeps until watched state changes, and then looks again.
TEST_F(InterpreterTest, ALockedProcessZeroSleeps) {
  Assemble(1, "loop:\nDI[1] += 1\nGOTO @loop\n");
  ScriptContext& ctx = Context();
  ctx.Processes[0].LockOwner = 7;  // process 7 never runs
  {
    SchedulerPacer pacer(FakeSleep);
    RunSchedulerCycle(ctx, true);
    EXPECT_TRUE(pacer.Pace()) << "the cycle sleeps at once, wait flag or not";
  }
  g_watchedCalls = 0;
  WatchReportHook = &CountCall;
  std::thread scheduler([&ctx] { RunScheduler(ctx); });
  auto waitUntil = [](auto pred) {
    for (int i = 0; i < 20000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
  };
  EXPECT_TRUE(waitUntil([] { return g_watchedCalls.load() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int quiet = g_watchedCalls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(g_watchedCalls.load() - quiet, 2) << "calls while nothing changed";
  // An event wakes it: the locked process still takes its events.
  PendingSystemEvent = 0x41;
  EXPECT_TRUE(waitUntil([] { return PendingSystemEvent.load() == 0; }));
  QuitFlag = 1;
  scheduler.join();
  WatchReportHook = nullptr;
  EXPECT_EQ(ctx.DI[1], 0) << "the locked process ran a command";
}

TEST_F(InterpreterTest, PacingSleepsAsTheModeAsks) {
  struct Case {
    const char* name;
    uint8_t skip, wait;
    int cycles, sleeps;
  };
  const Case cases[] = {
      {"normal, no wait: one sleep per 301 cycles", 0, 0, 904, 3},
      {"fast, no wait: never", 1, 0, 1000, 0},
      {"fast with a wait flag: every cycle", 1, 1, 50, 50},
      {"normal with a wait flag: every cycle after the first", 0, 1, 50, 49},
  };
  SetClockCounterSource(FakeCounter, 1000);
  MainClock.Reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SkipActive = c.skip;
    MainWaitFlag = c.wait;
    SchedulerPacer pacer(FakeSleep);
    int sleeps = 0;
    for (int i = 0; i < c.cycles; ++i) sleeps += pacer.Pace() ? 1 : 0;
    EXPECT_EQ(sleeps, c.sleeps);
  }
  // The once-flag asks for one sleep; the sleep clears it.
  SkipActive = 1;
  MainWaitFlag = 0;
  MainWaitOnceFlag = 1;
  SchedulerPacer pacer(FakeSleep);
  EXPECT_TRUE(pacer.Pace());
  EXPECT_EQ(MainWaitOnceFlag, 0);
  EXPECT_FALSE(pacer.Pace());
  SetClockCounterSource(nullptr, 0);
  MainClock.Reset();
  SkipActive = 0;
}

// Which process the command hook saw last and how many of its calls came in
// a row. A run far longer than a cycle's share is a process called again and
// again: the scheduler is stopped (QuitFlag) rather than left to spin.
constexpr int kSpinCalls = 1000;
int g_runProcess = -1;
int g_runCalls = 0;
int g_spinner = -1;
void WatchRuns(ScriptContext&, uint16_t p, uint16_t) {
  g_runCalls = p == g_runProcess ? g_runCalls + 1 : 1;
  g_runProcess = p;
  if (g_runCalls > kSpinCalls && g_spinner < 0) {
    g_spinner = p;
    QuitFlag = 1;
  }
}

// Display changes not yet committed keep the process that made them on the
// thread, its waits included, without calling a waiting command again and
// again; changes left by a process that ended keep no process there.
// Process 3 makes changes and leaves them (ending, or waiting 900 ms and
// then ending) while process 0 waits at Wait 2000 and process 2 counts
// without a wait.
TEST_F(InterpreterTest, HeldDisplayChangesKeepTheirProcessOnTheThreadWithoutSpinning) {
  const struct {
    const char* what;
    const char* leave;
    bool waits;
  } cases[] = {
      {"process 3 ends with its changes", "ReleaseProc\n", false},
      {"process 3 waits before it ends", "Wait 900\nDI[5] = DI[0]\nReleaseProc\n", true},
  };
  SetClockCounterSource(FakeCounter, 1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Assemble(1,
             "SubProc 2, 2\n"
             "SubProcLabel 3, 2, \"leave\"\n"
             "Wait 2000\n"
             "DI[1] = DI[0]\n"
             "end:\n"
             "nop\n"
             "GOTO @end\n");
    Assemble(2, std::string("count:\nDI[0] += 1\nGOTO @count\n"
                            "leave:\nAllShowOBJ 7, 1\nDI[3] = DI[0]\nAllShowOBJ 7, 0\nDI[4] = DI[0]\n") +
                    c.leave);
    MainClock.Reset();
    ScriptContext& ctx = Context();
    g_runProcess = g_spinner = -1;
    g_runCalls = 0;
    WatchReportHook = &WatchRuns;
    SchedulerPacer pacer(FakeSleep);
    for (int i = 0; i < 5000 && QuitFlag.load() == 0 && ctx.DI[1] == 0; ++i) {
      RunSchedulerCycle(ctx, true);
      pacer.Pace();
    }
    WatchReportHook = nullptr;
    EXPECT_EQ(g_spinner, -1) << "process " << g_spinner << " was called over " << kSpinCalls
                             << " times in a row";
    EXPECT_EQ(ctx.DI[3], ctx.DI[4]) << "process 2 ran between process 3's changes";
    EXPECT_EQ(UncommittedDisplayChange.load(), 1);  // nobody has committed
    if (c.waits) {
      EXPECT_EQ(ctx.DI[5], ctx.DI[3]) << "process 2 ran while process 3 waited before its commit";
      EXPECT_GE(MainClock.ElapsedMs(), 900u);
    } else {
      EXPECT_GE(MainClock.ElapsedMs(), 2000u);
      EXPECT_GT(ctx.DI[1], 500) << "process 2 stood still while process 0 waited";
    }
    QuitFlag = 0;
    UncommittedDisplayChange = 0;
    g_Renderer.FrameHold = 0;
  }
  SetClockCounterSource(nullptr, 0);
  MainClock.Reset();
}

// A wait that ends on a clock of its own lets the scheduler sleep through to
// the time it ends, in a few sleeps, rather than look every millisecond; a
// wait without such an end (a negative time, until skipped) sleeps long.
TEST_F(InterpreterTest, WaitsOnAClockSleepToTheirEnd) {
  struct Case {
    const char* script;
    int64_t lasts;  // fake milliseconds the wait takes at least
  };
  const Case cases[] = {
      {"Wait 400\n", 400},
      {"CountStart\nCount 400\n", 400},
      {"CountStart\nCountNotSkip 400\n", 400},
      {"CountStart\nCountXspeed 500\nCountInput 200\n", 400},  // half speed: twice as long
      {"CountStart\nSetCountTime 100\nCount 400\n", 300},
  };
  SetClockCounterSource(FakeCounter, 1000);
  MainClock.Reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Assemble(1, std::string(c.script) + "DI[1] = 7\n");
    ScriptContext& ctx = Context();
    SchedulerPacer pacer(FakeSleep);
    const int64_t start = g_fakeCounter.load();
    int cycles = 0;
    for (; cycles < 2000 && ctx.DI[1] != 7; ++cycles) {
      RunSchedulerCycle(ctx, true);
      pacer.Pace();
    }
    EXPECT_EQ(ctx.DI[1], 7);
    EXPECT_LE(cycles, 10) << "cycles of a wait that looks every millisecond";
    EXPECT_GE(g_fakeCounter.load() - start, c.lasts);
  }
  Assemble(1, "Wait -1\nDI[1] = 7\n");
  ScriptContext& ctx = Context();
  SchedulerPacer pacer(FakeSleep);
  const int64_t start = g_fakeCounter.load();
  for (int i = 0; i < 4; ++i) {
    RunSchedulerCycle(ctx, true);
    pacer.Pace();
  }
  EXPECT_EQ(ctx.DI[1], 0);
  EXPECT_GT(g_fakeCounter.load() - start, int64_t(1) << 29) << "the endless wait did not sleep long";
  SetClockCounterSource(nullptr, 0);
  MainClock.Reset();
  MainWaitFlag = 0;
}

}  // namespace
}  // namespace zavo
