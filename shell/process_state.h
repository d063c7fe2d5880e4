// Process-wide state of the engine shell: folders, instance and exit state,
// the worker count and the debug-mode token cells.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wake.h"

namespace zavo {
namespace platform {
struct Window;
}

constexpr size_t kPathSize = 260;

// The program's folder without a trailing separator, and the save folder.
extern char g_ExecutableFolder[kPathSize];
extern char g_SaveFolder[kPathSize];

extern platform::Window* g_MainWindow;

// 1 when this copy must not run the game (another copy runs, or the player
// declined the save-deletion question).
extern std::atomic<uint8_t> SecondaryInstance;
// Cleared when a start-up thread cannot be created.
extern std::atomic<uint8_t> StartOk;
// Set by the quit path; every worker loop ends when it sees it.
extern platform::Watched<uint8_t> QuitFlag;
// Counted worker threads now running.
extern platform::Watched<uint32_t> WorkerThreadCount;
// 0 no exit decided, 1 the script ended the game, 3 forced exit confirmed.
extern platform::Watched<uint8_t> ExitState;
// Why the window was asked to close: 0 not asked, 1 the player, 2 a restart.
extern std::atomic<uint8_t> GameEndMode;
extern std::atomic<uint8_t> SoundStarted;
// The scenario process 0 starts in.
extern uint16_t StartScenarioNo;

// Debug mode is on exactly while cell B equals cell A.
extern uint32_t* DebugTokenA;
extern uint32_t* DebugTokenB;
constexpr uint32_t kDebugToken = 0x5A41564Fu;
inline bool DebugMode() {
  return DebugTokenA != nullptr && DebugTokenB != nullptr && *DebugTokenA == *DebugTokenB;
}
void CreateDebugTokens();
void FreeDebugTokens();

// RAII guard for counted worker threads.
struct CountedWorker {
  CountedWorker() { WorkerThreadCount.fetch_add(1); }
  ~CountedWorker() { WorkerThreadCount.fetch_sub(1); }
  CountedWorker(const CountedWorker&) = delete;
  CountedWorker& operator=(const CountedWorker&) = delete;
};

}  // namespace zavo
