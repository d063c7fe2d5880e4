// Skip and auto mode: the script starts, stops, forbids and holds skipping,
// queries it, shows the rest of a page at once, and starts and stops the
// auto-mode thread.
//
// Skipping itself is the input thread's: it copies the skip request into
// SkipActive once no display change is uncommitted.
#include "display/auto_mode.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "platform/thread.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/input_state.h"

namespace zavo {

namespace {

constexpr int32_t kSkipStopBlockPasses = 30;

void KeepWaiting(ScriptContext& ctx) {
  RepeatCommand(ctx);
  if (ctx.CurrentProcess() == 0) MainWaitFlag = 1;
}

void EndWaiting(ScriptContext& ctx) {
  if (ctx.CurrentProcess() == 0) MainWaitFlag = 0;
}

// The release of the skip key and any press of the next 30 passes are not
// taken when skipping was on.
void StopSkipping() {
  if (SkipActive.load() != 0) InputBlockCountdown = kSkipStopBlockPasses;
  SkipLatch = 0;
  SkipRequest = 0;
  SkipActive = 0;
  SkipUntilChoice = 0;
}

void SetSkip(ScriptContext& ctx) {
  const int32_t allow = ctx.ReadInt();
  if (!OperandsOk()) return;
  if (allow != 0) {
    SkipForbidden = 0;
    return;
  }
  if (SkipLockCount.load() != 0) {
    KeepWaiting(ctx);
    return;
  }
  EndWaiting(ctx);
  SkipForbidden = 1;
  StopSkipping();
}

void SetSkipMode(ScriptContext& ctx) {
  const int32_t readOnly = ctx.ReadInt();
  if (OperandsOk()) SkipReadOnly = readOnly != 0 ? 1 : 0;
}

void StartSkipping(bool throughSelections) {
  if (SkipForbidden.load() != 0) return;
  SkipRequest = 1;
  SkipActive = 1;
  SkipUntilChoice = throughSelections ? 1 : 0;
  for (int k = 0; k < kKeySlots; ++k) {
    if (g_InputState.KeyState[k].load() != 0) g_InputState.KeyState[k] = 0;
    g_InputState.KeyRepeat[k] = 0;
  }
}

void SkipStart(ScriptContext&) { StartSkipping(false); }
void SkipStartSEL(ScriptContext&) { StartSkipping(true); }

void SkipStop(ScriptContext& ctx) {
  if (SkipLockCount.load() != 0) {
    KeepWaiting(ctx);
    return;
  }
  EndWaiting(ctx);
  StopSkipping();
}

void SkipReleaseLock(ScriptContext& ctx) {
  const int32_t hold = ctx.ReadInt();
  if (!OperandsOk()) return;
  if (hold != 0) {
    SkipLockCount.fetch_add(1);
    return;
  }
  int32_t count = SkipLockCount.load();
  while (count > 0 && !SkipLockCount.compare_exchange_weak(count, count - 1)) {
  }
}

void CheckSkip(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  if (OperandsOk()) *result = SkipRequest.load() != 0 ? 1 : 0;
}

// The text flow reads and clears the byte (page start, PAUSE's end).
void SetTextAllShow(ScriptContext& ctx) { ctx.TextAllShow = 1; }

// Starts the auto-mode thread with new delays; an earlier thread that is
// still ending is waited for by running the command again.
void StartAutoMode(ScriptContext& ctx) {
  const int32_t delay = ctx.ReadInt();
  const int32_t voiceDelay = ctx.ReadInt();
  if (!OperandsOk()) return;
  AutoModeDelay = uint32_t(delay);
  AutoModeVoiceDelay = uint32_t(voiceDelay);
  if (AutoModeThreadRunning.load() != 0) {
    AutoModeRunning = 0;
    RepeatCommand(ctx);
    return;
  }
  AutoModeThreadRunning = 1;
  // Running is set before the thread exists, so a StopAutoMode that comes
  // before the thread's first pass is not lost.
  AutoModeRunning = 1;
  if (!platform::StartThread("AutoModeThread", platform::ThreadPriority::Normal, &AutoModeThread)) {
    AutoModeRunning = 0;
    AutoModeThreadRunning = 0;
  }
}

void StopAutoMode(ScriptContext&) { AutoModeRunning = 0; }

void SetAutoModeVoiceWait(ScriptContext& ctx) {
  const int32_t on = ctx.ReadInt();
  if (OperandsOk()) AutoModeVoiceWait = uint8_t(on);
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0a05, SetSkip>(),
    Bind<0x0a07, SetSkipMode>(),
    Bind<0x0a08, SkipStart>(),
    Bind<0x0a09, SkipStartSEL>(),
    Bind<0x0a0a, SkipStop>(),
    Bind<0x0a0b, SkipReleaseLock>(),
    Bind<0x0a33, StartAutoMode>(),
    Bind<0x0a34, StopAutoMode>(),
    Bind<0x0a74, SetAutoModeVoiceWait>(),
    Bind<0x0a7a, CheckSkip>(),
    Bind<0x0a7e, SetTextAllShow>(),
};

}  // namespace

std::span<const CommandBinding> SkipAutoCommandBindings() { return kBindings; }

}  // namespace zavo
