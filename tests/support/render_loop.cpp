/*
 * Puts the global renderer into a known headless state and runs a thread that renders on request.
 * The thread checks for a stop, then for a pending frame, and otherwise sleeps.
 */
#include "support/render_loop.h"

#include "display/presentation.h"
#include "display/renderer.h"
#include "shell/config.h"

namespace zavo::test {

void PrepareRenderer(int w, int h) {
  Direct3DMode = 1;
  FrameInterval = 16;
  ViewRect = ViewRectT{0, 0, w, h};
  SetFramePresenter(nullptr);
  g_Renderer.Setup(nullptr, w, h);
  g_Renderer.FramePending = 0;
  g_Renderer.FrameHold = 0;
  g_Renderer.Disabled = 0;
}

RenderLoop::RenderLoop()
    : thread_([this] {
        platform::ChangeSignal& signal = platform::StateChanged();
        for (;;) {
          // Taken before the checks, so that a change landing between them and the wait is not
          // slept through.
          const auto epoch = signal.Epoch(platform::ChangeSignal::General | platform::ChangeSignal::Frame);
          if (stop_.load() != 0) return;
          if (g_Renderer.FramePending.load() != 0) {
            g_Renderer.MakeNextFrameDue();
            g_Renderer.RenderFrame();
          } else {
            signal.WaitFor(epoch, platform::ChangeSignal::kForever);
          }
        }
      }) {}

RenderLoop::~RenderLoop() {
  stop_ = 1;
  thread_.join();
}

}  // namespace zavo::test
