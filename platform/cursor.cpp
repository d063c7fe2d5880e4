#include "platform/cursor.h"

#include <SDL.h>

#include <atomic>

namespace zavo::platform {

namespace {
std::atomic<int> g_cursorCount{0};
}

void CaptureMouse(Window*, bool capture) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

int ShowCursor(bool show) {
  int count = show ? ++g_cursorCount : --g_cursorCount;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(count >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return count;
}

}  // namespace zavo::platform
