// Blocks, jumps and calls: if{ else{ while{ DebugIF{ break continue },
// GOTO, Call, FarCall, FarCallLabel, return, LoadToReturn, ReleaseCallStack,
// Jump, JumpLabel, LoadInsCallLock and GetScriptNo.
#include <cstring>
#include <memory>
#include <string>

#include "display/renderer.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "platform/ui.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"
#include "shell/message_text.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

// These two codes must equal the entries for CmdIf and CmdWhile in kBindings; CmdBlockEnd compares
// the opening code against them.
constexpr uint16_t kOpIf = 0x0a3d;
constexpr uint16_t kOpWhile = 0x0a3f;
constexpr size_t kLabelBuffer = 260;

// The current frame; a command only runs for a process that has one.
ProcessFrame& Current(ScriptContext& ctx) { return *ctx.CurrentFrame(); }

// The main wait belongs to process 0, so jumps in other processes must leave it alone.
void ClearMainWait(ScriptContext& ctx) {
  if (ctx.CurrentProcess() == 0) MainWaitFlag = 0;
}

// --- blocks -----------------------------------------------------------------

void CmdIf(ScriptContext& ctx) {
  const uint32_t at = CommandStart();
  ctx.TraceCommand("if{");
  TraceAppendOffset(at);
  // The condition is stored in front of the block's end offset. Both are read before OperandsOk,
  // so with bad operands neither the position nor IfFalse is changed.
  const int32_t holds = ctx.EvalCondition();
  const uint32_t end = ctx.ReadRaw32();
  if (!OperandsOk()) return;
  ProcessFrame& f = Current(ctx);
  if (holds != 0) {
    f.IfFalse = 0;
  } else {
    JumpToCodeOffset(f, end);
    // IfFalse is the message to a following else{: 1 means this block was skipped. The end offset
    // has to lie behind the closing brace, because CmdBlockEnd would reset the flag and the else
    // block would be skipped as well.
    f.IfFalse = 1;
    TraceBlockJump("if", at);
  }
}

void CmdElse(ScriptContext& ctx) {
  const uint32_t at = CommandStart();
  ctx.TraceCommand("else{");
  TraceAppendOffset(at);
  const uint32_t end = ctx.ReadRaw32();
  if (!OperandsOk()) return;
  ProcessFrame& f = Current(ctx);
  if (f.IfFalse != 0) return;  // the if{ skipped its block: run this one
  JumpToCodeOffset(f, end);
  // The chain is finished, so the flag returns to 0 and cannot steer a later else{.
  f.IfFalse = 0;
  TraceBlockJump("else", at);
}

void CmdWhile(ScriptContext& ctx) {
  ctx.TraceCommand("while{");
  TraceAppendOffset(CommandStart());
  const int32_t holds = ctx.EvalCondition();
  const uint32_t end = ctx.ReadRaw32();
  if (!OperandsOk()) return;
  // A true condition simply falls into the body. The closing brace jumps back here, so the
  // condition is evaluated anew on each round.
  if (holds == 0) JumpToCodeOffset(Current(ctx), end);
}

void CmdBreak(ScriptContext& ctx) {
  ctx.TraceCommand("break");
  const uint32_t start = ctx.ReadRaw32();
  const uint32_t end = ctx.ReadRaw32();
  if (!OperandsOk()) return;
  ProcessFrame& f = Current(ctx);
  // The start offset serves the trace only; the jump uses the end offset.
  if (f.ScenarioPtr != nullptr) TraceAppendOffset(f.ScenarioPtr->CodeStart() + start);
  JumpToCodeOffset(f, end);
  f.IfFalse = 0;
}

