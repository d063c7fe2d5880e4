// Effect threads: the formulas as tables, the hand-over and the gate with a
// starter that keeps each thread's state instead of running it, the steps at
// fixed times of a fake clock, and the frames a fade and a wipe compose.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display/animation.h"
#include "display/blit.h"
#include "display/container_writer.h"
#include "display/effects.h"
#include "display/pixel_ops.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/command_table.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/thread.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/picture_game.h"
#include "support/render_loop.h"
#include "support/script_errors.h"

namespace zavo {
namespace {

// ---- formulas ----

TEST(EffectFormulas, Progress) {
  struct Case {
    uint32_t elapsed, duration;
    uint8_t start, expected;
  } cases[] = {
      {0, 100, 0, 0},
      {50, 100, 0, 127},          // 127.5 truncated
      {100, 100, 0, 254},         // 100 * (255 / 100.0) is a hair below 255
      {101, 100, 0, 255},
      {400, 100, 0, 255},         // capped
      {0, 0, 0, 255},             // no duration: complete at once
      {50, 100, 155, 255},        // 127 + 155 capped
      {20, 100, 155, 206},        // continues from the mirrored point
      {4000000000u, 4294967295u, 0, 237},  // a negative duration is a long one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EffectProgress(c.elapsed, c.duration, c.start), c.expected)
        << c.elapsed << "/" << c.duration;
  }
  EXPECT_EQ(ZoomProgress(4000000000u, 4294967295u), 237);  // elapsed * 255 needs 64 bits
  EXPECT_EQ(ZoomProgress(5, 0), 255);
  EXPECT_EQ(StartingProgress(255), 0);
  EXPECT_EQ(StartingProgress(100), 155);
}

TEST(EffectFormulas, MoveRule) {
  struct Case {
    int32_t a, b;
    uint32_t d;
    uint8_t timing;
    uint32_t t;
    int32_t expected;
  } cases[] = {
      {0, 100, 100, 0, 50, 50},     // linear: a + D*t/D
      {0, 100, 100, 0, 150, 100},   // clamped at the end
      {0, 100, 100, 1, 50, 25},     // ease-in: a + D*(t/D)^2
      {0, 100, 100, 1, 100, 100},
      // Ease-out, a + D*(2t/D - (t/D)^2): the velocity, lowered one step
      // per millisecond, ends a hair short of the closed form.
      {0, 100, 100, 2, 50, 74},
      {0, 100, 100, 2, 100, 99},
      {0, 100, 100, 2, 101, 100},
      {100, 0, 100, 1, 50, 75},     // downwards
      {100, 0, 100, 0, 500, 0},     // clamped downwards
      {0, 100, 0, 0, 0, 100},       // no duration: at the end at once
      {5, 5, 100, 2, 10, 5},        // nothing to move
      {0, 100, 100, 7, 30, 30},     // unknown timing is linear
  };
  for (const Case& c : cases) {
    MoveState m;
    EXPECT_EQ(MoveCoord(m, c.a, c.b, c.d, c.timing, c.t), c.expected)
        << c.a << "->" << c.b << " timing " << int(c.timing) << " t " << c.t;
  }
  // The velocity is accumulated millisecond by millisecond, so stepping
  // through the times gives the closed form as well.
  MoveState m;
  for (uint32_t t = 0; t <= 100; t += 7) MoveCoord(m, 0, 100, 100, 1, t);
  EXPECT_EQ(MoveCoord(m, 0, 100, 100, 1, 100), 100);
}

TEST(EffectFormulas, AnglesMoveUntruncated) {
  struct Case {
    uint8_t timing;
    uint32_t t;
    double expected;
  } cases[] = {
      {0, 500, 45.0}, {0, 501, 45.09}, {0, 1000, 90.0}, {0, 1200, 90.0}, {1, 500, 22.5},
  };
  for (const Case& c : cases) {
    MoveState m;
    EXPECT_NEAR(MoveValue(m, 0.0, 90.0, 1000, c.timing, c.t), c.expected, 1e-9) << c.t;
  }
  MoveState m;
  EXPECT_EQ(MoveValue(m, 0.0, 90.0, 1000, 0, 1000), 90.0);  // exactly the target
  EXPECT_EQ(MoveValue(m, 10.0, 90.0, 0, 0, 0), 90.0);       // no duration
}

TEST(EffectFormulas, PositionSpin) {
  // The angle is taken in single precision: a quarter turn falls a hair
  // short, and truncation toward zero drops the last pixel.
  struct Case {
    Rect from;
    int32_t p, cx, cy;
    Rect expected;
  } cases[] = {
      {{100, 0, 150, 50}, 90, 0, 0, {0, -99, 50, -49}},
      {{100, 0, 150, 50}, 45, 0, 0, {71, -70, 121, -20}},
      {{100, 0, 150, 50}, 90, 100, 0, {100, 0, 150, 50}},  // centre on the corner
      {{200, 100, 260, 140}, 180, 100, 100, {1, 100, 61, 140}},
      {{100, 0, 150, 50}, 0, 0, 0, {100, 0, 150, 50}},
      {{100, 0, 150, 50}, -90, 0, 0, {0, 99, 50, 149}},  // clockwise
  };
  for (const Case& c : cases) {
    const Rect r = SpinPlacement(c.from, c.p, c.cx, c.cy);
    EXPECT_TRUE(r.left == c.expected.left && r.top == c.expected.top &&
                r.right == c.expected.right && r.bottom == c.expected.bottom)
        << c.p << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST(EffectFormulas, ColourFlash) {
  const int16_t targets[9] = {100, 0, -50, 0, 0, 0, 200, 100, 100};
  struct Case {
    int p;
    int16_t light0, light2, sai0;
  } cases[] = {
      {0, 0, 0, 100},
      {64, 50, -25, 150},    // 100/255*128 = 50.19; (200-100)/255*128+100
      {127, 99, -49, 199},   // the peak is reached at 127..128
      {128, 99, -49, 199},   // 100 - 2*100/255 = 99.2
      {200, 42, -21, 142},   // 100 - 146*100/255 = 42.7
      {255, 0, 0, 100},      // back to neutral
  };
  for (const Case& c : cases) {
    int16_t v[9] = {0, 0, 0, 0, 0, 0, 100, 100, 100};
    if (c.p >= 128) {
      // The fall starts from the peak.
      v[0] = 100;
      v[2] = -50;
      v[6] = 200;
    }
    ColourFlash(v, targets, c.p);
    EXPECT_EQ(v[kLightR], c.light0) << c.p;
    EXPECT_EQ(v[kLightB], c.light2) << c.p;
    EXPECT_EQ(v[kSaiR], c.sai0) << c.p;
    EXPECT_EQ(v[kLightG], 0) << c.p;  // neutral targets are not written
    EXPECT_EQ(v[kSaiG], 100) << c.p;
  }
}

TEST(EffectFormulas, ShakeExSteps) {
  auto same = [](const std::vector<ShakeStep>& got, const std::vector<ShakeStep>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].DurationMs != want[i].DurationMs || got[i].X != want[i].X || got[i].Y != want[i].Y) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(same(ShakeExSteps(4, 50, 0, 0, 200), {{50, 4, 0}, {50, -8, 0}, {50, 8, 0}, {50, -8, 0}}));
  EXPECT_TRUE(same(ShakeExSteps(4, 50, 3, 75, 150), {{50, 4, 0}, {25, 4, 3}, {25, -8, 3}, {50, 8, -6}}));
  EXPECT_TRUE(ShakeExSteps(4, 50, 3, 75, 0).empty());
  // A total of "-1" with a period of 1 would be four thousand million steps.
  EXPECT_EQ(ShakeExSteps(1, 1, 0, 0, 0xFFFFFFFFu).size(), kMaxShakeSteps);
  EXPECT_EQ(ShakeExSteps(1, 1000000, 0, 0, 0xFFFFFFFFu).size(), 4294u);  // long swings: few steps
}

// ---- the screen-wide blends against the rule for one pixel ----

// Two pictures of noise (odd width: whole vector steps and a tail).
struct NoisePair {
  static constexpr int kW = 101, kH = 3;
  Surface d, s;
  NoisePair() {
    CreateSurface(&d, kW, kH, false);
    CreateSurface(&s, kW, kH, false);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uint8_t* pd = SurfacePixelAddr(&d, x, y);
        uint8_t* ps = SurfacePixelAddr(&s, x, y);
        for (int c = 0; c < 3; ++c) {
          pd[c] = uint8_t(rng());
          ps[c] = (x % 7 == 0) ? pd[c] : uint8_t(rng());  // some equal pixels
        }
        if (x % 11 == 0) ps[0] = pd[0] ^ 1;
      }
    }
  }
  ~NoisePair() {
    ReleaseSurface(&d);
    ReleaseSurface(&s);
  }
};

TEST(EffectKernels, ColourBlendsMatchTheRuleForOnePixel) {
  struct Case {
    ColourValues cv;
    uint8_t alpha;
    int mode;
  } cases[] = {
      {{{200, 120, 0}, {0, 0, 0}, {100, 100, 100}}, 128, kColourStepDestination},
      {{{-300, 32767, -32768}, {-20, 300, 0}, {100, 100, 100}}, 255, kColourStepDestination},
      {{{0, 0, 0}, {40, -255, 7}, {100, 100, 100}}, 1, kColourStepSource},
      {{{256, -256, 99}, {0, 0, 0}, {100, 100, 100}}, 200, kColourStepSource},
      {{{50, 0, 0}, {0, 0, 0}, {150, 100, 100}}, 90, kColourStepDestination},  // with Sai
      {{{70000, 0, 0}, {0, 0, 0}, {100, 100, 100}}, 90, kColourStepDestination},  // past 16 bits
  };
  for (const Case& c : cases) {
    NoisePair got, want;
    const Rect all{0, 0, NoisePair::kW, NoisePair::kH};
    uint8_t result = 0;
    ASSERT_TRUE(BlitColor(&got.d, 0, 0, &got.s, all, c.alpha, c.cv, c.mode, nullptr, &result));
    int wrong = 0;
    for (int y = 0; y < NoisePair::kH; ++y) {
      for (int x = 0; x < NoisePair::kW; ++x) {
        uint8_t* d = SurfacePixelAddr(&want.d, x, y);
        const uint8_t* s = SurfacePixelAddr(&want.s, x, y);
        if (c.mode == kColourStepSource) {
          uint8_t t[3];
          ApplyColourStepTo(s, t, c.cv);
          BlendPixel(d, t, c.alpha);
        } else {
          BlendPixel(d, s, c.alpha);
          ApplyColourStep(d, c.cv);
        }
        wrong += std::memcmp(d, SurfacePixelAddr(&got.d, x, y), 3) != 0;
      }
    }
    EXPECT_EQ(wrong, 0) << "light " << c.cv.Light[0] << " alpha " << int(c.alpha);
    EXPECT_EQ(result, c.alpha == 255 ? kBlitAllSource : kBlitBlended);
  }
}

TEST(EffectKernels, MaskWipesMatchTheRuleForOnePixel) {
  struct Case {
    int32_t vague, progress, maskX, maskY;
  } cases[] = {
      {0, 127, 0, 0},   {64, 100, -5, 0}, {64, 200, 30, 1},  {1279, 128, 0, 0},
      {5000, 128, 0, 0}, {10, 0, 0, 0},   {10, 255, 0, 0},   {0, 400, 120, -2},
      {0, 127, 5, 0},    {0, 127, -200, 0},  // past both edges of the mask; wholly right of it
  };
  MskImage mask;
  ASSERT_TRUE(CreateMskImage(&mask, 90, 2));
  for (int i = 0; i < 180; ++i) mask.Values[i] = uint8_t(i * 37 % 256);
  for (const Case& c : cases) {
    NoisePair got, want;
    const Rect all{0, 0, NoisePair::kW, NoisePair::kH};
    uint8_t result = 0;
    ASSERT_TRUE(BlitMsk(&got.d, 0, 0, &got.s, all, &mask, c.maskX, c.maskY, c.vague, c.progress,
                        &result));
    const double f = double(uint32_t(c.vague) / 10u + 1u);
    const double g = (255.0 * f - 255.0) * 0.5;
    int wrong = 0;
    for (int y = 0; y < NoisePair::kH; ++y) {
      const int my = std::clamp(y + 1 - c.maskY, 0, 1);
      for (int x = 0; x < NoisePair::kW; ++x) {
        const int m = mask.Values[90 * (1 - my) + std::clamp(x - c.maskX, 0, 89)];
        const double v = std::trunc((2.0 * c.progress - 255 + m) * f - g);
        const int a = int(std::clamp(v, 0.0, 255.0));
        uint8_t* d = SurfacePixelAddr(&want.d, x, y);
        if (a != 0) BlendPixel(d, SurfacePixelAddr(&want.s, x, y), uint8_t(a));
        wrong += std::memcmp(d, SurfacePixelAddr(&got.d, x, y), 3) != 0;
      }
    }
    EXPECT_EQ(wrong, 0) << "vague " << c.vague << " progress " << c.progress;
  }
  ReleaseMskImage(&mask);
}

TEST(EffectKernels, ZoomsTakeTheNearestPixelAtEveryScale) {
  // Source widths and heights drawn into 101 x 3: enlarged, slightly and
  // strongly reduced, and reduced past what one shuffle can gather.
  struct Case {
    int srcW, srcH;
    uint8_t alpha;
  } cases[] = {{34, 2, 255}, {115, 3, 100}, {250, 5, 255}, {400, 6, 77}, {101, 3, 128}};
  for (const Case& c : cases) {
    Surface src;
    CreateSurface(&src, uint16_t(c.srcW), uint16_t(c.srcH), false);
    std::mt19937 rng(uint32_t(c.srcW));
    for (int y = 0; y < c.srcH; ++y) {
      for (int x = 0; x < c.srcW; ++x) {
        uint8_t* p = SurfacePixelAddr(&src, x, y);
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(rng());
      }
    }
    NoisePair got, want;
    ASSERT_TRUE(BlitScaled(&got.d, Rect{0, 0, NoisePair::kW, NoisePair::kH}, &src,
                           Rect{0, 0, c.srcW, c.srcH}, c.alpha, nullptr, nullptr, nullptr));
    // Columns and rows by repeated addition of the ratios; rows from the
    // bottom up.
    const double sx = double(c.srcW) / NoisePair::kW, sy = double(c.srcH) / NoisePair::kH;
    int wrong = 0;
    double Y = 0.0;
    for (int y = NoisePair::kH - 1; y >= 0; --y, Y += sy) {
      const int row = c.srcH - 1 - int(Y);
      double X = 0.0;
      for (int x = 0; x < NoisePair::kW; ++x, X += sx) {
        uint8_t* d = SurfacePixelAddr(&want.d, x, y);
        BlendPixel(d, SurfacePixelAddr(&src, int(X), row), c.alpha);
        wrong += std::memcmp(d, SurfacePixelAddr(&got.d, x, y), 3) != 0;
      }
    }
    EXPECT_EQ(wrong, 0) << c.srcW << " x " << c.srcH;
    ReleaseSurface(&src);
  }
}

// ---- the hand-over, the gate and the steps ----

constexpr int W = 8, H = 6;

std::vector<std::string>& g_errors = test::ScriptErrors();

// Threads are kept, not started: the test drives them. The renderer waits
// for pending effects before it composes, so a kept thread is counted out
// of the pending count until the test begins it.
std::vector<EffectThread> g_kept;
bool KeepThread(EffectThread&& t) {
  const bool gated = t.Family != EffectFamily::ProgAlphaFade && t.Family != EffectFamily::ProgMskMove;
  g_kept.push_back(std::move(t));
  if (gated) EffectPendingCount.fetch_sub(1);
  return true;
}
bool FailThread(EffectThread&&) { return false; }

RawPicture Flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  RawPicture pic;
  pic.Width = uint32_t(w);
  pic.Height = uint32_t(h);
  for (int i = 0; i < w * h; ++i) {
    pic.Bgr.push_back(b);
    pic.Bgr.push_back(g);
    pic.Bgr.push_back(r);
  }
  return pic;
}

