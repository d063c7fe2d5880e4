// The assembler's lexer: numbers, quoted texts (converted to code page 932),
// label names and the general operands (numbers, variables, texts, @labels)
// with their encoded bytes.
#include <string>

#include "platform/cp932.h"
#include "script/assembler_internal.h"
#include "shell/bytes.h"
#include "shell/key_material.h"

namespace zavo::asm_detail {

// Throws instead of returning, so code after a failed check can rely on the condition it tested,
// and ParseOperand can end in this call without a return.
void Fail(std::string message) { throw Failure{std::move(message)}; }

namespace {

// Bytes from 0x80 up count as name bytes, so multi-byte UTF-8 characters pass whole. The cast is
// needed because plain char may be signed, and such bytes would then compare as negative.
bool IsNameByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '_' || c == '.' || c == '$';
}

// The -1 for a non-digit ends the digit loop in Number, but is an error for the \x escape in Text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 to code page 932; refuses characters that have no code page 932 form
// (the converter would make them '?').
std::string ToCp932(std::string_view utf8) {
  // The source may hold real question marks, so the counts before and after are compared: "a?"
  // plus one character without a code page 932 form gives 1 before and 2 after. Counting bytes is
  // enough, since 0x3F is never part of a multi-byte character in either encoding.
  std::string out = cp932::FromUtf8(utf8);
  size_t before = 0, after = 0;
  for (char c : utf8) before += c == '?';
  for (char c : out) after += c == '?';
  if (after != before) Fail("text holds a character that code page 932 cannot store");
  return out;
}

}  // namespace

// Line breaks are not skipped; they count as ordinary characters.
void Lexer::SkipSpace() {
  while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
}
bool Lexer::AtEnd() {
  SkipSpace();
  return pos_ >= s_.size();
}
char Lexer::Peek() {
  SkipSpace();
  return pos_ < s_.size() ? s_[pos_] : '\0';
}
// Compares a plain prefix, so "<" also matches at "<="; a caller must try the longer operator
// first. The substr call needs pos_ to stay within the text, which is why the methods here advance
// only over characters they have checked.
bool Lexer::StartsWith(std::string_view t) {
  SkipSpace();
  return s_.substr(pos_).substr(0, t.size()) == t;
}
bool Lexer::Accept(std::string_view t) {
  if (!StartsWith(t)) return false;
  pos_ += t.size();
  return true;
}
std::string_view Lexer::Rest() {
  SkipSpace();
  return s_.substr(pos_);
}

// The position in kBanks is the bank number from which ParseVariable derives the tag. The bracket
// is part of the match, so a word that merely begins with DI is not taken for a variable.
int Lexer::PeekBank() {
  SkipSpace();
  static constexpr const char* kBanks[] = {"DI[", "DG[", "DT[", "SI[", "SG[", "ST["};
  for (int b = 0; b < 6; ++b) {
    if (s_.substr(pos_, 3) == kBanks[b]) return b;
  }
  return -1;
}

// The minus must stand directly before a digit: "-5" is a number here, "- 5" is not. Hexadecimal
// needs no test of its own because 0x begins with a digit.
bool Lexer::PeekNumber() {
  SkipSpace();
  size_t p = pos_;
  if (p < s_.size() && s_[p] == '-') ++p;
  return p < s_.size() && s_[p] >= '0' && s_[p] <= '9';
}

