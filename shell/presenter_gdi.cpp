/*
 * Gathers finished frames in a presentation copy under mutex_ and draws that copy, with a movie's
 * frame over it, into SDL's window surface. PresentFrame adds each frame's changed area and layout
 * to the shared state and posts kMsgPresent; Service clears the posted flag and calls DrawCopy,
 * which draws either everything or just what changed. PaintNow and Redraw set whole_ and call
 * DrawCopy directly. The drawing helpers clip to the target themselves, so callers may pass
 * rectangles lying partly or wholly outside it. While accelerated presentation is on and has its
 * objects, PresentFrame hands frames to g_Direct3DPresenter and leaves the copy alone.
 */
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "display/pixel_ops.h"
#include "display/renderer.h"
#include "platform/imgui_text_box.h"
#include "platform/thread.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/presenter.h"
#include "shell/process_state.h"

namespace zavo {

WindowPresenter g_WindowPresenter;

namespace {

// Does no clipping, so x and y must already lie inside the target. It reads three bytes, which
// lets it serve 24-bit picture rows and 32-bit movie pixels alike. With shifts 16, 8, 0 and Fill
// 0xFF000000, the bytes 1, 2, 3 become 0xFF030201.
inline void PutPixel(PaintTarget& dc, int x, int y, const uint8_t* bgr) {
  auto* p = reinterpret_cast<uint32_t*>(dc.Pixels + size_t(y) * size_t(dc.Pitch)) + x;
  *p = (uint32_t(bgr[2]) << dc.RedShift) | (uint32_t(bgr[1]) << dc.GreenShift) |
       (uint32_t(bgr[0]) << dc.BlueShift) | dc.Fill;
}

// Puts n pixels of a 24-bit row at (x, y); whole rows at once in the usual
// pixel layout (red, green, blue at bits 16, 8, 0).
void PutRow(PaintTarget& dc, int x, int y, const uint8_t* bgr, int n) {
  if (dc.RedShift == 16 && dc.GreenShift == 8 && dc.BlueShift == 0) {
    PixelsTo32(dc.Pixels + size_t(y) * size_t(dc.Pitch) + 4 * size_t(x), bgr, n, dc.Fill);
    return;
  }
  for (int i = 0; i < n; ++i) PutPixel(dc, x + i, y, bgr + 3 * i);
}

}  // namespace

bool BlitImageRectToDC(PaintTarget& dc, const Surface& image, int x, int y,
                       const platform::Rect& area) {
  if (image.Empty()) return false;
  const int w = int(image.Width()), h = int(image.Height());
  // Clips to the picture, the area and the target at once. With x = -10 and area.left = 5 the
  // candidates are -10, -5 and 0, so drawing starts at target column 0, which is picture column
  // 10.
  const int x0 = std::max({x, x + area.left, 0}), x1 = std::min({x + w, x + area.right, dc.Width});
  const int y0 = std::max({y, y + area.top, 0}), y1 = std::min({y + h, y + area.bottom, dc.Height});
  // A picture clipped away entirely still counts as success; false is kept for an empty Surface.
  if (dc.Pixels == nullptr || x0 >= x1 || y0 >= y1) return true;
  for (int ty = y0; ty < y1; ++ty) {
    PutRow(dc, x0, ty, image.ColourRow(uint32_t(ty - y)) + 3 * (x0 - x), x1 - x0);
  }
  return true;
}

bool BlitImageToDC(PaintTarget& dc, const Surface& image, int x, int y) {
  return BlitImageRectToDC(dc, image, x, y,
                           platform::Rect{0, 0, int(image.Width()), int(image.Height())});
}

// Picks the nearest source pixel by rounding down. The clip limits which target pixels are written
// but not how they map to the source, so redrawing a part gives the same pixels as drawing the
// whole.
bool StretchImageClippedToDC(PaintTarget& dc, const Surface& image, int dx, int dy, int dw, int dh,
                             int sx, int sy, int sw, int sh, const platform::Rect& clip) {
  if (image.Empty() || !image.IsDib()) return false;
  // The source rectangle is clipped to the picture; nothing to draw is not a failure.
  const int iw = int(image.Width()), ih = int(image.Height());
  if (dc.Pixels == nullptr || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return true;
  const int x0 = std::max({dx, clip.left, 0}), x1 = std::min({dx + dw, clip.right, dc.Width});
  const int y0 = std::max({dy, clip.top, 0}), y1 = std::min({dy + dh, clip.bottom, dc.Height});
  if (x0 >= x1 || y0 >= y1) return true;
  // The source column of every target column, worked out once per call.
  std::vector<int> cols(size_t(x1 - x0));
  // Stays true while each target column has a source column inside the picture. Columns outside
  // are left untouched in the target, so a row with such gaps must not be copied from the row
  // above, which would overwrite them.
  bool allInside = true;
  for (int tx = x0; tx < x1; ++tx) {
    // The product is taken in 64 bits so that large sizes cannot overflow it. Stretching 100
    // columns to 200, target offset 5 gives 5 * 100 / 200 = 2.
    const int srcX = sx + int((int64_t(tx - dx) * sw) / dw);
    cols[size_t(tx - x0)] = srcX;
    allInside = allInside && srcX >= 0 && srcX < iw;
  }
  int lastY = -1, lastTy = -1;
  for (int ty = y0; ty < y1; ++ty) {
    const int srcY = sy + int((int64_t(ty - dy) * sh) / dh);
    // Rows outside the picture leave the target as it was and do not count as a row to repeat.
    if (srcY < 0 || srcY >= ih) continue;
    uint8_t* out = dc.Pixels + size_t(ty) * size_t(dc.Pitch) + 4 * size_t(x0);
    // lastY starts at -1 and srcY is at least 0 here, so the first row drawn never takes this path
    // and lastTy is valid whenever it is used.
    if (srcY == lastY && allInside) {
      // An enlarged row repeats the row above it.
      std::memcpy(out, dc.Pixels + size_t(lastTy) * size_t(dc.Pitch) + 4 * size_t(x0),
                  4 * size_t(x1 - x0));
      lastTy = ty;
      continue;
    }
    const uint8_t* row = image.ColourRow(uint32_t(srcY));
    for (int tx = x0; tx < x1; ++tx) {
      const int srcX = cols[size_t(tx - x0)];
      if (srcX >= 0 && srcX < iw) PutPixel(dc, tx, ty, row + 3 * srcX);
    }
    lastY = srcY;
    lastTy = ty;
  }
  return true;
}

bool StretchImageToDC(PaintTarget& dc, const Surface& image, int dx, int dy, int dw, int dh,
                      int sx, int sy, int sw, int sh) {
  return StretchImageClippedToDC(dc, image, dx, dy, dw, dh, sx, sy, sw, sh,
                                 platform::Rect{0, 0, dc.Width, dc.Height});
}

// An empty or inverted rectangle, such as the strip above a picture that starts at y = 0, runs
// neither loop.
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

// Fills r with the picture, drawn w x h, repeated from (ox, oy): the
// border a shaken picture uncovers continues it as a pattern.
void TileTargetRect(PaintTarget& dc, const platform::Rect& r, const Surface& picture, int ox,
                    int oy, int w, int h) {
  const int pw = int(picture.Width()), ph = int(picture.Height());
  // Each tile is cut to r. The 1:1 draw needs r in the tile's own coordinates: for a tile at x =
  // -30 and r.left = 0 the area starts at picture column 30. The stretched draw takes r as it is,
  // since its clip is in target coordinates.
  ForEachTile(r, ox, oy, w, h, [&](int x, int y) {
    if (w == pw && h == ph) {
      BlitImageRectToDC(dc, picture, x, y, {r.left - x, r.top - y, r.right - x, r.bottom - y});
    } else {
      StretchImageClippedToDC(dc, picture, x, y, w, h, 0, 0, pw, ph, r);
    }
  });
}

platform::Rect DrawMovieFrame(PaintTarget& dc, const MovieFrame& frame,
                              const MoviePlacement& placement) {
  // The buffer must hold every row in full, because the row and column offsets below are not
  // checked again. A frame that fails this draws nothing and returns an empty area.
  if (dc.Pixels == nullptr || frame.Width <= 0 || frame.Height <= 0 ||
      frame.Pixels.size() < size_t(frame.Width) * size_t(frame.Height) * 4) {
    return {};
  }
  MoviePlacement p = placement;
  if (p.Width <= 0 || p.Height <= 0) p = MoviePlacement{0, 0, frame.Width, frame.Height};
  // Worked out wide: a script's placement may lie anywhere.
  const int x0 = int(std::max<int64_t>(p.X, 0));
  const int x1 = int(std::min<int64_t>(int64_t(p.X) + p.Width, dc.Width));
  const int y0 = int(std::max<int64_t>(p.Y, 0));
  const int y1 = int(std::min<int64_t>(int64_t(p.Y) + p.Height, dc.Height));
  if (x0 >= x1 || y0 >= y1) return {};
  const size_t rowBytes = size_t(frame.Width) * 4;
  if (frame.Width == p.Width && frame.Height == p.Height) {
    // A frame made at its placement's size: copied row by row.
    const bool usual = dc.RedShift == 16 && dc.GreenShift == 8 && dc.BlueShift == 0;
    for (int ty = y0; ty < y1; ++ty) {
      const uint8_t* src =
          frame.Pixels.data() + size_t(ty - p.Y) * rowBytes + 4 * size_t(x0 - p.X);
      if (usual) {
        auto* out = reinterpret_cast<uint32_t*>(dc.Pixels + size_t(ty) * size_t(dc.Pitch)) + x0;
        for (int i = 0; i < x1 - x0; ++i) {
          uint32_t v;
          std::memcpy(&v, src + 4 * i, 4);
          // On a little-endian machine the bytes blue, green, red, alpha read as one word already
          // have red at bit 16. Only the alpha byte has to go, replaced by the target's Fill.
          out[i] = (v & 0xFFFFFFu) | dc.Fill;
        }
      } else {
        for (int tx = x0; tx < x1; ++tx) PutPixel(dc, tx, ty, src + 4 * (tx - x0));
      }
    }
    return {x0, y0, x1, y1};
  }
  // The source byte of each target column, worked out once per frame.
  thread_local std::vector<uint32_t> columns;
  // The buffer belongs to the thread and keeps its memory between frames, so a movie of steady
  // size does not allocate for each one.
  columns.resize(size_t(x1 - x0));
  for (int tx = x0; tx < x1; ++tx) {
    // Holds byte offsets, not column numbers. For a frame 320 wide placed 640 wide, target offset
    // 101 gives column 50 and so byte 200.
    columns[size_t(tx - x0)] = uint32_t((int64_t(tx) - p.X) * frame.Width / p.Width) * 4;
  }
  const bool usual = dc.RedShift == 16 && dc.GreenShift == 8 && dc.BlueShift == 0;
  // An enlarged frame's rows that show the same source row repeat the row
  // drawn above them.
  int lastRow = -1;
  for (int ty = y0; ty < y1; ++ty) {
    const int sy = int((int64_t(ty) - p.Y) * frame.Height / p.Height);
    if (sy == lastRow) {
      uint8_t* out = dc.Pixels + size_t(ty) * size_t(dc.Pitch) + 4 * size_t(x0);
      // The row directly above is the right source: lastRow starts at -1, so the first row is
      // always drawn, and this loop skips no row, even when clipping starts in the middle of the
      // frame.
      std::memcpy(out, out - size_t(dc.Pitch), 4 * size_t(x1 - x0));
      continue;
    }
    lastRow = sy;
    const uint8_t* row = frame.Pixels.data() + size_t(sy) * rowBytes;
    if (usual) {
      auto* out = reinterpret_cast<uint32_t*>(dc.Pixels + size_t(ty) * size_t(dc.Pitch)) + x0;
      for (size_t i = 0; i < columns.size(); ++i) {
        uint32_t v;
        std::memcpy(&v, row + columns[i], 4);
        out[i] = (v & 0xFFFFFFu) | dc.Fill;
      }
    } else {
      for (int tx = x0; tx < x1; ++tx) PutPixel(dc, tx, ty, row + columns[size_t(tx - x0)]);
    }
  }
  return {x0, y0, x1, y1};
}

void WindowPresenter::RequestMovieRefresh() {
  // posted_ lets one message stand for several requests. If posting fails the flag is taken back;
  // left at 1, it would stop later requests and frames from posting.
  if (posted_.exchange(1) == 0) {
    if (!platform::PostMessage(g_MainWindow, kMsgPresent, 0, 0)) posted_.store(0);
  }
}

WindowPresenter::~WindowPresenter() { ReleaseSurface(&copy_); }

// posted_ is left alone: a message still on its way finds pending_ false and draws only if a movie
// is open.
void WindowPresenter::Reset() {
  std::lock_guard lk(mutex_);
  ReleaseSurface(&copy_);
  pending_ = false;
  whole_ = true;
  changed_ = {};
}

void WindowPresenter::SetLayout(const ViewRectT& view, int x, int y, bool scaled, bool shaking) {
  std::vector<platform::Rect> margin;
  // Without a shake the margin list stays empty, whatever region the renderer still holds.
  if (shaking) margin = g_Renderer.ShakeMarginRegion;
  const BorderBrushT& brush = g_Renderer.BorderBrush;
  auto same = [](const platform::Rect& a, const platform::Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  // Compared before the new values are stored below. A moved picture or a changed border affects
  // pixels outside the changed area, so a partial draw would leave old ones behind.
  const bool sameLayout =
      view.x == view_.x && view.y == view_.y && view.width == view_.width &&
      view.height == view_.height && x == x_ && y == y_ && scaled == scaled_ &&
      brush.Set == borderSet_ && brush.Pattern == borderPattern_ && brush.Red == border_[0] &&
      brush.Green == border_[1] &&
      brush.Blue == border_[2] && margin.size() == shakeMargin_.size() &&
      std::equal(margin.begin(), margin.end(), shakeMargin_.begin(), same);
  // Margins tiled with the picture change whenever the picture does.
  if (!sameLayout || (brush.Pattern && !margin.empty())) whole_ = true;
  view_ = view;
  x_ = x;
  y_ = y;
  scaled_ = scaled;
  shakeMargin_ = std::move(margin);
  borderSet_ = brush.Set;
  borderPattern_ = brush.Pattern;
  border_[0] = brush.Red;
  border_[1] = brush.Green;
  border_[2] = brush.Blue;
}

void WindowPresenter::PresentFrame(const FrameToPresent& frame) {
  if (frame.Display == nullptr || frame.Display->Empty()) return;
  const int sx = frame.ShakeX, sy = frame.ShakeY;
  // The accelerated path uploads and presents here, on the calling thread, and returns before the
  // copy, pending_ or the message are touched.
  if (Direct3DMode.load() != 0 && g_Direct3DPresenter.HasObjects()) {
    g_MoviePlayer.FramesAtPlacement.store(1);
    const BorderBrushT& brush = g_Renderer.BorderBrush;
    g_Direct3DPresenter.SetBorder(brush.Set, brush.Pattern, brush.Red, brush.Green, brush.Blue);
    g_Direct3DPresenter.UploadFrameRect(*frame.Display, frame.Area);
    g_Direct3DPresenter.Present(frame.View.x + sx, frame.View.y + sy, &frame.View);
    return;
  }
  const Surface& display = *frame.Display;
  {
    std::lock_guard lk(mutex_);
    const uint32_t w = display.Width(), h = display.Height();
    const bool fresh = copy_.Empty() || copy_.Width() != w || copy_.Height() != h;
    // When the copy cannot be made the frame is dropped, with no message posted and pending_
    // unchanged.
    if (fresh && !CreateDibSurface(nullptr, &copy_, uint16_t(w), uint16_t(h))) return;
    // The changed area, clipped to the picture; a new copy takes everything.
    int left = 0, top = 0, right = int(w), bottom = int(h);
    if (!fresh) {
      left = std::max(frame.Area.left, 0);
      top = std::max(frame.Area.top, 0);
      right = std::min(frame.Area.right, int(w));
      bottom = std::min(frame.Area.bottom, int(h));
    }
    // The test left < right belongs in the loop: for an empty area the negative width would turn
    // into a huge count when cast to size_t.
    for (int y = top; y < bottom && left < right; ++y) {
      std::copy_n(display.ColourRow(uint32_t(y)) + 3 * left, size_t(3 * (right - left)),
                  copy_.ColourRow(uint32_t(y)) + 3 * left);
    }
    if (fresh) whole_ = true;
    if (left < right && top < bottom) {
      const platform::Rect area{left, top, right, bottom};
      // Adds up the changes of frames the window has not shown yet, since several can arrive
      // before one draw. DrawCopy empties the area once it has drawn it.
      changed_ = RectEmpty(changed_) ? area : RectUnion(changed_, area);
    }
    SetLayout(frame.View, frame.View.x + sx, frame.View.y + sy, frame.Scaled, sx != 0 || sy != 0);
    pending_ = true;
  }
  if (posted_.exchange(1) == 0) {
    if (!platform::PostMessage(g_MainWindow, kMsgPresent, 0, 0)) posted_.store(0);
  }
}

void WindowPresenter::Service(platform::Window* window) {
  // Cleared before the copy is read, so a frame arriving from here on posts a new message.
  // Clearing it after the draw could swallow that message and leave the frame unshown.
  posted_.store(0);
  g_Direct3DPresenter.ServiceRequests();
  const bool movie = g_MoviePlayer.IsOpen();
  std::lock_guard lk(mutex_);
  // An open movie is drawn even without a new game frame, which is how RequestMovieRefresh takes
  // effect.
  if (!pending_ && !movie) return;
  pending_ = false;
  if (Direct3DMode.load() != 0 && g_Direct3DPresenter.HasObjects()) {
    g_MoviePlayer.FramesAtPlacement.store(1);
    // PresentFrame has already presented the game's frame on this path, so only an open movie
    // needs the picture shown again.
    if (movie) g_Direct3DPresenter.Represent();
    return;
  }
  DrawCopy(window);
}

bool WindowPresenter::Redraw(platform::Window* window, const ViewRectT& view, int x, int y,
                             bool scaled) {
  std::lock_guard lk(mutex_);
  if (copy_.Empty()) return false;
  // The draw below shows the newest copy, so a message still on its way has no frame left to draw.
  pending_ = false;
  // The shake is recognised by the corner differing from the view's own corner.
  SetLayout(view, x, y, scaled, x != view.x || y != view.y);
  whole_ = true;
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
  // No changed area is given here, so every row is taken over and whole_ is set to match.
  for (uint32_t row = 0; row < h; ++row) {
    std::copy_n(display.ColourRow(row), size_t(3) * w, copy_.ColourRow(row));
  }
  SetLayout(view, x, y, scaled, x != view.x || y != view.y);
  whole_ = true;
  pending_ = false;
  DrawCopy(window);
}

namespace {

// ceil(a / b) for a >= 0, b > 0.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

// Runs in a fixed order: release the renderer, get and lock the surface, draw, unlock, update the
// window. The early returns leave whole_ and changed_ as they are, so a draw that could not happen
// is made up for by the next one.
void WindowPresenter::DrawCopy(platform::Window* window) {
  const bool movie = g_MoviePlayer.IsOpen();
  // This presenter stretches a movie's frames as it draws them.
  g_MoviePlayer.FramesAtPlacement.store(0);
  // A movie shows even before the game has handed over a frame.
  if (copy_.Empty() && !movie) return;
  // The window surface and an accelerated renderer exclude each other: a
  // renderer left from accelerated presentation goes first.
  if (g_Direct3DPresenter.HasObjects()) {
    g_Direct3DPresenter.Release();
    // What the window shows no longer comes from its surface, so nothing drawn earlier can be
    // kept.
    whole_ = true;
  }
  SDL_Window* sdl = platform::GetSdlWindow(window);
  if (sdl == nullptr) return;
  SDL_Surface* ws = SDL_GetWindowSurface(sdl);
  // PutPixel and the row copies write 32-bit words, so other pixel sizes are turned away.
  if (ws == nullptr || ws->format == nullptr || ws->format->BytesPerPixel != 4) return;
  if (SDL_MUSTLOCK(ws) && SDL_LockSurface(ws) != 0) return;
  PaintTarget dc;
  // Read after locking, because SDL guarantees the pixel pointer of such a surface only while it
  // is locked.
  dc.Pixels = static_cast<uint8_t*>(ws->pixels);
  dc.Width = ws->w;
  dc.Height = ws->h;
  dc.Pitch = ws->pitch;
  dc.RedShift = ws->format->Rshift;
  dc.GreenShift = ws->format->Gshift;
  dc.BlueShift = ws->format->Bshift;
  // Setting all alpha bits makes each pixel opaque; the mask is 0 for a format without alpha.
  dc.Fill = ws->format->Amask;
  // Only the changed area, and a movie's frame over it, are drawn while the
  // window keeps what was drawn last: the same surface, the same layout.
  const bool whole = whole_ || ws != drawnSurface_ || ws->w != drawnWidth_ ||
                     ws->h != drawnHeight_;
  const ViewRectT& v = view_;
  if (whole) {
    // Everything around the picture takes the background colour; all of the
    // window does while no frame has been handed over.
    const uint8_t r = borderSet_ ? border_[0] : 0, g = borderSet_ ? border_[1] : 0,
                  b = borderSet_ ? border_[2] : 0;
    if (copy_.Empty()) {
      FillTargetRect(dc, {0, 0, dc.Width, dc.Height}, r, g, b);
    } else {
      // Four strips surround the view without overlapping. For a 640 x 480 view at (80, 60) in an
      // 800 x 600 window they are rows 0 to 60, rows 540 to 600, and between them columns 0 to 80
      // and 720 to 800.
      FillTargetRect(dc, {0, 0, dc.Width, v.y}, r, g, b);
      FillTargetRect(dc, {0, v.y + v.height, dc.Width, dc.Height}, r, g, b);
      FillTargetRect(dc, {0, v.y, v.x, v.y + v.height}, r, g, b);
      FillTargetRect(dc, {v.x + v.width, v.y, dc.Width, v.y + v.height}, r, g, b);
      // The strips follow the unshaken view, so what a shake uncovers inside it is filled
      // separately. This comes before the picture, which then covers any overlap.
      for (const platform::Rect& m : shakeMargin_) {
        if (borderPattern_) {
          TileTargetRect(dc, m, copy_, x_, y_, scaled_ ? v.width : int(copy_.Width()),
                         scaled_ ? v.height : int(copy_.Height()));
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
    }
    // Drawn last so that the movie lies over the picture.
    if (movie) {
      g_MoviePlayer.WithLatestFrame([&](const MovieFrame& frame, const MoviePlacement& placement) {
        DrawMovieFrame(dc, frame, placement);
      });
    }
    // SDL needs the surface unlocked before it copies it to the window.
    if (SDL_MUSTLOCK(ws)) SDL_UnlockSurface(ws);
    SDL_UpdateWindowSurface(sdl);
  } else {
    const platform::Rect& c = changed_;
    platform::Rect client{};
    if (!RectEmpty(c) && !scaled_) {
      BlitImageRectToDC(dc, copy_, x_, y_, c);
      client = platform::Rect{x_ + c.left, y_ + c.top, x_ + c.right, y_ + c.bottom};
    } else if (!RectEmpty(c)) {
      // The target columns whose source column floor((tx - x) * w / vw)
      // lies in the area, and likewise the rows.
      const int64_t w = copy_.Width(), h = copy_.Height();
      if (v.width > 0 && v.height > 0) {
        // Rounding up both ends gives exactly the target columns that show the area. With a
        // picture 320 wide in a view 480 wide, source column 10 (10 to 11) gives 15 to 17: columns
        // 15 and 16 map back to 10, and 17 maps to 11.
        client = platform::Rect{x_ + int(CeilDiv(int64_t(c.left) * v.width, w)),
                                y_ + int(CeilDiv(int64_t(c.top) * v.height, h)),
                                x_ + int(CeilDiv(int64_t(c.right) * v.width, w)),
                                y_ + int(CeilDiv(int64_t(c.bottom) * v.height, h))};
        // The full placement is passed with client as the clip; stretching just the changed part
        // by itself could round differently and leave seams.
        StretchImageClippedToDC(dc, copy_, x_, y_, v.width, v.height, 0, 0, int(w), int(h),
                                client);
      }
    }
    platform::Rect shown{};
    // Needed even if the movie has no new frame, since the changed area just drawn may have
    // covered part of it.
    if (movie) {
      g_MoviePlayer.WithLatestFrame([&](const MovieFrame& frame, const MoviePlacement& placement) {
        shown = DrawMovieFrame(dc, frame, placement);
      });
    }
    if (SDL_MUSTLOCK(ws)) SDL_UnlockSurface(ws);
    // The draws clipped for themselves, but client was worked out without regard to the window's
    // edges. The movie's area comes back already clipped.
    client = RectIntersect(client, platform::Rect{0, 0, dc.Width, dc.Height});
    SDL_Rect rects[2];
    int count = 0;
    // Two areas at most, which is the size of rects.
    for (const platform::Rect& area : {client, shown}) {
      if (RectEmpty(area)) continue;
      rects[count++] = SDL_Rect{area.left, area.top, area.Width(), area.Height()};
    }
    if (count > 0) SDL_UpdateWindowSurfaceRects(sdl, rects, count);
  }
  // Text boxes and lists the script opened lie over the picture.
  platform::DrawBoxOverlay(sdl, nullptr);
  whole_ = false;
  changed_ = {};
  // Kept only to be compared with the next surface, never read through, as SDL owns it and may
  // replace it when the window changes size.
  drawnSurface_ = ws;
  drawnWidth_ = ws->w;
  drawnHeight_ = ws->h;
  ++gdiPresents_;
}

}  // namespace zavo
