// Variables, arithmetic and strings: clearing the banks, integer assignment
// and arithmetic (32-bit, wrapping), the random number, circle positions and
// directions, fixed-point scaling, and string assignment and formatting.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interpreter/commands.h"
#include "shell/message_text.h"
#include "interpreter/strformat.h"
#include "interpreter/traced_binding.h"
#include "platform/cp932.h"
#include "script/script_context.h"
#include "shell/process_state.h"
#include "shell/random.h"

namespace zavo {

namespace {

// The single-precision pi of the position and direction commands; exact
// right angles therefore come out just short.
constexpr double kPi = 3.1415927410125732;

// The string operands of a command are read into buffers of this size.
constexpr size_t kStrOperandSize = 260;


std::string Decimal(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  return text;
}

// Appends "  = result" to the command's trace (debug mode).
void TraceResult(int32_t value) {
  if (!DebugMode()) return;
  TraceAppendText(("  = " + Decimal(value)).c_str());
}

// 10 to the power decimals, in single precision.
float PowerOfTen(int32_t decimals) { return std::pow(10.0f, float(decimals)); }

// --- banks --------------------------------------------------------------

void InitDI(ScriptContext& ctx) { std::fill(ctx.DI.begin(), ctx.DI.end(), 0); }
void InitDG(ScriptContext& ctx) { std::fill(ctx.DG.begin(), ctx.DG.end(), 0); }
void InitDT(ScriptContext& ctx) { std::fill(ctx.DT.begin(), ctx.DT.end(), 0); }
void ClearSlots(std::vector<StringSlot>& bank) {
  for (StringSlot& slot : bank) slot[0] = '\0';
}
void InitSI(ScriptContext& ctx) { ClearSlots(ctx.SI); }
void InitSG(ScriptContext& ctx) { ClearSlots(ctx.SG); }
void InitST(ScriptContext& ctx) { ClearSlots(ctx.ST); }

// Every cell between two cells of one integer bank, both included, in either
// order. Two cells of different banks, or a cell outside its bank, are a
// script error and nothing is set.
void HenSetRange(ScriptContext& ctx) {
  uint8_t bankA = 0, bankB = 0;
  uint32_t indexA = 0, indexB = 0;
  const int kindA = ctx.ReadVarRef(bankA, indexA);
  const int kindB = ctx.ReadVarRef(bankB, indexB);
  const int32_t value = ctx.ReadInt();
  if (kindA != 1 || kindB != 1 || bankA != bankB) {
    ctx.ReportError(Sjis("HenSetRange：範囲の両端が同じ整数変数の中にありません"));
    return;
  }
  const uint32_t first = std::min(indexA, indexB);
  const uint32_t last = std::max(indexA, indexB);
  if (ctx.IntCell(bankA, last) == nullptr) {
    const char* names[3] = {"DI", "DG", "DT"};
    ctx.ReportError(Sjis("変数番号が範囲外です　『") + names[bankA] + "[" + Decimal(last) + "]" +
                    Sjis("』"));
    return;
  }
  for (uint32_t i = first; i <= last; ++i) *ctx.IntCell(bankA, i) = value;
}

// --- integers -----------------------------------------------------------

void Assign(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  *result = ctx.ReadInt();
}

// Reads the result variable and the two operands of a binary command.
struct Binary {
  int32_t* result;
  int32_t a;
  int32_t b;
};
Binary ReadBinary(ScriptContext& ctx) {
  Binary op{ctx.ReadIntVar(), 0, 0};
  op.a = ctx.ReadInt();
  op.b = ctx.ReadInt();
  return op;
}

void Store(int32_t* result, int32_t value) {
  *result = value;
  TraceResult(value);
}

void Add(ScriptContext& ctx) {
  const Binary op = ReadBinary(ctx);
  Store(op.result, int32_t(uint32_t(op.a) + uint32_t(op.b)));
}
void Subtract(ScriptContext& ctx) {
  const Binary op = ReadBinary(ctx);
  Store(op.result, int32_t(uint32_t(op.a) - uint32_t(op.b)));
}
void Multiply(ScriptContext& ctx) {
  const Binary op = ReadBinary(ctx);
  Store(op.result, int32_t(uint32_t(op.a) * uint32_t(op.b)));
}

// A zero divisor and -2147483648 / -1 have no 32-bit result: a script error,
// and the result is 0.
bool DivisionDefined(int32_t a, int32_t b) { return b != 0 && !(a == INT32_MIN && b == -1); }

void Divide(ScriptContext& ctx) {
  const Binary op = ReadBinary(ctx);
  if (!DivisionDefined(op.a, op.b)) {
    ctx.ReportError(Sjis("除算できません　『") + Decimal(op.a) + " / " + Decimal(op.b) + Sjis("』"));
    Store(op.result, 0);
    return;
  }
  Store(op.result, op.a / op.b);
}
void Remainder(ScriptContext& ctx) {
  const Binary op = ReadBinary(ctx);
  if (!DivisionDefined(op.a, op.b)) {
    ctx.ReportError(Sjis("剰余を計算できません　『") + Decimal(op.a) + " % " + Decimal(op.b) +
                    Sjis("』"));
    Store(op.result, 0);
    return;
  }
  Store(op.result, op.a % op.b);
}
void BitAnd(ScriptContext& ctx) {
  const Binary op = ReadBinary(ctx);
  Store(op.result, op.a & op.b);
}
void BitOr(ScriptContext& ctx) {
  const Binary op = ReadBinary(ctx);
  Store(op.result, op.a | op.b);
}
void BitXor(ScriptContext& ctx) {
  const Binary op = ReadBinary(ctx);
  Store(op.result, op.a ^ op.b);
}

void Expression(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  *result = TruncateToInt32(ctx.EvalArith());
}

// A random integer from lo to hi, both included: a value drawn from up to 30
// random bits over hi - lo + 3 positions, redrawn when it lands on one of
// the two outer positions. The span is counted in 64 bits, so a range of
// nearly the whole 32-bit span neither divides by zero nor always lands on
// an outer position.
int32_t RandomInRange(int32_t a, int32_t b) {
  const int32_t lo = std::min(a, b);
  const int32_t hi = std::max(a, b);
  const uint64_t span = uint64_t(int64_t(hi) - int64_t(lo)) + 3;
  for (;;) {
    const unsigned s = unsigned(Random()) % 16;
    const uint32_t first = uint32_t(Random());
    const uint32_t second = uint32_t(Random());
    const uint32_t r = (first << s) | (second & ((1u << s) - 1));
    const uint32_t v = uint32_t(lo) + uint32_t(r % span);
    if (v == uint32_t(lo) || v == uint32_t(hi) + 2) continue;
    return int32_t(v - 1);
  }
}

void Rand(ScriptContext& ctx) {
  const Binary op = ReadBinary(ctx);
  Store(op.result, RandomInRange(op.a, op.b));
}

// The angle in degrees: angle, or angle / 10^decimals for decimals > 0.
double Degrees(int32_t angle, int32_t decimals) {
  if (decimals <= 0) return double(angle);
  return double(float(angle) / PowerOfTen(decimals));
}

void CircleX(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  const int32_t radius = ctx.ReadInt();
  const int32_t angle = ctx.ReadInt();
  const int32_t decimals = ctx.ReadInt();
  Store(result, TruncateToInt32(radius * std::cos(-Degrees(angle, decimals) * kPi / 180.0)));
}
void CircleY(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  const int32_t radius = ctx.ReadInt();
  const int32_t angle = ctx.ReadInt();
  const int32_t decimals = ctx.ReadInt();
  Store(result, TruncateToInt32(radius * std::sin(-Degrees(angle, decimals) * kPi / 180.0)));
}

void Angle(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  const int32_t x1 = ctx.ReadInt();
  const int32_t y1 = ctx.ReadInt();
  const int32_t x2 = ctx.ReadInt();
  const int32_t y2 = ctx.ReadInt();
  const int32_t decimals = ctx.ReadInt();
  double d = std::atan2(double(y2) - double(y1), double(x2) - double(x1)) * 180.0 / kPi;
  if (d < 0) d += 360.0;
  if (decimals > 0) d *= double(PowerOfTen(decimals));
  Store(result, TruncateToInt32(d));
}

void MdpL(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  const int32_t value = ctx.ReadInt();
  const int32_t decimals = ctx.ReadInt();
  Store(result, decimals > 0 ? TruncateToInt32(float(value) / PowerOfTen(decimals)) : value);
}
void MdpR(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  const int32_t value = ctx.ReadInt();
  const int32_t decimals = ctx.ReadInt();
  Store(result, decimals > 0 ? TruncateToInt32(float(value) * PowerOfTen(decimals)) : value);
}

// --- strings ------------------------------------------------------------

void SetStr(ScriptContext& ctx) {
  char* result = ctx.ReadStrVar();
  char text[kStrOperandSize];
  ctx.ReadStr(text);
  ScriptContext::StoreString(result, text);
}

void SetStrCat(ScriptContext& ctx) {
  char* result = ctx.ReadStrVar();
  char first[kStrOperandSize];
  char second[kStrOperandSize];
  ctx.ReadStr(first);
  ctx.ReadStr(second);
  ScriptContext::StoreString(result, std::string(first) + second);
}

void SetStrNum(ScriptContext& ctx) {
  char* result = ctx.ReadStrVar();
  ScriptContext::StoreString(result, Decimal(ctx.ReadInt()));
}

void SetStrNumZ(ScriptContext& ctx) {
  char* result = ctx.ReadStrVar();
  ScriptContext::StoreString(result, FullWidthNumber(ctx.ReadInt()));
}

// The most arguments a formatted text takes; further ones are read and
// left out.
constexpr size_t kMaxFormatArgs = 64;

// Reads the result variable, the format and the argument list, and formats.
std::string ReadAndFormat(ScriptContext& ctx, char*& result) {
  result = ctx.ReadStrVar();
  char format[kStrOperandSize];
  ctx.ReadStr(format);
  std::vector<FormatArg> args;
  while (CurrentExec().ReadOverrun == 0 && ctx.HasMoreArgs()) {
    FormatArg arg;
    char text[kStrOperandSize];
    arg.IsString = ctx.ReadIntOrStr(arg.Int, text, sizeof text) == 1;
    if (arg.IsString) arg.Str = text;
    if (args.size() < kMaxFormatArgs) args.push_back(std::move(arg));
  }
  return FormatScriptText(format, args);
}

void StrPrintf(ScriptContext& ctx) {
  char* result = nullptr;
  const std::string text = ReadAndFormat(ctx, result);
  ScriptContext::StoreString(result, text);
}

void StrPrintfZ(ScriptContext& ctx) {
  char* result = nullptr;
  const std::string text = ReadAndFormat(ctx, result);
  ScriptContext::StoreString(result, ToFullWidthText(text, kStringSlotSize - 1));
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0b00, InitDI>(),
    Bind<0x0b01, InitDG>(),
    Bind<0x0b02, InitDT>(),
    Bind<0x0b03, InitSI>(),
    Bind<0x0b04, InitSG>(),
    Bind<0x0b05, InitST>(),
    Bind<0x0b06, HenSetRange>(),
    Bind<0x0b07, Assign>(),
    Bind<0x0b08, Add>(),
    Bind<0x0b09, Subtract>(),
    Bind<0x0b0a, Multiply>(),
    Bind<0x0b0b, Divide>(),
    Bind<0x0b0c, Remainder>(),
    Bind<0x0b0d, BitAnd>(),
    Bind<0x0b0e, BitOr>(),
    Bind<0x0b0f, BitXor>(),
    Bind<0x0b10, Expression>(),
    Bind<0x0b11, Rand>(),
    Bind<0x0b12, CircleX>(),
    Bind<0x0b13, CircleY>(),
    Bind<0x0b14, Angle>(),
    Bind<0x0b15, MdpL>(),
    Bind<0x0b16, MdpR>(),
    Bind<0x0b17, SetStr>(),
    Bind<0x0b18, SetStrCat>(),
    Bind<0x0b19, SetStrNum>(),
    Bind<0x0b1a, SetStrNumZ>(),
    Bind<0x0b1b, StrPrintf>(),
    Bind<0x0b1c, StrPrintfZ>(),
};

}  // namespace

std::span<const CommandBinding> VariableCommandBindings() { return kBindings; }

}  // namespace zavo
