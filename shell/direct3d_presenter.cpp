/*
 * Keeps a 32-bit copy of the game picture in memory and draws it into the window through SDL.
 * Uploads fill that copy under PresenterLock from whichever thread calls; textures and renderers
 * are left to the UI thread. Another thread's present, reset or release is only noted, and one
 * posted message leads to ServiceRequests, which carries the work out. Create must succeed before
 * an upload has effect, and a frame must be uploaded before Present draws. A texture reset drops
 * the picture, so a new upload has to follow it.
 */
#include "shell/direct3d_presenter.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "display/pixel_ops.h"
#include "display/renderer.h"
#include "display/surface.h"
#include "platform/imgui_text_box.h"
#include "shell/config.h"
#include "shell/game_clock.h"

namespace zavo {

namespace {

// The view, or the client area when none is given.
platform::Rect ViewArea(platform::Window* window, const ViewRectT* view) {
  // The view comes as position and size, while Rect holds edges: a 640 by 480 view at 10, 20
  // becomes 10, 20, 650, 500.
  if (view != nullptr) return {view->x, view->y, view->x + view->width, view->y + view->height};
  const platform::Rect client = platform::GetClientRect(window);
  return {0, 0, client.Width(), client.Height()};
}

}  // namespace

// The window's destruction releases the SDL objects on the UI thread; by the
// time the global presenter goes, SDL itself has been shut down and anything
// left belongs to it.
Direct3DPresenter::~Direct3DPresenter() = default;

// Leaves the SDL pointers, both graveyards and the posted mark alone, so Release must move the
// pointers away first.
void Direct3DPresenter::SetDefaults() {
  StretchScreen.store(0);
  Window = nullptr;
  WindowStyle = 0;
  OuterWidth = 1024;
  OuterHeight = 768;
  FrameExtraWidth = FrameExtraHeight = 0;
  GameWidth = GameHeight = 0;
  TitleBarShown.store(0);
  TextureWidth = TextureHeight = 1;
  BackBufferWidth = BackBufferHeight = 0;
  FrameUploaded.store(0);
  PresentOk.store(0);
  PresentBlank.store(0);
  // Empty texels make the upload functions return early until MakeTexture has sized the buffer
  // again.
  texels_.clear();
  texels_.shrink_to_fit();
  textureDirty_ = {};
  textureAll_ = true;
  presentRequested_ = false;
  resetRequested_ = false;
}

// Mode 2 picks the smallest listed square that holds the longer side: 800 by 600 gives 1024 by
// 1024, 1280 by 720 gives 2048 by 2048. Beyond 4096 the game size itself is returned, though
// textureMode still says 2. Other modes take the game size and report 1.
ModeSize Direct3DPresenter::TextureSizeFor(int mode, int gameWidth, int gameHeight,
                                           uint8_t& textureMode) {
  if (mode == 2) {
    textureMode = 2;
    const int side = gameWidth > gameHeight ? gameWidth : gameHeight;
    for (int s : {128, 256, 512, 1024, 2048, 4096}) {
      if (s >= side) return ModeSize{s, s};
    }
    return ModeSize{gameWidth, gameHeight};
  }
  textureMode = 1;
  return ModeSize{gameWidth, gameHeight};
}

// The caller holds PresenterLock on the UI thread and has set TextureWidth and TextureHeight. The
// old texture goes before the new one is made, so after a failed creation there is none. Success
// also blanks the texels.
bool Direct3DPresenter::MakeTexture() {
  if (renderer_ == nullptr || TextureWidth <= 0 || TextureHeight <= 0) return false;
  if (texture_ != nullptr) {
    SDL_DestroyTexture(texture_);
    texture_ = nullptr;
  }
  // This format takes four bytes per pixel, which the texel buffer's size and every pitch here
  // rely on.
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                               TextureWidth, TextureHeight);
  if (texture_ == nullptr) return false;
  texels_.assign(size_t(TextureWidth) * size_t(TextureHeight) * 4, 0);
  textureAll_ = true;
  textureDirty_ = {};
  return true;
}

