// Interrupt keys and key input: the key-action tables that the input thread
// acts on, their stack, the interrupt-key switch, key states for the script,
// and a cross-process jump that shares its trace name with a registration.
//
// Every table change is made under InputLock, which the input thread holds
// for its whole key step, so a pass never sees half a change.
#include <cstring>

#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/traced_binding.h"
#include "platform/cp932.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/engine_lock.h"
#include "shell/input_state.h"

namespace zavo {

namespace {

constexpr size_t kLabelBuffer = 260;

bool KeyInTable(int32_t key) { return key >= 0 && key < kKeySlots; }

void SetKeyInput(ScriptContext& ctx) {
  const int32_t key = ctx.ReadInt();
  const int32_t action = ctx.ReadInt();
  if (!OperandsOk() || !KeyInTable(key) || uint8_t(action) > KeyActionHide) return;
  EngineLockGuard lock(InputLock);
  g_InputState.KeyAction[key] = uint8_t(action);
}

// The call and jump registrations: every operand is read first; a key
// outside the table stores nothing.
void RegisterInterruptKey(ScriptContext& ctx, uint8_t kind, bool withLabel) {
  const int32_t key = ctx.ReadInt();
  const int32_t seen = ctx.ReadInt();
  char label[kLabelBuffer] = {};
  if (withLabel) ctx.ReadStr(label);
  if (!OperandsOk() || !KeyInTable(key)) return;
  EngineLockGuard lock(InputLock);
  g_InputState.KeyAction[key] = kind;
  g_InterruptKeyTargets.Seen[key] = uint16_t(seen);
  std::memcpy(g_InterruptKeyTargets.Label[key], label, kLabelBuffer);
  g_InterruptKeyTargets.Label[key][kLabelBuffer - 1] = '\0';
  g_InterruptKeyTargets.Owner[key] = ctx.CurrentProcess();
}

void SetKeyInputCallLabel(ScriptContext& ctx) { RegisterInterruptKey(ctx, kKeyActionCall, true); }
void SetKeyInputCall(ScriptContext& ctx) { RegisterInterruptKey(ctx, kKeyActionCall, false); }
void SetKeyInputJumpLabel(ScriptContext& ctx) { RegisterInterruptKey(ctx, kKeyActionJump, true); }
void SetKeyInputJump(ScriptContext& ctx) { RegisterInterruptKey(ctx, kKeyActionJump, false); }

void InsKeySelect(ScriptContext& ctx) {
  const int32_t on = ctx.ReadInt();
  if (OperandsOk()) ctx.InsKeySelect = on != 0 ? 1 : 0;
}

void KeyInputPush(ScriptContext&) {
  EngineLockGuard lock(InputLock);
  KeyTablesCopy& copy = g_KeyInputStack.emplace_back();
  for (int k = 0; k < kKeySlots; ++k) copy.Action[k] = g_InputState.KeyAction[k].load();
  std::memcpy(copy.Owner, g_InterruptKeyTargets.Owner, sizeof copy.Owner);
  std::memcpy(copy.Seen, g_InterruptKeyTargets.Seen, sizeof copy.Seen);
  std::memcpy(copy.Label, g_InterruptKeyTargets.Label, sizeof copy.Label);
  SetDefaultKeyActions(false);
}

void KeyInputPop(ScriptContext& ctx) {
  EngineLockGuard lock(InputLock);
  if (g_KeyInputStack.empty()) {
    ctx.ReportError(
        cp932::FromUtf8("割り込みキー設定スタックにデータが無いのに「KeyInputPop」が実行されました"));
    return;
  }
  const KeyTablesCopy& copy = g_KeyInputStack.back();
  for (int k = 0; k < kKeySlots; ++k) g_InputState.KeyAction[k] = copy.Action[k];
  std::memcpy(g_InterruptKeyTargets.Owner, copy.Owner, sizeof copy.Owner);
  std::memcpy(g_InterruptKeyTargets.Seen, copy.Seen, sizeof copy.Seen);
  std::memcpy(g_InterruptKeyTargets.Label, copy.Label, sizeof copy.Label);
  g_KeyInputStack.pop_back();
}

void ReleaseKeyInputStack(ScriptContext&) {
  EngineLockGuard lock(InputLock);
  g_KeyInputStack.clear();
  g_KeyInputStack.shrink_to_fit();
}

void ReleaseKeyInputAll(ScriptContext&) {
  EngineLockGuard lock(InputLock);
  SetDefaultKeyActions(false);
}

// 0 up; 1 pressed (for up to two scheduler cycles); 2 held; 3 held past the
// repeat delay. Key numbers 146 to 255 (the operand's low byte) are outside
// the tables and read as up.
void GetKey(ScriptContext& ctx) {
  const uint8_t key = uint8_t(ctx.ReadInt());
  int32_t* result = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  if (key >= kKeySlots) {
    *result = 0;
    return;
  }
  static constexpr int32_t kByRepeat[5] = {0, 1, 1, 2, 3};
  const uint8_t repeat = g_InputState.KeyRepeat[key].load();
  *result = repeat < 5 ? kByRepeat[repeat] : 0;
}

void ClearKeyPushDT(ScriptContext&) {
  EngineLockGuard lock(InputLock);
  for (int k = 1; k < kKeySlots; ++k) {
    if (g_InputState.KeyState[k].load() != 0) g_InputState.KeyState[k] = 0;
    g_InputState.KeyRepeat[k] = 0;
  }
  AdvanceRequest = 0;
  MouseAdvance = 0;
  KeyAdvance = 0;
  PendingSystemEvent = 0;
}

// Posts a jump of another process to the start of a scenario; waits while
// another request is pending.
void PostProcessJump(ScriptContext& ctx) {
  {
    EngineLockGuard lock(InputLock);
    if (ctx.CrossRequest.Pending != 0) {
      RepeatCommand(ctx);
      return;
    }
  }
  const int32_t process = ctx.ReadInt();
  const int32_t seen = ctx.ReadInt();
  if (!OperandsOk()) return;
  EngineLockGuard lock(InputLock);
  CrossProcRequest& r = ctx.CrossRequest;
  r.Kind = kKeyActionJump;
  r.TargetProcess = uint16_t(process);
  r.Seen = uint16_t(seen);
  r.Label[0] = '\0';
  r.Pending = 1;
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0a0e, SetKeyInput>(),
    Bind<0x0a0f, SetKeyInputCallLabel>(),
    Bind<0x0a10, SetKeyInputCall>(),
    Bind<0x0a11, SetKeyInputJumpLabel>(),
    Bind<0x0a12, SetKeyInputJump>(),
    Bind<0x0a13, InsKeySelect>(),
    Bind<0x0a14, KeyInputPush>(),
    Bind<0x0a15, KeyInputPop>(),
    Bind<0x0a16, ReleaseKeyInputStack>(),
    Bind<0x0a35, GetKey>(),
    Bind<0x0a71, ReleaseKeyInputAll>(),
    Bind<0x0a78, PostProcessJump>(),
    Bind<0x0a82, ClearKeyPushDT>(),
};

}  // namespace

std::span<const CommandBinding> KeyInputCommandBindings() { return kBindings; }

}  // namespace zavo
