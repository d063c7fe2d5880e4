// The script threads: ScriptThread owns the script context and schedules the
// 256 processes; ScriptAuxThread keeps the sub-processes running while
// process 0 sits in a modal exit question or GameEnd.
#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

#include "display/renderer.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/engine_threads.h"
#include "shell/game_clock.h"
#include "shell/process_state.h"

namespace zavo {

namespace {

constexpr uint16_t kOpGameEnd = 0x0a01;
constexpr uint32_t kCyclesBetweenSleeps = 300;
constexpr uint32_t kDebugRefreshMs = 100;

void DefaultSleep(uint32_t ms) { platform::Sleep(ms); }

// What an idle cycle watches: every flag a waiting command or the scheduler
// reads, and the frame handshake (see Watched). Neither the generations of
// effect threads nor the script's own opcode end a wait.
constexpr platform::ChangeSignal::Topics kIdleTopics =
    platform::ChangeSignal::General | platform::ChangeSignal::Frame;

// What the command calls of the current cycle said about their waits (per
// scheduler thread): the change epoch at the start of the cycle, whether
// every call was an idle wait, whether any of them watches the frame
// handshake, and the nearest deadline as a MainClock time.
struct CycleIdleState {
  platform::ChangeSignal::Seen epoch;
  bool active = false;  // inside a cycle that may still be idle
  bool noted = false;   // the current call noted an idle wait
  bool any = false;     // some call was made
  bool frames = false;  // some wait ends with a step of the frame handshake
  bool hasDeadline = false;
  uint32_t deadline = 0;
};
thread_local CycleIdleState t_idle;

void BeginIdleCycle() {
  t_idle = CycleIdleState{};
  t_idle.epoch = platform::StateChanged().Epoch(kIdleTopics);
  t_idle.active = true;
}

void BeginCommandCall() { t_idle.noted = false; }

void EndCommandCall() {
  t_idle.any = true;
  if (!t_idle.noted) t_idle.active = false;
}

// Adds a deadline ms of MainClock ahead (the debug refresh's, for one). A
// deadline further than half the clock's range would read as past: a wait
// that long (a negative time) looks again after a quarter of it.
void CapIdleCycle(uint32_t ms) {
  const uint32_t at = MainClock.ElapsedMs() + std::min(ms, 1u << 30);
  if (!t_idle.hasDeadline || int32_t(at - t_idle.deadline) < 0) t_idle.deadline = at;
  t_idle.hasDeadline = true;
}

// True when time a has not yet reached time b (MainClock wraps after 49 days).
bool Before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

bool FastMode() { return SkipActive.load() != 0 || EffectRunningTotal.load() != 0; }

}  // namespace

void NoteIdleWait(uint32_t clockMs, bool watchesFrames) {
  if (!t_idle.active) return;
  t_idle.noted = true;
  t_idle.frames = t_idle.frames || watchesFrames;
  if (clockMs != kNoDeadline) CapIdleCycle(clockMs);
}

namespace {

// The auxiliary thread of the script thread: started right before a call of
// process 0 that may sit in a modal box, stopped and joined right after it.
class AuxThreadControl {
 public:
  void StartIfNeeded(ScriptContext& ctx) {
    if (ctx.LiveSubProcessCount == 0) return;
    const ProcessFrame* main = ctx.Frame(0);
    if (main == nullptr || main->ScenarioPtr == nullptr) return;
    if (PendingSystemEvent.load() != kEventExitQuestion && PeekOpcode(*main) != kOpGameEnd) return;
    // The state counts as running from here, so the check after the call
    // never misses a thread that has not got going yet.
    AuxThreadState = 1;
    try {
      thread_ = std::thread([&ctx] { ScriptAuxThread(ctx); });
    } catch (const std::system_error&) {
      AuxThreadState = 0;
    }
  }

