// Arithmetic expressions and conditions: flat lists of terms and operator
// bytes, parentheses as nested lists, evaluated in passes from left to right.
#include <array>
#include <cmath>
#include <cstdint>

#include "script/script_context.h"
#include "script/script_internal.h"

namespace zavo {

using script_detail::Fmt;

int32_t TruncateToInt32(double value) {
  // NaN fails both comparisons; so do the infinities and every value whose
  // truncation lies outside the 32-bit range.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return int32_t(value);
}

namespace {

enum ArithOp : uint8_t { OpEnd = 0, OpAdd, OpSub, OpMul, OpDiv, OpMod, OpAnd, OpOr, OpXor };

struct Term {
  double value;
  uint8_t op;  // the operator behind the term
};

struct TermList {
  std::array<Term, kMaxExpressionTerms> items;
  size_t count = 0;
};

bool InArithPass(uint8_t op, int pass) {
  return pass == 1 ? (op == OpAnd || op == OpOr || op == OpXor)
                   : (op == OpMul || op == OpDiv || op == OpMod);
}

}  // namespace

double ScriptContext::EvalArithAt(uint32_t nesting) {
  TermList in;
  bool modError = false;
  // Read the list; terms beyond the limit are read (to keep the code in
  // step) but left out.
  for (;;) {
    const uint8_t prefix = ReadRaw8();
    double value = 0;
    if (CurrentExec().ReadOverrun) return 0;
    if (prefix == 1) {
      if (nesting >= kMaxOperandNesting) {
        MarkOverrun();
        return 0;
      }
      value = EvalArithAt(nesting + 1);
    } else {
      value = double(ReadIntAt(0));
    }
    const uint8_t op = ReadRaw8();
    if (CurrentExec().ReadOverrun) return 0;
    if (in.count < in.items.size()) in.items[in.count++] = Term{value, op};
    if (op == OpEnd) break;
  }
  if (in.count == 0) return 0;
  in.items[in.count - 1].op = OpEnd;
  if (in.count == 1) return in.items[0].value;

  // Passes 1 (& | ^) and 2 (* / %): chains of the pass's operators fold
  // left to right into one value.
  TermList* source = &in;
  TermList passOut[2];
  for (int pass = 1; pass <= 2; ++pass) {
    TermList& out = passOut[pass - 1];
    const TermList& src = *source;
    size_t i = 0;
    while (i < src.count) {
      if (!InArithPass(src.items[i].op, pass)) {
        out.items[out.count++] = src.items[i++];
        continue;
      }
      double acc = src.items[i].value;
      while (i + 1 < src.count && InArithPass(src.items[i].op, pass)) {
        const double rhs = src.items[i + 1].value;
        switch (src.items[i].op) {
          case OpAnd: acc = double(TruncateToInt32(acc) & TruncateToInt32(rhs)); break;
          case OpOr: acc = double(TruncateToInt32(acc) | TruncateToInt32(rhs)); break;
          case OpXor: acc = double(TruncateToInt32(acc) ^ TruncateToInt32(rhs)); break;
          case OpMul: acc = acc * rhs; break;
          case OpDiv: acc = acc / rhs; break;
          case OpMod: {
            const int32_t a = TruncateToInt32(acc);
            const int32_t b = TruncateToInt32(rhs);
            // A zero divisor and INT32_MIN % -1 have no result: a script
            // error, and the remainder counts as 0.
            if (b == 0 || (a == INT32_MIN && b == -1)) {
              modError = true;
              acc = 0;
            } else {
              acc = double(a % b);
            }
            break;
          }
          default: break;
        }
        ++i;
      }
      out.items[out.count++] = Term{acc, src.items[i].op};
      ++i;
    }
    source = &out;
    if (out.count == 1) break;
  }
  if (modError) ReportError(Sjis("剰余演算の右辺が不正です（０による剰余など）"));

  // Pass 3: + and -, left to right; a term behind any other operator is
  // left out.
  const TermList& last = *source;
  double result = last.items[0].value;
  for (size_t k = 1; k < last.count; ++k) {
    const uint8_t op = last.items[k - 1].op;
    if (op == OpAdd) result += last.items[k].value;
    else if (op == OpSub) result -= last.items[k].value;
  }
  return result;
}

double ScriptContext::EvalArith() {
  ExecState& e = CurrentExec();
  ++e.OperandReaderDepth;
  const double value = EvalArithAt(0);
  if (--e.OperandReaderDepth == 0) AppendTraceArg(Fmt("%d", TruncateToInt32(value)));
  return value;
}

int32_t ScriptContext::EvalConditionAt(uint32_t nesting) {
  struct CondTerm {
    int32_t value;
    uint8_t op;
  };
  std::array<CondTerm, kMaxExpressionTerms> in;
  size_t n = 0;
  for (;;) {
    const uint8_t prefix = ReadRaw8();
    int32_t value = 0;
    if (CurrentExec().ReadOverrun) return 0;
    if (prefix == 1) {
      if (nesting >= kMaxOperandNesting) {
        MarkOverrun();
        return 0;
      }
      value = EvalConditionAt(nesting + 1);
    } else {
      value = ReadIntAt(0);
    }
    const uint8_t op = ReadRaw8();
    if (CurrentExec().ReadOverrun) return 0;
    if (n < in.size()) in[n++] = CondTerm{value, op};
    if (op == 0) break;
  }
  if (n == 0) return 0;
  in[n - 1].op = 0;
  if (n == 1) return in[0].value != 0 ? 1 : 0;

  auto isCompare = [](uint8_t op) { return op >= 1 && op <= 6; };
  auto compare = [](int32_t a, int32_t b, uint8_t op) {
    switch (op) {
      case 1: return a == b;
      case 2: return a != b;
      case 3: return a < b;
      case 4: return a > b;
      case 5: return a <= b;
      default: return a >= b;
    }
  };
  // Comparisons: a chain a < b < c means a < b and b < c.
  std::array<CondTerm, kMaxExpressionTerms> out;
  size_t m = 0;
  size_t i = 0;
  while (i < n) {
    if (!isCompare(in[i].op)) {
      out[m++] = CondTerm{in[i].value != 0 ? 1 : 0, in[i].op};
      ++i;
      continue;
    }
    int32_t run = 1;
    while (i + 1 < n && isCompare(in[i].op)) {
      run &= compare(in[i].value, in[i + 1].value, in[i].op) ? 1 : 0;
      ++i;
    }
    out[m++] = CondTerm{run, in[i].op};
    ++i;
  }
  // Logic: && and || with one precedence, left to right.
  int32_t result = out[0].value;
  for (size_t k = 1; k < m; ++k) {
    const uint8_t op = out[k - 1].op;
    if (op == 7) result = (result != 0 && out[k].value != 0) ? 1 : 0;
    else if (op == 8) result = (result != 0 || out[k].value != 0) ? 1 : 0;
  }
  return result;
}

int32_t ScriptContext::EvalCondition() {
  ExecState& e = CurrentExec();
  ++e.OperandReaderDepth;
  const int32_t value = EvalConditionAt(0);
  if (--e.OperandReaderDepth == 0) AppendTraceArg(Fmt("%d", value));
  return value;
}

}  // namespace zavo
