// The button hover scan (rectangles, object layers, alpha hits), the chain
// steps of the Up and Down keys with their repeat timing, and the auto-mode
// step.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "display/auto_mode.h"
#include "display/button.h"
#include "display/renderer.h"
#include "display/surface.h"
#include "interpreter/interpreter_state.h"
#include "platform/wake.h"
#include "shell/engine_lock.h"
#include "shell/input_state.h"

namespace zavo {
namespace {

class ButtonScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInputTables();
    ResetInterpreterState();
    AllocateButtons(12);
    g_Renderer.ScreenEffectActive = 0;
    g_Renderer.Objects = std::make_unique<DisplayObject[]>(8);
    g_Renderer.ObjectCount = 8;
    MsgWndDisplayState = 2;
  }
  void TearDown() override {
    for (int i = 0; i < 8; ++i) {
      ReleaseSurface(&g_Renderer.Objects[i].SlotA.Displayed.Image);
      ReleaseSurface(&g_Renderer.Objects[i].SlotB.Displayed.Image);
    }
    g_Renderer.Objects.reset();
    g_Renderer.ObjectCount = 0;
    ButtonUpdateHook = nullptr;
    ResetInterpreterState();
  }
  // A 10 x 10 picture at (left, top) on an object; with alpha, its left
  // half is transparent.
  static void Picture(int object, int left, int top, bool alpha) {
    LayerSlot& s = g_Renderer.Objects[object].SlotA;
    ASSERT_TRUE(CreateSurface(&s.Displayed.Image, 10, 10, alpha));
    if (alpha) {
      for (uint32_t y = 0; y < 10; ++y) {
        for (uint32_t x = 5; x < 10; ++x) *SurfaceAlphaAddr(&s.Displayed.Image, x, y) = 255;
      }
    }
    s.DestRect = Rect{left, top, left + 10, top + 10};
    s.SourceRect = Rect{0, 0, 10, 10};
  }
  static void ObjectButton(int n, uint16_t layer) {
    Button& b = g_ButtonTable.Buttons[size_t(n)];
    b.Kind = ButtonObject;
    b.Layer = layer;
    ++g_ButtonTable.Registered;
  }
  static void RectButton(int n, int l, int t, int r, int b) {
    Button& btn = g_ButtonTable.Buttons[size_t(n)];
    btn.Kind = ButtonRect;
    btn.Left = l;
    btn.Top = t;
    btn.Right = r;
    btn.Bottom = b;
    ++g_ButtonTable.Registered;
  }
  static int32_t Scan(int x, int y) {
    EngineLockGuard lock(InputLock);
    bool any = false;
    return ScanButtons(x, y, any);
  }
};

TEST_F(ButtonScanTest, LayersAlphaAndRectangles) {
  Picture(3, 0, 0, true);    // button 1: opaque on x 5..9
  Picture(5, 0, 0, true);    // button 2: a higher layer over the same place
  Picture(6, 20, 0, false);  // button 3: no alpha plane
  ObjectButton(1, 3);
  ObjectButton(2, 5);
  ObjectButton(3, 6);
  ObjectButton(4, 7);        // layer 7 holds no picture
  ObjectButton(5, 200);      // a layer outside the table
  struct Case {
    int x, y;
    int32_t hovered;
  } cases[] = {
      {7, 3, 2},    // the higher layer wins where it is opaque
      {2, 3, -1},   // transparent on both layers
      {20, 0, 3},   // no alpha plane: every point of the rectangle
      {29, 9, 3},
      {30, 9, -1},  // right edge excluded
      {50, 50, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.x, c.y), c.hovered) << c.x << "," << c.y;
  // A rectangle button later in the table wins over both object buttons.
  RectButton(9, 0, 0, 10, 10);
  EXPECT_EQ(Scan(7, 3), 9);
  // The voice-repeat button takes part only while its object is shown.
  VoiceRepeatObject.ButtonNo = 9;
  EXPECT_EQ(Scan(7, 3), 2);
  VoiceRepeatObject.Visible = 1;
  EXPECT_EQ(Scan(7, 3), 9);
}

