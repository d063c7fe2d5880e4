// Decoding full-screen (1280 x 720) pictures from memory: ZEVAVI01 with a
// PNG or JPEG colour stream and a PNG alpha stream, and ZAVOCG00 for
// comparison. The pictures are generated here: a gradient with flat bands,
// as game backgrounds and standing pictures roughly are.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "display/container_writer.h"
#include "display/containers.h"
#include "display/surface.h"

namespace {

zavo::RawPicture MakeScreen(bool alpha) {
  zavo::RawPicture p;
  p.Width = 1280;
  p.Height = 720;
  p.Bgr.resize(size_t(1280) * 720 * 3);
  if (alpha) p.Alpha.resize(size_t(1280) * 720);
  for (uint32_t y = 0; y < 720; ++y) {
    for (uint32_t x = 0; x < 1280; ++x) {
      const size_t i = size_t(y) * 1280 + x;
      const bool band = (y / 90) % 2 == 0;
      p.Bgr[3 * i] = static_cast<uint8_t>(band ? 40 : x / 5);
      p.Bgr[3 * i + 1] = static_cast<uint8_t>(band ? 80 : y / 3);
      p.Bgr[3 * i + 2] = static_cast<uint8_t>(band ? 120 : (x + y) / 8);
      if (alpha) p.Alpha[i] = static_cast<uint8_t>(x < 640 ? 255 : (x - 640) * 255 / 640);
    }
  }
  return p;
}

void DecodeCG01Bench(benchmark::State& state, zavo::StreamFormat format, bool alpha) {
  const std::vector<uint8_t> file = zavo::EncodeCG01(MakeScreen(alpha), format, 90);
  zavo::Surface s;
  for (auto _ : state) {
    if (!zavo::DecodeCG01(&s, file.data(), file.size())) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(s.ColourBits);
  }
  zavo::ReleaseSurface(&s);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
  state.counters["file_bytes"] = static_cast<double>(file.size());
}

void BM_DecodeCG01Png(benchmark::State& state) { DecodeCG01Bench(state, zavo::StreamFormat::Png, false); }
void BM_DecodeCG01PngAlpha(benchmark::State& state) { DecodeCG01Bench(state, zavo::StreamFormat::Png, true); }
void BM_DecodeCG01Jpeg(benchmark::State& state) { DecodeCG01Bench(state, zavo::StreamFormat::Jpeg, false); }

void BM_DecodeCG00Alpha(benchmark::State& state) {
  const std::vector<uint8_t> file = zavo::EncodeCG00(MakeScreen(true));
  zavo::Surface s;
  for (auto _ : state) {
    if (!zavo::DecodeCG00(&s, file.data(), file.size())) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(s.ColourBits);
  }
  zavo::ReleaseSurface(&s);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

BENCHMARK(BM_DecodeCG01Png)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeCG01PngAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeCG01Jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeCG00Alpha)->Unit(benchmark::kMillisecond);

}  // namespace
