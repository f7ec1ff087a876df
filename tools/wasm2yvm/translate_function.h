// The translator of one WebAssembly function, shared by the files that implement it:
// translate_tree.cpp (expression trees and their folding), translate_emit.cpp (emitting trees
// and statements), translate_control.cpp (the operand stack, blocks and branches),
// translate_step.cpp (the control and variable instructions), translate_step_numeric.cpp
// (memory, numeric and 64-bit instructions) and translate_function.cpp (the driver).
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
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>

#include "translate.h"

namespace wasm2yvm::translation {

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
  bool helper = false;  // calls a runtime helper, which writes the outgoing argument words
  int depth = 1;        // of the tree, kept small so that walking it needs little stack
};

struct Value {
  ValType type = ValType::I32;
  int w[2] = {-1, -1};  // a tree per word: one, or two for i64 (low word first)
};

inline int Words(ValType type) { return type == ValType::I64 ? 2 : 1; }
inline bool IsFloat(ValType type) { return type == ValType::F32 || type == ValType::F64; }
inline bool IsFloatBranch(Op op) { return op >= Op::IfEqF && op <= Op::IfGeF; }

inline Op NegatedIntegerBranch(Op op) {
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
    out_.loopDepth.push_back(static_cast<uint8_t>(std::min(loopDepth_, 255)));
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
  void PushCallResult(const std::vector<ValType>& results, bool calleeLeavesValue);
  void EmitReturnValue(const std::vector<Value>& values, bool keepValues);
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
  int loopDepth_ = 0;  // loop frames open
  int deadDepth_ = 0;  // frames opened inside unreachable code

  std::vector<bool> assigned_;   // locals written on every path to here
  std::vector<bool> needsZero_;  // locals that may be read before any write
};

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

template <class Predicate>
void Translator::FlushPending(Predicate conflicts) {
  for (Value& v : stack_) {
    for (int k = 0; k < Words(v.type); k++) {
      if (!IsStable(v.w[k]) && conflicts(nodes_[v.w[k]])) Stabilize(v.w[k]);
    }
  }
}

}  // namespace wasm2yvm::translation
