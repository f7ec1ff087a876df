// Translation of one WebAssembly function into bytecode.
//
// The wasm operand stack is followed symbolically: each entry is an expression tree that is
// emitted only where its value is consumed, so that operands land on the bytecode operand
// stack in the order its instructions want them (a store's address below its value, an offset
// added to the address). Trees are pure; statements (stores, local and global writes, calls,
// control flow) emit code at once, after first saving into temporaries the pending trees whose
// value the statement could change. Calls are statements too and start with an empty bytecode
// operand stack, so that recursion never piles values up on it; a call's result stays on the
// operand stack only when nothing is pending beneath it in the current block. Block results
// travel through frame temporaries, so every label is reached with an empty operand stack.
// The runtime helpers are the exception: they are leaf functions called from inside trees.
#include <algorithm>
#include <bit>
#include <cstring>

#include "translate.h"

namespace wasm2yvm {

const char* HelperName(Helper helper) {
  static const char* const kNames[] = {
      "__yvm_f64_load", "__yvm_f64_store", "__yvm_sqrtf", "__yvm_floorf", "__yvm_ceilf", "__yvm_truncf",
      "__yvm_nearestf", "__yvm_fminimumf", "__yvm_fmaximumf", "__yvm_clz", "__yvm_ctz", "__yvm_popcount",
      "__yvm_f32_to_u32",
  };
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Helper::Count));
  return kNames[static_cast<int>(helper)];
}

int HelperArguments(Helper helper) {
  return helper == Helper::F64Store || helper == Helper::Min || helper == Helper::Max ? 2 : 1;
}

namespace {

using yvm::Op;

constexpr int kMaxArguments = 61;  // the outgoing area and the scratch word stay below offset 256
// Limits that real functions stay far below: deeper trees are cut through temporaries (which
// also bounds what one tree pushes on the bytecode operand stack, about twice its depth, well
// inside the interpreter's 256 entries), and larger operand stacks or deeper nesting are
// refused.
constexpr int kMaxTreeDepth = 64;
constexpr size_t kMaxStack = 10000;
constexpr size_t kMaxNesting = 1000;

enum class Kind : uint8_t { Const, Slot, Param, Global, Load, Unary, Binary, Compare, Not, Select, HelperCall, StackResult };

struct Node {
  Kind kind = Kind::Const;
  Op op = Op::Nop;     // Load: the read; Unary, Binary: the operation; Compare: the branch opcode
  int32_t value = 0;   // Const: the word; Slot: the slot; Param: the index; Global: the address; Load: the offset
  uint8_t extra = 0;   // Slot: 1 for a temporary; Load: the sign extension; HelperCall: the helper
  int a = -1, b = -1, c = -1;
  // What the value depends on, to order it against statements.
  uint64_t locals = 0;  // bit (wasm local index % 64) for each local read
  bool memory = false;
  bool globals = false;
  bool stack = false;   // holds the call result that sits on the operand stack
  int depth = 1;        // of the tree, kept small so that walking it needs little stack
};

struct Value {
  ValType type = ValType::I32;
  int w[2] = {-1, -1};  // a tree per word: one, or two for i64 (low word first)
};

int Words(ValType type) { return type == ValType::I64 ? 2 : 1; }
bool IsFloat(ValType type) { return type == ValType::F32 || type == ValType::F64; }
bool IsFloatBranch(Op op) { return op >= Op::IfEqF && op <= Op::IfGeF; }

Op NegatedIntegerBranch(Op op) {
  switch (op) {
    case Op::IfEq: return Op::IfNe;
    case Op::IfNe: return Op::IfEq;
    case Op::IfLtS: return Op::IfGeS;
    case Op::IfGeS: return Op::IfLtS;
    case Op::IfLeS: return Op::IfGtS;
    case Op::IfGtS: return Op::IfLeS;
    case Op::IfLtU: return Op::IfGeU;
    case Op::IfGeU: return Op::IfLtU;
    case Op::IfLeU: return Op::IfGtU;
    case Op::IfGtU: return Op::IfLeU;
    default: return op;
  }
}

struct Frame {
  enum class Kind : uint8_t { Function, Block, Loop, If } kind = Kind::Block;
  int label = -1;      // a branch's target: the end, or the start of a loop
  int elseLabel = -1;  // if: the start of the else arm
  std::vector<ValType> results;
  size_t height = 0;   // the stack height at entry
  bool dead = false;   // opened in unreachable code and skipped whole
  bool reachableAtEntry = true;
  bool branched = false;
  bool sawElse = false;
  std::vector<int32_t> slots;  // the result words' temporaries, once something branches here
  std::vector<bool> assignedAtEntry;
  std::vector<bool> assignedAtEnd;
  bool endStateSet = false;
};

class Translator {
 public:
  Translator(const FunctionContext& context, uint32_t function, const Body& body, TranslatedFunction* out,
             std::string* error)
      : ctx_(context), m_(*context.module), function_(function), body_(body), out_(*out), error_(*error),
        type_(m_.TypeOf(function)) {}

  bool Run();

 private:
  // --- Failures
  bool Fail(const std::string& message) {
    if (!failed_) {
      failed_ = true;
      error_ = "function '" + m_.NameOf(function_) + "': " + message;
    }
    return false;
  }
  bool Invalid() { return Fail("invalid code (the operand stack or its types do not match)"); }
  bool Unsupported(uint16_t code, const char* what) {
    return Fail(std::string(what) + " (" + OpName(code) + ") is not supported");
  }

  // --- Code
  void Emit(Op op, int32_t operand = 0, Fix fix = Fix::None, int32_t ref = 0) {
    out_.body.push_back(VInstr{op, operand, fix, ref, false});
  }
  int NewLabel() {
    out_.labels.push_back(-1);
    return static_cast<int>(out_.labels.size() - 1);
  }
  void Bind(int label) { out_.labels[label] = static_cast<int32_t>(out_.body.size()); }
  void Goto(int label) {
    Emit(Op::Literal, 0, Fix::Label, label);
    Emit(Op::Goto);
  }
  void Trap() {
    Emit(Op::Literal, kNoInstruction);
    Emit(Op::Call);
  }
  int32_t SlotOffset(int32_t slot) const { return outBase_ + 4 * slot; }

  // --- Temporaries (frame slots after the locals), reference-counted by the trees reading them
  int32_t AllocTemp();
  void Ref(int32_t slot) { tempRefs_[slot - firstTemp_]++; }
  void Unref(int32_t slot) {
    int& refs = tempRefs_[slot - firstTemp_];
    if (refs > 0) refs--;
  }

  // --- Trees
  int Add(Node node);
  int Const(uint32_t value);
  int TempRead(int32_t slot);
  int Unary(Op op, int a);
  int Binary(Op op, int a, int b);
  int Compare(Op branch, int a, int b);
  int Not(int a);
  int Eqz(int a);
  int Select(int a, int b, int condition);
  int Call(Helper helper, int a, int b = -1);
  int LocalRead(uint32_t local, int word);
  bool IsBoolean(int id) const;
  bool IsConst(int id, uint32_t value) const {
    return nodes_[id].kind == Kind::Const && static_cast<uint32_t>(nodes_[id].value) == value;
  }
  bool IsStable(int id) const {
    const Node& n = nodes_[id];
    return n.kind == Kind::Const || (n.kind == Kind::Slot && n.extra);
  }
  int Dup(int& id);
  void Stabilize(int& id);
  void Release(int id);

  void EmitValue(int id);
  void EmitAddress(int address, uint32_t offset);
  void EmitBranch(int id, int label, bool whenTrue);

