// Command handlers of the interpreter, bound to their opcodes. Each command
// group's source file provides its bindings; the dispatcher merges them into
// one table by opcode. An opcode of the command table without a binding is
// a command that is not available yet: the dispatcher reports it as a script
// error naming the command and stops the script.
#pragma once

#include <cstdint>
#include <span>

namespace zavo {

class ScriptContext;

// Executes one command whose opcode has been fetched; the handler reads its
// operands through the context's operand readers.
using CommandHandler = void (*)(ScriptContext& ctx);

struct CommandBinding {
  uint16_t Opcode;
  CommandHandler Handler;
};

// Blocks, jumps and calls; script processes.
std::span<const CommandBinding> FlowCommandBindings();
std::span<const CommandBinding> ProcessCommandBindings();
// Waits and counters; variables, arithmetic and strings; debug commands.
std::span<const CommandBinding> WaitCommandBindings();
std::span<const CommandBinding> VariableCommandBindings();
std::span<const CommandBinding> DebugCommandBindings();
// Audio, voice and video commands.
std::span<const CommandBinding> AudioCommandBindings();
std::span<const CommandBinding> VoiceCommandBindings();
std::span<const CommandBinding> VideoCommandBindings();
std::span<const CommandBinding> EffectCommandBindings();
std::span<const CommandBinding> AnimationCommandBindings();
std::span<const CommandBinding> MotionCommandBindings();
std::span<const CommandBinding> ProgramEffectCommandBindings();  // program effects  // motion effects, pace and pause  // cell animations, animation files  // fades, wipes, shakes, control

}  // namespace zavo
