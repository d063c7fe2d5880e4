#include "display/renderer.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/engine_threads.h"
#include "shell/presenter.h"
#include "shell/process_state.h"

namespace zavo {

// Composes frames for the whole run. RenderFrame sleeps by itself until a
// frame can be due; after a failed accelerated present the loop comes round
// every millisecond: the window procedure is asked (and waited for) to make
// the texture anew and paint again. A playing movie's frames reach the
// presenter from the movie's own thread.
void RenderThread() {
  CountedWorker counted;
  platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
  int traced = 0;  // the first frames are traced for start-up timing
  while (!QuitFlag.load()) {
    const bool retry = Direct3DMode.load() != 0 && g_Direct3DPresenter.HasObjects() &&
                       g_Direct3DPresenter.PresentOk.load() == 0;
    const bool presented = g_Renderer.RenderFrame(retry ? 1 : platform::ChangeSignal::kForever);
    if (traced < 10 && presented) {
      platform::TraceEvent("present");
      ++traced;
    }
    if (Direct3DMode.load() != 0 && g_Direct3DPresenter.HasObjects() &&
        g_Direct3DPresenter.PresentOk.load() == 0 && !QuitFlag.load()) {
      g_Renderer.PaintSkip.store(0);
      platform::SendMessage(g_MainWindow, platform::Msg::Paint, 0, 0);
    }
  }
}

}  // namespace zavo
