// A title bar over the top of a window that has no caption (full screen): a
// borderless window of its own, above the owner, drawn with Dear ImGui, with
// the title and three boxes at its right end: minimise, restore, close.
//
// Its input arrives through an SDL event watch, during the UI thread's pump;
// the handlers must neither destroy nor draw the strip from there (ImGui may
// be in the middle of another window's frame), nor take a lock that is held
// while SDL events are pushed (the UI's message queue): they only note what
// happened for another thread to pass on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct SDL_Window;
union SDL_Event;

namespace zavo::platform {

struct Window;

enum class StripHit : uint8_t { None, Caption, Minimize, Restore, Close };

// Width of one box of the strip.
constexpr int kStripBoxWidth = 36;

// Which part of a strip width x height the point (x, y) of the strip lies
// on: the three boxes right-aligned in the order minimise, restore, close;
// the rest is caption; None outside.
StripHit HitTestStrip(int width, int height, int x, int y);

class TitleStrip {
 public:
  // hit: a press on a part (doubleClick for the second press of a double
  // click); motion: the pointer over the strip, in its coordinates, which
  // are the owner's client coordinates.
  struct Handlers {
    std::function<void(StripHit hit, bool doubleClick)> Hit;
    std::function<void(int x, int y)> Motion;
    // The display server lost the strip's pixels: call Redraw (later, not
    // from the handler).
    std::function<void()> Exposed;
  };
  // Creates and shows the strip across the top of the owner, height pixels
  // high. nullptr when the owner is gone or no window can be made. UI thread.
  static std::unique_ptr<TitleStrip> Create(Window* owner, const std::string& titleUtf8, int height,
                                            Handlers handlers);
  ~TitleStrip();
  TitleStrip(const TitleStrip&) = delete;
  TitleStrip& operator=(const TitleStrip&) = delete;

  void Redraw();
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  TitleStrip() = default;
  static int Watch(void* self, SDL_Event* event);

  SDL_Window* window_ = nullptr;
  uint32_t windowId_ = 0;
  std::string title_;
  int width_ = 0, height_ = 0;
  Handlers handlers_;
  StripHit pressed_ = StripHit::None;
};

// Test hook: strips that exist now.
int LiveTitleStrips();

}  // namespace zavo::platform
