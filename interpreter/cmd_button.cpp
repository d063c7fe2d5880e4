// Buttons: registering and releasing them, the chain of the Up and Down
// keys, stopping button input, the stack of whole button sets, and two
// input details of the window procedure.
//
// The table is shared with the hover thread, so every change is made under
// InputLock; a change that can move the hover makes the thread scan again
// by forgetting the mouse position it scanned at.
#include <cstring>
#include <vector>

#include "display/button.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/traced_binding.h"
#include "platform/cp932.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"
#include "shell/input_state.h"

namespace zavo {

namespace {

void ReportButtonRange(ScriptContext& ctx) { ctx.ReportError(cp932::FromUtf8("指定ボタン番号が範囲外です")); }

void ReadTarget(ScriptContext& ctx, ButtonTarget& target) {
  target.SeenNo = ctx.ReadInt();
  ctx.ReadStr(target.Label);
  target.Label[kButtonLabelSize - 1] = '\0';
}

// The operands after the shape, in their stored order.
void ReadTargets(ScriptContext& ctx, Button& b) {
  b.Call = uint8_t(ctx.ReadInt());
  ReadTarget(ctx, b.Click);
  ReadTarget(ctx, b.HoverIn);
  ReadTarget(ctx, b.HoverOut);
}

void Register(ScriptContext& ctx, int32_t number, Button& b) {
  b.OrgData = uint32_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  EngineLockGuard lock(InputLock);
  if (!g_ButtonTable.Valid(number)) {
    ReportButtonRange(ctx);
    return;
  }
  b.Owner = ctx.CurrentProcess();
  g_ButtonTable.Buttons[size_t(number)] = b;
  ++g_ButtonTable.Registered;
  ForgetHoverMousePosition();
}

void SetButtonRect(ScriptContext& ctx) {
  const int32_t number = ctx.ReadInt();
  Button b;
  b.DisplayProcess = uint16_t(ctx.ReadInt());
  b.Left = ctx.ReadInt();
  b.Top = ctx.ReadInt();
  b.Right = ctx.ReadInt();
  b.Bottom = ctx.ReadInt();
  ReadTargets(ctx, b);
  b.Kind = ButtonRect;
  Register(ctx, number, b);
}

void SetButtonOBJ(ScriptContext& ctx) {
  const int32_t number = ctx.ReadInt();
  Button b;
  b.DisplayProcess = uint16_t(ctx.ReadInt());
  b.Layer = uint16_t(ctx.ReadInt());
  ReadTargets(ctx, b);
  b.Kind = ButtonObject;
  Register(ctx, number, b);
}

void SetButtonOrgData(ScriptContext& ctx) {
  const int32_t number = ctx.ReadInt();
  const int32_t value = ctx.ReadInt();
  if (!OperandsOk()) return;
  EngineLockGuard lock(InputLock);
  if (!g_ButtonTable.Valid(number)) {
    ReportButtonRange(ctx);
    return;
  }
  g_ButtonTable.Buttons[size_t(number)].OrgData = uint32_t(value);
}

// Entries beyond the table's capacity are read and dropped.
void SetButtonChain(ScriptContext& ctx) {
  const size_t capacity = g_ButtonTable.Chain.size();
  std::vector<int32_t> entries;
  bool tooMany = false;
  while (ctx.HasMoreArgs()) {
    const int32_t v = ctx.ReadInt();
    if (!OperandsOk()) return;
    if (entries.size() < capacity) entries.push_back(v);
    else tooMany = true;
  }
  {
    EngineLockGuard lock(InputLock);
    const size_t n = std::min(entries.size(), g_ButtonTable.Chain.size());
    std::copy_n(entries.begin(), n, g_ButtonTable.Chain.begin());
    g_ButtonTable.ChainCount = uint32_t(n);
  }
  if (tooMany) ctx.ReportError(cp932::FromUtf8("ボタンチェーンの登録数がボタンの数より多いです"));
}

void ReleaseButtonChain(ScriptContext&) {
  EngineLockGuard lock(InputLock);
  g_ButtonTable.ChainCount = 0;
}

void SelectButton(ScriptContext& ctx) {
  const int32_t number = ctx.ReadInt();
  if (!OperandsOk()) return;
  if (!g_ButtonTable.Valid(number)) {
    ReportButtonRange(ctx);
    g_ButtonTable.Hovered = -1;
    return;
  }
  g_ButtonTable.Hovered = number;
}

// The plain forms leave the previously hovered button, so the next command
// cycle runs its hover-out; the NoReset forms forget it too.
void Unhover(bool noReset) {
  g_ButtonTable.Hovered = -1;
  // Stopped or released buttons are not scanned again: none is under the
  // mouse until a scan finds one.
  ButtonHovered = 0;
  if (noReset) g_ButtonTable.Previous = -1;
}

void ReleaseOne(ScriptContext& ctx, bool noReset) {
  const int32_t number = ctx.ReadInt();
  if (!OperandsOk()) return;
  EngineLockGuard lock(InputLock);
  ButtonTableT& t = g_ButtonTable;
  if (!t.Valid(number)) {
    ReportButtonRange(ctx);
    Unhover(noReset);
    return;
  }
  Button& b = t.Buttons[size_t(number)];
  if (b.Kind == ButtonFree) return;
  if (t.Registered > 0) --t.Registered;
  b.Kind = ButtonFree;
  if (t.Hovered.load() == number) {
    ForgetHoverMousePosition();
    Unhover(noReset);
  }
}

void ReleaseButton(ScriptContext& ctx) { ReleaseOne(ctx, false); }
void ReleaseButtonNoReset(ScriptContext& ctx) { ReleaseOne(ctx, true); }

void ReleaseAll(bool noReset) {
  EngineLockGuard lock(InputLock);
  ButtonTableT& t = g_ButtonTable;
  t.Registered = 0;
  for (Button& b : t.Buttons) b.Kind = ButtonFree;
  t.ChainCount = 0;
  ForgetHoverMousePosition();
  Unhover(noReset);
}

void ReleaseButtonAll(ScriptContext&) { ReleaseAll(false); }
void ReleaseButtonAllNoReset(ScriptContext&) { ReleaseAll(true); }

void Stop(ScriptContext& ctx, bool noReset) {
  const int32_t stop = ctx.ReadInt();
  if (!OperandsOk()) return;
  EngineLockGuard lock(InputLock);
  g_ButtonTable.Stopped = uint8_t(stop) != 0 ? 1 : 0;
  ForgetHoverMousePosition();
  Unhover(noReset);
}

void StopButton(ScriptContext& ctx) { Stop(ctx, false); }
void StopButtonNoReset(ScriptContext& ctx) { Stop(ctx, true); }

// Before a set is saved or dropped, the button it hovers gets its hover-out.
void LeaveHover(ScriptContext& ctx) {
  if (g_ButtonTable.Previous.load() == -1) return;
  g_ButtonTable.Hovered = -1;
  UpdateButtons(ctx, 0);
}

void ButtonPush(ScriptContext& ctx) {
  EngineLockGuard lock(InputLock);
  LeaveHover(ctx);
  ButtonTableT& t = g_ButtonTable;
  const uint32_t capacity = t.Capacity();
  ButtonStack().push_back(t.Save());
  t.Clear(capacity);
  ctx.ButtonStackDepth = uint32_t(ButtonStack().size());
  ForgetHoverMousePosition();
}

void ButtonPop(ScriptContext& ctx) {
  EngineLockGuard lock(InputLock);
  LeaveHover(ctx);
  ButtonTableT& t = g_ButtonTable;
  for (Button& b : t.Buttons) b.Kind = ButtonFree;
  t.Registered = 0;
  std::vector<ButtonSet>& stack = ButtonStack();
  if (stack.empty()) {
    ctx.ReportError(cp932::FromUtf8("ボタンスタックにデータが無いのに「ButtonPop」が実行されました"));
    return;
  }
  t.Restore(std::move(stack.back()));
  stack.pop_back();
  ctx.ButtonStackDepth = uint32_t(stack.size());
  ForgetHoverMousePosition();
}

void ReleaseButtonStack(ScriptContext& ctx) {
  EngineLockGuard lock(InputLock);
  ButtonStack().clear();
  ctx.ButtonStackDepth = 0;
}

void SetButtonUpDown(ScriptContext& ctx) {
  const int32_t mode = ctx.ReadInt();
  if (OperandsOk()) ActOnRelease = uint8_t(mode);
}

void ButtonInputOneLock(ScriptContext&) { DropReleaseLock = 1; }

constexpr CommandBinding kBindings[] = {
    Bind<0x0a1f, SetButtonOrgData>(),
    Bind<0x0a20, SetButtonRect>(),
    Bind<0x0a21, SetButtonOBJ>(),
    Bind<0x0a22, SetButtonChain>(),
    Bind<0x0a23, ReleaseButtonChain>(),
    Bind<0x0a24, SelectButton>(),
    Bind<0x0a25, ReleaseButton>(),
    Bind<0x0a26, ReleaseButtonAll>(),
    Bind<0x0a27, StopButton>(),
    Bind<0x0a28, ButtonPush>(),
    Bind<0x0a29, ButtonPop>(),
    Bind<0x0a2a, ReleaseButtonStack>(),
    Bind<0x0a69, SetButtonUpDown>(),
    Bind<0x0a79, ButtonInputOneLock>(),
    Bind<0x0a83, StopButtonNoReset>(),
    Bind<0x0a84, ReleaseButtonNoReset>(),
    Bind<0x0a85, ReleaseButtonAllNoReset>(),
};

}  // namespace

std::span<const CommandBinding> ButtonCommandBindings() { return kBindings; }

}  // namespace zavo