bool Direct3DPresenter::Create(platform::Window* window, int gameWidth, int gameHeight,
                               uint32_t windowStyle, int mode) {
  EngineLockGuard guard(PresenterLock);
  // Comes before the checks, so even a refused call has dropped the previous renderer and state.
  // Release takes PresenterLock again, so the lock must let its holder re-enter.
  Release();
  if (!platform::IsUiThread() || gameWidth <= 0 || gameHeight <= 0) return false;
  GameWidth = gameWidth;
  GameHeight = gameHeight;
  Window = window;
  WindowStyle = windowStyle;
  int l = 0, t = 0, r = 0, b = 0;
  platform::GetWindowFrame(window, l, t, r, b);
  // The outer size adds the frame to the game size: 800 wide with 8 on each side gives 816.
  OuterWidth = gameWidth + l + r;
  OuterHeight = gameHeight + t + b;
  FrameExtraWidth = l + r;
  FrameExtraHeight = t + b;
  SDL_Window* sdl = platform::GetSdlWindow(window);
  if (sdl == nullptr) return false;
  SDL_Renderer* renderer = SDL_CreateRenderer(sdl, -1, 0);
  // The software renderer is the fallback when the default choice cannot be created.
  if (renderer == nullptr) renderer = SDL_CreateRenderer(sdl, -1, SDL_RENDERER_SOFTWARE);
  if (renderer == nullptr) return false;
  renderer_ = renderer;
  hasObjects_.store(true);
  const platform::Rect client = platform::GetClientRect(window);
  BackBufferWidth = client.Width();
  BackBufferHeight = client.Height();
  uint8_t textureMode = 1;
  const ModeSize size = TextureSizeFor(mode, gameWidth, gameHeight, textureMode);
  TextureMode.store(textureMode);
  TextureWidth = size.Width;
  TextureHeight = size.Height;
  // On failure the renderer stays held until the next Release, and PresentOk keeps the 0 from
  // SetDefaults.
  if (!MakeTexture()) return false;
  PresentOk.store(1);
  return true;
}

// May be called from any thread. The SDL objects move to the graveyards, so nothing can draw with
// them any more, and are destroyed at once on the UI thread or later by ServiceRequests.
void Direct3DPresenter::Release() {
  EngineLockGuard guard(PresenterLock);
  if (texture_ != nullptr) textureGraveyard_.push_back(texture_);
  if (movieTexture_ != nullptr) textureGraveyard_.push_back(movieTexture_);
  if (renderer_ != nullptr) graveyard_.push_back(renderer_);
  texture_ = nullptr;
  movieTexture_ = nullptr;
  movieSerial_ = 0;
  renderer_ = nullptr;
  hasObjects_.store(false);
  // Kept because SetDefaults clears Window, and the message below still needs a target.
  platform::Window* window = Window;
  SetDefaults();
  if (platform::IsUiThread()) {
    DestroyGraveyard();
  } else if (!graveyard_.empty() || !textureGraveyard_.empty()) {
    PostService(window);
  }
}

void Direct3DPresenter::DestroyGraveyard() {
  // Textures belong to their renderer and go before it.
  for (SDL_Texture* t : textureGraveyard_) SDL_DestroyTexture(t);
  for (SDL_Renderer* r : graveyard_) SDL_DestroyRenderer(r);
  textureGraveyard_.clear();
  graveyard_.clear();
}

// Remakes the texture in the current texture size. Clearing FrameUploaded first makes Present do
// nothing until a new frame has been uploaded.
void Direct3DPresenter::ResetDevice() {
  EngineLockGuard guard(PresenterLock);
  if (renderer_ == nullptr) return;
  FrameUploaded.store(0);
  if (!platform::IsUiThread()) {
    resetRequested_ = true;
    PostService(Window);
    return;
  }
  resetRequested_ = false;
  if (MakeTexture()) PresentOk.store(1);
}

// The texture follows the game size, so a new client size changes only the recorded back buffer;
// the result is true even when there is no renderer to reset.
bool Direct3DPresenter::Resize(int width, int height) {
  EngineLockGuard guard(PresenterLock);
  BackBufferWidth = width;
  BackBufferHeight = height;
  ResetDevice();
  return true;
}

void Direct3DPresenter::UploadFrame(const Surface& image) {
  EngineLockGuard guard(PresenterLock);
  if (renderer_ == nullptr || texels_.empty() || image.Empty()) return;
  // Texels the image does not reach must be black, not left over from a larger earlier frame.
  std::fill(texels_.begin(), texels_.end(), uint8_t(0));
  const int w = std::min<int>(int(image.Width()), TextureWidth);
  const int h = std::min<int>(int(image.Height()), TextureHeight);
  const size_t pitch = size_t(TextureWidth) * 4;
  for (int y = 0; y < h; ++y) {
    PixelsTo32(texels_.data() + pitch * size_t(y), image.ColourRow(uint32_t(y)), w, 0);
  }
  textureAll_ = true;
  FrameUploaded.store(1);
}