// A rectangle button takes its left and top edges, not its right and
// bottom ones: two buttons side by side never share a pixel.
TEST_F(ButtonScanTest, ARectangleEndsBeforeItsRightAndBottomEdges) {
  RectButton(1, 30, 20, 50, 40);  // the neighbour on the right, earlier in the table
  RectButton(2, 10, 20, 30, 40);
  struct Case {
    int x, y;
    int32_t hovered;
  } cases[] = {
      {10, 20, 2}, {29, 39, 2},  // the corners inside
      {30, 25, 1},               // the right edge is the neighbour's
      {15, 40, -1},              // the bottom edge is outside
      {9, 25, -1},  {15, 19, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.x, c.y), c.hovered) << c.x << "," << c.y;
}

TEST_F(ButtonScanTest, ChainStepsWrap) {
  for (int n : {4, 7, 9}) RectButton(n, 0, 0, 1, 1);
  g_ButtonTable.Chain = {4, 7, 9, 99, 0, 0, 0, 0, 0, 0, 0, 0};
  g_ButtonTable.ChainCount = 3;
  struct Case {
    int32_t previous;
    int direction;
    int32_t hovered;
  } cases[] = {
      {7, +1, 9}, {9, +1, 4},  {4, -1, 9},  // wrap both ways
      {-1, +1, 4}, {-1, -1, 9},             // nothing hovered yet
  };
  for (const Case& c : cases) {
    g_ButtonTable.Previous = c.previous;
    EXPECT_EQ(StepChain(c.direction, 5), c.hovered) << c.previous << " " << c.direction;
  }
  // An entry outside the table counts as a free button.
  g_ButtonTable.ChainCount = 4;
  g_ButtonTable.Previous = 9;
  EXPECT_EQ(StepChain(+1, 5), -1);
}

// Holding Down: one step at once, none during the 300 ms delay, then one
// every 30 ms. The thread sleeps through the delay and between steps.
TEST_F(ButtonScanTest, KeyRepeatTiming) {
  for (int n : {0, 1}) RectButton(n, 0, 0, 1, 1);
  g_ButtonTable.Chain.assign(12, 0);
  g_ButtonTable.Chain[0] = 0;
  g_ButtonTable.Chain[1] = 1;
  g_ButtonTable.ChainCount = 2;
  g_MouseState.X = 500;
  g_MouseState.Y = 500;
  ButtonHoverPass(900);  // the first pass scans for the mouse
  g_InputState.KeyState[kVkDown] = 1;
  std::vector<uint32_t> steps;
  uint32_t lastStep = g_ButtonHover.LastStepMs.load();
  uint32_t now = 1000;
  while (now < 1400) {
    const uint32_t wait = ButtonHoverPass(now);
    if (g_ButtonHover.LastStepMs.load() != lastStep) {
      lastStep = g_ButtonHover.LastStepMs.load();
      steps.push_back(now);
      g_ButtonTable.Previous = g_ButtonTable.Hovered.load();  // as the script's update does
    }
    ASSERT_GT(wait, 0u);
    now += wait;
  }
  EXPECT_EQ(steps, (std::vector<uint32_t>{1000, 1300, 1331, 1362, 1393}));
  g_InputState.KeyState[kVkDown] = 0;
  EXPECT_EQ(ButtonHoverPass(now), platform::ChangeSignal::kForever);
}