class EffectsTest : public test::PictureGameTest {
 protected:
  // a/three.ani in the animation folder: three looping frames 6, 7 and 8
  // pixels wide, 10 ms each.
  void WriteThreeFrameAnimation() {
    std::filesystem::create_directory(dir_ + "/a");
    std::snprintf(Settings().ResourceFolders[FolderAnimation], 260, "a");
    std::vector<AniFrameSource> frames;
    for (int i = 0; i < 3; ++i) frames.push_back({EncodeCG01(Flat(6 + i, 4, 0, 90, 0)), 10});
    const std::vector<uint8_t> ani = EncodeAnimation(frames, 0);
    std::ofstream(dir_ + "/a/three.ani", std::ios::binary)
        .write(reinterpret_cast<const char*>(ani.data()), std::streamsize(ani.size()));
  }
  EffectsTest() : PictureGameTest({"fx", {32, 8, 8, 8, 8, 8}, 8, 4, 2, W, H, true}) {}
  void Configure(SystemSettings& s) override {
    std::filesystem::create_directory(dir_ + "/m");
    std::snprintf(s.ResourceFolders[FolderMask], 260, "m");
  }
  void Prepare() override {
    for (auto& c : EffectProcCounts) c = 0;
    for (auto& f : EffectStopFlags) f = 0;
    SkipActive = 0;
    SkipRequest = 0;
    SkipLockCount = 0;
    OpenChildWindowCount = 0;
    MessageShownAtOnce = 0;
    EffectPendingCount = 0;
    g_kept.clear();
    g_kept.reserve(64);  // tests hold references to kept threads across runs
    EffectThreadStarter = KeepThread;
    Picture("old.cg", Flat(W, H, 0, 0, 200));
    Picture("new.cg", Flat(W, H, 200, 0, 0));
    std::vector<uint8_t> values(size_t(W) * H);
    for (int i = 0; i < W * H; ++i) values[size_t(i)] = (i % W) < W / 2 ? 0 : 255;
    const std::vector<uint8_t> mask = EncodeMSK(W, H, values.data());
    std::ofstream(dir_ + "/m/half.msk", std::ios::binary)
        .write(reinterpret_cast<const char*>(mask.data()), std::streamsize(mask.size()));
  }
  void Release() override {
    EffectThreadStarter = nullptr;
    g_kept.clear();
    WorkerThreadCount = 0;
    EffectRunningTotal = 0;
    EffectPendingCount = 0;
  }

  ScriptContext& Run(const std::string& source) {
    Start(source);
    RunToEnd(10000, false);
    EngineLockGuard settle(SceneLock);
    // The steps that follow stand for the frames after a commit.
    g_Renderer.FrameHold = 0;
    return *ctx_;
  }

  // The gate as the kept thread would meet it (it counts itself pending).
  static bool Gate(EffectThread& t) {
    EffectPendingCount.fetch_add(1);
    const bool passed = EffectWaitGate(t);
    if (passed) EffectPendingCount.fetch_sub(1);
    return passed;
  }
  // Lets a kept thread pass the gate and begin at `start`.
  void Begin(EffectThread& t, uint32_t start) {
    EngineLockGuard scene(SceneLock);
    EffectPendingCount.fetch_add(1);
    EffectBegin(t, start);
  }
  StepResult Step(EffectThread& t, double now) {
    EngineLockGuard scene(SceneLock);
    return EffectStep(t, now);
  }
  void Finish(EffectThread& t, bool complete) {
    EngineLockGuard scene(SceneLock);
    EffectFinish(t, complete);
  }
  // EFSObjAlpha on object 2 from 0 to 255 over 1000 ms, begun at 0 and
  // stepped once at `at` (around 400 ms: alpha 102).
  EffectThread& AlphaMotionAt(double at) {
    Run("LoadOBJ 2, \"old.cg\"\nObjAlpha 2, 0\nEFSObjAlpha 2, 1000, 255");
    EffectThread& alpha = g_kept.back();
    Begin(alpha, 0);
    EXPECT_EQ(Step(alpha, at), StepResult::Run);
    EXPECT_EQ(g_Renderer.Objects[2].CurrentSlot().Alpha, 102);
    return alpha;
  }
  // Composes a frame now and returns the pixel at (x, y) as r, g, b.
  std::array<int, 3> Frame(int x, int y) {
    g_Renderer.FramePending = 1;
    g_Renderer.WaitFrameDrawn();
    EngineLockGuard scene(SceneLock);
    const uint8_t* p = SurfacePixelAddr(&g_Renderer.DisplayBuffer->Image, uint32_t(x), uint32_t(y));
    return {p[2], p[1], p[0]};
  }
};

