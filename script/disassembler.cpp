/*
 * Turns a compiled scenario back into readable text. ReadScenarioHeader checks the offsets and
 * restores the label table; DisassembleScenario then walks the code with a Reader, looks up each
 * opcode and renders its operands through OperandText. All reads share the Reader's one position,
 * and nothing marks where a command begins, so each operand must be consumed exactly and in layout
 * order for the next opcode to be found. Damage in the code is thrown as Failure and caught in
 * DisassembleScenario, while header damage is reported by the return value.
 */
#include "script/disassembler.h"

#include <cstdio>
#include <string_view>

#include "interpreter/command_table.h"
#include "platform/cp932.h"
#include "shell/bytes.h"
#include "shell/format.h"
#include "shell/key_material.h"

namespace zavo {

namespace {

constexpr size_t kHeaderSize = 20;
// Bounds the recursion, so a damaged file cannot exhaust the stack. Lists and the operands inside
// them are counted separately.
constexpr int kMaxNesting = 64;
constexpr size_t kMaxTerms = 256;

struct Failure {
  std::string message;
};

[[noreturn]] void Fail(std::string message) { throw Failure{std::move(message)}; }

// Writes a restored text the way the assembler reads it back.
std::string RenderText(const std::string& bytes, bool message) {
  // run holds code page 932 bytes until flush converts them together; escapes written directly to
  // out need a flush first to keep their place.
  std::string out = "\"";
  std::string run;
  auto flush = [&] {
    out += cp932::ToUtf8(run);
    run.clear();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    // The second byte of a pair can equal a backslash or '{' (0x95 0x5C is one character), so
    // pairs are copied whole before the tests for special bytes.
    if (cp932::IsLeadByte(b) && i + 1 < bytes.size()) {
      run.push_back(bytes[i]);
      run.push_back(bytes[++i]);
    } else if (b == '"') {
      run += "\\\"";
    } else if (b == '\\') {
      char next = i + 1 < bytes.size() ? bytes[i + 1] : '\0';
      if (next == '\\') {
        run += "\\\\";
        ++i;
      } else if (next == '"' || next == 'x' || next == '{') {
        // Written plainly, this backslash would join the next character into an escape when read
        // back. The bytes 5C 78 therefore become \x5Cx.
        run += "\\x5C";
      } else {
        run.push_back('\\');
      }
    } else if (message && b >= 1 && b <= 26) {
      flush();
      out += "\\{" + std::to_string(b - 1) + "}";
    } else if (b < 0x20 || b == 0x7F) {
      flush();
      out += Fmt("\\x%02X", b);
    } else {
      run.push_back(bytes[i]);
    }
  }
  flush();
  return out + "\"";
}

// Reads the code from left to right. The file, header and labels are referenced, not copied, so
// they must outlive the Reader.
class Reader {
 public:
  Reader(std::span<const uint8_t> file, const ScenarioHeaderInfo& header, const std::vector<ScenarioLabel>& labels)
      : f_(file), h_(header), labels_(labels), pos_(header.CodeStart) {}

  size_t Pos() const { return pos_; }
  bool AtCodeEnd() const { return pos_ >= h_.KeyAreaOffset; }

  void Need(size_t n) {
    // The subtraction is unsigned and would wrap to a huge number if pos_ were past the key area;
    // the second test covers that case. With the key area at 100 and pos_ at 98, a request for 4
    // bytes fails because 2 < 4.
    if (h_.KeyAreaOffset - pos_ < n || pos_ > h_.KeyAreaOffset) {
      Fail(Fmt("offset %08x: the command runs past the end of the code", static_cast<uint32_t>(pos_ - h_.CodeStart)));
    }
  }
  uint8_t U8() {
    Need(1);
    return f_[pos_++];
  }
  uint8_t PeekU8() {
    Need(1);
    return f_[pos_];
  }
  uint16_t U16() {
    Need(2);
    uint16_t v = ReadU16LE(&f_[pos_]);
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    Need(4);
    uint32_t v = ReadU32LE(&f_[pos_]);
    pos_ += 4;
    return v;
  }
  // The terminator is consumed but not returned. If it is missing, U8 fails at the key area, so
  // the loop ends.
  std::string Scrambled() {
    std::string s;
    for (;;) {
      uint8_t b = U8() ^ ScrambleKey();
      if (b == 0) return s;
      s.push_back(static_cast<char>(b));
    }
  }

