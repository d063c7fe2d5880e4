// The script command set: every opcode with its trace name and the layout of
// its operands. The interpreter dispatches and traces with it; the scenario
// assembler and disassembler encode and decode operands with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

// Operand kinds, one character each, in reading order:
//
//   i  integer operand (tags 0-3, 5-7)             s  string operand (tags 8-11, 13-15)
//   I  integer variable the command writes (1-3, 5-7)
//   S  string variable the command writes (9-11, 13-15)
//   x  integer or string operand (tags 0-3, 5-11, 13-15)
//   v  variable reference: any general operand; the command wants a variable
//   l  label: 4-byte offset into the label table, at the label's code offset
//   m  message text: scrambled bytes up to the scrambled NUL, insert bytes 1-26
//   c  condition list                              e  arithmetic expression
//   w  raw 16-bit value                            d  raw 32-bit value
//
// Kinds the assembler fills in itself (never written in a source file):
//
//   K  raw 16-bit marker 0x1111 of the message commands
//   N  raw 32-bit source line number of the text
//   T  raw 32-bit text-block number (one per page end, counted per file)
//   C  raw 32-bit choice point (one per selection command, counted per file)
//   B  raw 32-bit block end: code offset just behind the closing '}' of the
//      block the command opens (for 'break': of the innermost loop)
//   P  raw 32-bit block start: code offset of the opening command of the block
//      ('}': the block it closes; 'break' and 'continue': the innermost loop)
//   O  raw 16-bit opcode of the opening command of the block that '}' closes
//
// A group "(...)*" at the end is a list: the group repeats while the next
// byte is below 0xFF, and one byte 0xFF ends it.
// The command groups of the scenario language, by what their commands do.
enum class CommandGroup : uint8_t {
  Cycle,
  Flow,
  Process,
  Wait,
  Variables,
  Debug,
  System,
  SkipAuto,
  KeyInput,
  Button,
  Mouse,
  TextBox,
  VariantCG,
  ShellOpen,
  MsgWndStyle,
  Save,
  BackLog,
  Audio,
  Voice,
  Video,
  DisplayCommit,
  DisplayLoad,
  TextObject,
  DisplayQuery,
  TransformCopy,
  Geometry,
  Colour,
  CopyMove,
  GroupProperty,
  CellAnimation,
  AnimationFile,
  AnimationList,
  TransformLoad,
  MessageText,
  TextSettings,
  Selection,
  SelectionEx,
  Fade,
  ScreenEffect,
  Motion,
  ProgramEffect,
  TransformEffect,
};

struct CommandInfo {
  uint16_t Opcode;
  const char* Name;      // the trace name
  const char* Operands;  // operand kinds, as above
  CommandGroup Group;    // the group that defines it
};

// The operand string split into its fixed part and the repeated list group.
struct OperandLayout {
  std::string Fixed;     // kinds read once, in order
  std::string Repeated;  // kinds of one list entry; empty when there is no list
  bool HasList = false;
};

// The command of an opcode, or null when the opcode executes nothing.
const CommandInfo* FindCommand(uint16_t opcode);

// The first command (lowest opcode) with exactly this name, or null. A few
// names belong to two opcodes; FindCommandsByName lists all of them.
const CommandInfo* FindCommandByName(std::string_view name);
std::vector<const CommandInfo*> FindCommandsByName(std::string_view name);

// The buffer a text operand ('s', 'x', 'm') is read into, NUL included, unless
// the command's limits name another size.
constexpr size_t kTextOperandSize = 260;

// Where a command's buffers and lists hold less than the defaults (text
// operands of kTextOperandSize bytes, lists without a bound). The engine cuts
// what does not fit; the assembler refuses it.
struct OperandLimits {
  uint16_t Opcode;
  // Buffer of the n-th text operand in operand-string order, NUL included; a
  // text inside the list group counts once and holds for every entry.
  // 0: kTextOperandSize.
  uint16_t TextSize[4];
  uint16_t ListEntries;  // most entries of the list the command keeps; 0: no bound
};

// The buffer size of text operand textIndex of the command, NUL included.
size_t TextOperandSize(uint16_t opcode, size_t textIndex);

// The most list entries the command keeps, or 0 when it keeps them all.
size_t ListEntryLimit(uint16_t opcode);

// True for the kinds read into a text buffer ('s', 'x', 'm').
bool IsTextOperandKind(char kind);

// All commands, sorted by opcode.
std::span<const CommandInfo> AllCommands();

// Splits an operand string; false when it is malformed (unknown kind, a group
// that is not last, empty or nested, or a filled-in kind inside a list).
bool ParseOperandLayout(std::string_view operands, OperandLayout* out);

// True for the kinds the assembler fills in (K N T C B P O).
bool IsImplicitOperandKind(char kind);

}  // namespace zavo
