// The message text flow in process 0 of a real context over the global
// renderer, with a fixed-width fake font: a page with a speaker shown
// headless and compared with the expected glyph boxes, the page cycle of R,
// and the speaker colours; and, on the script thread's scheduler, the
// commands that wait for a frame, each of which must end: behind an effect
// waiting for its commit, under a display lock, on an open back-log page.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/animation.h"
#include "display/renderer.h"
#include "display/text_canvas.h"
#include "interpreter/cmd_display.h"
#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/message_window.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/glyph_face.h"
#include "platform/thread.h"
#include "platform/ui.h"
#include "save/local_save_format.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/input_state.h"
#include "shell/config.h"
#include "shell/debug_windows.h"
#include "shell/engine_lock.h"
#include "shell/engine_threads.h"
#include "shell/game_clock.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/render_loop.h"
#include "support/script_errors.h"
#include "support/thread_state.h"

namespace zavo {
namespace {

constexpr int W = 64, H = 40;
constexpr int kGlyph = 10;
constexpr int kTextX = 4, kTextY = 20;

std::vector<std::string>& g_errors = test::ScriptErrors();

std::unique_ptr<platform::GlyphFace> FakeFace(int32_t height, int32_t, int32_t, const std::string&) {
  return std::make_unique<platform::FixedGlyphFace>(kGlyph, height);
}

class MessageFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::PrepareInProcessGame("msg", "gameid", "KEYMATERIAL");
    ASSERT_FALSE(dir_.empty());
    SystemSettings& s = Settings();
    const uint32_t banks[6] = {8, 8, 8, 8, 8, 8};
    std::memcpy(s.BankSizes, banks, sizeof banks);
    test::UseSmallMessageWindowLayout(s);
    s.Fonts[0] = FontStyle{};
    s.Fonts[0].Height = kGlyph;
    s.DefaultFont = 0;
    s.TextSpeed = 0;
    const uint8_t white[3] = {255, 255, 255};
    std::memcpy(s.TextColour, white, 3);
    std::strcpy(s.SpeakerNames[0], cp932::FromUtf8("花子").c_str());
    s.NameColours[0][0] = 0;
    s.NameColours[0][1] = 0;
    s.NameColours[0][2] = 200;  // red
    MsgWndStyle& m = g_SystemData.MsgWnd[0];
    m = MsgWndStyle{};
    m.TextX = kTextX;
    m.TextY = kTextY;
    m.TextWidth = 56;
    m.TextHeight = 20;
    m.NameTextX = 2;
    m.NameTextY = 2;
    m.NameTextWidth = 40;
    m.NameTextHeight = 10;
    m.NameFrameWidth = 8;
    m.NameFrameHeight = 12;
    m.NameBoxWidth = 60;
    SelWndStyle& sel = g_SystemData.SelWnd[0];
    sel = SelWndStyle{};
    sel.LayoutMode = 1;  // left edge at the anchor, frames widened
    std::memcpy(sel.TextColour, white, 3);
    sel.MarginX = 2;
    sel.MarginY = 1;
    sel.TextWidth = 40;
    sel.TextHeight = 10;
    sel.FrameWidth = 20;  // the blank frame image: fw 20, fh 12
    sel.OptionHeight = 12;
    sel.OptionWidth = 64;
    sel.AnchorX = 10;
    sel.AnchorY = 20;
    SetGameFaceFactory(&FakeFace);
    MainClock.Start(1);  // the text types on it, as in the engine
    StartScenarioNo = 1;
    ScriptTeardownPauseMs = 0;
    QuitFlag = 0;
    ResetInterpreterState();
    std::filesystem::create_directory(dir_ + "/save");
    std::snprintf(g_SaveFolder, kPathSize, "%s/save", dir_.c_str());
    test::PrepareRenderer(W, H);
    g_Renderer.SetColorBG(0, 0, 0);
    g_errors.clear();
    SetScriptErrorHook(test::CollectScriptError);
    renderLoop_.emplace();
  }
  void TearDown() override {
    renderLoop_.reset();
    ctx_.reset();
    platform::JoinAllThreads(5000);  // a save's old file is removed on a worker
    SetScriptErrorHook(nullptr);
    SetGameFaceFactory(nullptr);
    g_Renderer.Setup(nullptr, W, H);
    std::filesystem::remove_all(dir_);
  }

  // Runs seen 1 until R waits (or `steps` commands have run).
  ScriptContext& RunToWait(const std::string& source, int steps = 2000) {
    test::WriteScenarioForSettings(1, source + "\nend:\nGOTO @end\n");
    ctx_ = std::make_unique<ScriptContext>();
    EXPECT_EQ(ctx_->QuitByte.load(), 0);
    MainWaitFlag = 0;
    for (int i = 0; i < steps && ctx_->MessageWait == 0; ++i) {
      ctx_->ExecuteCommand(0);
      EXPECT_EQ(ctx_->QuitByte.load(), 0);
    }
    g_Renderer.WaitFrameDrawn();
    return *ctx_;
  }

  // Runs process 0 until it waits at a choice (SEL) again.
  void RunToChoice(int steps = 2000) {
    for (int i = 0; i < steps; ++i) {
      ctx_->ExecuteCommand(0);
      ASSERT_EQ(ctx_->QuitByte.load(), 0);
      if (ctx_->OptionCount != 0 && PeekOpcode(*ctx_->Frame(0)) == 0x0e02) break;
    }
    g_Renderer.WaitFrameDrawn();
  }

  // The pointer over option k of the two-option choices below, and a click.
  void ChooseOf2(int k) {
    g_MouseState.X = 15;
    g_MouseState.Y = 8 + 12 * k;  // option tops 2 and 14
    AdvanceRequest = 1;
    ctx_->ExecuteCommand(0);
    AdvanceRequest = 0;
  }

  // Runs source as seen 1 on the script thread's scheduler, beside the
  // frame pacer and the render loop, until the script ends the game. A run
  // still going long after it should have ended is stopped through
  // QuitFlag, which ends every wait for a frame, and described by what it
  // waited on; "" when the game ended.
  std::string RunToGameEnd(const std::string& source) {
    ResetInterpreterState();
    for (auto& c : EffectProcCounts) c = 0;
    UncommittedDisplayChange = 0;
    g_Renderer.Disabled = 0;
    g_Renderer.FrameHold = 0;
    g_Renderer.FramePending = 0;
    test::WriteScenarioForSettings(1, source);
    ctx_.reset();  // its end stops the effect clock that the new one starts
    ctx_ = std::make_unique<ScriptContext>();
    ExitState = 0;
    std::thread scheduler([this] {
      RunScheduler(*ctx_);
      while (SceneLock.HeldByCurrentThread()) SceneLock.Leave();  // a page never ended
    });
    std::thread pacer(FramePacerThread);
    const bool ended =
        platform::SleepUntil(platform::ChangeSignal::General, [] { return ExitState.load() != 0; }, 20000);
    char seen[200] = "";
    if (!ended) {
      std::snprintf(seen, sizeof seen,
                    "still running after 20 s: FrameHold %d, FramePending %d, rendering %s, "
                    "%u effect thread(s) at the start gate (%s), uncommitted changes %d",
                    g_Renderer.FrameHold.load(), g_Renderer.FramePending.load(),
                    g_Renderer.Disabled.load() != 0 ? "off" : "on", EffectPendingCount.load(),
                    EffectStartGate.load() != 0 ? "open" : "shut", UncommittedDisplayChange.load());
    }
    QuitFlag = 1;
    scheduler.join();
    pacer.join();
    platform::JoinAllThreads(5000);  // effect threads held at their start gate
    QuitFlag = 0;
    if (ended) return "";
    const ProcessFrame* f = ctx_->Frame(0);
    const uint32_t at = f != nullptr && f->ScenarioPtr != nullptr
                            ? f->InstructionOffset - f->ScenarioPtr->CodeStart()
                            : 0;
    return std::string(seen) + "; process 0 at code offset " + std::to_string(at);
  }

