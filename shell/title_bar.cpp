#include "platform/thread.h"
#include "shell/engine_threads.h"
#include "shell/process_state.h"

namespace zavo {

void TitleBarHoverThread() {
  CountedWorker counted;
  while (!QuitFlag.load()) platform::Sleep(10);
}

}  // namespace zavo
