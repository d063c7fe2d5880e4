// The input thread: key actions, interrupt keys, the hide-windows toggle and
// cursor sampling (see input_thread.h for the idea of a pass).
//
// Passes that were slept through are accounted for as if they had run: the
// position ring receives the unchanged position once per missed millisecond
// and the movement average counts them, so the figures match a 1 ms loop.
#include "shell/input_thread.h"

#include <algorithm>
#include <cstdlib>

#include "display/button.h"
#include "display/renderer.h"
#include "interpreter/interpreter_state.h"
#include "platform/thread.h"
#include "platform/ui.h"
#include "platform/wake.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/engine_lock.h"
#include "shell/engine_threads.h"
#include "shell/game_clock.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

using platform::ChangeSignal;

// Stores only a change: every store of a watched value wakes the sleepers,
// this thread included.
void ClearKeyState(int k) {
  if (g_InputState.KeyState[k].load() != 0) g_InputState.KeyState[k] = 0;
}

void SetPosition(int32_t x, int32_t y) {
  if (g_MouseState.X.load() != x) g_MouseState.X = x;
  if (g_MouseState.Y.load() != y) g_MouseState.Y = y;
}

bool IsMouseKey(int k) { return k == kVkLButton || k == kVkRButton || k == kVkMButton; }

void SetAdvance(int k) {
  AdvanceRequest = 1;
  if (IsMouseKey(k)) {
    MouseAdvance = 1;
    ForgetHoverMousePosition();
  } else {
    KeyAdvance = 1;
  }
}

// An interrupt key asks the interpreter for its call or jump; the press is
// consumed whole (a replayed press leaves the key's state to the last look).
void RaiseInterrupt(int k, bool replay) {
  PendingSystemEvent = uint8_t(k);
  if (!replay) ClearKeyState(k);
  g_InputState.KeyRepeat[k] = 0;
  AdvanceRequest = 0;
  MouseAdvance = 0;
  KeyAdvance = 0;
}

uint32_t RepeatDelay() {
  const int32_t level = GameSpeedLevel.load();
  return level <= 0 ? kAdvanceRepeatDelayMs : kAdvanceRepeatDelayMs * uint32_t(level + 1);
}

bool WindowsHiddenByPlayer() { return MsgWndModeOn.load() == 1 && MsgWndDisplayState.load() == 1; }

