/*
 * Holds the shared flags, counters and hooks that the script threads, the command cycle and other
 * engine threads poll, each defined here with its start value. ResetInterpreterState returns the
 * run state to those values, and also clears MainWaitFlag and the click-wait and voice-repeat
 * objects, which are defined elsewhere. It leaves ScriptStartPauseMs, the DisplayChangeMarks count
 * and the three hooks as they are, so a shortened pause or an installed hook outlives a reset.
 */
#include "interpreter/interpreter_state.h"

#include <cstring>

namespace zavo {

platform::Watched<uint8_t> AuxThreadState{0};
std::atomic<uint32_t> ProcPriorityCount{0};
std::atomic<uint8_t> MainWaitOnceFlag{0};
std::atomic<uint32_t> ScriptStartPauseMs{500};

std::atomic<uint8_t> InsCallLock{0};
std::atomic<uint8_t> HoverLock{0};
std::atomic<uint8_t> LoadInputLock{0};
std::atomic<uint32_t> ExitSuppressCount{0};
std::atomic<uint32_t> ProgEFActiveCount{0};
std::atomic<uint8_t> SelectionActive{0};
std::atomic<uint32_t> SelRunningCount{0};
std::atomic<uint8_t> SelEXLoopActive{0};
std::atomic<int32_t> SelLayersInUse{0};
std::atomic<uint16_t> MainProcSeen{0};

std::atomic<uint8_t> UncommittedDisplayChange{0};
std::atomic<uint32_t> DisplayChangeMarks{0};
platform::Watched<uint32_t> EffectRunningTotal{0};
std::atomic<platform::Window*> DebugWatchWindow{nullptr};
platform::Watched<uint8_t> StepHold{0};
std::atomic<uint8_t> AutoModeThreadRunning{0};

platform::Watched<uint8_t> MsgWndModeOn{1};
platform::Watched<uint8_t> MsgWndDisplayState{0};
std::atomic<uint8_t> MsgWndObjShown{1};
std::atomic<uint8_t> MsgWndNameShown{0};
platform::Watched<uint16_t, platform::ChangeSignal::ScriptStep> MainNextOpcode{0};

InterruptKeyTargets g_InterruptKeyTargets;
std::vector<KeyTablesCopy> g_KeyInputStack;

std::atomic<void (*)(ScriptContext&, int)> ButtonUpdateHook{nullptr};
std::atomic<void (*)(ScriptContext&)> DebugWindowRefreshHook{nullptr};
std::atomic<void (*)(ScriptContext&, uint16_t, uint16_t)> WatchReportHook{nullptr};

CommandCycleState g_CommandCycle;

// The stores happen one after the other, and the key targets and the key stack are plain data
// guarded by InputLock, so this has to run while no other thread uses them.
void ResetInterpreterState() {
  AuxThreadState = 0;
  ProcPriorityCount = 0;
  MainWaitFlag = 0;
  MainWaitOnceFlag = 0;
  InsCallLock = 0;
  HoverLock = 0;
  LoadInputLock = 0;
  ExitSuppressCount = 0;
  ProgEFActiveCount = 0;
  SelectionActive = 0;
  SelRunningCount = 0;
  SelEXLoopActive = 0;
  SelLayersInUse = 0;
  MainProcSeen = 0;
  UncommittedDisplayChange = 0;
  EffectRunningTotal = 0;
  DebugWatchWindow = nullptr;
  StepHold = 0;
  AutoModeThreadRunning = 0;
  // The start value here is 1, as in the definition above; a 0 would begin the game with hiding
  // switched off.
  MsgWndModeOn = 1;
  MsgWndDisplayState = 0;
  MsgWndObjShown = 1;
  MsgWndNameShown = 0;
  ClickWaitObject.Set(0, 0, 0, 0, 0);
  VoiceRepeatObject.Set(-1, -1, 0);
  MainNextOpcode = 0;
  g_InterruptKeyTargets = InterruptKeyTargets{};
  g_KeyInputStack.clear();
  // Reset member by member, because a struct of atomics cannot be assigned as a whole.
  g_CommandCycle.LastInputProcess = 0;
  g_CommandCycle.KeyRepeatStamp = 0;
  g_CommandCycle.QuitPosted = 0;
}

}  // namespace zavo