TEST_F(EffectsTest, ALaterScreenEffectSupersedesTheOneWaitingAtTheGate) {
  ScriptContext& ctx = Run("EFAllAlpha 500\nLoadMSK 1, \"half.msk\"\nEFAllAlphaMskB 1, 500, 0, 0, 10");
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  ASSERT_EQ(g_kept.size(), 2u);
  EXPECT_EQ(ctx.PendingTransitionMode, 2);  // the last command's form counts
  EXPECT_EQ(EffectStartGate.load(), 0);
  EXPECT_EQ(WorkerThreadCount.load(), 2u);
  // The first gives up at the gate without writing anything; the second
  // waits for the commit.
  EXPECT_FALSE(Gate(g_kept[0]));
  EXPECT_EQ(WorkerThreadCount.load(), 1u);
  EXPECT_EQ(g_Renderer.ScreenEffect.Mode, 0);
  EffectStartGate = 1;
  EXPECT_TRUE(Gate(g_kept[1]));
  Begin(g_kept[1], 1000);
  EXPECT_EQ(g_Renderer.ScreenEffect.Mode, 2);
  EXPECT_EQ(g_Renderer.ScreenEffect.MskNumber, 1);
  EXPECT_EQ(EffectProcCounts[0].load(), 1u);
  EXPECT_EQ(ScreenTransitionRunning.load(), 1);
  Finish(g_kept[1], false);
  EXPECT_EQ(ScreenTransitionRunning.load(), 0);
  EXPECT_EQ(EffectProcCounts[0].load(), 0u);
}

TEST_F(EffectsTest, WhoStartsWhat) {
  struct Case {
    const char* source;
    bool skipping;
    size_t started;
  } cases[] = {
      {"EFObjAlpha 2, 100", false, 1},
      {"EFObjAlpha 2, 100", true, 0},             // nothing while skipping
      {"EFAllAlpha 100", true, 0},
      {"Shake 100, 10, 0, 100, 0, 0", true, 0},   // process 0 frees its list
      {"Shake 100, 10, 0, 100, 0, 0", false, 1},
      {"ShakeEx 4, 50, 0, 0, 200", true, 0},
      {"ObjShake 2, 100, 3, 3", false, 1},
      {"ObjShake 2, 100, 3, 3", true, 0},
      {"EFObjAlpha 99, 100", false, 0},           // out of range: reported
      {"ObjShake 99, 100, 3, 3", false, 0},       // checked like the others
      {"EFAllAlphaMsk 7, 100, 0, 0, 0", false, 0},
  };
  for (const Case& c : cases) {
    g_kept.clear();
    g_errors.clear();
    SkipActive = c.skipping ? 1 : 0;
    Run(std::string("LoadOBJ 2, \"old.cg\"\n") + c.source);
    EXPECT_EQ(g_kept.size(), c.started) << c.source << (c.skipping ? " skipping" : "");
    for (EffectThread& t : g_kept) {
      t.Gen->Bump();  // superseded: each gives up at the gate
      EXPECT_FALSE(Gate(t));
    }
    WorkerThreadCount = 0;
  }
  SkipActive = 0;
  g_errors.clear();
  Run("EFObjAlpha 99, 100\nEFAllAlphaMskC 99, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 100, 100");
  ASSERT_EQ(g_errors.size(), 2u) << g_errors.back();
  EXPECT_EQ(g_errors[0], "指定レイヤー番号「99」が範囲外です");
  EXPECT_EQ(g_errors[1], "指定エフェクトマスク番号『99』が範囲外です");
}

TEST_F(EffectsTest, AThreadThatCannotStartLeavesNothingCounted) {
  EffectThreadStarter = FailThread;
  Run("LoadOBJ 2, \"old.cg\"\nEFObjAlpha 2, 100\nEFAllAlpha 100");
  EXPECT_EQ(WorkerThreadCount.load(), 0u);
  EXPECT_EQ(EffectPendingCount.load(), 0u);
}

TEST_F(EffectsTest, ObjectFadeStepsFromTheMirroredProgress) {
  Run("LoadOBJ 2, \"old.cg\"\nEFObjAlpha 2, 1000");
  ASSERT_EQ(g_kept.size(), 1u);
  EffectThread& t = g_kept[0];
  DisplayObject& o = g_Renderer.Objects[2];
  o.Effect.Progress = 100;  // an earlier fade stood here
  Begin(t, 5000);
  EXPECT_EQ(o.Effect.Progress, 155);
  EXPECT_EQ(o.Effect.Kind, 1);
  struct Row {
    uint32_t now;
    uint8_t progress;
    StepResult result;
  } rows[] = {
      {5000, 155, StepResult::Run},
      {5200, 206, StepResult::Run},
      {5392, 254, StepResult::Run},       // 392 * 0.255 = 99.96
      {5393, 255, StepResult::Complete},  // (255 - 155) / 255 of the duration
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Step(t, r.now), r.result) << r.now;
    EXPECT_EQ(o.Effect.Progress, r.progress) << r.now;
  }
  Finish(t, true);
  EXPECT_EQ(o.Effect.Kind, 0);
  EXPECT_EQ(EffectRunningTotal.load(), 0u);
}

TEST_F(EffectsTest, HeldFramesSkippingAndStopFlags) {
  Run("LoadOBJ 2, \"old.cg\"\nEFObjAlpha 2, 1000");
  EffectThread& t = g_kept[0];
  DisplayObject& o = g_Renderer.Objects[2];
  Begin(t, 0);
  g_Renderer.FrameHold = 1;  // the script holds uncommitted changes
  g_Renderer.FrameHoldAux = 0;
  EXPECT_EQ(Step(t, 500), StepResult::Run);
  EXPECT_EQ(o.Effect.Progress, 0);
  g_Renderer.FrameHold = 0;
  EXPECT_EQ(Step(t, 500), StepResult::Run);  // catches up
  EXPECT_EQ(o.Effect.Progress, 127);
  t.P.Process = 3;
  SkipActive = 1;  // skipping ends only process 0's effects
  EXPECT_EQ(Step(t, 600), StepResult::Run);
  t.P.Process = 0;
  EXPECT_EQ(Step(t, 600), StepResult::Complete);
  EXPECT_EQ(o.Effect.Progress, 255);
  SkipActive = 0;
  // EffectEnd: the stop flag completes it; the last thread clears the flag.
  Run("LoadOBJ 3, \"old.cg\"\nEFObjAlpha 3, 1000\nEffectEnd");
  EffectThread& u = g_kept.back();
  EXPECT_EQ(EffectStopFlags[0].load(), 1);
  Begin(u, 0);
  EXPECT_EQ(Step(u, 10), StepResult::Complete);
  Finish(u, true);
  EXPECT_EQ(EffectStopFlags[0].load(), 1);  // the first fade still runs
  Finish(t, true);
  EXPECT_EQ(EffectStopFlags[0].load(), 0);
}

TEST_F(EffectsTest, ScreenFamiliesEndWhereTheyShould) {
  // A mask move whose start is its end; a flash that must not end before
  // its colour returns; a zoom from a rectangle.
  Run("LoadMSK 0, \"half.msk\"\nEFAllMskMove 0, 300, 5, 5, 5, 5, 0, 0");
  EffectThread& move = g_kept.back();
  Begin(move, 0);
  EXPECT_EQ(Step(move, 0), StepResult::Complete);
  Finish(move, true);
  EXPECT_EQ(g_Renderer.ScreenEffect.Mode, 0);

  Run("EFAllColor 1000, 255, 0, 0, 0, 0, 0, 100, 100, 100");
  EffectThread& flash = g_kept.back();
  Begin(flash, 0);
  const int16_t* cv = g_Renderer.ScreenEffect.ColourValues;
  EXPECT_EQ(Step(flash, 250), StepResult::Run);
  EXPECT_EQ(g_Renderer.ScreenEffect.Progress, 1);  // the old picture while rising
  EXPECT_EQ(cv[kLightR], 126);  // p = 63
  EXPECT_EQ(Step(flash, 750), StepResult::Run);
  EXPECT_EQ(g_Renderer.ScreenEffect.Progress, 255);  // the new one while falling
  EXPECT_EQ(cv[kLightR], 127);  // p = 191: 255 - 128
  EXPECT_EQ(Step(flash, 1000), StepResult::Complete);
  EXPECT_EQ(cv[kLightR], 0);
  Finish(flash, true);

  Run("EFAllAlphaZoom 100, 2, 2, 4, 4, 1");
  EffectThread& zoom = g_kept.back();
  Begin(zoom, 0);
  EXPECT_EQ(Step(zoom, 50), StepResult::Run);
  const Rect z = g_Renderer.ScreenEffect.ZoomRect;
  // Ease-in, a + trunc((b - a) * (t / D)^2) on every edge: 2 - 0.5, 4 + 1, 4 + 0.5.
  EXPECT_EQ((std::array<int, 4>{z.left, z.top, z.right, z.bottom}), (std::array<int, 4>{2, 2, 5, 4}));
  EXPECT_EQ(g_Renderer.ScreenEffect.Progress, 127);
  Finish(zoom, false);
}

// A flash to a full channel over no time, or one whose steps leap from the
// rise straight to the end, is over at its duration with the colour back at
// neutral.
TEST_F(EffectsTest, ShortFlashesEndAtTheirDuration) {
  struct Case {
    const char* command;
    std::vector<uint32_t> steps;  // the last one completes
  } cases[] = {
      {"EFAllColor 0, 255, 0, 0, 0, 0, 0, 100, 100, 100", {0}},
      {"EFAllColor 1, 255, 0, 0, 0, 0, 0, 100, 100, 100", {0, 1}},
      {"EFAllBColor 1, 0, 0, 0, 0, 0, -255, 100, 100, 100", {0, 1}},
      {"EFAllColor 2, 0, 0, 0, 0, 0, 0, -155, 100, 100", {0, 2}},     // Sai 100 - 255
      {"EFAllColor 3, -255, 0, 255, 0, 0, 0, 355, 100, 100", {0, 3}},
  };
  for (const Case& c : cases) {
    g_kept.clear();
    Run(c.command);
    ASSERT_EQ(g_kept.size(), 1u) << c.command;
    EffectThread& flash = g_kept.back();
    Begin(flash, 0);
    for (size_t i = 0; i + 1 < c.steps.size(); ++i) {
      EXPECT_EQ(Step(flash, c.steps[i]), StepResult::Run) << c.command << " at " << c.steps[i];
    }
    EXPECT_EQ(Step(flash, c.steps.back()), StepResult::Complete) << c.command;
    const int16_t* cv = g_Renderer.ScreenEffect.ColourValues;
    EXPECT_EQ((std::vector<int16_t>(cv, cv + 9)), (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 100, 100, 100}))
        << c.command;
    Finish(flash, true);
  }
}