  std::string dir_;
  std::unique_ptr<ScriptContext> ctx_;
  std::optional<test::RenderLoop> renderLoop_;
};

// Whether screen pixel (x, y) is lit (any colour byte not 0).
bool Lit(int x, int y) {
  const uint8_t* p = SurfacePixelAddr(&g_Renderer.DisplayBuffer->Image, uint32_t(x), uint32_t(y));
  return p != nullptr && (p[0] | p[1] | p[2]) != 0;
}

TEST_F(MessageFlowTest, APageShowsItsGlyphBoxes) {
  ScriptContext& ctx = RunToWait(R"(
MsgWndShow 2
Disp
MSGWNDNAME "太郎"
"あいうえおかき"
R
)");
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
  EXPECT_EQ(ctx.MessageWait, 1);
  EXPECT_EQ(MainWaitFlag.load(), 1);
  EngineLockGuard scene(SceneLock);
  // Glyph i starts at canvas x 9i (advance 10 - 1); "お" at 36 would end at
  // 45, past 56 - 2 x 10 (the hanging margin of two "。"): it wraps to the
  // next line (pitch 10) at x 0, and the glyph after a wrap advances by the
  // whole 10. Each glyph box is lit inside a one-pixel border.
  const std::vector<std::pair<int, int>> origins = {{0, 0}, {9, 0}, {18, 0}, {27, 0}, {0, 10}, {10, 10}, {19, 10}};
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 56; ++x) {
      bool expected = false;
      for (auto [ox, oy] : origins) {
        expected = expected || (x > ox && x < ox + kGlyph - 1 && y > oy && y < oy + kGlyph - 1);
      }
      ASSERT_EQ(Lit(kTextX + x, kTextY + y), expected) << "text area (" << x << ", " << y << ")";
    }
  }
  // The speaker name: two glyphs at the name text position, in the text colour.
  EXPECT_TRUE(Lit(2 + 1, 2 + 1));
  EXPECT_TRUE(Lit(2 + 9 + 5, 2 + 5));
  EXPECT_FALSE(Lit(2 + 19 + 2, 2 + 5));
  EXPECT_EQ(cp932::ToUtf8(CurrentSpeakerName), "太郎");
  EXPECT_EQ(cp932::ToUtf8(CurrentMessageText), "あいうえおかき");
}

TEST_F(MessageFlowTest, RAdvancesOnAClickAndEndsThePage) {
  ScriptContext& ctx = RunToWait(R"(
MSGWNDNAME "花子"
"はい。"
R
TxtColorOFF
)");
  EXPECT_EQ(ctx.NameState, 2);  // listed speaker: page and text colour follow it
  EXPECT_EQ(ctx.ReturnColour[2], 200);
  EXPECT_EQ(ctx.MessageWait, 1);
  Scenario* sc = ctx.FindScenario(1);
  ASSERT_NE(sc, nullptr);
  EXPECT_FALSE(sc->IsTextRead(0));
  // A click from before R started was dropped on its first pass; a new one ends it.
  ClickFlag = 1;
  ctx.ExecuteCommand(0);
  EXPECT_EQ(ctx.MessageWait, 0);
  EXPECT_TRUE(sc->IsTextRead(0));
  EXPECT_EQ(ctx.NewPagePending, 1);
  EXPECT_EQ(ctx.NameState, 0);
  EXPECT_EQ(ctx.CurrentTextColour[2], 255);  // back to the default at the page end
  EXPECT_EQ(MainWaitFlag.load(), 0);
}

TEST_F(MessageFlowTest, TypingDrawsOneCharacterPerPass) {
  Settings().TextSpeed = 1;
  MsgWndDisplayState = 2;
  test::WriteScenarioForSettings(1, "MsgWndShow 2\nDisp\n\"あいう\"\nR\nend:\nGOTO @end\n");
  ctx_ = std::make_unique<ScriptContext>();
  ctx_->ExecuteCommand(0);  // MsgWndShow
  ctx_->ExecuteCommand(0);  // Disp
  std::vector<size_t> typed;
  for (int i = 0; i < 200 && ctx_->MessageWait == 0; ++i) {
    ctx_->ExecuteCommand(0);
    typed.push_back(strlen(CurrentMessageText));
    platform::Sleep(2);
  }
  // Every pass adds at most one character (two bytes), and all three arrive.
  for (size_t i = 1; i < typed.size(); ++i) EXPECT_LE(typed[i] - typed[i - 1], 2u);
  EXPECT_EQ(cp932::ToUtf8(CurrentMessageText), "あいう");
  EXPECT_EQ(ctx_->MessageWait, 1);
}

std::atomic<int64_t> g_fakeCounter{0};
int64_t FakeCounter() { return g_fakeCounter.load(); }
void FakeSleep(uint32_t ms) { g_fakeCounter += ms; }

// Typing on the fake clock through the scheduler: each character appears on
// the millisecond it is due, and in between the scheduler sleeps until then
// instead of calling the text again and again.
TEST_F(MessageFlowTest, TypedCharactersComeOnTimeWhileTheSchedulerSleeps) {
  Settings().TextSpeed = 30;
  test::WriteScenarioForSettings(1, "\"あいうえお\"\nR\nend:\nGOTO @end\n");
  ctx_ = std::make_unique<ScriptContext>();
  MsgWndDisplayState = 2;  // shown: the text types
  SetClockCounterSource(FakeCounter, 1000);
  MainClock.Reset();
  SchedulerPacer pacer(FakeSleep);
  std::vector<uint32_t> shownAt;  // MainClock time of each new character
  int cycles = 0;
  while (cycles < 500) {
    RunSchedulerCycle(*ctx_, true);
    ++cycles;
    if (strlen(CurrentMessageText) / 2 > shownAt.size()) shownAt.push_back(MainClock.ElapsedMs());
    if (ctx_->MessageWait != 0) break;
    pacer.Pace();
  }
  SetClockCounterSource(nullptr, 0);
  MainClock.Reset();
  ASSERT_EQ(shownAt.size(), 5u) << cp932::ToUtf8(CurrentMessageText);
  for (size_t i = 1; i < shownAt.size(); ++i) EXPECT_EQ(shownAt[i] - shownAt[0], 30 * i) << i;
  EXPECT_EQ(ctx_->MessageWait, 1);
  EXPECT_LE(cycles, 5 * 4) << "a few cycles per character";
}