  // --- Statements
  void StoreSlot(int32_t slot, int value);
  template <class EmitAddressFirst>
  void StoreAddressFirst(EmitAddressFirst emitAddress, int value, Op write);
  void StoreLocal(uint32_t local, const Value& value);
  void StoreMemory(int address, uint32_t offset, int value, int width, int alignBytes);
  template <class Predicate>
  void FlushPending(Predicate conflicts);
  void FlushForControl() {
    FlushPending([](const Node&) { return true; });
  }
  void PushCallResult(const std::vector<ValType>& results);
  bool CallFunction(uint32_t callee);
  bool CallIndirect(uint32_t typeIndex);
  void EmitArguments(std::vector<Value>& args);

  // --- The operand stack
  bool Pop(ValType type, Value* out);
  bool PopAny(Value* out);
  bool PopValues(const std::vector<ValType>& types, std::vector<Value>* out);
  void Push(ValType type, int w0, int w1 = -1) {
    if (stack_.size() >= kMaxStack) Fail("has too deep an operand stack");
    Value v;
    v.type = type;
    v.w[0] = w0;
    v.w[1] = w1;
    stack_.push_back(v);
  }
  void ReleaseAbove(size_t height);

  // --- Control
  Frame& Current() { return frames_.back(); }
  bool BlockResults(const Insn& insn, std::vector<ValType>* results);
  void MergeAssigned(Frame& target);
  bool BranchTo(size_t depth, std::vector<Value>& values, bool keepValues);
  std::vector<ValType> BranchTypes(const Frame& frame) const {
    return frame.kind == Frame::Kind::Loop ? std::vector<ValType>{} : frame.results;
  }
  bool StoreResults(Frame& frame, std::vector<Value>& values, bool keepValues);
  bool EndFrame();
  bool Return();
  void BecomeUnreachable();

  bool Step(const Insn& insn);
  bool StepUnreachable(const Insn& insn);
  bool StepNumeric(const Insn& insn);
  bool StepInt64(const Insn& insn);
  bool StepMemory(const Insn& insn);

  const FunctionContext& ctx_;
  const Module& m_;
  uint32_t function_;
  const Body& body_;
  TranslatedFunction& out_;
  std::string& error_;
  const FuncType& type_;
  bool failed_ = false;

  std::vector<ValType> localTypes_;  // parameters, then the declared locals
  std::vector<int32_t> localSlot_;   // first slot of each declared local, -1 for parameters
  int32_t outBase_ = 8;
  int32_t firstTemp_ = 1;
  std::vector<int> tempRefs_;

  std::vector<Node> nodes_;
  std::vector<Value> stack_;
  std::vector<Frame> frames_;
  bool unreachable_ = false;
  int deadDepth_ = 0;  // frames opened inside unreachable code