void CmdContinue(ScriptContext& ctx) {
  ctx.TraceCommand("continue");
  const uint32_t start = ctx.ReadRaw32();
  if (!OperandsOk()) return;
  ProcessFrame& f = Current(ctx);
  if (f.ScenarioPtr != nullptr) TraceAppendOffset(f.ScenarioPtr->CodeStart() + start);
  // Goes back to the while{ command itself, so the condition is tested before another round.
  JumpToCodeOffset(f, start);
  // continue may leave from inside an if{ or else{ block whose closing brace is then never
  // reached, so the flag is reset here.
  f.IfFalse = 0;
}

void CmdBlockEnd(ScriptContext& ctx) {
  ctx.TraceCommand("}");
  const uint16_t opening = ctx.ReadRaw16();
  const uint32_t start = ctx.ReadRaw32();
  if (!OperandsOk()) return;
  ProcessFrame& f = Current(ctx);
  TraceAppendText(opening == kOpWhile ? "(while)" : opening == kOpIf ? "(if)" : "(else)");
  if (f.ScenarioPtr != nullptr) TraceAppendOffset(f.ScenarioPtr->CodeStart() + start);
  // Only the brace of a while{ moves the position. The others let the script run on and clear the
  // flag, so an else{ behind an executed if{ block is skipped.
  if (opening == kOpWhile) {
    JumpToCodeOffset(f, start);  // back to the while{, which tests again
  } else {
    f.IfFalse = 0;
  }
}

// Works like an if{ whose condition is debug mode, including the flag: an else{ behind it runs
// when debug mode is off.
void CmdDebugIf(ScriptContext& ctx) {
  ctx.TraceCommand("DebugIF{");
  TraceAppendOffset(CommandStart());
  const uint32_t end = ctx.ReadRaw32();
  if (!OperandsOk()) return;
  ProcessFrame& f = Current(ctx);
  if (DebugMode()) {
    f.IfFalse = 0;
  } else {
    JumpToCodeOffset(f, end);
    f.IfFalse = 1;
  }
}

// --- jumps and calls -----------------------------------------------------------

void CmdGoto(ScriptContext& ctx) {
  ctx.TraceCommand("GOTO");
  const uint32_t target = ctx.ReadLabel();
  if (!OperandsOk()) return;
  ProcessFrame& f = Current(ctx);
  JumpToCodeOffset(f, target);
  // The target may lie outside the current block, so a flag from the place left behind must not
  // reach an else{ there.
  f.IfFalse = 0;
  ClearMainWait(ctx);
}

// A call beyond kMaxCallDepth saved frames is refused with a script error;
// the script goes on behind the call as if it had returned.
bool CallDepthOk(ScriptContext& ctx) {
  const CallStackNode* top = ctx.Processes[ctx.CurrentProcess()].StackTop.get();
  // No saved frame means no call is open. Otherwise the newest node's depth decides, and a call is
  // refused once it has reached the limit.
  if (top == nullptr || top->Depth < kMaxCallDepth) return true;
  ctx.ReportError(FormatNumber(LangText("サブルーチンの呼び出しが深すぎます（%d段）",
                                        "Subroutine calls are nested too deeply (%d levels)"),
                               kMaxCallDepth));
  return false;
}

void CmdCall(ScriptContext& ctx) {
  ctx.TraceCommand("Call");
  const uint32_t target = ctx.ReadLabel();
  if (!OperandsOk() || !CallDepthOk(ctx)) return;
  const uint16_t p = ctx.CurrentProcess();
  ProcessFrame& caller = Current(ctx);
  // The caller's wait clock stands still during the subroutine. ReturnFromCall starts it again if
  // WaitRunning is 1.
  caller.WaitClock.Stop();
  ClearMainWait(ctx);
  // Both values are taken before PushFrame, since afterwards Current yields the new frame. The
  // subroutine lies in the same script, so it needs the caller's scenario for the label offset to
  // be valid.
  const uint16_t seen = caller.Seen;
  Scenario* scenario = caller.ScenarioPtr;
  if (!ctx.PushFrame(p, 0)) return;
  ProcessFrame& f = Current(ctx);  // the new frame: flags 0, clocks stopped
  f.Seen = seen;
  f.ScenarioPtr = scenario;
  JumpToCodeOffset(f, target);
}