TEST_F(ButtonScanTest, NoHoverWhileTheWindowsAreHiddenOrNothingIsRegistered) {
  RectButton(0, 0, 0, 100, 100);
  g_MouseState.X = 5;
  g_MouseState.Y = 5;
  EXPECT_EQ(ButtonHoverPass(10), platform::ChangeSignal::kForever);
  EXPECT_EQ(g_ButtonTable.Hovered.load(), 0);
  EXPECT_EQ(ButtonHovered.load(), 1);
  MsgWndDisplayState = 1;
  EXPECT_EQ(ButtonHoverPass(11), platform::ChangeSignal::kForever);
  EXPECT_EQ(g_ButtonTable.Hovered.load(), -1);
  EXPECT_EQ(ButtonHovered.load(), 0);  // no button under the mouse holds a click wait
  MsgWndDisplayState = 2;  // the scan runs again for the same position
  ButtonHoverPass(12);
  EXPECT_EQ(g_ButtonTable.Hovered.load(), 0);
  EXPECT_EQ(ButtonHovered.load(), 1);
  g_ButtonTable.Registered = 0;  // released: nothing is scanned
  ButtonHoverPass(13);
  EXPECT_EQ(ButtonHovered.load(), 0);
}

// --- auto mode -------------------------------------------------------------

TEST(AutoModeStep, StateMachine) {
  constexpr uint16_t kR = 0x0e04, kOther = 0x0a00;
  struct Pass {
    uint32_t clock;
    bool voice;
    uint16_t opcode;
    uint8_t display;
  };
  struct Case {
    const char* name;
    bool voiceWait;
    std::vector<Pass> passes;
    std::vector<uint8_t> states;  // after each pass
  };
  const Case cases[] = {
      {"delay 1000, no voice wait: the first pass past it",
       false,
       {{0, false, kR, 2}, {1000, false, kR, 2}, {1001, false, kR, 2}},
       {2, 2, 3}},
      {"only at one of the four waits", false, {{0, false, kR, 2}, {2000, false, kOther, 2}, {2001, false, 0x0a4f, 2}},
       {2, 2, 3}},
      {"voice: 500 ms after the last pass that heard it", true,
       {{0, true, kR, 2}, {3000, true, kR, 2}, {3500, false, kR, 2}, {3501, false, kR, 2}},
       {2, 2, 2, 3}},
      {"hidden by the player: no timing", false, {{0, false, kR, 2}, {1500, false, kR, 1}}, {2, 2}},
  };
  for (const Case& c : cases) {
    uint8_t state = 1;
    uint32_t voiceMark = 0;
    uint32_t clockBase = 0;  // the clock restarts from 0 when asked
    for (size_t i = 0; i < c.passes.size(); ++i) {
      const Pass& p = c.passes[i];
      AutoModeInputs in;
      in.DisplayState = p.display;
      in.Opcode = p.opcode;
      in.VoiceActive = p.voice;
      in.VoiceWait = c.voiceWait;
      in.Delay = 1000;
      in.VoiceDelay = 500;
      const AutoModeStepResult r = AutoModeStep(state, p.clock - clockBase, voiceMark, in);
      if (r.RestartClock) clockBase = p.clock;
      state = r.State;
      EXPECT_EQ(state, c.states[i]) << c.name << " pass " << i;
    }
  }
}

TEST(AutoModeStep, SleepsUntilTheDelayOrAChange) {
  AutoModeInputs in;
  in.Opcode = 0x0e04;
  in.VoiceWait = false;
  in.Delay = 1000;
  uint32_t mark = 0;
  EXPECT_EQ(AutoModeStep(2, 400, mark, in).WaitMs, 601u);
  in.Opcode = 0x0a00;  // not at a click wait: only a change of the opcode matters
  EXPECT_EQ(AutoModeStep(2, 400, mark, in).WaitMs, platform::ChangeSignal::kForever);
  EXPECT_EQ(AutoModeStep(0, 400, mark, in).WaitMs, platform::ChangeSignal::kForever);
  in.VoiceWait = true;
  in.VoiceActive = true;
  in.Opcode = 0x0e04;
  EXPECT_EQ(AutoModeStep(2, 400, mark, in).WaitMs, kAutoModePassMs);
}

}  // namespace
}  // namespace zavo
