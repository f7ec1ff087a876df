// The memory, 32-bit numeric, float and 64-bit instructions.
#include "translate_function.h"

namespace wasm2yvm::translation {

// Turns memory, numeric and 64-bit instructions into expression tree nodes: the handlers pop
// operand ids, build nodes over them and push the results, so code is mostly emitted later, when a
// store or a temporary needs the tree. StepNumeric tries a table of one-to-one operations first,
// then comparisons, float operations and composed integer ones, and passes what is left to
// StepInt64, which builds the simple pair operations and refuses the others. An i64 is two nodes,
// low word first, while an f64 is one node holding a float. False means that the instruction was
// not translated.
bool Translator::StepMemory(const Insn& insn) {
  const uint32_t offset = insn.b;
  const int alignBytes = 1 << insn.a;
  if (insn.op <= op::I64Load32U) {
    Value address;
    if (!Pop(ValType::I32, &address)) return false;
    int a = address.w[0];
    // Builds a read at addr plus a constant offset. An extend of 1 asks for sign extension from 8
    // bits, 2 from 16 bits, and 0 for none.
    auto load = [&](int addr, Op read, uint32_t at, uint8_t extend) {
      Node n;
      n.kind = Kind::Load;
      n.op = read;
      n.value = static_cast<int32_t>(at);
      n.extra = extend;
      n.a = addr;
      // Add copies this flag to the enclosing trees, which is how a later store finds the reads it
      // has to flush.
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
        // The helper takes an address and no offset, so a nonzero offset is added to the address
        // first. Its result is one word, since an f64 is kept as a float.
        Push(ValType::F64, Call(Helper::F64Load, offset ? Binary(Op::IAdd, a, Const(offset)) : a));
        return true;
      case op::I64Load: {
        // Dup may move the address into a temporary and rewrite a, so it has to run before a goes
        // into the first load.
        const int a2 = Dup(a);
        Push(ValType::I64, load(a, Op::Read32, offset, 0), load(a2, Op::Read32, offset + 4, 0));
        return true;
      }
      default: {
        // Narrow loads into an i64: the high word is the low word's sign, or zero.
        static const Op kReads[] = {Op::Read8, Op::Read8, Op::Read16, Op::Read16, Op::Read32, Op::Read32};
        static const uint8_t kExtend[] = {1, 0, 2, 0, 0, 0};
        // The tables follow opcode order, with signed loads at even places. For i64.load16_s, k is
        // 2: a 16-bit read with extend 2, and a high word made from the sign.
        const int k = insn.op - op::I64Load8S;
        const bool isSigned = k % 2 == 0;
        int low = load(a, kReads[k], offset, kExtend[k]);
        if (!isSigned) {
          Push(ValType::I64, low, Const(0));
        } else {
          const int copy = Dup(low);
          // An arithmetic shift by 31 spreads the sign bit: 0xfffffff0 gives a high word of
          // 0xffffffff, and 0x10 gives 0.
          Push(ValType::I64, low, Binary(Op::Sar, copy, Const(31)));
        }
        return true;
      }
    }
  }

  // Stores: the value on top, the address below.
  Value value, address;
  // Indexed by distance from i32.store, so the order must match the opcodes: i64.store16 is entry
  // 7.
  static const ValType kStoreTypes[] = {ValType::I32, ValType::I64, ValType::F32, ValType::F64, ValType::I32,
                                        ValType::I32, ValType::I64, ValType::I64, ValType::I64};
  if (!Pop(kStoreTypes[insn.op - op::I32Store], &value) || !Pop(ValType::I32, &address)) return false;
  // Trees still waiting on the operand stack may hold loads. They must take their values before
  // this store changes memory, or they would see the new bytes.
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
      // Only the low word is written, so the high word's tree is given up here to return the
      // temporaries it holds.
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
      // The address is needed twice, and Dup keeps its tree from being evaluated twice.
      const int a2 = Dup(a);
      // Each half is a 4-byte access, so an alignment of 8 is capped at 4, while a smaller one
      // such as 1 is passed on.
      StoreMemory(a, offset, value.w[0], 4, std::min(alignBytes, 4));
      StoreMemory(a2, offset + 4, value.w[1], 4, std::min(alignBytes, 4));
      return true;
    }
    case op::F64Store: {
      const int at = offset ? Binary(Op::IAdd, a, Const(offset)) : a;
      // The helper is a call made for its effect: it is emitted at once, in order with other
      // statements, and the result it leaves is dropped.
      EmitValue(Call(Helper::F64Store, at, value.w[0]));
      Emit(Op::Drop);
      return true;
    }
    default:
      return Invalid();
  }
}