  // A general operand with its tag.
  std::string Operand(int depth = 0) {
    if (depth > kMaxNesting) Fail("operands nested too deeply");
    static constexpr const char* kBanks[] = {"DI", "DG", "DT", "SI", "SG", "ST"};
    const uint32_t at = static_cast<uint32_t>(pos_ - h_.CodeStart);
    const uint8_t tag = U8();
    // Printed as signed: FF FF FF FF shows as -1, which the assembler encodes to the same four
    // bytes.
    if (tag == 0) return std::to_string(static_cast<int32_t>(U32()));
    if (tag == 8) return RenderText(Scrambled(), false);
    // 0 and 8 are handled above, so the low-bits test rejects 4 and 12 here.
    if ((tag & 3) == 0 || tag > 15) {
      Fail(Fmt("offset %08x: operand tag ", at) + std::to_string(tag) + " is not assigned");
    }
    // Tags 1-3 DI DG DT, 9-11 SI SG ST; with bit 2 the index is a nested operand.
    const char* bank = kBanks[(tag & 3) - 1 + (tag >= 8 ? 3 : 0)];
    // Tag 14, for example, has low bits 2 and is at least 8, giving name index 2 - 1 + 3 = 4, SG;
    // bit 2 is set, so a nested operand follows instead of a 32-bit index.
    if ((tag & 4) == 0) return std::string(bank) + "[" + std::to_string(U32()) + "]";
    return std::string(bank) + "[" + Operand(depth + 1) + "]";
  }

  std::string Label() {
    // The code stores where the label's offset field lies in the label table, not the target
    // itself, so the match is on FieldOffset. An unmatched value is shown after "@?" and the
    // listing goes on.
    uint32_t field = U32();
    for (const ScenarioLabel& l : labels_) {
      if (l.FieldOffset == field) return "@" + cp932::ToUtf8(l.Name);
    }
    return "@?" + std::to_string(field);
  }

  // A condition list (cond) or arithmetic expression (!cond).
  std::string List(bool cond, int depth = 0) {
    if (depth > kMaxNesting) Fail("expression nested too deeply");
    static constexpr const char* kArith[] = {"", "+", "-", "*", "/", "%", "&", "|", "^"};
    static constexpr const char* kCond[] = {"", "==", "!=", "<", ">", "<=", ">=", "&&", "||"};
    std::string out;
    for (size_t terms = 0;; ++terms) {
      // Tested before a term is read, so 256 terms pass and the start of a 257th fails.
      if (terms == kMaxTerms) Fail("more than 256 terms in one list");
      // Each term is a prefix byte, a value and an operator byte. Prefix 1 opens a nested list of
      // the same kind; after any other prefix a tagged operand follows. Operator 0 ends the list.
      if (U8() == 1) {
        out += "(" + List(cond, depth + 1) + ")";
      } else {
        out += Operand();
      }
      uint8_t op = U8();
      if (op == 0) return out;
      out += std::string(" ") + (op <= 8 ? (cond ? kCond[op] : kArith[op]) : "?") + " ";
    }
  }

