// One step of each whole-screen effect at 1280x720 (the blend the renderer
// draws per frame: fade, colour flash, mask wipe, zoom) and an object spin
// and transform, beside BlitAlpha of the same area: compare the times as
// ratios within one run.
#include <benchmark/benchmark.h>

#include "display/blit.h"
#include "display/effects.h"
#include "display/pixel_ops.h"
#include "display/surface.h"
#include "display/transform.h"

namespace {

using zavo::Surface;
constexpr int kW = 1280, kH = 720;

Surface Picture(int w, int h, bool gdiplus, bool alpha) {
  Surface s;
  if (gdiplus) {
    zavo::CreateGdiplusSurface(&s, uint16_t(w), uint16_t(h), alpha);
  } else {
    zavo::CreateSurface(&s, uint16_t(w), uint16_t(h), alpha);
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = zavo::SurfacePixelAddr(&s, uint32_t(x), uint32_t(y));
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = uint8_t(x ^ y);
    }
  }
  return s;
}

struct Screens {
  Surface display = Picture(kW, kH, false, false);
  Surface work = Picture(kW, kH, false, false);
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

void ZoomStep(benchmark::State& state) {
  Screens s;
  uint8_t result = 0;
  zavo::MoveState m[4];
  const int32_t from[4] = {320, 180, 960, 540}, to[4] = {0, 0, kW, kH};
  for (auto _ : state) {
    int32_t edge[4];
    for (int k = 0; k < 4; ++k) edge[k] = zavo::MoveCoord(m[k], from[k], to[k], 1000, 2, 500);
    const zavo::platform::Rect zoom{edge[0], edge[1], edge[2], edge[3]};
    zavo::BlitScaled(&s.display, zoom, &s.work, kScreen, 128, nullptr, &result, nullptr);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(ZoomStep)->Unit(benchmark::kMicrosecond);

// An object of 320x560 turned by 30 degrees, and the same area blended.
void ObjectBlitAlpha(benchmark::State& state) {
  Screens s;
  Surface sprite = Picture(320, 560, false, true);
  uint8_t result = 0;
  for (auto _ : state) {
    zavo::BlitAlpha(&s.display, 100, 80, &sprite, zavo::platform::Rect{0, 0, 320, 560}, 255,
                    nullptr, &result);
    benchmark::DoNotOptimize(result);
  }
  zavo::ReleaseSurface(&sprite);
}
BENCHMARK(ObjectBlitAlpha)->Unit(benchmark::kMicrosecond);

void ObjectSpin(benchmark::State& state) {
  Surface sprite = Picture(320, 560, false, true);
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

void ObjectTransform(benchmark::State& state) {
  Surface sprite = Picture(320, 560, true, true);
  Surface out;
  for (auto _ : state) {
    zavo::TransformSurface(&out, &sprite, nullptr, nullptr, 320, 560,
                           zavo::TransformRect{20, 20, 280, 520}, 30.0, 2);
    benchmark::DoNotOptimize(out.Data);
  }
  zavo::ReleaseSurface(&out);
  zavo::ReleaseSurface(&sprite);
}
BENCHMARK(ObjectTransform)->Unit(benchmark::kMicrosecond);

}  // namespace