  std::vector<bool> assigned_;   // locals written on every path to here
  std::vector<bool> needsZero_;  // locals that may be read before any write
};

int32_t Translator::AllocTemp() {
  for (size_t k = 0; k < tempRefs_.size(); k++) {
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
    if (nodes_[*child].depth >= kMaxTreeDepth) Stabilize(*child);
    const Node c = nodes_[*child];
    node.locals |= c.locals;
    node.memory |= c.memory;
    node.globals |= c.globals;
    node.stack |= c.stack;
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

int Translator::Not(int a) {
  const Node& x = nodes_[a];
  if (x.kind == Kind::Not) return x.a;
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

int Translator::Call(Helper helper, int a, int b) {
  const int64_t callee = ctx_.helperFunction[static_cast<int>(helper)];
  if (callee < 0) {
    Fail(std::string("needs the runtime helper ") + HelperName(helper) + ", which the module does not link");
  } else {
    out_.calls.push_back(static_cast<uint32_t>(callee));
  }
  Node n;
  n.kind = Kind::HelperCall;
  n.extra = static_cast<uint8_t>(helper);
  n.a = a;
  n.b = b;
  n.memory = helper == Helper::F64Load;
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
      return (n.op == Op::And || n.op == Op::Or) && IsBoolean(n.a) && IsBoolean(n.b);
    default:
      return false;
  }
}

void Translator::Stabilize(int& id) {
  if (IsStable(id)) return;
  const int32_t slot = AllocTemp();
  StoreSlot(slot, id);
  id = TempRead(slot);
}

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
  if (n.kind == Kind::StackResult) Emit(Op::Drop);
  Release(n.a);
  Release(n.b);
  Release(n.c);
}

void Translator::EmitAddress(int address, uint32_t offset) {
  const Node n = nodes_[address];
  if (n.kind == Kind::Const) {
    Emit(Op::Literal, static_cast<int32_t>(static_cast<uint32_t>(n.value) + offset));
    return;
  }
  // An added constant joins the offset (both wrap the same way in a masked image).
  if (n.kind == Kind::Binary && n.op == Op::IAdd && nodes_[n.b].kind == Kind::Const) {
    EmitAddress(n.a, offset + static_cast<uint32_t>(nodes_[n.b].value));
    return;
  }
  EmitValue(address);
  if (offset) {
    Emit(Op::Literal, static_cast<int32_t>(offset));
    Emit(Op::IAdd);
  }
}

void Translator::EmitValue(int id) {
  const Node n = nodes_[id];
  switch (n.kind) {
    case Kind::Const:
      Emit(Op::Literal, n.value);
      return;
    case Kind::Slot:
      Emit(Op::FrameAddr, SlotOffset(n.value));
      Emit(Op::Read32);
      if (n.extra) Unref(n.value);
      return;
    case Kind::Param:
      Emit(Op::FrameAddr, 0, Fix::Param, n.value);
      Emit(Op::Read32);
      return;
    case Kind::Global:
      Emit(Op::Literal, n.value);
      Emit(Op::Read32);
      return;
    case Kind::Load:
      EmitAddress(n.a, static_cast<uint32_t>(n.value));
      Emit(n.op);
      if (n.extra == 1) Emit(Op::Extend8);
      if (n.extra == 2) Emit(Op::Extend16);
      return;
    case Kind::Unary:
      EmitValue(n.a);
      Emit(n.op);
      return;
    case Kind::Binary:
      EmitValue(n.a);
      EmitValue(n.b);
      Emit(n.op);
      return;
    case Kind::Compare:
    case Kind::Not: {
      const int done = NewLabel();
      if (!n.stack) {
        // 1 is pushed first and replaced by 0 when the condition fails.
        Emit(Op::Literal, 1);
        EmitBranch(id, done, true);
        Emit(Op::Drop);
        Emit(Op::Literal, 0);
      } else {
        // The call result under the operands must be consumed first.
        const int isTrue = NewLabel();
        EmitBranch(id, isTrue, true);
        Emit(Op::Literal, 0);
        Goto(done);
        Bind(isTrue);
        Emit(Op::Literal, 1);
      }
      Bind(done);
      return;
    }
    case Kind::Select: {
      const int done = NewLabel();
      EmitValue(n.a);
      EmitBranch(n.c, done, true);
      Emit(Op::Drop);
      EmitValue(n.b);
      Bind(done);
      return;
    }
    case Kind::HelperCall: {
      const Helper helper = static_cast<Helper>(n.extra);
      EmitValue(n.a);
      if (n.b >= 0) EmitValue(n.b);
      for (int i = HelperArguments(helper) - 1; i >= 0; i--) Emit(Op::Argument, 8 + 4 * i);
      Emit(Op::Literal, 0, Fix::Function, static_cast<int32_t>(ctx_.helperFunction[n.extra]));
      Emit(Op::Call);
      return;
    }
    case Kind::StackResult:
      return;
  }
}

void Translator::EmitBranch(int id, int label, bool whenTrue) {
  const Node n = nodes_[id];
  switch (n.kind) {
    case Kind::Const:
      if ((n.value != 0) == whenTrue) Goto(label);
      return;
    case Kind::Compare:
      EmitValue(n.a);
      EmitValue(n.b);
      if (whenTrue) {
        Emit(n.op, 0, Fix::Label, label);
      } else if (!IsFloatBranch(n.op)) {
        Emit(NegatedIntegerBranch(n.op), 0, Fix::Label, label);
      } else {
        // Not (N < T) is not N >= T when either is NaN: branch around a jump instead.
        const int skip = NewLabel();
        Emit(n.op, 0, Fix::Label, skip);
        Goto(label);
        Bind(skip);
      }
      return;
    case Kind::Not:
      EmitBranch(n.a, label, !whenTrue);
      return;
    case Kind::Binary:
      if ((n.op == Op::And || n.op == Op::Or) && IsBoolean(n.a) && IsBoolean(n.b)) {
        // Both sides are pure, so testing them in turn (and skipping the second) is exact.
        const bool isAnd = n.op == Op::And;
        if (isAnd != whenTrue) {
          EmitBranch(n.a, label, whenTrue);
          EmitBranch(n.b, label, whenTrue);
        } else {
          const int skip = NewLabel();
          EmitBranch(n.a, skip, !whenTrue);
          EmitBranch(n.b, label, whenTrue);
          Bind(skip);
        }
        return;
      }
      break;
    default:
      break;
  }
  EmitValue(id);
  Emit(Op::Literal, 0);
  Emit(whenTrue ? Op::IfNe : Op::IfEq, 0, Fix::Label, label);
}

template <class EmitAddressFirst>
void Translator::StoreAddressFirst(EmitAddressFirst emitAddress, int value, Op write) {
  if (nodes_[value].stack) {
    // The value is already on the operand stack: park it in the scratch word, whose offset
    // the one-byte ARGUMENT operand reaches.
    EmitValue(value);
    Emit(Op::Argument, SlotOffset(0));
    emitAddress();
    Emit(Op::FrameAddr, SlotOffset(0));
    Emit(Op::Read32);
  } else {
    emitAddress();
    EmitValue(value);
  }
  Emit(write);
}

void Translator::StoreSlot(int32_t slot, int value) {
  const int32_t offset = SlotOffset(slot);
  if (offset < 256) {
    EmitValue(value);
    Emit(Op::Argument, offset);
    return;
  }
  StoreAddressFirst([&] { Emit(Op::FrameAddr, offset); }, value, Op::Write32);
}

void Translator::StoreLocal(uint32_t local, const Value& value) {
  const uint64_t bit = uint64_t{1} << (local % 64);
  FlushPending([bit](const Node& n) { return (n.locals & bit) != 0; });
  if (localSlot_[local] < 0) {
    StoreAddressFirst([&] { Emit(Op::FrameAddr, 0, Fix::Param, static_cast<int32_t>(local)); }, value.w[0],
                      Op::Write32);
  } else {
    // The high word is computed before the low word is written: it may read the old value.
    int high = value.w[1];
    if (high >= 0 && (nodes_[high].locals & bit)) Stabilize(high);
    StoreSlot(localSlot_[local], value.w[0]);
    if (high >= 0) StoreSlot(localSlot_[local] + 1, high);
  }
  if (local >= type_.params.size()) assigned_[local] = true;
}

void Translator::StoreMemory(int address, uint32_t offset, int value, int width, int alignBytes) {
  static const Op kWrite[5] = {Op::Nop, Op::Write8, Op::Write16, Op::Nop, Op::Write32};
  if (alignBytes >= width || width == 1) {
    EmitAddress(address, offset);
    EmitValue(value);
    Emit(kWrite[width]);
    return;
  }
  // The bytecode's 16- and 32-bit writes align their address down; a store the compiler did
  // not promise to be aligned is written in pieces it did promise.
  const int piece = alignBytes;
  for (int at = 0; at < width; at += piece) {
    const bool last = at + piece >= width;
    const int addressCopy = last ? address : Dup(address);
    const int valueCopy = last ? value : Dup(value);
    EmitAddress(addressCopy, offset + static_cast<uint32_t>(at));
    EmitValue(at == 0 ? valueCopy : Binary(Op::Shr, valueCopy, Const(8u * static_cast<uint32_t>(at))));
    Emit(kWrite[piece]);
  }
}

template <class Predicate>
void Translator::FlushPending(Predicate conflicts) {
  for (Value& v : stack_) {
    for (int k = 0; k < Words(v.type); k++) {
      if (!IsStable(v.w[k]) && conflicts(nodes_[v.w[k]])) Stabilize(v.w[k]);
    }
  }
}

void Translator::EmitArguments(std::vector<Value>& args) {
  // All arguments are pushed before any is stored: a helper call inside one would overwrite
  // the outgoing words already stored.
  for (Value& arg : args) EmitValue(arg.w[0]);
  for (size_t i = args.size(); i-- > 0;) Emit(Op::Argument, 8 + 4 * static_cast<int32_t>(i));
}

void Translator::PushCallResult(const std::vector<ValType>& results) {
  if (results.empty()) {
    Emit(Op::Drop);  // every function leaves one value; a void one's is undefined
    return;
  }
  Node n;
  n.kind = Kind::StackResult;
  n.stack = true;
  int result = Add(n);
  if (stack_.size() > Current().height) {
    const int32_t slot = AllocTemp();
    StoreSlot(slot, result);
    result = TempRead(slot);
  }
  Push(results[0], result);
}

bool Translator::CallFunction(uint32_t callee) {
  const FuncType& type = m_.TypeOf(callee);
  std::vector<Value> args;
  if (!PopValues(type.params, &args)) return false;
  FlushPending([](const Node& n) { return n.memory || n.globals || n.stack; });
  EmitArguments(args);
  if (m_.IsImport(callee)) {
    const int64_t number = ctx_.syscallNumber[callee];
    Emit(Op::Literal, static_cast<int32_t>(-1 - number));
    out_.makesSystemCalls = true;
  } else {
    Emit(Op::Literal, 0, Fix::Function, static_cast<int32_t>(callee));
    out_.calls.push_back(callee);
  }
  Emit(Op::Call);
  PushCallResult(type.results);
  return true;
}

bool Translator::CallIndirect(uint32_t typeIndex) {
  const FuncType& type = m_.types[typeIndex];
  // A direct call's callee refuses its own 64-bit signature; an indirect one may have none.
  for (ValType t : type.params) {
    if (t == ValType::I64) return Fail("an indirect call passing 64-bit integers is not supported");
  }
  if (!type.results.empty() && type.results[0] == ValType::I64) {
    return Fail("an indirect call returning a 64-bit integer is not supported");
  }
  if (type.results.size() > 1) return Fail("an indirect call with more than one result is not supported");
  Value index;
  if (!Pop(ValType::I32, &index)) return false;
  std::vector<Value> args;
  if (!PopValues(type.params, &args)) return false;
  FlushPending([](const Node& n) { return n.memory || n.globals || n.stack; });
  int first = index.w[0];
  Stabilize(first);  // read twice, and after the arguments are stored
  const int second = Dup(first);
  EmitArguments(args);

  // Function pointers are table indexes; entry i of the pad at the end of the code jumps to
  // the function of table entry i. An index outside the table stops the module.
  const int inside = NewLabel();
  EmitValue(first);
  Emit(Op::Literal, static_cast<int32_t>(m_.tableSize));
  Emit(Op::IfLtU, 0, Fix::Label, inside);
  Trap();
  Bind(inside);
  EmitValue(second);
  Emit(Op::Literal, 1);
  Emit(Op::Shl);
  Emit(Op::Literal, 0, Fix::CallPad);
  Emit(Op::IAdd);
  Emit(Op::Call);
  out_.indirectTypes.push_back(typeIndex);
  PushCallResult(type.results);
  return true;
}

bool Translator::Pop(ValType type, Value* out) {
  if (stack_.size() <= Current().height || stack_.back().type != type) return Invalid();
  *out = stack_.back();
  stack_.pop_back();
  return true;
}

bool Translator::PopAny(Value* out) {
  if (stack_.size() <= Current().height) return Invalid();
  *out = stack_.back();
  stack_.pop_back();
  return true;
}

bool Translator::PopValues(const std::vector<ValType>& types, std::vector<Value>* out) {
  out->assign(types.size(), Value{});
  for (size_t i = types.size(); i-- > 0;) {
    if (!Pop(types[i], &(*out)[i])) return false;
  }
  return true;
}

void Translator::ReleaseAbove(size_t height) {
  while (stack_.size() > height) {
    Value v = stack_.back();
    stack_.pop_back();
    for (int k = 0; k < Words(v.type); k++) Release(v.w[k]);
  }
}

bool Translator::BlockResults(const Insn& insn, std::vector<ValType>* results) {
  results->clear();
  switch (insn.blockKind) {
    case BlockKind::Empty:
      return true;
    case BlockKind::Value:
      results->push_back(static_cast<ValType>(insn.a));
      return true;
    case BlockKind::TypeIndex: {
      const FuncType& type = m_.types[insn.a];
      if (!type.params.empty()) return Unsupported(insn.op, "a block with parameters");
      *results = type.results;
      return true;
    }
  }
  return true;
}

void Translator::MergeAssigned(Frame& target) {
  if (target.kind == Frame::Kind::Loop) return;  // a loop's entry state already holds
  if (!target.endStateSet) {
    target.assignedAtEnd = assigned_;
    target.endStateSet = true;
    return;
  }
  for (size_t i = 0; i < assigned_.size(); i++) {
    target.assignedAtEnd[i] = target.assignedAtEnd[i] && assigned_[i];
  }
}

bool Translator::StoreResults(Frame& frame, std::vector<Value>& values, bool keepValues) {
  if (frame.slots.empty()) {
    for (ValType type : frame.results) {
      for (int k = 0; k < Words(type); k++) frame.slots.push_back(AllocTemp());
    }
  }
  size_t slot = 0;
  for (Value& v : values) {
    for (int k = 0; k < Words(v.type); k++) {
      const int word = keepValues ? Dup(v.w[k]) : v.w[k];
      StoreSlot(frame.slots[slot++], word);
    }
  }
  return true;
}

// A branch to the frame `depth` levels out, carrying `values`. With keepValues the values stay
// the caller's (br_if): they are stable and copied.
bool Translator::BranchTo(size_t depth, std::vector<Value>& values, bool keepValues) {
  Frame& target = frames_[frames_.size() - 1 - depth];
  MergeAssigned(target);
  if (target.kind == Frame::Kind::Function) {
    // A branch out of the function body returns.
    if (!values.empty()) {
      EmitValue(keepValues ? Dup(values[0].w[0]) : values[0].w[0]);
    } else {
      Emit(Op::PushUndef);
    }
    Emit(Op::Leave, 0, Fix::FrameSize);
    return true;
  }
  target.branched = true;
  if (!values.empty()) StoreResults(target, values, keepValues);
  Goto(target.label);
  return true;
}

void Translator::BecomeUnreachable() {
  unreachable_ = true;
  assigned_.assign(assigned_.size(), true);
}

bool Translator::Return() {
  std::vector<Value> values;
  if (!PopValues(type_.results, &values)) return false;
  ReleaseAbove(Current().height);
  if (!values.empty()) {
    EmitValue(values[0].w[0]);
  } else {
    Emit(Op::PushUndef);
  }
  Emit(Op::Leave, 0, Fix::FrameSize);
  BecomeUnreachable();
  return true;
}

bool Translator::EndFrame() {
  Frame& frame = Current();
  std::vector<Value> values;
  if (!unreachable_) {
    if (!PopValues(frame.results, &values)) return false;
    if (stack_.size() != frame.height) return Invalid();
  }
  if (frame.kind == Frame::Kind::Function) {
    if (!unreachable_) {
      if (!values.empty()) {
        EmitValue(values[0].w[0]);
      } else {
        Emit(Op::PushUndef);
      }
      Emit(Op::Leave, 0, Fix::FrameSize);
    }
    Bind(frame.label);  // nothing jumps here: branches out of the body return
    frames_.pop_back();
    return true;
  }
  if (frame.kind == Frame::Kind::If && !frame.sawElse) {
    if (!frame.results.empty()) return Fail("invalid code (an if with results needs an else)");
    // The missing else arm is the path that skips the then arm.
    std::swap(assigned_, frame.assignedAtEntry);
    if (frame.reachableAtEntry) MergeAssigned(frame);
    std::swap(assigned_, frame.assignedAtEntry);
    frame.branched = frame.branched || frame.reachableAtEntry;
    Bind(frame.elseLabel);
  }
  const bool fallsThrough = !unreachable_;
  if (fallsThrough) MergeAssigned(frame);
  const bool merges = frame.kind != Frame::Kind::Loop && frame.branched;
  if (merges && !frame.results.empty()) {
    if (fallsThrough) StoreResults(frame, values, false);
    values.clear();
    size_t slot = 0;
    for (ValType type : frame.results) {
      Value v;
      v.type = type;
      for (int k = 0; k < Words(type); k++) v.w[k] = TempRead(frame.slots[slot++]);
      values.push_back(v);
    }
  } else if (fallsThrough) {
    // A call result must not stay on the operand stack under values pending outside the block.
    for (Value& v : values) {
      for (int k = 0; k < Words(v.type); k++) {
        if (nodes_[v.w[k]].stack) Stabilize(v.w[k]);
      }
    }
  }
  if (frame.kind != Frame::Kind::Loop) Bind(frame.label);
  const bool reachable = fallsThrough || merges;
  if (frame.kind != Frame::Kind::Loop && frame.endStateSet) {
    assigned_ = frame.assignedAtEnd;
  }
  frames_.pop_back();
  unreachable_ = !reachable;
  if (unreachable_) {
    assigned_.assign(assigned_.size(), true);
  } else {
    for (const Value& v : values) stack_.push_back(v);
  }
  return true;
}

// Inside unreachable code only the nesting is followed.
bool Translator::StepUnreachable(const Insn& insn) {
  switch (insn.op) {
    case op::Block:
    case op::Loop:
    case op::If:
      deadDepth_++;
      return true;
    case op::Else:
      if (deadDepth_ > 0) return true;
      break;
    case op::End:
      if (deadDepth_ > 0) {
        deadDepth_--;
        return true;
      }
      break;
    default:
      return true;
  }
  return Step(insn);
}

bool Translator::Step(const Insn& insn) {
  switch (insn.op) {
    case op::Unreachable:
      Trap();
      ReleaseAbove(Current().height);
      BecomeUnreachable();
      return true;
    case op::Nop:
      return true;
    case op::Block:
    case op::Loop:
    case op::If: {
      if (frames_.size() >= kMaxNesting) return Fail("nests its blocks too deeply");
      Frame frame;
      frame.kind = insn.op == op::Block ? Frame::Kind::Block : insn.op == op::Loop ? Frame::Kind::Loop : Frame::Kind::If;
      if (!BlockResults(insn, &frame.results)) return false;
      Value condition;
      if (insn.op == op::If && !Pop(ValType::I32, &condition)) return false;
      FlushForControl();
      frame.height = stack_.size();
      frame.label = NewLabel();
      frame.assignedAtEntry = assigned_;
      if (insn.op == op::Loop) Bind(frame.label);
      if (insn.op == op::If) {
        frame.elseLabel = NewLabel();
        EmitBranch(condition.w[0], frame.elseLabel, false);
      }
      frames_.push_back(std::move(frame));
      return true;
    }
    case op::Else: {
      Frame& frame = Current();
      if (frame.kind != Frame::Kind::If || frame.sawElse) return Invalid();
      if (!unreachable_) {
        std::vector<Value> values;
        if (!PopValues(frame.results, &values)) return false;
        if (stack_.size() != frame.height) return Invalid();
        MergeAssigned(frame);
        frame.branched = true;
        if (!frame.results.empty()) StoreResults(frame, values, false);
        Goto(frame.label);
      }
      frame.sawElse = true;
      Bind(frame.elseLabel);
      assigned_ = frame.assignedAtEntry;
      unreachable_ = !frame.reachableAtEntry;
      return true;
    }
    case op::End:
      return EndFrame();
    case op::Br: {
      if (insn.a >= frames_.size()) return Invalid();
      std::vector<Value> values;
      if (!PopValues(BranchTypes(frames_[frames_.size() - 1 - insn.a]), &values)) return false;
      ReleaseAbove(Current().height);
      BranchTo(insn.a, values, false);
      BecomeUnreachable();
      return true;
    }
    case op::BrIf: {
      if (insn.a >= frames_.size()) return Invalid();
      Value condition;
      if (!Pop(ValType::I32, &condition)) return false;
      FlushForControl();
      const Frame& target = frames_[frames_.size() - 1 - insn.a];
      const std::vector<ValType> types = BranchTypes(target);
      std::vector<Value> values;
      if (!PopValues(types, &values)) return false;
      for (const Value& v : values) stack_.push_back(v);  // they stay for the fall-through path
      if (values.empty() && target.kind != Frame::Kind::Function) {
        frames_[frames_.size() - 1 - insn.a].branched = true;
        MergeAssigned(frames_[frames_.size() - 1 - insn.a]);
        EmitBranch(condition.w[0], target.label, true);
        return true;
      }
      const int skip = NewLabel();
      EmitBranch(condition.w[0], skip, false);
      BranchTo(insn.a, values, true);
      Bind(skip);
      return true;
    }
    case op::BrTable: {
      Value index;
      if (!Pop(ValType::I32, &index)) return false;
      FlushForControl();
      const uint32_t count = insn.b;
      const uint32_t* targets = body_.tableTargets.data() + insn.a;
      for (uint32_t i = 0; i <= count; i++) {
        if (targets[i] >= frames_.size()) return Invalid();
      }
      const std::vector<ValType> types = BranchTypes(frames_[frames_.size() - 1 - targets[count]]);
      std::vector<Value> values;
      if (!PopValues(types, &values)) return false;
      // Targets reached with values (or out of the function) get a stub that stores the values
      // (or returns); the others are jumped to directly.
      std::vector<int> stubOf(frames_.size(), -1);
      std::vector<uint32_t> stubDepths;
      for (uint32_t i = 0; i <= count; i++) {
        Frame& target = frames_[frames_.size() - 1 - targets[i]];
        if (BranchTypes(target) != types) return Invalid();
        if (stubOf[targets[i]] >= 0) continue;
        if (values.empty() && target.kind != Frame::Kind::Function) {
          stubOf[targets[i]] = target.label;
          target.branched = true;
          MergeAssigned(target);
        } else {
          stubOf[targets[i]] = NewLabel();
          stubDepths.push_back(targets[i]);
        }
      }
      int first = index.w[0];
      Stabilize(first);
      if (count <= 4) {
        for (uint32_t k = 0; k < count; k++) {
          EmitValue(Dup(first));
          Emit(Op::Literal, static_cast<int32_t>(k));
          Emit(Op::IfEq, 0, Fix::Label, stubOf[targets[k]]);
        }
        Release(first);
        Goto(stubOf[targets[count]]);
      } else {
        const int pad = NewLabel();
        const int second = Dup(first);
        EmitValue(first);
        Emit(Op::Literal, static_cast<int32_t>(count));
        Emit(Op::IfGeU, 0, Fix::Label, stubOf[targets[count]]);
        EmitValue(second);
        Emit(Op::Literal, 1);
        Emit(Op::Shl);
        Emit(Op::Literal, 0, Fix::Label, pad);
        Emit(Op::IAdd);
        Emit(Op::Goto);
        Bind(pad);
        for (uint32_t k = 0; k < count; k++) {
          Emit(Op::Literal, 0, Fix::Label, stubOf[targets[k]]);
          out_.body.back().jumpTarget = true;
          Emit(Op::Goto);
        }
      }
      for (uint32_t depth : stubDepths) {
        Bind(stubOf[depth]);
        BranchTo(depth, values, true);
      }
      for (Value& v : values) {
        for (int k = 0; k < Words(v.type); k++) Release(v.w[k]);
      }
      ReleaseAbove(Current().height);
      BecomeUnreachable();
      return true;
    }
    case op::Return:
      return Return();
    case op::Call:
      return CallFunction(insn.a);
    case op::CallIndirect:
      return CallIndirect(insn.a);
    case op::Drop: {
      Value v;
      if (!PopAny(&v)) return false;
      for (int k = 0; k < Words(v.type); k++) Release(v.w[k]);
      return true;
    }
    case op::Select: {
      Value condition, b, a;
      if (!Pop(ValType::I32, &condition) || !PopAny(&b) || !PopAny(&a)) return false;
      if (a.type != b.type) return Invalid();
      int c = condition.w[0];
      if (a.type == ValType::I64) {
        const int c2 = Dup(c);
        Push(a.type, Select(a.w[0], b.w[0], c), Select(a.w[1], b.w[1], c2));
      } else {
        Push(a.type, Select(a.w[0], b.w[0], c));
      }
      return true;
    }
    case op::LocalGet: {
      const ValType type = localTypes_[insn.a];
      if (insn.a >= type_.params.size() && !assigned_[insn.a]) needsZero_[insn.a] = true;
      Push(type, LocalRead(insn.a, 0), type == ValType::I64 ? LocalRead(insn.a, 1) : -1);
      return true;
    }
    case op::LocalSet:
    case op::LocalTee: {
      Value v;
      if (!Pop(localTypes_[insn.a], &v)) return false;
      StoreLocal(insn.a, v);
      if (insn.op == op::LocalTee) {
        Push(v.type, LocalRead(insn.a, 0), v.type == ValType::I64 ? LocalRead(insn.a, 1) : -1);
      }
      return true;
    }
    case op::GlobalGet: {
      const Global& g = m_.globals[insn.a];
      if (!g.isMutable) {
        if (g.type == ValType::I64) {
          Push(g.type, Const(static_cast<uint32_t>(g.initBits)), Const(static_cast<uint32_t>(g.initBits >> 32)));
        } else if (g.type == ValType::F64) {
          Push(g.type, Const(std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(g.initBits)))));
        } else {
          Push(g.type, Const(static_cast<uint32_t>(g.initBits)));
        }
        return true;
      }
      Node n;
      n.kind = Kind::Global;
      n.value = ctx_.globalAddress[insn.a];
      n.globals = true;
      Push(g.type, Add(n));
      return true;
    }
    case op::GlobalSet: {
      const Global& g = m_.globals[insn.a];
      Value v;
      if (!g.isMutable) return Invalid();
      if (!Pop(g.type, &v)) return false;
      FlushPending([](const Node& n) { return n.globals; });
      const int32_t address = ctx_.globalAddress[insn.a];
      StoreAddressFirst([&] { Emit(Op::Literal, address); }, v.w[0], Op::Write32);
      return true;
    }
    case op::MemorySize:
      Push(ValType::I32, Const(m_.memoryPages));
      return true;
    case op::MemoryGrow: {
      // The image has a fixed size: only growing by nothing succeeds.
      Value n;
      if (!Pop(ValType::I32, &n)) return false;
      Push(ValType::I32, Select(Const(m_.memoryPages), Const(0xffffffffu), Eqz(n.w[0])));
      return true;
    }
    case op::I32Const:
    case op::F32Const:
      Push(insn.op == op::I32Const ? ValType::I32 : ValType::F32, Const(static_cast<uint32_t>(insn.imm)));
      return true;
    case op::I64Const:
      Push(ValType::I64, Const(static_cast<uint32_t>(insn.imm)), Const(static_cast<uint32_t>(insn.imm >> 32)));
      return true;
    case op::F64Const:
      // Doubles are floats here.
      Push(ValType::F64, Const(std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(insn.imm)))));
      return true;
    default:
      break;
  }
  if (insn.op >= op::I32Load && insn.op <= op::I64Store32) return StepMemory(insn);
  return StepNumeric(insn);
}

