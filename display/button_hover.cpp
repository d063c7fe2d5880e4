// The button hover thread: which button is under the mouse, or selected
// with the Up and Down keys. A pass is a step at an injected time; the
// thread sleeps until the mouse, a key or the hover memory changes, or until
// the next key step is due (every 30 ms while a key repeats).
#include <algorithm>

#include "display/button.h"
#include "display/renderer.h"
#include "interpreter/interpreter_state.h"
#include "platform/wake.h"
#include "shell/engine_lock.h"
#include "shell/engine_threads.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/process_state.h"

namespace zavo {

namespace {

using platform::ChangeSignal;

constexpr uint32_t kKeyStepMs = 30;
constexpr uint32_t kKeyRepeatDelayMs = 300;
// States that end without a watched change are looked at this often.
constexpr uint32_t kPollMs = 10;

bool KeyHeld(int vk) { return g_InputState.KeyState[vk].load() == 1; }

uint32_t KeyRepeatDelay() {
  const int32_t level = GameSpeedLevel.load();
  return level >= 1 ? kKeyRepeatDelayMs * uint32_t(level + 1) : kKeyRepeatDelayMs;
}

// No button counts as under the mouse either: a byte left set would keep
// every click from ending a click wait.
void NoHover() {
  if (g_ButtonTable.Hovered.load() != -1) g_ButtonTable.Hovered = -1;
  if (ButtonHovered.load() != 0) ButtonHovered = 0;
  if (g_ButtonHover.MouseX.load() != kMouseNone || g_ButtonHover.MouseY.load() != kMouseNone) {
    ForgetHoverMousePosition();
  }
}

}  // namespace

uint32_t ButtonHoverPass(uint32_t now) {
  ButtonTableT& t = g_ButtonTable;
  ButtonHoverStateT& h = g_ButtonHover;
  if (g_Renderer.ScreenEffectActive.load() != 0 || HoverLock.load() != 0) return kPollMs;
  const bool hiddenByPlayer =
      MsgWndModeOn.load() == 1 && MsgWndDisplayState.load() == 1 && SystemCallDepth.load() == 0;
  if (t.Registered == 0 || hiddenByPlayer) {
    NoHover();
    return ChangeSignal::kForever;  // registering and showing the windows wake the thread
  }
  if (SelectionActive.load() != 0 || SelEXLoopActive.load() != 0 || SystemMenuOpen.load() != 0 ||
      ProgEFActiveCount.load() != 0) {
    NoHover();
    return kPollMs;
  }
  if (t.Stopped.load() != 0) return ChangeSignal::kForever;

  const bool up = KeyHeld(kVkUp), down = KeyHeld(kVkDown);
  // The first key step is followed by the repeat delay, during which the
  // thread looks at nothing else.
  if (h.RepeatDelayActive.load() != 0) {
    const uint32_t end = h.RepeatDelayEnd.load();
    if ((up || down) && int32_t(end - now) > 0) return end - now;
    h.RepeatDelayActive = 0;
    if (up || down) h.KeyRepeatRunning = 1;
  }

  {
    EngineLockGuard lock(InputLock);
    const int32_t mx = g_MouseState.X.load(), my = g_MouseState.Y.load();
    if (mx != h.MouseX.load() || my != h.MouseY.load()) {
      h.MouseX = mx;
      h.MouseY = my;
      bool anyHit = false;
      t.Hovered = ScanButtons(mx, my, anyHit);
      ButtonHovered = anyHit ? 1 : 0;
    } else if (t.ChainCount != 0) {
      const bool selecting = t.SelRunning.load() != 0;
      for (int direction : {-1, 1}) {
        const bool held = direction < 0 ? up : down;
        if (!held || selecting || now - h.LastStepMs.load() <= kKeyStepMs) continue;
        h.LastStepMs = now;
        const int32_t before = t.Hovered.load();
        const int32_t next = StepChain(direction, before);
        if (next != before) t.Hovered = next;
      }
    }
  }

  if (!up && !down) {
    h.KeyRepeatRunning = 0;
    return ChangeSignal::kForever;
  }
  if (h.KeyRepeatRunning.load() == 0) {
    const uint32_t delay = KeyRepeatDelay();
    h.RepeatDelayEnd = now + delay;
    h.RepeatDelayActive = 1;
    return delay;
  }
  const uint32_t due = h.LastStepMs.load() + kKeyStepMs + 1;
  return int32_t(due - now) > 0 ? due - now : 1;
}

void ButtonHoverThread() {
  CountedWorker counted;
  ForgetHoverMousePosition();
  while (!QuitFlag.load()) {
    const auto epoch = platform::StateChanged().Epoch(ChangeSignal::General);
    const uint32_t wait = ButtonHoverPass(MainClock.ElapsedMs());
    if (QuitFlag.load()) break;
    platform::StateChanged().WaitFor(epoch, wait);
  }
  EngineLockGuard lock(InputLock);
  g_ButtonTable.Clear(0);
}

}  // namespace zavo