std::atomic<int> g_commandCalls{0};
void CountCommandCall(ScriptContext&, uint16_t, uint16_t) { ++g_commandCalls; }

// Between two characters the scheduler sleeps through the renderer's frame
// handshake, which other threads step all the time, and wakes for what can
// end the wait: an advance shows the rest of the page at once.
TEST_F(MessageFlowTest, TheWaitForTheNextCharacterSleepsThroughFrames) {
  Settings().TextSpeed = 60000;  // the second character a minute away
  test::WriteScenarioForSettings(1, "\"あいう\"\nR\nend:\nGOTO @end\n");
  ctx_ = std::make_unique<ScriptContext>();
  MsgWndDisplayState = 2;
  g_commandCalls = 0;
  WatchReportHook = &CountCommandCall;
  std::atomic<pid_t> tid{0};
  std::thread scheduler([&] {
    tid = test::ThisThreadId();
    RunScheduler(*ctx_);
  });
  // The script writes the text under SceneLock.
  auto typed = [] {
    EngineLockGuard scene(SceneLock);
    return std::string(CurrentMessageText);
  };
  auto waitForText = [&](const char* utf8) {
    for (int i = 0; i < 30000 && typed() != cp932::FromUtf8(utf8); ++i) platform::Sleep(1);
    return cp932::ToUtf8(typed());
  };
  EXPECT_EQ(waitForText("あ"), "あ");
  EXPECT_TRUE(test::WaitUntilAsleep(tid.load()));
  const int before = g_commandCalls.load();
  for (int i = 0; i < 20; ++i) {
    g_Renderer.AnnounceFrameRequest();
    EXPECT_TRUE(test::WaitUntilAsleep(tid.load()));
  }
  EXPECT_LE(g_commandCalls.load() - before, 2) << "the text was called again for steps of the frame handshake";
  AdvanceRequest = 1;
  EXPECT_EQ(waitForText("あいう"), "あいう");
  QuitFlag = 1;
  scheduler.join();
  WatchReportHook = nullptr;
}

// A typed page recomposes only what each character changed; on the screen
// it ends up as the same page shown at once, shadows and reveal included.
TEST_F(MessageFlowTest, ATypedPageLooksLikeThePageShownAtOnce) {
  auto page = [&](uint32_t speed) {
    SystemSettings& s = Settings();
    s.TextSpeed = speed;
    s.TextPutFade = 1;
    s.Fonts[0].ShadowX = 1;
    s.Fonts[0].ShadowY = 2;
    s.Fonts[0].ShadowStrength = 60;
    test::WriteScenarioForSettings(1, "MsgWndShow 2\nDisp\n\"あいうえおかき\"\nR\nend:\nGOTO @end\n");
    ctx_ = std::make_unique<ScriptContext>();
    SchedulerPacer pacer;
    for (int i = 0; i < 5000; ++i) {
      RunSchedulerCycle(*ctx_, true);
      if (ctx_->MessageWait != 0) break;  // R waits: nothing more comes
      pacer.Pace();
    }
    EXPECT_EQ(ctx_->MessageWait, 1);
    g_Renderer.WaitFrameDrawn();
    EngineLockGuard scene(SceneLock);
    const Surface& shown = g_Renderer.DisplayBuffer->Image;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < H; ++y) {
      const uint8_t* row = shown.ColourRow(uint32_t(y));
      pixels.insert(pixels.end(), row, row + 3 * W);
    }
    return pixels;
  };
  const std::vector<uint8_t> atOnce = page(0);
  TearDown();
  SetUp();
  const std::vector<uint8_t> typed = page(2);
  EXPECT_EQ(cp932::ToUtf8(CurrentMessageText), "あいうえおかき");
  ASSERT_EQ(typed.size(), atOnce.size());
  for (size_t i = 0; i < typed.size(); ++i) {
    ASSERT_EQ(typed[i], atOnce[i]) << "pixel (" << i / 3 % W << ", " << i / 3 / W << ")";
  }
}

TEST_F(MessageFlowTest, SelPointsAndChoosesWithMouseAndKeys) {
  ScriptContext& ctx = RunToWait(R"(
SEL DI[0], "はい", "いいえ", "たぶん"
DI[1] = 7
)");
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
  ASSERT_EQ(ctx.MessageWait, 3);
  EXPECT_EQ(ctx.OptionCount, 3);
  EXPECT_EQ(SelLayersInUse.load(), 12);
  // Mode 1: X = 10, Y = 20 - 12 / 2 = 14, option k's top 14 - 36 / 2 + 12k.
  const int first = 8 + 6;
  for (int k = 0; k < 3; ++k) {
    const Rect& frame = g_Renderer.Objects[first + 4 * k + 1].SlotA.DestRect;
    const Rect& text = g_Renderer.Objects[first + 4 * k + 2].SlotA.DestRect;
    EXPECT_EQ(frame.left, 10) << k;
    EXPECT_EQ(frame.top, -4 + 12 * k) << k;
    EXPECT_EQ(text.left, 12) << k;  // the margin
    EXPECT_EQ(text.top, -3 + 12 * k) << k;
    EXPECT_EQ(g_Renderer.Objects[first + 4 * k + 2].Shown, 1) << k;
    EXPECT_EQ(g_Renderer.Objects[first + 4 * k + 3].Shown, 0) << k;  // the second frame stays hidden
  }
  // Up with nothing pointed at points at the last option; down wraps to the first.
  g_MouseState.X = kMouseNone;
  g_MouseState.Y = kMouseNone;
  ctx.ExecuteCommand(0);  // the pointer "moved" to none
  auto press = [&](int key) {  // a new press: the cycle's input step makes it repeat state 2
    g_InputState.KeyState[key] = 1;
    g_InputState.KeyRepeat[key] = 1;
    g_InputState.RepeatLive = 1;
    ctx.ExecuteCommand(0);
    g_InputState.KeyState[key] = 0;
    g_InputState.KeyRepeat[key] = 0;
  };
  press(38);
  EXPECT_EQ(SelectionActive.load(), 1);
  // Option 2's frame ("たぶん", width term 14): the stretch returns the
  // layer image's width (the option box, 64) + 14.
  EXPECT_EQ(g_Renderer.Objects[first + 8 + 1].SlotA.DestRect.right, 10 + 64 + 14);
  press(40);
  // The mouse over option 1 (frame 10..44 x 8..20) and a click choose it.
  g_MouseState.X = 15;
  g_MouseState.Y = 10;
  AdvanceRequest = 1;
  ctx.ExecuteCommand(0);
  AdvanceRequest = 0;
  EXPECT_EQ(ctx.DI[0], 1);
  EXPECT_EQ(ctx.MessageWait, 0);
  EXPECT_EQ(ctx.OptionCount, 0);
  EXPECT_EQ(ctx.FindScenario(1)->ChosenMask(0), 2u);
  EXPECT_EQ(g_Renderer.Objects[first + 4 + 2].TargetShown, 0);
  ctx.ExecuteCommand(0);  // the command behind SEL's operands
  EXPECT_EQ(ctx.DI[1], 7);
}