bool Translator::StepMemory(const Insn& insn) {
  const uint32_t offset = insn.b;
  const int alignBytes = 1 << insn.a;
  if (insn.op <= op::I64Load32U) {
    Value address;
    if (!Pop(ValType::I32, &address)) return false;
    int a = address.w[0];
    auto load = [&](int addr, Op read, uint32_t at, uint8_t extend) {
      Node n;
      n.kind = Kind::Load;
      n.op = read;
      n.value = static_cast<int32_t>(at);
      n.extra = extend;
      n.a = addr;
      n.memory = true;
      return Add(n);
    };
    switch (insn.op) {
      case op::I32Load: Push(ValType::I32, load(a, Op::Read32, offset, 0)); return true;
      case op::F32Load: Push(ValType::F32, load(a, Op::Read32, offset, 0)); return true;
      case op::I32Load8S: Push(ValType::I32, load(a, Op::Read8, offset, 1)); return true;
      case op::I32Load8U: Push(ValType::I32, load(a, Op::Read8, offset, 0)); return true;
      case op::I32Load16S: Push(ValType::I32, load(a, Op::Read16, offset, 2)); return true;
      case op::I32Load16U: Push(ValType::I32, load(a, Op::Read16, offset, 0)); return true;
      case op::F64Load:
        Push(ValType::F64, Call(Helper::F64Load, offset ? Binary(Op::IAdd, a, Const(offset)) : a));
        return true;
      case op::I64Load: {
        const int a2 = Dup(a);
        Push(ValType::I64, load(a, Op::Read32, offset, 0), load(a2, Op::Read32, offset + 4, 0));
        return true;
      }
      default: {
        // Narrow loads into an i64: the high word is the low word's sign, or zero.
        static const Op kReads[] = {Op::Read8, Op::Read8, Op::Read16, Op::Read16, Op::Read32, Op::Read32};
        static const uint8_t kExtend[] = {1, 0, 2, 0, 0, 0};
        const int k = insn.op - op::I64Load8S;
        const bool isSigned = k % 2 == 0;
        int low = load(a, kReads[k], offset, kExtend[k]);
        if (!isSigned) {
          Push(ValType::I64, low, Const(0));
        } else {
          const int copy = Dup(low);
          Push(ValType::I64, low, Binary(Op::Sar, copy, Const(31)));
        }
        return true;
      }
    }
  }

  // Stores: the value on top, the address below.
  Value value, address;
  static const ValType kStoreTypes[] = {ValType::I32, ValType::I64, ValType::F32, ValType::F64, ValType::I32,
                                        ValType::I32, ValType::I64, ValType::I64, ValType::I64};
  if (!Pop(kStoreTypes[insn.op - op::I32Store], &value) || !Pop(ValType::I32, &address)) return false;
  FlushPending([](const Node& n) { return n.memory; });
  int a = address.w[0];
  switch (insn.op) {
    case op::I32Store:
    case op::F32Store:
      StoreMemory(a, offset, value.w[0], 4, alignBytes);
      return true;
    case op::I32Store8:
    case op::I64Store8:
      StoreMemory(a, offset, value.w[0], 1, alignBytes);
      if (value.type == ValType::I64) Release(value.w[1]);
      return true;
    case op::I32Store16:
    case op::I64Store16:
      StoreMemory(a, offset, value.w[0], 2, alignBytes);
      if (value.type == ValType::I64) Release(value.w[1]);
      return true;
    case op::I64Store32:
      StoreMemory(a, offset, value.w[0], 4, alignBytes);
      Release(value.w[1]);
      return true;
    case op::I64Store: {
      // Both words are read before either is written: the source may overlap the target.
      int high = value.w[1];
      if (nodes_[high].memory) Stabilize(high);
      value.w[1] = high;
      const int a2 = Dup(a);
      StoreMemory(a, offset, value.w[0], 4, std::min(alignBytes, 4));
      StoreMemory(a2, offset + 4, value.w[1], 4, std::min(alignBytes, 4));
      return true;
    }
    case op::F64Store: {
      const int at = offset ? Binary(Op::IAdd, a, Const(offset)) : a;
      EmitValue(Call(Helper::F64Store, at, value.w[0]));
      Emit(Op::Drop);
      return true;
    }
    default:
      return Invalid();
  }
}

