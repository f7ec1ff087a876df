// Expression evaluation for #if, #elif, #eval and the $ directives: at most 64 values and
// 64 operators, each carrying its parenthesis depth, reduced operator by operator in order
// of depth and priority. Every value has an integer part (64 bits, wrapping as cpp does)
// and a float part.
#include <cstring>

#include "botlib/bl_precomp_local.h"

namespace {

// Both arrays have a fixed size, so evaluating allocates nothing itself; AddValue and AddOperator
// fail the expression once an array is full.
constexpr int MAX_VALUES = 64;
constexpr int MAX_OPERATORS = 64;

// The integer and float parts are computed side by side, and the evaluation's mode says which one
// decides a division or a condition. The integer-only operators leave f as it was.
struct value_t {
  int64_t i;
  double f;
  int depth;
};

// Parentheses need no entries of their own, because each operator remembers how deep it stood and
// depth is compared before priority.
struct operator_t {
  int op;
  int priority;
  int depth;
};

// A higher number binds tighter, in the order of C: in 1 + 2 * 3 the 15 of * beats the 14 of +. A
// new operator needs a case here, in IsUnary or IsBinary, and in Apply.
int Priority(int op) {
  switch (op) {
    case P_LOGIC_NOT:
    case P_BIN_NOT: return 16;
    case P_MUL:
    case P_DIV:
    case P_MOD: return 15;
    case P_ADD:
    case P_SUB: return 14;
    case P_LOGIC_AND: return 7;
    case P_LOGIC_OR: return 6;
    case P_LOGIC_GEQ:
    case P_LOGIC_LEQ:
    case P_LOGIC_GREATER:
    case P_LOGIC_LESS: return 12;
    case P_LOGIC_EQ:
    case P_LOGIC_UNEQ: return 11;
    case P_BIN_AND: return 10;
    case P_BIN_XOR: return 9;
    case P_BIN_OR: return 8;
    case P_RSHIFT:
    case P_LSHIFT: return 13;
    case P_QUESTIONMARK:
    case P_COLON: return 5;
    default: return 0;
  }
}

// Minus is not listed: Parse folds a leading minus into the number that follows, so it is never
// stored as an operator with one operand.
bool IsUnary(int op) { return op == P_LOGIC_NOT || op == P_BIN_NOT; }

// ? and : count as binary because each stands between two values, though Reduce removes a
// different value for ?.
bool IsBinary(int op) {
  switch (op) {
    case P_MUL: case P_DIV: case P_MOD: case P_ADD: case P_SUB: case P_LOGIC_AND:
    case P_LOGIC_OR: case P_LOGIC_GEQ: case P_LOGIC_LEQ: case P_LOGIC_EQ: case P_LOGIC_UNEQ:
    case P_LOGIC_GREATER: case P_LOGIC_LESS: case P_RSHIFT: case P_LSHIFT: case P_BIN_AND:
    case P_BIN_OR: case P_BIN_XOR: case P_QUESTIONMARK: case P_COLON:
      return true;
    default:
      return false;
  }
}

// Apply changes only the integer part for these, so Parse refuses them in a float expression.
bool IsIntegerOnly(int op) {
  return op == P_RSHIFT || op == P_LSHIFT || op == P_MOD || op == P_BIN_AND || op == P_BIN_OR ||
         op == P_BIN_XOR || op == P_BIN_NOT;
}

// Closes the gap by moving the later items down one place: removing index 1 of 4 moves 2 items. T
// must be trivially copyable and at must be below *count.
template <class T>
void RemoveAt(T* items, int* count, int at) {
  memmove(items + at, items + at + 1, static_cast<size_t>(*count - at - 1) * sizeof(T));
  (*count)--;
}

// The state of one evaluation: Parse fills both arrays in reading order, then Reduce shrinks them
// until no operator is left and the result stands in values[0].
struct evaluation_t {
  precomp_source_t* source = nullptr;
  int integer = 1;
  value_t values[MAX_VALUES];
  int numValues = 0;
  operator_t ops[MAX_OPERATORS];
  int numOps = 0;

