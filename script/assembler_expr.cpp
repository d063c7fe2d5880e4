// The assembler's expression stage: a C-like parser (C precedence, left
// associativity) and the encoders that flatten its tree into the engine's
// arithmetic and condition lists, whose operators bind differently.
#include <string>

#include "script/assembler_internal.h"

namespace zavo::asm_detail {

namespace {

constexpr const char* kArithOps[] = {"+", "-", "*", "/", "%", "&", "|", "^"};
constexpr const char* kCompareOps[] = {"==", "!=", "<", ">", "<=", ">="};

int BinaryPrecedence(std::string_view op) {
  if (op == "||") return 1;
  if (op == "&&") return 2;
  if (op == "|") return 3;
  if (op == "^") return 4;
  if (op == "&") return 5;
  if (op == "==" || op == "!=") return 6;
  if (op == "<" || op == ">" || op == "<=" || op == ">=") return 7;
  if (op == "+" || op == "-") return 8;
  if (op == "*" || op == "/" || op == "%") return 9;
  return 0;
}

// C-like expression parser (C precedence and left associativity).
class ExprParser {
 public:
  explicit ExprParser(Lexer& lex) : lex_(lex) {}

  NodePtr Parse() {
    NodePtr n = ParseBinary(1);
    if (!lex_.AtEnd()) Fail("unexpected '" + std::string(lex_.Rest().substr(0, 20)) + "' in an expression");
    return n;
  }

 private:
  std::string PeekOperator() {
    static constexpr const char* kOps[] = {"||", "&&", "==", "!=", "<=", ">=", "<", ">", "|",
                                           "^",  "&",  "+",  "-",  "*",  "/",  "%"};
    for (const char* op : kOps) {
      if (lex_.StartsWith(op)) return op;
    }
    return {};
  }

  NodePtr ParseBinary(int minPrec) {
    NodePtr left = ParseUnary();
    for (;;) {
      std::string op = PeekOperator();
      int prec = op.empty() ? 0 : BinaryPrecedence(op);
      if (prec < minPrec || prec == 0) return left;
      lex_.Accept(op);
      NodePtr right = ParseBinary(prec + 1);
      auto n = std::make_unique<Node>();
      n->type = Node::Binary;
      n->op = op;
      n->a = std::move(left);
      n->b = std::move(right);
      left = std::move(n);
    }
  }

  NodePtr ParseUnary() {
    if (++depth_ > kMaxParseDepth) Fail("expression nested too deeply");
    NodePtr n = ParseUnaryInner();
    --depth_;
    return n;
  }

  NodePtr ParseUnaryInner() {
    if (lex_.Peek() == '!' && !lex_.StartsWith("!=")) {
      lex_.Accept("!");
      auto n = std::make_unique<Node>();
      n->type = Node::Not;
      n->a = ParseUnary();
      return n;
    }
    if (lex_.Peek() == '-' && !lex_.PeekNumber()) {
      lex_.Accept("-");
      auto n = std::make_unique<Node>();
      n->type = Node::Neg;
      n->a = ParseUnary();
      return n;
    }
    if (lex_.Accept("(")) {
      NodePtr n = ParseBinary(1);
      if (!lex_.Accept(")")) Fail("')' is missing in an expression");
      return n;
    }
    auto n = std::make_unique<Node>();
    n->leaf = lex_.ParseOperand();
    if (n->leaf.kind == Operand::Label) Fail("a label cannot stand in an expression");
    return n;
  }