bool Translator::StepNumeric(const Insn& insn) {
  const uint16_t code = insn.op;
  struct Simple {
    uint16_t code;
    ValType in;
    ValType out;
    int arity;
    Op op;
  };
  // Operations that are one bytecode instruction.
  static const Simple kSimple[] = {
      {op::I32Add, ValType::I32, ValType::I32, 2, Op::IAdd},    {op::I32Sub, ValType::I32, ValType::I32, 2, Op::ISub},
      {op::I32Mul, ValType::I32, ValType::I32, 2, Op::IMul},    {op::I32DivS, ValType::I32, ValType::I32, 2, Op::IDiv},
      {op::I32DivU, ValType::I32, ValType::I32, 2, Op::UDiv},   {op::I32RemS, ValType::I32, ValType::I32, 2, Op::IMod},
      {op::I32RemU, ValType::I32, ValType::I32, 2, Op::UMod},   {op::I32And, ValType::I32, ValType::I32, 2, Op::And},
      {op::I32Or, ValType::I32, ValType::I32, 2, Op::Or},       {op::I32Xor, ValType::I32, ValType::I32, 2, Op::Xor},
      {op::I32Shl, ValType::I32, ValType::I32, 2, Op::Shl},     {op::I32ShrS, ValType::I32, ValType::I32, 2, Op::Sar},
      {op::I32ShrU, ValType::I32, ValType::I32, 2, Op::Shr},
      {op::F32Add, ValType::F32, ValType::F32, 2, Op::FAdd},    {op::F32Sub, ValType::F32, ValType::F32, 2, Op::FSub},
      {op::F32Mul, ValType::F32, ValType::F32, 2, Op::FMul},    {op::F32Div, ValType::F32, ValType::F32, 2, Op::FDiv},
      {op::F32Neg, ValType::F32, ValType::F32, 1, Op::FNeg},
      {op::F32ConvertI32S, ValType::I32, ValType::F32, 1, Op::IToF},
      {op::F64ConvertI32S, ValType::I32, ValType::F64, 1, Op::IToF},
      {op::I32TruncF32S, ValType::F32, ValType::I32, 1, Op::FToI},
      {op::I32TruncF64S, ValType::F64, ValType::I32, 1, Op::FToI},
      {op::I32Extend8S, ValType::I32, ValType::I32, 1, Op::Extend8},
      {op::I32Extend16S, ValType::I32, ValType::I32, 1, Op::Extend16},
      // Conversions that leave the word as it is (NOP marks them): doubles are floats here.
      {op::F32DemoteF64, ValType::F64, ValType::F32, 1, Op::Nop},
      {op::F64PromoteF32, ValType::F32, ValType::F64, 1, Op::Nop},
      {op::I32ReinterpretF32, ValType::F32, ValType::I32, 1, Op::Nop},
      {op::F32ReinterpretI32, ValType::I32, ValType::F32, 1, Op::Nop},
  };
  // f64 arithmetic is the f32 arithmetic of the same row (doubles are floats here).
  const bool isF64 = (code >= 0x99 && code <= 0xa6) || (code >= 0x61 && code <= 0x66);
  const uint16_t as32 = isF64 ? static_cast<uint16_t>(code - 0x99 + 0x8b) : code;
  const uint16_t cmp32 = (code >= 0x61 && code <= 0x66) ? static_cast<uint16_t>(code - 0x61 + 0x5b) : code;
  const ValType floatType = isF64 ? ValType::F64 : ValType::F32;

  for (const Simple& s : kSimple) {
    const uint16_t match = (isF64 && IsFloat(s.in) && s.in == s.out) ? as32 : code;
    if (s.code != match) continue;
    const ValType in = (isF64 && IsFloat(s.in)) ? floatType : s.in;
    const ValType out = (isF64 && IsFloat(s.out)) ? floatType : s.out;
    Value a, b;
    if (s.arity == 2 && !Pop(in, &b)) return false;
    if (!Pop(in, &a)) return false;
    Push(out, s.arity == 2 ? Binary(s.op, a.w[0], b.w[0]) : s.op == Op::Nop ? a.w[0] : Unary(s.op, a.w[0]));
    return true;
  }

  Value a, b;
  auto unary = [&](ValType in) { return Pop(in, &a); };
  auto binary = [&](ValType in) { return Pop(in, &b) && Pop(in, &a); };

  // Comparisons.
  if (code >= op::I32Eqz && code <= op::I32GeU) {
    if (code == op::I32Eqz) {
      if (!unary(ValType::I32)) return false;
      Push(ValType::I32, Eqz(a.w[0]));
      return true;
    }
    static const Op kBranches[] = {Op::IfEq, Op::IfNe, Op::IfLtS, Op::IfLtU, Op::IfGtS,
                                   Op::IfGtU, Op::IfLeS, Op::IfLeU, Op::IfGeS, Op::IfGeU};
    if (!binary(ValType::I32)) return false;
    Push(ValType::I32, Compare(kBranches[code - op::I32Eq], a.w[0], b.w[0]));
    return true;
  }
  if (cmp32 >= op::F32Eq && cmp32 <= op::F32Ge) {
    static const Op kBranches[] = {Op::IfEqF, Op::IfNeF, Op::IfLtF, Op::IfGtF, Op::IfLeF, Op::IfGeF};
    if (!binary(floatType)) return false;
    Push(ValType::I32, Compare(kBranches[cmp32 - op::F32Eq], a.w[0], b.w[0]));
    return true;
  }

  switch (as32) {
    case op::F32Abs:
      if (!unary(floatType)) return false;
      Push(floatType, Binary(Op::And, a.w[0], Const(0x7fffffffu)));
      return true;
    case op::F32Copysign:
      if (!binary(floatType)) return false;
      Push(floatType, Binary(Op::Or, Binary(Op::And, a.w[0], Const(0x7fffffffu)),
                             Binary(Op::And, b.w[0], Const(0x80000000u))));
      return true;
    case op::F32Ceil:
    case op::F32Floor:
    case op::F32Trunc:
    case op::F32Nearest:
    case op::F32Sqrt: {
      static const Helper kHelpers[] = {Helper::Ceil, Helper::Floor, Helper::Trunc, Helper::Nearest, Helper::Sqrt};
      if (!unary(floatType)) return false;
      Push(floatType, Call(kHelpers[as32 - op::F32Ceil], a.w[0]));
      return true;
    }
    case op::F32Min:
    case op::F32Max:
      if (!binary(floatType)) return false;
      Push(floatType, Call(as32 == op::F32Min ? Helper::Min : Helper::Max, a.w[0], b.w[0]));
      return true;
    default:
      break;
  }

  switch (code) {
    case op::I32Clz:
    case op::I32Ctz:
    case op::I32Popcnt: {
      static const Helper kHelpers[] = {Helper::Clz, Helper::Ctz, Helper::Popcnt};
      if (!unary(ValType::I32)) return false;
      Push(ValType::I32, Call(kHelpers[code - op::I32Clz], a.w[0]));
      return true;
    }
    case op::I32Rotl:
    case op::I32Rotr: {
      // Shift counts are taken modulo 32, so the other half's count is the negated count.
      if (!binary(ValType::I32)) return false;
      int x = a.w[0];
      int n = b.w[0];
      const int x2 = Dup(x);
      const int n2 = Dup(n);
      const Op first = code == op::I32Rotl ? Op::Shl : Op::Shr;
      const Op second = code == op::I32Rotl ? Op::Shr : Op::Shl;
      Push(ValType::I32, Binary(Op::Or, Binary(first, x, n), Binary(second, x2, Unary(Op::INeg, n2))));
      return true;
    }
    case op::I32TruncF32U:
    case op::I32TruncF64U:
      if (!unary(code == op::I32TruncF32U ? ValType::F32 : ValType::F64)) return false;
      Push(ValType::I32, Call(Helper::F32ToU32, a.w[0]));
      return true;
    case op::F32ConvertI32U:
    case op::F64ConvertI32U: {
      // Small values convert as signed; above 2^31 the value is halved with its lost bit
      // kept (so that it still rounds once, as the hardware does) and the float doubled.
      if (!unary(ValType::I32)) return false;
      int x = a.w[0];
      Stabilize(x);
      const int x2 = Dup(x), x3 = Dup(x), x4 = Dup(x);
      const int halved = Binary(Op::Or, Binary(Op::Shr, x2, Const(1)), Binary(Op::And, x3, Const(1)));
      const int large = Binary(Op::FMul, Unary(Op::IToF, halved), Const(std::bit_cast<uint32_t>(2.0f)));
      Push(code == op::F32ConvertI32U ? ValType::F32 : ValType::F64,
           Select(Unary(Op::IToF, x), large, Compare(Op::IfGeS, x4, Const(0))));
      return true;
    }
    case op::I64ReinterpretF64:
    case op::F64ReinterpretI64:
      return Unsupported(code, "reinterpreting the 64 bits of a double");
    default:
      break;
  }
  if (code >= op::TruncSatFirst && code <= op::TruncSatLast) {
    return Unsupported(code, "a saturating conversion");
  }
  if (code >= op::MemoryInit && code <= op::MemoryFill) {
    return Unsupported(code, "a bulk memory operation");
  }
  return StepInt64(insn);
}

