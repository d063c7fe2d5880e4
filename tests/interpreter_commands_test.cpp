// Waits and counters, variables, arithmetic and strings, and the debug
// commands, executed command by command in process 0 of a real context.
#include <gtest/gtest.h>

#include "support/game_folder.h"
#include "support/script_errors.h"
#include "support/script_fixture.h"
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/renderer.h"
#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/strformat.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "script/assembler.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/game_clock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

std::vector<std::string>& g_errors = test::ScriptErrors();

// The literals here are UTF-8, while ToFullWidthText works on cp932 bytes, so its inputs and
// expected results are converted first.
std::string Sjis(const char* utf8) { return cp932::FromUtf8(utf8); }

class InterpreterCommandsTest : public test::ScriptCommandTest {
 protected:
  InterpreterCommandsTest() : ScriptCommandTest("cmd") {}
};

// --- integers -----------------------------------------------------------

TEST_F(InterpreterCommandsTest, IntegerCommandsTable) {
  struct Case {
    const char* line;  // writes DI[index]
    int index;
    int32_t expected;
  };
  // Integer commands wrap to 32 bits: 65536 * 65537 is 2^32 + 65536, which leaves 65536. Division
  // truncates towards zero, so -7 / 2 gives -3. Longer expressions differ: 7 / 2 * 2 is 3.5 * 2 =
  // 7, where integer steps would give 6, and 6000000001 becomes INT32_MIN instead of wrapping.
  // Circle and angle results are cut, not rounded: 70.71 becomes 70. With a last argument of 1 the
  // angle counts in tenths of a degree, so 450 stands for 45 and 449 for 44.9.
  const std::vector<Case> cases = {
      {"DI[0] = -12", 0, -12},
      {"DI[1] = 2147483647 + 1", 1, INT32_MIN},
      {"DI[2] = -2147483648 - 1", 2, INT32_MAX},
      {"DI[3] = 65536 * 65537", 3, 65536},
      {"DI[4] = -7 / 2", 4, -3},
      {"DI[5] = -7 % 2", 5, -1},
      {"DI[6] = 12 & 10", 6, 8},
      {"@0x0b0e DI[7], 12, 10", 7, 14},
      {"DI[8] = 12 ^ 10", 8, 6},
      {"DI[9] = 7 / 2 * 2", 9, 7},  // expression command: double precision
      {"DI[10] = 3000000000 * 2 + 1", 10, INT32_MIN},  // out of range
      {"CircleX DI[11], 100, 45, 0", 11, 70},
      {"CircleY DI[12], 100, 45, 0", 12, -70},
      {"CircleX DI[13], 100, 450, 1", 13, 70},
      {"CircleX DI[14], 100, 90, 0", 14, 0},
      {"CircleY DI[15], 100, 90, 0", 15, -99},
      {"CircleX DI[16], 100, 180, 0", 16, -99},
      {"Angle DI[17], 0, 0, 0, -10, 0", 17, 270},
      {"Angle DI[18], 0, 0, -10, 0, 0", 18, 179},
      {"Angle DI[19], 0, 0, 10, 0, 0", 19, 0},
      {"Angle DI[20], 0, 0, 10, 10, 0", 20, 44},
      {"Angle DI[21], 0, 0, 10, 10, 1", 21, 449},
      {"mdpL DI[22], 1234, 2", 22, 12},
      {"mdpR DI[23], 12, 2", 23, 1200},
      {"mdpR DI[24], 12, 0", 24, 12},
      {"mdpR DI[25], 5, 40", 25, INT32_MIN},  // 10^40 overflows single precision
      {"GetSysModeNo DI[26]", 26, 7},
      {"CircleX DI[27], 100, 45, 99", 27, 100},
  };
  std::string source;
  for (const Case& c : cases) source += std::string(c.line) + "\n";
  ScriptContext& ctx = Load(source);
  Run(int(cases.size()));
  for (const Case& c : cases) EXPECT_EQ(ctx.DI[c.index], c.expected) << c.line;
  EXPECT_TRUE(g_errors.empty());
}

