// Blitter throughput on a 1280x720 frame: BlitAlpha, BlitScaled,
// BlitSmooth and the typical composed frame beside a reference compositor's
// OVER of an a8r8g8b8 picture and a plain copy of the frame bytes. Each
// full-frame case runs hot (its pictures in the cache from the last
// iteration) and cold (the caches flushed before each iteration, as when
// the frame is drawn once after other work). After the run the median times
// are printed with their ratios to the reference and to the copy, medians
// of the same interleaved run.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/frame_scene.h"
#include "bench/ratios.h"
#include "display/blit.h"
#include "display/surface.h"
#include "shell/presenter.h"

namespace {

using zavo::Surface;
using zavo::platform::Rect;

constexpr int kW = 1280, kH = 720;
constexpr double kMegapixels = kW * kH / 1e6;

enum class Pattern { Mixed, Sprite };

// Alpha of a test picture: "mixed" varies at every pixel (every pixel needs
// the full blend); "sprite" is an opaque disc with a soft edge on a
// transparent ground (the common case of a character picture).
uint8_t AlphaAt(Pattern p, int x, int y, int w, int h) {
  if (p == Pattern::Mixed) return static_cast<uint8_t>(x * 7 + y * 13);
  const double dx = x - w / 2.0, dy = y - h / 2.0;
  const double r = std::sqrt(dx * dx + dy * dy), edge = h * 0.45;
  if (r < edge - 8) return 255;
  if (r > edge + 8) return 0;
  return static_cast<uint8_t>((edge + 8 - r) * 255 / 16);
}

struct Picture {
  Surface s;
  // seed changes the colours, so that two pictures differ at every pixel.
  Picture(int w, int h, bool alpha, Pattern p = Pattern::Mixed, int seed = 0) {
    zavo::CreateSurface(&s, static_cast<uint16_t>(w), static_cast<uint16_t>(h), alpha);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* px = zavo::SurfacePixelAddr(&s, x, y);
        px[0] = static_cast<uint8_t>(x + seed);
        px[1] = static_cast<uint8_t>(y + seed);
        px[2] = static_cast<uint8_t>((x ^ y) + seed);
        if (alpha) *zavo::SurfaceAlphaAddr(&s, x, y) = AlphaAt(p, x, y, w, h);
      }
    }
  }
  ~Picture() { zavo::ReleaseSurface(&s); }
};

void Frame(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kW * kH); }

// Cold: the caches are flushed, untimed, before the iteration.
void Prepare(benchmark::State& state, bool cold) {
  if (!cold) return;
  state.PauseTiming();
  zavo::bench::EvictCaches();
  state.ResumeTiming();
}