// 64-bit values that C code only moves (copies, zeroing, splitting into words) are pairs of
// words. Anything that would need 64-bit arithmetic is refused.
bool Translator::StepInt64(const Insn& insn) {
  const uint16_t code = insn.op;
  Value a, b;
  switch (code) {
    case op::I64Eqz:
      if (!Pop(ValType::I64, &a)) return false;
      Push(ValType::I32, Eqz(Binary(Op::Or, a.w[0], a.w[1])));
      return true;
    case op::I64Eq:
    case op::I64Ne: {
      if (!Pop(ValType::I64, &b) || !Pop(ValType::I64, &a)) return false;
      const Op branch = code == op::I64Eq ? Op::IfEq : Op::IfNe;
      Push(ValType::I32, Binary(code == op::I64Eq ? Op::And : Op::Or, Compare(branch, a.w[0], b.w[0]),
                                Compare(branch, a.w[1], b.w[1])));
      return true;
    }
    case op::I64And:
    case op::I64Or:
    case op::I64Xor: {
      if (!Pop(ValType::I64, &b) || !Pop(ValType::I64, &a)) return false;
      const Op bitwise = code == op::I64And ? Op::And : code == op::I64Or ? Op::Or : Op::Xor;
      Push(ValType::I64, Binary(bitwise, a.w[0], b.w[0]), Binary(bitwise, a.w[1], b.w[1]));
      return true;
    }
    case op::I64Shl:
    case op::I64ShrS:
    case op::I64ShrU: {
      if (!Pop(ValType::I64, &b) || !Pop(ValType::I64, &a)) return false;
      if (nodes_[b.w[0]].kind != Kind::Const || nodes_[b.w[1]].kind != Kind::Const) {
        return Unsupported(code, "a 64-bit shift by a variable count");
      }
      const uint32_t n = static_cast<uint32_t>(nodes_[b.w[0]].value) & 63;
      int lo = a.w[0];
      int hi = a.w[1];
      if (n == 0) {
        Push(ValType::I64, lo, hi);
        return true;
      }
      if (code == op::I64Shl) {
        if (n >= 32) {
          Release(hi);
          Push(ValType::I64, Const(0), n == 32 ? lo : Binary(Op::Shl, lo, Const(n - 32)));
        } else {
          const int lo2 = Dup(lo);
          Push(ValType::I64, Binary(Op::Shl, lo, Const(n)),
               Binary(Op::Or, Binary(Op::Shl, hi, Const(n)), Binary(Op::Shr, lo2, Const(32 - n))));
        }
        return true;
      }
      const Op right = code == op::I64ShrS ? Op::Sar : Op::Shr;
      if (n >= 32) {
        Release(lo);
        int high = Const(0);
        if (code == op::I64ShrS) high = Binary(Op::Sar, Dup(hi), Const(31));
        Push(ValType::I64, n == 32 ? hi : Binary(right, hi, Const(n - 32)), high);
      } else {
        const int hi2 = Dup(hi);
        Push(ValType::I64, Binary(Op::Or, Binary(Op::Shr, lo, Const(n)), Binary(Op::Shl, hi2, Const(32 - n))),
             Binary(right, hi, Const(n)));
      }
      return true;
    }
    case op::I32WrapI64:
      if (!Pop(ValType::I64, &a)) return false;
      Release(a.w[1]);
      Push(ValType::I32, a.w[0]);
      return true;
    case op::I64ExtendI32U:
      if (!Pop(ValType::I32, &a)) return false;
      Push(ValType::I64, a.w[0], Const(0));
      return true;
    case op::I64ExtendI32S: {
      if (!Pop(ValType::I32, &a)) return false;
      int lo = a.w[0];
      const int copy = Dup(lo);
      Push(ValType::I64, lo, Binary(Op::Sar, copy, Const(31)));
      return true;
    }
    case op::I64Extend32S: {
      if (!Pop(ValType::I64, &a)) return false;
      Release(a.w[1]);
      int lo = a.w[0];
      const int copy = Dup(lo);
      Push(ValType::I64, lo, Binary(Op::Sar, copy, Const(31)));
      return true;
    }
    default:
      break;
  }
  const bool touches64 = (code >= 0x50 && code <= 0x5a) || (code >= 0x79 && code <= 0x8a) ||
                         (code >= 0xac && code <= 0xb1) || code == 0xb4 || code == 0xb5 || code == 0xb9 ||
                         code == 0xba || (code >= 0xc2 && code <= 0xc4);
  if (touches64) return Unsupported(code, "64-bit integer arithmetic");
  return Fail("uses an instruction the translator does not know (" + OpName(code) + ")");
}

