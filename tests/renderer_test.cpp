// The renderer: frame gate, dirty rectangle, composition with its A/B slot
// rules, whole-screen transitions, presentation area, frame pacing and the
// placement of the picture in the window.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/blit.h"
#include "display/presentation.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "platform/wake.h"
#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

std::atomic<int64_t> g_fakeNow{0};
int64_t FakeCounter() { return g_fakeNow.load(); }
// Moves the fake counter on (1 count = 1 ms).
void AdvanceMs(int64_t ms) { g_fakeNow += ms; }

struct Px {
  int r, g, b;
  bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(r" << p.r << " g" << p.g << " b" << p.b << ")";
}

Px At(const Surface& s, int x, int y) {
  const uint8_t* p = SurfacePixelAddr(&s, uint32_t(x), uint32_t(y));
  return p == nullptr ? Px{-1, -1, -1} : Px{p[2], p[1], p[0]};
}

void Put(Surface& s, int x, int y, Px c) {
  uint8_t* p = SurfacePixelAddr(&s, uint32_t(x), uint32_t(y));
  p[0] = uint8_t(c.b);
  p[1] = uint8_t(c.g);
  p[2] = uint8_t(c.r);
}

// A plain picture filled with one colour, optionally with an alpha plane.
Surface Picture(int w, int h, Px c, int alpha = -1) {
  Surface s;
  CreateSurface(&s, uint16_t(w), uint16_t(h), alpha >= 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) Put(s, x, y, c);
  }
  if (alpha >= 0) FillSurfaceAlpha(&s, uint8_t(alpha));
  return s;
}

void Place(LayerSlot& slot, const Surface& img, int x, int y) {
  slot.Displayed.Image = img;
  slot.DisplayedCgIndex = kCgIndexLoaded;
  slot.DestRect = Rect{x, y, x + int(img.Width()), y + int(img.Height())};
  slot.SourceRect = Rect{0, 0, int(img.Width()), int(img.Height())};
}

// The engine's blend of one channel.
int Mix(int d, int s, int a) { return a == 255 ? s : d + (((s - d) * a) >> 8); }
Px Mix(Px d, Px s, int a) {
  if (d == s) return d;
  return Px{Mix(d.r, s.r, a), Mix(d.g, s.g, a), Mix(d.b, s.b, a)};
}

bool SameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Show(const Rect& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "}";
}

class RecordingPresenter : public FramePresenter {
 public:
  void PresentFrame(const FrameToPresent& f) override { frames.push_back(f); }
  std::vector<FrameToPresent> frames;
};

constexpr Px kBg{10, 20, 30};
constexpr Px kRed{200, 0, 0};
constexpr Px kGreen{0, 180, 0};
constexpr Px kOldScreen{255, 0, 0};  // the snapshot of the old screen

class RendererTest : public ::testing::Test {
 protected:
  static constexpr int W = 8, H = 6;

  void SetUp() override {
    g_fakeNow = 1'000'000;
    SetClockCounterSource(&FakeCounter, 1000);
    SystemSettings& s = Settings();
    s.ObjectCount = 30;
    s.MskCount = 2;
    s.CgBufferCount = 2;
    s.FirstSystemLayer = 10;
    s.SecondRangeBoundary = 20;
    Direct3DMode = 1;
    FrameInterval = 16;
    ViewRect = ViewRectT{0, 0, W, H};
    SetFramePresenter(&presenter);
    r = std::make_unique<Renderer>();
    r->Setup(nullptr, W, H);
    r->SetColorBG(uint8_t(kBg.r), uint8_t(kBg.g), uint8_t(kBg.b));
    presenter.frames.clear();
  }

  void TearDown() override {
    SetFramePresenter(nullptr);
    r.reset();
    SetClockCounterSource(nullptr, 0);
    QuitFlag = 0;
    EffectPendingCount = 0;
    ScreenTransitionDone = 0;
  }

  DisplayObject& Obj(int i) { return r->Objects[i]; }
  const Surface& Display() { return r->DisplayBuffer->Image; }

  // A frame over the whole screen, due at once.
  void Frame() {
    r->AddDirtyRect(r->ScreenRect);
    r->FramePending = 1;
    r->MakeNextFrameDue();
    r->RenderFrame();
  }
  void ShowObj(int i) {
    Obj(i).TargetShown = 1;
    Obj(i).Dirty = 1;
    r->CommitVisibility();
  }

  RecordingPresenter presenter;
  std::unique_ptr<Renderer> r;
};

// ---- frame requests ----

// A renderer set up again starts from its background colour: buffers made
// black stay black, another colour fills the shown, work and snapshot ones.
TEST_F(RendererTest, SetupGivesBuffersOfTheBackgroundColour) {
  for (const bool black : {false, true}) {
    SCOPED_TRACE(black ? "black" : "coloured");
    if (black) r->SetColorBG(0, 0, 0);
    r->Setup(nullptr, W, H);
    for (const Surface* s : {&r->DisplayBuffer->Image, &r->WorkBuffer->Image, &r->Snapshot.Image}) {
      for (uint32_t y : {0u, uint32_t(H - 1)}) {
        const uint8_t* p = SurfacePixelAddr(s, W - 1, y);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], black ? 0 : kBg.b);
        EXPECT_EQ(p[1], black ? 0 : kBg.g);
        EXPECT_EQ(p[2], black ? 0 : kBg.r);
      }
    }
  }
}