void BlitAlphaBench(benchmark::State& state, Pattern p, bool cold) {
  Picture src(kW, kH, true, p), dst(kW, kH, false);
  for (auto _ : state) {
    Prepare(state, cold);
    zavo::BlitAlpha(&dst.s, 0, 0, &src.s, Rect{0, 0, kW, kH}, 255, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

// Whole-screen fade: no alpha plane, one alpha, with the result byte.
void BlitAlphaFade(benchmark::State& state, bool cold) {
  Picture src(kW, kH, false), dst(kW, kH, false, Pattern::Mixed, 77);
  uint8_t result = 0;
  for (auto _ : state) {
    Prepare(state, cold);
    zavo::BlitAlpha(&dst.s, 0, 0, &src.s, Rect{0, 0, kW, kH}, 100, nullptr, &result);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

// A half-size picture with alpha scaled up to the whole frame.
void BlitScaledBench(benchmark::State& state, bool cold) {
  Picture src(kW / 2, kH / 2, true), dst(kW, kH, false);
  for (auto _ : state) {
    Prepare(state, cold);
    zavo::BlitScaled(&dst.s, Rect{0, 0, kW, kH}, &src.s, Rect{0, 0, kW / 2, kH / 2}, 255, nullptr,
                     nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

void BlitSmoothBench(benchmark::State& state, bool cold) {
  Picture src(kW / 2, kH / 2, true), dst(kW, kH, false);
  for (auto _ : state) {
    Prepare(state, cold);
    zavo::BlitSmooth(&dst.s, Rect{0, 0, kW, kH}, &src.s, Rect{0, 0, kW / 2, kH / 2}, 255, nullptr,
                     nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

// The reference: OVER of a premultiplied a8r8g8b8 picture with the same
// colours and alphas onto an x8r8g8b8 frame.
void PixmanOverBench(benchmark::State& state, Pattern p, bool cold) {
  std::vector<uint32_t> src(static_cast<size_t>(kW) * kH), dst(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const uint32_t a = AlphaAt(p, x, y, kW, kH);
      const uint32_t r = ((x ^ y) & 255) * a / 255, g = (y & 255) * a / 255, b = (x & 255) * a / 255;
      src[static_cast<size_t>(y) * kW + x] = a << 24 | r << 16 | g << 8 | b;
      dst[static_cast<size_t>(y) * kW + x] = 0xff000000u | static_cast<uint32_t>(x * 3 + y);
    }
  }
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src.data(), kW * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, dst.data(), kW * 4);
  for (auto _ : state) {
    Prepare(state, cold);
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  Frame(state);
}

// A plain copy of the frame's bytes (24-bit rows).
void FrameCopy(benchmark::State& state, bool cold) {
  Picture src(kW, kH, false), dst(kW, kH, false);
  const size_t bytes = static_cast<size_t>(src.s.Stride()) * kH;
  for (auto _ : state) {
    Prepare(state, cold);
    std::memcpy(dst.s.ColourBits, src.s.ColourBits, bytes);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

// The window presenter's conversion of a whole frame into a 32-bit window
// surface (a present converts only the changed area; this is the most).
void FrameToWindow(benchmark::State& state, bool cold) {
  Picture src(kW, kH, false);
  std::vector<uint32_t> window(static_cast<size_t>(kW) * kH);
  zavo::PaintTarget dc;
  dc.Pixels = reinterpret_cast<uint8_t*>(window.data());
  dc.Width = kW;
  dc.Height = kH;
  dc.Pitch = kW * 4;
  for (auto _ : state) {
    Prepare(state, cold);
    zavo::BlitImageToDC(dc, src.s, 0, 0);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

// The background fill of a whole frame.
void FillFrame(benchmark::State& state, bool cold) {
  Picture dst(kW, kH, false);
  for (auto _ : state) {
    Prepare(state, cold);
    zavo::FillSurfaceRect(&dst.s, 0, 0, kW, kH, 10, 20, 30);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

// The typical frame of frame_scene.h: composition, background included.
void ComposeFrame(benchmark::State& state) {
  auto r = zavo::bench::MakeFrameScene();
  for (auto _ : state) {
    zavo::bench::RecomposeFrame(*r);
    benchmark::DoNotOptimize(r->DisplayBuffer->Image.ColourBits);
  }
  Frame(state);
}

// Each full-frame case hot and cold.
#define FULL_FRAME(fn, name, ...)                                  \
  BENCHMARK_CAPTURE(fn, name##_hot, __VA_ARGS__ __VA_OPT__(, ) false); \
  BENCHMARK_CAPTURE(fn, name##_cold, __VA_ARGS__ __VA_OPT__(, ) true)
FULL_FRAME(BlitAlphaBench, Mixed, Pattern::Mixed);
FULL_FRAME(BlitAlphaBench, Sprite, Pattern::Sprite);
FULL_FRAME(BlitAlphaFade, Fade);
FULL_FRAME(BlitScaledBench, Half);
FULL_FRAME(BlitSmoothBench, Half);
FULL_FRAME(PixmanOverBench, Mixed, Pattern::Mixed);
FULL_FRAME(PixmanOverBench, Sprite, Pattern::Sprite);
FULL_FRAME(FrameCopy, Bytes);
FULL_FRAME(FrameToWindow, Whole);
FULL_FRAME(FillFrame, Whole);
BENCHMARK(ComposeFrame);

}  // namespace

int main(int argc, char** argv) {
  return zavo::bench::RunWithRatios(argc, argv, [](const zavo::bench::RatioReporter& r) {
    for (const char* heat : {"hot", "cold"}) {
      const std::string h = std::string("_") + heat;
      const std::string mixed = "PixmanOverBench/Mixed" + h, sprite = "PixmanOverBench/Sprite" + h;
      const std::string copy = "FrameCopy/Bytes" + h;
      const std::vector<zavo::bench::RatioRow> cases = {
          {"BlitAlphaBench/Mixed" + h, mixed},   {"BlitAlphaBench/Sprite" + h, sprite},
          {"BlitAlphaFade/Fade" + h, mixed},     {"BlitScaledBench/Half" + h, mixed},
          {"BlitSmoothBench/Half" + h, mixed},   {"FrameToWindow/Whole" + h, mixed},
          {"FillFrame/Whole" + h, mixed},        {mixed, ""},
          {sprite, ""},                          {copy, ""},
      };
      r.PrintTable(("1280x720 frame, " + std::string(heat) + ", x reference compositor").c_str(), cases, "ms",
                   1e6);
      std::vector<zavo::bench::RatioRow> byCopy;
      for (const auto& c : cases) {
        if (c.name != copy) byCopy.push_back({c.name, copy});
      }
      r.PrintTable(("1280x720 frame, " + std::string(heat) + ", x plain copy").c_str(), byCopy, "ms", 1e6);
    }
    r.PrintTable("typical frame", {{"ComposeFrame", "PixmanOverBench/Mixed_hot"}}, "ms", 1e6);
  });
}