TEST_F(MessageFlowTest, SelWithoutRecordingAndWithEveryOptionMarked) {
  struct Case {
    int mode;
    uint32_t mask;
  };
  for (const Case c : {Case{3, 0u}, Case{6, 0xFFFFFFFFu}, Case{0, 1u}}) {
    SCOPED_TRACE(c.mode);
    ScriptContext& ctx = RunToWait("SelEXflgparm " + std::to_string(c.mode) + "\nSEL DI[0], \"A\", \"B\"\n");
    g_MouseState.X = 15;
    g_MouseState.Y = 6;  // option 0: tops 2..14
    AdvanceRequest = 1;
    ctx.ExecuteCommand(0);
    AdvanceRequest = 0;
    EXPECT_EQ(ctx.DI[0], 0);
    EXPECT_EQ(ctx.FindScenario(1)->ChosenMask(0), c.mask);
    ctx_.reset();
  }
}

// After a load the frames of an open choice follow the read marks of its
// choice point, unless the mode never or always shows them chosen.
TEST_F(MessageFlowTest, LoadRedrawsAnOpenChoiceByItsReadMarks) {
  struct Case {
    int mode;
    bool chosen0, chosen1;
  };
  for (const Case c : {Case{0, false, true}, Case{2, false, false}, Case{4, true, true}}) {
    SCOPED_TRACE(c.mode);
    ScriptContext& ctx = RunToWait("SelEXflgparm " + std::to_string(c.mode) + "\nSEL DI[0], \"A\", \"B\"\n");
    ASSERT_EQ(ctx.OptionCount, 2);
    // A chosen frame told apart by its width.
    for (int which : {2, 3}) CreateSurface(&SelFrameCache(0, which).Image, 7, 12, true);
    ctx.FindScenario(1)->ChoiceMasks.at(ctx.CurrentChoicePoint) = 2u;  // option 1 was chosen before
    ctx.ChoiceSeen = 1;
    {
      EngineLockGuard scene(SceneLock);  // as the load holds it: no frame is made meanwhile
      RestoreOpenChoice(ctx);
      const int first = 8 + 6;
      for (int k = 0; k < 2; ++k) {
        const bool chosen = k == 0 ? c.chosen0 : c.chosen1;
        for (int l : {1, 3}) {
          const DisplayObject& o = g_Renderer.Objects[first + 4 * k + l];
          EXPECT_EQ(o.SlotB.Displayed.Image.Width(), chosen ? 7u : 20u) << k << "/" << l;
          EXPECT_EQ(o.Dirty, 1) << k << "/" << l;
        }
      }
    }
    ctx_.reset();
  }
}

// A save, with or without a choice on the screen, is loaded from a routine
// whose own choice ran last; the choices after the load must show and be
// chosen. The option texts of a two-option choice lie at (12, 3) and (12, 15).
constexpr const char* kSaveAtChoices = R"(
SetKeyInputCallLabel 83, 1, "quick"
SEL DI[0], "あ", "い"
Call @save
Disp
SEL DI[1], "うえお", "かきく"
DI[2] = 9
if DT[0] == 0 {
  DT[0] = 1
  SEL DI[3], "お", "か"
  Call @load
}
GOTO @end
quick:
Call @qsave
Disp
return
save:
LocalSaveCreate 16, 12
LocalSave "page.sav"
return
qsave:
LocalSaveCreate 16, 12
LocalSave "choice.sav"
return
load:
LocalLoad SI[0]
LoadToReturn
)";

TEST_F(MessageFlowTest, ChoicesAfterALoadShowAndAreChosen) {
  for (const bool atChoice : {false, true}) {
    SCOPED_TRACE(atChoice ? "saved at an open choice" : "saved at a page after a choice");
    ScriptContext& ctx = RunToWait(kSaveAtChoices);
    std::snprintf(ctx.SI[0].data(), 250, "%s", atChoice ? "choice.sav" : "page.sav");
    ChooseOf2(0);
    RunToChoice();  // SEL C/D, after the page save
    ASSERT_EQ(ctx.OptionCount, 2);
    if (atChoice) {
      PendingSystemEvent = 83;  // the quick-save key, with the choice open
      for (int i = 0; i < 200 && !std::filesystem::exists(dir_ + "/save/choice.sav"); ++i) ctx.ExecuteCommand(0);
      RunToChoice();
      ASSERT_TRUE(std::filesystem::exists(dir_ + "/save/choice.sav"));
      ASSERT_EQ(ctx.OptionCount, 2);
    }
    ChooseOf2(0);  // C
    RunToChoice();  // SEL E/F, the loading routine's own choice
    ChooseOf2(1);
    RunToChoice();  // back at SEL C/D, in the loaded game
    ASSERT_TRUE(g_errors.empty()) << g_errors.front();
    ASSERT_EQ(ctx.MessageWait, 3);
    ASSERT_EQ(ctx.OptionCount, 2);
    {
      EngineLockGuard scene(SceneLock);
      for (int k = 0; k < 2; ++k) {
        const DisplayObject& text = g_Renderer.Objects[8 + 6 + 4 * k + 2];
        EXPECT_EQ(text.Shown, 1) << k;
        EXPECT_EQ(const_cast<DisplayObject&>(text).CurrentSlot().Alpha, 255) << k;
        EXPECT_TRUE(Lit(12 + 5, 3 + 12 * k + 5)) << "option " << k << " is not on the screen";
      }
    }
    ChooseOf2(1);  // D
    for (int i = 0; i < 50; ++i) ctx.ExecuteCommand(0);
    EXPECT_TRUE(g_errors.empty()) << g_errors.front();
    EXPECT_EQ(ctx.DI[1], 1);
    EXPECT_EQ(ctx.DI[2], 9);
    EXPECT_EQ(ctx.DI[3], 0) << "the loading routine's choice took the answer";
    uint32_t end = 0;
    ASSERT_TRUE(ctx.FindScenario(1)->FindLabel("end", end));
    EXPECT_EQ(ctx.Frame(0)->InstructionOffset, ctx.FindScenario(1)->CodeStart() + end);
    ctx_.reset();
    g_errors.clear();
    std::filesystem::remove_all(dir_ + "/save");
    std::filesystem::create_directory(dir_ + "/save");
  }
}