// Each of the six commands divides by zero or divides INT32_MIN by -1, whose quotient does not fit
// in 32 bits. DI[31] is not written here, so it is still 0 when it serves as a divisor.
TEST_F(InterpreterCommandsTest, UndefinedQuotientsAreScriptErrorsWithResultZero) {
  const std::vector<std::string> lines = {
      "DI[0] = 5 / 0", "DI[1] = -2147483648 / -1", "DI[2] = 5 % 0", "DI[3] = -2147483648 % -1",
      "DI[4] = 5 % DI[31]",  // an expression whose right side is 0
  };
  std::string source;
  for (const std::string& l : lines) source += l + "\n";
  source += "DI[5] = DI[31] + 1 - 2 * 3 % DI[31]\n";
  ScriptContext& ctx = Load(source);
  // The slots start at 99, so a 0 found later must have been stored by the failing command.
  for (int i = 0; i < 6; ++i) ctx.DI[i] = 99;
  Run(6);
  // Only the four lines with literal operands are checked for 0; for the two that read DI[31] just
  // the error is counted.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx.DI[i], 0) << lines[i];
  EXPECT_EQ(g_errors.size(), 6u);
  EXPECT_EQ(ctx.QuitByte.load(), 0);
}

// An index held in a variable is known only when the command runs, so the check has to happen
// there. DI[10], DI[5] are valid bounds in reverse order and fill slots 5 to 10. The next two
// HenSetRange lines fail, on bounds from different banks and on index 1000.
TEST_F(InterpreterCommandsTest, VariableIndicesAreChecked) {
  ScriptContext& ctx = Load(
      "DI[DT[0]] = 5\n"
      "HenSetRange DI[10], DI[5], 7\n"
      "HenSetRange DI[2], DG[3], 1\n"
      "HenSetRange DI[0], DI[DT[0]], 1\n"
      "SI[DT[0]] = \"x\"\n"
      "DI[1] = DI[DT[0]] + 1\n");
  ctx.DT[0] = 1000;
  Run(6);
  // DI[0] and DI[2] stay 0, so a rejected range writes nothing. DI[1] becomes 1 because reading a
  // bad index reports an error and yields 0, to which the command still adds 1.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ctx.DI[i], i >= 5 && i <= 10 ? 7 : i == 1 ? 1 : 0) << i;
  EXPECT_EQ(ctx.DG[3], 0);
  EXPECT_EQ(g_errors.size(), 5u);  // all but the good HenSetRange
}

TEST_F(InterpreterCommandsTest, RandStaysInItsRangeAndEndsOverTheWholeSpan) {
  struct Range {
    int64_t a, b;
  };
  // The bounds are inclusive and may come in either order: 5, 1 gives 1 to 5. Equal bounds leave a
  // single value.
  const std::vector<Range> ranges = {{5, 1}, {3, 3}, {-2, 2}};
  std::string source;
  // The commands are laid out in rounds, one per range, and the loop that runs them must follow
  // the same order.
  for (int i = 0; i < 200; ++i) {
    for (size_t r = 0; r < ranges.size(); ++r) {
      source += "RAND DI[" + std::to_string(r) + "], " + std::to_string(ranges[r].a) + ", " +
                std::to_string(ranges[r].b) + "\n";
    }
  }
  // Spans that overflow 32 bits: they must end and stay in range.
  source += "RAND DI[10], -2147483648, 2147483647\n";
  source += "RAND DI[11], -2147483648, 2147483645\n";
  source += "RAND DI[12], -2147483648, 2147483646\n";
  source += "RAND DI[13], 2147483647, -2147483648\n";
  ScriptContext& ctx = Load(source);
  std::vector<std::set<int32_t>> seen(ranges.size());
  for (int i = 0; i < 200; ++i) {
    for (size_t r = 0; r < ranges.size(); ++r) {
      ctx.ExecuteCommand(0);
      const int32_t v = ctx.DI[r];
      EXPECT_GE(v, std::min(ranges[r].a, ranges[r].b));
      EXPECT_LE(v, std::max(ranges[r].a, ranges[r].b));
      seen[r].insert(v);
    }
  }
  // Two hundred even draws from five values miss one of them with a chance of about 2 in 10^19, so
  // the full count can be demanded.
  EXPECT_EQ(seen[0].size(), 5u);
  EXPECT_EQ(seen[1], std::set<int32_t>{3});
  EXPECT_EQ(seen[2].size(), 5u);
  const uint32_t before = Offset();
  Run(4);
  // Each RAND takes 17 bytes, 2 for the opcode and 5 for each of three operands. An advance of 68
  // bytes shows that all four commands finished.
  EXPECT_EQ(Offset() - before, 4u * (2 + 5 + 5 + 5));
  EXPECT_LE(ctx.DI[11], 2147483645);
  EXPECT_LE(ctx.DI[12], 2147483646);
}