// FarCall (label null) and FarCallLabel.
void FarCall(ScriptContext& ctx, uint16_t seen, const char* label) {
  // The depth is checked before anything changes, so a refused call leaves the caller's clock and
  // the main wait as they were.
  if (!CallDepthOk(ctx)) return;
  const uint16_t p = ctx.CurrentProcess();
  Current(ctx).WaitClock.Stop();
  ClearMainWait(ctx);
  if (!ctx.PushFrame(p, 0)) return;
  // A failed jump reports itself and stops the script; the node stays.
  if (label == nullptr) ctx.JumpToSeen(seen);
  else ctx.JumpToLabel(seen, label);
}

void CmdFarCallLabel(ScriptContext& ctx) {
  ctx.TraceCommand("FarCallLabel");
  const uint16_t seen = uint16_t(ctx.ReadInt());
  char label[kLabelBuffer] = {};
  ctx.ReadStr(label);
  if (!OperandsOk()) return;
  FarCall(ctx, seen, label);
}

void CmdFarCall(ScriptContext& ctx) {
  ctx.TraceCommand("FarCall");
  const uint16_t seen = uint16_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  FarCall(ctx, seen, nullptr);
}

// return and LoadToReturn. True when a frame was restored.
bool ReturnFromCall(ScriptContext& ctx) {
  const uint16_t p = ctx.CurrentProcess();
  ProcessSlot& slot = ctx.Processes[p];
  // A return without an open call shows a message and changes nothing but LoadInputLock, which is
  // released on both paths.
  if (!slot.StackTop) {
    const SystemSettings& s = Settings();
    platform::ShowMessageBox(g_MainWindow, Sjis("『return』命令の帰り先が不明です"),
                             std::string(s.Title, strnlen(s.Title, sizeof s.Title)),
                             platform::MsgBoxButtons::Ok);
    LoadInputLock = 0;
    return false;
  }
  // This must happen before PopFrame, which takes away the node that tells whether the call was a
  // system call.
  if (slot.StackTop->SystemCall == 1) {
    RestartStackedCountClocks(ctx, p);
    if (p == 0) {
      ExitSuppressCount = 0;
      GameEndMode = 0;
    }
  }
  ctx.PopFrame(p);
  // Fetched only after the pop, so this is the caller's frame, with its own Seen, line number and
  // wait clock.
  ProcessFrame& f = Current(ctx);
  if (f.WaitRunning == 1) f.WaitClock.Start(1);
  if (p == 0) {
    MainWaitFlag = 0;
    if (DebugMode()) ctx.SetDebugTitle(f.Seen, f.LineNumber);
  }
  LoadInputLock = 0;
  return true;
}

void CmdReturn(ScriptContext& ctx) {
  ctx.TraceCommand("return");
  ReturnFromCall(ctx);
}

void CmdLoadToReturn(ScriptContext& ctx) {
  ctx.TraceCommand("LoadToReturn");
  // The two locks set by LoadInsCallLock are lifted only if a frame was really restored. A plain
  // return leaves them set.
  if (ReturnFromCall(ctx)) {
    InsCallLock = 0;
    HoverLock = 0;
  }
}

