// Decoding full-screen (1280 x 720) pictures from memory: ZEVAVI01 with a
// PNG or JPEG colour stream and a PNG alpha stream, and ZAVOCG00 for
// comparison. The pictures are generated here: a gradient with flat bands,
// as game backgrounds and standing pictures roughly are. The reference is
// libspng decoding the same PNG streams whole into RGB rows, the floor of a
// PNG picture's decode; the table after the run gives the ratios.
#include <benchmark/benchmark.h>
#include <spng.h>

#include <cstdint>
#include <vector>

#include "bench/ratios.h"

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

// The colour stream of a picture, and its alpha stream (alpha in every
// channel), as EncodeCG01 makes them (held upside down).
std::vector<uint8_t> PngStream(const zavo::RawPicture& p, bool alpha) {
  std::vector<uint8_t> rows(size_t(p.Width) * p.Height * 3);
  for (uint32_t y = 0; y < p.Height; ++y) {
    for (uint32_t x = 0; x < p.Width; ++x) {
      const size_t from = size_t(p.Height - 1 - y) * p.Width + x, to = 3 * (size_t(y) * p.Width + x);
      for (int c = 0; c < 3; ++c) rows[to + c] = alpha ? p.Alpha[from] : p.Bgr[3 * from + c];
    }
  }
  std::vector<uint8_t> out;
  zavo::EncodePictureStream(p.Width, p.Height, rows.data(), zavo::StreamFormat::Png, 0, out);
  return out;
}

bool SpngDecode(const std::vector<uint8_t>& png, std::vector<uint8_t>& out) {
  spng_ctx* ctx = spng_ctx_new(0);
  size_t size = 0;
  bool ok = ctx != nullptr && spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
            spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
  if (ok) {
    out.resize(size);
    ok = spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGB8, 0) == 0;
  }
  spng_ctx_free(ctx);
  return ok;
}

// The reference: libspng alone on the streams of the picture.
void SpngBench(benchmark::State& state, bool alpha) {
  const zavo::RawPicture p = MakeScreen(alpha);
  std::vector<std::vector<uint8_t>> streams = {PngStream(p, false)};
  if (alpha) streams.push_back(PngStream(p, true));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    for (const auto& s : streams) {
      if (!SpngDecode(s, out)) state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_SpngPng(benchmark::State& state) { SpngBench(state, false); }
void BM_SpngPngAlpha(benchmark::State& state) { SpngBench(state, true); }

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
BENCHMARK(BM_SpngPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpngPngAlpha)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zavo::bench::RunWithRatios(argc, argv, [](const zavo::bench::RatioReporter& r) {
    r.PrintTable("1280x720 decode",
                 {{"BM_DecodeCG01Png", "BM_SpngPng"},
                  {"BM_DecodeCG01PngAlpha", "BM_SpngPngAlpha"},
                  {"BM_DecodeCG01Jpeg", ""},
                  {"BM_DecodeCG00Alpha", ""},
                  {"BM_SpngPng", ""},
                  {"BM_SpngPngAlpha", ""}},
                 "ms", 1e6);
  });
}