void Direct3DPresenter::UploadFrameRect(const Surface& image, const platform::Rect& rect) {
  EngineLockGuard guard(PresenterLock);
  // After a reset the texels hold no picture to patch, so the first upload takes the whole image.
  if (FrameUploaded.load() == 0) {
    UploadFrame(image);
    return;
  }
  if (renderer_ == nullptr || texels_.empty() || image.Empty()) return;
  // The rectangle comes clipped to the screen; clip it to the image and the
  // texture all the same.
  const int left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int right = std::min({rect.right, int(image.Width()), TextureWidth});
  const int bottom = std::min({rect.bottom, int(image.Height()), TextureHeight});
  if (left >= right || top >= bottom) return;
  const size_t pitch = size_t(TextureWidth) * 4;
  for (int y = top; y < bottom; ++y) {
    // Source pixels are three bytes and texels four: left 10 starts 30 bytes into the image row
    // and 40 bytes into the texel row.
    PixelsTo32(texels_.data() + pitch * size_t(y) + 4 * size_t(left),
               image.ColourRow(uint32_t(y)) + 3 * size_t(left), right - left, 0);
  }
  const platform::Rect changed{left, top, right, bottom};
  if (textureDirty_.Width() <= 0 || textureDirty_.Height() <= 0) {
    textureDirty_ = changed;
  } else {
    // Changes gather into one bounding box until the next present: 0, 0, 10, 10 and 90, 90, 100,
    // 100 become 0, 0, 100, 100. The texels in between are current too, so sending them costs only
    // time.
    textureDirty_ = platform::Rect{std::min(textureDirty_.left, left), std::min(textureDirty_.top, top),
                                   std::max(textureDirty_.right, right),
                                   std::max(textureDirty_.bottom, bottom)};
  }
  FrameUploaded.store(1);
}

void Direct3DPresenter::PostService(platform::Window* window) {
  if (window == nullptr) return;
  // At most one message is under way; further requests share it. A failed post takes the mark
  // back, or no later request would ever post.
  if (servicePosted_.exchange(1) == 0) {
    if (!platform::PostMessage(window, kMsgPresent, 0, 0)) servicePosted_.store(0);
  }
}

// Off the UI thread only the newest request is kept, so several calls before the service give one
// picture. The result then tells how an earlier present went, not this one.
uint8_t Direct3DPresenter::Present(int x, int y, const ViewRectT* view) {
  EngineLockGuard guard(PresenterLock);
  if (renderer_ == nullptr || FrameUploaded.load() != 1) return PresentOk.load();
  if (!platform::IsUiThread()) {
    presentRequested_ = true;
    requestX_ = x;
    requestY_ = y;
    requestHasView_ = view != nullptr;
    // Copied by value, as the caller's view may be gone when the request is served.
    if (view != nullptr) requestView_ = *view;
    PostService(Window);
    return PresentOk.load();
  }
  PresentNow(x, y, ViewArea(Window, view));
  return PresentOk.load();
}

// Takes effect with the next present. When both are set, the pattern wins over the colour.
void Direct3DPresenter::SetBorder(bool set, bool pattern, uint8_t red, uint8_t green, uint8_t blue) {
  EngineLockGuard guard(PresenterLock);
  borderSet_ = set;
  borderPattern_ = pattern;
  border_[0] = red;
  border_[1] = green;
  border_[2] = blue;
}

void Direct3DPresenter::DrawMovie() {
  // The movie's texture goes with the movie.
  if (!g_MoviePlayer.IsOpen()) {
    if (movieTexture_ != nullptr) SDL_DestroyTexture(movieTexture_);
    movieTexture_ = nullptr;
    movieSerial_ = 0;
    return;
  }
  SDL_Rect dst{};
  bool ready = false;
  g_MoviePlayer.WithLatestFrame([&](const MovieFrame& movie, const MoviePlacement& placement) {
    // A buffer shorter than its stated size would be read past its end: 640 by 480 needs 1,228,800
    // bytes.
    if (movie.Width <= 0 || movie.Height <= 0 ||
        movie.Pixels.size() < size_t(movie.Width) * size_t(movie.Height) * 4) {
      return;
    }
    int tw = 0, th = 0;
    if (movieTexture_ != nullptr) SDL_QueryTexture(movieTexture_, nullptr, nullptr, &tw, &th);
    if (movieTexture_ == nullptr || tw != movie.Width || th != movie.Height) {
      if (movieTexture_ != nullptr) SDL_DestroyTexture(movieTexture_);
      movieTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_STREAMING, movie.Width, movie.Height);
      // The new texture has no picture yet; forgetting the serial makes the test below upload the
      // frame even if it was shown before.
      movieSerial_ = 0;
      if (movieTexture_ == nullptr) return;
    }
    if (movieSerial_ != movie.Serial) {
      SDL_UpdateTexture(movieTexture_, nullptr, movie.Pixels.data(), movie.Width * 4);
      movieSerial_ = movie.Serial;
    }
    dst = SDL_Rect{placement.X, placement.Y, placement.Width, placement.Height};
    // Without a usable placement the movie appears in its own size at the top left.
    if (dst.w <= 0 || dst.h <= 0) dst = SDL_Rect{0, 0, movie.Width, movie.Height};
    ready = true;
  });
  if (ready) SDL_RenderCopy(renderer_, movieTexture_, nullptr, &dst);
}

