// The assembler's encoder: reads the source line by line and lays out labels,
// blocks (if, else, while, DebugIF, break, continue), assignments and commands,
// whose operands it checks against the command table; then writes the header,
// the label table, the code and the key area.
#include "script/assembler.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "interpreter/command_table.h"
#include "platform/cp932.h"
#include "script/assembler_internal.h"
#include "shell/bytes.h"
#include "shell/format.h"
#include "shell/key_material.h"

namespace zavo {

namespace {

using namespace asm_detail;

constexpr uint16_t kOpDebugIf = 0x0001;
constexpr uint16_t kOpIf = 0x0a3d;
constexpr uint16_t kOpElse = 0x0a3e;
constexpr uint16_t kOpWhile = 0x0a3f;
constexpr uint16_t kOpBreak = 0x0a40;
constexpr uint16_t kOpContinue = 0x0a41;
constexpr uint16_t kOpBlockEnd = 0xfffe;
constexpr uint16_t kOpSetNum = 0x0b07;
// The order must match kArithOps, because Assignment adds ArithOpIndex to this value: '%' has
// index 4 and becomes 0x0b0c.
constexpr uint16_t kOpAdd = 0x0b08;  // 0x0b08..0x0b0f: + - * / % & | ^
constexpr uint16_t kOpExpr = 0x0b10;
constexpr uint16_t kOpSetStr = 0x0b17;
constexpr uint16_t kOpSetStrCat = 0x0b18;
constexpr uint16_t kOpMsgText = 0x0e01;
constexpr uint16_t kMessageMarker = 0x1111;

// Five 32-bit fields, 5 * 4 = 20 bytes. Finish writes them one by one, so a field added there must
// be counted here.
constexpr size_t kHeaderSize = 20;

// A label operand waiting for its value. The code holds four zero bytes at codePos until Finish
// patches them, which lets a command name a label defined further down; line puts an error at the
// use, not at the end of the source.
struct LabelRef {
  size_t codePos;
  std::string name;
  int line;
};

// An open block on the stack. Its end is unknown when the opening command is written, so the
// positions to patch are kept here until CloseBlock.
struct Block {
  enum Kind { If, Else, While, Debug };
  Kind kind;
  uint16_t opcode;
  uint32_t start;       // code offset of the opening command
  size_t endFixup;      // code offset of its 32-bit end operand
  // Code offsets of the end operands of the break commands in this loop; they receive the same
  // value as endFixup.
  std::vector<size_t> breakFixups;
  bool implicit = false;  // the else opened by "else if", closed with its chain
  int line;
};

// Strips spaces and tabs at both ends; a blank text gives an empty string.
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Cuts a '#' comment outside quoted texts.
std::string StripComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Skips the escaped character, so that \" does not end the text and a '#' after it still
    // counts as quoted.
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return std::string(line.substr(0, i));
    }
  }
  return std::string(line);
}

