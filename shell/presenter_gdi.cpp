#include <SDL.h>

#include <algorithm>

#include "display/renderer.h"
#include "platform/thread.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/presenter.h"
#include "shell/process_state.h"

namespace zavo {

WindowPresenter g_WindowPresenter;

namespace {

inline void PutPixel(PaintTarget& dc, int x, int y, const uint8_t* bgr) {
  auto* p = reinterpret_cast<uint32_t*>(dc.Pixels + size_t(y) * size_t(dc.Pitch)) + x;
  *p = (uint32_t(bgr[2]) << dc.RedShift) | (uint32_t(bgr[1]) << dc.GreenShift) |
       (uint32_t(bgr[0]) << dc.BlueShift) | dc.Fill;
}

}  // namespace

bool BlitImageToDC(PaintTarget& dc, const Surface& image, int x, int y) {
  if (image.Empty()) return false;
  const int w = int(image.Width()), h = int(image.Height());
  const int x0 = std::max(x, 0), x1 = std::min(x + w, dc.Width);
  const int y0 = std::max(y, 0), y1 = std::min(y + h, dc.Height);
  if (dc.Pixels == nullptr || x0 >= x1 || y0 >= y1) return true;
  for (int ty = y0; ty < y1; ++ty) {
    const uint8_t* src = image.ColourRow(uint32_t(ty - y));
    for (int tx = x0; tx < x1; ++tx) PutPixel(dc, tx, ty, src + 3 * (tx - x));
  }
  return true;
}

bool StretchImageToDC(PaintTarget& dc, const Surface& image, int dx, int dy, int dw, int dh,
                      int sx, int sy, int sw, int sh) {
  if (image.Empty() || !image.IsDib()) return false;
  // The source rectangle is clipped to the picture; nothing to draw is not a failure.
  const int iw = int(image.Width()), ih = int(image.Height());
  if (dc.Pixels == nullptr || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return true;
  const int x0 = std::max(dx, 0), x1 = std::min(dx + dw, dc.Width);
  const int y0 = std::max(dy, 0), y1 = std::min(dy + dh, dc.Height);
  for (int ty = y0; ty < y1; ++ty) {
    const int srcY = sy + int((int64_t(ty - dy) * sh) / dh);
    if (srcY < 0 || srcY >= ih) continue;
    const uint8_t* row = image.ColourRow(uint32_t(srcY));
    for (int tx = x0; tx < x1; ++tx) {
      const int srcX = sx + int((int64_t(tx - dx) * sw) / dw);
      if (srcX < 0 || srcX >= iw) continue;
      PutPixel(dc, tx, ty, row + 3 * srcX);
    }
  }
  return true;
}

void FillTargetRect(PaintTarget& dc, const platform::Rect& r, uint8_t red, uint8_t green,
                    uint8_t blue) {
  const int x0 = std::max(r.left, 0), x1 = std::min(r.right, dc.Width);
  const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom, dc.Height);
  if (dc.Pixels == nullptr) return;
  const uint8_t bgr[3] = {blue, green, red};
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) PutPixel(dc, x, y, bgr);
  }
}

// Fills r with the picture repeated from (ox, oy), so a shaken picture's
// uncovered border continues it.
void TileTargetRect(PaintTarget& dc, const platform::Rect& r, const Surface& picture, int ox,
                    int oy) {
  const int w = int(picture.Width()), h = int(picture.Height());
  const int x0 = std::max(r.left, 0), x1 = std::min(r.right, dc.Width);
  const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom, dc.Height);
  if (dc.Pixels == nullptr || w <= 0 || h <= 0) return;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = picture.ColourRow(uint32_t(((y - oy) % h + h) % h));
    for (int x = x0; x < x1; ++x) PutPixel(dc, x, y, row + 3 * (((x - ox) % w + w) % w));
  }
}

