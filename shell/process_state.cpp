/*
 * Defines the shell's shared state with its start values and manages the two heap cells that
 * DebugMode compares.
 */
#include "shell/process_state.h"

namespace zavo {

char g_ExecutableFolder[kPathSize] = {};
char g_SaveFolder[kPathSize] = {};
platform::Window* g_MainWindow = nullptr;

std::atomic<uint8_t> SecondaryInstance{0};
std::atomic<uint8_t> StartOk{1};
platform::Watched<uint8_t> QuitFlag{0};
platform::Watched<uint32_t> WorkerThreadCount{0};
platform::Watched<uint8_t> ExitState{0};
std::atomic<uint8_t> GameEndMode{0};
std::atomic<uint8_t> SoundStarted{0};
uint16_t StartScenarioNo = 0;

uint32_t* DebugTokenA = nullptr;
uint32_t* DebugTokenB = nullptr;

void CreateDebugTokens() {
  // Freeing first lets a repeated call replace the cells without leaking them. They start unequal,
  // so debug mode begins off.
  FreeDebugTokens();
  DebugTokenA = new uint32_t(kDebugToken);
  DebugTokenB = new uint32_t(0);
}

void FreeDebugTokens() {
  delete DebugTokenA;
  delete DebugTokenB;
  DebugTokenA = nullptr;
  DebugTokenB = nullptr;
}

}  // namespace zavo
