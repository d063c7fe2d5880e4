// Hand-over of a composed frame to the window.
//
// Renderer::RenderFrame composes into its display buffer and then, still
// holding SceneLock and PaintLock, passes the changed area here. The window
// side installs a presenter (accelerated or plain) with SetFramePresenter;
// while none is installed, frames are composed and not shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/ui.h"
#include "platform/wake.h"

namespace zavo {

struct Surface;

// Where the game picture lies in the client area.
struct ViewRectT {
  int x = 0, y = 0, width = 0, height = 0;
};

struct FrameToPresent {
  const Surface* Display = nullptr;  // the renderer's display buffer
  platform::Rect Area;               // changed area, game pixels (may be empty)
  platform::Rect ClientArea;         // the same mapped into the client area
  ViewRectT View;                    // placement of the picture
  bool Scaled = false;               // the view differs from the game size
  int ShakeX = 0, ShakeY = 0;        // shake offset in client pixels
  int GameWidth = 0, GameHeight = 0;
};

class FramePresenter {
 public:
  virtual ~FramePresenter() = default;
  // Shows frame.Area of the display buffer at frame.View moved by the shake
  // offset. Called on the render thread with SceneLock and PaintLock held.
  virtual void PresentFrame(const FrameToPresent& frame) = 0;
};

// Installs the presenter (null: none). The presenter must outlive its use;
// remove it (null) before destroying it.
void SetFramePresenter(FramePresenter* presenter);
FramePresenter* GetFramePresenter();
// Passes the frame to the installed presenter; does nothing without one.
void PresentFrame(const FrameToPresent& frame);

// A shaken picture: the part of `view` that the view moved by (dx, dy) still
// covers (empty when it leaves the view), and the strips it uncovers (none
// when it does not move).
platform::Rect MovedWithin(const platform::Rect& view, int dx, int dy);
std::vector<platform::Rect> UncoveredStrips(const platform::Rect& view, int dx, int dy);

// Calls f(x, y) with the corner of every w x h tile of a pattern laid from
// (x0, y0) that meets r. Nothing for an empty r or tile.
template <typename F>
void ForEachTile(const platform::Rect& r, int x0, int y0, int w, int h, F&& f) {
  if (w <= 0 || h <= 0 || r.right <= r.left || r.bottom <= r.top) return;
  auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const int64_t i0 = floorDiv(int64_t(r.left) - x0, w), i1 = floorDiv(int64_t(r.right) - 1 - x0, w);
  const int64_t j0 = floorDiv(int64_t(r.top) - y0, h), j1 = floorDiv(int64_t(r.bottom) - 1 - y0, h);
  for (int64_t j = j0; j <= j1; ++j) {
    for (int64_t i = i0; i <= i1; ++i) f(int(x0 + i * w), int(y0 + j * h));
  }
}

// The main window's repaint state: 1 a repaint has begun that needs a new
// frame, 2 the paint is done, 0 nothing pending. The window procedure sets
// it; FramePacerThread puts it back to 0 after its time limits.
extern platform::Watched<uint8_t> RepaintState;

}  // namespace zavo