// --- strings ------------------------------------------------------------

TEST_F(InterpreterCommandsTest, StringCommandsTable) {
  // In cp932 a kana takes two bytes, so this text is 1 + 124 * 2 = 249 bytes, as much as a string
  // slot keeps. With one byte more in front, the last kana no longer fits and is dropped whole,
  // leaving 248 bytes.
  const std::string kana124 = [] {
    std::string s = "a";
    for (int i = 0; i < 124; ++i) s += "あ";
    return s;
  }();
  // An empty expectedUtf8 selects the DI check, so a case cannot ask for an empty SI text.
  struct Case {
    std::string line;  // writes SI[index] or DI[index]
    int index;
    std::string expectedUtf8;  // for SI; empty for DI cases
    int32_t expectedInt;
  };
  // Order matters: later lines read SI[0] and SI[6] as earlier ones left them. The last strcmp
  // case needs bytes compared as unsigned, since 0x81 is 129 and greater than the 97 of a, but
  // negative as a signed char.
  const std::vector<Case> cases = {
      {"SI[0] = \"abc\"", 0, "abc", 0},
      {"SI[0] = SI[0] + \"de\"", 0, "abcde", 0},
      {"SetStrNum SI[1], -2147483648", 1, "-2147483648", 0},
      {"SetStrNumZ SI[2], -45", 2, "－４５", 0},
      {"StrPrintf SI[3], \"%03d/%s/%x\", 7, SI[0], 255", 3, "007/abcde/ff", 0},
      {"StrPrintfZ SI[4], \"A%d ｱﾞ\\\"\", 12", 4, "Ａ１２　ア゛″", 0},
      {"StrPrintfZ SI[5], \"ab\\R\", 0", 5, "ａｂ￥Ｒ", 0},
      {"StrPrintfZ SI[5], \"ab\\x0acd\"", 5, "ａｂ", 0},
      {"SI[6] = \"" + kana124 + "\"", 6, kana124, 0},
      {"SI[7] = \"a\" + SI[6]", 7, "a" + kana124.substr(0, kana124.size() - 3), 0},
      {"StrPrintf SI[1], \"%s%s\", SI[6], SI[6]", 1, kana124, 0},
      {"strcmp DI[0], \"ab\", \"abc\"", 0, "", -1},
      {"strcmp DI[1], \"abc\", \"abc\"", 1, "", 0},
      {"strcmp DI[2], \"b\", \"abc\"", 2, "", 1},
      {"strcmp DI[3], \"\\x81\\x40\", \"a\"", 3, "", 1},
  };
  std::string source;
  for (const Case& c : cases) source += c.line + "\n";
  ScriptContext& ctx = Load(source);
  for (const Case& c : cases) {
    // SI[0], SI[1] and SI[5] are written more than once, so each result is checked before the next
    // command runs.
    ctx.ExecuteCommand(0);
    if (c.expectedUtf8.empty()) {
      EXPECT_EQ(ctx.DI[c.index], c.expectedInt) << c.line;
    } else {
      const char* slot = ctx.SI[c.index].data();
      EXPECT_EQ(cp932::ToUtf8(slot), c.expectedUtf8) << c.line;
      EXPECT_LT(strnlen(slot, kStringSlotSize), kStringSlotSize);
    }
  }
  EXPECT_TRUE(g_errors.empty());
}

