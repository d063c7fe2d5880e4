#include "platform/thread.h"
#include "shell/engine_threads.h"
#include "shell/process_state.h"

namespace zavo {

// Not counted in WorkerThreadCount.
void FramePacerThread() {
  while (!QuitFlag.load()) platform::Sleep(1);
}

}  // namespace zavo