TEST_F(EffectsTest, FadeAndWipeFramesAtFixedTimes) {
  Run("LoadOBJ 0, \"old.cg\"\nShowOBJ 0, 1\nDisp\nLoadOBJ 0, \"new.cg\"\nEFAllAlpha 100\nDisp");
  ASSERT_EQ(g_kept.size(), 1u);
  EffectThread& fade = g_kept[0];
  Begin(fade, 0);
  struct Row {
    uint32_t now;
    uint8_t alpha;
  } rows[] = {{0, 0}, {50, 127}, {99, 252}};
  for (const Row& r : rows) {
    Step(fade, r.now);
    uint8_t expected[3] = {200, 0, 0};  // bgr of the old picture
    const uint8_t next[3] = {0, 0, 200};
    BlendPixel(expected, next, r.alpha);
    EXPECT_EQ(Frame(3, 3), (std::array<int, 3>{expected[2], expected[1], expected[0]})) << r.now;
  }
  EXPECT_EQ(Step(fade, 101), StepResult::Complete);
  Finish(fade, true);
  EXPECT_EQ(g_Renderer.ScreenEffectActive.load(), 0);
  EXPECT_EQ(Frame(3, 3), (std::array<int, 3>{200, 0, 0}));

  // A wipe through a mask whose left half is 0 and right half 255: half
  // way, the two halves differ, one old and one new; at the end all new.
  Run("LoadOBJ 0, \"old.cg\"\nShowOBJ 0, 1\nDisp\nLoadOBJ 0, \"new.cg\"\nLoadMSK 0, \"half.msk\"\n"
      "EFAllAlphaMsk 0, 100, 0, 0, 0\nDisp");
  EffectThread& wipe = g_kept.back();
  Begin(wipe, 0);
  EXPECT_EQ(Frame(1, 3), (std::array<int, 3>{0, 0, 200}));
  Step(wipe, 50);
  const std::array<int, 3> left = Frame(1, 3), right = Frame(6, 3);
  EXPECT_NE(left, right);
  EXPECT_TRUE(left == (std::array<int, 3>{0, 0, 200}) || right == (std::array<int, 3>{0, 0, 200}));
  Step(wipe, 101);
  Finish(wipe, true);
  EXPECT_EQ(Frame(1, 3), (std::array<int, 3>{200, 0, 0}));
}

TEST_F(EffectsTest, MaskNamesStayInTheMaskFolder) {
  std::ofstream(dir_ + "/outside.msk") << "x";
  Run("LoadMSK 0, \"../outside.msk\"\nLoadMSK 5, \"half.msk\"");
  ASSERT_EQ(g_errors.size(), 2u);
  EXPECT_EQ(g_errors[0], "マスクファイルが読み込めません　『../outside.msk』");
  EXPECT_EQ(g_errors[1], "LoadMSK：　指定エフェクトマスク番号『5』が範囲外です");
}

TEST_F(EffectsTest, ShakesFollowTheirPathAndComeBack) {
  Run("LoadOBJ 2, \"old.cg\"\nObjShake 2, 100, 10, 0, 100, -10, 0, 100, 0, 0");
  ASSERT_EQ(g_kept.size(), 1u);
  EffectThread& obj = g_kept[0];
  LayerSlot& s = g_Renderer.Objects[2].CurrentSlot();
  const Rect origin = s.DestRect;
  Begin(obj, 0);
  struct Row {
    uint32_t now;
    int x;
    StepResult result;
  } rows[] = {
      {50, 5, StepResult::Run},       {100, 10, StepResult::Run}, {150, 0, StepResult::Run},
      {200, -10, StepResult::Run},    {250, -5, StepResult::Run},
      {300, 0, StepResult::Run},       // the last target is reached and shown
      {301, 0, StepResult::Complete},  // the path ends at the next step
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Step(obj, r.now), r.result) << r.now;
    EXPECT_EQ(s.DestRect.left - origin.left, r.x) << r.now;
    EXPECT_EQ(s.DestRect.Width(), origin.Width());
  }
  Finish(obj, true);
  EXPECT_EQ(s.DestRect.left, origin.left);
  // Replaced by a newer destination motion, or stopped with every effect (a
  // system reset, a load), a shake still puts its picture back.
  for (const char* replacement : {"EFSObjPosDest 2, 100, 3, 0, 0", ""}) {
    Run("ObjShake 2, 100, 10, 0, 100, 0, 0");
    EffectThread& shake = g_kept.back();
    Begin(shake, 0);
    EXPECT_EQ(Step(shake, 50), StepResult::Run);
    EXPECT_EQ(s.DestRect.left, origin.left + 5);
    if (*replacement != '\0') {
      Run(replacement);
    } else {
      StopEveryEffect(0);
    }
    EXPECT_EQ(Step(shake, 60), StepResult::Leave) << replacement;
    Finish(shake, false);
    EXPECT_EQ(s.DestRect.left, origin.left) << replacement;
  }
  // The screen: each shake's last target stays for one step, then the
  // offset goes back to 0, 0. A step without time is reached at once; a
  // list with no step ends at the first.
  struct Screen {
    const char* command;
    std::vector<uint32_t> steps;  // the last one completes
    int x, y;                     // the offset before the end
  } screens[] = {
      {"Shake 0, 5, 5", {0, 1}, 5, 5},
      {"ShakeBC 100, 7, 0, 100, 0, 3", {100, 150, 200, 201}, 0, 3},
      {"Shake", {0}, 0, 0},
  };
  for (const Screen& c : screens) {
    Run(c.command);
    EffectThread& screen = g_kept.back();
    Begin(screen, 0);
    for (size_t i = 0; i + 1 < c.steps.size(); ++i) {
      EXPECT_EQ(Step(screen, c.steps[i]), StepResult::Run) << c.command << " at " << c.steps[i];
    }
    EXPECT_EQ(g_Renderer.ShakeX.load(), c.x) << c.command;
    EXPECT_EQ(g_Renderer.ShakeY.load(), c.y) << c.command;
    EXPECT_EQ(Step(screen, c.steps.back()), StepResult::Complete) << c.command;
    Finish(screen, true);
    EXPECT_EQ(g_Renderer.ShakeX.load(), 0);
    EXPECT_EQ(g_Renderer.ShakeY.load(), 0);
  }
}

}  // namespace
}  // namespace zavo

namespace zavo {
namespace {

TEST_F(EffectsTest, MotionEffectsFollowPaceAndPause) {
  Run("LoadOBJ 2, \"old.cg\"\nObjAlpha 2, 0\nEFSObjAlpha 2, 1000, 255");
  ASSERT_EQ(g_kept.size(), 1u);
  EffectThread& alpha = g_kept[0];
  LayerSlot& s = g_Renderer.Objects[2].CurrentSlot();
  Begin(alpha, 0);
  EXPECT_EQ(s.SpeedState.Alpha, 255);  // a save stores the end value
  EXPECT_EQ(Step(alpha, 400), StepResult::Run);
  EXPECT_EQ(s.Alpha, 102);
  s.EffectSpeed = 0.5;  // EFSObjXspeed 500 at 400 ms: 600 ms of effect time take 1200
  EXPECT_EQ(Step(alpha, 400), StepResult::Run);
  EXPECT_EQ(Step(alpha, 1000), StepResult::Run);
  EXPECT_EQ(s.Alpha, 178);  // 102 + 153 * 600 / 1200
  s.EffectPause = 1;
  EXPECT_EQ(Step(alpha, 1300), StepResult::Run);
  EXPECT_EQ(s.Alpha, 178);  // paused: no writes
  s.EffectPause = 0;
  EXPECT_EQ(Step(alpha, 1600), StepResult::Run);
  EXPECT_EQ(s.Alpha, 255);  // the time ran on through the pause
  EXPECT_EQ(Step(alpha, 1603), StepResult::Leave);
  Finish(alpha, false);
  EXPECT_EQ(s.SpeedCounts[SpeedAlpha], 0);

  // A speed of 0 holds the move; skipping still ends it at its target.
  Run("EFSObjPosDest 2, 1000, 50, 40, 2");
  EffectThread& pos = g_kept.back();
  Begin(pos, 0);
  EXPECT_EQ(pos.Family, EffectFamily::SpeedPosDest);
  EXPECT_EQ(Step(pos, 500), StepResult::Run);
  // The pace 0.5 set above applies from the start of a destination position
  // move: 2000 ms, so at 500 ms ease-out gives 50 * (0.5 - 0.0625).
  EXPECT_EQ(s.DestRect.left, 21);
  s.EffectSpeed = 0.0;
  EXPECT_EQ(Step(pos, 700), StepResult::Run);
  EXPECT_EQ(s.DestRect.left, 21);
  SkipActive = 1;
  EXPECT_EQ(Step(pos, 800), StepResult::Complete);
  Finish(pos, true);
  SkipActive = 0;
  EXPECT_EQ(s.DestRect.left, 50);
  EXPECT_EQ(s.DestRect.top, 40);
  EXPECT_EQ(s.DestRect.Width(), W);  // the size is kept
  s.EffectSpeed = 1.0;

  // No duration: the target at the first step.
  Run("EFSObjColor 2, 0, 10, 20, 30, 0, 0, 0, 100, 100, 100");
  EffectThread& colour = g_kept.back();
  Begin(colour, 0);
  EXPECT_EQ(Step(colour, 0), StepResult::Run);
  EXPECT_EQ(s.ColourValues[kLightB], 30);
  EXPECT_EQ(Step(colour, 3), StepResult::Leave);
  Finish(colour, false);
}

}  // namespace
}  // namespace zavo