// An extended selection records its scenario, which a save keeps as the
// choice's seen number (a load finds the read marks of the choice through
// it); SelEXEnd forgets it.
TEST_F(MessageFlowTest, ExtendedSelectionsRecordTheirScenarioForASave) {
  for (const char* build : {"SelEXSet \"あ\", \"い\"", "SelEXPulsSet \"あ\", 1, \"い\", -1"}) {
    SCOPED_TRACE(build);
    test::WriteScenarioForSettings(1, std::string(build) + R"(
Call @save
SelEXEnd
DI[0] = 1
end:
GOTO @end
save:
LocalSaveCreate 16, 12
LocalSave "x.sav"
return
)");
    ctx_ = std::make_unique<ScriptContext>();
    for (int i = 0; i < 100 && ctx_->DI[0] == 0; ++i) ctx_->ExecuteCommand(0);
    ASSERT_EQ(ctx_->DI[0], 1);
    EXPECT_TRUE(g_errors.empty()) << g_errors.front();
    EXPECT_EQ(ctx_->ChoiceSeen, 0xFFFF);
    const std::string bytes = test::ReadFile(dir_ + "/save/x.sav");
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    auto st = std::make_unique<SaveState>();
    ASSERT_TRUE(ParseSave(file.data(), file.size(), RunningShape(*ctx_), *st));
    EXPECT_EQ(st->OptionCount, 2);
    EXPECT_EQ(st->ChoiceSeen, 1);
    ctx_.reset();
  }
}

// The voice-repeat mark belongs to pages with a voice, and a load leaves it
// on no other: not on the loaded page when the game before the load showed
// it, nor on the page after a loaded voiced one, whose end takes the mark
// away while the load still holds the frame. Each look has a frame drawn, as
// any animation would; the mark is 4 x 4 white at (50, 30), and its button
// number lies beyond the game's buttons (it has none), as a script may set it.
constexpr const char* kVoicedPages = R"(
SetKeyInputCallLabel 83, 1, "qsave"
SetKeyInputCallLabel 76, 1, "qload"
SetKoeRepeatOBJ 26, 0
LoadOBJ 26, "mark.cg"
ObjPosDest 26, 50, 30
MsgWndShow 2
Disp
KoePlay 1, "a.wav"
"あい"
R
"うえ"
R
KoePlay 1, "b.wav"
"おか"
R
"きく"
R
GOTO @end
qsave:
LocalSaveCreate 16, 12
LocalSave "q.sav"
return
qload:
LocalLoad "q.sav"
LoadToReturn
)";

