// Flags and records that the script threads and the command cycle share with
// the commands and with the other threads of the engine.
//
// All of them are plain bytes and counters polled without locks, so each is
// an atomic. A few belong to subsystems whose code does not exist yet (the
// watch window, the auto-mode thread, the targets of the interrupt keys);
// they live here until their owners take them over.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "display/animation.h"
#include "interpreter/wait_flags.h"
#include "platform/wake.h"
#include "shell/input_state.h"

namespace zavo {

class ScriptContext;
namespace platform {
struct Window;
}

// --- the schedulers ---------------------------------------------------------

// 0 no auxiliary script thread, 1 it runs, 2 the script thread asks it to stop.
extern platform::Watched<uint8_t> AuxThreadState;
// While non-zero the scheduler keeps calling the same process and the input
// and event steps are skipped.
extern std::atomic<uint32_t> ProcPriorityCount;
// MainWaitFlag (interpreter/wait_flags.h): process 0 waits for something it
// can see, the scheduler sleeps between cycles. The once-flag asks for one
// such sleep; every sleep clears it.
extern std::atomic<uint8_t> MainWaitOnceFlag;
// The pause of ScriptThread after the context is built (500 ms; tests lower it).
extern std::atomic<uint32_t> ScriptStartPauseMs;

// --- locks and modes set by commands -----------------------------------------

// Set by LoadInsCallLock and the save loader: no input step, no interrupt
// keys, no key actions of the input thread.
extern std::atomic<uint8_t> InsCallLock;
// The button hover thread tracks no button while set.
extern std::atomic<uint8_t> HoverLock;
// The window procedure records no key or button press while set.
extern std::atomic<uint8_t> LoadInputLock;
// Raised by the game-end call and SetGameEndCall; while non-zero the close
// events 0xFE and 0xFF are dropped.
extern std::atomic<uint32_t> ExitSuppressCount;
// Program effects running: the input and event steps wait while non-zero.
extern std::atomic<uint32_t> ProgEFActiveCount;
// Selections: a selection is shown / selection commands still running /
// the extended selection loop runs / 4 x the options on screen.
extern std::atomic<uint8_t> SelectionActive;
extern std::atomic<uint32_t> SelRunningCount;
extern std::atomic<uint8_t> SelEXLoopActive;
extern std::atomic<int32_t> SelLayersInUse;
// The scenario number of process 0's frame at the last fetch (debug dumps).
extern std::atomic<uint16_t> MainProcSeen;

// --- state of the display, debug windows and auto mode ----------------------

// (The frame-request bytes FrameHold and FramePending and the transition
// byte ScreenEffectActive are the renderer's: g_Renderer.)
// A display object changed and the change is not committed yet: the
// scheduler keeps calling the process that made it.
extern std::atomic<uint8_t> UncommittedDisplayChange;
// Object changes made so far (display_cmd::MarkChange counts them): the
// scheduler tells by it which command made one.
extern std::atomic<uint32_t> DisplayChangeMarks;
// Effect threads running in all: the scheduler paces at 10 ms.
extern platform::Watched<uint32_t> EffectRunningTotal;
// The watch window (null when closed) and its hold after a watched change.
extern std::atomic<platform::Window*> DebugWatchWindow;
extern platform::Watched<uint8_t> StepHold;
// Set while the auto-mode thread runs; ScriptThread waits for it to end.
extern std::atomic<uint8_t> AutoModeThreadRunning;

// --- message-window state read by the input, button hover and auto-mode threads

// SetMsgWndMode: the player may hide the windows (start 1). Watched: windows
// the player hid stop holding the button hover as it goes off.
extern platform::Watched<uint8_t> MsgWndModeOn;
// 0 off, 1 hidden by the player (hide key), 2 shown (MsgWndShow).
extern platform::Watched<uint8_t> MsgWndDisplayState;
// MsgWndObjShow: the window's own layers are shown with it (start 1).
extern std::atomic<uint8_t> MsgWndObjShown;
// A speaker name is displayed (MSGWNDTEXT).
extern std::atomic<uint8_t> MsgWndNameShown;

// ClickWaitObject and VoiceRepeatObject: display/animation.h.

// The opcode at process 0's instruction offset, published by the script
// thread after each call for process 0, so that other threads (the auto
// mode) never read a frame the script thread may be replacing.
extern platform::Watched<uint16_t, platform::ChangeSignal::ScriptStep> MainNextOpcode;

// Targets of the interrupt keys 1..145 (their kind, 10 call or 11 jump, is
// the key's KeyAction). Written under InputLock.
struct InterruptKeyTargets {
  uint16_t Owner[kKeySlots] = {};
  uint16_t Seen[kKeySlots] = {};
  char Label[kKeySlots][260] = {};
};
extern InterruptKeyTargets g_InterruptKeyTargets;

// A copy of the four key tables (actions, owners, seens, labels), as
// KeyInputPush saves them. The stack holds the newest copy last; it and the
// tables are guarded by InputLock.
struct KeyTablesCopy {
  uint8_t Action[kKeySlots] = {};
  uint16_t Owner[kKeySlots] = {};
  uint16_t Seen[kKeySlots] = {};
  char Label[kKeySlots][260] = {};
};
extern std::vector<KeyTablesCopy> g_KeyInputStack;
constexpr uint8_t kKeyActionCall = 10;
constexpr uint8_t kKeyActionJump = 11;

// --- services of subsystems that plug into the cycle --------------------------

// ScriptContext::UpdateButtons of the button side: mode 0 clicks and hover
// changes, 1 clicks on the hovered button only. Null: no buttons.
extern std::atomic<void (*)(ScriptContext&, int)> ButtonUpdateHook;
// Rebuilds and shows the texts of the open debug windows (debug mode, at
// most every 100 ms after a scheduler cycle). Null: no debug windows.
extern std::atomic<void (*)(ScriptContext&)> DebugWindowRefreshHook;
// Reports a command of a process (and the seen number of its scenario) to
// the watch window, which may hold the calling script thread. Null: none.
extern std::atomic<void (*)(ScriptContext&, uint16_t, uint16_t)> WatchReportHook;

// The command cycle's own state for the whole run.
struct CommandCycleState {
  std::atomic<uint16_t> LastInputProcess{0};
  std::atomic<uint32_t> KeyRepeatStamp{0};
  std::atomic<uint8_t> QuitPosted{0};
};
extern CommandCycleState g_CommandCycle;

// Puts every flag of this header back to its start value (start-up, tests).
void ResetInterpreterState();

}  // namespace zavo