TEST_F(RendererTest, FrameGateWaitsForTheIntervalAndTheRequest) {
  struct Step {
    int64_t advanceMs;
    uint8_t pending, disabled;
    uint8_t pendingAfter, holdAfter;
  };
  // The last frame was composed by Setup; the clock counts from there.
  const Step steps[] = {
      {10, 1, 0, 1, 1},  // 10 ms: too early
      {6, 1, 0, 1, 1},   // 16 ms: still not more than the interval
      {1, 1, 0, 0, 0},   // 17 ms: composed, clock back to 0
      {20, 0, 0, 0, 1},  // nothing requested: the script's hold stays
      {0, 1, 1, 1, 0},   // switched off: the request waits, its hold goes
      {0, 1, 0, 0, 0},
  };
  for (const Step& s : steps) {
    AdvanceMs(s.advanceMs);
    r->FramePending = s.pending;
    r->FrameHold = 1;
    r->Disabled = s.disabled;
    r->RenderFrame();
    EXPECT_EQ(r->FramePending.load(), s.pendingAfter) << "after " << s.advanceMs << " ms";
    EXPECT_EQ(r->FrameHold.load(), s.holdAfter) << "after " << s.advanceMs << " ms";
  }
}

// Effect threads a commit let through the start gate take their starting
// state before the frame; threads held at the shut gate wait for a commit
// to come, and a frame asked for meanwhile goes without them.
TEST_F(RendererTest, AFrameWaitsOnlyForEffectsTheGateLetThrough) {
  for (uint8_t gate : {0, 1}) {
    SCOPED_TRACE(gate != 0 ? "gate open" : "gate shut");
    AdvanceMs(20);
    EffectPendingCount = 1;
    EffectStartGate = gate;
    r->FramePending = 1;
    r->FrameChanged = 1;  // cleared by every composed frame
    std::thread render([&] { r->RenderFrame(); });
    if (gate != 0) {
      // The thread leaving the gate: its start, under SceneLock, comes
      // before the frame, which then shows it.
      EngineLockGuard scene(SceneLock);
      EXPECT_EQ(r->FramePending.load(), 1);
      EffectPendingCount = 0;
      r->FrameChanged = 1;
    }
    // A frame that never comes ends the wait by QuitFlag after a long time.
    const bool composed = platform::SleepUntil(
        platform::ChangeSignal::Frame, [&] { return r->FramePending.load() == 0; }, 20000);
    if (!composed) QuitFlag = 1;
    render.join();
    EXPECT_TRUE(composed);
    EXPECT_EQ(r->FrameChanged.load(), 0);
    EXPECT_EQ(EffectPendingCount.load(), gate != 0 ? 0u : 1u);
    QuitFlag = 0;
  }
  EffectPendingCount = 0;
  EffectStartGate = 0;
}

TEST_F(RendererTest, RequestWithdrawnBeforeTheLocksMakesNoFrame) {
  AdvanceMs(20);
  r->FramePending = 1;
  r->FrameChanged = 1;  // cleared by every composed frame
  SceneLock.Enter();
  std::thread render([&] { r->RenderFrame(); });
  // The render thread has passed the gate once it reset the frame clock.
  while (r->FrameClock.ElapsedMs() != 0) std::this_thread::yield();
  r->FramePending = 0;
  SceneLock.Leave();
  render.join();
  EXPECT_EQ(r->FrameChanged.load(), 1);
  EXPECT_TRUE(presenter.frames.empty());
}

TEST_F(RendererTest, WaitFrameDrawnGivesUpWhenNoFrameCanCome) {
  enum Why { kQuit, kSwitchedOff, kSceneHeld };
  for (Why why : {kQuit, kSwitchedOff, kSceneHeld}) {
    SCOPED_TRACE(why == kQuit ? "quit" : why == kSwitchedOff ? "rendering off" : "scene held");
    r->FramePending = 1;
    EXPECT_TRUE(r->FrameToCome());
    platform::Watched<int> returned{0};
    std::thread waiter([&] {
      // A back-log page being drawn holds the scene the render thread needs.
      if (why == kSceneHeld) SceneLock.Enter();
      r->WaitFrameDrawn();
      if (why == kSceneHeld) SceneLock.Leave();
      returned = 1;
    });
    if (why == kQuit) QuitFlag = 1;
    if (why == kSwitchedOff) r->Disabled = 1;
    const bool gaveUp =
        platform::SleepUntil(platform::ChangeSignal::General, [&] { return returned.load() != 0; }, 20000);
    QuitFlag = 1;  // ends a wait that did not give up
    waiter.join();
    EXPECT_TRUE(gaveUp);
    EXPECT_EQ(r->FramePending.load(), 1);  // no frame came
    QuitFlag = 0;
    r->Disabled = 0;
  }
}

