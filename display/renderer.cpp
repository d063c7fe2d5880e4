#include "display/renderer.h"

#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/system_data.h"

namespace zavo {

platform::Rect ClientRect;
ViewRectT ViewRect;

Renderer::Renderer() = default;
Renderer::~Renderer() = default;

void Renderer::Setup(platform::Window* window, int width, int height) {
  EngineLockGuard guard(SceneLock);
  Window = window;
  GameWidth = width;
  GameHeight = height;
  ObjectCount = Settings().ObjectCount;
  MskCount = Settings().MskCount;
  CgBufferCount = Settings().CgBufferCount;
  DispFpsInterval = 16;
}

bool Renderer::FitToClient(const platform::Rect& client, ViewRectT& view) const {
  view = {};
  if (GameWidth <= 0 || GameHeight <= 0 || client.right <= 0 || client.bottom <= 0) return false;
  const double gw = GameWidth, gh = GameHeight;
  if (Direct3DMode != 0) {
    int width = int(gw / gh * client.bottom);
    if (width <= client.right) {
      view = {(client.right - width) / 2, 0, width, client.bottom};
      return false;
    }
    int height = int(gh / gw * client.right);
    view = {0, (client.bottom - height) / 2, client.right, height};
    return true;
  }
  // Without acceleration the picture is never scaled above 1:1.
  int cw = client.right < GameWidth ? client.right : GameWidth;
  int ch = client.bottom < GameHeight ? client.bottom : GameHeight;
  int width = int(gw / gh * ch);
  if (width <= cw) {
    view = {(client.right - width) / 2, (client.bottom - ch) / 2, width, ch};
    return false;
  }
  int height = int(gh / gw * cw);
  view = {(client.right - cw) / 2, (client.bottom - height) / 2, cw, height};
  return true;
}

}  // namespace zavo
