// One step of each effect a script can start, beside BlitAlpha of the whole
// frame: the whole-screen effects at 1280x720 (the blend the renderer draws
// per frame: fade, colour flash, mask wipe plain, coloured and moving, the
// shaken frame's presentation, zooms enlarging and shrinking with nearest
// and smooth sampling, of the screen and of a screen-sized layer with an
// alpha plane as a zoomed object draws it) and the object effects over a
// 320x560 character (moved, faded, shaken or spun about a point: a blend at
// a point; coloured, turned by the spin and by the transform, and the
// object transitions). The table after the run gives each as a multiple of that
// blit, medians of one run.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "bench/frame_scene.h"
#include "bench/ratios.h"
#include "display/blit.h"
#include "display/effects.h"
#include "display/pixel_ops.h"
#include "display/surface.h"
#include "display/transform.h"
#include "shell/presenter.h"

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

using zavo::platform::Rect;
const Rect kScreen{0, 0, kW, kH};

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

// A colour flash of the mask wipe: the wipe with the colour values weighed
// by closeness to its edge.
void MaskWipeColourStep(benchmark::State& state) {
  Screens s;
  uint8_t result = 0;
  zavo::ColourValues cv;
  cv.Light[0] = 200;
  cv.Value[1] = 60;
  cv.Sai[2] = 150;
  for (auto _ : state) {
    zavo::BlitMskColor(&s.display, 0, 0, &s.work, kScreen, &s.mask, 0, 0, 64, 127, cv,
                       zavo::kColourStepDestination, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(MaskWipeColourStep)->Unit(benchmark::kMicrosecond);

// A mask moving across the screen, partly beyond its edges (the edge
// values continue there), at the half-way threshold.
void MaskMoveStep(benchmark::State& state) {
  Screens s;
  uint8_t result = 0;
  int i = 0;
  for (auto _ : state) {
    const int x = (i++ % 64) * 40 - 1280;
    zavo::BlitMsk(&s.display, 0, 0, &s.work, kScreen, &s.mask, x, 0, 0, 127, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(MaskMoveStep)->Unit(benchmark::kMicrosecond);

// A shake step: the frame presented at its offset into the window's 32-bit
// surface, the uncovered strips filled.
void ShakeStep(benchmark::State& state) {
  Screens s;
  std::vector<uint32_t> window(size_t(kW) * kH);
  zavo::PaintTarget dc;
  dc.Pixels = reinterpret_cast<uint8_t*>(window.data());
  dc.Width = kW;
  dc.Height = kH;
  dc.Pitch = kW * 4;
  int i = 0;
  for (auto _ : state) {
    const int x = (i % 7) * 4 - 12, y = (i % 5) * 4 - 8;
    ++i;
    zavo::BlitImageToDC(dc, s.display, x, y);
    zavo::FillTargetRect(dc, x > 0 ? Rect{0, 0, x, kH} : Rect{kW + x, 0, kW, kH}, 0, 0, 0);
    zavo::FillTargetRect(dc, y > 0 ? Rect{0, 0, kW, y} : Rect{0, kH + y, kW, kH}, 0, 0, 0);
    benchmark::DoNotOptimize(window.data());
  }
}
BENCHMARK(ShakeStep)->Unit(benchmark::kMicrosecond);

// The centred rectangle of the screen scaled by f.
Rect Centred(double f) {
  const int w = int(kW * f), h = int(kH * f);
  return Rect{(kW - w) / 2, (kH - h) / 2, (kW - w) / 2 + w, (kH - h) / 2 + h};
}

// Zooms of the whole screen, nearest (the screen's zoom transitions, no
// clip) or smooth (an object in a smooth zoom mode, clipped to the screen).
// A fixed factor at alpha 128: the centre of the screen enlarged onto all of
// it, or all of it shrunk about its centre. A sweep (factor 0), one step of
// 64 per iteration: shrinking as the screen's zoom runs, the new screen
// drawn into a rectangle that grows from a quarter of the screen's size to
// all of it at the progress as alpha (with back, zoom mode 5: the old screen
// shrinking over a copy of the new one); enlarging as an object's source
// rectangle narrows, the centre of the screen from all of it to a quarter of
// its size (one to four times) drawn onto the whole screen at alpha 128.
// With plane, the picture zoomed is a screen-sized layer with an alpha plane
// (a soft-edged ellipse), drawn at alpha 255 as an object is.
enum class Zoom { Enlarge, Shrink, ShrinkBack };

void ZoomStep(benchmark::State& state, Zoom zoom, bool smooth, double factor, bool plane = false) {
  Screens s;
  Surface spare = MakeFramePicture(kW, kH, false);
  Surface layer = MakeFramePicture(kW, kH, true);
  const Surface* picture = plane ? &layer : &s.work;
  uint8_t result = 0;
  int i = 0;
  auto draw = [&](const Rect& dst, const Rect& src, uint8_t alpha) {
    if (plane) alpha = 255;
    if (smooth) {
      zavo::BlitSmooth(&s.display, dst, picture, src, alpha, nullptr, &result, &kScreen);
    } else {
      zavo::BlitScaled(&s.display, dst, picture, src, alpha, nullptr, &result, nullptr);
    }
  };
  for (auto _ : state) {
    const int step = i++ % 64;
    if (zoom == Zoom::Enlarge) {
      draw(kScreen, Centred(factor != 0 ? 1 / factor : 1.0 - 0.75 * step / 63), 128);
    } else if (factor != 0) {
      draw(Centred(factor), kScreen, 128);
    } else {
      const uint8_t progress = uint8_t(step * 255 / 63);
      const Rect rect = Centred(0.25 + 0.75 * step / 63);
      if (zoom == Zoom::ShrinkBack) {
        zavo::CopySurfacePixels(&spare, &s.work);
        zavo::BlitScaled(&spare, rect, &s.display, kScreen, uint8_t(255 - progress), nullptr, &result, nullptr);
        std::swap(spare, s.display);
      } else {
        draw(rect, kScreen, progress);
      }
    }
    benchmark::DoNotOptimize(result);
  }
  zavo::ReleaseSurface(&layer);
  zavo::ReleaseSurface(&spare);
}
BENCHMARK_CAPTURE(ZoomStep, EnlargeNearest1.5x, Zoom::Enlarge, false, 1.5)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, EnlargeSmooth1.5x, Zoom::Enlarge, true, 1.5)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, ShrinkNearest0.875x, Zoom::Shrink, false, 0.875)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, ShrinkSmooth0.875x, Zoom::Shrink, true, 0.875)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, EnlargeNearestSweep, Zoom::Enlarge, false, 0.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, EnlargeSmoothSweep, Zoom::Enlarge, true, 0.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, ShrinkNearestSweep, Zoom::Shrink, false, 0.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, ShrinkSmoothSweep, Zoom::Shrink, true, 0.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, ShrinkNearestBackSweep, Zoom::ShrinkBack, false, 0.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, EnlargeSmoothPlane1.5x, Zoom::Enlarge, true, 1.5, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, ShrinkSmoothPlane0.875x, Zoom::Shrink, true, 0.875, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, EnlargeNearestPlane1.5x, Zoom::Enlarge, false, 1.5, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ZoomStep, ShrinkNearestPlane0.875x, Zoom::Shrink, false, 0.875, true)->Unit(benchmark::kMicrosecond);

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

// The character through a colour speed effect: the colour values applied
// to each of its pixels before the blend.
void ObjectColour(benchmark::State& state) {
  Screens s;
  Surface sprite = MakeFramePicture(kSpriteW, kSpriteH, true);
  uint8_t result = 0;
  zavo::ColourValues cv;
  cv.Light[0] = 90;
  cv.Value[2] = -40;
  cv.Sai[1] = 120;
  for (auto _ : state) {
    zavo::BlitColor(&s.display, 100, 80, &sprite, Rect{0, 0, kSpriteW, kSpriteH}, 255, cv,
                    zavo::kColourStepSource, nullptr, &result);
    benchmark::DoNotOptimize(result);
  }
  zavo::ReleaseSurface(&sprite);
}
BENCHMARK(ObjectColour)->Unit(benchmark::kMicrosecond);

// An object transition over the character's area: the new screen faded in
// at the progress, or wiped in through a moving mask, over the old.
void ObjectTransition(benchmark::State& state, bool mask) {
  Screens s;
  const Rect area{100, 80, 100 + kSpriteW, 80 + kSpriteH};
  uint8_t result = 0;
  int i = 0;
  for (auto _ : state) {
    const int step = i++ % 64;
    if (mask) {
      zavo::BlitMsk(&s.display, area.left, area.top, &s.work, area, &s.mask, step * 10 - 320, 0, 32, 127, &result);
    } else {
      zavo::BlitAlpha(&s.display, area.left, area.top, &s.work, area, uint8_t(step * 4), nullptr, &result);
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK_CAPTURE(ObjectTransition, fade, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ObjectTransition, mask, true)->Unit(benchmark::kMicrosecond);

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
    for (const char* name : {"FadeStep", "ColourFlashStep", "MaskWipeStep", "MaskWipeColourStep", "MaskMoveStep",
                             "ShakeStep", "ZoomStep/EnlargeNearest1.5x", "ZoomStep/EnlargeSmooth1.5x",
                             "ZoomStep/ShrinkNearest0.875x", "ZoomStep/ShrinkSmooth0.875x",
                             "ZoomStep/EnlargeNearestSweep", "ZoomStep/EnlargeSmoothSweep",
                             "ZoomStep/ShrinkNearestSweep", "ZoomStep/ShrinkSmoothSweep",
                             "ZoomStep/ShrinkNearestBackSweep", "ZoomStep/EnlargeNearestPlane1.5x",
                             "ZoomStep/EnlargeSmoothPlane1.5x", "ZoomStep/ShrinkNearestPlane0.875x",
                             "ZoomStep/ShrinkSmoothPlane0.875x", "ObjectBlitAlpha", "ObjectColour", "ObjectTransition/fade",
                             "ObjectTransition/mask", "ObjectSpin", "ObjectTransform/turn30_mode1",
                             "ObjectTransform/zoom_mode1", "ObjectTransform/turn30_mode2",
                             "ObjectTransform/turn30_mode7"}) {
      rows.push_back({name, ref});
    }
    r.PrintTable("effect step", rows, "us", 1e3);
    r.PrintTable("turned render", {{"ObjectTransform/turn30_mode1", "PixmanTransform/turn30_mode1"},
                                   {"ObjectTransform/turn30_mode7", "PixmanTransform/turn30_mode7"}},
                 "us", 1e3);
  });
}
