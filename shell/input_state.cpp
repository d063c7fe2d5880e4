/*
 * Holds the key and mouse tables and the queue that carries key changes to the input thread.
 * RecordKeyPress and RecordKeyRelease write a key's state and append the change under one lock.
 * TakeKeyChanges empties the queue and copies the states under that same lock, so no recorded
 * change can fall between the two.
 */
#include "shell/input_state.h"

#include <algorithm>
#include <mutex>

namespace zavo {

InputState g_InputState;
MouseState g_MouseState;
platform::Watched<int32_t> InputBlockCountdown{0};
std::atomic<uint8_t> DropReleaseLock{0};
platform::Watched<uint8_t> MouseOn{1};
platform::Watched<uint8_t> MouseCaptured{0};
platform::Watched<uint8_t> ButtonHovered{0};
std::atomic<uint8_t> ActOnRelease{0};
std::atomic<uint8_t> SkipForbidden{0};
platform::Watched<int32_t> SkipLockCount{0};
std::atomic<int32_t> SystemCallDepth{0};
std::atomic<uint32_t> AdvanceRepeatTime{0};

namespace {

// Guards the queue and the state writes that go with it; a leaf lock, held
// for a few stores only.
std::mutex g_keyChangeLock;
KeyChange g_keyChanges[kKeyChangeCapacity];
size_t g_keyChangeCount = 0;

// The caller holds g_keyChangeLock.
void QueueKeyChange(int key, uint8_t state) {
  // A full queue keeps what it has; the state still tells the last change.
  if (g_keyChangeCount < kKeyChangeCapacity) g_keyChanges[g_keyChangeCount++] = KeyChange{uint8_t(key), state};
}

}  // namespace

void RecordKeyPress(int key) {
  if (key < 0 || key >= kKeySlots) return;
  std::lock_guard lock(g_keyChangeLock);
  // A key held down repeats its press: nothing new for the input thread.
  if (g_InputState.KeyState[key].load() == 1) return;
  g_InputState.KeyState[key] = 1;
  QueueKeyChange(key, 1);
}

bool RecordKeyRelease(int key, bool drop) {
  if (key < 0 || key >= kKeySlots) return false;
  std::lock_guard lock(g_keyChangeLock);
  const uint8_t state = drop ? 0 : 2;
  uint8_t pressed = 1;
  // Only a key in state 1 can be released. A second release, or one for a key cleared to 0
  // meanwhile, fails the exchange and queues nothing.
  if (!g_InputState.KeyState[key].compare_exchange_strong(pressed, state)) return false;
  QueueKeyChange(key, state);
  return true;
}

size_t TakeKeyChanges(KeyChange* out, uint8_t* states) {
  std::lock_guard lock(g_keyChangeLock);
  const size_t n = g_keyChangeCount;
  // The caller provides room for kKeyChangeCapacity changes and kKeySlots states; neither size is
  // checked here.
  std::copy(g_keyChanges, g_keyChanges + n, out);
  g_keyChangeCount = 0;
  for (int k = 0; k < kKeySlots; ++k) states[k] = g_InputState.KeyState[k].load();
  return n;
}

void DropKeyChanges() {
  std::lock_guard lock(g_keyChangeLock);
  g_keyChangeCount = 0;
}

void SetDefaultKeyActions(bool withSpace) {
  // Clearing first also discards actions set earlier, so without withSpace the Space key ends with
  // action 0.
  for (auto& a : g_InputState.KeyAction) a = 0;
  g_InputState.KeyAction[kVkLButton] = KeyActionAdvance;
  g_InputState.KeyAction[kVkReturn] = KeyActionAdvance;
  g_InputState.KeyAction[kVkControl] = KeyActionSkip;
  if (withSpace) g_InputState.KeyAction[kVkSpace] = KeyActionHide;
}

void ResetInputTables() {
  for (int k = 0; k < kKeySlots; ++k) {
    g_InputState.KeyState[k] = 0;
    g_InputState.KeyRepeat[k] = 0;
  }
  g_InputState.RepeatLive = 0;
  // Takes g_keyChangeLock itself, and std::mutex is not recursive, so this function must be called
  // without it.
  DropKeyChanges();
  MouseState& m = g_MouseState;
  m.X = m.Y = m.PressX = m.PressY = m.ReleaseX = m.ReleaseY = kMouseNone;
  m.CursorX = 0;
  m.CursorY = 0;
  // While this is 0, MouseStep returns before sampling, so the zeros above are not taken for a
  // cursor position.
  m.CursorKnown = 0;
  m.LeftPresses = m.RightPresses = m.MiddlePresses = 0;
  for (auto& interval : m.ClickInterval) interval = 0;
  m.WheelCount = m.WheelX = m.WheelY = 0;
  m.LastMouseButton = 0;
  for (int i = 0; i < kMouseRingSize; ++i) {
    // 0 is a valid game coordinate, so it could not mark an empty slot.
    m.RingX[i] = kMouseNone;
    m.RingY[i] = kMouseNone;
  }
  m.RingIndex = 0;
  m.AverageMoveX = m.AverageMoveY = 0;
  AdvanceRepeatTime = 0;
  SetDefaultKeyActions(true);
}

}  // namespace zavo
