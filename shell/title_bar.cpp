#include "platform/thread.h"
#include "platform/wake.h"
#include "shell/engine_threads.h"
#include "shell/process_state.h"

namespace zavo {

// The stretched-screen title bar does not exist here: the thread only waits
// for the end of the run.
void TitleBarHoverThread() {
  CountedWorker counted;
  platform::ChangeSignal& changed = platform::StateChanged();
  for (;;) {
    const uint64_t epoch = changed.Epoch();
    if (QuitFlag.load()) break;
    changed.WaitFor(epoch, platform::ChangeSignal::kForever);
  }
}

}  // namespace zavo
