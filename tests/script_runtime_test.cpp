// The script runtime: scenario loading, operands, expressions, jumps, the
// error box and the debug logs.
#include <gtest/gtest.h>

#include "support/game_folder.h"
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "interpreter/command_table.h"
#include "platform/cp932.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "script/assembler.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/archive_writer.h"
#include "shell/config.h"
#include "shell/process_state.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"
#include "support/scenario_builder.h"

namespace zavo {
namespace {

using platform::MsgBoxResult;
using test::ScenarioBuilder;

// Each test builds small binary scenarios, writes them into a temporary game folder and lets a
// ScriptContext load them, then calls readers, evaluators and jumps directly and checks results,
// consumed bytes, boxes and log text. The fixture owns folder and context, while settings, debug
// tokens, box lists and log state are globals shared by the tests, so SetUp and TearDown put them
// back. Files must be written before the context is built, because loading happens during
// construction. Scripted box answers are queued before the calls that raise the boxes. The log
// fixture adds a second process and an open log file to this base.
constexpr const char* kKey = "KEYMATERIAL";
constexpr const char* kGameId = "gameid";

// Box and log text is compared as UTF-8 literals, so CP932 results pass through here first.
std::string U(const std::string& cp932Text) { return cp932::ToUtf8(cp932Text); }

// The box lines ("caption: text", UTF-8) shown since the last clear.
std::vector<std::string> Boxes() { return platform::ShownMessageBoxes(); }

// One folder and at most one held context per test. Tests call Load for a single scenario numbered
// 1, or write several files themselves and then call Build.
class ScriptRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::PrepareInProcessGame("rt", kGameId, kKey);
    // A fatal assertion, because with an empty dir_ the later file paths would start at the root.
    ASSERT_FALSE(dir_.empty());
    SystemSettings& s = Settings();
    // The three integer banks get 10 cells and the three string banks 4, so DI[10] and ST[4] are
    // the first invalid indices that the bank tests use.
    const uint32_t banks[6] = {10, 10, 10, 4, 4, 4};
    std::memcpy(s.BankSizes, banks, sizeof banks);
    StartScenarioNo = 1;
    // Contexts are destroyed in nearly every test, so the pause is set to zero here; the teardown
    // test sets its own.
    ScriptTeardownPauseMs = 0;
    QuitFlag = 0;
    ExitState = 0;
    // Debug mode starts off, so plain error boxes carry no location prefix until a test calls
    // DebugOn.
    FreeDebugTokens();
    platform::SetScriptedAnswers({});
    platform::ClearShownMessageBoxes();
  }
  void TearDown() override {
    // The context goes first, while the settings and the folder it was built from still exist; the
    // log file is closed before the folder is deleted.
    ctx_.reset();
    if (g_DebugSettings.LogFile) g_DebugSettings.LogFile.reset();
    g_DebugSettings.LogSwitch = 0;
    g_DebugSettings.TextLog.clear();
    FreeDebugTokens();
    std::filesystem::remove_all(dir_);
  }

  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before a following Build reads them.
  void WriteBytes(const std::string& relative, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ + "/" + relative, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The image depends on the key text and on the length of the game id, which must match what
  // SetUp gave the game folder, or the loader refuses the file.
  std::vector<uint8_t> Image(const ScenarioBuilder& b) { return b.Build(kKey, std::strlen(kGameId)); }
  // The number is padded to four digits, so 1 becomes scn/seen0001.sdt and the loader finds its
  // digits in characters five to eight.
  void WriteScenario(uint16_t seen, const ScenarioBuilder& b) {
    char name[32];
    std::snprintf(name, sizeof name, "scn/seen%04u.sdt", unsigned(seen));
    WriteBytes(name, Image(b));
  }
  // The new context is fully constructed before the assignment destroys the old one. References
  // and frame pointers taken from an earlier Build dangle afterwards.
  ScriptContext& Build() {
    ctx_ = std::make_unique<ScriptContext>();
    return *ctx_;
  }
  // Loads one scenario as seen 1 and leaves process 0 at its code start.
  ScriptContext& Load(const ScenarioBuilder& b) {
    WriteScenario(1, b);
    return Build();
  }
  // Needs a frame 0 with a scenario; after a failed jump ScenarioPtr is null and neither this nor
  // Offset may be called.
  uint32_t CodeStart() { return ctx_->Frame(0)->ScenarioPtr->CodeStart(); }
  // Measured from the code start, so expected values count code bytes only and do not depend on
  // the size of the header or the label table.
  uint32_t Offset() { return ctx_->Frame(0)->InstructionOffset - CodeStart(); }
  // Debug mode is on when both tokens exist and hold the same value, hence the copy after creating
  // them.
  void DebugOn() {
    CreateDebugTokens();
    *DebugTokenB = *DebugTokenA;
  }

  std::string dir_;
  std::unique_ptr<ScriptContext> ctx_;
};

// --- teardown ------------------------------------------------------------

// The teardown's pause lets the counted workers leave, and lasts no longer.
TEST_F(ScriptRuntimeTest, TeardownPauseEndsOnceTheWorkersHaveLeft) {
  ScenarioBuilder b;
  Load(b);
  // One hour serves as an upper bound: the test can only finish in reasonable time if the teardown
  // watches the worker count instead of sleeping the pause out.
  ScriptTeardownPauseMs = 3600000;
  // Counted before the teardown thread starts, so the destructor cannot find a zero count and
  // return early.
  WorkerThreadCount.fetch_add(1);  // a worker still at work
  std::atomic<bool> workerLeft{false};
  std::thread teardown([&] {
    ctx_.reset();
    // Runs after the destructor has returned, so it fails if the teardown did not wait for the
    // worker.
    EXPECT_TRUE(workerLeft.load());
  });
  // The flag has to be set before the count drops. In the other order the teardown could finish in
  // between and read false.
  workerLeft = true;
  WorkerThreadCount.fetch_sub(1);
  // The thread uses locals by reference, so it must end before they go out of scope.
  teardown.join();
  ScriptTeardownPauseMs = 0;
}

// --- operands ------------------------------------------------------------

TEST_F(ScriptRuntimeTest, OperandTagTableGivesValuesAndConsumedBytes) {
  // One row per operand form: put encodes it, value is what ReadInt must return and bytes is how
  // far the instruction offset must move.
  struct Case {
    const char* what;
    std::function<void(ScenarioBuilder&)> put;
    int32_t value;
    uint32_t bytes;
  };
  // Tags 1 to 3 carry a plain index, tags 5 to 7 take a further operand as index. DI[DG[1]] is two
  // tag bytes plus a 5-byte immediate, 7 bytes; DG[1] holds 7, so DI[7] gives 107. A string
  // operand read as an integer yields 0 but is still consumed whole: "abc" takes tag, 3 characters
  // and NUL, 5 bytes.
  const std::vector<Case> cases = {
      {"immediate", [](auto& b) { b.Imm(-5); }, -5, 5},
      {"DI", [](auto& b) { b.Var(1, 2); }, 102, 5},
      {"DG", [](auto& b) { b.Var(2, 3); }, 203, 5},
      {"DT", [](auto& b) { b.Var(3, 9); }, 309, 5},
      {"DI[imm]", [](auto& b) { b.Byte(5).Imm(4); }, 104, 6},
      {"DI[DG[1]]", [](auto& b) { b.Byte(5).Byte(6).Imm(1); }, 107, 7},
      {"DT[DI[0]]", [](auto& b) { b.Byte(7).Var(1, 0); }, 300, 6},
      {"literal where an integer is read", [](auto& b) { b.Lit("abc"); }, 0, 5},
      {"string variable where an integer is read", [](auto& b) { b.Var(9, 1); }, 0, 5},
  };
  ScenarioBuilder b;
  for (const Case& c : cases) c.put(b);
  ScriptContext& ctx = Load(b);
  // Each bank starts at its own hundred, so a wrong result shows which bank and index were read.
  for (uint32_t i = 0; i < 10; ++i) {
    ctx.DI[i] = int32_t(100 + i);
    ctx.DG[i] = int32_t(200 + i);
    ctx.DT[i] = int32_t(300 + i);
  }
  // These two cells serve as inner indices, so they are overwritten after the fill; their values
  // must stay inside the 10-cell banks.
  ctx.DI[0] = 0;
  ctx.DG[1] = 7;
  for (const Case& c : cases) {
    // All operands lie back to back in one scenario, so a reader that consumed too much or too
    // little would also spoil the rows after it.
    const uint32_t before = Offset();
    EXPECT_EQ(ctx.ReadInt(), c.value) << c.what;
    EXPECT_EQ(Offset() - before, c.bytes) << c.what;
  }
  // Reading a string operand as an integer is silent: it gives 0 without an error box.
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ScriptRuntimeTest, NestedIndexIsTracedOnceAsTheOuterOperand) {
  ScenarioBuilder b;
  b.Byte(5).Byte(6).Imm(1);  // DI[DG[1]]
  b.Byte(5).Byte(6).Imm(1);
  ScriptContext& ctx = Load(b);
  DebugOn();
  // DG[1] selects DI[3], which holds 42. The integer reader traces the value and the variable
  // reader traces the resolved name; the inner DG[1] read leaves no entry of its own.
  ctx.DG[1] = 3;
  ctx.DI[3] = 42;
  ctx.TraceCommand("Test");
  EXPECT_EQ(ctx.ReadInt(), 42);
  *ctx.ReadIntVar() = 9;
  EXPECT_EQ(ctx.DI[3], 9);
  EXPECT_STREQ(CurrentTrace().Args, "; 42; DI[3]");
}

TEST_F(ScriptRuntimeTest, VariableReadersStayInsideTheBanks) {
  ScenarioBuilder b;
  // With 10 integer cells and 4 string slots, the first three operands are out of range and SI[3]
  // is the last valid slot. The index is treated as unsigned, so -1 is reported as 4294967295.
  b.Var(1, 10);               // DI[10]: one past the end
  b.Byte(5).Imm(-1);          // DI[0xFFFFFFFF]
  b.Var(11, 4);               // ST[4]: one past the end
  b.Var(9, 3);                // SI[3]
  ScriptContext& ctx = Load(b);
  // One answer for each out-of-range read; Cancel closes a box where Retry would show it again.
  platform::SetScriptedAnswers({MsgBoxResult::Cancel, MsgBoxResult::Cancel, MsgBoxResult::Cancel});
  const std::vector<int32_t> before = ctx.DI;
  // Even a refused index returns a pointer that can be written to, so callers need no null check.
  // The later comparison with the snapshot shows that such writes do not land in DI.
  int32_t* cell = ctx.ReadIntVar();
  *cell = 77;
  cell = ctx.ReadIntVar();
  *cell = 78;
  char* slot = ctx.ReadStrVar();
  // The out-of-range string slot must also take a store of full length, which is why 400
  // characters go in.
  ScriptContext::StoreString(slot, std::string(400, 'x'));
  EXPECT_EQ(ctx.DI, before);
  char* si3 = ctx.ReadStrVar();
  EXPECT_EQ(si3, ctx.SI[3].data());
  ScriptContext::StoreString(si3, std::string(400, 'y'));
  // A store that is too long keeps kStringSlotSize - 1 bytes and the terminating NUL.
  EXPECT_EQ(std::strlen(si3), kStringSlotSize - 1);
  // Every store cuts at a character boundary: "yy" then two-byte characters
  // reach byte 249 with half a character, which is left out.
  const std::string kana = cp932::FromUtf8("あ");
  std::string text = "yy";
  while (text.size() < 300) text += kana;
  ScriptContext::StoreString(si3, text);
  // With 249 usable bytes, "yy" and 123 two-byte characters make 248; the next character would be
  // split, so the result is one byte shorter than the single-byte case above.
  EXPECT_EQ(std::string(si3), text.substr(0, kStringSlotSize - 2));
  // The explicit length 5 brings the embedded NUL into the string; the stored text ends there.
  ScriptContext::StoreString(si3, std::string("ab\0cd", 5));
  EXPECT_STREQ(si3, "ab");
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "Game: 変数番号が範囲外です　『DI[10]』");
  EXPECT_EQ(boxes[1], "Game: 変数番号が範囲外です　『DI[4294967295]』");
  EXPECT_EQ(boxes[2], "Game: 変数番号が範囲外です　『ST[4]』");
}

