// The command table, the scenario assembler and the disassembler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "interpreter/command_table.h"
#include "script/assembler.h"
#include "script/disassembler.h"
#include "shell/bytes.h"
#include "shell/key_material.h"
#include "support/game_folder.h"

namespace zavo {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- Command table ----

TEST(CommandTableTest, HoldsEveryOpcodeOfTheDispatchTableOnce) {
  // Both ends of a range are inclusive, and count may be smaller than the span because of
  // unassigned opcodes. 0x0001 to 0x0004 spans four numbers but holds three commands, since 0x0003
  // is absent.
  struct Range {
    uint16_t first, last;
    int count;
  };
  // Opcode groups with their ranges and command counts.
  const Range ranges[] = {{0x0001, 0x0004, 3},  {0x0500, 0x0502, 3},  {0x0600, 0x060e, 15}, {0x0700, 0x0712, 19},
                          {0x0800, 0x0820, 31}, {0x0900, 0x0906, 7},  {0x0a00, 0x0a88, 136}, {0x0b00, 0x0b1c, 29},
                          {0x0d00, 0x0d64, 101}, {0x0e00, 0x0e2c, 45}, {0x0f00, 0x0f4f, 80}, {0xfffe, 0xffff, 2}};
  std::span<const CommandInfo> all = AllCommands();
  // 471 is the sum of the count column above, so a command added to the table needs both numbers
  // changed. The assertion stops the test here instead of letting the loop report many follow-up
  // failures.
  ASSERT_EQ(all.size(), 471u);
  int counts[std::size(ranges)] = {};
  std::set<uint16_t> seen;
  for (size_t i = 0; i < all.size(); ++i) {
    const CommandInfo& c = all[i];
    SCOPED_TRACE(c.Opcode);
    if (i > 0) {
      // The table must be strictly ascending by opcode. The set below states uniqueness
      // separately, so a duplicate still shows up when the order is broken and the two entries are
      // not neighbours.
      EXPECT_LT(all[i - 1].Opcode, c.Opcode);
    }
    EXPECT_TRUE(seen.insert(c.Opcode).second);
    bool inRange = false;
    for (size_t r = 0; r < std::size(ranges); ++r) {
      if (c.Opcode >= ranges[r].first && c.Opcode <= ranges[r].last) {
        inRange = true;
        ++counts[r];
      }
    }
    EXPECT_TRUE(inRange);
    ASSERT_NE(c.Name, nullptr);
    EXPECT_STRNE(c.Name, "");
    // With a null layout pointer the parser just validates the string. This ensures that no entry
    // carries a layout the parser would refuse.
    EXPECT_TRUE(ParseOperandLayout(c.Operands, nullptr)) << c.Operands;
    // Compares addresses, not contents: the lookup has to return the table's own entry, which also
    // proves that no other entry answers for this opcode.
    EXPECT_EQ(FindCommand(c.Opcode), &c);
  }
  for (size_t r = 0; r < std::size(ranges); ++r) EXPECT_EQ(counts[r], ranges[r].count) << r;
  // Four of these are holes inside a listed range (0x0003, 0x0801, 0x080f, 0x0a06), 0x0c00 lies in
  // a group without commands, and 0x0000 and 0xfffd sit directly before the first and last ranges.
  for (uint16_t absent : {0x0000, 0x0003, 0x0801, 0x080f, 0x0a06, 0x0c00, 0xfffd}) {
    EXPECT_EQ(FindCommand(absent), nullptr) << absent;
  }
}

TEST(CommandTableTest, NamesLayoutsAndLookups) {
  struct Case {
    uint16_t opcode;
    const char* name;
    const char* operands;
    CommandGroup group;
  };
  // A layout is a string with one letter per operand, and "( )*" encloses the operands of a
  // repeated list. "CI(s)*" for SEL is a choice number, an integer variable and then any number of
  // texts; the encoding tests below show the bytes this yields.
  const Case cases[] = {
      {0x0a3d, "if{", "cB", CommandGroup::Flow},
      {0xfffe, "}", "OP", CommandGroup::Flow},
      {0x0a40, "break", "PB", CommandGroup::Flow},
      {0x0e01, "MSGWNDTEXT", "KNm", CommandGroup::MessageText},
      {0x0e04, "R", "KT", CommandGroup::MessageText},
      {0x0e2c, "NoWaitR", "KT", CommandGroup::MessageText},
      {0x0e02, "SEL", "CI(s)*", CommandGroup::Selection},
      {0x0e2a, "SelEXPulsSet", "C(si)*", CommandGroup::SelectionEx},
      {0x0b0e, "Num | Num", "Iii", CommandGroup::Variables},
      {0x0b10, "[] = [+-*/%&|^] Num", "Ie", CommandGroup::Variables},
      {0x0b1b, "StrPrintf", "Ss(x)*", CommandGroup::Variables},
      {0x0e03, "SetInsStrNo", "iv", CommandGroup::TextSettings},
      {0x0d17, "TextOBJ", "iiiiiiiiiiiiiiiiss", CommandGroup::TextObject},
      {0x0a20, "SetButtonRect", "iiiiiiiisisisi", CommandGroup::Button},
      {0x0d64, "AniMoveListPlayTrans", "iiiiiiiii(is)*", CommandGroup::AnimationList},
      {0x0f14, "ObjShake", "i(iii)*", CommandGroup::ScreenEffect},
      {0x0f2a, "EFAllAlphaMskCMove", "iiiiiiiiiiiiiiiii", CommandGroup::ScreenEffect},
      {0x0a78, "SetKeyInputJump", "ii", CommandGroup::KeyInput},
      {0xffff, "nop", "", CommandGroup::Cycle},
  };
  for (const Case& c : cases) {
    const CommandInfo* info = FindCommand(c.opcode);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_STREQ(info->Name, c.name);
    EXPECT_STREQ(info->Operands, c.operands) << c.name;
    EXPECT_EQ(info->Group, c.group) << c.name;
  }
  // Names are exact and case-sensitive; a shared name finds its lowest opcode.
  EXPECT_EQ(FindCommandByName("LoadOBJ")->Opcode, 0x0d08);
  EXPECT_EQ(FindCommandByName("loadobj"), nullptr);
  EXPECT_EQ(FindCommandByName("SetKaigyouToFont")->Opcode, 0x070f);
  // The plural lookup returns all entries sharing the name. The assembler can pick one by operand
  // count, as the "OBJCopyToCGB 1, 2" case below shows, or must report the name as ambiguous, as
  // it does for SetKaigyouToFont.
  EXPECT_EQ(FindCommandsByName("OBJCopyToCGB").size(), 2u);

  OperandLayout layout;
  // Parsing splits the layout at the parenthesis and drops the "( )*" itself, so Fixed and
  // Repeated hold operand letters alone.
  ASSERT_TRUE(ParseOperandLayout("CI(s)*", &layout));
  EXPECT_EQ(layout.Fixed, "CI");
  EXPECT_EQ(layout.Repeated, "s");
  // In order: an unknown letter, an operand after the list, an empty list, a list without its
  // star, a nested list, and a marker operand K inside a list. A list must therefore be flat,
  // non-empty and last.
  for (const char* bad : {"iq", "(i)*i", "()*", "(i)", "((i))*", "(iK)*"}) {
    EXPECT_FALSE(ParseOperandLayout(bad, nullptr)) << bad;
  }
}

// ---- Assembler ----

const char kKey[] = "Key123abc";
// Both constants are arrays, not pointers, because the tests use sizeof on them. It counts the
// closing NUL, giving 10 for the key and 7 for the game id, hence the "- 1" where a plain length
// is needed.
const char kGameId[] = "game01";

// The bank sizes keep their defaults here, so the tests using these options see just the general 0
// to 65535 index limit. ErrorsNameTheLine sets a size on its own copy.
AssembleOptions Options() {
  AssembleOptions o;
  o.KeyMaterial = kKey;
  o.GameId = kGameId;
  return o;
}

// EXPECT is used because a gtest ASSERT cannot return from a function with a result. After a
// failure the caller still gets whatever is in the output, so tests that read header fields check
// the size first.
Bytes Assemble(const std::string& source, const AssembleOptions& opts = Options()) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(AssembleScenario(source, opts, out, &error)) << error << "\nin:\n" << source;
  return out;
}