// The key step (InputLock held). Returns whether a frame was requested by
// the hide toggle.
bool KeyStep(InputThreadState& st, uint32_t now, bool& advanceKeyHeld) {
  const bool hiddenAtStart = WindowsHiddenByPlayer();
  // While the player has hidden the windows, the right button shows them again.
  auto actionOf = [hiddenAtStart](int k) -> uint8_t {
    return (hiddenAtStart && k == kVkRButton) ? uint8_t(KeyActionHide) : g_InputState.KeyAction[k].load();
  };
  const bool repeatAllowed = !ButtonIsHovered() && SelLayersInUse.load() == 0;
  const bool actOnRelease = ActOnRelease.load() == 1;
  bool frameRequested = false;
  auto hideToggle = [&] {
    if (MsgWndDisplayState.load() != 0 && g_Renderer.FrameHold.load() == 0) {
      frameRequested = ToggleHiddenWindows() || frameRequested;
      return true;
    }
    return false;
  };

  // One look at key k in state s. A replayed state is one the key passed
  // through since the last pass: it acts, but the key's recorded state is
  // left to the last look. Returns true when an interrupt took the press.
  auto stepKey = [&](int k, uint8_t s, bool replay) {
    platform::Watched<uint8_t>& state = g_InputState.KeyState[k];
    // A press recorded meanwhile is kept.
    auto settle = [&] {
      uint8_t released = 2;
      if (!replay) state.compare_exchange_strong(released, 0);
    };
    const uint8_t action = actionOf(k);
    uint8_t& latch = st.Latch[k];
    if (s == 0) latch = 0;
    if (k >= 8 && action == KeyActionAdvance && now > AdvanceRepeatTime.load() && repeatAllowed) {
      latch = 0;
    }
    if (WindowsHiddenByPlayer() && SystemCallDepth.load() == 0 && action != KeyActionHide) {
      settle();
      return false;
    }
    if (s == 1) {
      if (k >= 8 && action == KeyActionAdvance) advanceKeyHeld = true;
      uint8_t idle = 0;
      if (g_InputState.KeyRepeat[k].compare_exchange_strong(idle, 1)) g_InputState.RepeatLive = 1;
      if (action == KeyActionSkip && SkipForbidden.load() == 0 && SkipLatch.load() == 0 && latch == 0) {
        latch = 1;
        SkipLatch = 1;
        SkipRequest = 1;
      }
      if (!actOnRelease && latch == 0) {
        if (action == KeyActionAdvance) {
          AdvanceRepeatTime = AdvanceHeld.load() == 0 ? now + RepeatDelay() : 0;
          latch = 1;
          SetAdvance(k);
        } else if (action == KeyActionHide) {
          // The latch is set only when the toggle could run.
          if (MsgWndDisplayState.load() != 0 && g_Renderer.FrameHold.load() == 0) {
            latch = 1;
            hideToggle();
          } else {
            st.WaitsForFrame = true;
          }
        } else if (action == kKeyActionCall || action == kKeyActionJump) {
          RaiseInterrupt(k, replay);
          latch = 1;
          return true;
        }
      }
    } else if (s == 2) {
      if (action == KeyActionAdvance && actOnRelease) SetAdvance(k);
      if (action == KeyActionSkip) {
        SkipLatch = 0;
        SkipRequest = 0;
        SkipUntilChoice = 0;
      }
      if (actOnRelease) {
        if (action == KeyActionHide) {
          hideToggle();
        } else if (action == kKeyActionCall || action == kKeyActionJump) {
          RaiseInterrupt(k, replay);
        }
      }
      settle();
      // The key is up: its next press acts, even one made before a pass has
      // seen it up.
      latch = 0;
    }
    return false;
  };

  // The presses and releases since the last pass, each key's in order,
  // then its state as it stands with them.
  KeyChange changes[kKeyChangeCapacity];
  uint8_t states[kKeySlots];
  const size_t changeCount = TakeKeyChanges(changes, states);
  for (int k = 1; k < kKeySlots; ++k) {
    uint8_t seen[kKeyChangeCapacity + 1];
    size_t n = 0;
    for (size_t i = 0; i < changeCount; ++i) {
      if (changes[i].Key == k && (n == 0 || seen[n - 1] != changes[i].State)) seen[n++] = changes[i].State;
    }
    if (n == 0 || states[k] != seen[n - 1]) {
      // A key cleared since its changes forgets them.
      if (states[k] == 0) n = 0;
      seen[n++] = states[k];
    }
    bool consumed = false;
    for (size_t i = 0; i < n; ++i) {
      const bool replay = i + 1 < n;
      if (consumed && seen[i] == 2) {
        // The release of a press an interrupt took: the key is simply up.
        uint8_t released = 2;
        if (!replay) g_InputState.KeyState[k].compare_exchange_strong(released, 0);
        st.Latch[k] = 0;
        consumed = false;
        continue;
      }
      consumed = stepKey(k, seen[i], replay);
    }
  }

  if (advanceKeyHeld) {
    AdvanceHeld = 1;
  } else {
    uint8_t held = 1;
    AdvanceHeld.compare_exchange_strong(held, 2);
  }
  if (UncommittedDisplayChange.load() == 0 && (SkipLockCount.load() == 0 || SkipRequest.load() != 0)) {
    SkipActive = SkipRequest.load();
  }
  return frameRequested;
}

// Keys pressed while a transition runs (or a load holds the input) are
// dropped once an advance key has armed a hold-off.
void DropKeys(InputThreadState& st) {
  if (AdvanceRepeatTime.load() == 0) return;
  EngineLockGuard lock(InputLock);
  DropKeyChanges();
  for (int k = 1; k < kKeySlots; ++k) {
    st.Latch[k] = 1;
    ClearKeyState(k);
    g_InputState.KeyRepeat[k] = 0;
  }
  AdvanceRequest = 0;
  MouseAdvance = 0;
  KeyAdvance = 0;
}

void ReleaseCaptureIfHeld(const InputPlatform& sys) {
  if (MouseCaptureCount.load() != 0 && sys.ReleaseCapture != nullptr) sys.ReleaseCapture();
}