// Repeats the last placement, for instance when the window needs repainting. Unlike Present it
// does not ask for an uploaded frame; without one, the movie and the boxes are drawn over black.
void Direct3DPresenter::Represent() {
  EngineLockGuard guard(PresenterLock);
  if (!platform::IsUiThread() || renderer_ == nullptr) return;
  PresentNow(lastX_, lastY_, lastView_);
}

// Fills what a shifted picture leaves open. An 800 wide view at 0 with the picture at x 10 leaves
// columns 0 to 9. With neither pattern nor colour set, the strips stay black from the clear.
void Direct3DPresenter::DrawShakeBorder(int x, int y, const platform::Rect& view, const SDL_Rect& src) {
  const int vw = view.Width(), vh = view.Height();
  for (const platform::Rect& m : UncoveredStrips(view, x - view.left, y - view.top)) {
    if (borderPattern_) {
      const SDL_Rect clip{m.left, m.top, m.Width(), m.Height()};
      // Tiles have the size of the whole view, so without the clip they would paint over the
      // picture itself.
      SDL_RenderSetClipRect(renderer_, &clip);
      ForEachTile(m, x, y, vw, vh, [&](int tx, int ty) {
        const SDL_Rect dst{tx, ty, vw, vh};
        SDL_RenderCopy(renderer_, texture_, &src, &dst);
      });
      // Must be lifted again, or the movie and the boxes would be cut to the last strip.
      SDL_RenderSetClipRect(renderer_, nullptr);
    } else if (borderSet_) {
      const SDL_Rect fill{m.left, m.top, m.Width(), m.Height()};
      SDL_SetRenderDrawColor(renderer_, border_[0], border_[1], border_[2], 255);
      SDL_RenderFillRect(renderer_, &fill);
    }
  }
}

void Direct3DPresenter::PresentNow(int x, int y, const platform::Rect& view) {
  // UI thread, PresenterLock held, renderer and uploaded frame present.
  lastX_ = x;
  lastY_ = y;
  lastView_ = view;
  const int viewWidth = view.Width(), viewHeight = view.Height();
  if (texture_ != nullptr && !texels_.empty()) {
    const int pitch = TextureWidth * 4;
    // A full upload covers any gathered rectangle, so both marks are cleared afterwards.
    if (textureAll_) {
      SDL_UpdateTexture(texture_, nullptr, texels_.data(), pitch);
    } else if (textureDirty_.Width() > 0 && textureDirty_.Height() > 0) {
      const SDL_Rect r{textureDirty_.left, textureDirty_.top, textureDirty_.Width(),
                       textureDirty_.Height()};
      // Points at the rectangle's first texel but keeps the full row pitch: at 3, 2 in a 1024 wide
      // texture that is 2 * 4096 + 12 = 8204 bytes in.
      SDL_UpdateTexture(texture_, &r,
                        texels_.data() + size_t(r.y) * size_t(pitch) + size_t(r.x) * 4, pitch);
    }
    textureAll_ = false;
    textureDirty_ = {};
  }
  bool ok = SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255) == 0 && SDL_RenderClear(renderer_) == 0;
  // While blank, the picture and the movie are left out, yet the cleared screen is still
  // presented.
  if (ok && PresentBlank.load() == 0) {
    // Only the game area of the texture is drawn; a larger texture's spare
    // part stays out of the picture. A movie shows over black before the
    // first frame has come.
    if (FrameUploaded.load() == 1 && texture_ != nullptr && viewWidth > 0 && viewHeight > 0) {
      const SDL_Rect src{0, 0, std::min(GameWidth, TextureWidth),
                         std::min(GameHeight, TextureHeight)};
      const SDL_Rect dst{x, y, viewWidth, viewHeight};
      ok = SDL_RenderCopy(renderer_, texture_, &src, &dst) == 0;
      DrawShakeBorder(x, y, view, src);
    }
    DrawMovie();
  }
  // Text boxes and lists the script opened lie over the picture.
  platform::DrawBoxOverlay(SDL_RenderGetWindow(renderer_), renderer_);
  SDL_RenderPresent(renderer_);
  // Reflects the clear and the game picture; a movie that fails to draw does not count.
  PresentOk.store(ok ? 1 : 0);
  presentCount_.fetch_add(1);
}