 private:
  std::span<const uint8_t> f_;
  const ScenarioHeaderInfo& h_;
  const std::vector<ScenarioLabel>& labels_;
  size_t pos_;
};

// Each letter fixes how many bytes are consumed, so a wrong width would shift everything read
// after it. An 'm' text has no tag byte, unlike a text read as a general operand; letters not
// listed are read as general operands.
std::string OperandText(Reader& r, char kind) {
  switch (kind) {
    case 'l':
      return r.Label();
    case 'm':
      return RenderText(r.Scrambled(), true);
    case 'c':
      return r.List(true);
    case 'e':
      return r.List(false);
    case 'w':
      return std::to_string(r.U16());
    case 'd':
      return std::to_string(r.U32());
    case 'K':
      return Fmt("marker=0x%04x", r.U16());
    case 'N':
      return "line=" + std::to_string(r.U32());
    case 'T':
      return "block=" + std::to_string(r.U32());
    case 'C':
      return "choice=" + std::to_string(r.U32());
    case 'B':
      return Fmt("end=%08x", r.U32());
    case 'P':
      return Fmt("start=%08x", r.U32());
    case 'O':
      return Fmt("opening=0x%04x", r.U16());
    default:
      return r.Operand();
  }
}

}  // namespace

bool ReadScenarioHeader(std::span<const uint8_t> file, ScenarioHeaderInfo* header, std::vector<ScenarioLabel>* labels,
                        std::string* error) {
  auto fail = [&](const std::string& m) {
    if (error != nullptr) *error = m;
    return false;
  };
  if (file.size() < kHeaderSize) return fail("file is shorter than the scenario header");
  ScenarioHeaderInfo h;
  h.CodeStart = ReadU32LE(&file[0]);
  h.TextBlockCount = ReadU32LE(&file[4]);
  h.ChoicePointCount = ReadU32LE(&file[8]);
  h.LabelCount = ReadU32LE(&file[12]);
  h.KeyAreaOffset = ReadU32LE(&file[16]);
  // Establishes 20 <= CodeStart <= KeyAreaOffset <= file size, on which the later subtractions and
  // unchecked indexing rely. Equal offsets are allowed and mean there is no code.
  if (h.CodeStart < kHeaderSize || h.CodeStart > h.KeyAreaOffset || h.KeyAreaOffset > file.size()) {
    return fail("header offsets lie outside the file or out of order");
  }
  std::vector<ScenarioLabel> list;
  size_t pos = kHeaderSize;
  // A huge LabelCount does no harm: every label takes at least five bytes, and the loop fails once
  // it reaches the code.
  for (uint32_t i = 0; i < h.LabelCount; ++i) {
    ScenarioLabel l;
    for (;;) {
      if (pos >= h.CodeStart) return fail("label table runs into the code");
      uint8_t b = file[pos++] ^ ScrambleKey();
      if (b == 0) break;
      l.Name.push_back(static_cast<char>(b));
    }
    if (h.CodeStart - pos < 4) return fail("label table runs into the code");
    // Counted from the start of the table and taken after the name. A first label "ab" uses 3
    // bytes with its terminator, so its field offset is 3 and the next label starts at file offset
    // 27.
    l.FieldOffset = static_cast<uint32_t>(pos - kHeaderSize);
    l.CodeOffset = ReadU32LE(&file[pos]);
    pos += 4;
    list.push_back(std::move(l));
  }
  // The outputs are set only after the whole table has been read, so a failure leaves them
  // unchanged; each pointer may be null.
  if (header != nullptr) *header = h;
  if (labels != nullptr) *labels = std::move(list);
  return true;
}

bool DisassembleScenario(std::span<const uint8_t> file, std::string* listing, std::string* error) {
  ScenarioHeaderInfo h;
  std::vector<ScenarioLabel> labels;
  if (!ReadScenarioHeader(file, &h, &labels, error)) return false;
  std::string out;
  char line[160];
  std::snprintf(line, sizeof line, "code start %u, text blocks %u, choice points %u, labels %u, key area at %u\n",
                h.CodeStart, h.TextBlockCount, h.ChoicePointCount, h.LabelCount, h.KeyAreaOffset);
  out += line;
  // Built as a string because a label name can be longer than the line buffer.
  for (const ScenarioLabel& l : labels) out += "label " + cp932::ToUtf8(l.Name) + Fmt(" = %08x\n", l.CodeOffset);
  Reader r(file, h, labels);
  bool ok = true;
  try {
    while (!r.AtCodeEnd()) {
      const uint32_t at = static_cast<uint32_t>(r.Pos() - h.CodeStart);
      // At least one byte is left here, so this catches exactly one, before U16 would fail with
      // its more general message.
      if (h.KeyAreaOffset - r.Pos() < 2) Fail(Fmt("offset %08x: a stray byte at the end of the code", at));
      const uint16_t opcode = r.U16();
      const CommandInfo* c = FindCommand(opcode);
      std::snprintf(line, sizeof line, "%08x %04x ", at, opcode);
      std::string text = line;
      if (c == nullptr) {
        out += text + "?\n";  // executes nothing: two bytes
        continue;
      }
      text += c->Name;
      OperandLayout layout;
      ParseOperandLayout(c->Operands, &layout);
      std::string args;
      auto add = [&](const std::string& a) { args += (args.empty() ? " " : ", ") + a; };
      for (char k : layout.Fixed) add(OperandText(r, k));
      if (layout.HasList) {
        // The byte is only peeked at because, unless it is the 0xFF end mark, it already belongs
        // to the next group's first operand.
        while (r.PeekU8() != 0xFF) {
          for (char k : layout.Repeated) add(OperandText(r, k));
        }
        r.U8();
      }
      // Appended only once every operand is decoded, so a command that fails leaves no partial
      // line.
      out += text + args + "\n";
    }
  } catch (const Failure& f) {
    if (error != nullptr) *error = f.message;
    ok = false;
  }
  if (listing != nullptr) *listing = std::move(out);
  return ok;
}

}  // namespace zavo