TEST_F(MessageFlowTest, ALoadLeavesTheVoiceRepeatMarkOnVoicedPagesOnly) {
  std::filesystem::create_directory(dir_ + "/g");
  std::snprintf(Settings().ResourceFolders[FolderGraphics], 260, "g");
  test::WriteFile(dir_ + "/g/mark.cg", test::SolidPictureFile(4, 4, 255, 255, 255));
  const char* pages[] = {"あい", "うえ", "おか", "きく"};
  auto voiced = [](int page) { return page % 2 == 0; };
  struct Case {
    int savedAt, loadedAt;  // pages
    bool frameAfterLoad;    // or the loaded page ends while the load still holds the frame
  };
  const Case cases[] = {
      {0, 1, true},   // a voiced page loaded over an unvoiced one: the mark shows
      {0, 1, false},  // its end takes it away all the same
      {1, 2, true},   // an unvoiced page loaded over a voiced one: the mark goes
      {2, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("saved on page " + std::to_string(c.savedAt) + ", loaded on page " + std::to_string(c.loadedAt) +
                 (c.frameAfterLoad ? "" : ", no frame after the load"));
    std::filesystem::remove_all(dir_ + "/save");  // the game-wide file keeps the text speed
    std::filesystem::create_directory(dir_ + "/save");
    ScriptContext& ctx = RunToWait(kVoicedPages);
    auto run = [&] {
      for (int i = 0; i < 300; ++i) ctx.ExecuteCommand(0);
    };
    auto turnPage = [&] {
      ClickFlag = 1;
      run();
    };
    // A page waiting shows the mark when it has a voice; a page typing never does.
    auto look = [&](int page, bool waiting) {
      g_Renderer.RequestDueFrame();
      g_Renderer.WaitFrameDrawn();
      EngineLockGuard scene(SceneLock);
      EXPECT_EQ(cp932::ToUtf8(CurrentMessageText).substr(0, 3), std::string(pages[page]).substr(0, 3));
      EXPECT_EQ(ctx.MessageWait == 1, waiting);
      EXPECT_EQ(Lit(51, 31), waiting && voiced(page)) << "the mark on page " << page;
    };
    for (int page = 0; page < c.savedAt; ++page) turnPage();
    PendingSystemEvent = 83;
    run();
    ASSERT_TRUE(std::filesystem::exists(dir_ + "/save/q.sav"));
    for (int page = c.savedAt; page < c.loadedAt; ++page) turnPage();
    look(c.loadedAt, true);
    PendingSystemEvent = 76;
    run();
    if (c.frameAfterLoad) look(c.savedAt, true);
    ctx.TextSpeed = 60000;
    turnPage();
    look(c.savedAt + 1, false);
    for (const std::string& e : g_errors) EXPECT_EQ(e.find("ロードに失敗"), std::string::npos) << e;
    ctx_.reset();
    g_errors.clear();
  }
}

// SelectMsgWnd with a text area of another size makes the message and name
// canvases again at the new sizes and keeps the line pitch the script set;
// the choice canvas is not the window's and stays as it is.
TEST_F(MessageFlowTest, AWindowStyleOfAnotherSizeKeepsTheLinePitch) {
  g_SystemData.MsgWnd[1] = g_SystemData.MsgWnd[0];
  g_SystemData.MsgWnd[1].TextWidth = 50;
  g_SystemData.MsgWnd[1].NameTextWidth = 30;
  test::WriteScenarioForSettings(1, "SetKaigyouToPixel@0x0e0f 60\nSelectMsgWnd 1\nDI[0] = 1\nend:\nGOTO @end\n");
  ctx_ = std::make_unique<ScriptContext>();
  ScriptContext& ctx = *ctx_;
  ctx.ChoiceCanvas->SetLinePitch(33);  // a mark that a new canvas would lose
  for (int i = 0; i < 10 && ctx.DI[0] == 0; ++i) ctx.ExecuteCommand(0);
  ASSERT_EQ(ctx.DI[0], 1);
  for (TextCanvas* c : {ctx.MsgTextCanvasA, ctx.MsgTextCanvasB}) {
    EXPECT_EQ(c->Width(), 50);
    EXPECT_EQ(c->LinePitch(), 60);
  }
  for (TextCanvas* c : {ctx.NameCanvasA, ctx.NameCanvasB}) EXPECT_EQ(c->Width(), 30);
  EXPECT_EQ(ctx.ChoiceCanvas->LinePitch(), 33);
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
}

// A name frame too narrow for the name reports its error with SceneLock
// free: the error box waits for the player, and the render thread must not
// wait with it. MSGWNDNAME and SelectMsgWnd both draw the name.
std::vector<bool> g_sceneHeldAtError;
void NoteSceneLockAtError(const std::string& message) {
  g_sceneHeldAtError.push_back(SceneLock.HeldByCurrentThread());
  test::CollectScriptError(message);
}

TEST_F(MessageFlowTest, TheNameFrameReportsItsStretchLimitWithTheSceneFree) {
  g_SystemData.MsgWnd[0].NameBoxWidth = 20;  // the 8-pixel frame widened by a 20-pixel name does not fit
  SetScriptErrorHook(&NoteSceneLockAtError);
  g_sceneHeldAtError.clear();
  test::WriteScenarioForSettings(1, "MsgWndShow 2\nDisp\nMSGWNDNAME \"太郎\"\nSelectMsgWnd 0\nDI[0] = 1\nend:\nGOTO @end\n");
  ctx_ = std::make_unique<ScriptContext>();
  for (int i = 0; i < 20 && ctx_->DI[0] == 0; ++i) ctx_->ExecuteCommand(0);
  ASSERT_EQ(ctx_->DI[0], 1);
  ASSERT_EQ(g_errors.size(), 2u) << test::ScriptErrorText();
  for (const std::string& e : g_errors) EXPECT_EQ(e, "ウインドウの引き延ばし限界値をオーバーしました");
  EXPECT_EQ(g_sceneHeldAtError, std::vector<bool>({false, false}));
}

// In debug mode each text of process 0 puts its scenario and source line in
// the window title. While skipping, the page that holds the developer's
// search text stops the skip and is typed, not shown at once.
class MessageFlowDebugTest : public MessageFlowTest {
 protected:
  void SetUp() override {
    MessageFlowTest::SetUp();
    ASSERT_TRUE(platform::UiInit());
    platform::RegisterWindowClass("Zavo", MainWndProc);
    window_ = platform::CreateWindow("Zavo", "Test", 0, 0, 0, W, H);
    ASSERT_NE(window_, nullptr);
    g_MainWindow = window_;
    CreateDebugTokens();
    *DebugTokenB = *DebugTokenA;
  }
  void TearDown() override {
    CloseDebugWindows();
    SkipActive = 0;
    SkipRequest = 0;
    FreeDebugTokens();
    MessageFlowTest::TearDown();
    g_MainWindow = nullptr;
    platform::DestroyWindow(window_);
    platform::UiShutdown();
  }
  platform::Window* window_ = nullptr;
};

TEST_F(MessageFlowDebugTest, TextsTitleTheWindowAndTheSearchStopsSkippingAtATypedPage) {
  Settings().TextSpeed = 60000;  // one character, then a long wait for the next
  OpenDebugInfoWindow(InfoSkip);
  SetDebugSkipSearchText("いう");
  test::WriteScenarioForSettings(1, "MsgWndShow 2\nDisp\n\"あ\"\nR\n\"いうえ\"\nR\nend:\nGOTO @end\n");
  ctx_ = std::make_unique<ScriptContext>();
  ScriptContext& ctx = *ctx_;
  for (int i = 0; i < 10 && CurrentMessageText[0] == '\0'; ++i) ctx.ExecuteCommand(0);
  EXPECT_EQ(platform::GetWindowTitle(window_), "Game  [Seen0001 (3)]");
  SkipActive = 1;
  for (int i = 0; i < 30; ++i) ctx.ExecuteCommand(0);
  EXPECT_EQ(platform::GetWindowTitle(window_), "Game  [Seen0001 (5)]");
  EXPECT_EQ(SkipActive.load(), 0);
  EXPECT_EQ(cp932::ToUtf8(CurrentMessageText), "い") << "the found page was not typed";
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
}

TEST_F(MessageFlowTest, AlreadyReadTextAppearsAtOnce) {
  // A slow text speed: an unread text shows its first character only; with
  // TxtKidokuSpeed the look-ahead finds the following R's block read and
  // the text is drawn whole.
  Settings().TextSpeed = 60000;
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read);
    test::WriteScenarioForSettings(1, "TxtKidokuSpeed 1\nMsgWndShow 2\nDisp\n\"あいう\"\nR\nend:\nGOTO @end\n");
    ctx_ = std::make_unique<ScriptContext>();
    if (read) ctx_->FindScenario(1)->MarkTextRead(0);
    for (int i = 0; i < 12; ++i) ctx_->ExecuteCommand(0);
    EXPECT_EQ(cp932::ToUtf8(CurrentMessageText), read ? "あいう" : "あ");
    EXPECT_EQ(ctx_->MessageWait, read ? 1 : 0);
    ctx_.reset();
  }
}

// Which inputs end R and PAUSE, and which keep them waiting.
TEST(ClickWait, WhatEndsRAndPause) {
  struct Case {
    const char* name;
    ClickWaitInput in;
    bool rWaits, pauseWaits;
  };
  auto with = [](auto set) {
    ClickWaitInput in;
    set(in);
    return in;
  };
  const Case cases[] = {
      {"no input", with([](ClickWaitInput&) {}), true, true},
      {"a click", with([](ClickWaitInput& i) { i.Advance = i.MouseAdvance = true; }), false, false},
      {"the script's Click", with([](ClickWaitInput& i) { i.Click = true; }), false, false},
      {"skipping", with([](ClickWaitInput& i) { i.Skipping = true; }), false, false},
      {"the auto mode", with([](ClickWaitInput& i) { i.AutoAdvance = true; }), false, false},
      {"a held advance key ends R only", with([](ClickWaitInput& i) { i.HeldAdvance = true; }), false, true},
      {"debug advance, window shown", with([](ClickWaitInput& i) { i.DebugAuto = 1; }), false, false},
      {"debug advance, window hidden by the player", with([](ClickWaitInput& i) {
         i.DebugAuto = 1;
         i.DisplayState = 1;
       }),
       true, false},
      {"an advance key over a button of the chain", with([](ClickWaitInput& i) {
         i.Advance = i.ButtonsRegistered = i.ButtonHovered = i.HoverInChain = true;
       }),
       true, true},
      {"an advance key over a button outside the chain", with([](ClickWaitInput& i) {
         i.Advance = i.ButtonsRegistered = i.ButtonHovered = true;
       }),
       false, false},
      {"a click on a button, even while skipping", with([](ClickWaitInput& i) {
         i.Advance = i.MouseAdvance = i.Skipping = i.ButtonsRegistered = i.ButtonHovered = true;
       }),
       true, true},
      {"skipping over a button of the chain", with([](ClickWaitInput& i) {
         i.Skipping = i.ButtonsRegistered = i.ButtonHovered = i.HoverInChain = true;
       }),
       false, false},
      {"Click over a button of the chain", with([](ClickWaitInput& i) {
         i.Click = i.ButtonsRegistered = i.ButtonHovered = i.HoverInChain = true;
       }),
       false, false},
      // The hover byte can outlive the buttons: R asks for a registered one.
      {"a click with no button registered", with([](ClickWaitInput& i) {
         i.Advance = i.MouseAdvance = i.ButtonHovered = true;
       }),
       false, true},
      {"minimised while skipping", with([](ClickWaitInput& i) { i.Skipping = i.Minimised = true; }), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RKeepsWaiting(c.in), c.rWaits) << c.name;
    EXPECT_EQ(PauseKeepsWaiting(c.in), c.pauseWaits) << c.name;
  }
}

