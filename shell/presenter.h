// The window side of frame presentation: the GDI-role primitives that put a
// Surface into a 32-bit pixel target (the window's surface), and the frame
// presenter that the renderer hands its finished frames to.
//
// SDL's window surface and renderer belong to the UI thread. The render
// thread therefore only copies the changed area of the frame, under the
// presenter's lock, into a presentation copy (GDI role) or the texture
// mirror (accelerated), and posts kMsgPresent, once until the UI thread has
// taken it; the UI thread then draws the latest copy.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/movie_player.h"
#include "display/presentation.h"
#include "display/surface.h"
#include "platform/ui.h"

namespace zavo {

// A 32-bit pixel target: rows top-down, Pitch bytes apart; a pixel is
// (red << RedShift) | (green << GreenShift) | (blue << BlueShift) | Fill.
struct PaintTarget {
  uint8_t* Pixels = nullptr;
  int Width = 0, Height = 0, Pitch = 0;
  int RedShift = 16, GreenShift = 8, BlueShift = 0;
  uint32_t Fill = 0;
};

// Draws the whole Surface 1:1 with its top row at y. False (nothing drawn)
// for an empty Surface.
bool BlitImageToDC(PaintTarget& dc, const Surface& image, int x, int y);
// The same, drawing only the area (picture coordinates) of the Surface.
bool BlitImageRectToDC(PaintTarget& dc, const Surface& image, int x, int y,
                       const platform::Rect& area);
// Draws the source rectangle of the Surface scaled into the destination
// rectangle. False for an empty Surface or one without a DIB holder.
bool StretchImageToDC(PaintTarget& dc, const Surface& image, int dx, int dy, int dw, int dh,
                      int sx, int sy, int sw, int sh);
// The same, drawing only the target pixels inside clip.
bool StretchImageClippedToDC(PaintTarget& dc, const Surface& image, int dx, int dy, int dw, int dh,
                             int sx, int sy, int sw, int sh, const platform::Rect& clip);
// Draws a movie frame (32-bit blue, green, red, alpha rows, top-down) into
// the placement: copied when it has the placement's size, else stretched
// into it; a placement without a size takes the frame's own size at (0, 0).
// Returns the target area drawn.
platform::Rect DrawMovieFrame(PaintTarget& dc, const MovieFrame& frame,
                              const MoviePlacement& placement);
// Fills rectangles of the target with a colour (clipped).
void FillTargetRect(PaintTarget& dc, const platform::Rect& r, uint8_t red, uint8_t green,
                    uint8_t blue);

// The presenter installed by the entry point.
class WindowPresenter : public FramePresenter {
 public:
  WindowPresenter() = default;
  ~WindowPresenter() override;

  // Render thread (SceneLock and PaintLock held): takes the frame over.
  void PresentFrame(const FrameToPresent& frame) override;
  // UI thread, on kMsgPresent: draws what the render thread handed over.
  void Service(platform::Window* window);
  // UI thread: paints the display buffer now (GDI role), as WM_PAINT does.
  // view: where the picture lies; (x, y) its corner with the shake offset.
  void PaintNow(platform::Window* window, const Surface& display, const ViewRectT& view, int x,
                int y, bool scaled);
  // UI thread: draws the last frame handed over again, placed as given (the
  // display server lost the window's pixels, or the window changed size).
  // False when no frame has been handed over.
  bool Redraw(platform::Window* window, const ViewRectT& view, int x, int y, bool scaled);
  // Any thread: asks the UI thread to show the picture again with the
  // movie's newest frame on it (once until the UI thread has taken it).
  void RequestMovieRefresh();
  // Frees the presentation copy.
  void Reset();

  // Test hook: GDI presents carried out.
  uint32_t GdiPresentCount() const { return gdiPresents_; }

 private:
  void DrawCopy(platform::Window* window);  // UI thread, mutex_ held
  // Takes over the placement (mutex_ held); a change redraws everything.
  void SetLayout(const ViewRectT& view, int x, int y, bool scaled, bool shaking);

  std::mutex mutex_;
  Surface copy_;  // DIB-section copy of the display buffer (GDI role)
  ViewRectT view_;
  int x_ = 0, y_ = 0;
  bool scaled_ = false;
  bool pending_ = false;
  std::vector<platform::Rect> shakeMargin_;
  bool borderSet_ = false;
  bool borderPattern_ = false;  // the shake border shows the picture tiled
  uint8_t border_[3] = {};  // red, green, blue
  std::atomic<uint8_t> posted_{0};
  uint32_t gdiPresents_ = 0;
  // What the window shows: the whole picture must be drawn again (whole_),
  // or only the area of the copy changed since (picture pixels), on the
  // window surface last drawn.
  bool whole_ = true;
  platform::Rect changed_;
  const void* drawnSurface_ = nullptr;
  int drawnWidth_ = 0, drawnHeight_ = 0;
};

extern WindowPresenter g_WindowPresenter;

}  // namespace zavo