// Cursor sampling for `passes` milliseconds (the last one now).
void MouseStep(InputThreadState& st, const InputPlatform& sys, uint32_t passes, bool sampleDue) {
  MouseState& m = g_MouseState;
  if (m.CursorKnown.load() == 0) {
    st.Passes += passes;
    if (sampleDue) {
      st.SumX = st.SumY = 0;
      st.Passes = 0;
      m.AverageMoveX = 0;
      m.AverageMoveY = 0;
    }
    return;
  }
  const int32_t cx = m.CursorX.load(), cy = m.CursorY.load();
  st.SumX += std::llabs(int64_t(cx) - st.LastCursorX);
  st.SumY += std::llabs(int64_t(cy) - st.LastCursorY);
  st.Passes += passes;
  st.LastCursorX = cx;
  st.LastCursorY = cy;
  if (sampleDue) {
    const uint32_t n = std::max<uint32_t>(st.Passes, 1);  // a period always holds passes
    m.AverageMoveX = int32_t(std::min<int64_t>(st.SumX / n, INT32_MAX));
    m.AverageMoveY = int32_t(std::min<int64_t>(st.SumY / n, INT32_MAX));
    st.SumX = st.SumY = 0;
    st.Passes = 0;
  }

  int x = cx, y = cy;
  g_Renderer.ClientPointToScreen(CurrentViewRect(), x, y);
  // The passes slept through saw the cursor where it was before; a second
  // pass within the same millisecond adds no entry.
  const uint32_t entries = std::min<uint32_t>(passes, kMouseRingSize);
  for (uint32_t i = 0; i < entries; ++i) {
    const bool last = i + 1 == entries;
    int32_t index = m.RingIndex.load();
    if (index < 0 || index >= kMouseRingSize) index = 0;
    m.RingX[index] = last ? x : st.LastGameX;
    m.RingY[index] = last ? y : st.LastGameY;
    m.RingIndex = index + 1 >= kMouseRingSize ? 0 : index + 1;
  }
  st.LastGameX = x;
  st.LastGameY = y;

  const bool inside = x >= 0 && x <= g_Renderer.GameWidth && y >= 0 && y <= g_Renderer.GameHeight;
  const int32_t none = kMouseNone;
  if (WindowActive.load() == 0) {
    SetPosition(x + none, y + none);
  } else if (MouseCaptured.load() != 0) {
    SetPosition(x, y);
  } else if (MouseOn.load() != 0) {
    if (inside) {
      SetPosition(x, y);
    } else {
      SetPosition(x + none, y + none);
      ClearKeyState(kVkLButton);
      ClearKeyState(kVkRButton);
      ClearKeyState(kVkMButton);
      ReleaseCaptureIfHeld(sys);
    }
  } else {
    SetPosition(x + none, y + none);
    if (!inside) ReleaseCaptureIfHeld(sys);
  }
}

// How long the thread may sleep after a pass at `now`.
uint32_t NextWait(const InputThreadState& st, uint32_t now, bool advanceKeyHeld, bool keysBlocked) {
  uint32_t wait = ChangeSignal::kForever;
  auto within = [&](uint32_t ms) { wait = std::min(wait, std::max<uint32_t>(ms, 1)); };
  // A held advance key repeats once its hold-off has passed, then every pass.
  if (advanceKeyHeld) {
    const uint32_t at = AdvanceRepeatTime.load();
    within(at == 0 || int32_t(at - now) < 0 ? 1 : at - now + 1);
  }
  if (keysBlocked) {
    for (int k = 1; k < kKeySlots; ++k) {
      if (g_InputState.KeyState[k].load() != 0) {
        within(1);
        break;
      }
    }
  }
  // Skipping waits for an uncommitted display change to be committed.
  if (SkipActive.load() != SkipRequest.load() &&
      (SkipLockCount.load() == 0 || SkipRequest.load() != 0)) {
    within(1);
  }
  if (const int32_t block = InputBlockCountdown.load(); block > 0) within(uint32_t(block));
  const uint32_t sampleEnd = st.SampleStartMs + kMouseSamplePeriodMs;
  within(int32_t(sampleEnd - now) > 0 ? sampleEnd - now : 1);
  return wait;
}

bool SystemKeyDown(int vk) { return platform::IsKeyDown(vk); }

void SystemReleaseCapture() {
  if (g_MainWindow != nullptr) {
    platform::SendMessage(g_MainWindow, platform::Msg::Command, WndCmdReleaseMouse, 0);
  }
}

void SystemWaitFrameDrawn() { g_Renderer.WaitFrameDrawn(); }

}  // namespace

const InputPlatform& SystemInputPlatform() {
  static const InputPlatform sys{&SystemKeyDown, &SystemReleaseCapture, &SystemWaitFrameDrawn};
  return sys;
}

