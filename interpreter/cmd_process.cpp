// Script processes: starting and ending sub-processes, locks, the priority
// hold and cross-process requests.
#include <cstdio>
#include <cstring>
#include <string>

#include "interpreter/commands.h"
#include "display/renderer.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "script/script_context.h"
#include "script/system_event.h"
#include "shell/engine_lock.h"
#include "shell/process_state.h"
#include "shell/message_text.h"

namespace zavo {

namespace {

constexpr size_t kLabelBuffer = 260;

bool IsSubProcess(int32_t process) { return process >= 1 && process < int32_t(kProcessCount); }

void StopFrameClocks(ProcessFrame* f) {
  if (f == nullptr) return;
  f->WaitClock.Stop();
  f->CountClock.Stop();
}

// SubProc (label null) and SubProcLabel. A running process is restarted. A
// failed jump is reported and leaves the process not running, so that no
// process without a scenario is ever scheduled; the script goes on.
void StartSubProcess(ScriptContext& ctx, int32_t process, uint16_t seen, const char* label) {
  if (!IsSubProcess(process)) {
    ctx.ReportError(Sjis(
        "メインプロセス又は存在しないプロセス番号ですサブプロセス作成に失敗しました"));
    return;
  }
  ctx.StartProcess(uint16_t(process), seen, label);
}

void CmdSubProcLabel(ScriptContext& ctx) {
  ctx.TraceCommand("SubProcLabel");
  const int32_t process = ctx.ReadInt();
  const uint16_t seen = uint16_t(ctx.ReadInt());
  char label[kLabelBuffer] = {};
  ctx.ReadStr(label);
  if (!OperandsOk()) return;
  StartSubProcess(ctx, process, seen, label);
}

void CmdSubProc(ScriptContext& ctx) {
  ctx.TraceCommand("SubProc");
  const int32_t process = ctx.ReadInt();
  const uint16_t seen = uint16_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  StartSubProcess(ctx, process, seen, nullptr);
}

void CmdReleaseProc(ScriptContext& ctx) {
  ctx.TraceCommand("ReleaseProc");
  const uint16_t p = ctx.CurrentProcess();
  if (p == 0) {
    ctx.ReportError(Sjis("メインプロセスです解放することは出来ません"));
    return;
  }
  StopFrameClocks(ctx.Frame(p));
  ctx.ReleaseProcess(p);
}

void CmdReleaseProcToNo(ScriptContext& ctx) {
  ctx.TraceCommand("ReleaseProcToNo");
  const int32_t process = ctx.ReadInt();
  if (!OperandsOk()) return;
  if (!IsSubProcess(process)) {
    ctx.ReportError(
        Sjis("メインプロセス又は存在しないプロセス番号です解放することは出来ません"));
    return;
  }
  ProcessFrame* f = ctx.Frame(uint16_t(process));
  if (f == nullptr) return;
  if (f->DispWaitRequested != 0) {
    // Its DispWait had asked for a frame: let the render thread take it
    // before the wait ends with the process.
    g_Renderer.WaitFrameDrawn();
    f->DispWaitRequested = 0;
    MainDispWaitFlag = 0;
  }
  StopFrameClocks(f);
  ctx.ReleaseProcess(uint16_t(process));
}

void CmdGetProcOrgData(ScriptContext& ctx) {
  ctx.TraceCommand("GetProcOrgData");
  int32_t* result = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  EngineLockGuard lock(SceneLock);
  UncommittedDisplayChange = 1;
  *result = int32_t(ctx.CurrentFrame()->OrgData);
}

void CmdLockProc(ScriptContext& ctx) {
  ctx.TraceCommand("LockProc");
  // It waits for a held frame that is on its way to the screen. A hold that
  // no frame request goes with (display changes not yet committed, its
  // own, or those of a process that ended before committing them) is
  // released only by a commit that nobody makes while this process keeps
  // the scheduler.
  if (g_Renderer.FrameHold.load() != 0 && g_Renderer.FrameToCome()) {
    RepeatCommand(ctx);
    return;
  }
  const int32_t process = ctx.ReadInt();
  const uint8_t mode = uint8_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  if (process == int32_t(ctx.CurrentProcess())) {
    char text[32];
    std::snprintf(text, sizeof text, "LockProc(%d)", int(process));
    ctx.ReportError(text + Sjis("：対象に自分のプロセスを指定しました"));
    return;
  }
  // The process table has 256 entries: another number names no process.
  if (process < 0 || process >= int32_t(kProcessCount)) {
    char text[32];
    std::snprintf(text, sizeof text, "LockProc(%d)", int(process));
    ctx.ReportError(text + Sjis("：存在しないプロセス番号です"));
    return;
  }
  const uint16_t n = uint16_t(process);
  ProcessSlot& slot = ctx.Processes[n];
  ProcessFrame* f = slot.Frame.get();
  if (mode != 0) {
    slot.LockOwner = ctx.CurrentProcess();
    StopFrameClocks(f);
    StopStackedCountClocks(ctx, n);
  } else {
    slot.LockOwner = -1;
    if (f != nullptr) {
      if (f->WaitRunning == 1) f->WaitClock.Start(1);
      if (f->CountRunning == 1) f->CountClock.StartScaled();
    }
    RestartStackedCountClocks(ctx, n);
  }
}

void RaisePriority() { ProcPriorityCount.fetch_add(1); }

void LowerPriority() {
  uint32_t count = ProcPriorityCount.load();
  while (count != 0 && !ProcPriorityCount.compare_exchange_weak(count, count - 1)) {
  }
}

void CmdProcPriorityON(ScriptContext& ctx) {
  ctx.TraceCommand("ProcPriorityON");
  RaisePriority();
}

void CmdProcPriorityOFF(ScriptContext& ctx) {
  ctx.TraceCommand("ProcPriorityOFF");
  LowerPriority();
}

void CmdMacroPrioritySet(ScriptContext& ctx) {
  ctx.TraceCommand("MacroPriority_Set");
  RaisePriority();
}

void CmdMacroPriority(ScriptContext& ctx) {
  ctx.TraceCommand("MacroPriority");
  LowerPriority();
}

// InProcCallLabel, InProcCall, InProcJumpLabel: one request at a time; a
// command meeting a pending one runs again later. The record is filled
// under InputLock, where the post-command step reads it.
void PostRequest(ScriptContext& ctx, const char* name, uint8_t kind, bool withLabel) {
  ctx.TraceCommand(name);
  {
    EngineLockGuard lock(InputLock);
    if (ctx.CrossRequest.Pending != 0) {
      RepeatCommand(ctx);
      return;
    }
  }
  const uint16_t target = uint16_t(ctx.ReadInt());
  const uint16_t seen = uint16_t(ctx.ReadInt());
  char label[kLabelBuffer] = {};
  if (withLabel) ctx.ReadStr(label);
  if (!OperandsOk()) return;
  EngineLockGuard lock(InputLock);
  CrossProcRequest& r = ctx.CrossRequest;
  r.Kind = kind;
  r.TargetProcess = target;
  r.Seen = seen;
  std::memcpy(r.Label, label, sizeof r.Label);
  r.Label[sizeof r.Label - 1] = '\0';
  r.Pending = 1;
}

void CmdInProcCallLabel(ScriptContext& ctx) { PostRequest(ctx, "InProcCallLabel", kKeyActionCall, true); }
void CmdInProcCall(ScriptContext& ctx) { PostRequest(ctx, "InProcCall", kKeyActionCall, false); }
void CmdInProcJumpLabel(ScriptContext& ctx) { PostRequest(ctx, "InProcJumpLabel", kKeyActionJump, true); }

constexpr CommandBinding kBindings[] = {
    {0x0a17, CmdSubProcLabel},     {0x0a18, CmdSubProc},        {0x0a19, CmdReleaseProc},
    {0x0a1a, CmdReleaseProcToNo},  {0x0a1b, CmdGetProcOrgData}, {0x0a1c, CmdLockProc},
    {0x0a1d, CmdProcPriorityON},   {0x0a1e, CmdProcPriorityOFF}, {0x0a6f, CmdMacroPrioritySet},
    {0x0a70, CmdMacroPriority},    {0x0a75, CmdInProcCallLabel}, {0x0a76, CmdInProcCall},
    {0x0a77, CmdInProcJumpLabel},
};

}  // namespace

std::span<const CommandBinding> ProcessCommandBindings() { return kBindings; }

}  // namespace zavo