TEST(StrFormat, ConversionsTable) {
  auto I = [](int32_t v) { FormatArg a; a.Int = v; return a; };
  auto S = [](const char* s) { FormatArg a; a.IsString = true; a.Str = s; return a; };
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    std::string expected;
  };
  // A number given to %s prints as decimal text, and a string given to %d counts as 0. A star
  // takes its width or precision from the arguments: 4, 1 under %*d gives three spaces and 1. A %c
  // without an argument writes a NUL byte, so that expected text needs its length of 5 spelled
  // out.
  const std::vector<Case> cases = {
      {"%d|%i", {I(-5), I(6)}, "-5|6"},
      {"[%5d][%-5d][%05d][%+d][% d]", {I(42), I(42), I(-42), I(3), I(3)},
       "[   42][42   ][-0042][+3][ 3]"},
      {"%x %X %#x %o %#o %u", {I(255), I(255), I(255), I(8), I(8), I(-1)},
       "ff FF 0xff 10 010 4294967295"},
      {"[%.3d][%.0d][%8.3d]", {I(7), I(0), I(-7)}, "[007][][    -007]"},
      {"[%s][%.2s][%6s][%-4s]", {S("abc"), S("abc"), S("abc"), S("ab")},
       "[abc][ab][   abc][ab  ]"},
      {"%s|%d", {I(-12), S("9")}, "-12|0"},  // mismatched types, taken as read
      {"%d,%s,%c.", {}, std::string("0,,\0.", 5)},  // missing arguments
      {"%c%c", {I('h'), I('i')}, "hi"},
      {"%*d|%-*d|%.*d", {I(4), I(1), I(3), I(2), I(2), I(5)}, "   1|2  |05"},
      {"%ld %lld %hd %I64d", {I(1), I(2), I(3), I(4)}, "1 2 3 4"},
      {"100%% %n %f %p %", {I(1), I(2)}, "100% %n %f %p %"},
      {"%s", {S("%d%s%n")}, "%d%s%n"},  // an argument is never a format
  };
  for (const Case& c : cases) EXPECT_EQ(FormatScriptText(c.format, c.args), c.expected) << c.format;
  // Width and precision are part of the format text, so the output has to be capped; without a cap
  // this line would build a text of nearly 1 GB.
  EXPECT_EQ(FormatScriptText("%999999999d", {I(1)}).size(), kFormatOutputMax);
  EXPECT_EQ(FormatScriptText("%.2000000000d", {I(1)}).size(), kFormatOutputMax);
}

TEST(StrFormat, FullWidthConversion) {
  EXPECT_EQ(cp932::ToUtf8(ToFullWidthText(Sjis("Az09 ~'\\ｱﾝﾟ。漢"), 249)), "Ａｚ０９　～’￥アン゜。漢");
  // A lead byte without its second byte ends the text.
  EXPECT_EQ(ToFullWidthText(std::string("a\x82", 2), 249), Sjis("ａ"));
  // Never more than the room, and never half a character.
  EXPECT_EQ(ToFullWidthText("abc", 5), Sjis("ａｂ"));
}

// --- waits ----------------------------------------------------------------

TEST_F(InterpreterCommandsTest, WaitRunsOnTheWaitClock) {
  Load("Wait 1000\nWait 0\nWait -1\n");
  const uint32_t start = Offset();
  // A command that has to wait makes Step return false and leaves the offset on itself, so the
  // next pass runs the same command again.
  EXPECT_FALSE(Step());
  EXPECT_EQ(Offset(), start);
  EXPECT_EQ(MainWaitFlag.load(), 1);
  EXPECT_EQ(Main().WaitRunning, 1);
  Advance(400);
  EXPECT_FALSE(Step());
  // 400 + 599 is 999, one short of the limit; the wait ends when the clock reaches exactly 1000.
  Advance(599);
  EXPECT_FALSE(Step());
  Advance(1);
  EXPECT_TRUE(Step());
  EXPECT_EQ(MainWaitFlag.load(), 0);
  EXPECT_EQ(Main().WaitRunning, 0);
  EXPECT_FALSE(Main().WaitClock.IsRunning());
  EXPECT_TRUE(Step());  // Wait 0 ends on its first pass
  EXPECT_FALSE(Step());  // a negative time waits until skipped
  Advance(1000);
  EXPECT_FALSE(Step());
  SkipActive = 1;
  EXPECT_TRUE(Step());
}