void DrawMovieFrame(PaintTarget& dc, const MovieFrame& frame, const MoviePlacement& placement) {
  if (dc.Pixels == nullptr || frame.Width <= 0 || frame.Height <= 0 ||
      frame.Pixels.size() < size_t(frame.Width) * size_t(frame.Height) * 4) {
    return;
  }
  MoviePlacement p = placement;
  if (p.Width <= 0 || p.Height <= 0) p = MoviePlacement{0, 0, frame.Width, frame.Height};
  const int x0 = std::max(p.X, 0), x1 = std::min(p.X + p.Width, dc.Width);
  const int y0 = std::max(p.Y, 0), y1 = std::min(p.Y + p.Height, dc.Height);
  for (int ty = y0; ty < y1; ++ty) {
    const int sy = int(int64_t(ty - p.Y) * frame.Height / p.Height);
    const uint8_t* row = frame.Pixels.data() + size_t(sy) * size_t(frame.Width) * 4;
    for (int tx = x0; tx < x1; ++tx) {
      const int sx = int(int64_t(tx - p.X) * frame.Width / p.Width);
      PutPixel(dc, tx, ty, row + 4 * sx);
    }
  }
}

void WindowPresenter::RequestMovieRefresh() {
  const int64_t now = platform::PerfCounter();
  const int64_t last = lastMovieRefresh_.load();
  if (last != 0 && now - last < platform::PerfFrequency() / 100) return;
  lastMovieRefresh_.store(now);
  if (posted_.exchange(1) == 0) {
    if (!platform::PostMessage(g_MainWindow, kMsgPresent, 0, 0)) posted_.store(0);
  }
}

WindowPresenter::~WindowPresenter() { ReleaseSurface(&copy_); }

void WindowPresenter::Reset() {
  std::lock_guard lk(mutex_);
  ReleaseSurface(&copy_);
  pending_ = false;
}

void WindowPresenter::PresentFrame(const FrameToPresent& frame) {
  if (frame.Display == nullptr || frame.Display->Empty()) return;
  const int sx = frame.ShakeX, sy = frame.ShakeY;
  if (Direct3DMode.load() != 0 && g_Direct3DPresenter.HasObjects()) {
    g_Direct3DPresenter.UploadFrameRect(*frame.Display, frame.Area);
    g_Direct3DPresenter.Present(frame.View.x + sx, frame.View.y + sy, &frame.View);
    return;
  }
  const Surface& display = *frame.Display;
  {
    std::lock_guard lk(mutex_);
    const uint32_t w = display.Width(), h = display.Height();
    const bool fresh = copy_.Empty() || copy_.Width() != w || copy_.Height() != h;
    if (fresh && !CreateDibSurface(nullptr, &copy_, uint16_t(w), uint16_t(h))) return;
    // The changed area, clipped to the picture; a new copy takes everything.
    int left = 0, top = 0, right = int(w), bottom = int(h);
    if (!fresh) {
      left = std::max(frame.Area.left, 0);
      top = std::max(frame.Area.top, 0);
      right = std::min(frame.Area.right, int(w));
      bottom = std::min(frame.Area.bottom, int(h));
    }
    for (int y = top; y < bottom && left < right; ++y) {
      std::copy_n(display.ColourRow(uint32_t(y)) + 3 * left, size_t(3 * (right - left)),
                  copy_.ColourRow(uint32_t(y)) + 3 * left);
    }
    view_ = frame.View;
    x_ = frame.View.x + sx;
    y_ = frame.View.y + sy;
    scaled_ = frame.Scaled;
    shakeMargin_.clear();
    if (sx != 0 || sy != 0) shakeMargin_ = g_Renderer.ShakeMarginRegion;
    borderSet_ = g_Renderer.BorderBrush.Set;
    borderPattern_ = g_Renderer.BorderBrush.Pattern;
    border_[0] = g_Renderer.BorderBrush.Red;
    border_[1] = g_Renderer.BorderBrush.Green;
    border_[2] = g_Renderer.BorderBrush.Blue;
    pending_ = true;
  }
  if (posted_.exchange(1) == 0) {
    if (!platform::PostMessage(g_MainWindow, kMsgPresent, 0, 0)) posted_.store(0);
  }
}

void WindowPresenter::Service(platform::Window* window) {
  posted_.store(0);
  g_Direct3DPresenter.ServiceRequests();
  const bool movie = g_MoviePlayer.IsOpen();
  std::lock_guard lk(mutex_);
  if (!pending_ && !movie) return;
  pending_ = false;
  if (Direct3DMode.load() != 0 && g_Direct3DPresenter.HasObjects()) {
    if (movie) g_Direct3DPresenter.Represent();
    return;
  }
  DrawCopy(window);
}