bool Translator::Run() {
  out_ = TranslatedFunction{};
  out_.index = function_;
  if (type_.results.size() > 1) return Fail("functions with more than one result are not supported");
  for (ValType t : type_.params) {
    if (t == ValType::I64) return Fail("64-bit integer parameters are not supported");
  }
  if (!type_.results.empty() && type_.results[0] == ValType::I64) {
    return Fail("64-bit integer results are not supported");
  }
  if (type_.params.size() > kMaxArguments) return Fail("more than 61 parameters are not supported");

  // The outgoing area holds the largest argument list of any call the function makes.
  int maxArguments = 0;
  for (const Insn& insn : body_.code) {
    if (insn.op == op::Call || insn.op == op::CallIndirect) {
      const FuncType& callee = insn.op == op::Call ? m_.TypeOf(insn.a) : m_.types[insn.a];
      if (callee.params.size() > kMaxArguments) return Fail("a call with more than 61 arguments is not supported");
      maxArguments = std::max(maxArguments, static_cast<int>(callee.params.size()));
    }
  }
  maxArguments = std::max(maxArguments, 2);  // the runtime helpers take up to two
  outBase_ = 8 + 4 * maxArguments;

  localTypes_ = type_.params;
  localTypes_.insert(localTypes_.end(), body_.locals.begin(), body_.locals.end());
  localSlot_.assign(localTypes_.size(), -1);
  int32_t nextSlot = 1;  // slot 0 is the scratch word
  for (size_t i = type_.params.size(); i < localTypes_.size(); i++) {
    localSlot_[i] = nextSlot;
    nextSlot += Words(localTypes_[i]);
  }
  firstTemp_ = nextSlot;
  assigned_.assign(localTypes_.size(), false);
  for (size_t i = 0; i < type_.params.size(); i++) assigned_[i] = true;
  needsZero_.assign(localTypes_.size(), false);

  Frame function;
  function.kind = Frame::Kind::Function;
  function.results = type_.results;
  function.label = NewLabel();
  frames_.push_back(function);

  for (const Insn& insn : body_.code) {
    if (frames_.empty()) return Invalid();
    if (!(unreachable_ ? StepUnreachable(insn) : Step(insn))) return false;
    if (failed_) return false;
    if (nodes_.size() > 4000000) return Fail("is too large to translate");
  }
  if (!frames_.empty()) return Invalid();

  for (size_t i = type_.params.size(); i < localTypes_.size(); i++) {
    if (!needsZero_[i]) continue;
    for (int k = 0; k < Words(localTypes_[i]); k++) out_.zeroSlots.push_back(SlotOffset(localSlot_[i] + k));
  }
  const int64_t frameSize = int64_t{SlotOffset(firstTemp_)} + 4 * static_cast<int64_t>(tempRefs_.size());
  if (frameSize > (1 << 24)) return Fail("needs a stack frame larger than 16 MB");
  out_.frameSize = static_cast<int32_t>(frameSize);
  for (int32_t position : out_.labels) {
    if (position < 0) return Fail("internal error: a label was never placed");
  }
  return true;
}

}  // namespace

bool TranslateFunction(const FunctionContext& context, uint32_t function, const Body& body,
                       TranslatedFunction* out, std::string* error) {
  return Translator(context, function, body, out, error).Run();
}

}  // namespace wasm2yvm
