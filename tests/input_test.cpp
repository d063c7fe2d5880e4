// The input thread's pass as a step over an injected time: key actions and
// their repeat timing, Ctrl+Alt, the windows hidden by the player,
// interrupt keys, keys dropped during a transition, cursor sampling and how
// long the thread may sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/button.h"
#include "display/renderer.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/message_window.h"
#include "platform/wake.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/engine_lock.h"
#include "shell/input_state.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/input_thread.h"
#include "shell/main_window.h"

namespace zavo {
namespace {

bool g_asyncKeys[kKeySlots];
int g_captureReleases = 0;

bool FakeKeyDown(int vk) { return vk >= 0 && vk < kKeySlots && g_asyncKeys[vk]; }
void FakeReleaseCapture() { ++g_captureReleases; }
void FakeWaitFrame() {}

class InputPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInputTables();
    ResetInterpreterState();
    AllocateButtons(4);
    for (bool& k : g_asyncKeys) k = false;
    g_captureReleases = 0;
    AdvanceRequest = MouseAdvance = KeyAdvance = AdvanceHeld = 0;
    SkipActive = SkipRequest = SkipLatch = SkipUntilChoice = 0;
    PendingSystemEvent = 0;
    ActOnRelease = SkipForbidden = 0;
    SkipLockCount = SystemCallDepth = 0;
    InputBlockCountdown = 0;
    MouseOn = 1;
    MouseCaptured = 0;
    WindowActive = 1;
    MouseCaptureCount = 0;
    GameSpeedLevel = 0;
    g_Renderer.FrameHold = 0;
    g_Renderer.ScreenEffectActive = 0;
    g_Renderer.GameWidth = 320;
    g_Renderer.GameHeight = 240;
    ViewRect = ViewRectT{0, 0, 320, 240};
    MsgWndDisplayState = 2;
    sys_ = InputPlatform{&FakeKeyDown, &FakeReleaseCapture, &FakeWaitFrame};
  }
  void TearDown() override {
    ButtonUpdateHook = nullptr;
    ResetInterpreterState();
  }
  uint32_t Pass(uint32_t now, bool sampleDue = false) { return InputPass(st_, sys_, now, sampleDue); }
  // Takes the advance the script would see, as its input step does.
  bool TakeAdvance() {
    const bool got = AdvanceRequest.load() != 0;
    AdvanceRequest = MouseAdvance = KeyAdvance = 0;
    return got;
  }
  static void Key(int vk, uint8_t state) { g_InputState.KeyState[vk] = state; }

  InputThreadState st_;
  InputPlatform sys_;
};

// Held keys over time: which passes advance.
TEST_F(InputPassTest, AdvanceRepeatTiming) {
  struct Case {
    const char* name;
    int key;
    int32_t speed;
    std::vector<std::pair<uint32_t, bool>> passes;  // time, advanced
  };
  const Case cases[] = {
      {"Enter repeats after 800 ms, then every pass", kVkReturn, 0,
       {{1000, true}, {1500, false}, {1800, false}, {1801, true}, {1802, true}}},
      {"the left button never repeats", kVkLButton, 0, {{1000, true}, {1900, false}, {3000, false}}},
      {"game speed 2 triples the hold-off", kVkReturn, 2, {{1000, true}, {1801, false}, {3401, true}}},
  };
  for (const Case& c : cases) {
    SetUp();
    GameSpeedLevel = c.speed;
    Key(c.key, 1);
    for (auto [t, advanced] : c.passes) {
      Pass(t);
      EXPECT_EQ(TakeAdvance(), advanced) << c.name << " at " << t;
    }
  }
}

// A held advance key runs the text on (at once, and through R) only once its
// repeat has begun, and stops doing so when it is let go.
TEST_F(InputPassTest, HeldAdvanceKeyRepeatsForTheTextFlow) {
  Key(kVkReturn, 1);
  Pass(1000);
  EXPECT_FALSE(AdvanceKeyRepeating());  // the first press is a plain advance
  Pass(1500);
  EXPECT_FALSE(AdvanceKeyRepeating());
  Pass(1801);
  EXPECT_TRUE(AdvanceKeyRepeating());
  Key(kVkReturn, 2);
  Pass(1802);
  Pass(1803);
  AdvanceHeld = 0;  // the interpreter takes the let-go state
  EXPECT_FALSE(AdvanceKeyRepeating());
  // The left button never repeats.
  Key(kVkLButton, 1);
  Pass(3000);
  Pass(4000);
  EXPECT_FALSE(AdvanceKeyRepeating());
}