TEST_F(InterpreterCommandsTest, WaitEndConditionsTable) {
  struct Case {
    const char* command;
    std::function<void()> press;  // after the first pass
    bool ends;
    uint8_t clickAfter;
  };
  // The NotSkip forms ignore SkipActive, and a plain Wait ignores an advance request.
  // DebugAutoAdvance at 1 ends StopInput but not WaitInput, which ends at 3. A plain Wait leaves
  // the earlier click in ClickFlag, while the input waits that end leave 0; clickAfter is not
  // looked at where ends is false.
  const std::vector<Case> cases = {
      {"Wait", [] { SkipActive = 1; }, true, 1},
      {"WaitNotSkip", [] { SkipActive = 1; }, false, 0},
      {"Wait", [] { AdvanceRequest = 1; }, false, 0},
      {"WaitInput", [] { AdvanceRequest = 1; }, true, 0},
      {"WaitInput", [] { ClickFlag = 1; }, true, 0},
      {"WaitInput", [] { DebugAutoAdvance = 3; }, true, 0},
      {"WaitInput", [] { DebugAutoAdvance = 1; }, false, 0},
      {"WaitInputNotSkip", [] { SkipActive = 1; }, false, 0},
      {"WaitInputNotSkip", [] { ClickFlag = 1; }, true, 0},
      {"StopInput", [] { ClickFlag = 1; }, true, 0},
      {"StopInput", [] { SkipActive = 1; }, true, 0},
      {"StopInput", [] { DebugAutoAdvance = 1; }, true, 0},
      {"StopInput", [] { AutoModeState = 3; }, true, 0},
      {"StopInputNotSkip", [] { SkipActive = 1; }, false, 0},
      {"StopInputNotSkip", [] { AdvanceRequest = 1; }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Flags set by one case must not reach the next: the third case expects a plain Wait to go on,
    // which the SkipActive of the second would end.
    ClearInputAfterError();
    ClickFlag = 1;  // a click from before the wait never ends it
    DebugAutoAdvance = 0;
    AutoModeState = 0;
    // Only the timed commands take a duration. The test never advances the clock, so the 5000
    // cannot run out and the press alone decides.
    const bool timed = std::string(c.command).find("Stop") == std::string::npos;
    Load(std::string(c.command) + (timed ? " 5000" : "") + "\n");
    EXPECT_FALSE(Step());
    c.press();
    EXPECT_EQ(Step(), c.ends);
    EXPECT_EQ(MainWaitFlag.load(), c.ends ? 0 : 1);
    if (c.ends) {
      EXPECT_EQ(ClickFlag.load(), c.clickAfter);
    }
    if (!c.ends && !timed) {
      // The first-pass marker is shared by all processes: end the wait.
      ClickFlag = 1;
      EXPECT_TRUE(Step());
    }
    ctx_.reset();
  }
  // WaitInput does not consume the advance press that ended it (the
  // command cycle ages it from 1 to 2 before the command runs).
  AdvanceRequest = 1;
  Load("WaitInput 100\n");
  EXPECT_TRUE(Step());
  EXPECT_EQ(AdvanceRequest.load(), 2);
}

// With AutoModeRunning set, the first pass puts AutoModeState at 1, and the wait ends once the
// state reads 3. The test writes the 3 itself.
TEST_F(InterpreterCommandsTest, StopInputArmsTheAutoMode) {
  Load("StopInput\n");
  AutoModeRunning = 1;
  EXPECT_FALSE(Step());
  EXPECT_EQ(AutoModeState.load(), 1);
  AutoModeState = 3;
  EXPECT_TRUE(Step());
  // The wait takes the advance; left at 3 it would end every later wait.
  EXPECT_EQ(AutoModeState.load(), 0);
}

TEST_F(InterpreterCommandsTest, EffectWaitsAndLoop) {
  Load("WaitEffect\nD_WaitEffectInput\nD_WaitEffectInputNotSkip\nLoop\n");
  // The counts are per process. WaitEffect in process 0 ends when entry 0 reaches 0, although
  // entry 5 still holds 1.
  EffectProcCounts[0] = 2;
  EffectProcCounts[5] = 1;
  EXPECT_FALSE(Step());
  EXPECT_EQ(MainWaitFlag.load(), 1);
  EffectProcCounts[0] = 0;
  EXPECT_TRUE(Step());
  EffectProcCounts[0] = 1;
  EXPECT_FALSE(Step());
  EXPECT_EQ(EffectStopFlags[5].load(), 0);
  AdvanceRequest = 1;  // a click while effects run: every process's effects jump to their end
  EXPECT_TRUE(Step());
  for (size_t p = 0; p < kProcessCount; ++p) EXPECT_EQ(EffectStopFlags[p].load(), 1) << p;
  AdvanceRequest = 0;
  SkipActive = 1;
  EXPECT_FALSE(Step());  // NotSkip: skipping does not end it
  DebugAutoAdvance = 3;
  EXPECT_TRUE(Step());
  // Cleared by hand so that the last check shows that Loop does not raise the flag, unlike the
  // waits.
  MainWaitFlag = 0;
  const uint32_t loop = Offset();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Step());
  EXPECT_EQ(Offset(), loop);
  EXPECT_EQ(MainWaitFlag.load(), 0);
}

