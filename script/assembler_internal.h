// Shared by the assembler's three stages: the lexer (assembler_lexer.cpp) reads
// numbers, texts, names and general operands; the expression stage
// (assembler_expr.cpp) parses C-like expressions and encodes them as the
// engine's flat lists; the encoder (assembler.cpp) lays out statements, blocks
// and commands. Any stage refuses its input by throwing Failure, which
// AssembleScenario turns into "line N: message".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/command_table.h"
#include "script/assembler.h"

namespace zavo::asm_detail {

constexpr size_t kMaxLabelName = 247;  // the engine's label copy buffer holds 248
constexpr size_t kMaxTextBytes = kTextOperandSize - 1;  // the longest text any command keeps
constexpr size_t kMaxTerms = 256;      // terms of one expression or condition list
constexpr uint32_t kMaxDirectIndex = 65535;
constexpr int kMaxNesting = 32;        // computed indexes, and lists within lists, the engine follows
constexpr int kMaxParseDepth = 256;    // parentheses and unary operators in one expression

struct Failure {
  std::string message;
};

[[noreturn]] void Fail(std::string message);

struct Operand {
  enum Kind { Immediate, IntVar, StrVar, StrLit, Label };
  Kind kind = Immediate;
  std::vector<uint8_t> bytes;  // the encoded general operand (not for labels)
  std::string label;           // label name (code page 932)
};

inline bool IsIntOperand(const Operand& o) { return o.kind == Operand::Immediate || o.kind == Operand::IntVar; }
inline bool IsStrOperand(const Operand& o) { return o.kind == Operand::StrLit || o.kind == Operand::StrVar; }

// Reads one piece of source text from left to right; blanks between tokens are
// skipped.
class Lexer {
 public:
  Lexer(std::string_view text, const AssembleOptions& opts) : s_(text), opts_(opts) {}

  void SkipSpace();
  bool AtEnd();
  char Peek();
  bool StartsWith(std::string_view t);
  bool Accept(std::string_view t);
  std::string_view Rest();

  // A variable at the current position: "DI[", "DG[", ... Returns the bank
  // number 0..5 without consuming anything, or -1.
  int PeekBank();
  bool PeekNumber();

  // An integer literal: decimal or 0x hexadecimal, optionally negative; any
  // value from -2147483648 to 4294967295 (stored as its 32-bit pattern).
  int64_t Number();

  // A quoted text; returns its code page 932 bytes (without terminator).
  //   \"  a double quote          \xHH  the byte HH
  //   \{N} the insert byte of insert-string slot N (0..25), for message texts
  //   \\  and any other backslash sequence are kept as written, so the
  //   engine's text markup (\R, \U3042, \\) passes unchanged.
  std::string Text();

  // A label name after '@' or in a label definition.
  std::string Name();

  // One general operand: number, variable, text or @label.
  Operand ParseOperand();
  Operand ParseVariable(int depth = 0);

 private:
  std::string_view s_;
  size_t pos_ = 0;
  const AssembleOptions& opts_;
};

struct Node {
  enum Type { Leaf, Binary, Not, Neg };
  Type type = Leaf;
  std::string op;
  Operand leaf;
  std::unique_ptr<Node> a, b;
};
using NodePtr = std::unique_ptr<Node>;

// Parses the rest of lex as one C-like expression (C precedence and left
// associativity); anything left over is refused.
NodePtr ParseExpression(Lexer& lex);

// Index of op in + - * / % & | ^, or -1.
int ArithOpIndex(std::string_view op);

// The engine's flat lists: an arithmetic expression and a condition list.
void EncodeArithList(const Node& n, std::vector<uint8_t>& out, int depth = 0);
void EncodeCondList(const Node& n, std::vector<uint8_t>& out, int depth = 0);

}  // namespace zavo::asm_detail