TEST_F(InputPassTest, KeyActions) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int key;
    bool releaseToo;  // the key is let go before the second pass
    bool advance;
    uint8_t displayState;  // after both passes
    uint8_t pendingEvent;
  };
  const Case cases[] = {
      {"Enter advances on press", [] {}, kVkReturn, false, true, 2, 0},
      {"act on release: nothing on the press alone", [] { ActOnRelease = 1; }, kVkReturn, false, false, 2, 0},
      {"act on release: the release advances", [] { ActOnRelease = 1; }, kVkReturn, true, true, 2, 0},
      {"Space hides the windows", [] {}, kVkSpace, false, false, 1, 0},
      {"hidden windows: Enter does nothing", [] { MsgWndDisplayState = 1; }, kVkReturn, false, false, 1, 0},
      {"hidden windows: the right button shows them", [] { MsgWndDisplayState = 1; }, kVkRButton, false,
       false, 2, 0},
      {"hidden windows in a system call: Enter acts", [] { MsgWndDisplayState = 1; SystemCallDepth = 1; },
       kVkReturn, false, true, 1, 0},
      {"interrupt key raises its event", [] { g_InputState.KeyAction[0x41] = kKeyActionJump; }, 0x41, false,
       false, 2, 0x41},
      {"interrupt key of code 145", [] { g_InputState.KeyAction[145] = kKeyActionCall; }, 145, false, false,
       2, 145},
      {"hide key while a frame is held does nothing", [] { g_Renderer.FrameHold = 1; }, kVkSpace, false,
       false, 2, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    c.setup();
    Key(c.key, 1);
    Pass(100);
    if (c.releaseToo) Key(c.key, 2);
    Pass(101);
    EXPECT_EQ(TakeAdvance(), c.advance) << c.name;
    EXPECT_EQ(MsgWndDisplayState.load(), c.displayState) << c.name;
    EXPECT_EQ(PendingSystemEvent.load(), c.pendingEvent) << c.name;
  }
}

// Presses and releases that the window procedure records between two passes
// act in order, however short: none is lost because its release came before
// the thread looked. Steps: p press, r release, d release dropped by the
// one-shot lock, c the key cleared by another thread (a reset).
TEST_F(InputPassTest, PressesBetweenTwoPassesActInOrder) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int key;
    const char* steps;
    bool advance;
    uint8_t displayState;
    uint8_t pendingEvent;
  };
  const Case cases[] = {
      {"a click let go before the pass advances", [] {}, kVkLButton, "pr", true, 2, 0},
      {"Enter tapped advances", [] {}, kVkReturn, "pr", true, 2, 0},
      {"act on release: a tap advances", [] { ActOnRelease = 1; }, kVkReturn, "pr", true, 2, 0},
      {"the hide key tapped hides the windows", [] {}, kVkSpace, "pr", false, 1, 0},
      {"tapped twice it shows them again", [] {}, kVkSpace, "prpr", false, 2, 0},
      {"an interrupt key tapped raises its event", [] { g_InputState.KeyAction[0x41] = kKeyActionJump; }, 0x41,
       "pr", false, 2, 0x41},
      {"a dropped release keeps its press", [] {}, kVkLButton, "pd", true, 2, 0},
      {"a tap a reset cleared is forgotten", [] {}, kVkReturn, "prc", false, 2, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    c.setup();
    for (const char* step = c.steps; *step != '\0'; ++step) {
      if (*step == 'p') RecordKeyPress(c.key);
      if (*step == 'r' || *step == 'd') RecordKeyRelease(c.key, *step == 'd');
      if (*step == 'c') g_InputState.KeyState[c.key] = 0;
    }
    Pass(100);
    EXPECT_EQ(TakeAdvance(), c.advance) << c.name;
    EXPECT_EQ(MsgWndDisplayState.load(), c.displayState) << c.name;
    EXPECT_EQ(PendingSystemEvent.load(), c.pendingEvent) << c.name;
    EXPECT_EQ(g_InputState.KeyState[c.key].load(), 0) << c.name << ": the key ends up";
  }
  // A press made again before any pass has seen the key up still acts.
  SetUp();
  RecordKeyPress(kVkLButton);
  Pass(10);
  EXPECT_TRUE(TakeAdvance());
  RecordKeyRelease(kVkLButton, false);
  RecordKeyPress(kVkLButton);
  Pass(11);
  EXPECT_TRUE(TakeAdvance());
}

TEST_F(InputPassTest, InterruptKeyActsOnceAndLeavesTheKeyUp) {
  g_InputState.KeyAction[0x41] = kKeyActionCall;
  Key(0x41, 1);
  Pass(10);
  EXPECT_EQ(PendingSystemEvent.load(), 0x41);
  EXPECT_EQ(g_InputState.KeyState[0x41].load(), 0);
  PendingSystemEvent = 0;
  Pass(11);
  EXPECT_EQ(PendingSystemEvent.load(), 0);
}

