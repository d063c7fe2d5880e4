#include "platform/thread.h"
#include "platform/wake.h"
#include "shell/engine_threads.h"
#include "shell/process_state.h"

namespace zavo {

// The stretched-screen title bar does not exist here: the thread only waits
// for the end of the run.
void TitleBarHoverThread() {
  CountedWorker counted;
  platform::SleepUntil([] { return QuitFlag.load() != 0; });
}

}  // namespace zavo