// If the source assembles after all, the expectation fails here and the returned text no longer
// matches what the caller compares it with.
std::string AssembleError(const std::string& source, const AssembleOptions& opts = Options()) {
  Bytes out;
  std::string error;
  EXPECT_FALSE(AssembleScenario(source, opts, out, &error)) << source;
  return error;
}

// The code between the code start and the key area.
Bytes Code(const std::string& source) {
  Bytes file = Assemble(source);
  // The header is five 32-bit fields, 20 bytes. Without this guard a failed assembly would make
  // the reads at 0 and 16 run past the end of the buffer.
  if (file.size() < 20) return {};
  return Bytes(file.begin() + ReadU32LE(&file[0]), file.begin() + ReadU32LE(&file[16]));
}

// Byte builders for expected encodings.
const uint8_t K = ScrambleKey();
// The left operand is taken by value and extended, so a long chain of + appends its pieces from
// left to right in file order.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Low byte first: U16(0x0a4a) gives 4A 0A.
Bytes U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Bytes{0} is a vector holding one zero byte, the tag of an immediate number, not an empty vector.
// Imm(5) is 00 05 00 00 00.
Bytes Imm(int32_t v) { return Bytes{0} + U32(uint32_t(v)); }
// Tags 1, 2 and 3 stand for DI, DG and DT, and 9, 10 and 11 for SI, SG and ST. The computed-index
// forms tested below use the tag plus 4 (5, 7, 15), followed by another operand in place of the
// four index bytes.
Bytes Var(uint8_t tag, uint32_t index) { return Bytes{tag} + U32(index); }
// Each byte is XORed with K. The terminator is scrambled too, and since 0 ^ K is K, the final push
// is the stored NUL.
Bytes Scr(const std::string& s) {
  Bytes b;
  for (char c : s) b.push_back(uint8_t(c) ^ K);
  b.push_back(K);
  return b;
}
// Tag 8 marks a text literal among tagged operands. Message texts and label names use Scr
// directly, because they carry no tag.
Bytes Lit(const std::string& s) { return Bytes{8} + Scr(s); }
// A list term holding an integer operand, and a sub-list term.
Bytes T(const Bytes& operand) { return Bytes{0} + operand; }
// The list passed in must already include its own closing 0, as Sub adds just the leading 1. By
// comparison, T(Imm(1)) starts with two zeros, the term kind and then the immediate's tag, and
// takes six bytes.
Bytes Sub(const Bytes& list) { return Bytes{1} + list; }