TEST_F(RendererTest, PacerTurnsEffectStepsIntoRequests) {
  struct Case {
    uint8_t changed, hold, aux, pending;
    uint32_t dispFps, fileInterval, elapsed;
    bool request;
  };
  const Case cases[] = {
      {1, 0, 0, 0, 16, 16, 9, true},
      {1, 0, 0, 0, 16, 16, 8, false},   // needs more than half the interval
      {1, 1, 0, 0, 16, 16, 50, false},  // the script holds uncommitted changes
      {1, 1, 1, 0, 16, 16, 50, false},  // a hold of the pacer's own is pending
      {1, 0, 0, 1, 16, 16, 50, false},  // a frame is already requested
      {0, 0, 0, 0, 16, 16, 50, false},  // nothing changed
      {1, 0, 0, 0, 4, 16, 9, true},     // a smaller script interval changes nothing
      {1, 0, 0, 0, 40, 16, 9, false},   // a larger one slows the pacer
      {1, 0, 0, 0, 40, 16, 21, true},
  };
  for (const Case& c : cases) {
    r->FrameChanged = c.changed;
    r->FrameHold = c.hold;
    r->FrameHoldAux = c.aux;
    r->FramePending = c.pending;
    r->DispFpsInterval = c.dispFps;
    FrameInterval = c.fileInterval;
    uint32_t last = 1000;
    FramePacerStep(*r, last, 1000 + c.elapsed);
    const bool requested = c.request;
    EXPECT_EQ(r->FramePending.load() == 1 && c.pending == 0, requested) << c.elapsed;
    if (requested) {
      EXPECT_EQ(r->FrameHold.load(), 1);
      EXPECT_EQ(r->FrameHoldAux.load(), 1);
      EXPECT_EQ(r->FrameChanged.load(), 0);
    }
  }
  FrameInterval = 16;
}

TEST_F(RendererTest, PacerLetsAStaleRepaintStateGo) {
  struct Case {
    uint8_t state;
    uint32_t interval, elapsed;
    uint8_t after;
  };
  const Case cases[] = {
      {2, 100, 31, 0}, {2, 100, 30, 2}, {1, 300, 101, 0}, {1, 300, 100, 1},
  };
  for (const Case& c : cases) {
    RepaintState = c.state;
    r->DispFpsInterval = c.interval;
    uint32_t last = 0;
    FramePacerStep(*r, last, c.elapsed);
    EXPECT_EQ(RepaintState.load(), c.after) << c.elapsed;
  }
  RepaintState = 0;
}

// ---- dirty rectangle, bounds, ranges ----

TEST_F(RendererTest, DirtyRectangleAccumulates) {
  struct Case {
    std::vector<Rect> added;
    Rect expected;
  };
  const Case cases[] = {
      {{Rect{2, 2, 2, 5}}, Rect{}},                              // empty
      {{Rect{-10, -10, -1, -1}, Rect{8, 0, 12, 6}}, Rect{}},     // wholly outside
      {{Rect{-5, -5, 3, 3}}, Rect{-5, -5, 3, 3}},                // stored unclipped
      {{Rect{1, 1, 2, 2}, Rect{5, 4, 7, 6}}, Rect{1, 1, 7, 6}},  // union
      {{Rect{1, 1, 2, 2}, Rect{20, 20, 30, 30}}, Rect{1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    r->ClearDirtyRect();
    for (const Rect& a : c.added) r->AddDirtyRect(a);
    EXPECT_TRUE(SameRect(r->DirtyRect, c.expected)) << Show(r->DirtyRect);
  }
}

TEST_F(RendererTest, LayerSlotBounds) {
  Surface pic = Picture(4, 3, kRed);
  pic.SetOffsets(2, 1);
  Surface small = Picture(2, 2, kRed);
  small.SetMargins(1, 1);
  struct Case {
    const Surface* img;
    Rect dest, source;
    double spin;
    int marginX, marginY;
    Rect expected;
    bool scaled;
  };
  const Case cases[] = {
      // 1:1 at the offset position, one pixel larger on every side.
      {&pic, {10, 10, 14, 13}, {0, 0, 4, 3}, 0.0, 0, 0, {11, 10, 17, 15}, false},
      // Turned: the destination plus the margins.
      {&pic, {10, 10, 14, 13}, {0, 0, 4, 3}, 30.0, 3, 2, {6, 7, 18, 16}, true},
      // 3.5 times wider: the margin counts three times.
      {&small, {0, 0, 7, 2}, {0, 0, 2, 2}, 0.0, 1, 1, {-4, -2, 11, 4}, true},
      {nullptr, {0, 0, 7, 2}, {0, 0, 2, 2}, 0.0, 0, 0, {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    LayerSlot slot;
    if (c.img != nullptr) {
      slot.Displayed.Image = *c.img;
      slot.Displayed.Image.SetMargins(c.marginX, c.marginY);
    }
    slot.DestRect = c.dest;
    slot.SourceRect = c.source;
    slot.SpinAngle = c.spin;
    Rect out{1, 1, 1, 1};
    EXPECT_EQ(r->GetLayerSlotBounds(out, slot), c.scaled);
    EXPECT_TRUE(SameRect(out, c.expected)) << Show(out);
  }
  ReleaseSurface(&pic);
  ReleaseSurface(&small);
}

TEST_F(RendererTest, ObjStockChecksTheRanges) {
  const int32_t start[6] = {0, 10, 10, 20, 20, 30};
  EXPECT_TRUE(std::equal(start, start + 6, r->ObjStockRanges));
  struct Case {
    std::array<int32_t, 6> v;
    bool ok;
  };
  const Case cases[] = {
      {{0, 9, 10, 19, 20, 29}, true},
      {{0, 10, 10, 20, 21, 29}, false},  // last1 not below first2
      {{0, 9, 10, 19, 20, 30}, false},   // last3 not below the object count
      {{5, 4, 10, 19, 20, 29}, false},
  };
  for (const Case& c : cases) {
    std::array<int32_t, 6> before;
    std::copy(r->ObjStockRanges, r->ObjStockRanges + 6, before.begin());
    EXPECT_EQ(r->ObjStock(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]), c.ok);
    const auto& want = c.ok ? c.v : before;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), r->ObjStockRanges));
  }
}