// --- count clocks -------------------------------------------------------

TEST_F(InterpreterCommandsTest, CountClockCommands) {
  ScriptContext& ctx = Load(
      "CountPouse 1\n"
      "CountStart\n"
      "Count 1000\n"
      "CountNotSkip 2000\n"
      "GetCountTime DI[0]\n"
      "CountXspeed 500\n"
      "GetCountTime DI[1]\n"
      "CountPouse 1\n"
      "GetCountTime DI[2]\n"
      "Count 5000\n"
      "GetCountTime DI[3]\n"
      "CountPouse 0\n"
      "SetCountTime 100\n"
      "GetCountTimeEx 0, DI[4]\n"
      "GetCountTimeEx 300, DI[5]\n"
      "CountPouseEx 300, 1\n"
      "CountXspeedEx -1, 1\n"
      "SetCountTimeEx 9, 5\n"
      "CountInput 100000\n"
      "GetCountTime DI[6]\n"
      "CountStop\n"
      "CountNotSkip 200000\n");
  ctx.DI[5] = 99;
  EXPECT_TRUE(Step());
  EXPECT_EQ(Main().CountRunning, 0);  // pausing a stopped clock does nothing
  EXPECT_TRUE(Step());
  EXPECT_EQ(Main().CountRunning, 1);
  Advance(300);
  EXPECT_FALSE(Step());
  EXPECT_EQ(MainWaitFlag.load(), 1);
  SkipActive = 1;
  EXPECT_TRUE(Step());  // skipped at 300: the clock is moved on to 1000
  EXPECT_EQ(MainWaitFlag.load(), 0);
  EXPECT_FALSE(Step());  // CountNotSkip waits on while skipping
  // The skipped Count left the clock at 1000, so reaching 2000 takes 1000 more, and 999 is one
  // short.
  Advance(999);
  EXPECT_FALSE(Step());
  Advance(1);
  EXPECT_TRUE(Step());
  SkipActive = 0;
  Run(2);
  // At a speed of 500, an advance of 1000 adds only 500, taking the count from 2000 to 2500.
  Advance(1000);
  Run(1);
  EXPECT_EQ(ctx.DI[0], 2000);
  EXPECT_EQ(ctx.DI[1], 2500);  // half speed
  Run(1);
  // CountRunning is 0 when stopped, 1 when running and 2 when paused.
  EXPECT_EQ(Main().CountRunning, 2);
  Advance(1000);
  EXPECT_TRUE(Step());
  EXPECT_EQ(ctx.DI[2], 2500);  // paused
  EXPECT_TRUE(Step());  // Count on a paused clock ends at once and sets the time
  Run(3);
  // The half speed outlasts both the pause and the new time: 50 at half speed add 25 to 100, which
  // gives 125.
  Advance(50);
  Run(5);
  EXPECT_EQ(ctx.DI[3], 5000);
  EXPECT_EQ(ctx.DI[4], 125);
  EXPECT_EQ(ctx.DI[5], 0);  // no such process: its time reads 0
  EXPECT_FALSE(Step());
  // A CountInput ended by a press also moves the clock on to its target, hence the 100000 in
  // DI[6].
  AdvanceRequest = 1;
  EXPECT_TRUE(Step());
  Run(2);
  EXPECT_EQ(ctx.DI[6], 100000);
  EXPECT_EQ(Main().CountRunning, 0);
  EXPECT_TRUE(Step());  // a stopped clock never waits
  EXPECT_TRUE(g_errors.empty());
}

