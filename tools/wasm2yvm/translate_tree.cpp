// Expression trees of the wasm operand stack: building them, folding constants and neutral
// operations, and the temporaries that make a tree safe to keep across statements.
#include "translate_function.h"

namespace wasm2yvm::translation {

// Keeps expression trees as nodes in one growing array, addressed by index, with -1 or another
// negative id for an absent child. The builders simplify what they can and end in Add, which sums
// up what a tree touches. Stabilize emits a tree into a temporary slot and leaves a read of that
// slot in its place, Dup makes a second use of a value, and Release gives up a tree that will not
// be used. Temporaries are reference counted: a slot starts with one reference, Dup adds one and
// Release takes one away.
int32_t Translator::AllocTemp() {
  for (size_t k = 0; k < tempRefs_.size(); k++) {
    // The first slot with no references is reused: counts of 1, 0, 2 give firstTemp_ + 1. The
    // frame grows only when none is free.
    if (tempRefs_[k] == 0) {
      tempRefs_[k] = 1;
      return firstTemp_ + static_cast<int32_t>(k);
    }
  }
  tempRefs_.push_back(1);
  return firstTemp_ + static_cast<int32_t>(tempRefs_.size() - 1);
}

int Translator::Add(Node node) {
  for (int* child : {&node.a, &node.b, &node.c}) {
    if (*child < 0) continue;
    // A child at the depth limit is emitted to a temporary, so the new tree starts again from a
    // shallow slot read. This bounds the recursion over trees.
    if (nodes_[*child].depth >= kMaxTreeDepth) Stabilize(*child);
    const Node c = nodes_[*child];
    node.locals |= c.locals;
    node.memory |= c.memory;
    node.globals |= c.globals;
    node.stack |= c.stack;
    node.helper |= c.helper;
    node.depth = std::max(node.depth, c.depth + 1);
  }
  nodes_.push_back(node);
  return static_cast<int>(nodes_.size() - 1);
}

int Translator::Const(uint32_t value) {
  Node n;
  n.kind = Kind::Const;
  n.value = static_cast<int32_t>(value);
  return Add(n);
}

// The extra flag separates temporaries from wasm locals in slots, which are not counted. The read
// takes over the reference that AllocTemp made and adds none.
int Translator::TempRead(int32_t slot) {
  Node n;
  n.kind = Kind::Slot;
  n.value = slot;
  n.extra = 1;
  return Add(n);
}

int Translator::Unary(Op op, int a) {
  Node n;
  n.kind = Kind::Unary;
  n.op = op;
  n.a = a;
  return Add(n);
}

int Translator::Binary(Op op, int a, int b) {
  if (nodes_[a].kind == Kind::Const && nodes_[b].kind == Kind::Const) {
    // Unsigned arithmetic wraps as wasm requires: 3 - 5 folds to 0xfffffffe. Shift counts are
    // masked because C++ leaves a shift by 32 or more undefined, so a count of 33 shifts by 1.
    const uint32_t x = static_cast<uint32_t>(nodes_[a].value), y = static_cast<uint32_t>(nodes_[b].value);
    switch (op) {
      case Op::IAdd: return Const(x + y);
      case Op::ISub: return Const(x - y);
      case Op::IMul: return Const(x * y);
      case Op::And: return Const(x & y);
      case Op::Or: return Const(x | y);
      case Op::Xor: return Const(x ^ y);
      case Op::Shl: return Const(x << (y & 31));
      case Op::Shr: return Const(x >> (y & 31));
      case Op::Sar: return Const(static_cast<uint32_t>(static_cast<int32_t>(x) >> (y & 31)));
      default: break;  // division keeps its run-time check; floats keep the bytecode's rounding
    }
  }
  // Booleans negated by xor with 1, as C's ! compiles.
  if (op == Op::Xor && IsConst(b, 1) && IsBoolean(a)) {
    return Not(a);
  }
  // Operations that leave their operand as it is, which the optimiser's output still has.
  const bool zeroIsNeutral = op == Op::IAdd || op == Op::ISub || op == Op::Or || op == Op::Xor ||
                             op == Op::Shl || op == Op::Shr || op == Op::Sar;
  if ((zeroIsNeutral && IsConst(b, 0)) || (op == Op::IMul && IsConst(b, 1)) ||
      (op == Op::And && IsConst(b, 0xffffffffu))) {
    return a;
  }
  if (op == Op::ISub && IsConst(a, 0)) return Unary(Op::INeg, b);
  Node n;
  n.kind = Kind::Binary;
  n.op = op;
  n.a = a;
  n.b = b;
  return Add(n);
}

int Translator::Compare(Op branch, int a, int b) {
  // A boolean tested against zero is itself for "not equal" and its negation for "equal", so no
  // second comparison is built.
  if (!IsFloatBranch(branch) && IsConst(b, 0) && IsBoolean(a)) {
    if (branch == Op::IfNe) return a;
    if (branch == Op::IfEq) return Not(a);
  }
  Node n;
  n.kind = Kind::Compare;
  n.op = branch;
  n.a = a;
  n.b = b;
  return Add(n);
}

// The operand must be a boolean, which the callers check first. Otherwise removing a double
// negation would be wrong: !!5 is 1, not 5.
int Translator::Not(int a) {
  const Node& x = nodes_[a];
  if (x.kind == Kind::Not) return x.a;
  // Integer comparisons can be flipped, less-than to greater-or-equal. Float ones cannot, since
  // with a NaN both would be false.
  if (x.kind == Kind::Compare && !IsFloatBranch(x.op)) {
    Node n = x;
    n.op = NegatedIntegerBranch(x.op);
    return Add(n);
  }
  Node n;
  n.kind = Kind::Not;
  n.a = a;
  return Add(n);
}

int Translator::Eqz(int a) {
  if (nodes_[a].kind == Kind::Const) return Const(nodes_[a].value == 0);
  if (IsBoolean(a)) return Not(a);
  return Compare(Op::IfEq, a, Const(0));
}

int Translator::Select(int a, int b, int condition) {
  // Only the first operand is emitted first: a call result on the operand stack may be there
  // and nowhere else.
  if (nodes_[b].stack) Stabilize(b);
  if (nodes_[condition].stack) Stabilize(condition);
  Node n;
  n.kind = Kind::Select;
  n.a = a;
  n.b = b;
  n.c = condition;
  return Add(n);
}

// A helper that is not linked is reported through Fail, but a node is still built, so callers
// always get a usable id.
int Translator::Call(Helper helper, int a, int b) {
  const int64_t callee = ctx_.helperFunction[static_cast<int>(helper)];
  if (callee < 0) {
    Fail(std::string("needs the runtime helper ") + HelperName(helper) + ", which the module does not link");
  } else {
    out_.calls.push_back(static_cast<uint32_t>(callee));
    out_.callDepth.push_back(static_cast<uint8_t>(std::min(loopDepth_, 255)));
  }
  Node n;
  n.kind = Kind::HelperCall;
  n.extra = static_cast<uint8_t>(helper);
  n.a = a;
  n.b = b;
  // Of the helpers only the f64 load is marked as reading memory, so that a later store flushes
  // it.
  n.memory = helper == Helper::F64Load;
  n.helper = true;
  return Add(n);
}

int Translator::LocalRead(uint32_t local, int word) {
  Node n;
  if (localSlot_[local] < 0) {
    n.kind = Kind::Param;
    n.value = static_cast<int32_t>(local);
  } else {
    n.kind = Kind::Slot;
    n.value = localSlot_[local] + word;
  }
  // Locals 64 apart share a bit, such as 3 and 67. A test of the mask may thus report a local that
  // is not read, but it cannot miss one that is.
  n.locals = uint64_t{1} << (local % 64);
  return Add(n);
}

bool Translator::IsBoolean(int id) const {
  const Node& n = nodes_[id];
  switch (n.kind) {
    case Kind::Compare:
    case Kind::Not:
      return true;
    case Kind::Const:
      return n.value == 0 || n.value == 1;
    case Kind::Binary:
      // Both sides must be 0 or 1 for the result to count. A boolean saved in a temporary is no
      // longer recognised, as slot reads fall to the default.
      return (n.op == Op::And || n.op == Op::Or) && IsBoolean(n.a) && IsBoolean(n.b);
    default:
      return false;
  }
}

// The caller's id is replaced, and the old one must not be used again, as its tree has been
// emitted.
void Translator::Stabilize(int& id) {
  if (IsStable(id)) return;
  const int32_t slot = AllocTemp();
  StoreSlot(slot, id);
  id = TempRead(slot);
}

// Returns a second id for the same value and may rewrite the first one, so call it before building
// anything on the original. Leaves are copied; a larger tree goes to a temporary first, and the
// recursion copies that read.
int Translator::Dup(int& id) {
  const Node n = nodes_[id];
  switch (n.kind) {
    case Kind::Const:
    case Kind::Param:
    case Kind::Global:
      return Add(n);
    case Kind::Slot:
      if (n.extra) Ref(n.value);
      return Add(n);
    default:
      Stabilize(id);
      return Dup(id);
  }
}

void Translator::Release(int id) {
  if (id < 0) return;
  const Node n = nodes_[id];
  if (n.kind == Kind::Slot && n.extra) Unref(n.value);
  // This value is already on the bytecode's operand stack, so giving it up takes an instruction,
  // unlike trees not yet emitted.
  if (n.kind == Kind::StackResult) Emit(Op::Drop);
  Release(n.a);
  Release(n.b);
  Release(n.c);
}

}  // namespace wasm2yvm::translation
