// Blitter throughput on a 1280x720 frame: BlitAlpha, BlitScaled,
// BlitSmooth and the typical composed frame beside a reference compositor's
// OVER of an a8r8g8b8 picture and a plain copy of the frame bytes. After the
// run the median times are printed per megapixel with their ratios to the
// reference and to the copy. Each case runs several repetitions, interleaved
// at random (unless the command line says otherwise), so that a busy
// machine slows every case alike and the ratios compare one run's medians.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/frame_scene.h"
#include "display/blit.h"
#include "display/surface.h"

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

void BlitAlphaBench(benchmark::State& state, Pattern p) {
  Picture src(kW, kH, true, p), dst(kW, kH, false);
  for (auto _ : state) {
    zavo::BlitAlpha(&dst.s, 0, 0, &src.s, Rect{0, 0, kW, kH}, 255, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  Frame(state);
}
void BM_BlitAlpha_Mixed(benchmark::State& state) { BlitAlphaBench(state, Pattern::Mixed); }
void BM_BlitAlpha_Sprite(benchmark::State& state) { BlitAlphaBench(state, Pattern::Sprite); }

// Whole-screen fade: no alpha plane, one alpha, with the result byte.
void BM_BlitAlpha_Fade(benchmark::State& state) {
  Picture src(kW, kH, false), dst(kW, kH, false, Pattern::Mixed, 77);
  uint8_t result = 0;
  for (auto _ : state) {
    zavo::BlitAlpha(&dst.s, 0, 0, &src.s, Rect{0, 0, kW, kH}, 100, nullptr, &result);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

// A half-size picture with alpha scaled up to the whole frame.
void BM_BlitScaled(benchmark::State& state) {
  Picture src(kW / 2, kH / 2, true), dst(kW, kH, false);
  for (auto _ : state) {
    zavo::BlitScaled(&dst.s, Rect{0, 0, kW, kH}, &src.s, Rect{0, 0, kW / 2, kH / 2}, 255, nullptr,
                     nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

void BM_BlitSmooth(benchmark::State& state) {
  Picture src(kW / 2, kH / 2, true), dst(kW, kH, false);
  for (auto _ : state) {
    zavo::BlitSmooth(&dst.s, Rect{0, 0, kW, kH}, &src.s, Rect{0, 0, kW / 2, kH / 2}, 255, nullptr,
                     nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

// The reference: OVER of a premultiplied a8r8g8b8 picture with the same
// colours and alphas onto an x8r8g8b8 frame.
void PixmanOverBench(benchmark::State& state, Pattern p) {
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
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  Frame(state);
}
void BM_PixmanOver_Mixed(benchmark::State& state) { PixmanOverBench(state, Pattern::Mixed); }
void BM_PixmanOver_Sprite(benchmark::State& state) { PixmanOverBench(state, Pattern::Sprite); }

// A plain copy of the frame's bytes (24-bit rows).
void BM_FrameCopy(benchmark::State& state) {
  Picture src(kW, kH, false), dst(kW, kH, false);
  const size_t bytes = static_cast<size_t>(src.s.Stride()) * kH;
  for (auto _ : state) {
    std::memcpy(dst.s.ColourBits, src.s.ColourBits, bytes);
    benchmark::ClobberMemory();
  }
  Frame(state);
}

// The typical frame of frame_scene.h: composition, background included.
void BM_ComposeFrame(benchmark::State& state) {
  auto r = zavo::bench::MakeFrameScene();
  for (auto _ : state) {
    zavo::bench::RecomposeFrame(*r);
    benchmark::DoNotOptimize(r->DisplayBuffer->Image.ColourBits);
  }
  Frame(state);
}

BENCHMARK(BM_BlitAlpha_Mixed);
BENCHMARK(BM_BlitAlpha_Sprite);
BENCHMARK(BM_BlitAlpha_Fade);
BENCHMARK(BM_BlitScaled);
BENCHMARK(BM_BlitSmooth);
BENCHMARK(BM_PixmanOver_Mixed);
BENCHMARK(BM_PixmanOver_Sprite);
BENCHMARK(BM_FrameCopy);
BENCHMARK(BM_ComposeFrame);

// Keeps the console output and gathers each benchmark's time per frame of
// every repetition; the ratios compare the medians of this one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const double ns =
          r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        times_[name].push_back(ns);
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians_[name] = ns;  // used when only aggregates are reported
      }
    }
  }

  // The median of the repetitions (the mean of the middle two for an even
  // count); the reported median aggregate when no repetition was seen.
  double Median(const std::string& name) const {
    auto it = times_.find(name);
    if (it != times_.end() && !it->second.empty()) {
      std::vector<double> t = it->second;
      std::sort(t.begin(), t.end());
      const size_t n = t.size();
      return n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    }
    auto m = medians_.find(name);
    return m == medians_.end() ? 0.0 : m->second;
  }

  void PrintRatios() const {
    auto get = [this](const char* name) { return Median(name); };
    const double copy = get("BM_FrameCopy");
    struct Row {
      const char* name;
      const char* reference;
    };
    const Row rows[] = {
        {"BM_BlitAlpha_Mixed", "BM_PixmanOver_Mixed"},
        {"BM_BlitAlpha_Sprite", "BM_PixmanOver_Sprite"},
        {"BM_BlitAlpha_Fade", "BM_PixmanOver_Mixed"},
        {"BM_BlitScaled", "BM_PixmanOver_Mixed"},
        {"BM_BlitSmooth", "BM_PixmanOver_Mixed"},
        {"BM_ComposeFrame", "BM_PixmanOver_Mixed"},
        {"BM_PixmanOver_Mixed", nullptr},
        {"BM_PixmanOver_Sprite", nullptr},
        {"BM_FrameCopy", nullptr},
    };
    std::printf("\n%-22s %12s %14s %12s   (medians)\n", "per 1280x720 frame", "ms/Mpx",
                "x reference", "x copy");
    for (const auto& row : rows) {
      const double t = get(row.name);
      if (t == 0.0) continue;
      const double ref = row.reference != nullptr ? get(row.reference) : 0.0;
      std::printf("%-22s %12.3f", row.name, t / 1e6 / kMegapixels);
      if (ref > 0.0) {
        std::printf(" %14.2f", t / ref);
      } else {
        std::printf(" %14s", "-");
      }
      if (copy > 0.0) std::printf(" %12.2f", t / copy);
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults that the command line can override: nine repetitions of each
  // case, interleaved.
  std::vector<char*> args(argv, argv + argc);
  auto given = [&](const char* flag) {
    return std::any_of(args.begin() + 1, args.end(),
                       [flag](const char* a) { return std::strncmp(a, flag, std::strlen(flag)) == 0; });
  };
  static char reps[] = "--benchmark_repetitions=9";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!given("--benchmark_repetitions")) args.push_back(reps);
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