namespace zavo {
namespace {

// A paused motion stands still whatever asks it to end: skipping in
// process 0 and EffectEnd finish it only once the pause is over.
TEST_F(EffectsTest, PausedMotionsStandStillUntilThePauseEnds) {
  struct Case {
    const char* why;
    uint8_t skip;
    bool stopFlag;
  } cases[] = {{"skipping", 1, false}, {"EffectEnd", 0, true}};
  for (const Case& c : cases) {
    EffectThread& alpha = AlphaMotionAt(400);
    LayerSlot& s = g_Renderer.Objects[2].CurrentSlot();
    s.EffectPause = 1;
    SkipActive = c.skip;
    if (c.stopFlag) EffectStopFlags[0] = 1;
    EXPECT_EQ(Step(alpha, 500), StepResult::Run) << c.why;
    EXPECT_EQ(s.Alpha, 102) << c.why;
    s.EffectPause = 0;
    EXPECT_EQ(Step(alpha, 600), StepResult::Complete) << c.why;
    Finish(alpha, true);
    EXPECT_EQ(s.Alpha, 255) << c.why;
    SkipActive = 0;
    EffectStopFlags[0] = 0;
  }
}

// A change of pace rescales at the clock's fractional value: 600 ms of
// effect time left at 400.5 ms take 1199 ms at half pace, not 1200.
TEST_F(EffectsTest, PaceChangesRescaleAtTheFractionalClock) {
  EffectThread& alpha = AlphaMotionAt(400.5);
  LayerSlot& s = g_Renderer.Objects[2].CurrentSlot();
  s.EffectSpeed = 0.5;
  EXPECT_EQ(Step(alpha, 400.5), StepResult::Run);
  EXPECT_EQ(alpha.Speed.R, 1199u);
  EXPECT_EQ(Step(alpha, 1599), StepResult::Run);
  EXPECT_EQ(s.Alpha, 255);  // 102 + 153 * 1199 / 1199
  EXPECT_EQ(Step(alpha, 1600), StepResult::Leave);
  Finish(alpha, false);
  s.EffectSpeed = 1.0;
}

TEST_F(EffectsTest, ProgramEffectsCountOnceAndStepFromTheCommand) {
  // ON counts the effect for its process; OFF takes it back once only.
  Run("LoadOBJ 2, \"old.cg\"\nProgEFON 2\nIsEffect DI[0]\nProgEFOFF 2\nProgEFOFF 2\nIsEffect DI[1]");
  EXPECT_EQ(ctx_->DI[0], 1);
  EXPECT_EQ(ctx_->DI[1], 0);
  EXPECT_EQ(EffectProcCounts[0].load(), 0u);
  EXPECT_EQ(ProgEFActiveCount.load(), 0u);

  Run("ProgEFON 2\nDisp\nProgEFSetAlphaFade 2, 100, 200");
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  ASSERT_FALSE(g_kept.empty());
  EffectThread& fade = g_kept.back();
  EXPECT_EQ(fade.Family, EffectFamily::ProgAlphaFade);
  EXPECT_EQ(EffectPendingCount.load(), 0u);  // no gate: nothing waits for a commit
  ObjEffect& e = g_Renderer.Objects[2].Effect;
  EXPECT_EQ(e.ProgEFThreadCount.load(), 1u);
  const uint32_t t0 = fade.StartMs;
  EXPECT_EQ(Step(fade, t0 + 50), StepResult::Run);
  EXPECT_EQ(e.Progress, 100);
  EXPECT_EQ(Step(fade, t0 + 150), StepResult::Run);
  EXPECT_EQ(e.Progress, 200);  // clamped at the target
  EXPECT_EQ(Step(fade, t0 + 151), StepResult::Leave);
  Finish(fade, false);
  EXPECT_EQ(e.ProgEFThreadCount.load(), 0u);
  Run("ProgEFOFF 2");
}

// The range motions: an object that holds nothing takes the value in slot B
// and keeps its dirty byte; while process 0 skips, every value is applied
// at once and the gate stays as the last commit left it.
TEST_F(EffectsTest, RangeMotionsLeaveEmptyObjectsAndTheSkippedGateAlone) {
  const int32_t ranges[6] = {0, 8, 8, 8, 8, 8};
  std::copy(std::begin(ranges), std::end(ranges), g_Renderer.ObjStockRanges);
  const char* commands[] = {
      "EFASObjColor 1, 100, 10, 20, 30, 0, 0, 0, 100, 100, 100",
      "EFASObjRectDestOffset 1, 100, 1, 2, 3, 4, 0",
      "EFASObjRectScrOffset 1, 100, 1, 2, 3, 4, 0",
      "EFASObjPosDestOffset 1, 100, 1, 2, 0",
      "EFASObjPosScrOffset 1, 100, 1, 2, 0",
  };
  for (const char* command : commands) {
    for (const bool skipping : {false, true}) {
      g_kept.clear();
      SkipActive = 0;
      // Object 4 shows a picture; object 5 holds none, and a property
      // change after the commit has marked it.
      Run("LoadOBJ 4, \"old.cg\"\nShowOBJ 4, 1\nDisp\nObjAlpha 5, 100");
      ASSERT_EQ(g_Renderer.Objects[5].Dirty, 1);
      ASSERT_EQ(EffectStartGate.load(), 1);
      SkipActive = skipping ? 1 : 0;
      Run(command);
      EXPECT_EQ(g_Renderer.Objects[5].Dirty, 1) << command << (skipping ? " skipping" : "");
      EXPECT_EQ(EffectStartGate.load(), skipping ? 1 : 0) << command << (skipping ? " skipping" : "");
      EXPECT_EQ(g_kept.size(), skipping ? 0u : 1u) << command;  // object 4's thread
      for (EffectThread& t : g_kept) {
        t.Gen->Bump();
        EXPECT_FALSE(Gate(t));
      }
      WorkerThreadCount = 0;
    }
  }
  SkipActive = 0;
}

// Every OFF takes one ON back, whichever object's kind it finds: what
// IsEffect, DispWait, saving and loading, and SkipStop then see.
TEST_F(EffectsTest, EachProgramEffectOnNeedsItsOwnOff) {
  std::filesystem::create_directory(dir_ + "/save");
  std::snprintf(g_SaveFolder, kPathSize, "%s/save", dir_.c_str());
  struct Case {
    const char* sequence;
    int32_t isEffect;
    bool dispWaitReturns;
    bool refused;  // saving and loading
    int32_t skipHold;
  } cases[] = {
      {"ProgEFON 5\nDisp", 1, false, true, 1},
      {"ProgEFON 5\nDisp\nProgEFOFF 5", 0, true, false, 0},
      {"ProgEFON 5\nProgEFON 5\nDisp\nProgEFOFF 5", 1, false, true, 1},
      {"ProgEFON 5\nProgEFON 5\nDisp\nProgEFOFF 5\nProgEFOFF 5", 0, true, false, 0},  // the kind was 0 already
      {"ProgEFON 5\nDisp\nProgEFOFF 5\nProgEFOFF 5", 0, true, false, 0},  // never below 0
      {"ProgEFOFF 5\nProgEFON 5\nDisp", 1, false, true, 1},
      {"ProgEFGroupON 5, 7\nDisp\nProgEFOFF 7", 0, true, false, 0},  // a member's OFF, the head still on
      {"ProgEFGroupON 7, 5\nProgEFON 6\nDisp\nProgEFOFF 6\nProgEFOFF 5", 0, true, false, 0},
  };
  for (const Case& c : cases) {
    {
      EngineLockGuard scene(SceneLock);
      for (int i = 5; i <= 7; ++i) {
        g_Renderer.Objects[i].ProgEFClock.Stop();
        SetObjectDefaults(g_Renderer.Objects[i]);
      }
    }
    OpenChildWindowCount = 0;
    ProgEFActiveCount = 0;
    SkipLockCount = 0;
    for (auto& count : EffectProcCounts) count = 0;
    g_errors.clear();
    Run(std::string(c.sequence) +
        "\nIsEffect DI[0]\nCall @save\nLocalLoad \"none.sav\"\nDispWait\nDI[1] = 1\nGOTO @end\n"
        "save:\nLocalSaveCreate 8, 6\nreturn");
    EXPECT_EQ(ctx_->DI[0], c.isEffect) << c.sequence;
    EXPECT_EQ(ctx_->DI[1] == 1, c.dispWaitReturns) << c.sequence;
    const std::vector<std::string> refusals = {"現在セーブ不可能処理状態です", "現在ロード不可能処理状態です"};
    const std::vector<std::string> loadFails = {"ローカルデータのロードに失敗しました"};  // no such slot
    EXPECT_EQ(g_errors, c.refused ? refusals : loadFails) << c.sequence;
    EXPECT_EQ(SkipLockCount.load(), c.skipHold) << c.sequence;
  }
  ctx_.reset();
  g_SaveFolder[0] = '\0';
}

int64_t g_fakeNow = 0;
int64_t FakeNow() { return g_fakeNow; }

// Process 0's program effect holds skipping on; a count while skipping puts
// the effect's clock at its time; the waits need the effect committed and on.
TEST_F(EffectsTest, ProgramEffectsHoldSkippingAndCountsWhileSkippingSetTheClock) {
  SetClockCounterSource(FakeNow, 1000);
  Run("ProgEFON 5\nProgEFWait 5\nDisp\nProgEFWait 6\nProgEFWait 5\nDI[0] = 1");
  const std::vector<std::string> expected = {
      "「ProgEFWait」の前に「Disp」が必要です",
      "「ProgSetMsk」 オブジェクト番号「6」はプログラムエフェクトに設定されていません ",
  };
  EXPECT_EQ(g_errors, expected);
  EXPECT_EQ(ctx_->DI[0], 1);

  Run("SkipStart\nSkipStop\nDI[0] = 1");
  EXPECT_EQ(ctx_->DI[0], 0) << "SkipStop waits for the effect's OFF";
  EXPECT_EQ(SkipActive.load(), 1);

  GameClock& clock = g_Renderer.Objects[5].ProgEFClock;
  struct Row {
    uint32_t shown, count;
    bool skipping, goesOn;
    uint32_t after;
  } rows[] = {
      {200, 1000, true, true, 1000},    // set forward
      {1500, 1000, true, true, 1000},   // and back
      {200, 1000, false, false, 200},   // the wait
      {1200, 1000, false, true, 1200},
  };
  for (const Row& r : rows) {
    clock.SetElapsedMs(r.shown);
    SkipActive = r.skipping ? 1 : 0;
    Run("ProgEFCount 5, " + std::to_string(r.count) + "\nDI[0] = 1");
    EXPECT_EQ(ctx_->DI[0] == 1, r.goesOn) << r.shown << (r.skipping ? " skipping" : "");
    EXPECT_EQ(clock.ElapsedMs(), r.after) << r.shown << (r.skipping ? " skipping" : "");
  }
  Run("ProgEFOFF 5\nSkipStart\nSkipStop\nDI[0] = 1");
  EXPECT_EQ(ctx_->DI[0], 1);
  EXPECT_EQ(SkipActive.load(), 0);
  ctx_.reset();
  SetClockCounterSource(nullptr, 0);
}

}  // namespace
}  // namespace zavo

namespace zavo {
namespace {

TEST_F(EffectsTest, CellAnimationRunsOnItsThreadAfterTheCommit) {
  AniPlayThreadStarter = nullptr;
  Run("LoadCGB 1, \"old.cg\"\nLoadCGB 2, \"new.cg\"\nSetAniPat 3, 1, 20, 0\nSetAniPat 3, 2, 20, 0\n"
      "InitAni 3\nShowOBJ 3, 1\nSetAniPlay 3, 2\nDisp");
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  std::set<int> seen;
  for (int i = 0; i < 200 && seen.size() < 2; ++i) {
    platform::Sleep(5);
    EngineLockGuard scene(SceneLock);
    seen.insert(display_cmd::ActiveSlot(g_Renderer.Objects[3]).DisplayedCgIndex);
  }
  EXPECT_EQ(seen, (std::set<int>{1, 2}));
  QuitFlag = 1;  // the thread ends
  for (int i = 0; i < 200 && WorkerThreadCount.load() != 0; ++i) platform::Sleep(5);
  platform::JoinAllThreads(5000);
  QuitFlag = 0;
}

}  // namespace
}  // namespace zavo