// The source mixes both label spellings, "*start:" and "second:", which must end up in the table
// as plain names. Labels add nothing to the code itself.
TEST(AssemblerTest, HeaderLabelTableAndKeyArea) {
  const std::string src =
      "*start:\n"
      "Disp\n"
      "R\n"
      "second:\n"
      "GOTO @second\n"
      "SEL DI[0], \"a\"\n"
      "NoWaitR\n";
  Bytes file = Assemble(src);
  ASSERT_GE(file.size(), 20u);
  // Label table: "start" and "second", each scrambled with its NUL and followed
  // by its code offset.
  const Bytes table = Scr("start") + U32(0) + Scr("second") + U32(2 + 8);
  const uint32_t codeStart = ReadU32LE(&file[0]);
  // Here the table is 6 + 4 + 7 + 4 = 21 bytes, so the code starts at 41. The offset of "second"
  // is 10: two bytes for Disp and eight for R, which has an opcode, a marker and a block number.
  EXPECT_EQ(codeStart, 20 + table.size());
  EXPECT_EQ(ReadU32LE(&file[4]), 2u);   // text blocks: R, NoWaitR
  EXPECT_EQ(ReadU32LE(&file[8]), 1u);   // choice points: SEL
  EXPECT_EQ(ReadU32LE(&file[12]), 2u);  // labels
  const uint32_t keyOffset = ReadU32LE(&file[16]);
  // The key area is the last thing in the file and holds the key with its NUL, 10 bytes.
  EXPECT_EQ(keyOffset + sizeof kKey, file.size());
  EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + codeStart), table);
  // GOTO names the offset of second's code-offset field inside the table.
  const size_t gotoAt = codeStart + 10;
  EXPECT_EQ(ReadU16LE(&file[gotoAt]), 0x0a42);
  // 6 + 4 + 7 = 17, counted from the start of the label table. The operand is thus the place where
  // the target is stored, not the target 10 itself.
  EXPECT_EQ(ReadU32LE(&file[gotoAt + 2]), Scr("start").size() + 4 + Scr("second").size());

  // The key area, transformed as the engine does it, is the key material.
  Bytes area(file.begin() + keyOffset, file.end());
  EXPECT_NE(std::string(area.begin(), area.end() - 1), kKey);
  // The transform depends on the total file size and the length of the game id, so the area
  // matches no file of another length. It covers nine bytes and leaves the NUL alone.
  TransformKeyArea(area.data(), sizeof kKey - 1, uint32_t(file.size()), sizeof kGameId - 1);
  // Compares all ten bytes. The explicit length keeps the NUL in the expected string, which proves
  // that the terminator is stored unchanged.
  EXPECT_EQ(std::string(area.begin(), area.end()), std::string(kKey, sizeof kKey));
}

TEST(AssemblerTest, OperandEncodings) {
  struct Case {
    const char* line;
    uint16_t opcode;
    Bytes operands;
  };
  // Nested indexes are written from the outside in: DT[DI[DT[1]]] is 7, 5, then tag 3 with index
  // 1. An open-ended list closes with 0xFF even when empty, as SetButtonChain shows. In texts \x41
  // and \" are resolved, while \R and a doubled backslash stay as they are, and the slot \{2} is
  // stored as byte 3.
  const Case cases[] = {
      {"Wait 5", 0x0a4a, Imm(5)},
      {"Wait -1", 0x0a4a, Imm(-1)},
      {"Wait 0xFFFFFFFF", 0x0a4a, Imm(-1)},
      {"Wait -2147483648", 0x0a4a, Imm(INT32_MIN)},
      {"Wait DI[3]", 0x0a4a, Var(1, 3)},
      {"Wait DG[65535]", 0x0a4a, Var(2, 65535)},
      {"Wait DT[1]", 0x0a4a, Var(3, 1)},
      {"Wait DI[DG[7]]", 0x0a4a, Bytes{5} + Var(2, 7)},
      {"Wait DT[DI[DT[1]]]", 0x0a4a, Bytes{7, 5} + Var(3, 1)},
      {"BgmPlay \"ab\"", 0x080e, Lit("ab")},
      {"BgmPlay SI[0]", 0x080e, Var(9, 0)},
      {"BgmPlay SG[4]", 0x080e, Var(10, 4)},
      {"BgmPlay ST[DI[1]]", 0x080e, Bytes{15} + Var(1, 1)},
      {"BgmPlay \"\\x41\\\"\\R\\\\\"", 0x080e, Lit("A\"\\R\\\\")},  // markup kept as written
      {"BgmPlay \"\xE3\x81\x82\"", 0x080e, Lit("\x82\xA0")},         // UTF-8 in, code page 932 out
      {"SetStr SG[2], \"x\"", 0x0b17, Var(10, 2) + Lit("x")},
      {"MSGWNDNAME \"a\\{2}b\"", 0x0e00, Scr("a\x03" "b")},
      {"GOTO @l", 0x0a42, U32(2)},  // the field behind the scrambled "l" and its NUL
      {"SetButtonChain", 0x0a22, {0xFF}},
      {"SetButtonChain 1, DI[2]", 0x0a22, Imm(1) + Var(1, 2) + Bytes{0xFF}},
      {"StrPrintf SI[0], \"%d%s\", 5, SI[1]", 0x0b1b, Var(9, 0) + Lit("%d%s") + Imm(5) + Var(9, 1) + Bytes{0xFF}},
      {"SetInsStrNo 0, SI[2]", 0x0e03, Imm(0) + Var(9, 2)},
      {"Shake 10, 1, 2", 0x0f3a, Imm(10) + Imm(1) + Imm(2) + Bytes{0xFF}},
      {"SetKaigyouToFont@0x0e0e 3", 0x0e0e, Imm(3)},
      {"@0x0b0e DI[0], 1, 2", 0x0b0e, Var(1, 0) + Imm(1) + Imm(2)},
      {"OBJCopyToCGB 1, 2", 0x0d04, Imm(1) + Imm(2)},  // the shared name resolved by its operand count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The added label gives "GOTO @l" a target. It affects the label table alone, so the expected
    // code of the other cases is the same as without it.
    Bytes code = Code(std::string("l:\n") + c.line + "\n");
    EXPECT_EQ(code, U16(c.opcode) + c.operands);
  }
}

