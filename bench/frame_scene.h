// The typical frame measured by the benchmarks: a 1280x720 screen with an
// opaque background, six sprites with soft alpha edges and a half-transparent
// message window, all recomposed every frame (the whole screen dirty), as
// after a scene change.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>

#include "display/renderer.h"
#include "display/surface.h"
#include "shell/system_data.h"

namespace zavo::bench {

constexpr int kFrameW = 1280, kFrameH = 720;

// A picture as games have them: colour gradients and, with alpha, an opaque
// body with a soft edge on a transparent ground. GDI+-backed on request
// (the kind transforms make and load), its alpha bitmap's three bytes alike.
// A different seed gives different colours at every pixel.
inline Surface MakeFramePicture(int w, int h, bool alpha, bool gdiplus = false, int seed = 0) {
  Surface s;
  if (gdiplus) {
    CreateGdiplusSurface(&s, static_cast<uint16_t>(w), static_cast<uint16_t>(h), alpha);
  } else {
    CreateSurface(&s, static_cast<uint16_t>(w), static_cast<uint16_t>(h), alpha);
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = SurfacePixelAddr(&s, x, y);
      px[0] = static_cast<uint8_t>(x + seed);
      px[1] = static_cast<uint8_t>(y + seed);
      px[2] = static_cast<uint8_t>((x ^ y) + seed);
      if (!alpha) continue;
      // An opaque ellipse with a soft edge on a transparent ground.
      const double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
      const double d = std::sqrt(dx * dx + dy * dy);
      const uint8_t a = d < 0.9 ? 255 : d > 1.0 ? 0 : static_cast<uint8_t>((1.0 - d) * 2550);
      std::memset(SurfaceAlphaAddr(&s, x, y), a, s.AlphaStep());
    }
  }
  return s;
}

inline void PlaceFramePicture(DisplayObject& o, Surface img, int x, int y, uint8_t alpha) {
  LayerSlot& s = o.SlotA;
  s.Displayed.Image = img;
  s.DestRect = {x, y, x + static_cast<int>(img.Width()), y + static_cast<int>(img.Height())};
  s.SourceRect = {0, 0, static_cast<int>(img.Width()), static_cast<int>(img.Height())};
  s.Alpha = alpha;
  o.TargetShown = 1;
}

// A renderer holding the scene, ready for RecomposeFrame.
inline std::unique_ptr<Renderer> MakeFrameScene() {
  SystemSettings& settings = Settings();
  settings.ObjectCount = 16;
  settings.MskCount = 1;
  settings.CgBufferCount = 1;
  ViewRect = {0, 0, kFrameW, kFrameH};
  auto r = std::make_unique<Renderer>();
  r->Setup(nullptr, kFrameW, kFrameH);
  PlaceFramePicture(r->Objects[0], MakeFramePicture(kFrameW, kFrameH, false), 0, 0, 255);
  for (int i = 0; i < 6; ++i) {
    PlaceFramePicture(r->Objects[1 + i], MakeFramePicture(320, 560, true), 40 + i * 150,
                      100 + (i % 2) * 40, 255);
  }
  PlaceFramePicture(r->Objects[7], MakeFramePicture(1200, 200, false), 40, 500, 128);
  r->CommitVisibility();
  return r;
}

// Composes one frame with the whole screen dirty.
inline void RecomposeFrame(Renderer& r) {
  r.AddDirtyRect(r.ScreenRect);
  r.FramePending = 1;
  r.MakeNextFrameDue();
  r.RenderFrame();
}

}  // namespace zavo::bench
