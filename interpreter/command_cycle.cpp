// One call of the interpreter: quit handling, the once-per-cycle input step,
// the fetch and dispatch of one command, and the post-command step with the
// interrupt keys, the system events, the exit question, cross-process
// requests, the watch window and the end-of-data check.
#include <cmath>
#include <cstring>
#include <string>

#include "display/renderer.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "platform/thread.h"
#include "platform/ui.h"
#include "platform/wake.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "shell/message_text.h"
#include "shell/bytes.h"

namespace zavo {

namespace {

constexpr uint16_t kOpSel = 0x0e02;
constexpr uint32_t kExitQuestionPauseMs = 100;

// The data offset of the running command's opcode, per executing thread.
thread_local uint32_t t_commandStart = 0;

void SendWindowCommand(uint32_t command) {
  if (g_MainWindow != nullptr) {
    platform::SendMessage(g_MainWindow, platform::Msg::Command, command, 0);
  }
}

// Copies a stored label (260-byte field) so that it always ends inside the buffer.
void CopyLabel(char (&out)[260], const char* label) {
  size_t n = label != nullptr ? strnlen(label, sizeof out - 1) : 0;
  if (n != 0) std::memcpy(out, label, n);
  out[n] = '\0';
}

// Whole milliseconds of EffectClock as an unsigned 32-bit value.
uint32_t EffectClockMs() {
  const double ms = EffectClock.ElapsedScaledMs();
  if (!(ms >= 0.0)) return 0;
  return uint32_t(uint64_t(std::fmod(std::floor(ms), 4294967296.0)));
}

// The first call after the script has ended posts the close request once.
// The close ends the game whatever else happens, so the workers are told at
// once: the UI thread may be drawing for a while before it takes the close.
void PostQuitOnce() {
  uint8_t expected = 0;
  if (g_CommandCycle.QuitPosted.compare_exchange_strong(expected, 1)) {
    ExitState = 1;
    if (g_MainWindow != nullptr && platform::PostMessage(g_MainWindow, platform::Msg::Close, 0, 0)) {
      QuitFlag = 1;
    }
  }
}

// Only while some key repeats: the input thread sets RepeatLive with every
// repeat it starts, and the step keeps it while one still runs.
void StepKeyRepeat() {
  if (g_InputState.RepeatLive.exchange(0) == 0) return;
  const uint32_t now = EffectClockMs();
  const int32_t level = GameSpeedLevel.load();
  const uint32_t delay = level <= 0 ? 300u : 300u * uint32_t(level + 1);
  bool live = false;
  for (int k = 1; k < kKeySlots; ++k) {
    std::atomic<uint8_t>& cell = g_InputState.KeyRepeat[k];
    uint8_t repeat = cell.load();
    if (g_InputState.KeyState[k] == 0 && repeat >= 2 && repeat <= 4) {
      repeat = 0;
      g_CommandCycle.KeyRepeatStamp = 0;
    }
    if (repeat == 3 && now - g_CommandCycle.KeyRepeatStamp.load() > delay) repeat = 4;
    if (repeat == 2) repeat = 3;
    if (repeat == 1) {
      repeat = 2;
      g_CommandCycle.KeyRepeatStamp = now;
    }
    if (repeat != cell.load()) cell = repeat;
    live = live || repeat != 0;
  }
  if (live) g_InputState.RepeatLive = 1;
}

// Ages an advance press: 1 (new) becomes 2 (seen for one cycle), 2 is
// cleared with the source bytes. The input thread may set 1 meanwhile, so
// each change only happens from the value it expects.
void AgeAdvancePress() {
  uint8_t expected = 2;
  if (AdvanceRequest.compare_exchange_strong(expected, 0)) {
    KeyAdvance = 0;
    MouseAdvance = 0;
    return;
  }
  expected = 1;
  AdvanceRequest.compare_exchange_strong(expected, 2);
}

void InputStep(ScriptContext& ctx, uint16_t p) {
  if (ProcPriorityCount.load() != 0 || g_Renderer.FrameHold.load() != 0 ||
      g_Renderer.ScreenEffectActive.load() != 0 || ctx.InsKeySelect == 0 ||
      InsCallLock.load() != 0) {
    return;
  }
  EngineLockGuard lock(InputLock);
  void (*updateButtons)(ScriptContext&, int) = ButtonUpdateHook.load();
  if (p > g_CommandCycle.LastInputProcess.load() || ProcPriorityCount.load() != 0) {
    if (updateButtons != nullptr) updateButtons(ctx, 1);
  } else {
    // The first call of a scheduler cycle, or a repeated call of the same
    // process: the full step.
    if (updateButtons != nullptr) updateButtons(ctx, 0);
    if (AdvanceHeld.load() == 2 && AdvanceRequest.load() != 1) AdvanceHeld = 0;
    AgeAdvancePress();
    StepKeyRepeat();
  }
  g_CommandCycle.LastInputProcess = p;
}

void JumpCurrentProcess(ScriptContext& ctx, uint16_t seen, const char* label) {
  if (label[0] == '\0') ctx.JumpToSeen(seen);
  else ctx.JumpToLabel(seen, label);
}

// Pushes the process's frame and moves the new frame to the target.
void CallFromEvent(ScriptContext& ctx, uint16_t p, uint16_t seen, const char* label,
                   uint8_t systemCall) {
  if (!ctx.PushFrame(p, systemCall)) return;
  JumpCurrentProcess(ctx, seen, label);
}

// The interrupt call of a key (request = false) or the call of a
// cross-process request (request = true).
void InterruptCall(ScriptContext& ctx, uint16_t p, uint16_t seen, const char* label, bool request) {
  ProcessFrame* f = ctx.Frame(p);
  if (f == nullptr) return;
  f->WaitClock.Stop();
  if (PeekOpcode(*f) == kOpSel) {
    uint32_t count = SelRunningCount.load();
    while (count != 0 && !SelRunningCount.compare_exchange_weak(count, count - 1)) {
    }
  }
  SelectionActive = 0;
  if (request && p == 0) MainWaitFlag = 0;
  CallFromEvent(ctx, p, seen, label, 0);
}

// The interrupt jump of a key, and the jump of a cross-process request.
void InterruptJump(ScriptContext& ctx, uint16_t p, uint16_t seen, const char* label) {
  ProcessFrame* f = ctx.Frame(p);
  if (f == nullptr) return;
  f->WaitClock.Stop();
  f->CountClock.Stop();
  f->WaitRunning = 0;
  f->CountRunning = 0;
  SelectionActive = 0;
  SelEXLoopActive = 0;
  if (p == 0) MainWaitFlag = 0;
  JumpCurrentProcess(ctx, seen, label);
}

// Other threads learn where process 0 stands from this copy only; its
// frames belong to the script thread.
void PublishMainOpcode(ScriptContext& ctx) {
  const ProcessFrame* f = ctx.Frame(0);
  const uint16_t op = f != nullptr ? PeekOpcode(*f) : 0;
  if (MainNextOpcode.load() != op) MainNextOpcode = op;
}

void StopMainClocks(ScriptContext& ctx) {
  ProcessFrame* f = ctx.Frame(0);
  if (f == nullptr) return;
  f->WaitClock.Stop();
  f->CountClock.Stop();
  StopStackedCountClocks(ctx, 0);
}

void RestartMainClocks(ScriptContext& ctx) {
  ProcessFrame* f = ctx.Frame(0);
  if (f == nullptr) return;
  if (f->WaitRunning == 1) f->WaitClock.Start(1);
  if (f->CountRunning == 1) f->CountClock.StartScaled();
  RestartStackedCountClocks(ctx, 0);
}

// A call to a system event's target; a hook whose scenario number has all
// bits set is switched off.
void SystemEventCall(ScriptContext& ctx, const SystemEventHook& hook, uint8_t systemCall) {
  if (hook.SeenNo == 0xFFFFFFFFu) return;
  char label[260];
  CopyLabel(label, hook.Label);
  CallFromEvent(ctx, 0, uint16_t(hook.SeenNo), label, systemCall);
}

// The engine's exit question. Called holding InputLock once; true when the
// player chose to end the game (the lock is then left).
//
// The box is modal for a long time: InputLock is left while it shows and
// during the pause after it, so that the sub-processes that the auxiliary
// thread runs meanwhile, and the input thread, can take it.
bool AskExitQuestion(ScriptContext& ctx) {
  const SystemSettings& s = Settings();
  const std::string title(s.Title, strnlen(s.Title, sizeof s.Title));
  const std::string text = s.Language == 0
                               ? title + Sjis(" を終了しますか？")
                               : "Would you like to exit \"" + title + "\"?";
  if (g_MainWindow != nullptr) platform::ShowWindow(g_MainWindow, platform::ShowCmd::Show);
  SendWindowCommand(WndCmdShowCursor);
  InputLock.Leave();
  const platform::MsgBoxResult answer =
      platform::ShowMessageBox(g_MainWindow, text, title, platform::MsgBoxButtons::YesNo, 1);
  if (answer == platform::MsgBoxResult::Yes) {
    ctx.QuitByte = 1;
    return true;
  }
  SendWindowCommand(WndCmdHideCursor);
  platform::SleepUntil(platform::ChangeSignal::General, [] { return QuitFlag.load() != 0; }, kExitQuestionPauseMs);
  InputLock.Enter();
  for (int k = 1; k < kKeySlots; ++k) {
    g_InputState.KeyState[k] = 0;
    g_InputState.KeyRepeat[k] = 0;
  }
  AdvanceRequest = 0;
  KeyAdvance = 0;
  MouseAdvance = 0;
  RestartMainClocks(ctx);
  return false;
}

// Carries out the pending cross-process request when it is for p.
void CrossProcessStep(ScriptContext& ctx, uint16_t p) {
  CrossProcRequest& r = ctx.CrossRequest;
  if (r.Pending == 0 || r.TargetProcess != p || ProcPriorityCount.load() != 0 ||
      g_Renderer.FrameHold.load() != 0) {
    return;
  }
  r.Pending = 0;
  char label[260];
  CopyLabel(label, r.Label);
  if (r.Kind == kKeyActionCall) InterruptCall(ctx, p, r.Seen, label, true);
  else if (r.Kind == kKeyActionJump) InterruptJump(ctx, p, r.Seen, label);
}

// Interrupt keys, system events and cross-process requests after a command
// of p. True when the exit question ended the game (the call ends at once).
bool EventStep(ScriptContext& ctx, uint16_t p) {
  if (ctx.Frame(p) == nullptr || ProgEFActiveCount.load() != 0 || InsCallLock.load() != 0 ||
      ctx.InsKeySelect == 0 || g_Renderer.ScreenEffectActive.load() != 0 ||
      ProcPriorityCount.load() != 0 || g_Renderer.FrameHold.load() != 0) {
    return false;
  }
  InputLock.Enter();
  uint8_t event = PendingSystemEvent.load();
  if (ProcPriorityCount.load() != 0 || g_Renderer.FrameHold.load() != 0 || event == 0) {
    CrossProcessStep(ctx, p);
  } else if (event < kKeySlots) {
    // An interrupt key: carried out by its owner only.
    if (g_InterruptKeyTargets.Owner[event] == p) {
      char label[260];
      CopyLabel(label, g_InterruptKeyTargets.Label[event]);
      const uint16_t seen = g_InterruptKeyTargets.Seen[event];
      const uint8_t kind = g_InputState.KeyAction[event];
      if (kind == kKeyActionCall) InterruptCall(ctx, p, seen, label, false);
      else if (kind == kKeyActionJump) InterruptJump(ctx, p, seen, label);
      PendingSystemEvent = 0;
    }
  } else if (p == 0) {
    // A system event: process 0 only.
    if ((event == kEventExitQuestion || event == kEventGameEnd) && ExitSuppressCount.load() == 0) {
      StopMainClocks(ctx);
      if (event == kEventGameEnd) {
        ExitSuppressCount.fetch_add(1);
        SystemEventCall(ctx, Settings().CloseHook, 1);
      } else if (AskExitQuestion(ctx)) {
        return true;
      }
      event = PendingSystemEvent.load();
    }
    if (event == kEventRestore) {
      SystemEventCall(ctx, Settings().RestoreHook, 0);
      event = PendingSystemEvent.load();
    }
    if (event == kEventFullScreen) SystemEventCall(ctx, Settings().FullScreenHook, 0);
    PendingSystemEvent = 0;
  }
  InputLock.Leave();
  return false;
}

// The watch window sees every command; while stepping holds the script,
// the report waits (giving way to QuitFlag).
void WatchStep(ScriptContext& ctx, uint16_t p) {
  void (*report)(ScriptContext&, uint16_t, uint16_t) = WatchReportHook.load();
  const ProcessFrame* f = ctx.Frame(p);
  if (report == nullptr || f == nullptr || f->ScenarioPtr == nullptr) return;
  report(ctx, p, f->Seen);
}

}  // namespace

// --- helpers for commands -------------------------------------------------------

uint32_t CommandStart() { return t_commandStart; }

void RepeatCommand(ScriptContext& ctx) {
  if (ProcessFrame* f = ctx.CurrentFrame(); f != nullptr) f->InstructionOffset = t_commandStart;
}

bool OperandsOk() { return CurrentExec().ReadOverrun == 0; }

void JumpToCodeOffset(ProcessFrame& frame, uint32_t codeOffset) {
  const Scenario* s = frame.ScenarioPtr;
  if (s == nullptr) return;
  const uint64_t target = uint64_t(s->CodeStart()) + codeOffset;
  frame.InstructionOffset = uint32_t(target < s->Size() ? target : s->Size());
}

uint16_t PeekOpcode(const ProcessFrame& frame) {
  const Scenario* s = frame.ScenarioPtr;
  if (s == nullptr || !s->HasData() || frame.InstructionOffset >= s->Size() ||
      s->Size() - frame.InstructionOffset < 2) {
    return 0;
  }
  const uint8_t* d = s->Data.data() + frame.InstructionOffset;
  return ReadU16LE(d);
}

void StopStackedCountClocks(ScriptContext& ctx, uint16_t process) {
  for (CallStackNode* n = ctx.Processes[process].StackTop.get(); n != nullptr; n = n->Previous.get()) {
    if (n->Frame) n->Frame->CountClock.Stop();
  }
}

void RestartStackedCountClocks(ScriptContext& ctx, uint16_t process) {
  for (CallStackNode* n = ctx.Processes[process].StackTop.get(); n != nullptr; n = n->Previous.get()) {
    if (n->Frame && n->Frame->CountRunning == 1) n->Frame->CountClock.StartScaled();
  }
}

// --- the call ---------------------------------------------------------------------

uint16_t ScriptContext::ExecuteCommand(uint16_t process) {
  if (process >= kProcessCount) return 0;
  SetCurrentProcess(process);
  BeginCommand();
  if (QuitByte.load() != 0) {
    PostQuitOnce();
    return 0;
  }
  InputStep(*this, process);
  if (QuitByte.load() != 0) return 0;  // a button's jump failed

  ProcessSlot& slot = Processes[process];
  if (!slot.Frame) return 0;
  uint16_t opcode = 0;
  // A locked process (only process 0 is ever called locked) executes no
  // command but still takes its events and requests. Its lock changes only
  // by another process's command and its events are watched, so it waits
  // idle: the scheduler sleeps instead of calling it again and again.
  if (slot.LockOwner == -1) {
    t_commandStart = slot.Frame->InstructionOffset;
    if (const ProcessFrame* main = Frame(0); main != nullptr) MainProcSeen = main->Seen;
    if (FetchOpcode(opcode)) DispatchCommand(*this, opcode);
  } else {
    NoteIdleWait(kNoDeadline);
  }

  // The post-command step.
  WriteDebugLog(0, process);
  const bool ended = EventStep(*this, process);
  if (!ended) {
    WatchStep(*this, process);
    CheckEndOfData(process);
  }
  if (process == 0) PublishMainOpcode(*this);
  return opcode;
}

}  // namespace zavo