namespace zavo {
namespace {

TEST_F(EffectsTest, SpinsTurnByWholeDegreesAndCarryRectanglesAround) {
  Run("LoadOBJ 2, \"old.cg\"\nEFSObjSpin 2, 1000, 90, 0");
  LayerSlot& s = g_Renderer.Objects[2].CurrentSlot();
  EffectThread& spin = g_kept.back();
  Begin(spin, 0);
  EXPECT_EQ(Step(spin, 500), StepResult::Run);
  EXPECT_EQ(s.SpinAngle, 45.0);
  EXPECT_EQ(Step(spin, 501), StepResult::Run);
  EXPECT_EQ(s.SpinAngle, 45.0);  // no frame composed since the last turn
  s.SpinFrameWaiting = 0;
  EXPECT_EQ(Step(spin, 501), StepResult::Run);
  EXPECT_NEAR(s.SpinAngle, 45.09, 1e-9);
  EXPECT_TRUE(s.HasBase());  // the unturned picture is kept apart
  s.SpinFrameWaiting = 0;
  EXPECT_EQ(Step(spin, 1000), StepResult::Run);
  EXPECT_EQ(s.SpinAngle, 90.0);
  EXPECT_EQ(Step(spin, 1003), StepResult::Leave);
  Finish(spin, false);

  // A position spin: the corner turns about the centre, the size stays.
  Run("EFSObjPosSpinDest 2, 1000, 90, 0, 0, 0");
  EffectThread& pos = g_kept.back();
  EXPECT_EQ(pos.Family, EffectFamily::SpeedPosSpinDest);
  s.DestRect = Rect{100, 0, 150, 50};
  Begin(pos, 0);
  EXPECT_EQ(s.SpeedState.Dest.top, -99);  // a save stores the end
  EXPECT_EQ(Step(pos, 500), StepResult::Run);
  EXPECT_EQ(s.DestRect.left, 71);
  EXPECT_EQ(s.DestRect.top, -70);
  // Half pace from 500 ms: the other 45 degrees take 1000 ms.
  s.EffectSpeed = 0.5;
  EXPECT_EQ(Step(pos, 500), StepResult::Run);
  EXPECT_EQ(Step(pos, 1000), StepResult::Run);
  EXPECT_EQ(pos.SpinAt, 67);  // 45 + trunc(500 * 45 / 1000)
  EXPECT_EQ(Step(pos, 1500), StepResult::Run);
  EXPECT_EQ(pos.SpinAt, 90);
  EXPECT_EQ(s.DestRect.left, 0);
  EXPECT_EQ(s.DestRect.top, -99);
  EXPECT_EQ(s.DestRect.Width(), 50);
  EXPECT_EQ(Step(pos, 1503), StepResult::Leave);
  Finish(pos, false);
  s.EffectSpeed = 1.0;
  EXPECT_EQ(s.SpeedCounts[SpeedDest], 0);

  // While skipping, process 0 turns the rectangle at once.
  s.DestRect = Rect{200, 100, 260, 140};
  const size_t kept = g_kept.size();
  SkipActive = 1;
  Run("EFSObjPosSpinDest 2, 500, 180, 100, 100, 0\nEFSObjPosSpinScr 2, 500, 90, 0, 0, 0");
  SkipActive = 0;
  EXPECT_EQ(g_kept.size(), kept);
  EXPECT_EQ(s.DestRect.left, 1);
  EXPECT_EQ(s.DestRect.top, 100);
  EXPECT_EQ(s.DestRect.Width(), 60);
  EXPECT_EQ(s.SourceRect.left, 0);  // the top-left corner is the centre: no move

  // An object without a picture still reaches its angle and ends.
  Run("EFSObjSpin 5, 100, 90, 0");
  EffectThread& empty = g_kept.back();
  Begin(empty, 0);
  EXPECT_EQ(Step(empty, 100), StepResult::Run);
  EXPECT_EQ(g_Renderer.Objects[5].CurrentSlot().SpinAngle, 90.0);
  EXPECT_EQ(Step(empty, 103), StepResult::Leave);
  Finish(empty, false);

  // An angle of 0 ends at the first step without a write.
  Run("EFSObjPosSpinScr 2, 500, 0, 10, 10, 0");
  EffectThread& none = g_kept.back();
  Begin(none, 0);
  EXPECT_EQ(Step(none, 10), StepResult::Leave);
  Finish(none, false);
  EXPECT_EQ(s.SourceRect.left, 0);
}

TEST_F(EffectsTest, TransformEffectsRenderFromThePictureFile) {
  // Left half red, right half blue.
  RawPicture halves = Flat(W, H, 200, 0, 0);
  for (int y = 0; y < H; ++y) {
    for (int x = W / 2; x < W; ++x) {
      uint8_t* p = &halves.Bgr[size_t(y * W + x) * 3];
      p[0] = 200;
      p[2] = 0;
    }
  }
  Picture("halves.cg", halves);
  Run("LoadOBJ 2, \"halves.cg\"\nEffectLS_Trans 2, 1000, 4, 0, 0, 6, 0, 7, 0");
  DisplayObject& o = g_Renderer.Objects[2];
  LayerSlot& s = o.CurrentSlot();
  EffectThread& window = g_kept.back();
  EXPECT_EQ(window.Family, EffectFamily::TransImage);
  EXPECT_EQ(window.P.TransValues[2], 1);  // a width of 0 is taken as 1
  EXPECT_EQ(s.TransformValues.Mode, 7);
  Begin(window, 0);
  EffectLoadPicture(window);
  ASSERT_FALSE(window.TransImage.Empty());
  g_Renderer.HighestShown = 2;  // the object is drawn
  o.Dirty = 0;
  EXPECT_EQ(Step(window, 500), StepResult::Run);
  EXPECT_EQ(s.TransformValues.Values[0], 2);
  EXPECT_EQ(s.TransformValues.Values[2], 5);  // 8 + trunc(500 * -7 / 1000)
  EXPECT_EQ(s.Displayed.Image.Width(), uint32_t(W));  // drawn at the picture's size
  EXPECT_EQ(s.DisplayedCgIndex, kCgIndexMade);
  EXPECT_EQ(o.Dirty, 1);
  const uint8_t* drawnOver = s.Displayed.Image.Data;  // later steps of the same size draw over it
  // Nothing new before the renderer drew it, nor within 18 ms of it.
  EXPECT_EQ(Step(window, 600), StepResult::Run);
  EXPECT_EQ(s.TransformValues.Values[0], 2);
  o.Dirty = 0;
  EXPECT_EQ(Step(window, 510), StepResult::Run);
  EXPECT_EQ(s.TransformValues.Values[0], 2);
  // An object above the highest shown is never drawn: nothing to wait for.
  g_Renderer.HighestShown = 1;
  o.Dirty = 1;
  EXPECT_EQ(Step(window, 750), StepResult::Run);
  EXPECT_EQ(s.TransformValues.Values[0], 3);
  EXPECT_EQ(s.Displayed.Image.Data, drawnOver);
  o.Dirty = 0;
  EXPECT_EQ(Step(window, 1000), StepResult::Run);
  EXPECT_EQ(s.TransformValues.Values[0], 4);
  EXPECT_EQ(s.TransformValues.Values[2], 1);
  o.Dirty = 0;
  EXPECT_EQ(Step(window, 1003), StepResult::Leave);
  Finish(window, false);
  EXPECT_TRUE(window.TransImage.Empty());
  EXPECT_EQ(o.Dirty, 1);  // the last render, in the slot's own mode
  EXPECT_EQ(s.SpeedCounts[SpeedTransform], 0);
  // The one-pixel column at x = 4 (blue) fills the picture.
  const uint8_t* px = SurfacePixelAddr(&s.Displayed.Image, 0, 0);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[0], 200);
  EXPECT_EQ(px[2], 0);

  // The values-only form hands a width of 0 on and draws nothing itself.
  Run("EffectLS_AniMoveTrans 2, 100, 1, 2, 0, 3, 45, 2, 0");
  EffectThread& values = g_kept.back();
  EXPECT_EQ(values.Family, EffectFamily::TransParam);
  Begin(values, 0);
  o.Dirty = 0;
  EXPECT_EQ(Step(values, 100), StepResult::Run);
  EXPECT_EQ(s.TransformValues.Values[2], 0);
  EXPECT_EQ(s.TransformValues.Angle, 45.0);
  EXPECT_EQ(s.TransformValues.Changed, 1);
  EXPECT_EQ(o.Dirty, 0);
  EXPECT_EQ(Step(values, 120), StepResult::Leave);
  Finish(values, false);

  // A stopped animation draws from its current frame (frame 1 is 7 wide).
  WriteThreeFrameAnimation();
  Run("LoadOBJAniFrame 3, \"three.ani\", 1\nEffectLS_Trans 3, 100, 0, 0, 3, 2, 0, 7, 0");
  EffectThread& frame = g_kept.back();
  EXPECT_EQ(frame.Family, EffectFamily::TransAniFrame);
  Begin(frame, 0);
  EffectLoadPicture(frame);
  ASSERT_FALSE(frame.TransImage.Empty());
  EXPECT_EQ(frame.TransImage.Width(), 7u);
  g_Renderer.Objects[3].Dirty = 0;
  EXPECT_EQ(Step(frame, 100), StepResult::Run);
  const LayerSlot& f = g_Renderer.Objects[3].CurrentSlot();
  EXPECT_EQ(f.Displayed.Image.Width(), 7u);
  EXPECT_EQ(f.TransformValues.Values[2], 3);
  EXPECT_EQ(Step(frame, 103), StepResult::Leave);
  Finish(frame, false);
}

TEST_F(EffectsTest, SizeTransformsSettleWhereTheyStand) {
  Run("LoadOBJ 2, \"old.cg\"\nEffectLS_TransReSize 2, 1000, 50, 50, 16, 3, 0, 2, 0");
  DisplayObject& o = g_Renderer.Objects[2];
  LayerSlot& s = o.CurrentSlot();
  EffectThread& grow = g_kept.back();
  EXPECT_EQ(grow.Family, EffectFamily::TransReSize);
  s.TransformValues.Values[2] = W;
  s.TransformValues.Values[3] = H;
  Begin(grow, 0);
  EffectLoadPicture(grow);
  EXPECT_EQ(s.SpeedState.TransValues[0], 0);  // a save stores the whole picture at its size
  EXPECT_EQ(s.SpeedState.TransValues[2], 16);
  o.Dirty = 0;
  EXPECT_EQ(Step(grow, 500), StepResult::Run);
  auto rect = [](const Rect& r) { return std::vector<int>{r.left, r.top, r.right, r.bottom}; };
  EXPECT_EQ(rect(s.DestRect), (std::vector<int>{25, 25, 37, 30}));
  EXPECT_EQ(rect(s.SourceRect), (std::vector<int>{0, 0, 12, 5}));
  EXPECT_EQ(s.Displayed.Image.Width(), 12u);
  // Stopped: it settles at the size reached, values, rectangles and picture
  // alike.
  o.Effect.SpeedStop = 1;
  EXPECT_EQ(Step(grow, 600), StepResult::Leave);
  Finish(grow, false);
  o.Effect.SpeedStop = 0;
  EXPECT_EQ(rect(s.DestRect), (std::vector<int>{25, 25, 37, 30}));
  EXPECT_EQ(s.TransformValues.Values[2], 12);
  EXPECT_EQ(s.Displayed.Image.Width(), 12u);
  EXPECT_EQ(s.Displayed.Image.Height(), 5u);

  // A forced end writes the targets and draws them, but requests no frame.
  Run("EffectLS_TransReSize 2, 1000, 50, 50, 16, 3, 0, 2, 0");
  EffectThread& forced = g_kept.back();
  forced.P.Process = 2;
  Begin(forced, 0);
  EffectLoadPicture(forced);
  g_Renderer.FramePending = 0;
  EffectStopFlags[2] = 1;
  EXPECT_EQ(Step(forced, 100), StepResult::Complete);
  Finish(forced, true);
  EXPECT_EQ(rect(s.DestRect), (std::vector<int>{50, 50, 66, 53}));
  EXPECT_EQ(s.Displayed.Image.Width(), 16u);
  EXPECT_EQ(g_Renderer.FrameChanged.load(), 0);
  EXPECT_EQ(g_Renderer.FramePending.load(), 0);

  // While skipping, process 0 draws at once; a turn gives the turned bounds.
  SkipActive = 1;
  Run("EffectLS_TransReSize 2, 0, 100, 40, 50, 20, 0, 2, 0");
  EXPECT_EQ(rect(s.SourceRect), (std::vector<int>{0, 0, 50, 20}));
  EXPECT_EQ(rect(s.DestRect), (std::vector<int>{100, 40, 150, 60}));
  Run("EffectLS_TransReSize 2, 0, 100, 40, 50, 20, 90, 2, 0");
  SkipActive = 0;
  EXPECT_EQ(rect(s.DestRect), (std::vector<int>{100, 40, 120, 90}));
  EXPECT_EQ(s.Displayed.Image.Width(), 20u);
  EXPECT_EQ(s.TransformValues.Values[2], 50);
}

}  // namespace
}  // namespace zavo

