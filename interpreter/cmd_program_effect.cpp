// Program effects: the script switches an object's transition into its own
// hands and steps it (progress, mask, mask position), at once or through a
// short fade or move thread that starts without waiting for a commit.
#include <algorithm>
#include <atomic>

#include "display/effects.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/message_text.h"

namespace zavo {

namespace {

using namespace display_cmd;

constexpr uint8_t kProgramKind = 10;
constexpr uint16_t kNoMask = 65535;

// Lowers a count, never below 0. The window commands and SkipReleaseLock
// change the shared counts without SceneLock. A watched count wakes its
// watchers: its own compare-exchange is called.
template <typename Count>
void Lower(Count& c) {
  auto v = c.load();
  while (v > 0 && !c.compare_exchange_weak(v, decltype(v)(v - 1))) {
  }
}
// The object's count changes only under SceneLock.
void Lower(SharedValue<uint32_t>& c) {
  if (c.load() != 0) c.fetch_sub(1);
}

uint16_t GroupHead(uint16_t n) {
  while (n > 0 && g_Renderer.Objects[n].GroupMember != 0) --n;
  return n;
}

void SwitchOn(ScriptContext& ctx, uint16_t n) {
  DisplayObject& o = g_Renderer.Objects[n];
  ObjEffect& e = o.Effect;
  e.Kind = kProgramKind;
  e.Progress = 0;
  e.MskNumber = kNoMask;
  e.MskX = e.MskY = e.MskVague = 0;
  e.ProgEFThreadCount = 0;
  o.ProgEFStartPending = 1;
  e.RunningCount.fetch_add(1);
  if (!o.ProgEFClock.IsRunning()) o.ProgEFClock.Start(1);
  OpenChildWindowCount.fetch_add(1);
  ProgEFActiveCount.fetch_add(1);
  if (ctx.CurrentProcess() == 0) SkipLockCount.fetch_add(1);
  EffectProcCounts[ctx.CurrentProcess() % kProcessCount].fetch_add(1);
}

void ProgEFON(ScriptContext& ctx) {
  uint16_t n = 0;
  if (!CheckObject(ctx, ctx.ReadInt(), n)) return;
  EngineLockGuard scene(SceneLock);
  SwitchOn(ctx, n);
}

void ProgEFGroupON(ScriptContext& ctx) {
  const int32_t firstOperand = ctx.ReadInt();
  const int32_t lastOperand = ctx.ReadInt();
  uint16_t first = 0, last = 0;
  if (!CheckObject(ctx, firstOperand, first) || !CheckObject(ctx, lastOperand, last)) return;
  const uint16_t lo = std::min(first, last), hi = std::max(first, last);
  EngineLockGuard scene(SceneLock);
  g_Renderer.Objects[lo].GroupMember = 0;
  for (uint32_t i = lo + 1u; i <= hi; ++i) g_Renderer.Objects[i].GroupMember = 1;
  SwitchOn(ctx, lo);
}

void ProgEFOFF(ScriptContext& ctx) {
  uint16_t n = 0;
  if (!CheckObject(ctx, ctx.ReadInt(), n)) return;
  Renderer& r = g_Renderer;
  {
    EngineLockGuard scene(SceneLock);
    DisplayObject& o = r.Objects[n];
    o.ProgEFClock.Stop();
    Lower(o.Effect.RunningCount);
    o.Effect.ProgEFAlphaGeneration.Bump();
    o.Effect.ProgEFMskGeneration.Bump();
    o.Effect.Kind = 0;
    o.Effect.Progress = 255;
    o.Dirty = 1;
    const uint16_t head = GroupHead(n);
    for (int32_t i = head + 1; i < r.ObjectCount && r.Objects[i].GroupMember != 0; ++i) {
      DisplayObject& m = r.Objects[i];
      m.GroupMember = 0;
      m.Effect.Kind = 0;
      m.Effect.Progress = 255;
      m.Dirty = 1;
    }
    r.FrameHold = 1;
    r.MakeNextFrameDue();
    r.FramePending = 1;
    // Every OFF takes one ON back, whatever the object's kind: the first OFF
    // of an effect switched on twice has already cleared it, and an OFF on
    // a group member ends the effect its head counted.
    Lower(OpenChildWindowCount);
    Lower(ProgEFActiveCount);
    if (ctx.CurrentProcess() == 0) Lower(SkipLockCount);
    std::atomic<uint32_t>& count = EffectProcCounts[ctx.CurrentProcess() % kProcessCount];
    Lower(count);
    if (count.load() == 0) EffectStopFlags[ctx.CurrentProcess() % kProcessCount] = 0;
  }
  r.WaitFrameDrawn();
}

// The group head of a program effect, or reported and false.
bool ProgramHead(ScriptContext& ctx, uint16_t n, uint16_t& head) {
  head = GroupHead(n);
  if (g_Renderer.Objects[head].Effect.Kind == kProgramKind) return true;
  ctx.ReportError(FormatNumber("「ProgSetMsk」 オブジェクト番号「%d」はプログラムエフェクトに設定されていません ", head));
  return false;
}

// The frame after a setting: at once when the effect has been committed.
void ShowSetting(DisplayObject& h) {
  Renderer& r = g_Renderer;
  bool wait = false;
  {
    EngineLockGuard scene(SceneLock);
    h.Dirty = 1;
    r.MakeNextFrameDue();
    r.FrameHold = 1;
    wait = h.ProgEFStartPending == 0;
    r.FramePending = wait ? 1 : 0;
  }
  if (wait) r.WaitFrameDrawn();
}

void ProgEFSetMsk(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const int32_t mask = ctx.ReadInt();
  const int32_t vague = ctx.ReadInt();
  uint16_t n = 0, head = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  if (mask != -1 && (mask < 0 || mask >= g_Renderer.MskCount)) {
    ctx.ReportError(FormatNumber("ProgEFSetMsk：　指定エフェクトマスク番号『%d』が範囲外です", mask));
    return;
  }
  if (!ProgramHead(ctx, n, head)) return;
  DisplayObject& h = g_Renderer.Objects[head];
  {
    EngineLockGuard scene(SceneLock);
    h.Effect.MskNumber = mask == -1 ? kNoMask : uint16_t(mask);
    h.Effect.MskVague = vague;
  }
  ShowSetting(h);
}

void ProgEFSetMskPos(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const int32_t x = ctx.ReadInt();
  const int32_t y = ctx.ReadInt();
  uint16_t n = 0, head = 0;
  if (!CheckObject(ctx, objectOperand, n) || !ProgramHead(ctx, n, head)) return;
  DisplayObject& h = g_Renderer.Objects[head];
  {
    EngineLockGuard scene(SceneLock);
    h.Effect.ProgEFMskGeneration.Bump();
    h.Effect.MskX = x;
    h.Effect.MskY = y;
  }
  ShowSetting(h);
}

void ProgEFSetAlpha(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const uint8_t progress = uint8_t(ctx.ReadInt());
  uint16_t n = 0, head = 0;
  if (!CheckObject(ctx, objectOperand, n) || !ProgramHead(ctx, n, head)) return;
  DisplayObject& h = g_Renderer.Objects[head];
  {
    EngineLockGuard scene(SceneLock);
    h.Effect.ProgEFAlphaGeneration.Bump();
    h.Effect.Progress = progress;
  }
  ShowSetting(h);
}

// The group head of a program effect for the commands that need it
// committed: a head not yet committed is reported and taken as committed.
bool StartedHead(ScriptContext& ctx, uint16_t n, const char* command, uint16_t& head) {
  if (g_Renderer.Objects[GroupHead(n)].ProgEFStartPending != 0) {
    ctx.ReportError(Sjis("「") + command + Sjis("」の前に「Disp」が必要です"));
  }
  return ProgramHead(ctx, n, head);
}

template <bool Fade>
void ProgEFTimed(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  EffectParams p;
  p.Duration = uint32_t(ctx.ReadInt());
  if (Fade) {
    p.ProgEFAlpha = uint8_t(ctx.ReadInt());
  } else {
    p.MskPos[0] = ctx.ReadInt();
    p.MskPos[1] = ctx.ReadInt();
    p.Timing = uint8_t(ctx.ReadInt());
  }
  uint16_t n = 0, head = 0;
  if (!CheckObject(ctx, objectOperand, n) ||
      !StartedHead(ctx, n, Fade ? "ProgEFSetAlphaFade" : "ProgEFSetMskMove", head)) {
    return;
  }
  DisplayObject& h = g_Renderer.Objects[head];
  Renderer& r = g_Renderer;
  if (SkipActive.load() != 0 && ctx.CurrentProcess() == 0) {
    {
      EngineLockGuard scene(SceneLock);
      if (Fade) {
        h.Effect.ProgEFAlphaGeneration.Bump();
        h.Effect.Progress = p.ProgEFAlpha;
      } else {
        h.Effect.ProgEFMskGeneration.Bump();
        h.Effect.MskX = p.MskPos[0];
        h.Effect.MskY = p.MskPos[1];
      }
      h.Dirty = 1;
      r.MakeNextFrameDue();
      r.FrameHold = 1;
      r.FramePending = 1;
    }
    r.WaitFrameDrawn();
    return;
  }
  EngineLockGuard scene(SceneLock);
  p.Process = ctx.CurrentProcess();
  EffectStartTimeMs = EffectNowMs();
  EffectThread t;
  t.Family = Fade ? EffectFamily::ProgAlphaFade : EffectFamily::ProgMskMove;
  t.P = std::move(p);
  t.Object = &h;
  StartEffect(std::move(t));
}

void ProgEFCount(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const uint32_t time = uint32_t(ctx.ReadInt());
  uint16_t n = 0, head = 0;
  if (!CheckObject(ctx, objectOperand, n) || !StartedHead(ctx, n, "ProgEFCount", head)) return;
  GameClock& clock = g_Renderer.Objects[head].ProgEFClock;
  if (ctx.CurrentProcess() != 0) return;
  // Skipping puts the clock at the time, so that a later count measures
  // from there instead of waiting again.
  if (SkipActive.load() != 0) {
    clock.SetElapsedMs(time);
  } else if (clock.IsRunning() && clock.ElapsedMs() < time) {
    RepeatCommand(ctx);
    MainWaitFlag = 1;
    return;
  }
  MainWaitFlag = 0;
}

void ProgEFWait(ScriptContext& ctx) {
  uint16_t n = 0, head = 0;
  if (!CheckObject(ctx, ctx.ReadInt(), n) || !StartedHead(ctx, n, "ProgEFWait", head)) return;
  const bool main = ctx.CurrentProcess() == 0;
  if (g_Renderer.Objects[head].Effect.ProgEFThreadCount.load() != 0) {
    RepeatCommand(ctx);
    if (main) MainWaitFlag = 1;
    return;
  }
  if (main) MainWaitFlag = 0;
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0f3e, ProgEFON>(),
    Bind<0x0f3f, ProgEFGroupON>(),
    Bind<0x0f40, ProgEFOFF>(),
    Bind<0x0f41, ProgEFSetMsk>(),
    Bind<0x0f42, ProgEFSetMskPos>(),
    Bind<0x0f43, ProgEFSetAlpha>(),
    Bind<0x0f44, ProgEFTimed<false>>(),
    Bind<0x0f45, ProgEFTimed<true>>(),
    Bind<0x0f46, ProgEFCount>(),
    Bind<0x0f47, ProgEFWait>(),
};

}  // namespace

std::span<const CommandBinding> ProgramEffectCommandBindings() { return kBindings; }

}  // namespace zavo