TEST_F(InputPassTest, CtrlAltEndsASkipAsIfCtrlWereLetGo) {
  Key(kVkControl, 1);
  g_asyncKeys[kVkControl] = true;
  Pass(10);
  EXPECT_EQ(SkipActive.load(), 1);
  g_asyncKeys[kVkMenu] = true;
  Pass(11);
  EXPECT_EQ(SkipRequest.load(), 0);
  EXPECT_EQ(SkipActive.load(), 0);
  EXPECT_EQ(g_InputState.KeyState[kVkControl].load(), 0);
}

TEST_F(InputPassTest, SkipWaitsForACommitAndForItsLock) {
  UncommittedDisplayChange = 1;
  Key(kVkControl, 1);
  EXPECT_EQ(Pass(10), 1u) << "the thread looks again at once while skipping waits for the commit";
  EXPECT_EQ(SkipActive.load(), 0);
  UncommittedDisplayChange = 0;
  Pass(11);
  EXPECT_EQ(SkipActive.load(), 1);
  // A skip lock keeps skipping on after the key is let go.
  SkipLockCount = 1;
  Key(kVkControl, 2);
  Pass(12);
  EXPECT_EQ(SkipRequest.load(), 0);
  EXPECT_EQ(SkipActive.load(), 1);
}

TEST_F(InputPassTest, KeysPressedDuringATransitionAreDroppedOnceArmed) {
  // Not armed: the press waits for the transition's end.
  g_Renderer.ScreenEffectActive = 1;
  Key(kVkReturn, 1);
  EXPECT_EQ(Pass(10), 1u);
  EXPECT_EQ(g_InputState.KeyState[kVkReturn].load(), 1);
  g_Renderer.ScreenEffectActive = 0;
  Pass(11);
  EXPECT_TRUE(TakeAdvance());
  // Armed by that advance: a press during the next transition is dropped.
  Key(kVkReturn, 0);
  Pass(12);
  g_Renderer.ScreenEffectActive = 1;
  Key(kVkLButton, 1);
  Pass(13);
  EXPECT_EQ(g_InputState.KeyState[kVkLButton].load(), 0);
  g_Renderer.ScreenEffectActive = 0;
  Pass(14);
  EXPECT_FALSE(TakeAdvance());
}

TEST_F(InputPassTest, MousePosition) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int cx, cy;
    int32_t x, y;
    bool buttonsCleared;
    int captureReleases;
  };
  const Case cases[] = {
      {"inside", [] {}, 100, 50, 100, 50, false, 0},
      {"left of the screen", [] {}, -10, 50, kMouseNone - 10, kMouseNone + 50, true, 0},
      {"outside with a capture held", [] { MouseCaptureCount = 1; }, 400, 50, kMouseNone + 400,
       kMouseNone + 50, true, 1},
      {"captured: outside is reported", [] { MouseCaptured = 1; }, -10, 50, -10, 50, false, 0},
      {"mouse off: none-based even inside", [] { MouseOn = 0; }, 100, 50, kMouseNone + 100,
       kMouseNone + 50, false, 0},
      {"window inactive", [] { WindowActive = 0; }, 100, 50, kMouseNone + 100, kMouseNone + 50, false, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    c.setup();
    Key(kVkLButton, 1);
    g_MouseState.CursorX = c.cx;
    g_MouseState.CursorY = c.cy;
    g_MouseState.CursorKnown = 1;
    g_InputState.KeyAction[kVkLButton] = 0;  // only the state is looked at
    Pass(10);
    EXPECT_EQ(g_MouseState.X.load(), c.x) << c.name;
    EXPECT_EQ(g_MouseState.Y.load(), c.y) << c.name;
    EXPECT_EQ(g_InputState.KeyState[kVkLButton].load() == 0, c.buttonsCleared) << c.name;
    EXPECT_EQ(g_captureReleases, c.captureReleases) << c.name;
  }
}

// The cursor is mapped through the picture's placement as a resize on
// another thread leaves it, never through a half-written one (the sanitizer
// build reports a placement read without the lock).
TEST_F(InputPassTest, CursorMapsThroughThePlacementAResizeLeaves) {
  g_MouseState.CursorKnown = 1;
  g_MouseState.CursorX = 160;
  g_MouseState.CursorY = 120;
  std::atomic<bool> stop{false};
  std::thread resizer([&stop] {
    for (int i = 0; !stop.load(); ++i) {
      EngineLockGuard paint(PaintLock);
      ViewRect = i % 2 == 0 ? ViewRectT{0, 0, 640, 480} : ViewRectT{0, 0, 320, 240};
    }
  });
  for (uint32_t t = 1000; t < 3000; ++t) {
    Pass(t);
    const std::pair<int32_t, int32_t> at{g_MouseState.X.load(), g_MouseState.Y.load()};
    if (at != std::pair<int32_t, int32_t>{160, 120} && at != std::pair<int32_t, int32_t>{80, 60}) {
      ADD_FAILURE() << "cursor at " << at.first << ", " << at.second;
      break;
    }
  }
  stop = true;
  resizer.join();
}

