// Emitting code: trees where their values are consumed, conditions as branches, and the
// statements (stores to temporaries, locals and memory, and calls).
#include "translate_function.h"

namespace wasm2yvm::translation {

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

void Translator::EmitArguments(std::vector<Value>& args) {
  // A helper call writes the outgoing words, so the arguments that call one are pushed first
  // and stored last; so is a call result on the operand stack, which only the first argument
  // can hold. The others are stored as soon as they are computed. Trees are pure, so the order
  // does not change their values.
  std::vector<size_t> pushed;
  for (size_t i = 0; i < args.size(); i++) {
    const Node& n = nodes_[args[i].w[0]];
    if (n.helper || n.stack) {
      EmitValue(args[i].w[0]);
      pushed.push_back(i);
    }
  }
  for (size_t i = 0, next = 0; i < args.size(); i++) {
    if (next < pushed.size() && pushed[next] == i) {
      next++;
      continue;
    }
    EmitValue(args[i].w[0]);
    Emit(Op::Argument, 8 + 4 * static_cast<int32_t>(i));
  }
  for (size_t k = pushed.size(); k-- > 0;) Emit(Op::Argument, 8 + 4 * static_cast<int32_t>(pushed[k]));
}

void Translator::PushCallResult(const std::vector<ValType>& results, bool calleeLeavesValue) {
  if (results.empty()) {
    // System calls and functions the engine or the table reach leave a value even when they
    // have no result.
    if (calleeLeavesValue) Emit(Op::Drop);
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
    out_.callDepth.push_back(static_cast<uint8_t>(std::min(loopDepth_, 255)));
  }
  Emit(Op::Call);
  PushCallResult(type.results, m_.IsImport(callee) || !ctx_.leavesNoValue[callee]);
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
  // Read twice, and after the arguments are stored (which leaves locals and memory as they
  // are): Dup keeps a local's read as it is and saves anything else first.
  int first = index.w[0];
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
  PushCallResult(type.results, true);
  return true;
}

}  // namespace wasm2yvm::translation