// ---- slots ----

TEST_F(RendererTest, CommitObjSlotsMovesOnlyALoneAImage) {
  // Object 1: A only; object 2: A and B; object 3: nothing.
  Place(Obj(1).SlotA, Picture(2, 2, kRed), 1, 1);
  Place(Obj(2).SlotA, Picture(2, 2, kRed), 3, 3);
  Place(Obj(2).SlotB, Picture(2, 2, kGreen), 3, 3);
  const uint8_t* aData = Obj(1).SlotA.Displayed.Image.Data;
  const uint8_t* bData = Obj(2).SlotB.Displayed.Image.Data;
  r->ClearDirtyRect();
  for (uint16_t n : {2, 3, 500}) r->CommitObjSlots(n);
  EXPECT_TRUE(RectEmpty(r->DirtyRect));
  EXPECT_EQ(Obj(2).SlotB.Displayed.Image.Data, bData);
  r->CommitObjSlots(1);
  EXPECT_FALSE(Obj(1).SlotA.HasImage());
  EXPECT_EQ(Obj(1).SlotB.Displayed.Image.Data, aData);
  EXPECT_TRUE(SameRect(r->DirtyRect, Rect{0, 0, 4, 4})) << Show(r->DirtyRect);
}

// The renderer moves B's picture into A. Wherever the two slots' generation
// counters stand (they may meet), a thread of B's picture follows it into A
// and goes on, while a thread of A's old picture finds A's generation moved
// on, as does one that stayed on B: neither ever writes the picture the
// other slot holds next. Once A is reset, B's threads no longer follow. A's
// own picture, parked in B for a frame, comes back with its generations.
TEST_F(RendererTest, MovingBIntoAKeepsEachThreadWithItsPicture) {
  struct Case {
    uint8_t a, b;  // every generation of A and of B before the move
    bool own;
  } cases[] = {
      {5, 6, false},    // B one ahead, as after the last move
      {5, 5, false},    // the counters met: one effect started on A since
      {4, 5, false},    // A's next value is B's
      {255, 0, false},  // wrapping
      {7, 7, true},
  };
  for (const Case& c : cases) {
    DisplayObject& o = Obj(1);
    SetObjectDefaults(o);
    if (!c.own) Place(o.SlotA, Picture(2, 2, kRed), 0, 0);
    Place(o.SlotB, Picture(2, 2, kGreen), 0, 0);
    const uint8_t* moved = o.SlotB.Displayed.Image.Data;
    for (int g = 0; g < kGenerationCount; ++g) {
      o.SlotA.Generations[g].store(c.a);
      o.SlotB.Generations[g].store(c.b);
    }
    MovePictureIntoA(o, c.own);
    EXPECT_EQ(o.SlotA.Displayed.Image.Data, moved);
    EXPECT_FALSE(o.SlotB.HasImage());
    const std::string why = std::to_string(c.a) + "/" + std::to_string(c.b);
    for (int g = 0; g < kGenerationCount; ++g) {
      EXPECT_NE(o.SlotB.Generations[g].load(), c.b) << why << " family " << g;
      EXPECT_EQ(o.SlotA.Generations[g].load() == c.a, c.own) << why << " family " << g;
      LayerSlot* slot = &o.SlotA;
      uint8_t generation = c.a;
      EXPECT_FALSE(FollowPictureIntoA(o, slot, g, generation)) << why << " family " << g;
      if (c.own) continue;
      slot = &o.SlotB;
      generation = c.b;
      ASSERT_TRUE(FollowPictureIntoA(o, slot, g, generation)) << why << " family " << g;
      EXPECT_EQ(slot, &o.SlotA) << why << " family " << g;
      EXPECT_EQ(generation, o.SlotA.Generations[g].load()) << why << " family " << g;
    }
    ResetLayerSlot(o.SlotA);
    for (int g = 0; g < kGenerationCount; ++g) {
      LayerSlot* slot = &o.SlotB;
      uint8_t generation = c.b;
      EXPECT_FALSE(FollowPictureIntoA(o, slot, g, generation)) << why << " family " << g << " after a reset";
    }
    ResetLayerSlot(o.SlotB);
  }
}

