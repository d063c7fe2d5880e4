// The opcode table: one handler per 16-bit opcode, merged from the bindings
// of the command groups.
#include <array>
#include <memory>
#include <string>

#include "interpreter/cmd_display.h"
#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "platform/cp932.h"
#include "script/script_context.h"
#include "shell/message_text.h"

namespace zavo {

namespace {

constexpr uint16_t kOpNop = 0xffff;

using HandlerTable = std::array<CommandHandler, 65536>;

void Merge(HandlerTable& table, std::span<const CommandBinding> bindings) {
  for (const CommandBinding& b : bindings) {
    // Only opcodes of the command set are bound; anything else stays a
    // two-byte no-op, as an unassigned opcode must.
    if (b.Handler != nullptr && FindCommand(b.Opcode) != nullptr) table[b.Opcode] = b.Handler;
  }
}

// Never destroyed: a script thread may still dispatch while the process
// exits (a thread the bounded join gave up on).
HandlerTable& Table() {
  static HandlerTable* const table = [] {
    auto* t = new HandlerTable;
    t->fill(nullptr);
    Merge(*t, FlowCommandBindings());
    Merge(*t, ProcessCommandBindings());
    Merge(*t, WaitCommandBindings());
    Merge(*t, VariableCommandBindings());
    Merge(*t, DebugCommandBindings());
    Merge(*t, DisplayCommitCommandBindings());
    Merge(*t, DisplayLoadCommandBindings());
    Merge(*t, DisplayQueryCommandBindings());
    Merge(*t, DisplayGeometryCommandBindings());
    Merge(*t, DisplayColourCommandBindings());
    Merge(*t, DisplayCopyCommandBindings());
    Merge(*t, DisplayGroupCommandBindings());
    Merge(*t, VariantCommandBindings());
    Merge(*t, AudioCommandBindings());
    Merge(*t, VoiceCommandBindings());
    Merge(*t, VideoCommandBindings());
    Merge(*t, MessageCommandBindings());
    Merge(*t, SelectionCommandBindings());
    Merge(*t, TextObjectCommandBindings());
    Merge(*t, SkipAutoCommandBindings());
    Merge(*t, KeyInputCommandBindings());
    Merge(*t, ButtonCommandBindings());
    Merge(*t, MouseCommandBindings());
    Merge(*t, EffectCommandBindings());
    Merge(*t, AnimationCommandBindings());
    Merge(*t, MotionCommandBindings());
    Merge(*t, ProgramEffectCommandBindings());
    Merge(*t, ShellOpenCommandBindings());
    Merge(*t, GlobalSaveCommandBindings());
    Merge(*t, LocalSaveCommandBindings());
    Merge(*t, TransformCommandBindings());
    Merge(*t, BakLogCommandBindings());
    Merge(*t, TextBoxCommandBindings());
    Merge(*t, SystemCommandBindings());
    return t;
  }();
  return *table;
}

// A command of the command set that this engine cannot execute: going on
// would read its operands as the next commands, so the script stops.
void ReportUnavailable(ScriptContext& ctx, const CommandInfo& info) {
  ctx.TraceCommand(info.Name);
  ctx.ReportError(Sjis("この命令は実行できません　『") + info.Name +
                  Sjis("』"));
  ctx.QuitByte = 1;
}

}  // namespace

bool HasCommandHandler(uint16_t opcode) { return Table()[opcode] != nullptr; }

CommandHandler ReplaceCommandHandler(uint16_t opcode, CommandHandler handler) {
  CommandHandler& entry = Table()[opcode];
  const CommandHandler old = entry;
  entry = handler;
  return old;
}

void DispatchCommand(ScriptContext& ctx, uint16_t opcode) {
  if (CommandHandler handler = Table()[opcode]; handler != nullptr) {
    handler(ctx);
    return;
  }
  if (opcode == kOpNop) return;
  if (const CommandInfo* info = FindCommand(opcode); info != nullptr) ReportUnavailable(ctx, *info);
}

}  // namespace zavo