TEST_F(MessageFlowTest, ReadOnlySkippingStopsAtAnUnreadPage) {
  // Two pages; the first has been read. Skipping in read-only mode runs
  // through the first R and stops at the second, which then waits.
  test::WriteScenarioForSettings(1, "SetSkipMode 1\n\"あ\"\nR\n\"い\"\nR\nDI[0] = 1\nend:\nGOTO @end\n");
  ctx_ = std::make_unique<ScriptContext>();
  Scenario* sc = ctx_->FindScenario(1);
  ASSERT_NE(sc, nullptr);
  sc->MarkTextRead(0);
  SkipRequest = 1;
  SkipActive = 1;
  for (int i = 0; i < 40 && !(ctx_->MessageWait == 1 && SkipActive.load() == 0); ++i) ctx_->ExecuteCommand(0);
  EXPECT_EQ(SkipActive.load(), 0);
  EXPECT_EQ(SkipRequest.load(), 0);
  EXPECT_EQ(ctx_->MessageWait, 1);
  EXPECT_EQ(cp932::ToUtf8(CurrentMessageText), "い");
  EXPECT_FALSE(sc->IsTextRead(1));
  // Without read-only mode the same skip runs through to the end.
  SkipReadOnly = 0;
  SkipRequest = 1;
  SkipActive = 1;
  for (int i = 0; i < 10; ++i) ctx_->ExecuteCommand(0);
  EXPECT_EQ(ctx_->DI[0], 1);
  EXPECT_TRUE(sc->IsTextRead(1));
  SkipRequest = 0;
  SkipActive = 0;
}

TEST_F(MessageFlowTest, AHeldAdvanceKeyRunsThroughPages) {
  // A slow text: the first character only, until the held key repeats. Then
  // the rest appears at once and R ends without a new press.
  Settings().TextSpeed = 60000;
  test::WriteScenarioForSettings(1, "MsgWndShow 2\nDisp\n\"あいう\"\nR\nDI[0] = 1\nend:\nGOTO @end\n");
  ctx_ = std::make_unique<ScriptContext>();
  for (int i = 0; i < 6; ++i) ctx_->ExecuteCommand(0);
  EXPECT_EQ(cp932::ToUtf8(CurrentMessageText), "あ");
  AdvanceHeld = 1;
  AdvanceRepeatTime = 0;
  for (int i = 0; i < 6 && ctx_->DI[0] == 0; ++i) ctx_->ExecuteCommand(0);
  EXPECT_EQ(cp932::ToUtf8(CurrentMessageText), "あいう");
  EXPECT_EQ(ctx_->DI[0], 1);
  EXPECT_EQ(HeldAdvance.load(), 0);  // taken by R
  AdvanceHeld = 0;
}

TEST_F(MessageFlowTest, SetTextAllShowDrawsTheRestOfThePageAtOnce) {
  // A slow text: each text of the page shows its first character, unless
  // SetTextAllShow came before it on the same page.
  Settings().TextSpeed = 60000;
  for (const bool allShow : {false, true}) {
    SCOPED_TRACE(allShow);
    test::WriteScenarioForSettings(1, std::string("MsgWndShow 2\nDisp\n\"あ\"\n") +
                                          (allShow ? "SetTextAllShow\n" : "") + "\"いうえ\"\nend:\nGOTO @end\n");
    ctx_ = std::make_unique<ScriptContext>();
    for (int i = 0; i < 12; ++i) ctx_->ExecuteCommand(0);
    EXPECT_EQ(cp932::ToUtf8(CurrentMessageText), allShow ? "あいうえ" : "あい");
    ctx_.reset();
  }
}

TEST_F(MessageFlowTest, TextAndNumberPictures) {
  // Object 1, one line without the line rules: four glyphs fit (0, 9, 18,
  // 27); the fifth ends past 40 and moves to a line below the picture, so it
  // and the sixth are reported. Object 2, two lines with the rules (margin
  // 2 x 10): two glyphs on each line, the last two below. Object 3, one
  // line with the rules: two fit, four are reported.
  RunToWait(R"(
TextOBJ 1, 40, 10, 0, 255, 255, 255, 10, 0, 400, 0, 0, 0, 0, 0, 0, "", "あいうえおか"
TextOBJEx 2, 40, 20, 1, 0, 255, 255, 255, "", "あいうえおか"
TextOBJEx 3, 40, 10, 1, 0, 255, 255, 255, "", "あいうえおか"
)");
  ASSERT_EQ(g_errors.size(), 2u + 2u + 4u);
  EXPECT_EQ(g_errors[0], "画像文字の溢れ　『あいうえおか』");
  const Surface& one = g_Renderer.Objects[1].SlotB.HasImage() ? g_Renderer.Objects[1].SlotB.Displayed.Image
                                                               : g_Renderer.Objects[1].SlotA.Displayed.Image;
  EXPECT_EQ(one.Width(), 40u);
  EXPECT_GT(GetSurfaceAlpha(&one, 28, 5), 0);
  EXPECT_EQ(GetSurfaceAlpha(&one, 37, 5), 0);
  const Surface& two = g_Renderer.Objects[2].SlotB.HasImage() ? g_Renderer.Objects[2].SlotB.Displayed.Image
                                                               : g_Renderer.Objects[2].SlotA.Displayed.Image;
  EXPECT_GT(GetSurfaceAlpha(&two, 5, 15), 0);  // the wrapped line
}

// Font heights of every size through the real rasteriser: a cell that fits
// draws, one beyond any picture gets the overflow message, with and without
// line breaks (each a line pitch of the font's height further down).
TEST_F(MessageFlowTest, EveryFontHeightDrawsOrOverflows) {
  if (platform::OpenGameFace(20, 0, 400, "") == nullptr) GTEST_SKIP() << "no font installed";
  SetGameFaceFactory(nullptr);
  struct Case {
    const char* command;  // before the font height
    const char* height;
    const char* text;
    size_t overflows;
  } cases[] = {
      {"TextOBJ 1", "20", "あ", 0},
      {"TextOBJ 1", "100000000", "あ", 1},
      {"TextOBJ 1", "-100000000", "あ", 1},
      {"TextOBJ 1", "1000000000", "あ", 1},
      {"TextOBJ 1", "-1000000000", "あ", 1},
      {"TextOBJ 1", "2147483647", "あ", 1},
      {"TextOBJ 1", "-2147483648", "あ", 1},
      {"TextOBJ 1", "2147483647", "あ\\Rい\\Rう", 3},
      {"TextCGB 1", "2147483647", "あ", 1},
      {"TextCGB 1", "-1000000000", "あい", 2},
  };
  for (const Case& c : cases) {
    g_errors.clear();
    RunToWait(std::string(c.command) + ", 64, 32, 1, 255, 255, 255, " + c.height + ", 0, 400, 2, 2, 50, 0, 0, 0, \"\", \"" +
              c.text + "\"");
    EXPECT_EQ(g_errors.size(), c.overflows) << c.command << " " << c.height;
    for (const std::string& e : g_errors) EXPECT_EQ(e.rfind("画像文字の溢れ", 0), 0u) << e;
  }
  SetGameFaceFactory(&FakeFace);
}