TEST_F(ScriptRuntimeTest, StringReadersCopyBoundedAndConsumeTheWholeOperand) {
  ScenarioBuilder b;
  b.Lit("hello world");
  b.Var(10, 2);        // SG[2]
  b.Imm(12);           // an integer where a string is read
  b.Lit("tail");
  ScriptContext& ctx = Load(b);
  ScriptContext::StoreString(ctx.SG[2].data(), "from SG");
  // Six bytes hold "hello" and its NUL, so the copy is cut while the operand is still consumed to
  // its end.
  char small[6];
  ctx.ReadStr(small);
  EXPECT_STREQ(small, "hello");
  EXPECT_EQ(Offset(), 13u);  // tag, 11 bytes and the NUL
  char buffer[260];
  ctx.ReadStr(buffer);
  EXPECT_STREQ(buffer, "from SG");
  int32_t value = -1;
  // The return value tells which output was filled: 0 for an integer in value, 1 for a string in
  // the buffer.
  EXPECT_EQ(ctx.ReadIntOrStr(value, buffer, sizeof buffer), 0);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(ctx.ReadIntOrStr(value, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "tail");
}

TEST_F(ScriptRuntimeTest, VarRefAndArgumentListEnd) {
  ScenarioBuilder b;
  // Two variable operands, two operands that are no variables, then 0xFF as the end mark of an
  // argument list and a stray byte behind it.
  b.Var(3, 4).Byte(14).Imm(2).Imm(5).Lit("x").Byte(0xFF).Byte(0x00);
  ScriptContext& ctx = Load(b);
  DebugOn();
  ctx.TraceCommand("Refs");
  // 99 is no valid bank, so an output that was not written shows up in the checks.
  uint8_t bank = 99;
  uint32_t index = 99;
  // Returns 1 for an integer variable, 2 for a string variable and 0 for anything else. Banks are
  // numbered from 0 across both kinds: tag 3 gives bank 2 (DT) and tag 14, the indexed SG form,
  // gives bank 4.
  EXPECT_EQ(ctx.ReadVarRef(bank, index), 1);
  EXPECT_EQ(bank, 2);
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(ctx.ReadVarRef(bank, index), 2);
  EXPECT_EQ(bank, 4);
  EXPECT_EQ(index, 2u);
  // An operand that is no variable is still consumed, so the next call sees the literal; each one
  // leaves Err in the trace.
  EXPECT_EQ(ctx.ReadVarRef(bank, index), 0);
  EXPECT_EQ(ctx.ReadVarRef(bank, index), 0);
  EXPECT_EQ(bank, 4);  // untouched
  EXPECT_STREQ(CurrentTrace().Args, "; DT[4]; SG[2]; Err; Err");
  const uint32_t at = Offset();
  // The end mark is consumed when found, while another byte is left in place for the next reader.
  // The offset therefore moves by one here and not at the second call.
  EXPECT_FALSE(ctx.HasMoreArgs());
  EXPECT_EQ(Offset(), at + 1);
  EXPECT_TRUE(ctx.HasMoreArgs());
  EXPECT_EQ(Offset(), at + 1);
}

TEST_F(ScriptRuntimeTest, MessageTextExpansion) {
  struct Case {
    const char* what;
    std::string stored;
    size_t buffer;
    std::string expected;
  };
  // Bytes 0x01 and 0x02 stand for insert slots 0 and 1. An insert is taken whole or not at all:
  // with a 5-byte buffer, "ab" plus "xyz" needs 5 characters where 4 fit, so output ends at "ab",
  // while "a" plus "xyz" fits exactly. The literals are split because "\x01B" would be read as the
  // single escape 0x1B.
  const std::vector<Case> cases = {
      {"insert", std::string("A\x01" "B"), 260, "AxyzB"},
      {"empty insert disappears", std::string("A\x02" "B"), 260, "AB"},
      {"0x05 behind a lead byte stays", std::string("\x82\x05" "C"), 260, "\x82\x05" "C"},
      {"cut at the buffer", "abcdefgh", 5, "abcd"},
      {"insert that does not fit ends the output", std::string("ab\x01" "cd"), 5, "ab"},
      {"insert that just fits", std::string("a\x01"), 5, "axyz"},
  };
  ScenarioBuilder b;
  for (const Case& c : cases) b.Msg(c.stored);
  ScriptContext& ctx = Load(b);
  // Each slot names a string bank and an index. The second points at an empty string, so its code
  // vanishes from the text.
  ctx.InsStrSlots[0] = {0, 1};  // SI[1]
  ctx.InsStrSlots[1] = {2, 0};  // ST[0], empty
  ScriptContext::StoreString(ctx.SI[1].data(), "xyz");
  for (const Case& c : cases) {
    char buffer[260];
    // Filled with a visible character, so bytes left over from an earlier row cannot pass for
    // output.
    std::memset(buffer, '#', sizeof buffer);
    const uint32_t before = Offset();
    // The returned length leaves out the terminating NUL.
    EXPECT_EQ(ctx.ReadMsgText(buffer, c.buffer), c.expected.size()) << c.what;
    EXPECT_EQ(std::string(buffer), c.expected) << c.what;
    // The whole stored text is consumed, also when the output was cut.
    EXPECT_EQ(Offset() - before, c.stored.size() + 1) << c.what;
  }
}

// --- reading off the end -----------------------------------------------------

TEST_F(ScriptRuntimeTest, ReadsThatLeaveTheDataEndTheScript) {
  struct Case {
    const char* what;
    std::function<void(ScenarioBuilder&)> put;
    std::function<void(ScriptContext&)> read;
  };
  // Each row encodes something that promises more bytes than the file holds, or a tag its reader
  // does not accept. In "expression without end" the operator 1 after the term announces a second
  // term that never comes; the rows with 200 bytes nest operands or parentheses without ever
  // closing them.
  const std::vector<Case> cases = {
      {"truncated immediate", [](auto& b) { b.Byte(0).Byte(1); }, [](auto& c) { c.ReadInt(); }},
      {"unknown tag", [](auto& b) { b.Byte(4).U32(0); }, [](auto& c) { c.ReadInt(); }},
      {"tag 12 as a string", [](auto& b) { b.Byte(12).U32(0); },
       [](auto& c) { char s[16]; c.ReadStr(s); }},
      {"unterminated literal", [](auto& b) { b.Byte(8).Bytes("abc"); },
       [](auto& c) { char s[16]; c.ReadStr(s); }},
      {"unterminated message", [](auto& b) { b.Bytes("abc"); },
       [](auto& c) { char s[16]; c.ReadMsgText(s, sizeof s); }},
      {"label reference outside the file", [](auto& b) { b.U32(0x7FFFFFF0); },
       [](auto& c) { c.ReadLabel(); }},
      {"nesting without end", [](auto& b) { for (int i = 0; i < 200; ++i) b.Byte(5); },
       [](auto& c) { c.ReadInt(); }},
      {"expression without end", [](auto& b) { b.Byte(0).Imm(1).Byte(1); },
       [](auto& c) { c.EvalArith(); }},
      {"parentheses without end", [](auto& b) { for (int i = 0; i < 200; ++i) b.Byte(1); },
       [](auto& c) { c.EvalCondition(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ClearShownMessageBoxes();
    ScenarioBuilder b;
    // With the key area ahead of the code, the operand bytes are the last in the file, so a reader
    // running on leaves the data instead of consuming key bytes.
    b.KeyAreaFirst();
    c.put(b);
    ScriptContext& ctx = Load(b);
    ctx.BeginCommand();
    c.read(ctx);
    ProcessFrame* f = ctx.Frame(0);
    // A failed read parks the offset at the file size, and CheckEndOfData turns that into the box
    // and the quit byte. The readers therefore need no error result, and a deep nest still ends in
    // a single box.
    EXPECT_EQ(f->InstructionOffset, f->ScenarioPtr->Size());
    EXPECT_TRUE(ctx.CheckEndOfData(0));
    EXPECT_EQ(ctx.QuitByte, 1);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "Game: テキストデータの終端をポイントしました　『seen0001』");
  }
}

TEST_F(ScriptRuntimeTest, FetchAtTheEndIsTheEndOfDataError) {
  ScenarioBuilder b;
  b.Op(0x0a42).Byte(0x01);  // one opcode, then a single stray byte
  ScriptContext& ctx = Load(b);
  uint16_t op = 0;
  ctx.BeginCommand();
  ASSERT_TRUE(ctx.FetchOpcode(op));
  EXPECT_EQ(op, 0x0a42);
  // One opcode was read and bytes remain, so the check reports nothing yet.
  EXPECT_FALSE(ctx.CheckEndOfData(0));
  // The key area behind the code is data of the file: the check is against
  // the file size, as the end-of-data rule says.
  ctx.Frame(0)->InstructionOffset = ctx.Frame(0)->ScenarioPtr->Size() - 1;
  ctx.BeginCommand();
  // An opcode takes two bytes and only one is left, so the fetch fails without a partial value
  // being used.
  EXPECT_FALSE(ctx.FetchOpcode(op));
  EXPECT_TRUE(ctx.CheckEndOfData(0));
  EXPECT_EQ(ctx.QuitByte, 1);
}

// --- expressions ---------------------------------------------------------------

// Terms of an expression or condition: a value, or a nested list.
struct Tok {
  // Used only when nested is false; a nested term takes its content from sub.
  int32_t value = 0;
  // The byte paired with a term is the operator that follows it, and 0 closes the list.
  std::vector<std::pair<Tok, uint8_t>> sub;
  bool nested = false;
};
using TermSeq = std::vector<std::pair<Tok, uint8_t>>;
// N makes a plain number and P a parenthesised list, so the rows below read close to the
// expression they encode.
Tok N(int32_t v) { return Tok{v, {}, false}; }
Tok P(TermSeq s) { return Tok{0, std::move(s), true}; }

// A number is written as 0 and an immediate, a nested list as 1 and its own terms, each followed
// by its operator byte. (1 + 2) * 3 becomes: 1, 0 Imm(1) Add, 0 Imm(2) End, Mul, 0 Imm(3) End. The
// inner End closes the parenthesis only. The last operator of a list must be End, or the evaluator
// reads on into the next row.
void PutList(ScenarioBuilder& b, const TermSeq& seq) {
  for (const auto& [tok, op] : seq) {
    if (tok.nested) {
      b.Byte(1);
      PutList(b, tok.sub);
    } else {
      b.Byte(0).Imm(tok.value);
    }
    b.Byte(op);
  }
}

TEST_F(ScriptRuntimeTest, ArithmeticTable) {
  // The order gives the operator bytes of the encoding, Add as 1 up to Xor as 8, so it must not be
  // rearranged; 9 is the first unknown one.
  enum : uint8_t { End = 0, Add, Sub, Mul, Div, Mod, And, Or, Xor };
  struct Case {
    const char* what;
    TermSeq seq;
    int32_t result;
    bool error;
  };
  // Division keeps fractions: 7 / 2 * 2 is 3.5 * 2 = 7. & binds tighter than *, so 2 * 3 & 1 is 2
  // * 1 = 2, while | and ^ run left to right: 3 ^ 7 = 4. 1 / 0 is no error and only becomes
  // INT32_MIN on truncation. A bad modulo shows a box and counts as 0, so 1 + 5 % 0 is 1. An
  // unknown operator drops the term behind it: 4 + 1 = 5.
  const std::vector<Case> cases = {
      {"7 / 2 * 2", {{N(7), Div}, {N(2), Mul}, {N(2), End}}, 7, false},
      {"7 / 2 + 7 / 2", {{N(7), Div}, {N(2), Add}, {N(7), Div}, {N(2), End}}, 7, false},
      {"2 * 3 & 1", {{N(2), Mul}, {N(3), And}, {N(1), End}}, 2, false},
      {"6 & 3", {{N(6), And}, {N(3), End}}, 2, false},
      {"2147483647 + 2", {{N(INT32_MAX), Add}, {N(2), End}}, INT32_MIN, false},
      {"-7 % 2", {{N(-7), Mod}, {N(2), End}}, -1, false},
      {"1 + 2 * 3 - 4", {{N(1), Add}, {N(2), Mul}, {N(3), Sub}, {N(4), End}}, 3, false},
      {"(1 + 2) * 3", {{P({{N(1), Add}, {N(2), End}}), Mul}, {N(3), End}}, 9, false},
      {"1 | 2 ^ 7", {{N(1), Or}, {N(2), Xor}, {N(7), End}}, 4, false},
      {"1 / 0", {{N(1), Div}, {N(0), End}}, INT32_MIN, false},
      {"5 % 0", {{N(5), Mod}, {N(0), End}}, 0, true},
      {"-2147483648 % -1", {{N(INT32_MIN), Mod}, {N(-1), End}}, 0, true},
      {"1 + 5 % 0", {{N(1), Add}, {N(5), Mod}, {N(0), End}}, 1, true},
      {"unknown operator drops the next term", {{N(4), 9}, {N(5), Add}, {N(1), End}}, 5, false},
  };
  ScenarioBuilder b;
  for (const Case& c : cases) PutList(b, c.seq);
  ScriptContext& ctx = Load(b);
  // More answers than the three failing rows need, so each box is cancelled at once.
  platform::SetScriptedAnswers(std::vector<MsgBoxResult>(8, MsgBoxResult::Cancel));
  for (const Case& c : cases) {
    platform::ClearShownMessageBoxes();
    // The evaluator returns a floating value; narrowing to 32 bits is a separate step left to the
    // caller.
    EXPECT_EQ(TruncateToInt32(ctx.EvalArith()), c.result) << c.what;
    EXPECT_EQ(Boxes().size(), c.error ? 1u : 0u) << c.what;
  }
  // A modulo error is reported but does not stop the script, unlike reading past the data.
  EXPECT_EQ(ctx.QuitByte, 0);
  EXPECT_FALSE(ctx.CheckEndOfData(0));
}

TEST_F(ScriptRuntimeTest, ConditionTable) {
  // The same encoding as for arithmetic, but here the bytes 1 to 8 mean comparisons and logical
  // operators.
  enum : uint8_t { End = 0, Eq, Ne, Lt, Gt, Le, Ge, AndAnd, OrOr };
  struct Case {
    const char* what;
    TermSeq seq;
    int32_t result;
  };
  // && and || have equal rank and run left to right: 1 || 1 && 0 is (1 || 1) && 0 = 0, where C
  // would give 1. Comparisons chain over neighbours, so 1 < 2 < 3 tests 1 < 2 and 2 < 3, and one
  // failure decides the chain: 0 <= -5 <= 9 is 0. A single nonzero term such as -3 is normalised
  // to 1.
  const std::vector<Case> cases = {
      {"1 == 1 || 0", {{N(1), Eq}, {N(1), OrOr}, {N(0), End}}, 1},
      {"0 && 1 || 1", {{N(0), AndAnd}, {N(1), OrOr}, {N(1), End}}, 1},
      {"1 || 1 && 0", {{N(1), OrOr}, {N(1), AndAnd}, {N(0), End}}, 0},
      {"-1 < 0", {{N(-1), Lt}, {N(0), End}}, 1},
      {"1 < 2 < 3", {{N(1), Lt}, {N(2), Lt}, {N(3), End}}, 1},
      {"3 > 2 > 2", {{N(3), Gt}, {N(2), Gt}, {N(2), End}}, 0},
      {"2 <= 2 && 3 >= 4", {{N(2), Le}, {N(2), AndAnd}, {N(3), Ge}, {N(4), End}}, 0},
      {"2 <= 2", {{N(2), Le}, {N(2), End}}, 1},
      {"0 <= -5 <= 9", {{N(0), Le}, {N(-5), Le}, {N(9), End}}, 0},  // the first comparison fails
      {"5 != 5 || 7", {{N(5), Ne}, {N(5), OrOr}, {N(7), End}}, 1},
      {"single term", {{N(-3), End}}, 1},
      {"single nested (1 == 2)", {{P({{N(1), Eq}, {N(2), End}}), End}}, 0},
  };
  ScenarioBuilder b;
  for (const Case& c : cases) PutList(b, c.seq);
  ScriptContext& ctx = Load(b);
  for (const Case& c : cases) EXPECT_EQ(ctx.EvalCondition(), c.result) << c.what;
}

TEST(ScriptTruncate, OutOfRangeValuesBecomeInt32Min) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The fraction is cut toward zero before the range matters: 2147483647.9 still gives INT32_MAX,
  // but 2147483648.0 is out of range. NaN, infinities and values too large on either side share
  // the one result INT32_MIN.
  const std::vector<std::pair<double, int32_t>> cases = {
      {nan, INT32_MIN},           {inf, INT32_MIN},          {-inf, INT32_MIN},
      {2147483648.0, INT32_MIN},  {-2147483649.0, INT32_MIN}, {1e300, INT32_MIN},
      {2147483647.9, INT32_MAX},  {-2147483648.9, INT32_MIN}, {-0.5, 0},
      {3.99, 3},                  {-3.99, -3},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(TruncateToInt32(value), expected) << value;
}

// --- labels, jumps and calls ----------------------------------------------------

TEST_F(ScriptRuntimeTest, LabelsJumpsAndCallsAcrossScenarios) {
  ScenarioBuilder one;
  // Each opcode takes two bytes, so the two "twice" labels stand at offsets 2 and 4 and the label
  // reference at 6.
  one.Op(0x1111).Label("twice").Op(0x2222).Label("twice").Op(0x3333).LabelRef("twice");
  ScenarioBuilder two;
  two.Op(0x4444).Label("entry").Op(0x5555);
  WriteScenario(1, one);
  WriteScenario(2, two);
  ScriptContext& ctx = Build();
  ASSERT_EQ(ctx.QuitByte, 0);
  ProcessFrame* f = ctx.Frame(0);
  EXPECT_EQ(f->Seen, 1);
  EXPECT_EQ(Offset(), 0u);

  ctx.JumpToLabel(1, "twice");  // the first entry wins
  EXPECT_EQ(Offset(), 2u);
  // Moves onto the reference; reading it resolves to offset 2, the same entry the jump by name
  // finds.
  f->InstructionOffset = CodeStart() + 6;
  EXPECT_EQ(ctx.ReadLabel(), 2u);

  // A call into scenario 2 and the return back.
  f->InstructionOffset = CodeStart() + 4;
  // The push saves scenario 1 and offset 4, so the following jump changes only the new top frame.
  // The second argument comes back through PopFrame's output.
  ASSERT_TRUE(ctx.PushFrame(0, 0));
  ctx.JumpToLabel(2, "entry");
  EXPECT_EQ(ctx.Frame(0)->Seen, 2);
  EXPECT_EQ(ctx.Frame(0)->InstructionOffset, ctx.FindScenario(2)->CodeStart() + 2);
  // Starts at 9 so that the 0 checked below must have been written by PopFrame.
  uint8_t system = 9;
  ASSERT_TRUE(ctx.PopFrame(0, &system));
  EXPECT_EQ(system, 0);
  EXPECT_EQ(ctx.Frame(0)->Seen, 1);
  EXPECT_EQ(Offset(), 4u);
  // The bottom frame cannot be popped. The call only returns false, without a box or the quit
  // byte, and leaves the reaction to the caller.
  EXPECT_FALSE(ctx.PopFrame(0));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(ctx.QuitByte, 0);
}

TEST_F(ScriptRuntimeTest, FailedJumpsReportAndStopOnlyTheCurrentProcess) {
  ScenarioBuilder one;
  one.Op(0x1111);
  ScenarioBuilder noLabels;
  noLabels.Op(0x2222);
  WriteScenario(1, one);
  WriteScenario(2, noLabels);
  ScriptContext& ctx = Build();
  platform::SetScriptedAnswers(std::vector<MsgBoxResult>(4, MsgBoxResult::Cancel));

  // Another process: reported, the script goes on, the process is not started.
  EXPECT_FALSE(ctx.StartProcess(5, 9, ""));
  EXPECT_EQ(ctx.Frame(5), nullptr);
  EXPECT_EQ(ctx.LiveSubProcessCount, 0);
  EXPECT_FALSE(ctx.StartProcess(6, 2, "nowhere"));
  EXPECT_EQ(ctx.QuitByte, 0);
  // An empty label starts at the scenario's beginning and needs no label table, so this start
  // succeeds and is counted until the release.
  ASSERT_TRUE(ctx.StartProcess(7, 2, ""));
  EXPECT_EQ(ctx.LiveSubProcessCount, 1);
  ctx.ReleaseProcess(7);
  EXPECT_EQ(ctx.LiveSubProcessCount, 0);

  // The current process: reported and the quit byte set.
  ctx.JumpToLabel(2, "nowhere");
  EXPECT_EQ(ctx.QuitByte, 1);
  EXPECT_EQ(ctx.Frame(0)->ScenarioPtr, nullptr);
  // Seen already names the target although ScenarioPtr is null, so a set number does not mean the
  // frame can run.
  EXPECT_EQ(ctx.Frame(0)->Seen, 2);
  uint16_t op;
  EXPECT_FALSE(ctx.FetchOpcode(op));  // a frame without scenario executes nothing

  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "Game: ジャンプ先テキストデータが見つかりません　『seen0009』");
  EXPECT_EQ(boxes[1], "Game: ジャンプ先ラベルが見つかりません　『seen0002 \"nowhere\"』");
  EXPECT_EQ(boxes[2], boxes[1]);
}

TEST_F(ScriptRuntimeTest, DeepCallStacksAreFreed) {
  ScenarioBuilder b;
  b.Op(1);
  ScriptContext& ctx = Load(b);
  // Freeing a chain this long with one nested call per frame could exhaust the native stack, so
  // releasing the frames has to work without such recursion.
  for (int i = 0; i < 200000; ++i) ASSERT_TRUE(ctx.PushFrame(0, 0));
  ctx.NewProcessFrame(0);
  EXPECT_EQ(ctx.Processes[0].StackTop, nullptr);
}

TEST_F(ScriptRuntimeTest, AssembledScenarioReadsBack) {
  AssembleOptions opts;
  opts.KeyMaterial = kKey;
  opts.GameId = kGameId;
  std::vector<uint8_t> image;
  std::string error;
  // Ties assembler and runtime together: the text is assembled with the same key and game id, then
  // read back with the functions an interpreter would use.
  ASSERT_TRUE(AssembleScenario("*start:\nDI[1] = 7 / 2 + 7 / 2\nsub:\nreturn\n", opts, image,
                               &error))
      << error;
  WriteBytes("scn/seen0001.sdt", image);
  ScriptContext& ctx = Build();
  ASSERT_EQ(ctx.QuitByte, 0);
  uint16_t op = 0;
  ASSERT_TRUE(ctx.FetchOpcode(op));
  ASSERT_NE(FindCommand(op), nullptr);
  EXPECT_STREQ(FindCommand(op)->Name, "[] = [+-*/%&|^] Num");
  // Operands have to be read in stored order, the target variable first and the expression after
  // it.
  int32_t* target = ctx.ReadIntVar();
  EXPECT_EQ(target, &ctx.DI[1]);
  // 3.5 + 3.5 gives 7; rounding each division down would give 6.
  EXPECT_EQ(TruncateToInt32(ctx.EvalArith()), 7);
  ctx.JumpToLabel(1, "sub");
  ASSERT_TRUE(ctx.FetchOpcode(op));
  ASSERT_NE(FindCommand(op), nullptr);
  EXPECT_STREQ(FindCommand(op)->Name, "return");
  EXPECT_TRUE(Boxes().empty());
}

// --- loading ----------------------------------------------------------------------

TEST_F(ScriptRuntimeTest, DamagedScenarioFilesAreRefused) {
  ScenarioBuilder good;
  // One label, one opcode, 3 text blocks and 2 choice points: small enough that changing one
  // header field breaks exactly one rule.
  good.Label("a").Op(0x0001).Counts(3, 2);
  const std::vector<uint8_t> base = Image(good);
  const uint32_t size = uint32_t(base.size());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // The 32-bit header fields sit at offset 0 (code start), 4 (text blocks), 8 (choice points), 12
  // (labels) and 16 (key area). The wrapping row picks 0xFFFFFFF8 because adding a length to it
  // overflows 32 bits and would pass a plain end comparison. Changing byte size - 2 spoils the
  // last key character, just before the NUL.
  const std::vector<Case> cases = {
      {"shorter than the header", [](auto& d) { d.resize(12); }},
      {"one byte", [](auto& d) { d.resize(1); }},
      {"empty", [](auto& d) { d.clear(); }},  // once loaded silently as a file without data
      {"code start past the file", [&](auto& d) { test::PutU32(d, 0, size + 1); }},
      {"key area past the file", [&](auto& d) { test::PutU32(d, 16, size - 2); }},
      {"key area offset wraps", [](auto& d) { test::PutU32(d, 16, 0xFFFFFFF8u); }},
      {"label count past the file", [](auto& d) { test::PutU32(d, 12, 0x40000000u); }},
      {"label table runs off the end", [](auto& d) { test::PutU32(d, 12, 3); }},
      {"text-block count larger than the file", [](auto& d) { test::PutU32(d, 4, 0xFFFFFFFFu); }},
      {"choice-point count larger than the file", [](auto& d) { test::PutU32(d, 8, 0x10000000u); }},
      {"wrong key", [&](auto& d) { d[size - 2] ^= 0x55; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ClearShownMessageBoxes();
    // Damage goes into a copy, so rows do not add up and the intact image is still there for the
    // final load.
    std::vector<uint8_t> image = base;
    c.damage(image);
    WriteBytes("scn/seen0001.sdt", image);
    ScriptContext& ctx = Build();
    EXPECT_EQ(ctx.QuitByte, 1);
    // Loading counts as finished even after a failure, and the number stays registered without
    // data. Callers have to test HasData, not just the pointer.
    EXPECT_EQ(ScriptReady, 1);
    ASSERT_NE(ctx.FindScenario(1), nullptr);
    EXPECT_FALSE(ctx.FindScenario(1)->HasData());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "Game: [seen0001.sdt] キーコード不一致のため読み込みに失敗しました");
  }
  // The undamaged file loads with its flag arrays.
  WriteBytes("scn/seen0001.sdt", base);
  ScriptContext& ctx = Build();
  EXPECT_EQ(ctx.QuitByte, 0);
  EXPECT_EQ(ctx.FindScenario(1)->ReadFlags.size(), 3u);
  EXPECT_EQ(ctx.FindScenario(1)->ChoiceMasks.size(), 2u);
  // Script numbers index the flag arrays only inside their counts.
  Scenario& s = *ctx.FindScenario(1);
  // With 3 text blocks the valid indices are 0 to 2. Marking out of range returns false and asking
  // out of range reads as unread.
  EXPECT_TRUE(s.MarkTextRead(2));
  EXPECT_FALSE(s.MarkTextRead(3));
  EXPECT_TRUE(s.IsTextRead(2));
  EXPECT_FALSE(s.IsTextRead(0xFFFFFFFFu));
  // Options are bits of a 32-bit mask, so 31 is the highest and gives 0x80000000. Option 32 and
  // choice point 2 are refused, and the mask of point 0 stays 0.
  EXPECT_TRUE(s.MarkOptionChosen(1, 31));
  EXPECT_FALSE(s.MarkOptionChosen(2, 0));
  EXPECT_FALSE(s.MarkOptionChosen(0, 32));
  EXPECT_EQ(s.ChosenMask(1), 0x80000000u);
  EXPECT_EQ(s.ChosenMask(0), 0u);
}

TEST_F(ScriptRuntimeTest, NoScenarioFileAndLooseFilesStopAtTheFirstFailure) {
  // No scenario has been written yet, so this is the case of a folder without scenario files.
  Build();
  EXPECT_EQ(ctx_->QuitByte, 1);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "Game: テキストデータの読み込みに失敗しました");

  platform::ClearShownMessageBoxes();
  ScenarioBuilder b;
  b.Op(1);
  WriteScenario(1, b);
  std::vector<uint8_t> bad = Image(b);
  bad.back() = 'x';  // the key area's NUL
  WriteBytes("scn/seen0002.sdt", bad);
  WriteScenario(3, b);
  Build();
  EXPECT_EQ(ctx_->QuitByte, 1);
  // Scenario 1 was loaded before the failure and stays usable, although the quit byte is set.
  EXPECT_TRUE(ctx_->FindScenario(1)->HasData());
  EXPECT_FALSE(ctx_->FindScenario(2)->HasData());
  EXPECT_EQ(ctx_->FindScenario(3), nullptr);  // not looked at after the failure
  EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(ScriptRuntimeTest, ArchivesTakePrecedenceOverLooseFiles) {
  ScenarioBuilder b;
  b.Op(0x0a00);
  WriteScenario(1, b);  // loose; ignored once an archive holds scenarios
  std::vector<uint8_t> bad = Image(b);
  bad.back() = 'x';
  std::string error;
  // Numbers come from the names: seenAB12 has no leading digit and becomes 0, while seen12 yields
  // 12 a second time and loses to seen0012. The text file is no scenario and is passed over
  // without an error. Unlike with loose files, a refused member does not end the loading.
  ASSERT_TRUE(WriteArchive(dir_ + "\\scn.dat",
                           {{"seen0012.sdt", Image(b)},
                            {"seenAB12.sdt", Image(b)},
                            {"seen0005.sdt", bad},
                            {"seen0006.sdt", bad},
                            {"seen0007.sdt", {}},  // empty: refused like any short member
                            {"seen12.sdt", Image(b)},
                            {"readme.txt", {1, 2, 3}}},
                           &error))
      << error;
  // Scenario 1 exists only as a loose file here, so the start number must name a member of the
  // archive.
  StartScenarioNo = 12;
  ScriptContext& ctx = Build();
  EXPECT_EQ(ctx.QuitByte, 1);  // three failing members: a box each, one quit byte
  EXPECT_EQ(Boxes().size(), 3u);
  EXPECT_EQ(ctx.FindScenario(1), nullptr);
  ASSERT_NE(ctx.FindScenario(12), nullptr);
  EXPECT_EQ(ctx.FindScenario(12)->Name, "seen0012.sdt");  // the first loaded wins
  ASSERT_NE(ctx.FindScenario(0), nullptr);
  EXPECT_EQ(ctx.FindScenario(0)->Name, "seenAB12.sdt");
  EXPECT_TRUE(ctx.FindScenario(0)->HasData());
  EXPECT_FALSE(ctx.FindScenario(5)->HasData());

  // An archive without scenario members: the loose files are loaded.
  std::filesystem::remove(dir_ + "/scn.dat");
  ASSERT_TRUE(WriteArchive(dir_ + "\\scn.dat", {{"readme.txt", {1}}}, &error)) << error;
  StartScenarioNo = 1;
  platform::ClearShownMessageBoxes();
  ScriptContext& loose = Build();
  EXPECT_EQ(loose.QuitByte, 0);
  EXPECT_EQ(loose.Frame(0)->Seen, 1);
  EXPECT_TRUE(Boxes().empty());
}

TEST(ScriptSeenNumber, FromTheFifthToEighthCharacters) {
  // Digits are read from the fifth character up to the first other one: "12.s" gives 12, "AB12"
  // gives 0. A name too short to have a fifth character also gives 0.
  EXPECT_EQ(SeenNumberFromName("seen0012.sdt"), 12);
  EXPECT_EQ(SeenNumberFromName("seenAB12.sdt"), 0);
  EXPECT_EQ(SeenNumberFromName("seen12.sdt"), 12);
  EXPECT_EQ(SeenNumberFromName("SEEN9999.SDT"), 9999);
  EXPECT_EQ(SeenNumberFromName("seen"), 0);
}

// --- the error box and the logs ---------------------------------------------------

TEST_F(ScriptRuntimeTest, ErrorBoxRepeatsOnRetryAndEndsSkipping) {
  ScenarioBuilder b;
  b.Op(1);
  ScriptContext& ctx = Load(b);
  // All three are set so that the checks below can see the error box clearing them.
  SkipActive = 1;
  SkipRequest = 1;
  AdvanceRequest = 1;
  // Two retries and a cancel make three identical boxes from one report.
  platform::SetScriptedAnswers({MsgBoxResult::Retry, MsgBoxResult::Retry, MsgBoxResult::Cancel});
  ctx.ReportError(cp932::FromUtf8("テスト"));
  EXPECT_EQ(Boxes(), std::vector<std::string>(3, "Game: テスト"));
  EXPECT_EQ(SkipActive, 0);
  EXPECT_EQ(SkipRequest, 0);
  EXPECT_EQ(AdvanceRequest, 0);
  EXPECT_EQ(ctx.QuitByte, 0);

  // Debug mode: the trace location stands in the first line.
  DebugOn();
  platform::ClearShownMessageBoxes();
  ctx.TraceCommand("Cmd");
  ctx.ReportError("oops");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "Game: [Proc=0000 Seen0001 -MainProcSeen=0001-]  oops");
}

TEST_F(ScriptRuntimeTest, ClipboardTextForms) {
  ScenarioBuilder b;
  b.Op(1);
  ScriptContext& ctx = Load(b);
  DebugOn();
  ctx.TraceCommand("Cmd");
  // These are globals that SetUp does not touch, so the test sets each one it depends on.
  std::snprintf(CurrentMessageText, sizeof CurrentMessageText, "text");
  CurrentSpeakerName[0] = '\0';
  // A negative number means no voice, which leaves both voice fields blank; 3 is later printed as
  // 03 together with the quoted file name.
  LastVoiceNo = -1;
  const std::string loc = "[Proc=0000 Seen0001 -MainProcSeen=0001-]";
  EXPECT_EQ(BuildClipboardText("msg"), loc + "\r\nmsg\r\nVoiceNo:   VoiceFile:\r\ntext\r\n");
  LastVoiceNo = 3;
  std::snprintf(LastVoiceFile, sizeof LastVoiceFile, "v.ogg");
  std::snprintf(CurrentSpeakerName, sizeof CurrentSpeakerName, "Ann");
  // Without a message the line for it disappears. The brackets around the speaker are CP932 bytes,
  // hence the conversion.
  EXPECT_EQ(U(BuildClipboardText(nullptr)),
            loc + "\r\nVoiceNo:03   VoiceFile:\"v.ogg\"\r\n【Ann】text\r\n");
  // Put back so that later tests in the same process do not start with a voice or speaker.
  LastVoiceNo = -1;
  CurrentSpeakerName[0] = '\0';
}

// Adds what a log line needs: debug mode, a debug folder, log file 1 open for appending and a
// process 3 beside process 0.
class ScriptLogTest : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    ScenarioBuilder b;
    b.Op(1);
    Load(b);
    // Commands are also traced for process 3, so it needs a frame of its own.
    ctx_->StartProcess(3, 1, "");
    DebugOn();
    std::filesystem::create_directory(dir_ + "/" + kDebugFolderName);
    const std::string log1 = DebugLogPath(1);
    // Creates the file empty before it is opened, so sizes and contents start from nothing.
    ASSERT_TRUE(fs::WriteFileAtomic(log1, "", 0));
    g_DebugSettings.LogFile.reset(std::fopen(fs::ResolveHostPath(log1).c_str(), "ab"));
    g_DebugSettings.LogSwitch = 1;
    // Minus one selects processes through LogFlags, which are all set here, and the large size
    // limit keeps the log from rotating.
    g_DebugSettings.LogProcNo = -1;
    g_DebugSettings.LogFlags.fill(1);
    g_DebugSettings.LogFileSizeLimit = 10000000;
    // Restarts the line number and forgets the last command, so expected lines begin at
    // 0000000000.
    ResetDebugLogState();
  }
  // Mimics one executed command. The body runs between trace and write, so whatever it appends
  // lands on that command's line.
  void Command(uint16_t process, const char* name, std::function<void()> body = {}) {
    ctx_->SetCurrentProcess(process);
    ctx_->TraceCommand(name);
    if (body) body();
    WriteDebugLog(0, process);
  }
  std::string Log() {
    // The file is read through a separate open, so lines still buffered in the stream would be
    // missing without the flush.
    std::fflush(g_DebugSettings.LogFile.get());
    std::string text;
    std::vector<uint8_t> bytes;
    fs::ReadWholeFile(DebugLogPath(1), bytes);
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(ScriptLogTest, LinesFiltersAndRepeats) {
  struct Case {
    int32_t procNo;
    uint8_t flag3;
    bool logs0, logs3;
  };
  // -2 logs all processes even with a cleared flag, -1 follows the flag of each process, and
  // another number logs that process alone. With 200 neither of the two matches.
  const std::vector<Case> cases = {
      {-2, 0, true, true}, {-1, 0, true, false}, {-1, 1, true, true}, {3, 1, false, true}, {200, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procNo);
    // Without the reset, a command equal to the one from the previous row could be dropped as a
    // repeat.
    ResetDebugLogState();
    g_DebugSettings.LogProcNo = c.procNo;
    g_DebugSettings.LogFlags[3] = c.flag3;
    const size_t before = Log().size();
    Command(0, "Zero");
    Command(3, "Three");
    const std::string added = Log().substr(before);
    EXPECT_EQ(added.find("   Zero") != std::string::npos, c.logs0);
    EXPECT_EQ(added.find("   Three") != std::string::npos, c.logs3);
  }

  // A command that runs again unchanged is logged once; operands in brackets.
  g_DebugSettings.LogProcNo = -2;
  ResetDebugLogState();
  const size_t before = Log().size();
  ctx_->Frame(0)->InstructionOffset = CodeStart();
  Command(0, "Wait");
  Command(0, "Wait");
  Command(0, "Args", [&] {
    TraceAppendText("  = 5");
  });
  const std::string added = Log().substr(before);
  // The suppressed repeat uses up no number, so Args directly follows as 0000000001.
  EXPECT_EQ(added,
            "0000000000,000,[Proc=0000 Seen0001 -MainProcSeen=0001-]   Wait\r\n"
            "0000000001,000,[Proc=0000 Seen0001 -MainProcSeen=0001-]   Args  = 5\r\n");
}

TEST_F(ScriptLogTest, OperandsErrorsAndBlockJumps) {
  ScenarioBuilder b;
  // These are the operands the Op command reads below; the new context starts process 0 right at
  // them.
  b.Imm(4).Lit("s");
  WriteScenario(1, b);
  ScriptContext& ctx = Build();
  g_DebugSettings.LogProcNo = 5;  // error lines are written whatever the filter
  ResetDebugLogState();
  platform::SetScriptedAnswers({MsgBoxResult::Cancel, MsgBoxResult::Cancel});
  ctx.TraceCommand("Bad");
  ctx.ReportError("same");
  ctx.ReportError("same");  // logged once
  g_DebugSettings.LogProcNo = -2;
  ctx.TraceCommand("Op");
  ctx.ReadInt();
  char s[8];
  ctx.ReadStr(s);
  WriteDebugLog(0, 0);
  ctx.TraceCommand("if{");
  TraceAppendOffset(20);
  // One WriteDebugLog follows, yet two lines are expected: the opening if{ with offset 20 and the
  // closing }(if) with offset 40.
  TraceBlockJump("if", 40);
  WriteDebugLog(0, 0);
  const std::string loc = "[Proc=0000 Seen0001 -MainProcSeen=0001-]";
  // The trace keeps a separator before each operand; the log drops the first one and puts brackets
  // around the list. The error line takes part in the same numbering but carries no location.
  EXPECT_EQ(Log(), "0000000000,000,ErrMessage,same\r\n"
                   "0000000001,000," + loc + "   Op( 4; \"s\" )\r\n"
                   "0000000002,000," + loc + "   if{ -0000000020- \r\n"
                   "0000000003,000," + loc + "   }(if) -0000000040- \r\n");
}

TEST_F(ScriptLogTest, BeyondItsSizeTheLogMovesToTheSecondFileAndStartsAnew) {
  auto read = [](int n) {
    std::vector<uint8_t> bytes;
    fs::ReadWholeFile(DebugLogPath(n), bytes);
    return std::string(bytes.begin(), bytes.end());
  };
  g_DebugSettings.LogProcNo = -2;
  // Every line here is about 65 bytes: First makes 65, still under 100, and Second brings the file
  // to 131. The size is checked before writing, so only Third triggers the move.
  g_DebugSettings.LogFileSizeLimit = 100;
  Command(0, "First");
  Command(0, "Second");  // the file holds 1 line (< 100 bytes) when this is written
  const std::string before = Log();
  ASSERT_GT(before.size(), 100u);
  EXPECT_NE(before.find("   Second"), std::string::npos);
  Command(0, "Third");  // over the limit: rotated first, then written
  EXPECT_EQ(read(2), before);
  // Cut at the first comma, so the comparison leaves the running number out.
  EXPECT_EQ(Log().substr(Log().find(',')), ",000,[Proc=0000 Seen0001 -MainProcSeen=0001-]   Third\r\n");
  EXPECT_TRUE(Boxes().empty());

  // A copy that fails shows the empty box; the log goes on in a fresh file.
  Command(0, "Fourth");
  std::filesystem::remove(fs::ResolveHostPath(DebugLogPath(2)));
  // A directory with content at the second file's path cannot be replaced by a file, which forces
  // the copy to fail. The old file has to be removed first to make room for it.
  std::filesystem::create_directories(fs::ResolveHostPath(DebugLogPath(2)) + "/blocked");
  platform::SetScriptedAnswers({MsgBoxResult::Ok});
  Command(0, "Fifth");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Log().find("   Fifth"), std::string::npos);
  // The old lines are dropped even though the copy failed, so the log cannot keep growing past its
  // limit.
  EXPECT_EQ(Log().find("   Fourth"), std::string::npos);
}

TEST_F(ScriptLogTest, TextLogRing) {
  g_DebugSettings.TextLog.assign(5, TextLogEntry{});
  g_DebugSettings.TextLogIndex = 0;
  // TextLogIndex names the newest entry. msg1 fills the empty entry 0, msg2 to msg5 take 1 to 4,
  // and msg6 wraps round to overwrite entry 0, leaving msg2 as the oldest.
  for (int i = 1; i <= 6; ++i) ctx_->TextLogAddEntry(("msg" + std::to_string(i)).c_str());
  auto entry = [](size_t i) { return U(g_DebugSettings.TextLog[i].data()); };
  EXPECT_EQ(g_DebugSettings.TextLogIndex, 0);
  EXPECT_EQ(entry(0),
            "シナリオ番号：0001\r\n行番号：-1\r\n音声キャラ番号：\r\n音声ファイル：\r\n"
            "キャラ名：\r\nテキスト：msg6\r\n");
  EXPECT_NE(entry(1).find("msg2"), std::string::npos);
  // The text goes onto the newest entry ahead of its closing line break, giving msg6more and not a
  // new line.
  TextLogAppendLine("more");
  EXPECT_NE(entry(0).find("msg6more\r\n"), std::string::npos);
  ctx_->TextLogAddEntry(nullptr);  // the next entry is emptied
  EXPECT_EQ(g_DebugSettings.TextLogIndex, 1);
  EXPECT_TRUE(entry(1).empty());
}

// --- two threads ------------------------------------------------------------------

TEST_F(ScriptRuntimeTest, AuxiliaryThreadKeepsItsOwnExecutionState) {
  ScenarioBuilder b;
  // Both processes run this same scenario, but each has its own offset into it.
  b.Imm(11).Imm(22);
  ScriptContext& ctx = Load(b);
  ASSERT_TRUE(ctx.StartProcess(4, 1, ""));
  DebugOn();
  ctx.SetCurrentProcess(0);
  ctx.TraceCommand("Main");
  EXPECT_EQ(ctx.ReadInt(), 11);
  std::string auxArgs;
  std::thread aux([&] {
    // Gives the thread its own current process and trace; the checks after the join show that the
    // main thread's process 0 and command Main were left alone.
    ExecStateScope scope;
    ctx.SetCurrentProcess(4);
    ctx.TraceCommand("Aux");
    ctx.ReadInt();
    ctx.ReadInt();
    // Copied into a string of the outer function while the thread's own state still exists.
    auxArgs = CurrentTrace().Args;
  });
  // Joining first makes auxArgs readable without a lock and shows the main state after the other
  // thread has done all its work.
  aux.join();
  EXPECT_EQ(auxArgs, "; 11; 22");
  EXPECT_EQ(ctx.CurrentProcess(), 0);
  EXPECT_STREQ(CurrentTrace().Command, "Main");
  EXPECT_EQ(ctx.ReadInt(), 22);  // process 0 goes on where it stood
  EXPECT_STREQ(CurrentTrace().Args, "; 11; 22");
}

}  // namespace
}  // namespace zavo
