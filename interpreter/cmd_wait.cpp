// Waits and counters: waits for time, input or the end of effects, the count
// clocks of each call frame and the count clock shared by the whole script,
// and two small commands found among them (strcmp, SetDispFPS).
//
// A command that has to wait never blocks the script thread: it moves its
// process back to its own opcode and returns, and runs again at the
// process's next turn. While process 0 waits, MainWaitFlag is set so that
// the scheduler paces itself; it is cleared when the wait ends. Each wait
// also tells the pacing (NoteIdleWait) when it can next end by itself; every
// other end comes from a flag that wakes the scheduler when it changes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/renderer.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "platform/wake.h"
#include "script/script_context.h"
#include "script/script_flags.h"

namespace zavo {

namespace {

constexpr size_t kStrOperandSize = 260;

// The waiting command's process goes back to the command's opcode.
void KeepWaiting(ScriptContext& ctx, bool setsMainWait = true) {
  RepeatCommand(ctx);
  if (setsMainWait && ctx.CurrentProcess() == 0) MainWaitFlag = 1;
}

void EndWaiting(ScriptContext& ctx) {
  if (ctx.CurrentProcess() == 0) MainWaitFlag = 0;
}

bool AdvancePressed() { return AdvanceRequest.load() != 0; }

// --- waits on time --------------------------------------------------------

void WaitCommon(ScriptContext& ctx, bool skipEnds, bool inputEnds) {
  const uint32_t time = uint32_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  ProcessFrame* f = ctx.CurrentFrame();
  if (f->WaitRunning == 0) {
    f->WaitClock.Stop();
    f->WaitClock.Reset();
    f->WaitClock.Start(1);
    f->WaitRunning = 1;
    if (inputEnds) ClickFlag = 0;
  }
  const uint32_t elapsed = f->WaitClock.ElapsedMs();
  const bool ended = elapsed >= time || (skipEnds && SkipActive.load() != 0) ||
                     (inputEnds && (AdvancePressed() || ClickFlag.load() != 0 ||
                                    DebugAutoAdvance.load() == 3));
  if (!ended) {
    KeepWaiting(ctx);
    NoteIdleWait(time - elapsed);
    return;
  }
  EndWaiting(ctx);
  f->WaitClock.Stop();
  f->WaitRunning = 0;
  if (inputEnds) ClickFlag = 0;
}

void Wait(ScriptContext& ctx) { WaitCommon(ctx, true, false); }
void WaitNotSkip(ScriptContext& ctx) { WaitCommon(ctx, false, false); }
void WaitInput(ScriptContext& ctx) { WaitCommon(ctx, true, true); }
void WaitInputNotSkip(ScriptContext& ctx) { WaitCommon(ctx, false, true); }

// --- waits for input ------------------------------------------------------

// One first-pass marker per command, shared by all processes.
std::atomic<uint8_t> StopInputStarted{0};
std::atomic<uint8_t> StopInputNotSkipStarted{0};

void StopInputCommon(ScriptContext& ctx, std::atomic<uint8_t>& started, bool skipEnds) {
  if (started.load() == 0) {
    started = 1;
    ClickFlag = 0;
  }
  // Arms the auto mode, which then times this wait.
  uint8_t idle = 0;
  if (AutoModeRunning.load() != 0) AutoModeState.compare_exchange_strong(idle, 1);
  const bool ended = AdvancePressed() || (skipEnds && SkipActive.load() != 0) ||
                     AutoModeState.load() == 3 || ClickFlag.load() != 0 ||
                     DebugAutoAdvance.load() != 0;
  if (!ended) {
    KeepWaiting(ctx);
    NoteIdleWait(kNoDeadline);
    return;
  }
  started = 0;
  ClickFlag = 0;
  // The auto mode's advance is taken: it is armed again by the next wait.
  uint8_t advance = 3;
  AutoModeState.compare_exchange_strong(advance, 0);
  EndWaiting(ctx);
}

void StopInput(ScriptContext& ctx) { StopInputCommon(ctx, StopInputStarted, true); }
void StopInputNotSkip(ScriptContext& ctx) { StopInputCommon(ctx, StopInputNotSkipStarted, false); }

// --- waits for effects ----------------------------------------------------

uint32_t RunningEffects(ScriptContext& ctx) {
  return EffectProcCounts[ctx.CurrentProcess() % kProcessCount].load();
}

void WaitEffect(ScriptContext& ctx) {
  if (RunningEffects(ctx) != 0) {
    KeepWaiting(ctx);
    NoteIdleWait(kNoDeadline);
    return;
  }
  EndWaiting(ctx);
}

// Ends with the effects, or earlier on input; then every process's effects
// are told to jump to their end.
void WaitEffectInputCommon(ScriptContext& ctx, bool skipEnds) {
  const bool ended = RunningEffects(ctx) == 0 || AdvancePressed() ||
                     (skipEnds && SkipActive.load() != 0) || DebugAutoAdvance.load() == 3;
  if (!ended) {
    KeepWaiting(ctx);
    NoteIdleWait(kNoDeadline);
    return;
  }
  for (std::atomic<uint8_t>& flag : EffectStopFlags) flag = 1;
  platform::StateChanged().Notify();  // the effect threads look at their flags at once
  EndWaiting(ctx);
}

void WaitEffectInput(ScriptContext& ctx) { WaitEffectInputCommon(ctx, true); }
void WaitEffectInputNotSkip(ScriptContext& ctx) { WaitEffectInputCommon(ctx, false); }

void Loop(ScriptContext& ctx) {
  KeepWaiting(ctx, false);
  NoteIdleWait(kNoDeadline);
}

// --- count clocks -------------------------------------------------------

// The frame of another process named by a script; null for a number outside
// the process table or a process that is not running.
ProcessFrame* FrameOf(ScriptContext& ctx, int32_t process) {
  if (process < 0 || uint32_t(process) >= kProcessCount) return nullptr;
  return ctx.Frame(uint16_t(process));
}

void StartCount(GameClock& clock, uint8_t& state) {
  clock.Reset();
  if (!clock.IsRunning()) {
    clock.StartScaled();
    state = 1;
  }
}

// A clock counts its time when it is read: reading it before a stop or a
// change of rate counts the time so far as it ran until now.
void Settle(GameClock& clock) { clock.ElapsedScaledMs(); }

void StopCount(GameClock& clock, uint8_t& state) {
  Settle(clock);
  clock.Stop();
  state = 0;
}

// mode > 0 pauses a running clock, mode <= 0 runs a paused one; a stopped
// clock is left alone.
void PauseCount(GameClock& clock, uint8_t& state, int32_t mode) {
  if (state == 0) return;
  if (mode > 0) {
    Settle(clock);
    clock.Stop();
    state = 2;
  } else {
    clock.StartScaled();
    state = 1;
  }
}

void SetRate(GameClock& clock, int32_t permille) {
  Settle(clock);
  clock.SetRate(double(permille) / 1000.0);
}

int32_t CountTime(GameClock& clock) { return TruncateToInt32(clock.ElapsedScaledMs()); }

void CountStart(ScriptContext& ctx) {
  ProcessFrame* f = ctx.CurrentFrame();
  StartCount(f->CountClock, f->CountRunning);
}

void CountStop(ScriptContext& ctx) {
  ProcessFrame* f = ctx.CurrentFrame();
  StopCount(f->CountClock, f->CountRunning);
}

void CountPouse(ScriptContext& ctx) {
  const int32_t mode = ctx.ReadInt();
  ProcessFrame* f = ctx.CurrentFrame();
  PauseCount(f->CountClock, f->CountRunning, mode);
}

void CountPouseEx(ScriptContext& ctx) {
  const int32_t process = ctx.ReadInt();
  const int32_t mode = ctx.ReadInt();
  if (ProcessFrame* f = FrameOf(ctx, process)) PauseCount(f->CountClock, f->CountRunning, mode);
}

void CountXspeed(ScriptContext& ctx) {
  const int32_t rate = ctx.ReadInt();
  SetRate(ctx.CurrentFrame()->CountClock, rate);
}

void CountXspeedEx(ScriptContext& ctx) {
  const int32_t process = ctx.ReadInt();
  const int32_t rate = ctx.ReadInt();
  if (ProcessFrame* f = FrameOf(ctx, process)) SetRate(f->CountClock, rate);
}

void GetCountTime(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  *result = CountTime(ctx.CurrentFrame()->CountClock);
}

// A process without a frame has no count clock: its time reads 0.
void GetCountTimeEx(ScriptContext& ctx) {
  const int32_t process = ctx.ReadInt();
  int32_t* result = ctx.ReadIntVar();
  ProcessFrame* f = FrameOf(ctx, process);
  *result = f != nullptr ? CountTime(f->CountClock) : 0;
}

void SetCountTime(ScriptContext& ctx) {
  const int32_t time = ctx.ReadInt();
  ctx.CurrentFrame()->CountClock.SetScaledElapsed(double(time));
}

void SetCountTimeEx(ScriptContext& ctx) {
  const int32_t process = ctx.ReadInt();
  const int32_t time = ctx.ReadInt();
  if (ProcessFrame* f = FrameOf(ctx, process)) f->CountClock.SetScaledElapsed(double(time));
}

// MainClock milliseconds until a running count clock has counted `left`
// more: the clocks run at the same game speed, the count clock at its rate
// on top. A clock that does not move forward never gets there.
uint32_t CountDeadline(GameClock& clock, double left) {
  const double rate = clock.Rate();
  if (!(rate > 0.0)) return kNoDeadline;
  const double ms = std::ceil(left / rate);
  return ms < double(kNoDeadline) ? uint32_t(std::max(ms, 1.0)) : kNoDeadline;
}

// Waits while the count clock runs below the time. Skip (where it counts)
// and input (for the input forms) end it early; the forms that set the
// clock then move it to the time, so the scene stays in step.
void CountCommon(ScriptContext& ctx, bool skipEnds, bool inputEnds, bool setsTime) {
  const double time = double(uint32_t(ctx.ReadInt()));
  if (!OperandsOk()) return;
  GameClock& clock = ctx.CurrentFrame()->CountClock;
  const double now = clock.ElapsedScaledMs();
  const bool endsEarly = (skipEnds && SkipActive.load() != 0) ||
                         (inputEnds && (AdvancePressed() || DebugAutoAdvance.load() == 3));
  if (clock.IsRunning() && now < time && !endsEarly) {
    KeepWaiting(ctx);
    NoteIdleWait(CountDeadline(clock, time - now));
    return;
  }
  if (setsTime && now < time) clock.SetScaledElapsed(time);
  EndWaiting(ctx);
}

void Count(ScriptContext& ctx) { CountCommon(ctx, true, false, true); }
void CountNotSkip(ScriptContext& ctx) { CountCommon(ctx, false, false, false); }
void CountInput(ScriptContext& ctx) { CountCommon(ctx, true, true, true); }
void CountInputNotSkip(ScriptContext& ctx) { CountCommon(ctx, false, true, true); }

void AllCountStart(ScriptContext& ctx) { StartCount(ctx.AllCountClock, ctx.AllCountState); }
void AllCountStop(ScriptContext& ctx) { StopCount(ctx.AllCountClock, ctx.AllCountState); }
void AllCountPouse(ScriptContext& ctx) {
  const int32_t mode = ctx.ReadInt();
  PauseCount(ctx.AllCountClock, ctx.AllCountState, mode);
}
void AllCountXspeed(ScriptContext& ctx) { SetRate(ctx.AllCountClock, ctx.ReadInt()); }
void GetAllCountTime(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  *result = CountTime(ctx.AllCountClock);
}
void SetAllCountTime(ScriptContext& ctx) {
  ctx.AllCountClock.SetScaledElapsed(double(ctx.ReadInt()));
}

// --- others ---------------------------------------------------------------

// -1, 0 or 1, comparing unsigned bytes; the end of a string counts as 0.
void Strcmp(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  char first[kStrOperandSize];
  char second[kStrOperandSize];
  ctx.ReadStr(first);
  ctx.ReadStr(second);
  const int order = std::strcmp(first, second);
  *result = order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The least time between two frames the pacer requests for effects; 0 frames
// per second removes the minimum.
void SetDispFPS(ScriptContext& ctx) {
  const uint32_t fps = uint32_t(ctx.ReadInt());
  g_Renderer.DispFpsInterval = fps == 0 ? 0 : 1000u / fps;
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0a4a, Wait>(),
    Bind<0x0a4b, WaitNotSkip>(),
    Bind<0x0a4c, WaitInput>(),
    Bind<0x0a4d, WaitInputNotSkip>(),
    Bind<0x0a4e, StopInput>(),
    Bind<0x0a4f, StopInputNotSkip>(),
    Bind<0x0a50, WaitEffect>(),
    Bind<0x0a51, Loop>(),
    Bind<0x0a52, CountStart>(),
    Bind<0x0a53, CountStop>(),
    Bind<0x0a54, Count>(),
    Bind<0x0a55, CountNotSkip>(),
    Bind<0x0a56, CountInput>(),
    Bind<0x0a57, CountInputNotSkip>(),
    Bind<0x0a58, GetCountTime>(),
    Bind<0x0a59, SetCountTime>(),
    Bind<0x0a5a, Strcmp>(),
    Bind<0x0a5b, SetDispFPS>(),
    Bind<0x0a5c, CountPouse>(),
    Bind<0x0a5d, CountPouseEx>(),
    Bind<0x0a5e, CountXspeed>(),
    Bind<0x0a5f, CountXspeedEx>(),
    Bind<0x0a60, GetCountTimeEx>(),
    Bind<0x0a61, SetCountTimeEx>(),
    Bind<0x0a62, AllCountStart>(),
    Bind<0x0a63, AllCountXspeed>(),
    Bind<0x0a64, AllCountStop>(),
    Bind<0x0a65, AllCountPouse>(),
    Bind<0x0a66, GetAllCountTime>(),
    Bind<0x0a67, SetAllCountTime>(),
    Bind<0x0a7c, WaitEffectInput>(),
    Bind<0x0a7d, WaitEffectInputNotSkip>(),
};

}  // namespace

std::span<const CommandBinding> WaitCommandBindings() { return kBindings; }

}  // namespace zavo