bool WindowPresenter::Redraw(platform::Window* window) {
  std::lock_guard lk(mutex_);
  if (copy_.Empty()) return false;
  pending_ = false;
  DrawCopy(window);
  return true;
}

void WindowPresenter::PaintNow(platform::Window* window, const Surface& display,
                               const ViewRectT& view, int x, int y, bool scaled) {
  std::lock_guard lk(mutex_);
  const uint32_t w = display.Width(), h = display.Height();
  if (display.Empty()) return;
  if ((copy_.Empty() || copy_.Width() != w || copy_.Height() != h) &&
      !CreateDibSurface(nullptr, &copy_, uint16_t(w), uint16_t(h))) {
    return;
  }
  for (uint32_t row = 0; row < h; ++row) {
    std::copy_n(display.ColourRow(row), size_t(3) * w, copy_.ColourRow(row));
  }
  view_ = view;
  x_ = x;
  y_ = y;
  scaled_ = scaled;
  borderSet_ = g_Renderer.BorderBrush.Set;
  borderPattern_ = g_Renderer.BorderBrush.Pattern;
  border_[0] = g_Renderer.BorderBrush.Red;
  border_[1] = g_Renderer.BorderBrush.Green;
  border_[2] = g_Renderer.BorderBrush.Blue;
  shakeMargin_.clear();
  if (x != view.x || y != view.y) shakeMargin_ = g_Renderer.ShakeMarginRegion;
  pending_ = false;
  DrawCopy(window);
}

void WindowPresenter::DrawCopy(platform::Window* window) {
  if (copy_.Empty()) return;
  // The window surface and an accelerated renderer exclude each other: a
  // renderer left from accelerated presentation goes first.
  if (g_Direct3DPresenter.HasObjects()) g_Direct3DPresenter.Release();
  SDL_Window* sdl = platform::GetSdlWindow(window);
  if (sdl == nullptr) return;
  SDL_Surface* ws = SDL_GetWindowSurface(sdl);
  if (ws == nullptr || ws->format == nullptr || ws->format->BytesPerPixel != 4) return;
  if (SDL_MUSTLOCK(ws) && SDL_LockSurface(ws) != 0) return;
  PaintTarget dc;
  dc.Pixels = static_cast<uint8_t*>(ws->pixels);
  dc.Width = ws->w;
  dc.Height = ws->h;
  dc.Pitch = ws->pitch;
  dc.RedShift = ws->format->Rshift;
  dc.GreenShift = ws->format->Gshift;
  dc.BlueShift = ws->format->Bshift;
  dc.Fill = ws->format->Amask;
  // Everything around the picture takes the background colour.
  const uint8_t r = borderSet_ ? border_[0] : 0, g = borderSet_ ? border_[1] : 0,
                b = borderSet_ ? border_[2] : 0;
  const ViewRectT& v = view_;
  FillTargetRect(dc, {0, 0, dc.Width, v.y}, r, g, b);
  FillTargetRect(dc, {0, v.y + v.height, dc.Width, dc.Height}, r, g, b);
  FillTargetRect(dc, {0, v.y, v.x, v.y + v.height}, r, g, b);
  FillTargetRect(dc, {v.x + v.width, v.y, dc.Width, v.y + v.height}, r, g, b);
  for (const platform::Rect& m : shakeMargin_) {
    if (borderPattern_ && !scaled_) {
      TileTargetRect(dc, m, copy_, x_, y_);
    } else {
      FillTargetRect(dc, m, r, g, b);
    }
  }
  if (!scaled_) {
    BlitImageToDC(dc, copy_, x_, y_);
  } else {
    StretchImageToDC(dc, copy_, x_, y_, v.width, v.height, 0, 0, int(copy_.Width()),
                     int(copy_.Height()));
  }
  MoviePlacement placement;
  if (g_MoviePlayer.IsOpen() && g_MoviePlayer.LatestFrame(movie_, placement)) {
    DrawMovieFrame(dc, movie_, placement);
  }
  if (SDL_MUSTLOCK(ws)) SDL_UnlockSurface(ws);
  SDL_UpdateWindowSurface(sdl);
  ++gdiPresents_;
}

}  // namespace zavo