namespace zavo {
namespace {

// A motion given to a picture that no frame has drawn yet (loaded in the same
// commit, or off screen since it was put there) runs on slot B. The frame that
// first draws it moves the picture into A, and the motion goes on there to its
// target in its time, then counts itself out of A, so that a save made
// afterwards stores where the picture stands.
TEST_F(EffectsTest, MotionsGoOnWhenTheFrameFirstDrawsTheirPicture) {
  using Value = std::vector<int>;
  auto dest = [](const LayerSlot& s) {
    return Value{s.DestRect.left, s.DestRect.top, s.DestRect.right, s.DestRect.bottom};
  };
  auto source = [](const LayerSlot& s) {
    return Value{s.SourceRect.left, s.SourceRect.top, s.SourceRect.right, s.SourceRect.bottom};
  };
  auto alpha = [](const LayerSlot& s) { return Value{s.Alpha}; };
  auto colour = [](const LayerSlot& s) { return Value(s.ColourValues, s.ColourValues + 9); };
  struct Case {
    int object;
    const char* script;  // after LoadOBJ and ShowOBJ of the object, on an 8 x 6 screen
    Value (*value)(const LayerSlot&);
    Value target;
    uint32_t duration = 1000;
  } cases[] = {
      {1, "ObjPosDest 1, -20, 0\nDisp\nEFSObjPosDest 1, 1000, 0, 0, 0\nDisp", dest, {0, 0, 8, 6}},
      // Drawn on screen, then moved off it to the right and committed.
      {2, "Disp\nObjPosDest 2, 30, 0\nDisp\nEFSObjPosDest 2, 1000, 1, 0, 2\nDisp", dest, {1, 0, 9, 6}},
      {3, "ObjPosDest 3, 0, -20\nDisp\nEFSObjPosDest 3, 1000, 0, 2, 1\nDisp", dest, {0, 2, 8, 8}},
      {4, "ObjPosDest 4, -20, 0\nDisp\nEFSObjRectDest 4, 1000, 0, 0, 4, 3, 0\nDisp", dest, {0, 0, 4, 3}},
      // Given in the commit that loads the picture, on screen from the start.
      {5, "ObjPosDest 5, -4, 0\nEFSObjPosDest 5, 1000, 2, 0, 0\nDisp", dest, {2, 0, 10, 6}},
      {6, "EFSObjPosScr 6, 1000, 2, 1, 0\nDisp", source, {2, 1, 10, 7}},
      {7, "ObjAlpha 7, 0\nEFSObjAlpha 7, 1000, 255\nDisp", alpha, {255}},
      {0, "EFSObjColor 0, 1000, 90, 0, 0, 0, 0, 0, 100, 100, 100\nDisp", colour,
       {90, 0, 0, 0, 0, 0, 100, 100, 100}},
      // An object shake shares the destination motions' generation: it shakes
      // for its whole path and puts the picture back where it was.
      {6, "ObjShake 6, 100, 3, 0, 100, -3, 0, 100, 0, 0\nDisp", dest, {0, 0, 8, 6}, 300},
  };
  for (const Case& c : cases) {
    const std::string n = std::to_string(c.object);
    Run("LoadOBJ " + n + ", \"old.cg\"\nShowOBJ " + n + ", 1\n" + c.script);
    Frame(0, 0);  // the commit's frame, which draws a picture on screen before the motion begins
    EffectThread& t = g_kept.back();
    DisplayObject& o = g_Renderer.Objects[c.object];
    Begin(t, 0);
    StepResult result = StepResult::Run;
    uint32_t now = 0;
    for (; now <= c.duration + 100 && result == StepResult::Run; now += 50) {
      result = Step(t, now);
      Frame(0, 0);
    }
    EXPECT_GT(now, c.duration) << c.script << ": ended before its time at " << now - 50 << " ms";
    Finish(t, result == StepResult::Complete);
    EXPECT_FALSE(o.SlotB.HasImage()) << c.script;
    EXPECT_EQ(c.value(o.SlotA), c.target) << c.script;
    EXPECT_EQ(o.SlotA.SpeedEffectCount, 0) << c.script;
    EXPECT_EQ(Value(o.SlotA.SpeedCounts, o.SlotA.SpeedCounts + kSpeedFamilyCount), Value(kSpeedFamilyCount, 0))
        << c.script;
  }
}

// The counts of a motion go wherever its picture goes and leave with the
// motion: afterwards the object's next pictures replace one another as usual,
// and a save stores the values its slot holds.
TEST_F(EffectsTest, AMotionLeavesNoCountBehind) {
  auto stepTo = [&](EffectThread& t, uint32_t from, uint32_t until) {
    StepResult result = StepResult::Run;
    for (uint32_t now = from; now <= until && result == StepResult::Run; now += 20) {
      result = Step(t, now);
      Frame(0, 0);
    }
    return result;
  };
  auto replacedAsUsual = [&](int object, const char* why) {
    DisplayObject& o = g_Renderer.Objects[object];
    const std::string n = std::to_string(object);
    for (const char* picture : {"new.cg", "old.cg"}) {
      Run("LoadOBJ " + n + ", \"" + picture + "\"\nShowOBJ " + n + ", 1\nDisp");
      Frame(0, 0);
      EXPECT_FALSE(o.SlotB.HasImage()) << why << ", then " << picture;
      EXPECT_EQ(o.SlotA.SpeedEffectCount, 0) << why << ", then " << picture;
      const uint16_t* counts = o.SlotA.SpeedCounts;
      EXPECT_EQ(std::count(counts, counts + kSpeedFamilyCount, 0), kSpeedFamilyCount) << why << ", then " << picture;
    }
  };

  // Hidden before any frame drew its picture: the hiding frame makes it A's.
  Run("LoadOBJ 1, \"old.cg\"\nShowOBJ 1, 1\nDisp\n"
      "ObjPosDest 1, 1, 0\nShowOBJ 1, 0\nEFSObjAlpha 1, 100, 0\nDisp");
  Frame(0, 0);
  EffectThread& hidden = g_kept.back();
  Begin(hidden, 0);
  EXPECT_EQ(stepTo(hidden, 0, 200), StepResult::Leave);
  EXPECT_EQ(g_Renderer.Objects[1].SlotA.Alpha, 0);
  Finish(hidden, false);
  replacedAsUsual(1, "hidden");

  // A property command hands the picture to B and ends the motion where it
  // stands.
  Run("LoadOBJ 2, \"old.cg\"\nShowOBJ 2, 1\nDisp\nEFSObjPosDest 2, 100, 4, 0, 0\nDisp");
  EffectThread& ended = g_kept.back();
  Begin(ended, 0);
  EXPECT_EQ(stepTo(ended, 0, 60), StepResult::Run);
  Run("ObjAlpha 2, 128");
  EXPECT_EQ(Step(ended, 70), StepResult::Leave);
  Finish(ended, false);
  Run("Disp");
  Frame(0, 0);
  EXPECT_EQ(g_Renderer.Objects[2].SlotA.DestRect.left, 2);
  EXPECT_EQ(g_Renderer.Objects[2].SlotA.SpeedCounts[SpeedDest], 0);  // a save stores 2, not 4
  replacedAsUsual(2, "ended by ObjAlpha");

  // The last step on B, then a frame that moves the picture into A before the
  // thread counts itself out.
  Run("LoadOBJ 3, \"old.cg\"\nShowOBJ 3, 1\nObjPosDest 3, -20, 0\nEFSObjAlpha 3, 100, 0\nDisp");
  EffectThread& last = g_kept.back();
  Begin(last, 0);
  EXPECT_EQ(stepTo(last, 0, 200), StepResult::Leave);
  Run("ObjPosDest 3, 0, 0\nDisp");
  Frame(0, 0);
  Finish(last, false);
  replacedAsUsual(3, "moved into A before the end");
}

// A flash over a scene that has not changed: while its colour is still
// neutral (at once at its start time, for a while when the colour is faint)
// the frame finds every pixel already the new picture's. A flash still runs
// its rise and fall over its whole duration; a plain cross-fade between
// identical pictures ends there.
TEST_F(EffectsTest, FlashesOverAnUnchangedSceneRunTheirWholeDuration) {
  struct Case {
    const char* command;
    bool flash;
  } cases[] = {
      {"EFAllColor 1000, 255, 255, 255, 0, 0, 0, 100, 100, 100", true},   // neutral at p = 0
      {"EFAllBColor 1000, 255, 255, 255, 0, 0, 0, 100, 100, 100", true},
      {"EFAllAlphaC 1000, 20, 20, 20, 0, 0, 0, 100, 100, 100", true},     // neutral up to p = 6
      {"EFAllBAlphaC 1000, 20, 20, 20, 0, 0, 0, 100, 100, 100", true},
      {"EFAllAlpha 1000", false},
      {"EFAllAlphaC 1000, 0, 0, 0, 0, 0, 0, 100, 100, 100", false},  // no colour: a plain cross-fade
  };
  const std::array<int, 3> blue{0, 0, 200};
  for (const Case& c : cases) {
    Run(std::string("LoadOBJ 0, \"old.cg\"\nShowOBJ 0, 1\nDisp\n") + c.command + "\nDisp");
    EffectThread& t = g_kept.back();
    Begin(t, 0);
    for (uint32_t now : {0u, 10u}) {
      EXPECT_EQ(Step(t, now), StepResult::Run) << c.command << " at " << now;
      const std::array<int, 3> shown = Frame(3, 3);
      if (now == 0) {
        EXPECT_EQ(shown, blue) << c.command;
      }
    }
    if (!c.flash) {
      EXPECT_EQ(Step(t, 13), StepResult::Complete) << c.command;
      Finish(t, true);
      continue;
    }
    StepResult result = StepResult::Run;
    uint32_t now = 13;
    std::array<int, 3> peak = blue;
    for (; now <= 1100 && result == StepResult::Run; now += 50) {
      result = Step(t, now);
      const std::array<int, 3> shown = Frame(3, 3);
      if (now == 513) peak = shown;
    }
    EXPECT_EQ(result, StepResult::Complete) << c.command;
    EXPECT_GT(now, 1000u) << c.command << ": ended at " << now - 50 << " ms";
    EXPECT_NE(peak, blue) << c.command << ": nothing shown at its peak";
    Finish(t, true);
    EXPECT_EQ(Frame(3, 3), blue) << c.command;
  }
}

}  // namespace
}  // namespace zavo

