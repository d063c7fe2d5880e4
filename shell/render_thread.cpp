#include "audio/movie_player.h"
#include "display/renderer.h"
#include "platform/thread.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/engine_threads.h"
#include "shell/presenter.h"
#include "shell/process_state.h"

namespace zavo {

// Composes frames for the whole run. RenderFrame sleeps by itself when no
// frame is due. After a failed accelerated present the window procedure is
// asked (and waited for) to make the texture anew and paint again.
void RenderThread() {
  CountedWorker counted;
  platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
  int traced = 0;  // the first frames are traced for start-up timing
  while (!QuitFlag.load()) {
    const bool requested = g_Renderer.FramePending.load() != 0;
    g_Renderer.RenderFrame();
    if (traced < 10 && requested && g_Renderer.FramePending.load() == 0) {
      platform::TraceEvent("present");
      ++traced;
    }
    // A playing movie is drawn over the picture by the presenters.
    if (g_MoviePlayer.IsOpen()) g_WindowPresenter.RequestMovieRefresh();
    if (Direct3DMode.load() != 0 && g_Direct3DPresenter.HasObjects() &&
        g_Direct3DPresenter.PresentOk.load() == 0 && !QuitFlag.load()) {
      g_Renderer.PaintSkip.store(0);
      platform::SendMessage(g_MainWindow, platform::Msg::Paint, 0, 0);
    }
  }
}

}  // namespace zavo