TEST(AssemblerTest, AssignmentsAndExpressions) {
  const Bytes d0 = Var(1, 0), d1 = Var(1, 1);
  struct Case {
    const char* line;
    Bytes code;
  };
  // A right side of one or two plain operands gets a direct command; longer ones become a list
  // under 0x0b10. Negation is written as 0 minus the value, and a compound assignment repeats its
  // target as the first operand. Parentheses survive as a sub-list where flattening would change
  // the result: 1 - (2 - 3) is 2, but read left to right without them it would be -4.
  const Case cases[] = {
      {"DI[0] = 5", U16(0x0b07) + d0 + Imm(5)},
      {"DI[0] = DI[1] - 2", U16(0x0b09) + d0 + d1 + Imm(2)},
      {"DI[0] = DI[1] | 2", U16(0x0b0e) + d0 + d1 + Imm(2)},
      {"DI[0] = -DI[1]", U16(0x0b09) + d0 + Imm(0) + d1},
      {"DI[0] += 5", U16(0x0b08) + d0 + d0 + Imm(5)},
      {"DI[0] %= DI[1]", U16(0x0b0c) + d0 + d0 + d1},
      // Longer right sides: an expression list (terms, operator bytes, 0 at the end).
      {"DI[0] = 1 + 2 * 3", U16(0x0b10) + d0 + T(Imm(1)) + Bytes{1} + T(Imm(2)) + Bytes{3} + T(Imm(3)) + Bytes{0}},
      {"DI[0] = (1 + 2) * 3",
       U16(0x0b10) + d0 + Sub(T(Imm(1)) + Bytes{1} + T(Imm(2)) + Bytes{0}) + Bytes{3} + T(Imm(3)) + Bytes{0}},
      // C precedence: + binds tighter than &, which the engine evaluates first.
      {"DI[0] = 1 + 2 & 3",
       U16(0x0b10) + d0 + Sub(T(Imm(1)) + Bytes{1} + T(Imm(2)) + Bytes{0}) + Bytes{6} + T(Imm(3)) + Bytes{0}},
      // & | ^ are one level in the engine: a right-hand chain is kept apart.
      {"DI[0] = 1 | 2 & 3",
       U16(0x0b10) + d0 + T(Imm(1)) + Bytes{7} + Sub(T(Imm(2)) + Bytes{6} + T(Imm(3)) + Bytes{0}) + Bytes{0}},
      {"DI[0] = 1 - (2 - 3)",
       U16(0x0b10) + d0 + T(Imm(1)) + Bytes{2} + Sub(T(Imm(2)) + Bytes{2} + T(Imm(3)) + Bytes{0}) + Bytes{0}},
      {"DI[0] -= 2 + 3",
       U16(0x0b10) + d0 + T(d0) + Bytes{2} + Sub(T(Imm(2)) + Bytes{1} + T(Imm(3)) + Bytes{0}) + Bytes{0}},
      {"DI[0] = 2 * -DI[1]",
       U16(0x0b10) + d0 + T(Imm(2)) + Bytes{3} + Sub(T(Imm(0)) + Bytes{2} + T(d1) + Bytes{0}) + Bytes{0}},
      {"SI[0] = \"ab\"", U16(0x0b17) + Var(9, 0) + Lit("ab")},
      {"SI[0] = SG[1] + \"c\"", U16(0x0b18) + Var(9, 0) + Var(10, 1) + Lit("c")},
      {"SI[0] += ST[2]", U16(0x0b18) + Var(9, 0) + Var(9, 0) + Var(11, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Code(c.line), c.code);
  }
}

TEST(AssemblerTest, Conditions) {
  const Bytes a = T(Var(1, 0)), b = T(Var(2, 1)), c = T(Var(3, 2));
  struct Case {
    const char* cond;
    Bytes list;
  };
  // Operator bytes differ from those in arithmetic lists: 1 to 6 are ==, !=, <, >, <= and >=, 7 is
  // && and 8 is ||. "!x" becomes x == 0. With DI[0] = 1 and the others 0, DI[0] || DG[1] && DT[2]
  // is true, but a flat list read left to right would give false, hence the sub-list.
  const Case cases[] = {
      {"DI[0]", a + Bytes{0}},
      {"(DI[0] == 1)", a + Bytes{1} + T(Imm(1)) + Bytes{0}},
      {"!DI[0]", a + Bytes{1} + T(Imm(0)) + Bytes{0}},
      {"-1 < DI[0]", T(Imm(-1)) + Bytes{3} + a + Bytes{0}},
      {"DI[0] != 1 && DG[1] >= 3 || DT[2] <= 0",
       a + Bytes{2} + T(Imm(1)) + Bytes{7} + b + Bytes{6} + T(Imm(3)) + Bytes{8} + c + Bytes{5} + T(Imm(0)) + Bytes{0}},
      // && binds tighter than || in the source; the engine reads them left to right.
      {"DI[0] || DG[1] && DT[2]", a + Bytes{8} + Sub(b + Bytes{7} + c + Bytes{0}) + Bytes{0}},
      {"(DI[0] || DG[1]) && DT[2]", a + Bytes{8} + b + Bytes{7} + c + Bytes{0}},
      // A comparison of a comparison is not the engine's chain.
      {"DI[0] < DG[1] < DT[2]", Sub(a + Bytes{3} + b + Bytes{0}) + Bytes{3} + c + Bytes{0}},
      {"!(DI[0] > DG[1])", Sub(a + Bytes{4} + b + Bytes{0}) + Bytes{1} + T(Imm(0)) + Bytes{0}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.cond);
    Bytes code = Code(std::string("while ") + cs.cond + " {\n}\n");
    // while{ cond end, then } opening start.
    const Bytes expected = U16(0x0a3f) + cs.list + U32(uint32_t(2 + cs.list.size() + 4 + 8)) + U16(0xfffe) +
                           U16(0x0a3f) + U32(0);
    // Offsets count from the start of the code. For "DI[0]" the list is 7 bytes, so while{ takes 2
    // + 7 + 4 = 13, its } takes 8 and the end is 21. The } names the opcode and offset of the
    // block it closes.
    EXPECT_EQ(code, expected);
  }
}

TEST(AssemblerTest, BlockEndsAndLoopJumps) {
  // if/else: if{ skips past its '}' onto else{; else{ past its own '}'.
  Bytes code = Code(
      "if DI[0] {\n"   // 0: 2 + 6 + 1 + 4 = 13
      "  Disp\n"       // 13
      "} else {\n"     // 15: } (8), 23: else{ (6)
      "  Disp\n"       // 29
      "}\n");          // 31: } (8) -> 39
  const Bytes cond = T(Var(1, 0)) + Bytes{0};
  const Bytes disp = U16(0x0d00);
  // The if's end is 23, the else{ itself and not the code behind it. The else is a block of its
  // own: its end is 39 and its } points back to 23.
  EXPECT_EQ(code, U16(0x0a3d) + cond + U32(23) + disp + U16(0xfffe) + U16(0x0a3d) + U32(0) + U16(0x0a3e) + U32(39) +
                      disp + U16(0xfffe) + U16(0x0a3e) + U32(23));

  // break inside an if leaves the loop; continue goes back to the while{.
  code = Code(
      "while DI[0] {\n"    // 0: 13
      "  if DI[0] {\n"     // 13: 13
      "    break\n"        // 26: 10
      "  }\n"              // 36: 8
      "  continue\n"       // 44: 6
      "}\n");              // 50: 8 -> 58
  // break stores the start and end of the loop, 0 and 58, while continue stores the start alone.
  // Both skip over the enclosing if at 13 and refer to the while.
  EXPECT_EQ(code, U16(0x0a3f) + cond + U32(58) + U16(0x0a3d) + cond + U32(44) + U16(0x0a40) + U32(0) + U32(58) +
                      U16(0xfffe) + U16(0x0a3d) + U32(13) + U16(0x0a41) + U32(0) + U16(0xfffe) + U16(0x0a3f) + U32(0));

  // DebugIF{ is a block of its own and takes an else.
  code = Code("DebugIF {\n}\nelse {\n}\n");
  // DebugIF{ has no condition, so it takes just 6 bytes: its } is at 6, else{ at 14, the second }
  // at 20 and the end at 28.
  EXPECT_EQ(code, U16(0x0001) + U32(14) + U16(0xfffe) + U16(0x0001) + U32(0) + U16(0x0a3e) + U32(28) +
                      U16(0xfffe) + U16(0x0a3e) + U32(14));
}

TEST(AssemblerTest, ElseIfChainsCloseTheirElses) {
  // "else if" opens an else holding the next if; the chain's last '}' closes both.
  const std::string src =
      "if DI[0] == 1 {\n"
      "  Disp\n"
      "} else if DI[0] == 2 {\n"
      "  DispWait\n"
      "}\n"
      "else {\n"
      "  Disp\n"
      "}\n"
      "Disp\n";
  std::string listing, error;
  ASSERT_TRUE(DisassembleScenario(Assemble(src), &listing, &error)) << error;
  // The inner if and the last else sit inside the else{ at 1e. That is why two } follow the final
  // Disp: the one at 4a closes the inner else, the one at 52 the outer, whose end is 52 + 8 = 5a.
  EXPECT_EQ(listing,
            "code start 20, text blocks 0, choice points 0, labels 0, key area at 112\n"
            "00000000 0a3d if{ DI[0] == 1, end=0000001e\n"
            "00000014 0d00 Disp\n"
            "00000016 fffe } opening=0x0a3d, start=00000000\n"
            "0000001e 0a3e else{ end=0000005a\n"
            "00000024 0a3d if{ DI[0] == 2, end=00000042\n"
            "00000038 0d01 DispWait\n"
            "0000003a fffe } opening=0x0a3d, start=00000024\n"
            "00000042 0a3e else{ end=00000052\n"
            "00000048 0d00 Disp\n"
            "0000004a fffe } opening=0x0a3e, start=00000042\n"
            "00000052 fffe } opening=0x0a3e, start=0000001e\n"
            "0000005a 0d00 Disp\n");
}

TEST(AssemblerTest, MessageMarkersTextBlocksAndChoicePoints) {
  const std::string src =
      "MSGWNDTEXT \"a\"\n"
      "R\n"
      "\n"
      "\"b\"\n"                       // a bare text is MSGWNDTEXT
      "NoWaitR\n"
      "SEL DI[0], \"x\", \"y\"\n"
      "SelEXSet \"p\"\n"
      "SelEXPulsSet \"q\", 1\n"
      "R\n";
  Bytes file = Assemble(src);
  ASSERT_GE(file.size(), 20u);
  EXPECT_EQ(ReadU32LE(&file[4]), 3u);
  EXPECT_EQ(ReadU32LE(&file[8]), 3u);
  Bytes code(file.begin() + ReadU32LE(&file[0]), file.begin() + ReadU32LE(&file[16]));
  // A message stores its source line, so "b" has 4 because the blank line counts. R and NoWaitR
  // share one running block number (0, 1, 2), and the three selection commands share a separate
  // choice number. Both start at 0, and the header holds their totals.
  const Bytes expected = U16(0x0e01) + U16(0x1111) + U32(1) + Scr("a") +  //
                         U16(0x0e04) + U16(0x1111) + U32(0) +              //
                         U16(0x0e01) + U16(0x1111) + U32(4) + Scr("b") +  //
                         U16(0x0e2c) + U16(0x1111) + U32(1) +              //
                         U16(0x0e02) + U32(0) + Var(1, 0) + Lit("x") + Lit("y") + Bytes{0xFF} +
                         U16(0x0e1c) + U32(1) + Lit("p") + Bytes{0xFF} +  //
                         U16(0x0e2a) + U32(2) + Lit("q") + Imm(1) + Bytes{0xFF} + U16(0x0e04) + U16(0x1111) + U32(2);
  EXPECT_EQ(code, expected);
}

TEST(AssemblerTest, ErrorsNameTheLine) {
  struct Case {
    const char* source;
    const char* error;
  };
  // An unclosed block is reported at the line that opened it, not at the end of the source. An
  // else must directly follow the } of an if: a command in between, or a closed while, makes it an
  // error.
  const Case cases[] = {
      {"Disp\nLoadOBj 1, \"a\"", "line 2: unknown command 'LoadOBj'"},
      {"Disp\n}", "line 2: '}' without an open block"},
      {"else {", "line 1: 'else' without 'if'"},
      {"while DI[0] {\n}\nelse {\n}", "line 3: 'else' without 'if'"},
      {"if DI[0] {\n}\nDisp\nelse {\n}", "line 4: 'else' without 'if'"},
      {"*start:\nDisp\nstart:", "line 3: label 'start' defined twice"},
      {"Disp\n\nGOTO @nowhere", "line 3: label 'nowhere' is not defined"},
      {"Disp\nif DI[0] {\nDisp", "line 2: block opened here is not closed"},
      {"break", "line 1: 'break' outside a loop"},
      {"if DI[0] {\n} else {\ncontinue\n}", "line 3: 'continue' outside a loop"},
      {"Wait DI[70000]", "line 1: DI index must be from 0 to 65535"},
      {"Wait DI[-1]", "line 1: DI index must be from 0 to 65535"},
      {"Wait DI[SI[0]]", "line 1: DI index must be a number or an integer variable"},
      {"Wait DI[DI[0] + 1]", "line 1: DI index must be a number or a single integer variable"},
      {"if DI[0] + 1 == 2 {\n}", "line 1: a condition cannot compute"},
      {"if DI[0] == \"a\" {\n}", "line 1: a condition compares numbers and integer variables only"},
      {"DI[0] = DI[1] == 2", "line 1: '==' belongs in conditions"},
      {"DI[0] = \"a\"", "line 1: an integer variable takes numbers"},
      {"SI[0] = 5", "line 1: a string variable takes a text"},
      {"DI[0] 5", "line 1: '=' or an operator"},
      {"LoadOBJ 1", "line 1: LoadOBJ takes 2 operands, not 1"},
      {"Disp 1", "line 1: Disp takes 0 operands, not 1"},
      {"Shake 1, 2", "line 1: Shake takes its list in groups of 3 operands"},
      {"SEL", "line 1: SEL takes at least 1 operand, not 0"},
      {"SetKaigyouToFont 3", "line 1: 'SetKaigyouToFont' names several commands (0x070f, 0x0e0e)"},
      {"Wait \"x\"", "line 1: Wait: '\"x\"' is not an integer operand"},
      {"GetScriptNo 5", "line 1: GetScriptNo: '5' is not an integer variable"},
      {"SetStr DI[0], \"a\"", "line 1: SetStr: 'DI[0]' is not a string variable"},
      {"GOTO start", "line 1: an operand is expected"},
      {"BgmPlay \"abc", "line 1: text without its closing quote"},
      {"BgmPlay \"a\\x00\"", "line 1: a text cannot hold a NUL byte"},
      {"MSGWNDTEXT \"\\{26}\"", "line 1: \\{N} needs an insert-string slot from 0 to 25"},
      {"BgmPlay \"\xF0\x9F\x98\x80\"", "line 1: text holds a character that code page 932 cannot store"},
      {"Wait 4294967296", "line 1: number"},
      {"Wait 1, ", "line 1: an operand is missing"},
      {"if{ DI[0]", "line 1: 'if' needs a condition"},
      {"DebugIF{ 1", "line 1: 'DebugIF{' is written as a block"},
      {"@0x0a3d DI[0], 0", "line 1: 'if{' is written as a block"},
      {"@0x0a06", "line 1: opcode 0x0a06 has no command"},
      {"Disp@0x0d01", "line 1: opcode 0x0d01 is 'DispWait', not 'Disp'"},
      {"} else {", "line 1: '}' without an open block"},
      {"if DI[0] {\n} else Disp", "line 2: 'else' must be followed by '{' or 'if'"},
      {"if DI[0]\n", "line 1: 'if' needs a condition and '{'"},
      {"if (DI[0] {\n}", "line 1: ')' is missing"},
  };
  for (const Case& c : cases) {
    // Just the start is compared, so a message may go on with details that are not fixed here.
    EXPECT_THAT(AssembleError(c.source), StartsWith(c.error)) << c.source;
  }
  // The engine follows at most 32 computed indexes and 32 lists within a list.
  auto nestedIndex = [](int levels) {
    std::string v = "DI[0]";
    // The innermost index is a literal and does not count: one level gives DI[DI[0]], a single
    // computed index.
    for (int i = 0; i < levels; ++i) v = "DI[" + v + "]";
    return "Wait " + v;
  };
  auto nestedLists = [](int levels) {
    std::string e = "1";
    // Each pass puts the old expression to the right of a minus, where its parentheses cannot be
    // dropped, so every level costs exactly one sub-list.
    for (int i = 0; i < levels; ++i) e = "1 - (" + e + " - 1)";
    return "DI[0] = " + e;
  };
  EXPECT_FALSE(Code(nestedIndex(32)).empty());
  EXPECT_THAT(AssembleError(nestedIndex(33)), StartsWith("line 1: variable indexes nest at most 32 deep"));
  EXPECT_FALSE(Code(nestedLists(32)).empty());
  EXPECT_THAT(AssembleError(nestedLists(33)), StartsWith("line 1: more than 32 nested parts in one expression"));
  // These parentheses enclose a single number and group nothing. The depth of the source is
  // therefore limited separately from the 32 nested parts of the written list.
  EXPECT_THAT(AssembleError("DI[0] = " + std::string(300, '(') + "1" + std::string(300, ')')),
              StartsWith("line 1: expression nested too deeply"));
  // Texts longer than the engine's 260-byte buffers are refused.
  EXPECT_THAT(AssembleError("BgmPlay \"" + std::string(260, 'a') + "\""),
              StartsWith("line 1: text is 260 bytes long; at most 259 fit"));
  // 259 bytes plus the NUL fill the 260-byte buffer exactly, making this the longest text
  // accepted.
  EXPECT_TRUE(Code("BgmPlay \"" + std::string(259, 'a') + "\"").size() > 259);
  // A raw NUL inside a text would end it early and the rest would be read as code.
  EXPECT_THAT(AssembleError(std::string("BgmPlay \"a\0b\"", 13)), StartsWith("line 1: a text cannot hold a NUL byte"));
  // Buffer sizes and list lengths come from the command table: the animation
  // play list keeps ten names of at most 99 bytes.
  auto listPlay = [](int pairs, size_t nameLength) {
    std::string s = "AniMoveListPlay 1, 1, 0";
    for (int i = 0; i < pairs; ++i) s += ", 1, \"" + std::string(nameLength, 'n') + "\"";
    return s;
  };
  // Both limits are met at once, ten entries with names of 99 bytes. The next two checks exceed
  // one limit each.
  EXPECT_FALSE(Code(listPlay(10, 99)).empty());
  EXPECT_THAT(AssembleError(listPlay(1, 100)), StartsWith("line 1: AniMoveListPlay: text is 100 bytes long; at most 99 fit"));
  EXPECT_THAT(AssembleError(listPlay(11, 4)), StartsWith("line 1: AniMoveListPlay keeps at most 10 list entries, not 11"));
  EXPECT_THAT(AssembleError("AniMoveListPlayTrans 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, \"" + std::string(100, 'n') + "\""),
              StartsWith("line 1: AniMoveListPlayTrans: text is 100 bytes long"));
  // With the bank sizes known, literal indices are checked against them.
  AssembleOptions sized = Options();
  // Entry 0 is the DI bank, so the valid indices become 0 to 99. The DG entry keeps its default,
  // which is why DG[5000] still assembles below.
  sized.BankSizes[0] = 100;
  EXPECT_THAT(AssembleError("Disp\nWait DI[100]", sized), StartsWith("line 2: DI index 100 is outside the bank"));
  EXPECT_FALSE(Assemble("Wait DI[99]\nWait DG[5000]", sized).empty());
}

// ---- Disassembler ----

TEST(DisassemblerTest, ListsWhatTheAssemblerWrote) {
  const std::string src =
      "*top:\n"
      "LoadOBJ 10, \"bg\\\"1\\R\"\n"
      "MSGWNDTEXT \"\\{0}\xE3\x81\x82\"\n"
      "R\n"
      "SEL DT[DI[1]], \"a\", \"b\"\n"
      "DI[2] = (DI[1] + 2) * 3\n"
      "GOTO @top\n";
  std::string listing, error;
  ASSERT_TRUE(DisassembleScenario(Assemble(src), &listing, &error)) << error;
  // Offsets in the listing count from the code start, 28 here: 20 for the header, 4 for "top" with
  // its NUL and 4 for its offset. Texts come back in UTF-8 with the source's escapes, the
  // assignment appears under its table name, and the GOTO operand is turned back into the label
  // name.
  EXPECT_EQ(listing,
            "code start 28, text blocks 1, choice points 1, labels 1, key area at 118\n"
            "label top = 00000000\n"
            "00000000 0d08 LoadOBJ 10, \"bg\\\"1\\R\"\n"
            "0000000f 0e01 MSGWNDTEXT marker=0x1111, line=3, \"\\{0}\xE3\x81\x82\"\n"
            "0000001b 0e04 R marker=0x1111, block=0\n"
            "00000023 0e02 SEL choice=0, DT[DI[1]], \"a\", \"b\"\n"
            "00000036 0b10 [] = [+-*/%&|^] Num DI[2], (DI[1] + 2) * 3\n"
            "00000054 0a42 GOTO @top\n");
}

TEST(DisassemblerTest, DamagedFilesGiveErrors) {
  Bytes good = Assemble("*a:\nLoadOBJ 10, \"bg\"\nSetButtonChain 1, 2\nGOTO @a\n");
  std::string listing, error;
  // The undamaged file has to pass first; otherwise the failures below could come from the source
  // and not from the damage.
  ASSERT_TRUE(DisassembleScenario(good, &listing, &error)) << error;

  struct Case {
    const char* what;
    Bytes file;
    const char* error;
  };
  Bytes badTag = good;
  // Two bytes past the code start lies the first byte after LoadOBJ's opcode. It was 0 for the
  // immediate 10; 4 falls between the plain tags 1 to 3 and the computed ones from 5 on.
  badTag[ReadU32LE(&good[0]) + 2] = 4;  // LoadOBJ's first operand tag
  Bytes longLabelTable = good;
  WriteU32LE(&longLabelTable[12], 1000);
  Bytes keyOutside = good;
  WriteU32LE(&keyOutside[16], uint32_t(good.size() + 1));
  Bytes cut = good;
  // GOTO is the last command and its operand has four bytes. Moving the key area three bytes
  // forward leaves one of them inside the code.
  WriteU32LE(&cut[16], ReadU32LE(&good[16]) - 3);  // the code ends inside GOTO's label
  const Case cases[] = {
      {"short", Bytes(good.begin(), good.begin() + 19), "file is shorter"},
      {"tag", badTag, "operand tag 4 is not assigned"},
      {"labels", longLabelTable, "label table runs into the code"},
      {"key area", keyOutside, "header offsets"},
      {"cut", cut, "runs past the end of the code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the text keeps a message from the previous case from satisfying the check below.
    error.clear();
    EXPECT_FALSE(DisassembleScenario(c.file, &listing, &error));
    EXPECT_THAT(error, HasSubstr(c.error));
  }
}

// ---- The tool ----

TEST(AsmToolTest, NamesOutputsAfterTheSourceNumber) {
  test::TempDir dir;
  const std::string src = "MSGWNDTEXT \"hello\"\nR\n";
  test::WriteFile(dir / "prologue_12.zsc", src);
  // The paths are in single quotes so that the shell accepts spaces in them. The key and game id
  // must be the ones Options() uses, since the output is compared with Assemble() byte for byte.
  const std::string cmd = std::string("'") + ZAVO_TOOLS_DIR + "/zavo-asm' --key " + kKey + " --game-id " + kGameId +
                          " -o '" + dir.path() + "' '" + (dir / "prologue_12.zsc") + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The tool takes the number from the end of the source name and pads it to four digits:
  // prologue_12 becomes seen0012.sdt in the -o folder.
  const std::string written = test::ReadFile(dir / "seen0012.sdt");
  const Bytes expected = Assemble(src);
  EXPECT_EQ(Bytes(written.begin(), written.end()), expected);
}

}  // namespace
}  // namespace zavo