  Lexer& lex_;
  int depth_ = 0;
};

int CompareOpIndex(std::string_view op) {
  for (int i = 0; i < 6; ++i) {
    if (op == kCompareOps[i]) return i;
  }
  return -1;
}

// The engine's arithmetic levels: + - 1, * / % 2, & | ^ 3 (all left to right).
int EngineArithLevel(std::string_view op) {
  int i = ArithOpIndex(op);
  return i < 2 ? 1 : i < 5 ? 2 : 3;
}

// One flat list being written: counts its terms and knows its nesting depth.
struct ListWriter {
  ListWriter(std::vector<uint8_t>& bytes, int nesting) : out(bytes), depth(nesting) {
    if (depth > kMaxNesting) Fail("more than " + std::to_string(kMaxNesting) + " nested parts in one expression");
  }
  void Term() {
    if (++terms > kMaxTerms) Fail("more than " + std::to_string(kMaxTerms) + " terms in one list");
  }
  std::vector<uint8_t>& out;
  const int depth;
  size_t terms = 0;
};

// Emits n into a flat list where the surrounding operators need a node of at
// least engine level ctx; anything binding looser becomes a sub-expression.
void FlattenArith(const Node& n, int ctx, ListWriter& list) {
  if (n.type == Node::Leaf) {
    if (!IsIntOperand(n.leaf)) Fail("arithmetic works on numbers and integer variables only");
    list.Term();
    list.out.push_back(0);
    list.out.insert(list.out.end(), n.leaf.bytes.begin(), n.leaf.bytes.end());
    return;
  }
  if (n.type == Node::Not) Fail("'!' belongs in conditions, not in arithmetic");
  if (n.type == Node::Binary && ArithOpIndex(n.op) < 0) {
    Fail("'" + n.op + "' belongs in conditions, not in arithmetic");
  }
  // Negation is written as 0 - x.
  const int level = n.type == Node::Neg ? 1 : EngineArithLevel(n.op);
  if (level < ctx) {
    list.Term();
    list.out.push_back(1);
    EncodeArithList(n, list.out, list.depth + 1);
    return;
  }
  if (n.type == Node::Neg) {
    list.Term();
    list.out.push_back(0);
    uint8_t zero[5] = {0, 0, 0, 0, 0};
    list.out.insert(list.out.end(), zero, zero + 5);
    list.out.push_back(2);
    FlattenArith(*n.a, level + 1, list);
    return;
  }
  FlattenArith(*n.a, level, list);
  list.out.push_back(static_cast<uint8_t>(ArithOpIndex(n.op) + 1));
  FlattenArith(*n.b, level + 1, list);
}


bool IsCompare(const Node& n) { return n.type == Node::Not || (n.type == Node::Binary && CompareOpIndex(n.op) >= 0); }
bool IsLogic(const Node& n) { return n.type == Node::Binary && (n.op == "&&" || n.op == "||"); }

// A term of a condition: an integer operand, or a sub-condition.
void CondTerm(const Node& n, ListWriter& list) {
  list.Term();
  if (n.type == Node::Leaf) {
    if (!IsIntOperand(n.leaf)) Fail("a condition compares numbers and integer variables only");
    list.out.push_back(0);
    list.out.insert(list.out.end(), n.leaf.bytes.begin(), n.leaf.bytes.end());
    return;
  }
  list.out.push_back(1);
  EncodeCondList(n, list.out, list.depth + 1);
}

// The engine reads comparisons as chains and && || at one level from left to
// right; the source means C. Operands of a comparison that are not plain
// values, and a right-hand side of && or || that is itself && or ||, become
// sub-conditions.
void FlattenCond(const Node& n, ListWriter& list) {
  if (n.type == Node::Neg || (n.type == Node::Binary && !IsCompare(n) && !IsLogic(n))) {
    Fail("a condition cannot compute ('" + (n.type == Node::Neg ? std::string("-") : n.op) +
         "'); compute the value into a variable first");
  }
  if (n.type == Node::Leaf) {
    CondTerm(n, list);
    return;
  }
  if (n.type == Node::Not) {  // !x is x == 0
    CondTerm(*n.a, list);
    list.out.push_back(1);
    Node zero;
    zero.leaf.bytes = {0, 0, 0, 0, 0};
    CondTerm(zero, list);
    return;
  }
  if (IsCompare(n)) {
    CondTerm(*n.a, list);
    list.out.push_back(static_cast<uint8_t>(CompareOpIndex(n.op) + 1));
    CondTerm(*n.b, list);
    return;
  }
  FlattenCond(*n.a, list);
  list.out.push_back(n.op == "&&" ? 7 : 8);
  if (IsLogic(*n.b)) {
    CondTerm(*n.b, list);
  } else {
    FlattenCond(*n.b, list);
  }
}

}  // namespace

NodePtr ParseExpression(Lexer& lex) { return ExprParser(lex).Parse(); }

int ArithOpIndex(std::string_view op) {
  for (int i = 0; i < 8; ++i) {
    if (op == kArithOps[i]) return i;
  }
  return -1;
}

void EncodeArithList(const Node& n, std::vector<uint8_t>& out, int depth) {
  ListWriter list(out, depth);
  FlattenArith(n, 1, list);
  out.push_back(0);
}

void EncodeCondList(const Node& n, std::vector<uint8_t>& out, int depth) {
  ListWriter list(out, depth);
  FlattenCond(n, list);
  out.push_back(0);
}

}  // namespace zavo::asm_detail
