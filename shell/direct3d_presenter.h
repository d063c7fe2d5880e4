// The accelerated presenter of the finished frame (Direct3DMode 1 and 2).
//
// The frame texture is kept twice: a texel mirror in memory (4-byte texels
// blue, green, red, 0), which the uploads write from any thread under
// PresenterLock, and the streaming texture of an SDL renderer, which only
// the UI thread touches. A present asked for on another thread is recorded
// and carried out by the UI thread when it handles kMsgPresent (posted, and
// coalesced, so the caller never waits for the message loop). SDL objects
// released on another thread are handed to the UI thread to be destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/movie_player.h"
#include "display/presentation.h"
#include "platform/ui.h"
#include "platform/wake.h"
#include "shell/display_modes.h"
#include "shell/engine_lock.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Rect;

namespace zavo {

struct Surface;

// Posted to the main window: carry out the presents that other threads asked for.
inline constexpr platform::Msg kMsgPresent = platform::Msg(uint32_t(platform::Msg::User) + 0x20);

class Direct3DPresenter {
 public:
  Direct3DPresenter() { SetDefaults(); }
  ~Direct3DPresenter();
  Direct3DPresenter(const Direct3DPresenter&) = delete;
  Direct3DPresenter& operator=(const Direct3DPresenter&) = delete;

  // The texture size for a game: mode 2 gives the first power-of-two square
  // from 128 to 4096 that holds the larger side (the game size when none
  // does), any other mode the game size. textureMode gets 2 or 1.
  static ModeSize TextureSizeFor(int mode, int gameWidth, int gameHeight, uint8_t& textureMode);

  // Makes the renderer and the frame texture for the window. UI thread only;
  // false on any failure (what was made stays until the next Release).
  bool Create(platform::Window* window, int gameWidth, int gameHeight, uint32_t windowStyle,
              int mode);
  // Frees every object and returns to the defaults. Any thread; takes
  // PresenterLock.
  void Release();
  // Makes the texture anew; FrameUploaded is 0 until the next upload. Done
  // at once on the UI thread, else at the UI thread's next service.
  void ResetDevice();
  // The back buffer follows the client size; then ResetDevice. Returns true.
  bool Resize(int width, int height);
  // Copies the whole display buffer, or one rectangle of it (game pixels,
  // right and bottom excluded), into the texture. Any thread.
  void UploadFrame(const Surface& image);
  void UploadFrameRect(const Surface& image, const platform::Rect& rect);
  // Clears to black and, unless blanking, draws the game area scaled to the
  // view (null: the client area) with its corner at (x, y). A corner moved
  // off the view's (a shake) leaves strips of the view uncovered: they take
  // the border (below). Returns PresentOk. On another thread than the UI
  // thread the present is handed over and the last PresentOk returned.
  uint8_t Present(int x, int y, const ViewRectT* view);
  // What a shake's uncovered border shows: the picture tiled (pattern), or
  // the colour; black until set. Any thread; takes PresenterLock.
  void SetBorder(bool set, bool pattern, uint8_t red, uint8_t green, uint8_t blue);
  // StretchScreen: a borderless window over the whole display at the
  // desktop's own mode. A second call with the same value changes nothing.
  void SetStretchScreen(bool on, bool showFirst);
  // Texture mode 1 (game size) or 2 (power-of-two square); returns true.
  bool SetOptimizeMode(int mode);
  // True while a renderer exists.
  bool HasObjects() const { return hasObjects_.load(); }

  // UI thread: presents the uploaded frame again where it was last
  // presented (a playing movie has a new frame to show on it), or the movie
  // alone before the first frame has come.
  void Represent();
  // UI thread, on kMsgPresent: destroys what other threads released, makes
  // a requested texture and carries out the last requested present.
  void ServiceRequests();

  // Test hook: the number of presents carried out so far.
  uint32_t PresentCount() const { return presentCount_.load(); }

  platform::Watched<uint8_t> StretchScreen{0};  // the title bar's hover thread watches it
  std::atomic<uint8_t> FrameUploaded{0};
  std::atomic<uint8_t> PresentOk{0};
  platform::Watched<uint8_t> PresentBlank{0};  // 0 the frame, 1 or 2 black
  std::atomic<uint8_t> TextureMode{1};
  std::atomic<uint8_t> TitleBarShown{0};
  EngineLock PresenterLock;

  // Under PresenterLock.
  platform::Window* Window = nullptr;
  uint32_t WindowStyle = 0;
  int GameWidth = 0, GameHeight = 0;
  int OuterWidth = 1024, OuterHeight = 768;
  int FrameExtraWidth = 0, FrameExtraHeight = 0;
  int TextureWidth = 1, TextureHeight = 1;
  int BackBufferWidth = 0, BackBufferHeight = 0;

 private:
  void SetDefaults();
  bool MakeTexture();  // UI thread, PresenterLock held
  void PresentNow(int x, int y, const platform::Rect& view);
  void DrawShakeBorder(int x, int y, const platform::Rect& view, const SDL_Rect& src);  // UI thread, PresenterLock held
  void DrawMovie();  // UI thread, PresenterLock held
  void PostService(platform::Window* window);
  void DestroyGraveyard();

  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::atomic<bool> hasObjects_{false};
  std::vector<uint8_t> texels_;  // TextureWidth x TextureHeight x 4
  platform::Rect textureDirty_;  // texels not yet in the SDL texture
  bool textureAll_ = true;
  // Objects released on another thread, destroyed by the UI thread.
  std::vector<SDL_Renderer*> graveyard_;
  std::vector<SDL_Texture*> textureGraveyard_;
  // A present asked for by another thread (under PresenterLock).
  bool presentRequested_ = false;
  int requestX_ = 0, requestY_ = 0;
  bool requestHasView_ = false;
  ViewRectT requestView_;
  // The border of a shaken picture.
  bool borderSet_ = false, borderPattern_ = false;
  uint8_t border_[3] = {};  // red, green, blue
  bool resetRequested_ = false;
  std::atomic<uint8_t> servicePosted_{0};
  // Where the last present drew the picture, and the view it belongs in.
  int lastX_ = 0, lastY_ = 0;
  platform::Rect lastView_;
  // The movie drawn over the picture while one plays.
  SDL_Texture* movieTexture_ = nullptr;
  uint64_t movieSerial_ = 0;
  std::atomic<uint32_t> presentCount_{0};
};

extern Direct3DPresenter g_Direct3DPresenter;

// Black frames while the window changes shape: BeginBlankPresent (blank 2
// for 300 ms of MainClock, unless blanking already), EndBlankPresent, and
// RepresentFrame (present the uploaded frame again at the view with the
// scaled shake offset).
void BeginBlankPresent();
void EndBlankPresent();
void RepresentFrame();

}  // namespace zavo
