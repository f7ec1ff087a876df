// The x86-64 encoder: instruction forms as table entries (prefix, opcode bytes, the ModRM
// extension), and one routine that lays out REX, ModRM, SIB and displacement for all of them.
#include "common/vm/vm_x64.h"

#include <cassert>
#include <cstring>

namespace x64 {

// One instruction form: its mandatory prefix (SSE forms), opcode bytes, and whether its
// operand size is 64 bits without REX.W (pushes, pops and indirect branches).
struct Encoding {
  // 0 means no prefix. It is kept apart from the opcode because REX has to come between the two.
  uint8_t prefix;
  uint8_t length;
  uint8_t opcode[3];
  // Set, it keeps RexBits from adding a REX.W that would change nothing.
  bool default64 = false;
};

// The r/m side of an instruction: `reg` counts when isReg is set, `mem` otherwise. The operand's
// width is not kept here, so callers hand it to EmitModRm separately.
struct Operand {
  bool isReg;
  uint8_t reg;
  Address mem;
  static Operand Of(Gpr r) { return {true, r.code, {}}; }
  static Operand Of(Xmm r) { return {true, r.code, {}}; }
  static Operand Of(const Mem& m) { return {false, 0, m.address}; }
};

namespace {

// W selects 64-bit operands; R, X and B are the fourth bits of the ModRM reg field, the SIB index
// and the r/m or base register, whose own fields hold three bits.
constexpr uint8_t kRex = 0x40, kRexW = 0x08, kRexR = 0x04, kRexX = 0x02, kRexB = 0x01;
constexpr uint8_t kOperandSize16 = 0x66;

// Forms with a ModRM byte.
constexpr Encoding kMovStore{0, 1, {0x89}};
// The store forms have the register as source and r/m as destination; the load forms are the other
// way round.
constexpr Encoding kMovStore8{0, 1, {0x88}};
constexpr Encoding kMovLoad{0, 1, {0x8B}};
constexpr Encoding kMovLoad8{0, 1, {0x8A}};
constexpr Encoding kMovImm{0, 1, {0xC7}};   // /0
constexpr Encoding kMovImm8{0, 1, {0xC6}};  // /0
constexpr Encoding kMovzx8{0, 2, {0x0F, 0xB6}};
constexpr Encoding kMovzx16{0, 2, {0x0F, 0xB7}};
constexpr Encoding kMovsx8{0, 2, {0x0F, 0xBE}};
constexpr Encoding kMovsx16{0, 2, {0x0F, 0xBF}};
constexpr Encoding kMovsxd{0, 1, {0x63}};
constexpr Encoding kLea{0, 1, {0x8D}};
constexpr Encoding kTest{0, 1, {0x85}};
constexpr Encoding kGroup3{0, 1, {0xF7}};     // /2 not, /3 neg, /6 div, /7 idiv
constexpr Encoding kIncDec{0, 1, {0xFF}};     // /0 inc, /1 dec
// Shares its opcode byte with kIncDec; the extension in the reg field tells them apart.
constexpr Encoding kIndirect{0, 1, {0xFF}, true};  // /2 call, /4 jmp
constexpr Encoding kImul{0, 2, {0x0F, 0xAF}};
constexpr Encoding kImulImm8{0, 1, {0x6B}};
constexpr Encoding kImulImm32{0, 1, {0x69}};
constexpr Encoding kShiftImm{0, 1, {0xC1}};   // /4 shl, /5 shr, /7 sar
constexpr Encoding kShiftCl{0, 1, {0xD3}};
constexpr Encoding kAluImm8{0, 1, {0x83}};    // sign-extended byte
constexpr Encoding kAluImm32{0, 1, {0x81}};
constexpr Encoding kAluByteImm{0, 1, {0x80}};
constexpr Encoding kSetcc{0, 2, {0x0F, 0x90}};  // + condition
constexpr Encoding kCmov{0, 2, {0x0F, 0x40}};   // + condition

// These go in the ModRM reg field, where a one-operand form has no second register. Equal numbers
// belong to different opcodes: 4 is jmp under FF and shl under C1 or D3.
enum { EXT_INC = 0, EXT_DEC = 1, EXT_CALL = 2, EXT_NOT = 2, EXT_NEG = 3, EXT_JMP = 4, EXT_SHL = 4, EXT_SHR = 5,
       EXT_DIV = 6, EXT_IDIV = 7, EXT_SAR = 7 };

// The arithmetic group: "op r/m, r", "op r, r/m" and the extension of "op r/m, imm".
struct AluForms {
  Encoding store;
  Encoding load;
  uint8_t ext;
};
// Indexes kAlu, so the two must stay in the same order.
enum AluOp { ALU_ADD, ALU_OR, ALU_AND, ALU_SUB, ALU_XOR, ALU_CMP, ALU_SBB };
constexpr AluForms kAlu[] = {
    {{0, 1, {0x01}}, {0, 1, {0x03}}, 0}, {{0, 1, {0x09}}, {0, 1, {0x0B}}, 1}, {{0, 1, {0x21}}, {0, 1, {0x23}}, 4},
    {{0, 1, {0x29}}, {0, 1, {0x2B}}, 5}, {{0, 1, {0x31}}, {0, 1, {0x33}}, 6}, {{0, 1, {0x39}}, {0, 1, {0x3B}}, 7},
    {{0, 1, {0x19}}, {0, 1, {0x1B}}, 3},
};

// Scalar single-precision forms.
enum SseOp { SSE_MOVD_TO_XMM, SSE_MOVD_FROM_XMM, SSE_ADD, SSE_SUB, SSE_MUL, SSE_DIV, SSE_UCOMI, SSE_CVTSI2SS,
             SSE_CVTTSS2SI, SSE_XORPS, SSE_SQRT, SSE_ROUND, SSE_MOVAPS };
constexpr Encoding kSse[] = {
    {0x66, 2, {0x0F, 0x6E}}, {0x66, 2, {0x0F, 0x7E}}, {0xF3, 2, {0x0F, 0x58}}, {0xF3, 2, {0x0F, 0x5C}},
    {0xF3, 2, {0x0F, 0x59}}, {0xF3, 2, {0x0F, 0x5E}}, {0, 2, {0x0F, 0x2E}},    {0xF3, 2, {0x0F, 0x2A}},
    {0xF3, 2, {0x0F, 0x2C}}, {0, 2, {0x0F, 0x57}},    {0xF3, 2, {0x0F, 0x51}}, {0x66, 3, {0x0F, 0x3A, 0x0A}},
    {0, 2, {0x0F, 0x28}},
};

// Forms without a ModRM byte.
constexpr uint8_t kRet = 0xC3, kInt3 = 0xCC, kCdq = 0x99;
constexpr uint8_t kJmpRel32 = 0xE9, kJmpRel8 = 0xEB, kCallRel32 = 0xE8;
constexpr uint8_t kJccRel8 = 0x70, kTwoByte = 0x0F, kJccRel32 = 0x80;  // + condition
constexpr uint8_t kPush = 0x50, kPop = 0x58, kMovRegImm = 0xB8;       // + register

bool FitsInt8(int64_t v) { return v >= -128 && v <= 127; }
bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

// code_.size() is the room there is and size_ the bytes in use. At least doubling the room keeps
// the total copying proportional to the code emitted.
void Assembler::Grow(size_t bytes) {
  const size_t wanted = size_ + bytes;
  code_.resize(wanted > 2 * code_.size() ? wanted : 2 * code_.size());
}

// Makes room ahead of time without moving the write position.
void Assembler::Reserve(size_t bytes) {
  if (code_.size() < bytes) code_.resize(bytes);
}

// Leaves a gap whose bytes are not written here; the caller has to fill it.
void Assembler::Skip(size_t bytes) { Commit(Room(bytes) + bytes); }

void Assembler::Emit32(uint32_t value) {
  uint8_t* at = Here();
  memcpy(at, &value, 4);  // the host is little-endian, as the code is
  Commit(at + 4);
}

// Copying a fixed eight bytes avoids a branch on the size, but it needs eight bytes of room even
// for a one-byte immediate. Only `bytes` of them are committed: -1 with 1 byte emits a single FF.
void Assembler::EmitImm(int64_t value, int bytes) {
  uint8_t* at = Here();
  memcpy(at, &value, 8);  // the bytes past `bytes` are room, written over next
  Commit(at + bytes);
}

// Pads with int3, so control that strays into the gap traps. At offset 13 with boundary 16, 3
// bytes are missing; at 16 the outer remainder turns 16 into 0. The alignment is relative to the
// start of the buffer, so it holds in memory only if the code is placed at an address aligned as
// much.
void Assembler::Align(int boundary) {
  const size_t missing = (static_cast<size_t>(boundary) - size_ % static_cast<size_t>(boundary)) % static_cast<size_t>(boundary);
  uint8_t* at = Room(missing);
  memset(at, kInt3, missing);
  Commit(at + missing);
}

// For padding that control runs through, such as before a loop head. Few long instructions cost
// less to execute than many short ones: 12 missing bytes become a nop of 9 and one of 3.
void Assembler::AlignWithNops(int boundary) {
  // The recommended no-operation forms of one to nine bytes.
  static constexpr uint8_t kNops[9][9] = {
      {0x90},
      {0x66, 0x90},
      {0x0F, 0x1F, 0x00},
      {0x0F, 0x1F, 0x40, 0x00},
      {0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
      {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  size_t missing = (static_cast<size_t>(boundary) - size_ % static_cast<size_t>(boundary)) % static_cast<size_t>(boundary);
  uint8_t* at = Room(missing);
  while (missing > 0) {
    const size_t length = missing < 9 ? missing : 9;
    memcpy(at, kNops[length - 1], length);
    at += length;
    missing -= length;
  }
  Commit(at);
}

void Assembler::Data64(uint64_t value) { EmitImm(static_cast<int64_t>(value), 8); }
void Assembler::Data32(uint32_t value) { Emit32(value); }

// The ModRM byte, the SIB byte and the displacement, from `at` on (after the opcode).
[[gnu::always_inline]] inline void Assembler::ModRmTail(uint8_t* at, int reg, const Operand& rm) {
  // Only the low three bits fit here; the fourth went into REX or VEX before the opcode.
  const int regField = (reg & 7) << 3;
  if (rm.isReg) {
    *at++ = static_cast<uint8_t>(0xC0 | regField | (rm.reg & 7));
    Commit(at);
    return;
  }
  const Address& a = rm.mem;
  // With a rip-relative address `disp` is the target's offset in the code, not a displacement. The
  // real one counts from the end of the instruction, and an immediate may still follow, so four
  // zero bytes hold the place until FinishInstruction fills them in.
  if (a.rip) {
    *at++ = static_cast<uint8_t>(regField | 5);
    memset(at, 0, 4);
    Commit(at + 4);
    ripDispAt_ = Offset() - 4;
    ripTarget_ = a.disp;
    return;
  }
  // Index 4 in the SIB byte means no index, so rsp cannot be one. r12 can, since REX.X tells it
  // apart.
  assert(a.base >= 0 && a.index != RSP);
  // An r/m field of 4 announces a SIB byte, so rsp and r12 as a base need one even without an
  // index.
  const bool needSib = a.index >= 0 || (a.base & 7) == RSP;
  int mod;
  // With mod 0 a base field of 5 means no base register, so rbp and r13 take a displacement byte
  // of 0 instead.
  if (a.disp == 0 && (a.base & 7) != RBP) {
    mod = 0;
  } else if (FitsInt8(a.disp)) {
    mod = 1;
  } else {
    mod = 2;
  }
  *at++ = static_cast<uint8_t>(mod << 6 | regField | (needSib ? RSP : (a.base & 7)));
  if (needSib) {
    // The field holds the scale's logarithm: 8 becomes 3, and anything but 8, 4 or 2 becomes 0, a
    // scale of 1.
    const int scaleBits = a.scale == 8 ? 3 : a.scale == 4 ? 2 : a.scale == 2 ? 1 : 0;
    const int index = a.index >= 0 ? (a.index & 7) : RSP;  // RSP in the index field: none
    *at++ = static_cast<uint8_t>(scaleBits << 6 | index << 3 | (a.base & 7));
  }
  if (mod == 1) {
    *at++ = static_cast<uint8_t>(a.disp);
  } else if (mod == 2) {
    memcpy(at, &a.disp, 4);
    at += 4;
  }
  Commit(at);
}

// The REX bits an instruction's registers need.
[[gnu::always_inline]] static inline uint8_t RexBits(const Encoding& e, int width, int reg, const Operand& rm) {
  uint8_t rex = 0;
  // A 32-bit operation needs no W, and its result clears the upper half of a 64-bit register.
  if (width == 8 && !e.default64) rex |= kRexW;
  if (reg & 8) rex |= kRexR;
  if (rm.isReg) {
    if (rm.reg & 8) rex |= kRexB;
  } else {
    // The sign is tested first because a negative index or base means none, and its bit 3 would
    // otherwise set a REX bit.
    if (rm.mem.index >= 0 && (rm.mem.index & 8)) rex |= kRexX;
    if (rm.mem.base >= 0 && (rm.mem.base & 8)) rex |= kRexB;
  }
  return rex;
}

// Emits everything up to the displacement; `reg` is a register code or an opcode extension. The
// order is fixed: prefixes first, then REX directly before the opcode, where alone the processor
// heeds it. So add r8d, eax becomes 41 01 C0: REX.B for r8, the store form, then ModRM. An
// immediate is the caller's to add, and after a memory operand so is FinishInstruction.
void Assembler::EmitModRm(const Encoding& e, int width, int reg, const Operand& rm, bool regIsByte, bool rmIsByte) {
  uint8_t* at = Here();
  if (width == 2) {
    *at++ = kOperandSize16;
  }
  if (e.prefix) {
    *at++ = e.prefix;
  }
  const uint8_t rex = RexBits(e, width, reg, rm);
  // Byte registers 4..7 are spl, bpl, sil and dil only with a REX prefix (ah..bh without).
  const bool byteRm = (width == 1 || rmIsByte) && rm.isReg && rm.reg >= 4 && rm.reg < 8;
  const bool byteReg = regIsByte && reg >= 4 && reg < 8;
  // A bare 40 sets no bits but changes which byte register is meant: mov sil, al is 40 88 C6, and
  // without the 40 it would write dh.
  if (rex || byteRm || byteReg) {
    *at++ = kRex | rex;
  }
  for (int i = 0; i < e.length; i++) {
    *at++ = e.opcode[i];
  }
  ModRmTail(at, reg, rm);
}

// The VEX form of a legacy encoding (its prefix, the 0F escape and the REX bits folded into the
// prefix's fields, 128 bits wide), with the register `source` as the extra first source, then
// the opcode's last byte.
uint8_t* Assembler::VexPrefix(uint8_t* at, const Encoding& e, uint8_t rex, int source) {
  // The mandatory prefix shrinks to two bits, as no separate prefix byte may stand before VEX.
  const uint8_t pp = e.prefix == 0x66 ? 1 : e.prefix == 0xF3 ? 2 : e.prefix == 0xF2 ? 3 : 0;
  const int escapes = e.length - 1;  // 0F, 0F 38 or 0F 3A
  // The map stands for the escape bytes, which are not emitted: 1 for 0F, 2 for 0F 38, 3 for 0F
  // 3A.
  const uint8_t map = escapes == 1 ? 1 : e.opcode[1] == 0x38 ? 2 : 3;
  // The source register is stored inverted, as are R, X and B below. Source xmm1 gives 14 << 3 =
  // 70 hex, and F3's code 2 makes it 72.
  const uint8_t vvvvLpp = static_cast<uint8_t>((~source & 15) << 3 | pp);
  // The two-byte form has room for R only and implies the 0F map; everything else takes the
  // three-byte one.
  if (map == 1 && !(rex & (kRexW | kRexX | kRexB))) {
    *at++ = 0xC5;
    *at++ = static_cast<uint8_t>((rex & kRexR ? 0 : 0x80) | vvvvLpp);
  } else {
    *at++ = 0xC4;
    *at++ = static_cast<uint8_t>((rex & kRexR ? 0 : 0x80) | (rex & kRexX ? 0 : 0x40) | (rex & kRexB ? 0 : 0x20) | map);
    *at++ = static_cast<uint8_t>((rex & kRexW ? 0x80 : 0) | vvvvLpp);
  }
  *at++ = e.opcode[e.length - 1];
  return at;
}

// Must run once the whole instruction is out, its immediate included, and before another
// rip-relative operand is emitted. With the displacement at 10 and a one-byte immediate at 14, the
// instruction ends at 15, so a target of 100 gives 85. Without a pending displacement it does
// nothing.
void Assembler::FinishInstruction() {
  if (ripDispAt_ >= 0) {
    const int32_t disp = ripTarget_ - Offset();
    memcpy(code_.data() + ripDispAt_, &disp, 4);
    ripDispAt_ = -1;
  }
}

// Fixes the label at the current offset and fills in the branches that were emitted before it. A
// label is bound once; later branches get their distance straight from UseLabel.
void Assembler::Bind(Label& label) {
  assert(!label.Bound());
  label.offset_ = Offset();
  for (const Label::Use& use : label.uses_) {
    // Distances count from the end of the field, which is also the end of the branch. A jmp at
    // offset 0 has its field at 1, so a label bound at 20 gives 20 - 5 = 15.
    const int32_t rel = label.offset_ - (use.at + use.size);
    if (use.size == 1) {
      // A short branch cannot be widened any more, as the code after it is already laid out.
      assert(FitsInt8(rel));
      code_[static_cast<size_t>(use.at)] = static_cast<uint8_t>(rel);
    } else {
      memcpy(code_.data() + use.at, &rel, 4);
    }
  }
  label.uses_.clear();
}

// `at` is the offset of the four-byte field itself, not of the opcode before it.
void Assembler::PatchRel32(int32_t at, int32_t target) {
  const int32_t rel = target - (at + 4);
  memcpy(code_.data() + at, &rel, 4);
}

// Emits a branch's displacement, which must be its last bytes. Backward the distance is known:
// from a one-byte field at 31 to a label at 10 it is 10 - 32 = -22. Forward, a zero holds the
// place and the use is noted for Bind.
void Assembler::UseLabel(Label& label, int size) {
  if (label.Bound()) {
    const int32_t rel = label.offset_ - (Offset() + size);
    assert(size == 4 || FitsInt8(rel));
    EmitImm(rel, size);
    return;
  }
  label.uses_.push_back({Offset(), static_cast<uint8_t>(size)});
  EmitImm(0, size);
}

// The target is on the scale of Offset(). For a call at 100 the field is at 101, so a target of 40
// gives 40 - 105 = -65.
void Assembler::Rel32(int32_t target) { Emit32(static_cast<uint32_t>(target - (Offset() + 4))); }

// Data movement.

void Assembler::mov(Gpr dst, Gpr src) {
  EmitModRm(dst.bytes == 1 ? kMovStore8 : kMovStore, dst.bytes, src.code, Operand::Of(dst), dst.bytes == 1);
}

// Loading one or two bytes leaves the rest of the register as it was; movzx and movsx replace all
// of it.
void Assembler::mov(Gpr dst, Mem src) {
  EmitModRm(dst.bytes == 1 ? kMovLoad8 : kMovLoad, dst.bytes, dst.code, Operand::Of(src), dst.bytes == 1);
  FinishInstruction();
}

void Assembler::mov(Mem dst, Gpr src) {
  EmitModRm(src.bytes == 1 ? kMovStore8 : kMovStore, src.bytes, src.code, Operand::Of(dst), src.bytes == 1);
  FinishInstruction();
}

// Takes the shortest form that gives the value. For a 64-bit register, 0 to FFFFFFFF goes through
// the 32-bit move, a negative 32-bit value such as -1 through the sign-extending C7 form, and the
// rest takes a full eight-byte immediate. Zero is a plain move as well, so the flags survive.
void Assembler::mov(Gpr dst, int64_t imm) {
  if (dst.bytes == 8 && !(imm >= 0 && imm <= UINT32_MAX)) {
    if (FitsInt32(imm)) {
      EmitModRm(kMovImm, 8, 0, Operand::Of(dst));
      EmitImm(imm, 4);
      return;
    }
    Emit8(kRex | kRexW | ((dst.code & 8) ? kRexB : 0));
    Emit8(static_cast<uint8_t>(kMovRegImm + (dst.code & 7)));
    EmitImm(imm, 8);
    return;
  }
  // A 32-bit move clears the upper half, which is what a 64-bit register wants here too.
  if (dst.code & 8) {
    Emit8(kRex | kRexB);
  }
  Emit8(static_cast<uint8_t>(kMovRegImm + (dst.code & 7)));
  EmitImm(imm, 4);
}

void Assembler::mov(Mem dst, int32_t imm) {
  const int width = dst.bytes;
  EmitModRm(width == 1 ? kMovImm8 : kMovImm, width, 0, Operand::Of(dst));
  // An eight-byte store also has a four-byte immediate, which the processor sign-extends.
  EmitImm(imm, width == 1 ? 1 : width == 2 ? 2 : 4);
  FinishInstruction();
}

void Assembler::movzx(Gpr dst, Gpr src) {
  const bool fromByte = src.bytes == 1;
  // The width is the destination's, so a byte source has to be flagged for sil or dil to get their
  // REX.
  EmitModRm(fromByte ? kMovzx8 : kMovzx16, dst.bytes, dst.code, Operand::Of(src), false, fromByte);
}

void Assembler::movzx(Gpr dst, Mem src) {
  EmitModRm(src.bytes == 1 ? kMovzx8 : kMovzx16, dst.bytes, dst.code, Operand::Of(src));
  FinishInstruction();
}

void Assembler::movsx(Gpr dst, Gpr src) {
  const bool fromByte = src.bytes == 1;
  EmitModRm(fromByte ? kMovsx8 : kMovsx16, dst.bytes, dst.code, Operand::Of(src), false, fromByte);
}

// Always widens to 64 bits, so a negative 32-bit value in memory stays negative as an address or
// index.
void Assembler::movsxd(Gpr dst, Mem src) {
  EmitModRm(kMovsxd, 8, dst.code, Operand::Of(src));
  FinishInstruction();
}

// Computes the address without touching memory or the flags. The Mem is only a wrapper for
// Operand; the width comes from the destination.
void Assembler::lea(Gpr dst, Address src) {
  EmitModRm(kLea, dst.bytes, dst.code, Operand::Of(Mem{static_cast<uint8_t>(dst.bytes), src}));
  FinishInstruction();
}

// Integer arithmetic.

void Assembler::Alu(int op, Gpr dst, Gpr src) {
  // A copy, since the byte form and the table entry must both remain available.
  Encoding e = kAlu[op].store;
  if (dst.bytes == 1) e.opcode[0]--;  // the byte forms precede the wider ones
  EmitModRm(e, dst.bytes, src.code, Operand::Of(dst), dst.bytes == 1);
}

// "op r/m, imm": a byte operand takes a byte; wider ones a sign-extended byte when it fits.
void Assembler::AluImm(int op, int width, const Operand& dst, int32_t imm) {
  // The byte form covers -128 to 127: add eax, 100 is 83 C0 64, while 200 needs 81 C0 C8 00 00 00,
  // as C8 alone would be extended to -56.
  const bool shortForm = width == 1 || FitsInt8(imm);
  EmitModRm(width == 1 ? kAluByteImm : shortForm ? kAluImm8 : kAluImm32, width, kAlu[op].ext, dst);
  EmitImm(imm, shortForm ? 1 : 4);
  // After the immediate, because a rip-relative destination counts its displacement from there.
  FinishInstruction();
}

void Assembler::Alu(int op, Gpr dst, int32_t imm) { AluImm(op, dst.bytes, Operand::Of(dst), imm); }
void Assembler::Alu(int op, Mem dst, int32_t imm) { AluImm(op, dst.bytes, Operand::Of(dst), imm); }

// The load form, since memory is the source here and has to be in r/m.
void Assembler::Alu(int op, Gpr dst, Mem src) {
  EmitModRm(kAlu[op].load, dst.bytes, dst.code, Operand::Of(src));
  FinishInstruction();
}

void Assembler::add(Gpr dst, Gpr src) { Alu(ALU_ADD, dst, src); }
void Assembler::add(Gpr dst, int32_t imm) { Alu(ALU_ADD, dst, imm); }
void Assembler::add(Mem dst, int32_t imm) { Alu(ALU_ADD, dst, imm); }
void Assembler::add(Gpr dst, Mem src) { Alu(ALU_ADD, dst, src); }
void Assembler::or_(Gpr dst, Gpr src) { Alu(ALU_OR, dst, src); }
void Assembler::or_(Gpr dst, int32_t imm) { Alu(ALU_OR, dst, imm); }
void Assembler::and_(Gpr dst, Gpr src) { Alu(ALU_AND, dst, src); }
void Assembler::and_(Gpr dst, int32_t imm) { Alu(ALU_AND, dst, imm); }
void Assembler::sub(Gpr dst, Gpr src) { Alu(ALU_SUB, dst, src); }
void Assembler::sub(Gpr dst, int32_t imm) { Alu(ALU_SUB, dst, imm); }
void Assembler::sub(Mem dst, int32_t imm) { Alu(ALU_SUB, dst, imm); }
void Assembler::sbb(Gpr dst, int32_t imm) { Alu(ALU_SBB, dst, imm); }
void Assembler::xor_(Gpr dst, Gpr src) { Alu(ALU_XOR, dst, src); }
void Assembler::xor_(Gpr dst, int32_t imm) { Alu(ALU_XOR, dst, imm); }
void Assembler::cmp(Gpr a, Gpr b) { Alu(ALU_CMP, a, b); }
void Assembler::cmp(Gpr a, int32_t imm) { Alu(ALU_CMP, a, imm); }
void Assembler::cmp(Gpr a, Mem b) { Alu(ALU_CMP, a, b); }
void Assembler::cmp(Mem a, int32_t imm) { Alu(ALU_CMP, a, imm); }

void Assembler::test(Gpr a, Gpr b) { EmitModRm(kTest, a.bytes, b.code, Operand::Of(a)); }

// Writes only the low byte, so the caller clears or extends the rest. The width of 4 keeps out the
// 66 prefix and REX.W, while the byte flag still gives sil and dil their REX.
void Assembler::setcc(Cond c, Gpr dst) {
  Encoding e = kSetcc;
  e.opcode[1] = static_cast<uint8_t>(e.opcode[1] + static_cast<uint8_t>(c));
  EmitModRm(e, 4, 0, Operand::Of(dst), false, true);
}

// With 32-bit registers the upper half of dst is cleared even where the condition fails.
void Assembler::cmov(Cond c, Gpr dst, Gpr src) {
  Encoding e = kCmov;
  e.opcode[1] = static_cast<uint8_t>(e.opcode[1] + static_cast<uint8_t>(c));
  EmitModRm(e, dst.bytes, dst.code, Operand::Of(src));
}

// Unlike an add of 1, inc and dec leave the carry flag alone, so an unsigned comparison cannot
// follow from them.
void Assembler::inc(Mem dst) {
  EmitModRm(kIncDec, dst.bytes, EXT_INC, Operand::Of(dst));
  FinishInstruction();
}

void Assembler::dec(Mem dst) {
  EmitModRm(kIncDec, dst.bytes, EXT_DEC, Operand::Of(dst));
  FinishInstruction();
}

void Assembler::dec(Gpr dst) { EmitModRm(kIncDec, dst.bytes, EXT_DEC, Operand::Of(dst)); }

void Assembler::Group3(int ext, Gpr dst) { EmitModRm(kGroup3, dst.bytes, ext, Operand::Of(dst)); }
void Assembler::neg(Gpr dst) { Group3(EXT_NEG, dst); }
void Assembler::not_(Gpr dst) { Group3(EXT_NOT, dst); }
// With a 32-bit divisor both divisions take edx:eax and leave the quotient in eax and the
// remainder in edx. So edx must be set first: to zero for div, by cdq for idiv. A zero divisor or
// a quotient that does not fit, such as INT32_MIN / -1, raises a processor fault.
void Assembler::div(Gpr divisor) { Group3(EXT_DIV, divisor); }
void Assembler::idiv(Gpr divisor) { Group3(EXT_IDIV, divisor); }
void Assembler::cdq() { Emit8(kCdq); }

void Assembler::imul(Gpr dst, Gpr src) { EmitModRm(kImul, dst.bytes, dst.code, Operand::Of(src)); }

// Leaves src as it is unless dst is the same register. The low half of a product is the same for
// signed and unsigned factors, so this serves both.
void Assembler::imul(Gpr dst, Gpr src, int32_t imm) {
  if (FitsInt8(imm)) {
    EmitModRm(kImulImm8, dst.bytes, dst.code, Operand::Of(src));
    EmitImm(imm, 1);
  } else {
    EmitModRm(kImulImm32, dst.bytes, dst.code, Operand::Of(src));
    EmitImm(imm, 4);
  }
}

void Assembler::Shift(int ext, Gpr dst, int count) {
  EmitModRm(kShiftImm, dst.bytes, ext, Operand::Of(dst));
  EmitImm(count, 1);
}
void Assembler::shl(Gpr dst, int count) { Shift(EXT_SHL, dst, count); }
void Assembler::shr(Gpr dst, int count) { Shift(EXT_SHR, dst, count); }
void Assembler::sar(Gpr dst, int count) { Shift(EXT_SAR, dst, count); }
// The count is in cl, so rcx must be free for it. The processor uses its low five bits, six for a
// 64-bit register.
void Assembler::shl_cl(Gpr dst) { EmitModRm(kShiftCl, dst.bytes, EXT_SHL, Operand::Of(dst)); }
void Assembler::shr_cl(Gpr dst) { EmitModRm(kShiftCl, dst.bytes, EXT_SHR, Operand::Of(dst)); }
void Assembler::sar_cl(Gpr dst) { EmitModRm(kShiftCl, dst.bytes, EXT_SAR, Operand::Of(dst)); }

// Control.

void Assembler::jmp(Label& target) {
  Emit8(kJmpRel32);
  UseLabel(target, 4);
}

// Two bytes instead of five, for a label the caller knows to be within -128 to 127 bytes of the
// end of the jump.
void Assembler::jmp_short(Label& target) {
  Emit8(kJmpRel8);
  UseLabel(target, 1);
}

void Assembler::jmp(int32_t target) {
  Emit8(kJmpRel32);
  Rel32(target);
}

// Reads the eight-byte address to jump to from memory, so it reaches code that a 32-bit distance
// cannot.
void Assembler::jmp(Mem target) {
  EmitModRm(kIndirect, 8, EXT_JMP, Operand::Of(target));
  FinishInstruction();
}

void Assembler::jmp(Gpr target) { EmitModRm(kIndirect, 8, EXT_JMP, Operand::Of(target)); }

// The condition code is added to the opcode, so the values of Cond have to be the processor's own.
void Assembler::j(Cond c, Label& target) {
  Emit8(kTwoByte);
  Emit8(static_cast<uint8_t>(kJccRel32 + static_cast<uint8_t>(c)));
  UseLabel(target, 4);
}

void Assembler::j_short(Cond c, Label& target) {
  Emit8(static_cast<uint8_t>(kJccRel8 + static_cast<uint8_t>(c)));
  UseLabel(target, 1);
}

void Assembler::j(Cond c, int32_t target) {
  Emit8(kTwoByte);
  Emit8(static_cast<uint8_t>(kJccRel32 + static_cast<uint8_t>(c)));
  Rel32(target);
}

void Assembler::call(int32_t target) {
  Emit8(kCallRel32);
  Rel32(target);
}

// Like a jump to a label, so a function may be called before its code is laid out.
void Assembler::call(Label& target) {
  Emit8(kCallRel32);
  UseLabel(target, 4);
}

void Assembler::call(Mem target) {
  EmitModRm(kIndirect, 8, EXT_CALL, Operand::Of(target));
  FinishInstruction();
}

void Assembler::ret() { Emit8(kRet); }
void Assembler::int3() { Emit8(kInt3); }

// Pushes all eight bytes whatever the width of `reg`, with only the fourth register bit needing
// REX: push r12 is 41 54.
void Assembler::push(Gpr reg) {
  if (reg.code & 8) Emit8(kRex | kRexB);
  Emit8(static_cast<uint8_t>(kPush + (reg.code & 7)));
}

void Assembler::pop(Gpr reg) {
  if (reg.code & 8) Emit8(kRex | kRexB);
  Emit8(static_cast<uint8_t>(kPop + (reg.code & 7)));
}

// Scalar floats: the xmm register goes in the reg field except for the moves out of one
// (movd r/m32, xmm also has it there) and the conversion to an integer register.

void Assembler::Sse(int op, int regField, int rmCode, int gprWidth) {
  EmitModRm(kSse[op], gprWidth, regField, Operand{true, static_cast<uint8_t>(rmCode), {}});
}

void Assembler::Sse(int op, int regField, Mem rm) {
  EmitModRm(kSse[op], 4, regField, Operand::Of(rm));
  FinishInstruction();
}

void Assembler::movd(Xmm dst, Gpr src) { Sse(SSE_MOVD_TO_XMM, dst.code, src.code); }
// The source is in the reg field and the destination in r/m, the reverse of the move into an xmm
// register.
void Assembler::movd(Gpr dst, Xmm src) { Sse(SSE_MOVD_FROM_XMM, src.code, dst.code); }
void Assembler::movd(Xmm dst, Mem src) {
  EmitModRm(kSse[SSE_MOVD_TO_XMM], 4, dst.code, Operand::Of(src));
  FinishInstruction();
}
void Assembler::movd(Mem dst, Xmm src) {
  EmitModRm(kSse[SSE_MOVD_FROM_XMM], 4, src.code, Operand::Of(dst));
  FinishInstruction();
}
void Assembler::addss(Xmm dst, Xmm src) { Sse(SSE_ADD, dst.code, src.code); }
void Assembler::subss(Xmm dst, Xmm src) { Sse(SSE_SUB, dst.code, src.code); }
void Assembler::mulss(Xmm dst, Xmm src) { Sse(SSE_MUL, dst.code, src.code); }
void Assembler::divss(Xmm dst, Xmm src) { Sse(SSE_DIV, dst.code, src.code); }
// Sets the flags as an unsigned comparison does, and a NaN on either side sets zero, parity and
// carry together. So a test for equality has to look at parity as well.
void Assembler::ucomiss(Xmm a, Xmm b) { Sse(SSE_UCOMI, a.code, b.code); }
void Assembler::addss(Xmm dst, Mem src) { Sse(SSE_ADD, dst.code, src); }
void Assembler::subss(Xmm dst, Mem src) { Sse(SSE_SUB, dst.code, src); }
void Assembler::mulss(Xmm dst, Mem src) { Sse(SSE_MUL, dst.code, src); }
void Assembler::divss(Xmm dst, Mem src) { Sse(SSE_DIV, dst.code, src); }
void Assembler::ucomiss(Xmm a, Mem b) { Sse(SSE_UCOMI, a.code, b); }
// Replaces only the low float of dst, so the result also waits for whatever wrote dst before;
// clearing dst first breaks that chain.
void Assembler::cvtsi2ss(Xmm dst, Gpr src) { Sse(SSE_CVTSI2SS, dst.code, src.code, src.bytes); }
// Rounds toward zero whatever the rounding mode; a NaN or a value out of range gives the integer
// with only its top bit set.
void Assembler::cvttss2si(Gpr dst, Xmm src) { Sse(SSE_CVTTSS2SI, dst.code, src.code, dst.bytes); }
void Assembler::xorps(Xmm dst, Xmm src) { Sse(SSE_XORPS, dst.code, src.code); }
void Assembler::sqrtss(Xmm dst, Xmm src) { Sse(SSE_SQRT, dst.code, src.code); }
void Assembler::sqrtss(Xmm dst, Mem src) { Sse(SSE_SQRT, dst.code, src); }
// The mode is an immediate behind ModRM. The instruction needs SSE4.1.
void Assembler::roundss(Xmm dst, Xmm src, int mode) {
  Sse(SSE_ROUND, dst.code, src.code);
  EmitImm(mode, 1);
}
// Copies the whole register, so unlike a scalar move it does not depend on the old dst.
void Assembler::movaps(Xmm dst, Xmm src) { Sse(SSE_MOVAPS, dst.code, src.code); }

// dst = a op b with both sources kept, which saves the copy that the two-operand forms need; the
// processor must have AVX. VexPrefix writes up to the opcode and ModRmTail goes on from there:
// vaddss xmm0, xmm1, xmm2 is C5 F2 58 C2.
void Assembler::Vex(int op, Xmm dst, Xmm a, const Operand& b) {
  const Encoding& e = kSse[op];
  ModRmTail(VexPrefix(Here(), e, RexBits(e, 4, dst.code, b), a.code), dst.code, b);
  FinishInstruction();
}
void Assembler::vaddss(Xmm dst, Xmm a, Xmm b) { Vex(SSE_ADD, dst, a, Operand{true, b.code, {}}); }
void Assembler::vsubss(Xmm dst, Xmm a, Xmm b) { Vex(SSE_SUB, dst, a, Operand{true, b.code, {}}); }
void Assembler::vmulss(Xmm dst, Xmm a, Xmm b) { Vex(SSE_MUL, dst, a, Operand{true, b.code, {}}); }
void Assembler::vdivss(Xmm dst, Xmm a, Xmm b) { Vex(SSE_DIV, dst, a, Operand{true, b.code, {}}); }
void Assembler::vaddss(Xmm dst, Xmm a, Mem b) { Vex(SSE_ADD, dst, a, Operand::Of(b)); }
void Assembler::vsubss(Xmm dst, Xmm a, Mem b) { Vex(SSE_SUB, dst, a, Operand::Of(b)); }
void Assembler::vmulss(Xmm dst, Xmm a, Mem b) { Vex(SSE_MUL, dst, a, Operand::Of(b)); }
void Assembler::vdivss(Xmm dst, Xmm a, Mem b) { Vex(SSE_DIV, dst, a, Operand::Of(b)); }

}  // namespace x64
