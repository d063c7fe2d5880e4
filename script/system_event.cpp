/*
 * Gives both cross-thread flags their storage, starting at zero: no request, no wait.
 */
#include "script/system_event.h"

namespace zavo {

platform::Watched<uint8_t> PendingSystemEvent{0};
std::atomic<uint8_t> MainDispWaitFlag{0};

}  // namespace zavo