void Direct3DPresenter::ServiceRequests() {
  // Cleared before the work starts, so a request arriving meanwhile posts its own message instead
  // of being lost.
  servicePosted_.store(0);
  EngineLockGuard guard(PresenterLock);
  DestroyGraveyard();
  if (renderer_ == nullptr) {
    presentRequested_ = false;
    return;
  }
  // The reset comes before the present, which would otherwise draw with the texture about to be
  // replaced.
  if (resetRequested_) {
    resetRequested_ = false;
    if (MakeTexture()) PresentOk.store(1);
  }
  // A request without an uploaded frame stays pending for a later service.
  if (presentRequested_ && FrameUploaded.load() == 1) {
    presentRequested_ = false;
    PresentNow(requestX_, requestY_, ViewArea(Window, requestHasView_ ? &requestView_ : nullptr));
  }
}

void Direct3DPresenter::SetStretchScreen(bool on, bool showFirst) {
  (void)showFirst;  // the display server orders showing and placing itself
  if ((StretchScreen.load() != 0) == on || Window == nullptr) return;
  if (on) {
    // If the switch fails, nothing has been changed yet and the window keeps its recorded sizes.
    if (!platform::SetWindowFullScreen(Window, true, 0, 0)) return;
    StretchScreen.store(1);
    platform::SetWindowStyle(Window, kStyleFullScreen);
    OuterWidth = GameWidth;
    OuterHeight = GameHeight;
    FrameExtraWidth = FrameExtraHeight = 0;
  } else {
    StretchScreen.store(0);
    platform::SetWindowFullScreen(Window, false, 0, 0);
    // The style given to Create has to be back before the frame is measured below, since the
    // frame's size depends on it.
    platform::SetWindowStyle(Window, WindowStyle);
    platform::ShowWindow(Window, platform::ShowCmd::Restore);
    int l = 0, t = 0, r = 0, b = 0;
    platform::GetWindowFrame(Window, l, t, r, b);
    OuterWidth = GameWidth + l + r;
    OuterHeight = GameHeight + t + b;
    FrameExtraWidth = l + r;
    FrameExtraHeight = t + b;
  }
}

// Any mode other than 1 counts as 2. The picture is lost with the old texture and must be uploaded
// again.
bool Direct3DPresenter::SetOptimizeMode(int mode) {
  EngineLockGuard guard(PresenterLock);
  uint8_t textureMode = 1;
  const ModeSize size = TextureSizeFor(mode == 1 ? 1 : 2, GameWidth, GameHeight, textureMode);
  TextureMode.store(textureMode);
  TextureWidth = size.Width;
  TextureHeight = size.Height;
  ResetDevice();
  return true;
}

void RepresentFrame() {
  // Called from the threads that change the display mode, outside PaintLock.
  const ViewRectT view = CurrentViewRect();
  // The shake is in game pixels and is scaled to the view: 8 in an 800 wide game gives 16 in a
  // 1600 wide view.
  int sx = 0, sy = 0;
  const int gw = g_Renderer.GameWidth, gh = g_Renderer.GameHeight;
  // A renderer without a game size has nothing to shake.
  if (gw > 0) sx = int(double(g_Renderer.ShakeX.load()) / gw * view.width);
  if (gh > 0) sy = int(double(g_Renderer.ShakeY.load()) / gh * view.height);
  // The view is passed unshifted, so the difference from the position tells DrawShakeBorder which
  // strips are open.
  g_Direct3DPresenter.Present(view.x + sx, view.y + sy, &view);
}

void BeginBlankPresent() {
  if (Direct3DMode.load() == 0 || g_Direct3DPresenter.PresentBlank.load() != 0) return;
  g_Direct3DPresenter.PresentBlank.store(2);
  BlankUntil.store(MainClock.ElapsedMs() + 300);
  // Presents at once so that the black shows now; with no frame uploaded, Present would draw
  // nothing.
  if (g_Direct3DPresenter.FrameUploaded.load() != 0) RepresentFrame();
}

// Without an uploaded frame the blank stays on, and a later call has to end it.
void EndBlankPresent() {
  if (g_Direct3DPresenter.PresentBlank.load() == 0 ||
      g_Direct3DPresenter.FrameUploaded.load() == 0) {
    return;
  }
  // Must be cleared before RepresentFrame, or that present would be black again.
  g_Direct3DPresenter.PresentBlank.store(0);
  BlankUntil.store(0);
  RepresentFrame();
}

}  // namespace zavo