// A jump to a label stops the running count clock, as it stops the wait
// clock: the time stays where the jump found it, and a Count after it on
// the stopped clock ends at once.
TEST_F(InterpreterCommandsTest, AJumpStopsTheCountClock) {
  ScriptContext& ctx = Load(
      "CountStart\n"
      "GetCountTime DI[0]\n"
      "JumpLabel 1, \"there\"\n"
      "there:\n"
      "GetCountTime DI[1]\n"
      "Count 100000\n");
  Run(1);
  Advance(200);
  Run(2);
  EXPECT_EQ(Main().CountRunning, 0);
  // If the clock still ran, DI[1] would read 500 instead of 200.
  Advance(300);
  Run(1);
  EXPECT_EQ(ctx.DI[0], 200);
  EXPECT_EQ(ctx.DI[1], 200);
  EXPECT_TRUE(Step());
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(InterpreterCommandsTest, SharedCountClock) {
  ScriptContext& ctx = Load(
      "AllCountPouse 1\n"
      "AllCountStart\n"
      "AllCountXspeed 2000\n"
      "GetAllCountTime DI[0]\n"
      "AllCountPouse 1\n"
      "GetAllCountTime DI[1]\n"
      "AllCountPouse 0\n"
      "SetAllCountTime -50\n"
      "GetAllCountTime DI[2]\n"
      "AllCountStop\n"
      "AllCountStart\n"
      "GetAllCountTime DI[3]\n");
  Run(1);
  EXPECT_EQ(ctx.AllCountState, 0);
  Run(1);
  EXPECT_EQ(ctx.AllCountState, 1);
  // 200 at normal speed and then 100 at double speed add up to 400.
  Advance(200);
  Run(1);
  Advance(100);
  Run(2);
  EXPECT_EQ(ctx.AllCountState, 2);
  Advance(500);
  Run(3);
  // Still at double speed, 10 add 20 to -50, so DI[2] reads -30.
  Advance(10);
  Run(2);
  EXPECT_EQ(ctx.AllCountState, 0);
  Run(1);
  Advance(10);
  Run(1);
  EXPECT_EQ(ctx.DI[0], 400);
  EXPECT_EQ(ctx.DI[1], 400);
  EXPECT_EQ(ctx.DI[2], -30);
  EXPECT_EQ(ctx.DI[3], 10);  // started anew at normal speed
}

TEST_F(InterpreterCommandsTest, SetDispFpsNeverDividesByZero) {
  // The interval is 1000 / fps in whole numbers: 30 gives 33 and 2000 gives 0. Rates of zero and
  // below give 0 as well.
  const std::vector<std::pair<int64_t, uint32_t>> cases = {{30, 33}, {0, 0}, {-1, 0}, {1000, 1}, {2000, 0}};
  std::string source;
  for (const auto& c : cases) source += "SetDispFPS " + std::to_string(c.first) + "\n";
  Load(source);
  for (const auto& c : cases) {
    g_Renderer.DispFpsInterval = 77;
    Run(1);
    EXPECT_EQ(g_Renderer.DispFpsInterval, c.second) << c.first;
  }
  // g_Renderer outlives the test, so the 0 of the last case must not stay behind.
  g_Renderer.DispFpsInterval = 16;
}

// --- debug commands -----------------------------------------------------

TEST_F(InterpreterCommandsTest, DebugMessageOnlyInDebugMode) {
  // The first message runs outside debug mode and must pass without a box or a cleared input flag;
  // the second, the same command, shows one. DI[0] = 1 shows that the script goes on after the
  // box.
  ScriptContext& ctx = Load("DebugMessage \"check\"\nDebugMessage \"check\"\nDI[0] = 1\n");
  SkipActive = 1;
  AdvanceRequest = 1;
  EXPECT_TRUE(Step());
  EXPECT_TRUE(platform::ShownMessageBoxes().empty());
  EXPECT_EQ(SkipActive.load(), 1);
  // Not compared with 1, because the command cycle ages a press from 1 to 2 before the command
  // runs.
  EXPECT_NE(AdvanceRequest.load(), 0);
  DebugOn();
  EXPECT_TRUE(Step());
  ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(platform::ShownMessageBoxes()[0], "DebugMessage: check");
  EXPECT_EQ(SkipActive.load(), 0);  // the box ends skipping and forgets the press
  EXPECT_EQ(AdvanceRequest.load(), 0);
  Run(1);
  EXPECT_EQ(ctx.DI[0], 1);
}

TEST_F(InterpreterCommandsTest, CalculationsTraceTheirResult) {
  Load("DI[0] = 40 + 2\n");
  DebugOn();
  Run(1);
  // The result is appended to the command text, and Args lists the target before the operands.
  EXPECT_STREQ(CurrentTrace().Command, "Num + Num  = 42");
  EXPECT_STREQ(CurrentTrace().Args, "; DI[0]; 40; 2");
}

}  // namespace
}  // namespace zavo
