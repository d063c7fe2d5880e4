// FramePacerThread: turns the steps of effect and animation threads
// (FrameChanged) into frame requests, at most every
// max(DispFpsInterval, frame interval) / 2 ms of EffectClock.
#include <algorithm>

#include "display/presentation.h"
#include "display/renderer.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/engine_threads.h"
#include "shell/game_clock.h"
#include "shell/process_state.h"

namespace zavo {

namespace {

// EffectClock in whole milliseconds, as a wrapping 32-bit count.
uint32_t EffectClockMs() {
  const double v = EffectClock.ElapsedScaledMs();
  if (!(v > 0.0)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

}  // namespace

void FramePacerStep(Renderer& r, uint32_t& last, uint32_t now) {
  const uint32_t interval = std::max(r.DispFpsInterval.load(), FrameInterval.load());
  if (now - last > interval / 2) {
    last = now;
    EngineLockGuard scene(SceneLock);
    // A hold of the script's own (uncommitted changes) is never overtaken.
    if (r.FrameChanged.load() != 0 && r.FrameHold.load() == 0 && r.FramePending.load() == 0) {
      // The request is visible before the hold, so no reader sees a hold
      // of the pacer's without its request.
      r.FrameChanged = 0;
      r.FrameHoldAux = 1;
      r.FramePending = 1;
      r.FrameHold = 1;
    }
    return;
  }
  const uint32_t since = now - last;
  if ((RepaintState.load() == 2 && since > 30) || since > 100) RepaintState = 0;
}

uint32_t FramePacerIdleMs(const Renderer& r, uint32_t last, uint32_t now) {
  const uint32_t interval = std::max(r.DispFpsInterval.load(), FrameInterval.load());
  const bool canRequest =
      r.FrameChanged.load() != 0 && r.FrameHold.load() == 0 && r.FramePending.load() == 0;
  const uint8_t repaint = RepaintState.load();
  if (!canRequest && repaint == 0) return platform::ChangeSignal::kForever;
  // The step next changes something when the half interval has passed, or
  // when a repaint state grows stale before that.
  uint32_t due = interval / 2 + 1;
  if (repaint == 2) due = std::min(due, 31u);
  if (repaint != 0) due = std::min(due, 101u);
  const uint32_t since = now - last;
  return since >= due ? 0 : due - since;
}

// Below-normal priority; not counted in WorkerThreadCount. Sleeps while no
// effect change waits for a request and no repaint state can grow stale.
void FramePacerThread() {
  platform::ChangeSignal& changed = platform::StateChanged();
  uint32_t last = EffectClockMs();
  for (;;) {
    const auto epoch = changed.Epoch(platform::ChangeSignal::General | platform::ChangeSignal::Frame);
    if (QuitFlag.load() != 0) break;
    uint32_t now = EffectClockMs();
    FramePacerStep(g_Renderer, last, now);
    now = EffectClockMs();
    const uint32_t idle = FramePacerIdleMs(g_Renderer, last, now);
    // The frame handshake matters only to a change that waits for a request.
    const bool frames = g_Renderer.FrameChanged.load() != 0;
    changed.WaitFor(frames ? epoch : epoch.Only(platform::ChangeSignal::General),
                    idle == platform::ChangeSignal::kForever ? idle : RealMsForClockMs(std::max(idle, 1u)));
  }
}

}  // namespace zavo