// A picture made at run time keeps the animation-file play state and the
// transform values that the slot's reset left (a save stores them); its end
// values follow its rectangles.
TEST_F(MessageFlowTest, MadePicturesKeepThePlayStateTheResetLeft) {
  struct Case {
    const char* command;
    uint32_t width;
  } cases[] = {
      {"TextOBJ 28, 30, 10, 0, 255, 255, 255, 10, 0, 400, 0, 0, 0, 0, 0, 0, \"\", \"\"", 30},
      {"TextOBJEx 28, 30, 10, 0, 0, 255, 255, 255, \"\", \"\"", 30},
      {"NumOBJ 28, 0, 0, 0, 3, 42", 12},  // three cells of the 40-pixel strip
  };
  for (const Case& c : cases) {
    const char* command = c.command;
    // Slot B of the hidden object holds a picture whose play state the
    // script changed; the command's picture goes to slot B again.
    RunToWait(std::string("TextCGB 0, 40, 10, 0, 255, 255, 255, 10, 0, 400, 0, 0, 0, 0, 0, 0, \"\", \"\"\n"
                          "TextOBJ 28, 8, 8, 0, 255, 255, 255, 10, 0, 400, 0, 0, 0, 0, 0, 0, \"\", \"\"\n"
                          "AniMoveSpeedXX 28, 500\nAniMoveSpeedPuls 28, 30\nAniMoveLoop 28, 2\n") +
              command);
    ASSERT_TRUE(g_errors.empty()) << g_errors.front();
    EngineLockGuard scene(SceneLock);
    const LayerSlot& s = g_Renderer.Objects[28].SlotB;
    ASSERT_EQ(s.Displayed.Image.Width(), c.width) << command;
    EXPECT_EQ(s.AniMoveSpeed, 0.5) << command;
    EXPECT_EQ(s.AniMoveSpeedOffset, 30) << command;
    EXPECT_EQ(s.AniMoveMode, 2) << command;
    EXPECT_EQ(s.TransformValues.Values[2], 0) << command;  // the reset's identity, not the picture's size
    EXPECT_EQ(s.SpeedState.TransValues[2], 0) << command;
    EXPECT_EQ(s.SpeedState.Dest.right, int32_t(s.Displayed.Image.Width())) << command;
  }
}

// A command that asks for a frame and waits for it, behind an effect whose
// thread waits at the start gate for the next commit: the frame comes
// without the effect, which starts with that commit. A commit's own frame
// still waits for the effects it lets through.
TEST_F(MessageFlowTest, AFrameAskedForBeforeAnEffectsCommitComes) {
  const std::string kShake = "Shake 100, 4, 0, 100, -4, 0\n";
  struct Row {
    const char* name;
    std::string script;
  } rows[] = {
      {"TxtShadow", kShake + "TxtShadow 0"},
      {"SelEXSet", kShake + "SelEXSet \"a\", \"b\""},
      {"SelEXPulsSet", kShake + "SelEXPulsSet \"a\", 1, \"b\", -1"},
      {"SelEXEnd", "SelEXSet \"a\"\n" + kShake + "SelEXEnd"},
      {"ReleaseCallStack", "SelEXSet \"a\"\n" + kShake + "ReleaseCallStack"},  // hides the options
      {"ProgEFOFF", kShake + "ProgEFOFF 0"},
      {"ProgEFSetAlpha", "ProgEFON 0\nDisp\n" + kShake + "ProgEFSetAlpha 0, 128\nProgEFOFF 0"},
      {"MSGWNDTEXT", "SetTxtChengeFade 1\n\"a\"\nNoWaitR\n" + kShake + "\"b\""},  // the old page fades first
      {"a whole-screen fade", "EFAllAlpha 100\nTxtShadow 0"},
      {"Disp", kShake + "Disp"},
      {"DispWait", kShake + "DispWait"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(RunToGameEnd(r.script + "\nGameEnd 0\n"), "");
  }
}

// Waits that only the waiting script could end: a display lock keeps the
// render thread from taking frames, a back-log page being drawn holds the
// scene that the render thread needs, and display changes that nobody
// commits hold the frame. None of them stops the script.
TEST_F(MessageFlowTest, NoWaitOutlastsADisplayLockAnOpenPageOrUncommittedChanges) {
  const std::string kPage = "StartBakLog 0, 16, 16, 255, 255, 255, 10, 10, 400, 1, 1, 128, 0, 0, 0\n";
  const std::string kIdle = "SubProcLabel 1, 1, \"idle\"\n";
  struct Row {
    const char* name;
    std::string script;
  } rows[] = {
      {"a commit under a display lock", "DISPLock 1\nDisp\nDISPLock 0"},
      {"a fade under a display lock", "DISPLock 1\nEFAllAlpha 100\nDisp\nWait 20\nWaitEffect\nDISPLock 0"},
      {"LockProc under a display lock", kIdle + "DISPLock 1\nDisp\nLockProc 1, 1\nLockProc 1, 0\nDISPLock 0"},
      {"call requests under a display lock",
       "DISPLock 1\nDisp\nInProcCallLabel 0, 1, \"noop\"\nInProcCallLabel 0, 1, \"noop\"\nDISPLock 0"},
      {"LockProc after a process ended with changes",
       kIdle + "SubProcLabel 2, 1, \"change\"\nWait 20\nLockProc 1, 1\nLockProc 1, 0"},
      {"LockProc after changes of its own", kIdle + "AllShowOBJ 1, 1\nLockProc 1, 1\nLockProc 1, 0\nDisp"},
      {"a page ended, then shown", kPage + "EndBakLog\nDisp"},
      {"Disp on an open page", kPage + "Disp\nEndBakLog"},
      {"TxtShadow on an open page", kPage + "TxtShadow 0\nEndBakLog\nDisp"},
      {"LockProc on an open page", kPage + kIdle + "LockProc 1, 1\nEndBakLog\nDisp"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(RunToGameEnd(r.script +
                           "\nGameEnd 0\n"
                           "idle:\nWait 100000\n"
                           "noop:\nreturn\n"
                           "change:\nAllShowOBJ 1, 1\nReleaseProc\n"),
              "");
  }
}

}  // namespace
}  // namespace zavo
