// Composing the typical frame of frame_scene.h (the whole screen dirty).
// display_bench measures the same frame beside the reference compositor.
#include <benchmark/benchmark.h>

#include "bench/frame_scene.h"

namespace {

void ComposeFrame(benchmark::State& state) {
  auto r = zavo::bench::MakeFrameScene();
  for (auto _ : state) {
    zavo::bench::RecomposeFrame(*r);
    benchmark::DoNotOptimize(r->DisplayBuffer->Image.ColourBits);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(ComposeFrame)->Unit(benchmark::kMillisecond);

}  // namespace