namespace zavo {
namespace {

// Animation threads are kept as the effect threads are; the test runs their
// passes.
std::vector<AniPlayRun> g_plays;
std::vector<AniMoveRun> g_moves;
bool KeepPlay(AniPlayRun&& r) {
  g_plays.push_back(std::move(r));
  EffectPendingCount.fetch_sub(1);
  return true;
}
bool KeepMove(AniMoveRun&& r) {
  g_moves.push_back(std::move(r));
  EffectPendingCount.fetch_sub(1);
  return true;
}

// Object 3 and its animations: a frame list of the two pictures, or a
// looping file of three frames 6, 7 and 8 pixels wide, 10 ms each.
class SlotMoveTest : public EffectsTest {
 protected:
  void SetUp() override {
    EffectsTest::SetUp();
    g_plays.clear();
    g_moves.clear();
    AniPlayThreadStarter = KeepPlay;
    AniMoveThreadStarter = KeepMove;
    WriteThreeFrameAnimation();
  }
  void TearDown() override {
    g_Renderer.Disabled = 0;
    AniPlayThreadStarter = nullptr;
    AniMoveThreadStarter = nullptr;
    for (AniMoveRun& m : g_moves) ReleaseSurface(&m.Preloaded);
    g_plays.clear();
    g_moves.clear();
    EffectsTest::TearDown();
  }

  // Runs a script whose last commit no frame draws yet, and begins every
  // thread it started at 0, as the threads begin before the frame after a
  // commit.
  void RunAndBegin(const std::string& script) {
    const size_t effects = g_kept.size(), plays = g_plays.size(), moves = g_moves.size();
    g_Renderer.Disabled = 1;
    Run(script);
    ASSERT_TRUE(g_errors.empty()) << script << ": " << g_errors.front();
    for (size_t i = moves; i < g_moves.size(); ++i) AniMoveSetup(g_moves[i]);
    {
      EngineLockGuard scene(SceneLock);
      for (size_t i = plays; i < g_plays.size(); ++i) {
        EffectPendingCount.fetch_add(1);
        AniPlayBegin(g_plays[i], 0);
      }
      for (size_t i = moves; i < g_moves.size(); ++i) {
        EffectPendingCount.fetch_add(1);
        AniMoveBegin(g_moves[i], 0);
      }
    }
    for (size_t i = effects; i < g_kept.size(); ++i) Begin(g_kept[i], 0);
    g_Renderer.Disabled = 0;
  }
  // What object 3's slot shows: the frame list's buffer, or the width of the
  // file's frame.
  static int Shows(const LayerSlot& s) {
    return s.AniFileImage != 0 ? int(s.Displayed.Image.Width()) : s.DisplayedCgIndex;
  }
};

constexpr const char* kCells =
    "LoadCGB 1, \"old.cg\"\nLoadCGB 2, \"new.cg\"\nSetAniPat 3, 1, 20, 0\nSetAniPat 3, 2, 20, 0\n"
    "InitAni 3\nShowOBJ 3, 1\n";

// An animation started on a picture that no frame has drawn yet (loaded in
// the same commit, or off screen) runs on slot B. The frame that first draws
// the picture moves it into A, and the animation goes on there: also when
// the script gives the object its next picture, to cross-fade to, before
// the animation's next pass (which then never touches that picture), and
// beside a motion that slides the picture in from off the screen.
TEST_F(SlotMoveTest, AnimationsGoOnWhenTheFrameFirstDrawsTheirPicture) {
  struct Case {
    std::string script;  // begun before the frame that first draws object 3
    const char* next;    // run after that frame, before the next pass
    bool slides;         // a motion brings the picture to x 0
  } cases[] = {
      {std::string(kCells) + "SetAniPlay 3, 2\nDisp", "LoadOBJ 3, \"new.cg\"\nEFObjAlpha 3, 1000\nDisp", false},
      {"AniMovePlay 3, \"three.ani\", 2\nShowOBJ 3, 1\nDisp", "LoadOBJ 3, \"new.cg\"\nEFObjAlpha 3, 1000\nDisp", false},
      {"AniMovePlay 3, \"three.ani\", 2\nObjPosDest 3, -20, 0\nShowOBJ 3, 1\nEFSObjPosDest 3, 100, 0, 0, 0\nDisp",
       "", true},
  };
  for (const Case& c : cases) {
    Run("ShowOBJ 3, 0\nDisp\nReleaseOBJ 3\nDisp");
    Frame(0, 0);
    const size_t effects = g_kept.size();
    RunAndBegin(c.script);
    ASSERT_FALSE(g_plays.empty() && g_moves.empty()) << c.script;
    DisplayObject& o = g_Renderer.Objects[3];
    auto pass = [&](uint32_t now) {
      uint32_t wait = 0;
      return g_plays.empty() ? AniMovePass(g_moves.back(), now, wait) == AniPass::Run
                             : AniPlayPass(g_plays.back(), now, wait) == AniPass::Run;
    };
    EffectThread* motion = c.slides ? &g_kept[effects] : nullptr;
    Frame(0, 0);
    const uint8_t* next = nullptr;
    if (*c.next != '\0') {
      RunAndBegin(c.next);  // the cross-fade holds the next picture in B
      next = o.SlotB.Displayed.Image.Data;
      ASSERT_NE(next, nullptr) << c.script;
    }
    std::set<int> shown;
    bool running = true;
    StepResult moved = StepResult::Run;
    for (uint32_t now = 1; now <= 150 && running; now += 7) {
      running = pass(now);
      if (motion != nullptr && moved == StepResult::Run) moved = Step(*motion, now);
      Frame(0, 0);
      EngineLockGuard scene(SceneLock);
      if (o.SlotA.HasImage()) shown.insert(Shows(o.SlotA));
    }
    EXPECT_TRUE(running) << c.script << " ended";
    EXPECT_EQ(g_plays.empty() ? g_moves.back().Slot : g_plays.back().Slot, &o.SlotA) << c.script;
    EXPECT_GE(shown.size(), 2u) << c.script << ": the animation stood still";
    if (next != nullptr) {
      EXPECT_EQ(o.SlotB.Displayed.Image.Data, next) << c.script;
      EXPECT_EQ(o.SlotB.DisplayedCgIndex, kCgIndexLoaded) << c.script;
      Finish(g_kept.back(), true);
    }
    if (motion != nullptr) {
      EXPECT_EQ(moved, StepResult::Leave) << c.script;
      EXPECT_EQ(o.SlotA.DestRect.left, 0) << c.script;
      Finish(*motion, false);
    }
    EngineLockGuard scene(SceneLock);
    // ObjPosDest started the animation again: the first run ends as its
    // thread would, on the generation it no longer holds.
    for (AniMoveRun& m : g_moves) AniMoveEnd(m);
    g_plays.clear();
    g_moves.clear();
  }
}

// An object hidden before any frame drew its picture: the frame that hides
// it makes the picture A's. When the script loads the object's next picture
// into B before the effect of the hidden picture takes its next step, the
// effect ends with the picture it worked on (the load discards it), and the
// new picture keeps its own values, its place included.
TEST_F(SlotMoveTest, ANewPictureNeverTakesAnOlderEffectsWrites) {
  const char* effects[] = {
      "EFSObjAlpha 3, 100, 0",
      "EFSObjPosDest 3, 100, 5, 2, 0",
      "ObjShake 3, 100, 3, 0, 100, -3, 0, 100, 0, 0",  // puts its picture back at its end
  };
  for (const char* effect : effects) {
    Run("ShowOBJ 3, 0\nDisp\nReleaseOBJ 3\nDisp\nLoadOBJ 3, \"old.cg\"\nShowOBJ 3, 1\nDisp");
    Frame(0, 0);
    RunAndBegin(std::string("ObjPosDest 3, 1, 0\nShowOBJ 3, 0\n") + effect + "\nDisp");
    Frame(0, 0);
    DisplayObject& o = g_Renderer.Objects[3];
    ASSERT_FALSE(o.SlotB.HasImage()) << effect;
    Run("LoadOBJ 3, \"new.cg\"\nShowOBJ 3, 1");  // within a step of the frame
    const uint8_t* next = o.SlotB.Displayed.Image.Data;
    EffectThread& t = g_kept.back();
    StepResult result = StepResult::Run;
    for (uint32_t now = 1; now <= 400 && result == StepResult::Run; now += 7) {
      result = Step(t, now);
      if (now > 50) Frame(0, 0);  // frames after the commit move the new picture into A
    }
    EXPECT_EQ(result, StepResult::Leave) << effect;
    Finish(t, false);
    Frame(0, 0);
    EngineLockGuard scene(SceneLock);
    const LayerSlot& shown = o.CurrentSlot();
    EXPECT_EQ(shown.Displayed.Image.Data, next) << effect;
    EXPECT_EQ(shown.Alpha, 255) << effect;
    EXPECT_EQ((std::vector<int>{shown.DestRect.left, shown.DestRect.top, shown.DestRect.right,
                                shown.DestRect.bottom}),
              (std::vector<int>{0, 0, 8, 6}))
        << effect;
  }
}

}  // namespace
}  // namespace zavo