TEST_F(RendererTest, ResettingASlotLeavesItsCgBufferPicture) {
  CgBuffer& cg = r->CgBuffers[1];
  cg.Unit.Image = Picture(2, 2, kGreen);
  LayerSlot& slot = Obj(0).SlotA;
  slot.Displayed = cg.Unit;
  slot.DisplayedCgIndex = 1;
  slot.Base = cg.Unit;
  slot.BaseCgIndex = 1;
  const uint8_t generation = slot.Generations[GenAnimation];
  ResetLayerSlot(slot);
  EXPECT_FALSE(slot.HasImage());
  EXPECT_FALSE(slot.HasBase());
  EXPECT_EQ(slot.DisplayedCgIndex, -1);
  EXPECT_EQ(slot.BaseCgIndex, -1);
  EXPECT_EQ(slot.Generations[GenAnimation], uint8_t(generation + 1));
  EXPECT_EQ(At(cg.Unit.Image, 1, 1), kGreen);  // still alive
}

// ---- composition ----

TEST_F(RendererTest, ComposesASceneWithAlphaAndColourPixelForPixel) {
  // Object 0: an opaque picture over the whole screen. Object 1: 3x3 with an
  // alpha plane that varies per pixel. Object 2: 2x2 at half alpha, red
  // raised by 50, overlapping object 1.
  Surface back;
  CreateSurface(&back, W, H, false);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) Put(back, x, y, Px{x * 20, y * 30, 100});
  Surface sprite = Picture(3, 3, kRed, 0);
  const uint8_t planes[3][3] = {{0, 64, 128}, {200, 255, 10}, {90, 1, 254}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) *SurfaceAlphaAddr(&sprite, uint32_t(x), uint32_t(y)) = planes[y][x];
  Surface tint = Picture(2, 2, Px{0, 0, 200});
  Place(Obj(0).SlotA, back, 0, 0);
  Place(Obj(1).SlotA, sprite, 1, 1);
  Place(Obj(2).SlotA, tint, 3, 2);
  Obj(2).SlotA.Alpha = 128;
  Obj(2).SlotA.ColourValues[kValueR] = 50;
  for (int i = 0; i < 3; ++i) ShowObj(i);
  Frame();

  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      Px want{x * 20, y * 30, 100};
      if (x >= 1 && x < 4 && y >= 1 && y < 4) want = Mix(want, kRed, (planes[y - 1][x - 1] * 255) >> 8);
      if (x >= 3 && x < 5 && y >= 2 && y < 4) want = Mix(want, Px{50, 0, 200}, 128);
      EXPECT_EQ(At(Display(), x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(r->HighestShown, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Obj(i).Drawn, 1);
  // The whole screen was handed to the presenter.
  ASSERT_EQ(presenter.frames.size(), 1u);
  EXPECT_TRUE(SameRect(presenter.frames[0].Area, Rect{0, 0, W, H}));
}

TEST_F(RendererTest, PictureOffsetsPlaceTheStoredPixelsInBothDrawingRows) {
  // A 2x2 picture whose stored pixels lie at (3, 2) inside it, placed at
  // (1, 1) with the rectangles it is loaded with: the pixels land at (4, 3)
  // whether it is copied (no alpha plane) or blended (alpha plane).
  struct Case {
    const char* name;
    int alphaPlane;  // -1: none
    Px inside;
  };
  const Case cases[] = {
      {"no alpha plane: copied", -1, kRed},
      {"alpha plane: blended", 255, Mix(kBg, kRed, 254)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Surface pic = Picture(2, 2, kRed, c.alphaPlane);
    pic.SetOffsets(3, 2);
    Place(Obj(0).SlotA, pic, 1, 1);
    ShowObj(0);
    Frame();
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const bool in = x >= 4 && x < 6 && y >= 3 && y < 5;
        EXPECT_EQ(At(Display(), x, y), in ? c.inside : kBg) << x << "," << y;
      }
    }
    TearDown();
  }
}

