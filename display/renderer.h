// The renderer: the display state, its tables and the placement of the game
// picture in the window.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui.h"

namespace zavo {

// Where the game picture lies in the client area.
struct ViewRectT {
  int x = 0, y = 0, width = 0, height = 0;
};

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Called once on the UI thread after the window exists: allocates the
  // tables with the counts of the settings.
  void Setup(platform::Window* window, int width, int height);
  // Placement of the game screen in the client area; true when bars lie
  // above and below it. A zero-sized client area gives an empty view.
  bool FitToClient(const platform::Rect& client, ViewRectT& view) const;

  platform::Window* Window = nullptr;
  int GameWidth = 0;
  int GameHeight = 0;
  uint32_t ObjectCount = 0;
  uint32_t MskCount = 0;
  uint32_t CgBufferCount = 0;
  uint32_t DispFpsInterval = 16;
};

extern Renderer g_Renderer;
extern platform::Rect ClientRect;
extern ViewRectT ViewRect;

}  // namespace zavo
