// Composing a whole 1280x720 frame: an opaque background, six sprites with
// soft alpha edges and a half-transparent message window, all recomposed
// every frame (the whole screen dirty), as after a scene change.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "display/renderer.h"
#include "display/surface.h"
#include "shell/system_data.h"

namespace {

using zavo::Surface;

constexpr int kW = 1280, kH = 720;

Surface MakePicture(int w, int h, bool alpha) {
  Surface s;
  zavo::CreateSurface(&s, static_cast<uint16_t>(w), static_cast<uint16_t>(h), alpha);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = zavo::SurfacePixelAddr(&s, x, y);
      px[0] = static_cast<uint8_t>(x);
      px[1] = static_cast<uint8_t>(y);
      px[2] = static_cast<uint8_t>(x ^ y);
      if (!alpha) continue;
      // An opaque ellipse with a soft edge on a transparent ground.
      const double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
      const double d = std::sqrt(dx * dx + dy * dy);
      *zavo::SurfaceAlphaAddr(&s, x, y) =
          d < 0.9 ? 255 : d > 1.0 ? 0 : static_cast<uint8_t>((1.0 - d) * 2550);
    }
  }
  return s;
}

void Place(zavo::DisplayObject& o, Surface img, int x, int y, uint8_t alpha) {
  zavo::LayerSlot& s = o.SlotA;
  s.Displayed.Image = img;
  s.DestRect = {x, y, x + static_cast<int>(img.Width()), y + static_cast<int>(img.Height())};
  s.SourceRect = {0, 0, static_cast<int>(img.Width()), static_cast<int>(img.Height())};
  s.Alpha = alpha;
  o.TargetShown = 1;
}

void ComposeFrame(benchmark::State& state) {
  zavo::SystemSettings& settings = zavo::Settings();
  settings.ObjectCount = 16;
  settings.MskCount = 1;
  settings.CgBufferCount = 1;
  zavo::ViewRect = {0, 0, kW, kH};
  auto r = std::make_unique<zavo::Renderer>();
  r->Setup(nullptr, kW, kH);
  Place(r->Objects[0], MakePicture(kW, kH, false), 0, 0, 255);
  for (int i = 0; i < 6; ++i) {
    Place(r->Objects[1 + i], MakePicture(320, 560, true), 40 + i * 150, 100 + (i % 2) * 40, 255);
  }
  Place(r->Objects[7], MakePicture(1200, 200, false), 40, 500, 128);
  r->CommitVisibility();
  for (auto _ : state) {
    r->AddDirtyRect(r->ScreenRect);
    r->FramePending = 1;
    r->MakeNextFrameDue();
    r->RenderFrame();
    benchmark::DoNotOptimize(r->DisplayBuffer->Image.ColourBits);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(ComposeFrame)->Unit(benchmark::kMillisecond);

}  // namespace