TEST_F(RendererTest, BackgroundUnderAnOpaquePictureGivesTheSameBytes) {
  // The display buffer starts dirty with a colour nothing draws; after one
  // frame every pixel is the background or a picture, whether the fill under
  // an opaque picture was skipped or not.
  constexpr Px kStale{1, 2, 3};
  struct Case {
    const char* name;
    int width;           // of the opaque picture at (0, 0), H rows
    uint8_t alpha;       // its slot alpha
    uint16_t offsetX;    // its offset
    uint8_t kind;        // object transition
    bool spriteBelow;    // a half-transparent object below it
  };
  const Case cases[] = {
      {"covers the screen", W, 255, 0, 0, false},
      {"one column short", W - 1, 255, 0, 0, false},
      {"slot alpha below 255", W, 254, 0, 0, false},
      {"with offsets", W, 255, 1, 0, false},
      {"fading in", W, 255, 0, 1, false},
      {"another object drawn first", W, 255, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Surface& display = r->DisplayBuffer->Image;
    FillSurfaceRect(&display, 0, 0, W, H, uint8_t(kStale.b), uint8_t(kStale.g), uint8_t(kStale.r));
    const int self = c.spriteBelow ? 1 : 0;
    if (c.spriteBelow) {
      Place(Obj(0).SlotA, Picture(2, 2, kGreen, 128), 0, 0);
      ShowObj(0);
    }
    Surface pic = Picture(c.width, H, kRed);
    pic.SetOffsets(c.offsetX, 0);
    Place(Obj(self).SlotA, pic, 0, 0);
    Obj(self).SlotA.Alpha = c.alpha;
    Obj(self).Effect.Kind = c.kind;
    Obj(self).Effect.Progress = 255;
    ShowObj(self);
    Frame();
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        Px want = kBg;
        if (c.spriteBelow && x < 2 && y < 2) want = Mix(want, kGreen, (255 * 128) >> 8);
        const int px = x - c.offsetX;
        if (px >= 0 && px < c.width) want = Mix(want, kRed, c.alpha);
        EXPECT_EQ(At(Display(), x, y), want) << x << "," << y;
      }
    }
    TearDown();
  }
}