void CmdReleaseCallStack(ScriptContext& ctx) {
  ctx.TraceCommand("ReleaseCallStack");
  const uint16_t p = ctx.CurrentProcess();
  ProcessSlot& slot = ctx.Processes[p];
  while (slot.StackTop) {
    slot.Frame->WaitClock.Stop();
    slot.Frame->CountClock.Stop();
    // The node is taken out before its predecessor moves up, so nodes are freed one at a time and
    // not through nested destructors. No saved frame is restored: the script goes on where it is.
    std::unique_ptr<CallStackNode> top = std::move(slot.StackTop);
    slot.StackTop = std::move(top->Previous);
  }
  // The main wait and the options below are handled for process 0 only; other processes are done
  // once their stack is empty.
  if (p != 0) return;
  MainWaitFlag = 0;
  if (ctx.OptionCount != 0) {
    // Hide the four layers of every option group and have the frame drawn
    // at once; the selection layers follow the first object of the
    // message-window range (the second object range).
    SceneLock.Enter();
    // Computed in 64 bits so that the sum cannot overflow before ValidObject checks it. With 3
    // options the loop covers 12 objects, from first to first + 11.
    const int64_t first = int64_t(g_Renderer.ObjStockRanges[2]) + Settings().FirstChoiceLayer;
    for (int64_t n = first; n < first + 4 * int64_t(ctx.OptionCount); ++n) {
      if (!g_Renderer.ValidObject(n) || !g_Renderer.Objects) continue;
      DisplayObject& o = g_Renderer.Objects[size_t(n)];
      o.Dirty = 1;
      // All three flags are cleared; with one left set, GetShowOBJ would still report the object
      // as shown.
      o.Shown = 0;
      o.TargetShown = 0;
      o.ShownLastFrame = 0;
    }
    g_Renderer.FrameHold = 1;
    g_Renderer.MakeNextFrameDue();
    g_Renderer.FramePending = 1;
    // The lock is left before the wait, so other threads can take it while this one is blocked.
    // The selection state is reset only after the wait, when the options are off the screen.
    SceneLock.Leave();
    g_Renderer.WaitFrameDrawn();
    SelRunningCount = 0;
    SelectionActive = 0;
    ctx.OptionCount = 0;
    SelLayersInUse = 0;
  }
}

void CmdJump(ScriptContext& ctx) {
  ctx.TraceCommand("Jump");
  const uint16_t seen = uint16_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  ctx.JumpToSeen(seen);
  ClearMainWait(ctx);
}

void CmdJumpLabel(ScriptContext& ctx) {
  ctx.TraceCommand("JumpLabel");
  const uint16_t seen = uint16_t(ctx.ReadInt());
  char label[kLabelBuffer] = {};
  ctx.ReadStr(label);
  if (!OperandsOk()) return;
  // The flag is cleared after the jump on the frame that is current then, so the code at the label
  // starts without an old if{ result.
  ctx.JumpToLabel(seen, label);
  Current(ctx).IfFalse = 0;
  ClearMainWait(ctx);
}

// Both locks stay set until LoadToReturn succeeds in returning from a call.
void CmdLoadInsCallLock(ScriptContext& ctx) {
  ctx.TraceCommand("LoadInsCallLock");
  InsCallLock = 1;
  HoverLock = 1;
}

// Inside a subroutine entered by Call the number is the caller's, because CmdCall copies Seen into
// the new frame.
void CmdGetScriptNo(ScriptContext& ctx) {
  ctx.TraceCommand("GetScriptNo");
  int32_t* result = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  *result = Current(ctx).Seen;
}

// These handlers write their own trace through TraceCommand, so they are entered directly and not
// through Bind.
constexpr CommandBinding kBindings[] = {
    {0x0001, CmdDebugIf},         {0x0a3d, CmdIf},           {0x0a3e, CmdElse},
    {0x0a3f, CmdWhile},           {0x0a40, CmdBreak},        {0x0a41, CmdContinue},
    {0xfffe, CmdBlockEnd},        {0x0a42, CmdGoto},         {0x0a43, CmdCall},
    {0x0a44, CmdFarCallLabel},    {0x0a45, CmdFarCall},      {0x0a46, CmdReleaseCallStack},
    {0x0a47, CmdReturn},          {0x0a48, CmdJump},         {0x0a49, CmdJumpLabel},
    {0x0a7b, CmdGetScriptNo},     {0x0a7f, CmdLoadInsCallLock}, {0x0a80, CmdLoadToReturn},
};

}  // namespace

std::span<const CommandBinding> FlowCommandBindings() { return kBindings; }

}  // namespace zavo