  bool AddValue(int64_t i, double f, int depth) {
    if (numValues >= MAX_VALUES) {
      Precomp_Error(source, "out of value space\n");
      return false;
    }
    values[numValues++] = {i, f, depth};
    return true;
  }

  bool AddOperator(int op, int depth) {
    if (numOps >= MAX_OPERATORS) {
      Precomp_Error(source, "out of operator space\n");
      return false;
    }
    ops[numOps++] = {op, Priority(op), depth};
    return true;
  }

  bool Parse(const lex_token_t* tokens);
  bool Apply(value_t* left, const value_t* right, int op, bool* gotCondition, value_t* condition);
  bool Reduce();
};

// Checks the order of values and operators while storing them; parentheses only change depth.
// lastWasValue tells a subtraction from a sign, and negative holds a sign until its number comes.
bool evaluation_t::Parse(const lex_token_t* tokens) {
  int depth = 0;
  bool lastWasValue = false;
  bool negative = false;
  for (const lex_token_t* t = tokens; t; t = t->next) {
    switch (t->type) {
      case TOKEN_NAME: {
        if (lastWasValue || negative) {
          Precomp_Error(source, "syntax error in #if/#elif");
          return false;
        }
        if (strcmp(t->text, "defined")) {
          Precomp_Error(source, "undefined name %s in #if/#elif", t->text);
          return false;
        }
        // This moves the loop's own t, so the case must end on the last token it used; the loop
        // then steps to the one after it.
        t = t->next;
        bool parenthesis = false;
        if (t && !strcmp(t->text, "(")) {
          parenthesis = true;
          t = t->next;
        }
        if (!t || t->type != TOKEN_NAME) {
          Precomp_Error(source, "defined without name in #if/#elif");
          return false;
        }
        // The answer is stored as 1 or 0 in both parts, so "defined" works in either mode.
        const int defined = Precomp_FindHashedDefine(source->defineHash, t->text) != nullptr;
        if (!AddValue(defined, defined, depth)) {
          return false;
        }
        if (parenthesis) {
          t = t->next;
          if (!t || strcmp(t->text, ")")) {
            Precomp_Error(source, "defined without ) in #if/#elif");
            return false;
          }
        }
        lastWasValue = true;
        break;
      }
      case TOKEN_NUMBER: {
        if (lastWasValue) {
          Precomp_Error(source, "syntax error in #if/#elif");
          return false;
        }
        const int64_t i = static_cast<int64_t>(t->intValue);
        const double f = t->floatValue;
        // The sign goes into the value itself: 2 - -3 is stored as the values 2 and -3 with a
        // single operator, and gives 5.
        if (!AddValue(negative ? -i : i, negative ? -f : f, depth)) {
          return false;
        }
        lastWasValue = true;
        negative = false;
        break;
      }
      case TOKEN_PUNCT: {
        const int op = t->subtype;
        // A sign must be followed directly by a number, so -(3) and - -3 are refused.
        if (negative) {
          Precomp_Error(source, "misplaced minus sign in #if/#elif");
          return false;
        }
        // A parenthesis leaves lastWasValue alone, so the * in (1 + 2) * 3 still finds a value
        // before it.
        if (op == P_PARENTHESESOPEN) {
          depth++;
          break;
        }
        if (op == P_PARENTHESESCLOSE) {
          if (--depth < 0) {
            Precomp_Error(source, "too many ) in #if/#elsif");
            return false;
          }
          break;
        }
        if (!integer && IsIntegerOnly(op)) {
          Precomp_Error(source, "illigal operator %s on floating point operands\n", t->text);
          return false;
        }
        if (op == P_INC || op == P_DEC) {
          Precomp_Error(source, "++ or -- used in #if/#elif");
          break;
        }
        if (IsUnary(op)) {
          if (lastWasValue) {
            Precomp_Error(source, "! or ~ after value in #if/#elif");
            return false;
          }
        } else if (op == P_SUB && !lastWasValue) {
          negative = true;
          break;
        } else if (IsBinary(op)) {
          if (!lastWasValue) {
            Precomp_Error(source, "operator %s after operator in #if/#elif", t->text);
            return false;
          }
        } else {
          Precomp_Error(source, "invalid operator %s in #if/#elif", t->text);
          return false;
        }
        if (!AddOperator(op, depth)) {
          return false;
        }
        lastWasValue = false;
        break;
      }
      default:
        Precomp_Error(source, "unknown %s in #if/#elif", t->text);
        return false;
    }
  }
  // lastWasValue starts out false, so an empty token list is refused here as well.
  if (!lastWasValue) {
    Precomp_Error(source, "trailing operator in #if/#elif");
    return false;
  }
  if (depth) {
    Precomp_Error(source, "too many ( in #if/#elif");
    return false;
  }
  return true;
}

// Integer arithmetic wraps (it runs on unsigned 64-bit words) and never traps: a division
// or remainder of the minimum by -1 gives what the wrapped arithmetic gives.
bool evaluation_t::Apply(value_t* left, const value_t* right, int op, bool* gotCondition, value_t* condition) {
  // Overflow wraps on these unsigned copies, while it is undefined on int64_t. A unary operator
  // comes with a null right, and then b is 0.
  const uint64_t a = static_cast<uint64_t>(left->i);
  const uint64_t b = right ? static_cast<uint64_t>(right->i) : 0;
  switch (op) {
    case P_BIN_NOT: left->i = static_cast<int64_t>(~a); break;
    case P_LOGIC_NOT:
      left->i = !left->i;
      left->f = !left->f;
      break;
    case P_MUL:
      left->i = static_cast<int64_t>(a * b);
      left->f *= right->f;
      break;
    case P_DIV:
      // Each mode tests its own divisor: a float expression may divide by a fraction.
      if (integer ? right->i == 0 : right->f == 0) {
        Precomp_Error(source, "divide by zero in #if/#elif\n");
        return false;
      }
      // In a float expression the divisor's integer part can be 0 although the division is valid.
      // For 1 / 0.5, with 0 as the integer part of 0.5, the integer result becomes 0 and the float
      // result 2.
      if (right->i == 0) {
        left->i = 0;
      } else if (right->i == -1) {
        // The minimum divided by -1 does not fit in int64_t and can trap; 0 - a wraps back to the
        // minimum, and for other values it is the plain negation, as in 7 / -1 = -7.
        left->i = static_cast<int64_t>(0 - a);
      } else {
        left->i /= right->i;
      }
      left->f /= right->f;
      break;
    case P_MOD:
      if (right->i == 0) {
        Precomp_Error(source, "divide by zero in #if/#elif\n");
        return false;
      }
      // Division by -1 leaves no remainder, so the answer is given without the operation that can
      // trap for the minimum.
      left->i = right->i == -1 ? 0 : left->i % right->i;
      break;
    case P_ADD:
      left->i = static_cast<int64_t>(a + b);
      left->f += right->f;
      break;
    case P_SUB:
      left->i = static_cast<int64_t>(a - b);
      left->f -= right->f;
      break;
    case P_LOGIC_AND:
      left->i = left->i && right->i;
      left->f = left->f && right->f;
      break;
    case P_LOGIC_OR:
      left->i = left->i || right->i;
      left->f = left->f || right->f;
      break;
    case P_LOGIC_GEQ:
      left->i = left->i >= right->i;
      left->f = left->f >= right->f;
      break;
    case P_LOGIC_LEQ:
      left->i = left->i <= right->i;
      left->f = left->f <= right->f;
      break;
    case P_LOGIC_EQ:
      left->i = left->i == right->i;
      left->f = left->f == right->f;
      break;
    case P_LOGIC_UNEQ:
      left->i = left->i != right->i;
      left->f = left->f != right->f;
      break;
    case P_LOGIC_GREATER:
      left->i = left->i > right->i;
      left->f = left->f > right->f;
      break;
    case P_LOGIC_LESS:
      left->i = left->i < right->i;
      left->f = left->f < right->f;
      break;
    // Masking keeps the shift count in 0 to 63, because larger counts are undefined; a count of 64
    // acts as 0. The left shift below runs on the unsigned copy so that bits may leave at the top.
    case P_RSHIFT: left->i >>= (b & 63); break;
    case P_LSHIFT: left->i = static_cast<int64_t>(a << (b & 63)); break;
    case P_BIN_AND: left->i = static_cast<int64_t>(a & b); break;
    case P_BIN_OR: left->i = static_cast<int64_t>(a | b); break;
    case P_BIN_XOR: left->i = static_cast<int64_t>(a ^ b); break;
    case P_QUESTIONMARK:
      // Only one condition can wait at a time, so a second ? before the : is refused.
      if (*gotCondition) {
        Precomp_Error(source, "? after ? in #if/#elif");
        return false;
      }
      *condition = *left;
      *gotCondition = true;
      break;
    case P_COLON:
      if (!*gotCondition) {
        Precomp_Error(source, ": without ? in #if/#elif");
        return false;
      }
      // By now left is the value after the ? and right the one after the :. In 0 ? 2 : 3 the saved
      // condition is 0, so 3 is copied over the 2.
      if (integer ? condition->i == 0 : condition->f == 0) {
        left->i = right->i;
        left->f = right->f;
      }
      *gotCondition = false;
      break;
    default: break;
  }
  return true;
}

// Each round applies one operator and removes it, so there are at most as many rounds as
// operators. For 1 + 2 * 3 the first round turns 2 * 3 into 6 and the second gives 7.
bool evaluation_t::Reduce() {
  bool gotCondition = false;
  value_t condition = {};
  while (numOps > 0) {
    // Move right while the next operator binds tighter: deeper in parentheses, or at the
    // same depth with a strictly higher priority.
    int o = 0;
    // v is the index of the operator's left or only operand. It grows by one for each binary
    // operator passed, since only those have a value of their own on the left: in a && !b the ! is
    // reached with v = 1, which is b.
    int v = 0;
    for (; o + 1 < numOps; o++) {
      const operator_t& cur = ops[o];
      const operator_t& next = ops[o + 1];
      // The >= takes the left one of two equal operators first, so 10 - 4 - 3 becomes 6 - 3 = 3.
      // In 2 * (3 + 4) the + is deeper and goes before the *, giving 14.
      if (cur.depth > next.depth || (cur.depth == next.depth && cur.priority >= next.priority)) {
        break;
      }
      if (!IsUnary(cur.op)) {
        v++;
      }
      if (v >= numValues) {
        Precomp_Error(source, "mising values in #if/#elif");
        return false;
      }
    }
    const int op = ops[o].op;
    const bool unary = IsUnary(op);
    // A binary operator needs values at v and v + 1, a unary one only at v; this is checked before
    // either is handed to Apply.
    if (v >= numValues || (!unary && v + 1 >= numValues)) {
      Precomp_Error(source, "mising values in #if/#elif");
      return false;
    }
    if (!Apply(&values[v], unary ? nullptr : &values[v + 1], op, &gotCondition, &condition)) {
      return false;
    }
    // The operand of ? now lives in condition, so it is removed: 1 ? 2 : 3 goes from the values 1
    // 2 3 to 2 3, and the : works on that pair. The other binary operators leave their result in
    // the left value and drop the right one.
    if (op == P_QUESTIONMARK) {
      RemoveAt(values, &numValues, v);
    } else if (!unary) {
      RemoveAt(values, &numValues, v + 1);
    }
    RemoveAt(ops, &numOps, o);
  }
  return true;
}

}  // namespace

// Both results are set to 0 first and stay so on failure. The tokens are only read and remain the
// caller's to free.
int Precomp_EvaluateTokens(precomp_source_t* source, const lex_token_t* tokens, int64_t* intValue,
                           double* floatValue, int integer) {
  *intValue = 0;
  *floatValue = 0;
  evaluation_t e;
  e.source = source;
  e.integer = integer;
  // Reduce relies on the checks made by Parse, so it runs only after a complete parse.
  const bool ok = e.Parse(tokens) && e.Reduce();
  if (ok && e.numValues > 0) {
    *intValue = e.values[0].i;
    *floatValue = e.values[0].f;
  }
  return ok ? 1 : 0;
}
