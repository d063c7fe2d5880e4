// Command handlers of the interpreter, bound to their opcodes. Each command
// group's source file provides its bindings; the dispatcher merges them into
// one table by opcode. An opcode of the command table without a binding is
// a command that is not available yet: the dispatcher reports it as a script
// error naming the command and stops the script.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

class ScriptContext;

// Executes one command whose opcode has been fetched; the handler reads its
// operands through the context's operand readers.
using CommandHandler = void (*)(ScriptContext& ctx);

struct CommandBinding {
  uint16_t Opcode;
  CommandHandler Handler;
};

// Test hook: the opcode's handler becomes handler (nullptr: none, as a
// command this engine cannot execute); returns the one it had. Only while
// no script runs.
CommandHandler ReplaceCommandHandler(uint16_t opcode, CommandHandler handler);

// Blocks, jumps and calls; script processes.
std::span<const CommandBinding> FlowCommandBindings();
std::span<const CommandBinding> ProcessCommandBindings();
// Waits and counters; variables, arithmetic and strings; debug commands.
std::span<const CommandBinding> WaitCommandBindings();
std::span<const CommandBinding> VariableCommandBindings();
std::span<const CommandBinding> DebugCommandBindings();
// Skip and auto mode; interrupt keys and key input; buttons; mouse commands.
std::span<const CommandBinding> SkipAutoCommandBindings();
std::span<const CommandBinding> KeyInputCommandBindings();
std::span<const CommandBinding> ButtonCommandBindings();
std::span<const CommandBinding> MouseCommandBindings();
// The click rate MouseCheckBarrage reports for an interval and a scale.
int32_t BarrageRate(uint32_t interval, int32_t scale);
// Audio, voice and video commands.
std::span<const CommandBinding> AudioCommandBindings();
std::span<const CommandBinding> VoiceCommandBindings();
std::span<const CommandBinding> VideoCommandBindings();
// Plays a file of the voice folder on the Koe channel at the character's
// volume (nothing for volume 0), without the voice commands' bookkeeping;
// a failed play reports failMessage (for a bad channel and a missing file).
void PlayCharacterVoice(ScriptContext& ctx, uint16_t character, const char* file, const char* failMessage);
// Back-log pages, entries and recording.
std::span<const CommandBinding> BakLogCommandBindings();
// Ends the back-log page being drawn (gives SceneLock back); nothing when
// no page is drawn. The context's teardown ends a page a script left open.
void EndBakLogPage(ScriptContext& ctx);
// Message text flow, text settings and the message window style.
std::span<const CommandBinding> MessageCommandBindings();
// Selections and extended selections.
std::span<const CommandBinding> SelectionCommandBindings();
// Text and number pictures.
std::span<const CommandBinding> TextObjectCommandBindings();
// Fades, wipes, shakes and effect control.
std::span<const CommandBinding> EffectCommandBindings();
// Cell animations and animation files.
std::span<const CommandBinding> AnimationCommandBindings();
// Motion effects, pace and pause.
std::span<const CommandBinding> MotionCommandBindings();
// Program effects stepped by the script.
std::span<const CommandBinding> ProgramEffectCommandBindings();
// Opening web pages, files and folders with the desktop's opener.
std::span<const CommandBinding> ShellOpenCommandBindings();
// The argument vectors the shell-open commands start (empty: nothing is
// started). exeFolder is an engine path; mounts are host paths.
std::vector<std::string> UrlOpenArgs(std::string_view address, std::string_view exeFolder);
std::vector<std::string> FileOpenArgs(std::string_view file, std::string_view exeFolder);
std::vector<std::string> FolderOpenArgs(std::string_view key, std::string_view folder,
                                        std::string_view exeFolder,
                                        const std::vector<std::string>& mounts);
// The game-wide data file.
std::span<const CommandBinding> GlobalSaveCommandBindings();
// Local saves, save slots and their headers.
std::span<const CommandBinding> LocalSaveCommandBindings();
// Transformed copies and transformed loads.
std::span<const CommandBinding> TransformCommandBindings();
// Text input boxes and the font list.
std::span<const CommandBinding> TextBoxCommandBindings();
// Display settings, the end of the game and the system resets.
std::span<const CommandBinding> SystemCommandBindings();
// Clears the message window's name and text as MsgTxtClear does, without the
// text log; the caller holds SceneLock.
void ClearMessageWindowTexts(ScriptContext& ctx);
// After a load: the open choice of the save laid out again from its kept
// width terms, a waiting SEL set to read its operands again, and the frames
// of an open extended selection in slot B, chosen or normal by the read
// marks of its choice point; the caller holds SceneLock.
void RestoreOpenChoice(ScriptContext& ctx);

}  // namespace zavo
