// Hand-over of a composed frame to the window.
//
// Renderer::RenderFrame composes into its display buffer and then, still
// holding SceneLock and PaintLock, passes the changed area here. The window
// side installs a presenter (accelerated or plain) with SetFramePresenter;
// while none is installed, frames are composed and not shown.
#pragma once

#include <atomic>
#include <cstdint>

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

// The main window's repaint state: 1 a repaint has begun that needs a new
// frame, 2 the paint is done, 0 nothing pending. The window procedure sets
// it; FramePacerThread puts it back to 0 after its time limits.
extern platform::Watched<uint8_t> RepaintState;

}  // namespace zavo