  void StopAfterCall() {
    if (AuxThreadState.load() != 0) {
      AuxThreadState = 2;
      platform::SleepUntil(platform::ChangeSignal::General, [] { return AuxThreadState.load() == 0; });
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// A process the scheduler may call: it has a frame and, unless it is
// process 0, no lock owner.
bool Runnable(ScriptContext& ctx, uint32_t p) {
  const ProcessSlot& slot = ctx.Processes[p];
  return slot.Frame != nullptr && (p == 0 || slot.LockOwner == -1);
}

// Display changes made and not yet committed (or a frame held that no
// request goes with).
bool ChangesHeld() {
  return (g_Renderer.FrameHold.load() != 0 && g_Renderer.FramePending.load() == 0) ||
         UncommittedDisplayChange.load() != 0;
}

// Who holds the display changes not yet committed, per scheduler thread: a
// process number, nobody known (set from outside the processes' commands),
// or a process that ended before committing them.
constexpr int32_t kHolderUnknown = -1;
constexpr int32_t kHolderEnded = -2;
thread_local int32_t t_holder = kHolderUnknown;

// A command that turned the changes on, or made one more, makes its process
// their holder; a commit frees them.
void NoteHolder(ScriptContext& ctx, uint32_t p, bool heldBefore, uint32_t marksBefore) {
  if (!ChangesHeld()) {
    t_holder = kHolderUnknown;
    return;
  }
  if (!heldBefore || DisplayChangeMarks.load() != marksBefore) t_holder = int32_t(p);
  if (t_holder == int32_t(p) && !ctx.Processes[p].Frame) t_holder = kHolderEnded;
}

// The same process is called again at once while it holds display changes
// that it has not committed, so that the changes of one process are
// committed together. Not a waiting command: calling it again at once would
// spin until its wait ends; the cycle ends on it instead (see RunCycle).
// Nor a process that did not make them: changes left by a process that
// ended would keep whichever runs next on the thread, for good when that
// one never commits.
bool KeepsThread(ScriptContext& ctx, uint32_t p, const ProcessFrame* frame, uint32_t offset) {
  const ProcessFrame* now = ctx.Frame(uint16_t(p));
  if (now == nullptr) return false;  // it has just ended itself
  if (ctx.QuitByte.load() != 0 || QuitFlag.load() != 0) return false;
  if (now == frame && now->InstructionOffset == offset) return false;
  if (t_holder != kHolderUnknown && t_holder != int32_t(p)) return false;
  return ChangesHeld();
}

// True when process p holds display changes it has not committed and can
// still commit them.
bool HoldsChanges(ScriptContext& ctx, uint32_t p) {
  return t_holder == int32_t(p) && ChangesHeld() && ctx.Frame(uint16_t(p)) != nullptr &&
         ctx.QuitByte.load() == 0 && QuitFlag.load() == 0;
}

void RunCycle(ScriptContext& ctx, bool mainThread, AuxThreadControl* aux) {
  BeginIdleCycle();
  if (!ChangesHeld()) t_holder = kHolderUnknown;
  uint32_t p = mainThread ? 0 : 1;
  // The process holding uncommitted changes keeps the thread through its
  // waits: each cycle begins with it and, while it waits, ends with it, so
  // the pacing sleeps until its wait can end and no other process comes
  // between its changes and their commit.
  if (t_holder >= int32_t(p) && Runnable(ctx, uint32_t(t_holder))) p = uint32_t(t_holder);
  while (p < kProcessCount) {
    if (QuitFlag.load() != 0) return;
    if (!mainThread && AuxThreadState.load() != 1) return;
    if (Runnable(ctx, p)) {
      for (;;) {
        if (p == 0 && aux != nullptr) aux->StartIfNeeded(ctx);
        const ProcessFrame* frame = ctx.Frame(uint16_t(p));
        const uint32_t offset = frame != nullptr ? frame->InstructionOffset : 0;
        const bool heldBefore = ChangesHeld();
        const uint32_t marks = DisplayChangeMarks.load();
        BeginCommandCall();
        ctx.ExecuteCommand(uint16_t(p));
        EndCommandCall();
        if (aux != nullptr) aux->StopAfterCall();
        NoteHolder(ctx, p, heldBefore, marks);
        if (!KeepsThread(ctx, p, frame, offset)) break;
        if (!mainThread && AuxThreadState.load() != 1) return;
      }
      if (HoldsChanges(ctx, p)) return;
    }
    if (ProcPriorityCount.load() != 0) {
      // The priority hold keeps the scheduler on p. A process that can no
      // longer take a turn (ended, or locked by another) would hold it
      // forever: the hold ends instead.
      const ProcessSlot& slot = ctx.Processes[p];
      if (slot.Frame != nullptr && slot.LockOwner == -1) continue;
      ProcPriorityCount = 0;
    }
    if (ctx.LiveSubProcessCount == 0) return;
    ++p;
  }
}

}  // namespace

// --- pacing ---------------------------------------------------------------------

namespace {

// The changes the cycle's waits watch: the frame handshake only when one of
// them ends with a step of it.
platform::ChangeSignal::Seen Watched(const CycleIdleState& idle) {
  return idle.frames ? idle.epoch : idle.epoch.Only(platform::ChangeSignal::General);
}

// Sleeps while every command of the cycle waits idle: until the nearest
// deadline, or until watched state changed since the cycle began (then at
// once, since the waits may end now). An injected sleep (tests) runs on a
// clock of its own that nothing wakes: it sleeps to the deadline only.
void IdleSleep(const CycleIdleState& idle, void (*sleep)(uint32_t), bool injected) {
  platform::ChangeSignal& changed = platform::StateChanged();
  for (;;) {
    if (QuitFlag.load() != 0) return;
    uint32_t ms = platform::ChangeSignal::kForever;
    if (idle.hasDeadline) {
      const int32_t left = int32_t(idle.deadline - MainClock.ElapsedMs());
      if (left <= 0) return;
      ms = RealMsForClockMs(uint32_t(left));
    }
    if (injected) {
      if (idle.hasDeadline) sleep(ms);
      return;
    }
    if (changed.WaitFor(Watched(idle), ms)) return;
  }
}


}  // namespace

SchedulerPacer::SchedulerPacer(void (*sleepMs)(uint32_t))
    : sleep_(sleepMs != nullptr ? sleepMs : DefaultSleep), target_(MainClock.ElapsedMs()) {}

bool SchedulerPacer::Pace() {
  const bool fast = FastMode();
  const bool waiting = MainWaitFlag.load() == 1 || MainWaitOnceFlag.load() == 1;
  const bool paced = fast ? waiting
                          : ((waiting && Before(MainClock.ElapsedMs(), target_)) ||
                             cycles_ > kCyclesBetweenSleeps);
  // Taken now: the next cycle begins its own record.
  const CycleIdleState idle = t_idle;
  t_idle.active = false;
  // Every call of the cycle waits for a deadline or a change of watched
  // state: another cycle can do nothing before either, whatever the mode.
  const bool idleCycle = idle.active && idle.any;
  const bool injected = sleep_ != DefaultSleep;
  if (paced) {
    do {
      sleep_(1);
    } while (Before(MainClock.ElapsedMs(), target_) && QuitFlag.load() == 0);
    if (idleCycle) IdleSleep(idle, sleep_, injected);
  } else if (idleCycle) {
    // Straight to the deadline. A change during the cycle may have been the
    // cycle's own doing: one millisecond first, so that it cannot spin.
    if (platform::StateChanged().ChangedSince(Watched(idle))) {
      sleep_(1);
    } else {
      IdleSleep(idle, sleep_, injected);
    }
  }
  const bool sleep = paced || idleCycle;
  if (sleep) {
    MainWaitOnceFlag = 0;
    cycles_ = 0;
  }
  if (cycles_ == 0) target_ = MainClock.ElapsedMs() + (FastMode() ? 10u : 1u);
  ++cycles_;
  return sleep;
}

// --- the schedulers -----------------------------------------------------------------

void RunSchedulerCycle(ScriptContext& ctx, bool mainThread) {
  RunCycle(ctx, mainThread, nullptr);
}

void ScriptAuxThread(ScriptContext& ctx) {
  // Commands of this thread keep their current process, operand cursor and
  // trace apart from those of process 0's command on the script thread.
  ExecStateScope exec;
  WorkerThreadCount.fetch_add(1);
  SchedulerPacer pacer;
  while (QuitFlag.load() == 0 && AuxThreadState.load() == 1) {
    RunCycle(ctx, false, nullptr);
    pacer.Pace();
  }
  WorkerThreadCount.fetch_sub(1);
  AuxThreadState = 0;
}

void RunScheduler(ScriptContext& ctx) {
  SchedulerPacer pacer;
  AuxThreadControl aux;
  bool refreshMarkSet = false;
  uint32_t refreshMark = 0;
  while (QuitFlag.load() == 0) {
    RunCycle(ctx, true, &aux);
    // The debug windows, at most every 100 ms.
    const uint32_t now = MainClock.ElapsedMs();
    if (!refreshMarkSet) {
      refreshMark = now;
      refreshMarkSet = true;
    }
    if (DebugMode() && Before(refreshMark, now)) {
      refreshMark = now + kDebugRefreshMs;
      if (void (*refresh)(ScriptContext&) = DebugWindowRefreshHook.load(); refresh != nullptr) refresh(ctx);
    }
    if (DebugMode()) CapIdleCycle(refreshMark - now + 1);
    pacer.Pace();
  }
}

void ScriptThread() {
  WorkerThreadCount.fetch_add(1);
  auto ctx = std::make_unique<ScriptContext>();
  while (ScriptReady.load() == 0 && QuitFlag.load() == 0) platform::Sleep(1);
  // The pause before the first command gives way to a quit.
  if (uint32_t pause = ScriptStartPauseMs.load(); pause != 0) {
    platform::SleepUntil(platform::ChangeSignal::General, [] { return QuitFlag.load() != 0; }, pause);
  }
  platform::TraceEvent("script-start");
  if (QuitFlag.load() == 0) RunScheduler(*ctx);
  while (AutoModeThreadRunning.load() != 0) platform::Sleep(1);
  WorkerThreadCount.fetch_sub(1);
  ctx.reset();
}

}  // namespace zavo