// Slept-through passes count as passes: the ring holds the resting position
// once per millisecond and the average divides by every pass.
TEST_F(InputPassTest, SamplingAccountsForPassesSleptThrough) {
  g_MouseState.CursorKnown = 1;
  g_MouseState.CursorX = 10;
  g_MouseState.CursorY = 20;
  Pass(1000, true);  // the first sample starts a period
  g_MouseState.CursorX = 60;
  Pass(1005);
  int32_t filled = 0;
  for (int i = 0; i < kMouseRingSize; ++i) filled += g_MouseState.RingX[i].load() != kMouseNone;
  EXPECT_EQ(filled, 6);
  EXPECT_EQ(g_MouseState.RingX[4].load(), 10);
  EXPECT_EQ(g_MouseState.RingX[5].load(), 60);
  Pass(1010, true);
  EXPECT_EQ(g_MouseState.AverageMoveX.load(), 50 / 10);
  EXPECT_EQ(g_MouseState.AverageMoveY.load(), 0);
}

// What the sleeping threads look at announces its changes on the topic they
// watch: the input, button hover and title bar threads sleep on general
// changes until the next sample or for ever, so a flag the script or the
// window changes must wake them. The changes every command and every moved
// object make are announced on topics of their own, which those threads
// sleep through.
TEST_F(InputPassTest, ChangesThatSleepingThreadsLookAtWakeThem) {
  using CS = platform::ChangeSignal;
  DisplayObject o;
  struct Row {
    const char* what;
    std::function<void()> change;
    CS::Topic topic;
  };
  const Row rows[] = {
      {"the skip lock released (skipping a key let go of ends)", [] { SkipLockCount = 0; }, CS::General},
      {"the script's mouse switch (the position is reported anew)", [] { MouseOn = 0; }, CS::General},
      {"the script's mouse capture", [] { MouseCaptured = 1; }, CS::General},
      {"the window deactivated", [] { WindowActive = 0; }, CS::General},
      {"the window minimised (no title bar)", [] { WindowSizeState = 2; }, CS::General},
      {"the stretched screen (the title bar shows)", [] { g_Direct3DPresenter.StretchScreen = 1; }, CS::General},
      {"the hide mode switched off (the hover comes back)", [] { MsgWndModeOn = 0; }, CS::General},
      {"process 0's next command (the auto mode)", [] { MainNextOpcode = 0x0a4e; }, CS::ScriptStep},
      {"a moved object's slot forgotten (its effects end)", [&] { o.SlotA.Generations[GenDest].Bump(); },
       CS::Generation},
  };
  SkipLockCount = 1;
  for (const Row& r : rows) {
    const CS::Seen seen = platform::StateChanged().Epoch(CS::Topics::Every());
    r.change();
    EXPECT_TRUE(platform::StateChanged().ChangedSince(seen.Only(r.topic))) << r.what;
    if (r.topic != CS::General) {
      EXPECT_FALSE(platform::StateChanged().ChangedSince(seen.Only(CS::General))) << r.what;
    }
  }
  WindowSizeState = 0;
  g_Direct3DPresenter.StretchScreen = 0;
}

TEST_F(InputPassTest, SleepsUntilSomethingIsDue) {
  // Idle: only the mouse sample period is due.
  EXPECT_EQ(Pass(1000, true), kMouseSamplePeriodMs);
  EXPECT_EQ(Pass(1100), kMouseSamplePeriodMs - 100);
  // A held advance key: its hold-off (repeat at 2001), nearer than the
  // next sample at 2100.
  Key(kVkReturn, 1);
  Pass(1200);
  EXPECT_EQ(Pass(1600, true), 401u);
  // The press block counts down by the milliseconds that passed.
  InputBlockCountdown = 30;
  Key(kVkReturn, 0);
  Pass(1600);
  Pass(1610);
  EXPECT_EQ(InputBlockCountdown.load(), 20);
  EXPECT_EQ(Pass(1610), 20u);
  Pass(1650);
  EXPECT_EQ(InputBlockCountdown.load(), 0);
}

}  // namespace
}  // namespace zavo