TEST_F(RendererTest, SlotRulesOfTheFrame) {
  struct Case {
    const char* name;
    uint8_t shown, shownLast, drawn, kind, progress;
    bool withA, withB, bEqualsA;
    uint32_t running;
    // After one frame:
    Px pixel;  // at (0, 0)
    bool aHolds;         // A holds an image
    const char* aImage;  // "A" or "B": whose picture A holds
    uint8_t drawnAfter, shownLastAfter, progressAfter;
  };
  const Case cases[] = {
      {"new B replaces A", 1, 1, 1, 0, 255, true, true, false, 0, kGreen, true, "B", 1, 1, 255},
      {"first shown, fading in", 1, 0, 0, 1, 128, true, false, false, 1, Mix(kBg, kRed, 128),
       true, "A", 1, 0, 128},
      {"hidden, fading out", 0, 1, 1, 1, 64, true, false, false, 1, Mix(kRed, kBg, 64), true, "A",
       1, 1, 64},
      {"equal before and after", 1, 1, 1, 1, 10, true, true, true, 0, kRed, false, "", 1, 1, 255},
      {"hidden, no transition", 0, 1, 1, 0, 255, true, true, false, 0, kBg, true, "B", 0, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    DisplayObject& o = Obj(0);
    Surface a = Picture(2, 2, kRed);
    Surface b;
    if (c.withB) b = c.bEqualsA ? Picture(2, 2, kRed) : Picture(2, 2, kGreen);
    if (c.withA) Place(o.SlotA, a, 0, 0);
    if (c.withB) Place(o.SlotB, b, 0, 0);
    o.Shown = o.TargetShown = c.shown;
    o.ShownLastFrame = c.shownLast;
    o.Drawn = c.drawn;
    o.Effect.Kind = c.kind;
    o.Effect.Progress = c.progress;
    o.Effect.RunningCount = c.running;
    o.Dirty = 1;
    r->HighestShown = 0;
    Frame();
    EXPECT_EQ(At(Display(), 0, 0), c.pixel);
    if (c.aHolds) {
      EXPECT_EQ(o.SlotA.Displayed.Image.Data, std::string(c.aImage) == "A" ? a.Data : b.Data);
    }
    if (!c.bEqualsA) {
      EXPECT_FALSE(o.SlotB.HasImage());
    }
    EXPECT_EQ(o.Drawn, c.drawnAfter);
    EXPECT_EQ(o.ShownLastFrame, c.shownLastAfter);
    EXPECT_EQ(o.Effect.Progress, c.progressAfter);
    TearDown();
  }
}

TEST_F(RendererTest, GroupEndingKeepsTheImageOfANewlyShownMember) {
  // Leader 0 without a transition; member 1 shown for the first time with
  // its picture in A and nothing in B.
  Place(Obj(0).SlotA, Picture(2, 2, kRed), 0, 0);
  Place(Obj(1).SlotA, Picture(2, 2, kGreen), 2, 0);
  const uint8_t* memberData = Obj(1).SlotA.Displayed.Image.Data;
  Obj(0).Shown = Obj(0).ShownLastFrame = 1;
  Obj(1).Shown = 1;
  Obj(1).GroupMember = 1;
  Obj(0).Dirty = Obj(1).Dirty = 1;
  r->HighestShown = 1;
  Frame();
  EXPECT_EQ(Obj(1).SlotA.Displayed.Image.Data, memberData);
  EXPECT_EQ(At(Display(), 2, 0), kGreen);
  EXPECT_EQ(Obj(1).GroupMember, 0);
  // The next frame still draws it.
  Frame();
  EXPECT_EQ(At(Display(), 3, 1), kGreen);
}

TEST_F(RendererTest, GroupFadeHandsTheMemberPictureOverAtItsEnd) {
  Place(Obj(0).SlotA, Picture(2, 2, kRed), 0, 0);
  Place(Obj(1).SlotA, Picture(2, 2, kGreen), 2, 0);
  const uint8_t* memberData = Obj(1).SlotA.Displayed.Image.Data;
  Obj(0).Shown = Obj(0).ShownLastFrame = 1;
  Obj(1).Shown = 1;
  Obj(1).GroupMember = 1;
  Obj(0).Effect.Kind = 1;
  Obj(0).Effect.Progress = 128;
  Obj(0).Effect.RunningCount = 1;
  r->HighestShown = 1;
  Frame();
  // Half way: the member fades in from nothing, its picture is the after one.
  EXPECT_EQ(At(Display(), 2, 0), Mix(kBg, kGreen, 128));
  EXPECT_EQ(At(Display(), 0, 0), kRed);
  EXPECT_EQ(Obj(1).SlotB.Displayed.Image.Data, memberData);
  EXPECT_EQ(Obj(1).GroupMember, 1);
  // The effect ends: the group is drawn once more and ends.
  Obj(0).Effect.Kind = 0;
  Obj(0).Effect.RunningCount = 0;
  Frame();
  EXPECT_EQ(At(Display(), 2, 0), kGreen);
  EXPECT_EQ(At(Display(), 0, 0), kRed);
  EXPECT_EQ(Obj(1).SlotA.Displayed.Image.Data, memberData);
  EXPECT_FALSE(Obj(1).SlotB.HasImage());
  EXPECT_EQ(Obj(1).GroupMember, 0);
  EXPECT_EQ(Obj(1).ShownLastFrame, 1);
}

TEST_F(RendererTest, GroupOutsideTheDirtyAreaKeepsItsBytes) {
  Place(Obj(0).SlotA, Picture(2, 2, kRed), 0, 0);
  Place(Obj(1).SlotA, Picture(2, 2, kGreen), 2, 0);
  Obj(0).Shown = Obj(1).Shown = 1;
  Obj(1).GroupMember = 1;
  Obj(0).Effect.Kind = 1;
  Obj(0).Effect.Progress = 100;
  r->HighestShown = 1;
  r->AddDirtyRect(Rect{6, 4, 8, 6});
  r->FramePending = 1;
  r->MakeNextFrameDue();
  r->RenderFrame();
  EXPECT_EQ(Obj(1).GroupMember, 1);
  EXPECT_EQ(Obj(0).ShownLastFrame, 0);
  EXPECT_EQ(Obj(1).ShownLastFrame, 0);
  EXPECT_EQ(Obj(0).Drawn, 0);
}

TEST_F(RendererTest, MaskNumberBeyondTheTableDrawsNoWipe) {
  Place(Obj(0).SlotA, Picture(2, 2, kRed), 0, 0);
  ShowObj(0);
  Obj(0).Effect.Kind = 2;
  Obj(0).Effect.MskNumber = 999;
  Obj(0).Effect.Progress = 200;
  Obj(0).Effect.RunningCount = 1;
  Frame();
  EXPECT_EQ(At(Display(), 0, 0), kBg);
  EXPECT_TRUE(Obj(0).SlotA.HasImage());
}

// ---- whole-screen transitions ----

TEST_F(RendererTest, ScreenFadeCompletesOnlyWithNeutralColours) {
  for (bool neutral : {true, false}) {
    SCOPED_TRACE(neutral);
    SetUp();
    FillSurfaceRect(&r->Snapshot.Image, 0, 0, W, H, 0, 0, 255);  // old screen red
    Place(Obj(0).SlotA, Picture(W, H, kGreen), 0, 0);
    ShowObj(0);
    r->ScreenEffectActive = 1;
    r->SceneComposed = 0;
    r->ScreenEffect.Mode = 1;
    r->ScreenEffect.Progress = 255;
    if (!neutral) r->ScreenEffect.ColourValues[kValueG] = 10;
    ScreenTransitionDone = 0;
    Frame();
    EXPECT_EQ(ScreenTransitionDone.load(), neutral ? 1 : 0);
    EXPECT_EQ(At(Display(), 5, 5), (neutral ? kGreen : Px{0, 190, 0}));
    EXPECT_EQ(r->AccumulateUpdate, 1);
    TearDown();
  }
}

TEST_F(RendererTest, ScreenFadeReusesTheComposedScene) {
  FillSurfaceRect(&r->Snapshot.Image, 0, 0, W, H, 0, 0, 255);
  Place(Obj(0).SlotA, Picture(W, H, kGreen), 0, 0);
  ShowObj(0);
  r->ScreenEffectActive = 1;
  r->SceneComposed = 0;
  r->ScreenEffect.Mode = 1;
  r->ScreenEffect.Progress = 0;
  Frame();
  EXPECT_EQ(At(Display(), 1, 1), kOldScreen);
  // The object changes, but the kept scene is blended again.
  Put(Obj(0).SlotA.Displayed.Image, 1, 1, Px{1, 2, 3});
  r->ScreenEffect.Progress = 255;
  Frame();
  EXPECT_EQ(At(Display(), 1, 1), kGreen);
  EXPECT_EQ(r->SceneComposed.load(), 1);
}

// ---- presentation ----

TEST_F(RendererTest, PresentedAreaGrowsByOnePixelWhenScaled) {
  struct Case {
    ViewRectT view;
    Rect dirty;
    Rect area;
  };
  const Case cases[] = {
      {{0, 0, W, H}, {2, 2, 4, 4}, {2, 2, 4, 4}},
      {{0, 0, 12, 9}, {2, 2, 4, 4}, {1, 1, 5, 5}},
      {{0, 0, 12, 9}, {0, 0, W, H}, {0, 0, W, H}},
      {{0, 0, 12, 9}, {-3, 5, 2, 9}, {0, 4, 3, 6}},
  };
  for (const Case& c : cases) {
    presenter.frames.clear();
    ViewRect = c.view;
    r->AddDirtyRect(c.dirty);
    r->FramePending = 1;
    r->MakeNextFrameDue();
    r->RenderFrame();
    ASSERT_EQ(presenter.frames.size(), 1u);
    EXPECT_TRUE(SameRect(presenter.frames[0].Area, c.area)) << Show(presenter.frames[0].Area);
  }
}

TEST_F(RendererTest, EmptyFrameAtTheClientOriginPresentsNothing) {
  r->FramePending = 1;
  r->MakeNextFrameDue();
  r->RenderFrame();
  EXPECT_TRUE(presenter.frames.empty());
  // With bars, the empty area maps to the view's corner and is presented.
  ViewRect = ViewRectT{5, 0, W, H};
  r->FramePending = 1;
  r->MakeNextFrameDue();
  r->RenderFrame();
  ASSERT_EQ(presenter.frames.size(), 1u);
  EXPECT_TRUE(RectEmpty(presenter.frames[0].Area));
}

TEST_F(RendererTest, ShakeOffsetIsScaledWithTheView) {
  ViewRect = ViewRectT{0, 0, 12, 9};
  r->ShakeX = 8;
  Frame();
  ASSERT_EQ(presenter.frames.size(), 1u);
  EXPECT_EQ(presenter.frames[0].ShakeX, 12);
  EXPECT_EQ(presenter.frames[0].ShakeY, 0);
  EXPECT_TRUE(presenter.frames[0].Scaled);
}

// ---- placement in the window ----

TEST_F(RendererTest, FitToClientAndCoordinateMaps) {
  Renderer big;
  big.Setup(nullptr, 640, 480);
  struct Case {
    uint8_t mode;
    Rect client;
    ViewRectT view;
    bool bars;
  };
  const Case cases[] = {
      {1, {0, 0, 800, 600}, {0, 0, 800, 600}, false},
      {1, {0, 0, 1000, 600}, {100, 0, 800, 600}, false},
      {1, {0, 0, 800, 800}, {0, 100, 800, 600}, true},
      {1, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
      {1, {0, 0, 800, 0}, {400, 0, 0, 0}, false},
      {0, {0, 0, 1000, 800}, {180, 160, 640, 480}, false},  // never above 1:1
      {0, {0, 0, 320, 480}, {0, 120, 320, 240}, true},
      {0, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Direct3DMode = c.mode;
    ViewRectT v{-1, -1, -1, -1};
    EXPECT_EQ(big.FitToClient(c.client, v), c.bars);
    EXPECT_TRUE(v.x == c.view.x && v.y == c.view.y && v.width == c.view.width &&
                v.height == c.view.height)
        << v.x << "," << v.y << "," << v.width << "," << v.height;
    // Client to game never divides by a view without size.
    int x = 300, y = 200;
    big.ClientPointToScreen(v, x, y);
    if (v.width == 0) {
      EXPECT_EQ(x, 0);
    }
    if (v.height == 0) {
      EXPECT_EQ(y, 0);
    }
  }
  const ViewRectT view{100, 0, 800, 600};
  int x = 320, y = 240;
  big.ScreenPointToClient(view, x, y);
  EXPECT_EQ(x, 500);
  EXPECT_EQ(y, 300);
  big.ClientPointToScreen(view, x, y);
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 240);
  Rect rc{0, 0, 640, 480};
  big.ScreenRectToClient(view, rc);
  EXPECT_TRUE(SameRect(rc, Rect{100, 0, 900, 600})) << Show(rc);
  Direct3DMode = 1;
}

}  // namespace
}  // namespace zavo
