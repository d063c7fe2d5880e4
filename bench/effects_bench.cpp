// One step of each whole-screen effect at 1280x720 (the blend the renderer
// draws per frame: fade, colour flash, mask wipe, zoom) and of the object
// effects that render a picture (a 320x560 character turned by the spin and
// by the transform, zoomed by the transform), beside BlitAlpha of the whole
// frame: the table after the run gives each as a multiple of that blit,
// medians of one run.
#include <benchmark/benchmark.h>

#include "bench/frame_scene.h"
#include "bench/ratios.h"
#include "display/blit.h"
#include "display/effects.h"
#include "display/pixel_ops.h"
#include "display/surface.h"
#include "display/transform.h"

namespace {

using zavo::Surface;
using zavo::bench::MakeFramePicture;
constexpr int kW = 1280, kH = 720;
constexpr int kSpriteW = 320, kSpriteH = 560;

struct Screens {
  Surface display = MakeFramePicture(kW, kH, false);
  Surface work = MakeFramePicture(kW, kH, false, false, 77);
  zavo::MskImage mask;
  Screens() {
    zavo::CreateMskImage(&mask, kW, kH);
    for (uint32_t i = 0; i < uint32_t(kW) * kH; ++i) mask.Values[i] = uint8_t(i % kW * 255 / kW);
  }
  ~Screens() {
    zavo::ReleaseSurface(&display);
    zavo::ReleaseSurface(&work);
    zavo::ReleaseMskImage(&mask);
  }
};

const zavo::platform::Rect kScreen{0, 0, kW, kH};

void FullFrameBlitAlpha(benchmark::State& state) {
  Screens s;
  uint8_t result = 0;
  for (auto _ : state) {
    zavo::BlitAlpha(&s.display, 0, 0, &s.work, kScreen, 128, nullptr, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(FullFrameBlitAlpha)->Unit(benchmark::kMicrosecond);

void FadeStep(benchmark::State& state) {
  Screens s;
  uint8_t result = 0;
  uint32_t t = 0;
  for (auto _ : state) {
    const uint8_t p = zavo::EffectProgress(t++ % 1000, 1000, 0);
    zavo::BlitAlpha(&s.display, 0, 0, &s.work, kScreen, p, nullptr, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(FadeStep)->Unit(benchmark::kMicrosecond);

void ColourFlashStep(benchmark::State& state) {
  Screens s;
  uint8_t result = 0;
  const int16_t targets[9] = {200, 120, 0, 0, 0, 0, 100, 100, 100};
  uint32_t t = 0;
  for (auto _ : state) {
    int16_t values[9] = {0, 0, 0, 0, 0, 0, 100, 100, 100};
    const uint8_t p = zavo::EffectProgress(t++ % 1000, 1000, 0);
    zavo::ColourFlash(values, targets, p);
    zavo::ColourValues cv;
    for (int i = 0; i < 3; ++i) {
      cv.Light[i] = values[i];
      cv.Value[i] = values[3 + i];
      cv.Sai[i] = values[6 + i];
    }
    zavo::BlitColor(&s.display, 0, 0, &s.work, kScreen, p, cv, zavo::kColourStepDestination,
                    nullptr, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(ColourFlashStep)->Unit(benchmark::kMicrosecond);

void MaskWipeStep(benchmark::State& state) {
  Screens s;
  uint8_t result = 0;
  for (auto _ : state) {
    zavo::BlitMsk(&s.display, 0, 0, &s.work, kScreen, &s.mask, 0, 0, 64, 127, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(MaskWipeStep)->Unit(benchmark::kMicrosecond);

// A zoom of the whole screen, drawn with nearest (zoom mode 0) or smooth
// (the other modes) sampling.
void ZoomStep(benchmark::State& state, bool smooth) {
  Screens s;
  uint8_t result = 0;
  zavo::MoveState m[4];
  const int32_t from[4] = {320, 180, 960, 540}, to[4] = {0, 0, kW, kH};
  for (auto _ : state) {
    int32_t edge[4];
    for (int k = 0; k < 4; ++k) edge[k] = zavo::MoveCoord(m[k], from[k], to[k], 1000, 2, 500);
    const zavo::platform::Rect zoom{edge[0], edge[1], edge[2], edge[3]};
    if (smooth) {
      zavo::BlitSmooth(&s.display, zoom, &s.work, kScreen, 128, nullptr, &result, &kScreen);
    } else {
      zavo::BlitScaled(&s.display, zoom, &s.work, kScreen, 128, nullptr, &result, nullptr);
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK_CAPTURE(ZoomStep, nearest, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, smooth, true)->Unit(benchmark::kMicrosecond);

// A character of 320x560 with its soft-edged alpha, blended at a point
// (what the renderer draws of it per frame).
void ObjectBlitAlpha(benchmark::State& state) {
  Screens s;
  Surface sprite = MakeFramePicture(kSpriteW, kSpriteH, true);
  uint8_t result = 0;
  for (auto _ : state) {
    zavo::BlitAlpha(&s.display, 100, 80, &sprite, zavo::platform::Rect{0, 0, kSpriteW, kSpriteH}, 255,
                    nullptr, &result);
    benchmark::DoNotOptimize(result);
  }
  zavo::ReleaseSurface(&sprite);
}
BENCHMARK(ObjectBlitAlpha)->Unit(benchmark::kMicrosecond);

// A spin step: the character turned by 30 (31) degrees.
void ObjectSpin(benchmark::State& state) {
  Surface sprite = MakeFramePicture(kSpriteW, kSpriteH, true);
  Surface turned;
  int32_t angle = 0;
  for (auto _ : state) {
    zavo::SpinSurface(&sprite, &turned, 30 + (angle++ % 2));
    benchmark::DoNotOptimize(turned.Data);
  }
  zavo::ReleaseSurface(&turned);
  zavo::ReleaseSurface(&sprite);
}
BENCHMARK(ObjectSpin)->Unit(benchmark::kMicrosecond);

// A transform render of a loaded (GDI+-backed) character: a window of it
// stretched to its size and turned by the angle, in the given mode (1: the
// steps' mode; 2: the default final mode; 7: the best).
void ObjectTransform(benchmark::State& state, double angle, uint8_t mode) {
  Surface sprite = MakeFramePicture(kSpriteW, kSpriteH, true, true);
  Surface out;
  for (auto _ : state) {
    zavo::TransformSurface(&out, &sprite, nullptr, nullptr, kSpriteW, kSpriteH,
                           zavo::TransformRect{20, 20, kSpriteW - 40, kSpriteH - 40}, angle, mode);
    benchmark::DoNotOptimize(out.Data);
  }
  zavo::ReleaseSurface(&out);
  zavo::ReleaseSurface(&sprite);
}
BENCHMARK_CAPTURE(ObjectTransform, turn30_mode1, 30.0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ObjectTransform, zoom_mode1, 0.0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ObjectTransform, turn30_mode2, 30.0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ObjectTransform, turn30_mode7, 30.0, 7)->Unit(benchmark::kMicrosecond);

// The same turned renders drawn by pixman itself, the bytes our samplers
// match.
void PixmanTransform(benchmark::State& state, double angle, uint8_t mode) {
  zavo::UsePixmanForTurns(true);
  ObjectTransform(state, angle, mode);
  zavo::UsePixmanForTurns(false);
}
BENCHMARK_CAPTURE(PixmanTransform, turn30_mode1, 30.0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PixmanTransform, turn30_mode7, 30.0, 7)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return zavo::bench::RunWithRatios(argc, argv, [](const zavo::bench::RatioReporter& r) {
    const std::string ref = "FullFrameBlitAlpha";
    std::vector<zavo::bench::RatioRow> rows = {{ref, ""}};
    for (const char* name : {"FadeStep", "ColourFlashStep", "MaskWipeStep", "ZoomStep/nearest", "ZoomStep/smooth", "ObjectBlitAlpha",
                             "ObjectSpin", "ObjectTransform/turn30_mode1", "ObjectTransform/zoom_mode1",
                             "ObjectTransform/turn30_mode2", "ObjectTransform/turn30_mode7"}) {
      rows.push_back({name, ref});
    }
    r.PrintTable("effect step", rows, "us", 1e3);
    r.PrintTable("turned render", {{"ObjectTransform/turn30_mode1", "PixmanTransform/turn30_mode1"},
                                   {"ObjectTransform/turn30_mode7", "PixmanTransform/turn30_mode7"}},
                 "us", 1e3);
  });
}
