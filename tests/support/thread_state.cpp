#include "support/thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/game_folder.h"

namespace zavo::test {

pid_t ThisThreadId() { return pid_t(::syscall(SYS_gettid)); }

bool WaitUntilAsleep(pid_t thread, int timeoutMs) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int asleep = 0;
  do {
    // "tid (name) S ...": the state follows the name's closing bracket (a
    // name may hold brackets of its own).
    const std::string stat = ReadFile(path);
    const size_t close = stat.rfind(')');
    const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    asleep = state == 'S' || state == 'D' ? asleep + 1 : 0;
    // Asleep at three looks in a row: a thread that only naps between bits
    // of its own work is not taken for one that waits.
    if (asleep == 3) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

long SleepsSoFar(pid_t thread) {
  const std::string status = ReadFile("/proc/self/task/" + std::to_string(thread) + "/status");
  const char* key = "\nvoluntary_ctxt_switches:";  // not its nonvoluntary twin
  const size_t at = status.find(key);
  return at == std::string::npos ? -1 : std::stol(status.substr(at + std::strlen(key)));
}

}  // namespace zavo::test
