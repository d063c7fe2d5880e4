// Mouse commands: showing, hiding, capturing and moving the cursor, its
// picture, and what the window procedure and the input thread recorded of
// the mouse (position, buttons, last press, wheel, click counts and rate,
// average movement and the recent path).
//
// The records are read without a lock, each value once; whatever concerns
// the window is asked of the UI thread by window commands.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/renderer.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "platform/cursor.h"
#include "platform/fs.h"
#include "platform/ui.h"
#include "script/script_context.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/process_state.h"

namespace zavo {

namespace {

// Most handlers here share one shape: read the operands in script order, give up if OperandsOk
// fails, and only then touch state or script variables. Queries copy values from the recorded
// mouse and key state into the variables, and separate reset commands clear those records.
// Commands that change the cursor update the shared flags first and then send a window command.
// MouseOn is shared by two switches, so each sees what the other did. The click rate combines a
// stored interval with a clock for each button.
constexpr size_t kFileNameSize = 260;
constexpr size_t kMaxCursorFileSize = 1 << 20;
// MouseCheckBarrageReset sets the click clocks to this age, so that any limit up to a day counts
// as passed.
constexpr uint32_t kBarrageResetMs = 86400000;  // one day

// Without a main window the command is dropped, while flags the caller has already set keep their
// new values.
void SendCommand(uint32_t id, intptr_t lParam = 0) {
  if (g_MainWindow != nullptr) platform::SendMessage(g_MainWindow, platform::Msg::Command, id, lParam);
}

// Only a change of MouseOn sends a command, so switching off twice hides the cursor once. The
// operand is cut to its low byte, which makes 256 mean off.
void MouseOnOff(ScriptContext& ctx) {
  const uint8_t on = uint8_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  if (on == 0) {
    if (MouseOn.load() != 0) {
      MouseOn = 0;
      SendCommand(WndCmdHideCursor);
    }
  } else if (MouseOn.load() == 0) {
    MouseOn = 1;
    SendCommand(WndCmdShowCursor);
  }
}

// Zero hides and captures, any other low byte releases and shows. The test is on MouseOn alone: if
// MouseOnOff has already hidden the cursor, a zero here changes nothing, the capture included.
void MouseHide(ScriptContext& ctx) {
  const uint8_t show = uint8_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  if (show == 0) {
    if (MouseOn.load() != 0) {
      MouseOn = 0;
      MouseCaptured = 1;
      SendCommand(WndCmdCaptureMouse);
      SendCommand(WndCmdHideCursor);
    }
  } else if (MouseOn.load() == 0) {
    MouseOn = 1;
    MouseCaptured = 0;
    SendCommand(WndCmdReleaseMouse);
    SendCommand(WndCmdShowCursor);
  }
}

void MouseCapture(ScriptContext& ctx) {
  const uint8_t on = uint8_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  // No comparison with the old state, unlike the two switches above: each call sends its command
  // again.
  MouseCaptured = on != 0 ? 1 : 0;
  SendCommand(on != 0 ? WndCmdCaptureMouse : WndCmdReleaseMouse);
}

void MousePos(ScriptContext& ctx) {
  int x = ctx.ReadInt();
  int y = ctx.ReadInt();
  if (!OperandsOk()) return;
  // Recorded before the conversion, because the next call rewrites x and y in place into the
  // coordinates the window command needs.
  g_MouseState.X = x;
  g_MouseState.Y = y;
  g_Renderer.ScreenPointToClient(ViewRect, x, y);
  SendCommand(WndCmdWarpMouse, platform::MakePointParam(x, y));
}

// A file that cannot be loaded leaves the standard arrow, so the player
// keeps a pointer; its name stays stored, so a save keeps it.
void SetMouseCursor(ScriptContext& ctx) {
  char name[kFileNameSize] = {};
  ctx.ReadStr(name);
  if (!OperandsOk()) return;
  // The last byte is forced to zero, so at most 259 characters of a name count.
  name[kFileNameSize - 1] = '\0';
  if (ctx.Cursor != nullptr) {
    ctx.Cursor = nullptr;
    ctx.CursorFile[0] = '\0';
  }
  if (name[0] == '\0') {
    SendCommand(WndCmdSetCursor, 0);
    return;
  }
  // The copy takes the size of the destination, so CursorFile must not grow beyond the local
  // buffer.
  std::memcpy(ctx.CursorFile, name, sizeof ctx.CursorFile);
  std::vector<uint8_t> data;
  platform::CursorImage image;
  const std::string path = std::string(g_ExecutableFolder) + "\\" + name;
  const bool loaded = fs::ReadWholeFile(path, data, kMaxCursorFileSize) &&
                      platform::ParseCursorFile(data.data(), data.size(), image);
  // The image is a local object and its address is valid only until this function returns, so the
  // command has to be finished with it by the time the send returns.
  SendCommand(WndCmdSetCursor, loaded ? reinterpret_cast<intptr_t>(&image) : 0);
  // The marker of a loaded cursor; the picture itself is the UI thread's.
  if (loaded) ctx.Cursor = ctx.CursorFile;
}

// Reading leaves the count as it is; ResetWheelCount is what sets it back to 0.
void GetMouseWheel(ScriptContext& ctx) {
  int32_t* count = ctx.ReadIntVar();
  if (OperandsOk()) *count = g_MouseState.WheelCount.load();
}

void GetMouseWheelEx(ScriptContext& ctx) {
  int32_t* x = ctx.ReadIntVar();
  int32_t* y = ctx.ReadIntVar();
  int32_t* count = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  *x = g_MouseState.WheelX.load();
  *y = g_MouseState.WheelY.load();
  *count = g_MouseState.WheelCount.load();
}

void ResetWheelCount(ScriptContext&) { g_MouseState.WheelCount = 0; }

// Left is 1, right 2 and middle 4, added together: left and middle held give 5. A key state other
// than exactly 1 does not count as pressed.
int32_t PressedButtons() {
  int32_t bits = 0;
  if (g_InputState.KeyState[kVkLButton].load() == 1) bits |= 1;
  if (g_InputState.KeyState[kVkRButton].load() == 1) bits |= 2;
  if (g_InputState.KeyState[kVkMButton].load() == 1) bits |= 4;
  return bits;
}

// The buttons are passed in rather than read again, so GetMouseInputDT stores the same sample it
// tested.
void StoreMouse(int32_t* buttons, int32_t* x, int32_t* y, int32_t pressed) {
  *buttons = pressed;
  *x = g_MouseState.X.load();
  *y = g_MouseState.Y.load();
}

void GetMouseDT(ScriptContext& ctx) {
  int32_t* buttons = ctx.ReadIntVar();
  int32_t* x = ctx.ReadIntVar();
  int32_t* y = ctx.ReadIntVar();
  if (OperandsOk()) StoreMouse(buttons, x, y, PressedButtons());
}

// The waiting form of GetMouseDT: it leaves the variables untouched until a button is down.
void GetMouseInputDT(ScriptContext& ctx) {
  int32_t* buttons = ctx.ReadIntVar();
  int32_t* x = ctx.ReadIntVar();
  int32_t* y = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  const int32_t pressed = PressedButtons();
  if (pressed == 0) {
    // The command is run again instead of looping here, which gives control back to the
    // interpreter between tries. Only process 0 touches the main wait flag, setting it on a failed
    // try and clearing it on success.
    RepeatCommand(ctx);
    if (ctx.CurrentProcess() == 0) MainWaitFlag = 1;
    return;
  }
  StoreMouse(buttons, x, y, pressed);
  if (ctx.CurrentProcess() == 0) MainWaitFlag = 0;
}

void GetMousePushDT(ScriptContext& ctx) {
  int32_t* button = ctx.ReadIntVar();
  int32_t* px = ctx.ReadIntVar();
  int32_t* py = ctx.ReadIntVar();
  int32_t* rx = ctx.ReadIntVar();
  int32_t* ry = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  // Loaded once, so the test for 0, the stored button and the index into KeyState all use the same
  // value.
  const uint32_t last = g_MouseState.LastMouseButton.load();
  if (last == 0) {
    *button = 0;
    *px = *py = *rx = *ry = kMouseNone;
    return;
  }
  *button = int32_t(last);
  *px = g_MouseState.PressX.load();
  *py = g_MouseState.PressY.load();
  // The range test must come first, as the value indexes KeyState. While the button is still held
  // there is no release point yet, and both release coordinates read -1.
  if (last < uint32_t(kKeySlots) && g_InputState.KeyState[last].load() == 1) {
    *rx = *ry = -1;
  } else {
    *rx = g_MouseState.ReleaseX.load();
    *ry = g_MouseState.ReleaseY.load();
  }
}

// Puts back the state that GetMousePushDT reports as no press: button 0 and kMouseNone for all
// four coordinates.
void ClearMousePushDT(ScriptContext&) {
  g_MouseState.LastMouseButton = 0;
  g_MouseState.PressX = kMouseNone;
  g_MouseState.PressY = kMouseNone;
  g_MouseState.ReleaseX = kMouseNone;
  g_MouseState.ReleaseY = kMouseNone;
}

// Buttons as the click commands number them: 1 left, 2 right, 3 middle.
int ButtonIndex(int32_t operand) {
  // Only the low byte is looked at, so 257 is taken as 1 and gives index 0; anything outside 1 to
  // 3 gives -1, which callers must test for.
  const uint8_t b = uint8_t(operand);
  return b >= 1 && b <= 3 ? b - 1 : -1;
}

// The index must be 0 to 2, in the order ButtonIndex yields; it is not checked here.
GameClock& ClickClock(int index) {
  GameClock* clocks[3] = {&LeftClickClock, &RightClickClock, &MiddleClickClock};
  return *clocks[index];
}

}  // namespace

// The press rate per second of one button, scaled by 100 / scale, in single
// precision and truncated. A scale of 0 has no rate (the division would be
// infinite): the result is 0. Otherwise |rate| <= 1000 * 100, in range.
int32_t BarrageRate(uint32_t interval, int32_t scale) {
  if (interval == 0 || scale == 0) return 0;
  // An interval of 125 ms with a scale of 50 gives 8 * 2 = 16; 300 ms with a scale of 100 gives
  // 3.33, cut to 3. A negative scale gives a negative rate.
  const float rate = (1000.0f / float(interval)) * (100.0f / float(scale));
  return int32_t(rate);
}

namespace {

void MouseCheckBarrage(ScriptContext& ctx) {
  const int32_t button = ctx.ReadInt();
  const uint32_t limit = uint32_t(ctx.ReadInt());
  const int32_t scale = ctx.ReadInt();
  int32_t* result = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  const int index = ButtonIndex(button);
  // An unknown button leaves the result variable as it was, rather than setting it to 0.
  if (index < 0) return;
  const uint32_t interval = g_MouseState.ClickInterval[index].load();
  // The rate lapses once the button's clock reaches the limit, so a limit of 0 yields 0 every
  // time. A negative operand becomes a huge unsigned limit: -1 is 4294967295 ms.
  if (ClickClock(index).ElapsedMs() >= limit || interval == 0) {
    *result = 0;
    return;
  }
  *result = BarrageRate(interval, scale);
}

// Clearing the interval as well makes the rate 0 even for limits longer than the day set on the
// clocks.
void MouseCheckBarrageReset(ScriptContext&) {
  for (int i = 0; i < 3; ++i) {
    ClickClock(i).SetElapsedMs(kBarrageResetMs);
    g_MouseState.ClickInterval[i] = 0;
  }
}

void MouseCheckClickCount(ScriptContext& ctx) {
  const int32_t button = ctx.ReadInt();
  int32_t* count = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  // The order must follow ButtonIndex: left, right, middle.
  const std::atomic<uint32_t>* counters[3] = {&g_MouseState.LeftPresses, &g_MouseState.RightPresses,
                                              &g_MouseState.MiddlePresses};
  if (const int index = ButtonIndex(button); index >= 0) *count = int32_t(counters[index]->load());
}

void MouseCheckClickCountReset(ScriptContext&) {
  g_MouseState.LeftPresses = 0;
  g_MouseState.RightPresses = 0;
  g_MouseState.MiddlePresses = 0;
}

void MouseCheckDistance(ScriptContext& ctx) {
  int32_t* x = ctx.ReadIntVar();
  int32_t* y = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  *x = g_MouseState.AverageMoveX.load();
  *y = g_MouseState.AverageMoveY.load();
}

// Which quadrants around a point the recent path visited; the variables are
// only ever set.
void MouseCheckMovePoint(ScriptContext& ctx) {
  const int32_t reset = ctx.ReadInt();
  const int32_t x = ctx.ReadInt();
  const int32_t y = ctx.ReadInt();
  int32_t* rightBelow = ctx.ReadIntVar();
  int32_t* leftBelow = ctx.ReadIntVar();
  int32_t* rightAbove = ctx.ReadIntVar();
  int32_t* leftAbove = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  // The whole ring is searched whatever RingIndex says, since the order of the points does not
  // matter here.
  for (int i = 0; i < kMouseRingSize; ++i) {
    const int32_t px = g_MouseState.RingX[i].load(), py = g_MouseState.RingY[i].load();
    if (px == kMouseNone) continue;
    // The comparisons are strict and y grows downwards. Around 100, 100 a path point at 120, 80
    // sets rightAbove, while one at 100, 80 lies on the axis and sets nothing.
    if (px > x && py > y) *rightBelow = 1;
    if (px < x && py > y) *leftBelow = 1;
    if (px > x && py < y) *rightAbove = 1;
    if (px < x && py < y) *leftAbove = 1;
  }
  // The reset follows the search, so this call still sees the old path and the next one starts
  // from an empty ring.
  if (reset != 0) {
    for (int i = 0; i < kMouseRingSize; ++i) {
      g_MouseState.RingX[i] = kMouseNone;
      g_MouseState.RingY[i] = kMouseNone;
    }
    g_MouseState.RingIndex = 0;
  }
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0a30, MouseOnOff>(),
    Bind<0x0a31, MousePos>(),
    Bind<0x0a32, SetMouseCursor>(),
    Bind<0x0a36, GetMouseWheel>(),
    Bind<0x0a37, GetMouseWheelEx>(),
    Bind<0x0a38, ResetWheelCount>(),
    Bind<0x0a39, GetMouseInputDT>(),
    Bind<0x0a3a, GetMouseDT>(),
    Bind<0x0a3b, GetMousePushDT>(),
    Bind<0x0a3c, ClearMousePushDT>(),
    Bind<0x0a68, MouseHide>(),
    Bind<0x0a6a, MouseCheckBarrage>(),
    Bind<0x0a6b, MouseCheckBarrageReset>(),
    Bind<0x0a6c, MouseCheckDistance>(),
    Bind<0x0a6d, MouseCapture>(),
    Bind<0x0a6e, MouseCheckMovePoint>(),
    Bind<0x0a72, MouseCheckClickCount>(),
    Bind<0x0a73, MouseCheckClickCountReset>(),
};

}  // namespace

std::span<const CommandBinding> MouseCommandBindings() { return kBindings; }

}  // namespace zavo