bool ToggleHiddenWindows() {
  SkipLatch = 0;
  SkipRequest = 0;
  SkipUntilChoice = 0;
  EngineLockGuard scene(SceneLock);
  const uint8_t state = MsgWndDisplayState.load();
  const uint8_t next = state == 1 ? 2 : (MsgWndModeOn.load() != 0 ? 1 : 2);
  MsgWndDisplayState = next;
  Renderer& r = g_Renderer;
  if (!r.Objects) return false;
  const SystemSettings& s = Settings();
  const int32_t first = r.ObjStockRanges[2];
  const int32_t end = std::min(r.ObjStockRanges[3], r.ObjectCount);
  const int32_t choiceFirst = first + s.FirstChoiceLayer;
  const int32_t choiceEnd = first + s.ChoiceLayerEnd;
  const bool objShown = MsgWndObjShown.load() != 0;
  const bool nameShown = objShown && MsgWndNameShown.load() != 0;
  const int32_t choicesInUse = SelLayersInUse.load();
  const int32_t clickObject =
      ClickWaitObject.Placement.load() != 0 ? int32_t(ClickWaitObject.ObjectNo.load()) : -1;
  const int32_t voiceObject = VoiceRepeatObject.ObjectNo.load();
  for (int32_t i = std::max(first, 0); i < end; ++i) {
    DisplayObject& o = r.Objects[i];
    if (!o.SlotA.HasImage() && !o.SlotB.HasImage()) continue;
    const bool isChoice = i >= choiceFirst && i < choiceEnd;
    const bool isName =
        i == first + s.NameBgLayer || i == first + s.NameFrameLayer || i == first + s.NameTextLayer;
    bool excluded;
    if (isChoice) excluded = i - choiceFirst >= choicesInUse;
    else if (isName) excluded = !nameShown;
    else excluded = !objShown;
    if (next != 2 || excluded) {
      if (o.TargetShown != 0) {
        o.Shown = o.TargetShown = o.ShownLastFrame = 0;
        o.Dirty = 1;
      }
      continue;
    }
    if (o.TargetShown != 0) continue;
    if (i == clickObject && ClickWaitObject.Visible.load() == 0) continue;
    if (i == voiceObject && VoiceRepeatObject.Visible.load() == 0) continue;
    if (isChoice && (i - choiceFirst + 1) % 4 == 0) continue;
    o.Shown = o.TargetShown = o.ShownLastFrame = o.Dirty = 1;
    if (r.HighestShown < i) r.HighestShown = i;
  }
  r.FrameHold = 1;
  r.FramePending = 1;
  return true;
}

uint32_t InputPass(InputThreadState& st, const InputPlatform& sys, uint32_t now, bool sampleDue) {
  if (!st.Started) {
    st.Started = true;
    st.LastPassMs = now - 1;
    st.SampleStartMs = now;
  }
  // Milliseconds since the last pass: the passes a 1 ms loop would have
  // made (0 for a second pass within the same millisecond).
  const uint32_t passes = now - st.LastPassMs;
  st.LastPassMs = now;

  // Ctrl+Alt counts as letting Ctrl and Alt go, so a held Ctrl stops skipping.
  const bool chord = sys.KeyDown != nullptr && sys.KeyDown(kVkMenu) && sys.KeyDown(kVkControl);
  if (chord && !st.ChordHeld) {
    for (int k : {kVkControl, kVkMenu}) {
      uint8_t down = 1;
      g_InputState.KeyState[k].compare_exchange_strong(down, 2);
    }
  }
  st.ChordHeld = chord;

  bool advanceKeyHeld = false;
  st.WaitsForFrame = false;
  const bool keysBlocked = g_Renderer.ScreenEffectActive.load() != 0 || InsCallLock.load() != 0;
  if (!keysBlocked) {
    bool frameRequested;
    {
      EngineLockGuard lock(InputLock);
      frameRequested = KeyStep(st, now, advanceKeyHeld);
    }
    // Waiting for the render thread with InputLock held could deadlock with a
    // thread that holds SceneLock and wants InputLock; nothing of the wait
    // needs the lock.
    if (frameRequested && sys.WaitFrameDrawn != nullptr) sys.WaitFrameDrawn();
  } else {
    DropKeys(st);
  }

  if (sampleDue) st.SampleStartMs = now;
  MouseStep(st, sys, passes, sampleDue);

  if (int32_t block = InputBlockCountdown.load(); block > 0 && passes > 0) {
    InputBlockCountdown.compare_exchange_strong(block, std::max<int32_t>(block - int32_t(passes), 0));
  }
  return NextWait(st, now, advanceKeyHeld, keysBlocked);
}

void InputThread() {
  CountedWorker counted;
  InputThreadState st;
  const InputPlatform& sys = SystemInputPlatform();
  while (!QuitFlag.load()) {
    const auto epoch = platform::StateChanged().Epoch(ChangeSignal::General | ChangeSignal::Frame);
    const uint32_t now = MainClock.ElapsedMs();
    const bool sampleDue = MouseSampleClock.ElapsedMs() != 0;
    if (sampleDue) MouseSampleClock.Reset();
    const uint32_t wait = InputPass(st, sys, now, sampleDue);
    if (QuitFlag.load()) break;
    // The frame handshake matters only to a hide toggle that waits for it.
    platform::StateChanged().WaitFor(st.WaitsForFrame ? epoch : epoch.Only(ChangeSignal::General), wait);
  }
}

}  // namespace zavo