// Splits operands at commas outside texts, brackets and parentheses.
std::vector<std::string> SplitArgs(std::string_view s) {
  std::vector<std::string> args;
  // Blank input means no operands; without this test it would count as one empty operand and be
  // refused below.
  if (Trim(s).empty()) return args;
  int depth = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '(' || c == '[') ++depth;
    else if (c == ')' || c == ']') --depth;
    else if (c == ',' && depth == 0) {
      args.push_back(Trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The last operand has no comma after it. A trailing comma leaves an empty piece here, which the
  // loop below refuses just like "1,,2".
  args.push_back(Trim(s.substr(start)));
  for (const std::string& a : args) {
    if (a.empty()) Fail("an operand is missing between commas");
  }
  return args;
}

// The word must be followed by the end, a blank, '(' or '{', so "if(" matches "if" while a command
// whose name merely begins with those letters does not.
bool KeywordAt(std::string_view s, std::string_view word) {
  if (s.substr(0, word.size()) != word) return false;
  if (s.size() == word.size()) return true;
  char c = s[word.size()];
  return c == ' ' || c == '\t' || c == '(' || c == '{';
}

// "1 operand", "2 operands".
std::string Count(size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string Hex4(uint16_t v) { return Fmt("0x%04x", unsigned(v)); }

// Encodes in one pass: Run appends commands to code_ and patches block ends as blocks close, then
// Finish resolves the labels and puts the file together. Call Run once, then Finish, on a fresh
// object, since the counters, labels and code accumulate. Errors leave through Fail and are caught
// in AssembleScenario, which asks line() where they happened.
class Assembler {
 public:
  explicit Assembler(const AssembleOptions& opts) : opts_(opts) {}

  void Run(std::string_view source) {
    if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
    size_t pos = 0;
    // With "<=", a source that ends in a newline yields one more, empty line, and an empty source
    // yields one line. The missing newline then ends the loop.
    while (pos <= source.size()) {
      size_t nl = source.find('\n', pos);
      std::string_view raw = source.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      ++line_;
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      // The comment goes first, so that blanks in front of '#' are trimmed too.
      Line(Trim(StripComment(raw)));
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    // A chain that ends on the last line still has its implicit elses open; they have no '}' of
    // their own and would be reported as unclosed below.
    FlushImplicit();
    if (!blocks_.empty()) {
      // Points the error at the innermost open block instead of the last line.
      line_ = blocks_.back().line;
      Fail("block opened here is not closed with '}'");
    }
  }

  std::vector<uint8_t> Finish() {
    // Label table: scrambled name and NUL, then the code offset.
    ByteWriter table;
    // For each label, in the order of labels_, where its offset field lies in the table. With a
    // single label "start" the name and its end take 6 bytes, so the field is at 6, the table is
    // 10 bytes long and the code starts at 20 + 10 = 30.
    std::vector<uint32_t> fieldPos;
    for (const auto& [name, offset] : labels_) {
      for (char c : name) table.U8(static_cast<uint8_t>(c) ^ ScrambleKey());
      // The scrambled form of the terminating NUL, as 0 ^ key is the key itself.
      table.U8(ScrambleKey());
      fieldPos.push_back(static_cast<uint32_t>(table.Size()));
      table.U32(offset);
    }
    for (const LabelRef& ref : labelRefs_) {
      size_t i = FindLabel(ref.name);
      if (i == labels_.size()) {
        line_ = ref.line;
        Fail("label '" + cp932::ToUtf8(ref.name) + "' is not defined");
      }
      // A label operand holds the position of the label's offset field within the table, not the
      // code offset itself.
      code_.U32At(ref.codePos, fieldPos[i]);
    }
    // Takes the key material up to its first NUL, at most 259 bytes. The key area is one byte
    // longer than this.
    const std::string key(opts_.KeyMaterial.c_str(), strnlen(opts_.KeyMaterial.c_str(), 259));
    const size_t gameIdLength = strnlen(opts_.GameId.c_str(), 259);
    // Summed in 64 bits so that the size check below sees the true total before it is narrowed to
    // the 32-bit header fields.
    const uint64_t codeStart = kHeaderSize + table.Size();
    const uint64_t keyOffset = codeStart + code_.Size();
    const uint64_t fileSize = keyOffset + key.size() + 1;
    if (fileSize > 0xFFFFFFFFull) Fail("the scenario is too large");

    ByteWriter file;
    // Header order: code start, text block count, choice point count, label count, key area
    // offset. The counts are final only after Run.
    file.U32(static_cast<uint32_t>(codeStart));
    file.U32(textBlocks_);
    file.U32(choicePoints_);
    file.U32(static_cast<uint32_t>(labels_.size()));
    file.U32(static_cast<uint32_t>(keyOffset));
    file.Bytes(table.Data().data(), table.Size());
    file.Bytes(code_.Data().data(), code_.Size());
    std::vector<uint8_t> area(key.size() + 1);
    // The key area depends on the size of the whole file, itself included, so it can be made only
    // once every other part has its final length.
    MakeKeyArea(key.c_str(), static_cast<uint32_t>(fileSize), gameIdLength, area.data());
    file.Bytes(area.data(), area.size());
    return file.Take();
  }

  int line() const { return line_; }

 private:
  // Returns labels_.size() when the name is unknown; callers compare with that before they index.
  size_t FindLabel(const std::string& name) const {
    for (size_t i = 0; i < labels_.size(); ++i) {
      if (labels_[i].first == name) return i;
    }
    return labels_.size();
  }

  // Offsets count from the start of the code, without header and label table, so they stay valid
  // whatever the table's final size.
  uint32_t Here() const { return static_cast<uint32_t>(code_.Size()); }

  // Any line that does not begin with "else" ends a pending chain, blank and comment-only lines
  // included, so an else must stand on the '}' line or directly on the next one.
  void Line(const std::string& text) {
    const bool isElse = KeywordAt(text, "else");
    if (!isElse) {
      FlushImplicit();
      if (text.empty()) return;
    }
    // The flush above has already closed implicit elses left on top of the stack, so this '}'
    // meets the block it was written for.
    if (text[0] == '}') {
      const Block::Kind closed = CloseBlock();
      std::string rest = Trim(std::string_view(text).substr(1));
      // An else may follow an if or a DebugIF. After the closing '}' of a final else, the implicit
      // elses around it end as well, and a further else is refused.
      if (closed == Block::If || closed == Block::Debug) {
        elseAllowed_ = true;
      } else {
        FlushImplicit();
      }
      if (rest.empty()) return;
      if (!KeywordAt(rest, "else")) Fail("unexpected '" + rest + "' after '}'");
      Else(rest);
      return;
    }
    if (isElse) {
      Else(text);
      return;
    }
    Statement(text);
  }

  // Closes the elses opened by "else if" once their chain has ended.
  void FlushImplicit() {
    elseAllowed_ = false;
    while (!blocks_.empty() && blocks_.back().implicit) CloseBlock();
  }

  // Writes the end command (its opcode, the opener's opcode and the opener's offset) and then
  // patches the opener. An empty DebugIF at offset 0 takes 2 + 4 bytes, its end command 2 + 2 + 4,
  // so 14 is stored at offset 2.
  Block::Kind CloseBlock() {
    if (blocks_.empty()) Fail("'}' without an open block");
    Block b = std::move(blocks_.back());
    blocks_.pop_back();
    code_.U16(kOpBlockEnd);
    code_.U16(b.opcode);
    code_.U32(b.start);
    // Taken after the end command, so the stored end lies just past it. For an if with an else,
    // that is where the else command begins.
    const uint32_t end = Here();
    code_.U32At(b.endFixup, end);
    for (size_t f : b.breakFixups) code_.U32At(f, end);
    return b.kind;
  }

  // Writes the opcode, the encoded condition (empty for else and DebugIF) and a zero end operand
  // that CloseBlock fills in. The start is taken before the opcode, because the end command, break
  // and continue refer to the command itself.
  void OpenBlock(Block::Kind kind, uint16_t opcode, const std::vector<uint8_t>& cond, bool implicit) {
    Block b;
    b.kind = kind;
    b.opcode = opcode;
    b.start = Here();
    b.implicit = implicit;
    b.line = line_;
    code_.U16(opcode);
    code_.Bytes(cond.data(), cond.size());
    b.endFixup = code_.Size();
    code_.U32(0);
    blocks_.push_back(std::move(b));
  }

  // "if cond {" with the parentheses optional; returns the condition bytes.
  std::vector<uint8_t> BlockCondition(std::string_view text, std::string_view keyword) {
    // For "if DI[0] > 1 {" this leaves "DI[0] > 1 {"; the brace must be the last character and is
    // cut off next. Parentheses need no handling here, as the expression parser takes them as a
    // group.
    std::string body = Trim(text.substr(keyword.size()));
    if (body.empty() || body.back() != '{') Fail("'" + std::string(keyword) + "' needs a condition and '{' at the end of the line");
    body = Trim(std::string_view(body).substr(0, body.size() - 1));
    if (body.empty()) Fail("'" + std::string(keyword) + "' needs a condition");
    Lexer lex(body, opts_);
    NodePtr n = ParseExpression(lex);
    std::vector<uint8_t> out;
    EncodeCondList(*n, out);
    return out;
  }

  void Else(std::string_view text) {
    if (!elseAllowed_) Fail("'else' without 'if'");
    // Uses up the permission, so that one '}' admits one else.
    elseAllowed_ = false;
    std::string rest = Trim(text.substr(4));
    if (rest == "{") {
      OpenBlock(Block::Else, kOpElse, {}, false);
      return;
    }
    if (KeywordAt(rest, "if")) {
      std::vector<uint8_t> cond = BlockCondition(rest, "if");
      // "else if b {" is written as an else holding an if. The source has one '}' for both: it
      // closes the if, and FlushImplicit closes the else once the chain is over. The else must be
      // opened first to lie beneath the if on the stack.
      OpenBlock(Block::Else, kOpElse, {}, true);
      OpenBlock(Block::If, kOpIf, cond, false);
      return;
    }
    Fail("'else' must be followed by '{' or 'if'");
  }

  // Looks outwards past if, else and DebugIF blocks; nullptr outside a loop. The pointer leads
  // into blocks_, so use it before a block is opened or closed.
  Block* InnermostLoop() {
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
      if (it->kind == Block::While) return &*it;
    }
    return nullptr;
  }

  // The text is trimmed and not empty, as Line ensures. The tests run from the most specific form
  // to the least: what is no label, block, text or assignment is taken as a command.
  void Statement(const std::string& text) {
    // Labels: "*name:" or "name:".
    if (text.back() == ':' && text.find_first_of(" \t\"") == std::string::npos) {
      std::string_view body(text);
      body.remove_suffix(1);
      if (!body.empty() && body[0] == '*') body.remove_prefix(1);
      Lexer lex(body, opts_);
      std::string name = lex.Name();
      if (!lex.AtEnd()) Fail("bad label name '" + std::string(body) + "'");
      if (FindLabel(name) != labels_.size()) Fail("label '" + std::string(body) + "' defined twice");
      // A label marks the next command to be written. Line has closed the implicit elses by now,
      // so the label lies behind their end commands.
      labels_.emplace_back(name, Here());
      return;
    }
    if (KeywordAt(text, "if")) {
      OpenBlock(Block::If, kOpIf, BlockCondition(text, "if"), false);
      return;
    }
    if (KeywordAt(text, "while")) {
      OpenBlock(Block::While, kOpWhile, BlockCondition(text, "while"), false);
      return;
    }
    // These two spellings are the accepted ones; anything else goes on to the command lookup.
    if (text == "DebugIF{" || text == "DebugIF {") {
      OpenBlock(Block::Debug, kOpDebugIf, {}, false);
      return;
    }
    if (text == "break" || text == "continue") {
      Block* loop = InnermostLoop();
      if (loop == nullptr) Fail("'" + text + "' outside a loop");
      if (text == "break") {
        code_.U16(kOpBreak);
        // Break carries the loop's start and its end, the latter patched when the loop closes;
        // continue needs the start alone.
        code_.U32(loop->start);
        loop->breakFixups.push_back(code_.Size());
        code_.U32(0);
      } else {
        code_.U16(kOpContinue);
        code_.U32(loop->start);
      }
      return;
    }
    if (text[0] == '"') {  // a bare text is a message text
      std::vector<std::string> args = SplitArgs(text);
      Command(*FindCommand(kOpMsgText), args);
      return;
    }
    {
      // This lexer just looks whether the line begins with a variable; Assignment reads the text
      // again from the start.
      Lexer lex(text, opts_);
      if (lex.PeekBank() >= 0) {
        Assignment(text);
        return;
      }
    }
    // The name runs to the first blank. Without one, substr takes the whole text and there are no
    // operands.
    size_t sp = text.find_first_of(" \t");
    std::string name = text.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : text.substr(sp);
    std::vector<std::string> args = SplitArgs(rest);
    Command(ResolveCommand(name, args.size()), args);
  }

  // Counts the operands the source must supply; implicit kinds are filled in by Command, and the
  // repeated part of a list is not included.
  static size_t UserOperandCount(const OperandLayout& layout) {
    size_t n = 0;
    for (char k : layout.Fixed) n += !IsImplicitOperandKind(k);
    return n;
  }

  // Finds the command by "name@opcode", by "@opcode" alone, or by name; a shared name is settled
  // by the operand count.
  const CommandInfo& ResolveCommand(const std::string& name, size_t argCount) {
    // Catches block words that Statement did not accept as such, for example "break 1", and
    // explains the syntax instead of reporting an unknown command.
    static constexpr std::string_view kBlockNames[] = {"if{", "else{", "while{", "}", "DebugIF{", "break", "continue"};
    for (std::string_view b : kBlockNames) {
      if (name == b) Fail("'" + name + "' is written as a block: if, else, while, DebugIF {, break, continue, }");
    }
    size_t at = name.find('@');
    if (at != std::string::npos) {
      std::string_view opText = std::string_view(name).substr(at + 1);
      Lexer lex(opText, opts_);
      // A missing number becomes -1, so it ends in the same error as one out of range.
      int64_t v = lex.PeekNumber() ? lex.Number() : -1;
      if (v < 0 || v > 0xFFFF || !lex.AtEnd()) Fail("'" + name + "': an opcode such as 0x0e0e must follow '@'");
      const CommandInfo* c = FindCommand(static_cast<uint16_t>(v));
      if (c == nullptr) Fail("opcode " + Hex4(static_cast<uint16_t>(v)) + " has no command");
      // The name before '@' may be left out, but if given it must be the one the table has for
      // that opcode.
      if (at != 0 && name.substr(0, at) != c->Name) {
        Fail("opcode " + Hex4(c->Opcode) + " is '" + c->Name + "', not '" + name.substr(0, at) + "'");
      }
      return *c;
    }
    std::vector<const CommandInfo*> found = FindCommandsByName(name);
    if (found.empty()) Fail("unknown command '" + name + "'");
    if (found.size() == 1) return *found[0];
    std::vector<const CommandInfo*> fitting;
    for (const CommandInfo* c : found) {
      OperandLayout layout;
      ParseOperandLayout(c->Operands, &layout);
      if (UserOperandCount(layout) == argCount) fitting.push_back(c);
    }
    // No fit and several fits both end in the error below, which lists the opcodes to choose from.
    if (fitting.size() == 1) return *fitting[0];
    std::string list;
    for (const CommandInfo* c : found) list += (list.empty() ? "" : ", ") + Hex4(c->Opcode);
    Fail("'" + name + "' names several commands (" + list + "); write " + name + "@" + Hex4(found.back()->Opcode) +
         " or the like");
  }

  Operand ParseArg(const std::string& arg) {
    Lexer lex(arg, opts_);
    Operand o = lex.ParseOperand();
    if (!lex.AtEnd()) Fail("unexpected '" + std::string(lex.Rest()) + "' after an operand");
    return o;
  }

  // textSize: the buffer the engine reads a text operand into, NUL included.
  void EmitOperand(char kind, const std::string& arg, const std::string& cmdName, size_t textSize) {
    auto wrong = [&](const char* what) {
      Fail(cmdName + ": '" + arg + "' is not " + what);
    };
    // The length excludes the NUL, hence ">=": a buffer of 32 bytes takes a text of at most 31.
    auto fits = [&](size_t length) {
      if (length >= textSize) {
        Fail(cmdName + ": text is " + std::to_string(length) + " bytes long; at most " +
             std::to_string(textSize - 1) + " fit");
      }
    };
    // Kinds with an encoding of their own are written here and return; the rest share the operand
    // parser below.
    switch (kind) {
      case 'c':
      case 'e': {
        Lexer lex(arg, opts_);
        NodePtr n = ParseExpression(lex);
        std::vector<uint8_t> out;
        if (kind == 'c') EncodeCondList(*n, out);
        else EncodeArithList(*n, out);
        code_.Bytes(out.data(), out.size());
        return;
      }
      case 'm': {
        Lexer lex(arg, opts_);
        std::string text = lex.Text();
        if (!lex.AtEnd()) Fail("unexpected '" + std::string(lex.Rest()) + "' after a message text");
        // Command passes size 0 for kinds that are not text kinds, and 0 refuses even an empty
        // text, so IsTextOperandKind must accept 'm'.
        fits(text.size());
        for (char c : text) code_.U8(static_cast<uint8_t>(c) ^ ScrambleKey());
        code_.U8(ScrambleKey());
        return;
      }
      case 'w':
      case 'd': {
        Lexer lex(arg, opts_);
        if (!lex.PeekNumber()) wrong("a number");
        int64_t v = lex.Number();
        if (!lex.AtEnd()) wrong("a number");
        if (kind == 'w') {
          // Both signed and unsigned spellings are allowed: -1 and 0xFFFF give the same two bytes.
          if (v < -32768 || v > 0xFFFF) Fail(cmdName + ": " + arg + " does not fit in 16 bits");
          code_.U16(static_cast<uint16_t>(v));
        } else {
          code_.U32(static_cast<uint32_t>(v));
        }
        return;
      }
      default:
        break;
    }
    Operand o = ParseArg(arg);
    switch (kind) {
      case 'i':
        if (!IsIntOperand(o)) wrong("an integer operand");
        break;
      case 's':
        if (!IsStrOperand(o)) wrong("a text operand");
        break;
      case 'I':
        if (o.kind != Operand::IntVar) wrong("an integer variable (DI, DG, DT)");
        break;
      case 'S':
        if (o.kind != Operand::StrVar) wrong("a string variable (SI, SG, ST)");
        break;
      case 'x':
      case 'v':
        if (o.kind == Operand::Label) wrong("an integer or text operand");
        break;
      case 'l':
        if (o.kind != Operand::Label) wrong("a label (@name)");
        // The position is recorded before the placeholder is written, so it names the first of the
        // four bytes Finish patches.
        labelRefs_.push_back({code_.Size(), o.label, line_});
        code_.U32(0);
        return;
      default:
        Fail(cmdName + ": operand kind '" + std::string(1, kind) + "' cannot be written");
    }
    // A literal "abc" is encoded in 5 bytes, of which 3 are text. Variables are not checked, as
    // their content is unknown here.
    if (o.kind == Operand::StrLit && IsTextOperandKind(kind)) fits(o.bytes.size() - 2);  // tag and NUL
    code_.Bytes(o.bytes.data(), o.bytes.size());
  }

  // Checks the operand counts against the table layout, then writes the opcode, the fixed operands
  // and the list, if there is one.
  void Command(const CommandInfo& c, const std::vector<std::string>& args) {
    OperandLayout layout;
    if (!ParseOperandLayout(c.Operands, &layout)) Fail(std::string("bad operand layout of ") + c.Name);
    for (char k : layout.Fixed) {
      // These kinds belong to block commands, whose offsets OpenBlock and CloseBlock supply.
      if (k == 'B' || k == 'P' || k == 'O') {
        Fail(std::string("'") + c.Name + "' is written as a block: if, else, while, DebugIF {, break, continue, }");
      }
    }
    const size_t fixedCount = UserOperandCount(layout);
    if (!layout.HasList && args.size() != fixedCount) {
      Fail(std::string(c.Name) + " takes " + Count(fixedCount, "operand") + ", not " + std::to_string(args.size()));
    }
    if (layout.HasList) {
      if (args.size() < fixedCount) {
        Fail(std::string(c.Name) + " takes at least " + Count(fixedCount, "operand") + ", not " +
             std::to_string(args.size()));
      }
      // With 2 fixed operands and groups of 3, 8 operands make 2 entries and 7 are refused. No
      // entries at all is allowed.
      if ((args.size() - fixedCount) % layout.Repeated.size() != 0) {
        Fail(std::string(c.Name) + " takes its list in groups of " + std::to_string(layout.Repeated.size()) +
             " operands");
      }      const size_t entries = (args.size() - fixedCount) / layout.Repeated.size();
      // A limit of 0 means the table sets none.
      const size_t limit = ListEntryLimit(c.Opcode);
      if (limit != 0 && entries > limit) {
        Fail(std::string(c.Name) + " keeps at most " + std::to_string(limit) + " list entries, not " + std::to_string(entries));
      }
    }
    code_.U16(c.Opcode);
    // Index of the next operand from the source; implicit kinds do not advance it.
    size_t next = 0;
    size_t text = 0;  // text operands so far, for their buffer sizes
    for (char k : layout.Fixed) {
      switch (k) {
        case 'K':
          code_.U16(kMessageMarker);
          break;
        case 'N':
          code_.U32(static_cast<uint32_t>(line_));
          break;
        case 'T':
          // Numbers run from 0 in source order, and the counter's final value is the total in the
          // header.
          code_.U32(textBlocks_++);
          break;
        case 'C':
          code_.U32(choicePoints_++);
          break;
        default:
          EmitOperand(k, args[next++], c.Name, IsTextOperandKind(k) ? TextOperandSize(c.Opcode, text++) : 0);
      }
    }
    if (layout.HasList) {
      const size_t listText = text;
      while (next < args.size()) {
        // Each entry starts again at the same text index, so the texts of every entry are measured
        // against the same buffer sizes.
        text = listText;
        for (char k : layout.Repeated) {
          EmitOperand(k, args[next++], c.Name, IsTextOperandKind(k) ? TextOperandSize(c.Opcode, text++) : 0);
        }
      }
      // Ends the list, and is written for an empty one too.
      code_.U8(0xFF);
    }
  }

  // Joins parts that are already encoded, without consulting the command table; the caller answers
  // for their number, kinds and order.
  void EmitRaw(uint16_t opcode, std::initializer_list<const std::vector<uint8_t>*> parts) {
    code_.U16(opcode);
    for (const auto* p : parts) code_.Bytes(p->data(), p->size());
  }

  // "DI[0] = expr", "DI[0] += expr", "SI[0] = text", "SI[0] = a + b", "SI[0] += text".
  void Assignment(const std::string& text) {
    Lexer lex(text, opts_);
    Operand target = lex.ParseVariable();
    std::string op;
    for (const char* candidate : {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "="}) {
      // The "==" test keeps "DI[0] == 1" from being read as an assignment of "= 1".
      if (lex.StartsWith(candidate) && !lex.StartsWith("==")) {
        op = candidate;
        lex.Accept(candidate);
        break;
      }
    }
    if (op.empty()) Fail("'=' or an operator such as '+=' must follow the variable");
    std::string rhsText(lex.Rest());
    if (rhsText.empty()) Fail("the value to assign is missing");
    Lexer rhsLex(rhsText, opts_);
    NodePtr rhs = ParseExpression(rhsLex);

    if (target.kind == Operand::StrVar) {
      // String targets take single texts, not trees: "a" + "b" fits, while "a" + "b" + "c" has a
      // sum as its left side and is refused.
      auto isStrLeaf = [](const Node& n) { return n.type == Node::Leaf && IsStrOperand(n.leaf); };
      if (op == "=" && isStrLeaf(*rhs)) {
        EmitRaw(kOpSetStr, {&target.bytes, &rhs->leaf.bytes});
      } else if (op == "=" && rhs->type == Node::Binary && rhs->op == "+" && isStrLeaf(*rhs->a) && isStrLeaf(*rhs->b)) {
        EmitRaw(kOpSetStrCat, {&target.bytes, &rhs->a->leaf.bytes, &rhs->b->leaf.bytes});
      } else if (op == "+=" && isStrLeaf(*rhs)) {
        // The target stands twice, as destination and as first source.
        EmitRaw(kOpSetStrCat, {&target.bytes, &target.bytes, &rhs->leaf.bytes});
      } else {
        Fail("a string variable takes a text, two texts joined with '+', or '+=' a text");
      }
      return;
    }

    auto isIntLeaf = [](const Node& n) {
      if (n.type != Node::Leaf) return false;
      // A text operand fails at once instead of returning false, which gives the precise message.
      if (!IsIntOperand(n.leaf)) Fail("an integer variable takes numbers and integer variables only");
      return true;
    };
    if (op != "=") {
      // x op= y is x = x op (y).
      auto lhs = std::make_unique<Node>();
      lhs->leaf = target;
      auto n = std::make_unique<Node>();
      n->type = Node::Binary;
      // Drops the '='. The right side stays a subtree of its own, so "DI[0] *= 2 + 3" multiplies
      // by 5.
      n->op = op.substr(0, op.size() - 1);
      n->a = std::move(lhs);
      n->b = std::move(rhs);
      rhs = std::move(n);
    }
    if (isIntLeaf(*rhs)) {
      EmitRaw(kOpSetNum, {&target.bytes, &rhs->leaf.bytes});
      return;
    }
    // A single operator on two values uses the two-operand integer commands.
    if (rhs->type == Node::Binary && ArithOpIndex(rhs->op) >= 0 && isIntLeaf(*rhs->a) && isIntLeaf(*rhs->b)) {
      // "DI[0] = DI[1] - 3" has operator index 1 and uses 0x0b09.
      EmitRaw(static_cast<uint16_t>(kOpAdd + ArithOpIndex(rhs->op)), {&target.bytes, &rhs->a->leaf.bytes, &rhs->b->leaf.bytes});
      return;
    }
    if (rhs->type == Node::Neg && isIntLeaf(*rhs->a)) {
      // Five zero bytes are the encoded integer 0, so -x is written as 0 - x with the subtraction
      // command.
      const std::vector<uint8_t> zero = {0, 0, 0, 0, 0};
      EmitRaw(static_cast<uint16_t>(kOpAdd + 1), {&target.bytes, &zero, &rhs->a->leaf.bytes});
      return;
    }
    std::vector<uint8_t> expr;
    // Longer expressions go out as one flat list. Comparisons, && and || also arrive here and are
    // refused by the encoder.
    EncodeArithList(*rhs, expr);
    EmitRaw(kOpExpr, {&target.bytes, &expr});
  }

  // Held by reference, so the options must outlive the assembler.
  const AssembleOptions& opts_;
  ByteWriter code_;
  std::vector<std::pair<std::string, uint32_t>> labels_;  // in definition order
  std::vector<LabelRef> labelRefs_;
  std::vector<Block> blocks_;
  // True only between the '}' of an if or DebugIF and the text that follows it on that line or the
  // next.
  bool elseAllowed_ = false;
  uint32_t textBlocks_ = 0;
  uint32_t choicePoints_ = 0;
  // Counted from 1. It is written into commands as the 'N' operand and reported with errors, so it
  // is moved back before failing about an earlier line.
  int line_ = 0;
};

}  // namespace

bool AssembleScenario(std::string_view source, const AssembleOptions& opts, std::vector<uint8_t>& out,
                      std::string* error) {
  // Declared outside the try so that the handler can still ask it for the line.
  Assembler assembler(opts);
  try {
    assembler.Run(source);
    // Assigned only after Finish has returned, so out keeps its old content on failure.
    out = assembler.Finish();
    return true;
  } catch (const Failure& f) {
    if (error != nullptr) *error = "line " + std::to_string(assembler.line()) + ": " + f.message;
    return false;
  }
}

}  // namespace zavo