// The order of the blocks matters: the table catches plain operations first, the later switches
// assume that it found no match, and StepInt64 has the last word on whatever reaches the end.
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
  // The f64 opcodes from 0x99 run parallel to the f32 ones from 0x8b, so f64.add, 0xa0, becomes
  // 0x92, f32.add. Comparisons have their own distance, used for cmp32 below.
  const uint16_t as32 = isF64 ? static_cast<uint16_t>(code - 0x99 + 0x8b) : code;
  const uint16_t cmp32 = (code >= 0x61 && code <= 0x66) ? static_cast<uint16_t>(code - 0x61 + 0x5b) : code;
  const ValType floatType = isF64 ? ValType::F64 : ValType::F32;

  for (const Simple& s : kSimple) {
    // Only rows from float to float may match the mapped code. Conversions and integer rows
    // compare the real opcode, so f64.convert_i32_s finds its own row and keeps its F64 result.
    const uint16_t match = (isF64 && IsFloat(s.in) && s.in == s.out) ? as32 : code;
    if (s.code != match) continue;
    const ValType in = (isF64 && IsFloat(s.in)) ? floatType : s.in;
    const ValType out = (isF64 && IsFloat(s.out)) ? floatType : s.out;
    Value a, b;
    // The right operand was pushed last, so it comes off first. Swapping the two pops would
    // reverse subtraction, division and shifts.
    if (s.arity == 2 && !Pop(in, &b)) return false;
    if (!Pop(in, &a)) return false;
    // A Nop row pushes the same node under the new type and emits nothing.
    Push(out, s.arity == 2 ? Binary(s.op, a.w[0], b.w[0]) : s.op == Op::Nop ? a.w[0] : Unary(s.op, a.w[0]));
    return true;
  }

  Value a, b;
  auto unary = [&](ValType in) { return Pop(in, &a); };
  auto binary = [&](ValType in) { return Pop(in, &b) && Pop(in, &a); };

  // Comparisons.
  if (code >= op::I32Eqz && code <= op::I32GeU) {
    // This is the one integer test with a single operand, so it is handled before the two-operand
    // table, which starts at i32.eq.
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
    // The operands are popped as F32 or F64, but both use the same float branches and the result
    // is an I32 of 0 or 1.
    Push(ValType::I32, Compare(kBranches[cmp32 - op::F32Eq], a.w[0], b.w[0]));
    return true;
  }

  switch (as32) {
    case op::F32Abs:
      if (!unary(floatType)) return false;
      // Clearing bit 31 removes the sign. The mask fits an f64 too, because its single word has
      // the float layout.
      Push(floatType, Binary(Op::And, a.w[0], Const(0x7fffffffu)));
      return true;
    case op::F32Copysign:
      if (!binary(floatType)) return false;
      // Takes the magnitude of a and the sign of b: for 1.5 and -2.0, 0x3fc00000 | 0x80000000
      // gives 0xbfc00000, which is -1.5.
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
      // The helper table follows the opcodes from ceil to sqrt, so the distance from f32.ceil
      // selects the entry.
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
      // Rotating left by 8 gives x << 8 | x >> 24, as -8 modulo 32 is 24. A count of 0 gives x |
      // x, which is x again.
      Push(ValType::I32, Binary(Op::Or, Binary(first, x, n), Binary(second, x2, Unary(Op::INeg, n2))));
      return true;
    }
    case op::I32TruncF32U:
    case op::I32TruncF64U:
      if (!unary(code == op::I32TruncF32U ? ValType::F32 : ValType::F64)) return false;
      // Both source types share this helper, since an f64 operand is already a float word.
      Push(ValType::I32, Call(Helper::F32ToU32, a.w[0]));
      return true;
    case op::F32ConvertI32U:
    case op::F64ConvertI32U: {
      // Small values convert as signed; above 2^31 the value is halved with its lost bit
      // kept (so that it still rounds once, as the hardware does) and the float doubled.
      if (!unary(ValType::I32)) return false;
      int x = a.w[0];
      Stabilize(x);
      // Four reads of x are needed: the signed conversion, the halved value, its low bit and the
      // sign test.
      const int x2 = Dup(x), x3 = Dup(x), x4 = Dup(x);
      // Without the kept bit, 0x80000081 would halve to 0x40000040, a tie that rounds down to
      // 0x40000000. With it, 0x40000041 rounds up to 0x40000080, which doubles to the correct
      // 0x80000100.
      const int halved = Binary(Op::Or, Binary(Op::Shr, x2, Const(1)), Binary(Op::And, x3, Const(1)));
      const int large = Binary(Op::FMul, Unary(Op::IToF, halved), Const(std::bit_cast<uint32_t>(2.0f)));
      Push(code == op::F32ConvertI32U ? ValType::F32 : ValType::F64,
           Select(Unary(Op::IToF, x), large, Compare(Op::IfGeS, x4, Const(0))));
      return true;
    }
    // A double is held as a 32-bit float here, so its 64-bit pattern does not exist and cannot be
    // handed over.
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
      // The OR of the words is zero exactly when both are zero, so one test is enough.
      Push(ValType::I32, Eqz(Binary(Op::Or, a.w[0], a.w[1])));
      return true;
    case op::I64Eq:
    case op::I64Ne: {
      if (!Pop(ValType::I64, &b) || !Pop(ValType::I64, &a)) return false;
      const Op branch = code == op::I64Eq ? Op::IfEq : Op::IfNe;
      // Equal needs both words equal, different needs one word to differ. And or Or over two
      // comparisons still counts as a boolean in IsBoolean, so a following eqz folds into a Not.
      Push(ValType::I32, Binary(code == op::I64Eq ? Op::And : Op::Or, Compare(branch, a.w[0], b.w[0]),
                                Compare(branch, a.w[1], b.w[1])));
      return true;
    }
    case op::I64And:
    case op::I64Or:
    case op::I64Xor: {
      if (!Pop(ValType::I64, &b) || !Pop(ValType::I64, &a)) return false;
      const Op bitwise = code == op::I64And ? Op::And : code == op::I64Or ? Op::Or : Op::Xor;
      // Bitwise operations carry nothing between the words, so the halves can be computed apart.
      Push(ValType::I64, Binary(bitwise, a.w[0], b.w[0]), Binary(bitwise, a.w[1], b.w[1]));
      return true;
    }
    case op::I64Shl:
    case op::I64ShrS:
    case op::I64ShrU: {
      if (!Pop(ValType::I64, &b) || !Pop(ValType::I64, &a)) return false;
      // The count decides which words move where, so it must be known during translation.
      if (nodes_[b.w[0]].kind != Kind::Const || nodes_[b.w[1]].kind != Kind::Const) {
        return Unsupported(code, "a 64-bit shift by a variable count");
      }
      // Wasm takes the count modulo 64, so 65 shifts by 1. The count's high word cannot change
      // that, as 2^32 is a multiple of 64.
      const uint32_t n = static_cast<uint32_t>(nodes_[b.w[0]].value) & 63;
      int lo = a.w[0];
      int hi = a.w[1];
      // Zero needs its own path: the code below would shift the other word by 32 - 0, which the
      // bytecode takes as 0, and mix that whole word in.
      if (n == 0) {
        Push(ValType::I64, lo, hi);
        return true;
      }
      if (code == op::I64Shl) {
        // From 32 on, the old high word is shifted out completely. A left shift by 40 gives a low
        // word of 0 and a high word of lo << 8.
        if (n >= 32) {
          Release(hi);
          Push(ValType::I64, Const(0), n == 32 ? lo : Binary(Op::Shl, lo, Const(n - 32)));
        } else {
          const int lo2 = Dup(lo);
          // The top n bits of the low word move into the high one: for n = 8 the new high word is
          // hi << 8 | lo >> 24.
          Push(ValType::I64, Binary(Op::Shl, lo, Const(n)),
               Binary(Op::Or, Binary(Op::Shl, hi, Const(n)), Binary(Op::Shr, lo2, Const(32 - n))));
        }
        return true;
      }
      const Op right = code == op::I64ShrS ? Op::Sar : Op::Shr;
      if (n >= 32) {
        Release(lo);
        int high = Const(0);
        // The signed shift fills the high word with copies of the sign. Dup may rewrite hi, so it
        // runs before hi is used for the low word.
        if (code == op::I64ShrS) high = Binary(Op::Sar, Dup(hi), Const(31));
        Push(ValType::I64, n == 32 ? hi : Binary(right, hi, Const(n - 32)), high);
      } else {
        const int hi2 = Dup(hi);
        // The low word shifts logically even in the signed case, because its top bit is data and
        // not a sign. Only the high word uses the chosen shift.
        Push(ValType::I64, Binary(Op::Or, Binary(Op::Shr, lo, Const(n)), Binary(Op::Shl, hi2, Const(32 - n))),
             Binary(right, hi, Const(n)));
      }
      return true;
    }
    case op::I32WrapI64:
      if (!Pop(ValType::I64, &a)) return false;
      // Truncation keeps the low word, and the unused high tree gives back its temporaries.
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
      // The old high word is ignored by definition: the new one comes from bit 31 of the low word.
      Release(a.w[1]);
      int lo = a.w[0];
      const int copy = Dup(lo);
      Push(ValType::I64, lo, Binary(Op::Sar, copy, Const(31)));
      return true;
    }
    default:
      break;
  }
  // These ranges cover i64 comparisons, arithmetic, conversions and extensions. Some of their
  // opcodes were handled above and have already returned, so only the refused ones get here.
  const bool touches64 = (code >= 0x50 && code <= 0x5a) || (code >= 0x79 && code <= 0x8a) ||
                         (code >= 0xac && code <= 0xb1) || code == 0xb4 || code == 0xb5 || code == 0xb9 ||
                         code == 0xba || (code >= 0xc2 && code <= 0xc4);
  if (touches64) return Unsupported(code, "64-bit integer arithmetic");
  return Fail("uses an instruction the translator does not know (" + OpName(code) + ")");
}

}  // namespace wasm2yvm::translation
