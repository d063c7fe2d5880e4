// Test fixtures for in-process runs of the renderer: its headless set-up and
// a thread that plays the render thread's part.
#pragma once

#include <thread>

#include "platform/wake.h"

namespace zavo::test {

// Sets the renderer up headless for a w x h game: Direct3D mode, a 16 ms
// frame interval, the whole game as the view, no presenter, every frame
// request clear.
void PrepareRenderer(int w, int h);

// The render thread's part: takes every frame request (makes the next frame
// due and renders it) until destroyed. Sleeps until a watched value changes
// while no frame is requested.
class RenderLoop {
 public:
  RenderLoop();
  ~RenderLoop();
  RenderLoop(const RenderLoop&) = delete;
  RenderLoop& operator=(const RenderLoop&) = delete;

 private:
  platform::Watched<int> stop_{0};
  std::thread thread_;
};

}  // namespace zavo::test