int64_t Lexer::Number() {
  SkipSpace();
  bool negative = false;
  if (pos_ < s_.size() && s_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  size_t start = pos_;
  int64_t value = 0;
  int base = 10;
  if (s_.substr(pos_, 2) == "0x" || s_.substr(pos_, 2) == "0X") {
    base = 16;
    pos_ += 2;
  }
  // Digits are counted apart from the value so that a bare "0x" or "-" is refused while "0" is
  // accepted.
  size_t digits = 0;
  while (pos_ < s_.size()) {
    int d = base == 16 ? HexValue(s_[pos_]) : (s_[pos_] >= '0' && s_[pos_] <= '9' ? s_[pos_] - '0' : -1);
    if (d < 0) break;
    value = value * base + d;
    // Checked after every digit, so value is at most 0xFFFFFFFF before the next multiplication and
    // cannot overflow 64 bits. 4294967296 is refused at its last digit.
    if (value > 0xFFFFFFFFLL) Fail("number '" + std::string(s_.substr(start, pos_ + 1 - start)) + "...' is too large");
    ++pos_;
    ++digits;
  }
  if (digits == 0) Fail("a number is expected at '" + std::string(s_.substr(start)) + "'");
  // Without this, "12ab" would be read as 12 with "ab" left over. The dot is a name byte too, so
  // "1.5" is refused here.
  if (pos_ < s_.size() && IsNameByte(s_[pos_])) Fail("bad number '" + std::string(s_.substr(start, pos_ + 1 - start)) + "'");
  if (negative) {
    value = -value;
    // The loop lets magnitudes up to 4294967295 through, but a negative number must also fit a
    // signed 32-bit value, so -2147483649 is refused.
    if (value < -2147483648LL) Fail("number " + std::to_string(value) + " is too small");
  }
  return value;
}

std::string Lexer::Text() {
  SkipSpace();
  if (pos_ >= s_.size() || s_[pos_] != '"') Fail("a quoted text is expected");
  ++pos_;
  // run gathers UTF-8 source characters and out holds finished code page 932 bytes. Bytes given by
  // escapes go straight to out, so run must be flushed first, both to keep the order and to keep
  // raw bytes away from the converter.
  std::string out, run;
  auto flush = [&] {
    out += ToCp932(run);
    run.clear();
  };
  for (;;) {
    if (pos_ >= s_.size()) Fail("text without its closing quote");
    char c = s_[pos_++];
    if (c == '"') break;
    // The engine ends a text at its first NUL; what followed would be read as code.
    if (c == '\0') Fail("a text cannot hold a NUL byte");
    if (c != '\\') {
      run.push_back(c);
      continue;
    }
    if (pos_ >= s_.size()) Fail("text without its closing quote");
    // e is only looked at; each branch consumes what it uses. For \R the last branch stores the
    // backslash and leaves R to the next round as an ordinary character.
    char e = s_[pos_];
    if (e == '"') {
      run.push_back('"');
      ++pos_;
    } else if (e == 'x') {
      int hi = pos_ + 1 < s_.size() ? HexValue(s_[pos_ + 1]) : -1;
      int lo = pos_ + 2 < s_.size() ? HexValue(s_[pos_ + 2]) : -1;
      if (hi < 0 || lo < 0) Fail("\\x needs two hexadecimal digits");
      if (hi == 0 && lo == 0) Fail("a text cannot hold a NUL byte");
      flush();
      out.push_back(static_cast<char>(hi * 16 + lo));
      pos_ += 3;
    } else if (e == '{') {
      size_t close = s_.find('}', pos_);
      std::string_view num = close == std::string_view::npos ? std::string_view() : s_.substr(pos_ + 1, close - pos_ - 1);
      int slot = -1;
      // At most two decimal digits reach stoi, so it cannot throw. An empty, unclosed or malformed
      // slot leaves -1 and is refused before close is used to advance.
      if (!num.empty() && num.size() <= 2 && num.find_first_not_of("0123456789") == std::string_view::npos) {
        slot = std::stoi(std::string(num));
      }
      if (slot < 0 || slot > 25) Fail("\\{N} needs an insert-string slot from 0 to 25");
      flush();
      // Stored one higher, so slot 0 becomes byte 1 and not the terminating NUL; slot 25 becomes
      // byte 26.
      out.push_back(static_cast<char>(slot + 1));
      pos_ = close + 1;
    } else {
      // Kept as written; a backslash pair is taken whole so that "\\" never
      // escapes the character behind it.
      run.push_back('\\');
      if (e == '\\') {
        run.push_back('\\');
        ++pos_;
      }
    }
  }
  flush();
  // The limit applies to the converted bytes, with escapes already reduced to one byte, not to the
  // length of the source.
  if (out.size() > kMaxTextBytes) {
    Fail("text is " + std::to_string(out.size()) + " bytes long; at most " + std::to_string(kMaxTextBytes) + " fit");
  }
  return out;
}

std::string Lexer::Name() {
  SkipSpace();
  size_t start = pos_;
  while (pos_ < s_.size() && IsNameByte(s_[pos_])) ++pos_;
  if (pos_ == start) Fail("a label name is expected");
  std::string name = ToCp932(s_.substr(start, pos_ - start));
  if (name.size() > kMaxLabelName) Fail("label name is longer than " + std::to_string(kMaxLabelName) + " bytes");
  return name;
}

Operand Lexer::ParseOperand() {
  SkipSpace();
  Operand o;
  int bank = PeekBank();
  if (bank >= 0) return ParseVariable();
  if (Peek() == '"') {
    o.kind = Operand::StrLit;
    std::string text = Text();
    o.bytes.push_back(8);
    // Each byte is XORed with the key, and the terminator is 0 XOR the key, which is the key
    // itself. Text refuses NUL, so no byte of the text can look like the end.
    for (char c : text) o.bytes.push_back(static_cast<uint8_t>(c) ^ ScrambleKey());
    o.bytes.push_back(ScrambleKey());
    return o;
  }
  if (Accept("@")) {
    o.kind = Operand::Label;
    o.label = Name();
    return o;
  }
  if (PeekNumber()) {
    o.kind = Operand::Immediate;
    int64_t v = Number();
    o.bytes.push_back(0);
    uint8_t b[4];
    // The cast keeps the low 32 bits, so -1 and 4294967295 both encode as FF FF FF FF.
    WriteU32LE(b, static_cast<uint32_t>(v));
    o.bytes.insert(o.bytes.end(), b, b + 4);
    return o;
  }
  std::string_view rest = Rest();
  Fail("an operand is expected at '" + std::string(rest.substr(0, 20)) + "'");
}

// A computed index is encoded as the outer tag followed by the whole inner variable: DI[DG[3]]
// becomes 05 02 03 00 00 00.
Operand Lexer::ParseVariable(int depth) {
  static constexpr const char* kNames[] = {"DI", "DG", "DT", "SI", "SG", "ST"};
  int bank = PeekBank();
  if (bank < 0) Fail("a variable is expected at '" + std::string(Rest().substr(0, 20)) + "'");
  pos_ += 3;
  Operand o;
  o.kind = bank < 3 ? Operand::IntVar : Operand::StrVar;
  // Tags: DI DG DT 1-3, computed 5-7; SI SG ST 9-11, computed 13-15.
  const uint8_t direct = static_cast<uint8_t>(bank < 3 ? 1 + bank : 9 + (bank - 3));
  if (PeekNumber()) {
    int64_t index = Number();
    uint32_t size = opts_.BankSizes[bank];
    if (index < 0 || index > kMaxDirectIndex) {
      Fail(std::string(kNames[bank]) + " index must be from 0 to " + std::to_string(kMaxDirectIndex) +
           " or an integer variable, not " + std::to_string(index));
    }
    // A bank size of 0 switches this check off, leaving just the general limit above.
    if (size != 0 && index >= size) {
      Fail(std::string(kNames[bank]) + " index " + std::to_string(index) + " is outside the bank (size " +
           std::to_string(size) + ")");
    }
    o.bytes.push_back(direct);
    uint8_t b[4];
    WriteU32LE(b, static_cast<uint32_t>(index));
    o.bytes.insert(o.bytes.end(), b, b + 4);
  } else {
    if (PeekBank() < 0 || PeekBank() >= 3) {
      Fail(std::string(kNames[bank]) + " index must be a number or an integer variable");
    }
    if (depth >= kMaxNesting) Fail("variable indexes nest at most " + std::to_string(kMaxNesting) + " deep");
    Operand inner = ParseVariable(depth + 1);
    o.bytes.push_back(static_cast<uint8_t>(direct + 4));
    o.bytes.insert(o.bytes.end(), inner.bytes.begin(), inner.bytes.end());
  }
  // An inner variable has already consumed its own bracket, so this one closes the outer index.
  // Arithmetic such as DI[DG[0]+1] stops here.
  if (!Accept("]")) Fail(std::string(kNames[bank]) + " index must be a number or a single integer variable, closed by ']'");
  return o;
}

}  // namespace zavo::asm_detail
