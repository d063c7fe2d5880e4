// Binding of a command handler that starts the command's trace with its
// name from the command table, so the name is written in one place only.
#pragma once

#include <cstdint>

#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "script/script_context.h"
#include "shell/process_state.h"

namespace zavo {

template <uint16_t Opcode, CommandHandler Handler>
void TracedCommand(ScriptContext& ctx) {
  if (DebugMode()) {
    if (const CommandInfo* info = FindCommand(Opcode); info != nullptr) ctx.TraceCommand(info->Name);
  }
  Handler(ctx);
}

// {Opcode, the handler behind the trace}.
template <uint16_t Opcode, CommandHandler Handler>
constexpr CommandBinding Bind() {
  return CommandBinding{Opcode, &TracedCommand<Opcode, Handler>};
}

}  // namespace zavo
