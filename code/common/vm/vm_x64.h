// A small x86-64 instruction encoder for the bytecode compiler. Operands are typed
// (registers of a width, memory references, immediates) so that code generation reads like
// assembly: `as.mov(eax, dword_ptr[r15 + rax])`. The opcode bytes live in the tables of
// vm_x64.cpp and nowhere else. Only the forms the compiler uses are provided.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace x64 {

// A general-purpose register at one width (1, 2, 4 or 8 bytes); `code` is its number 0..15.
struct Gpr {
  uint8_t code;
  uint8_t bytes;
  constexpr Gpr As(int width) const { return Gpr{code, static_cast<uint8_t>(width)}; }
  constexpr bool operator==(const Gpr& other) const { return code == other.code; }
};

struct Xmm {
  uint8_t code;
};

enum RegNumber : uint8_t { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };

inline constexpr Gpr rax{RAX, 8}, rcx{RCX, 8}, rdx{RDX, 8}, rbx{RBX, 8}, rsp{RSP, 8}, rbp{RBP, 8}, rsi{RSI, 8},
    rdi{RDI, 8}, r8{R8, 8}, r9{R9, 8}, r10{R10, 8}, r11{R11, 8}, r12{R12, 8}, r13{R13, 8}, r14{R14, 8},
    r15{R15, 8};
inline constexpr Gpr eax{RAX, 4}, ecx{RCX, 4}, edx{RDX, 4}, ebx{RBX, 4}, esi{RSI, 4}, edi{RDI, 4}, r8d{R8, 4},
    r9d{R9, 4}, r10d{R10, 4}, r11d{R11, 4}, r12d{R12, 4};
inline constexpr Gpr bl{RBX, 1};
inline constexpr Xmm xmm0{0}, xmm1{1};

// Memory addressing: base + index * scale + displacement, or a place in the code buffer
// addressed relative to the instruction pointer.
struct Address {
  int8_t base = -1;   // register number; -1 with `rip` set for instruction-relative
  int8_t index = -1;  // register number, -1 for none
  uint8_t scale = 1;
  int32_t disp = 0;   // for instruction-relative: the buffer offset addressed
  bool rip = false;
};

struct ScaledIndex {
  Gpr reg;
  uint8_t scale;
};

constexpr ScaledIndex operator*(Gpr reg, int scale) { return {reg, static_cast<uint8_t>(scale)}; }
constexpr Address operator+(Gpr base, int32_t disp) { return {static_cast<int8_t>(base.code), -1, 1, disp}; }
constexpr Address operator-(Gpr base, int32_t disp) { return base + (-disp); }
constexpr Address operator+(Gpr base, Gpr index) {
  return {static_cast<int8_t>(base.code), static_cast<int8_t>(index.code), 1, 0};
}
constexpr Address operator+(Gpr base, ScaledIndex index) {
  return {static_cast<int8_t>(base.code), static_cast<int8_t>(index.reg.code), index.scale, 0};
}
constexpr Address operator+(Address a, int32_t disp) {
  a.disp += disp;
  return a;
}
// The buffer offset `target`, addressed relative to the instruction that uses it.
constexpr Address RipRelative(int32_t target) { return {-1, -1, 1, target, true}; }

struct Mem {
  uint8_t bytes;
  Address address;
};

struct PtrWidth {
  uint8_t bytes;
  constexpr Mem operator[](Address a) const { return {bytes, a}; }
  constexpr Mem operator[](Gpr base) const { return {bytes, base + 0}; }
};
inline constexpr PtrWidth byte_ptr{1}, word_ptr{2}, dword_ptr{4}, qword_ptr{8};

// Condition codes in the processor's numbering.
enum class Cond : uint8_t { O, NO, B, AE, E, NE, BE, A, S, NS, P, NP, L, GE, LE, G };
constexpr Cond Negate(Cond c) { return static_cast<Cond>(static_cast<uint8_t>(c) ^ 1); }

// A place in the code buffer, bound once; jumps to it before binding are patched then.
class Label {
 public:
  bool Bound() const { return offset_ >= 0; }
  int32_t Offset() const { return offset_; }

 private:
  friend class Assembler;
  struct Use {
    int32_t at;    // where the displacement is stored
    uint8_t size;  // 1 or 4 bytes
  };
  int32_t offset_ = -1;
  std::vector<Use> uses_;
};

// Internal to the encoder (vm_x64.cpp): an instruction form and a register-or-memory operand.
struct Encoding;
struct Operand;

// An allocator whose elements are left as they are when a vector of them grows: the encoder
// writes every byte before it counts, so room need not be cleared first.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using CodeBytes = std::vector<uint8_t, UnclearedAllocator<uint8_t>>;

class Assembler {
 public:
  int32_t Offset() const { return static_cast<int32_t>(size_); }
  std::span<const uint8_t> Code() const { return {code_.data(), size_}; }
  CodeBytes TakeCode() {
    CodeBytes code = std::move(code_);
    code.resize(size_);
    code_.resize(kLongestInstruction);
    size_ = 0;
    return code;
  }
  void Reserve(size_t bytes);
  // Leaves `bytes` unwritten, for what is filled in elsewhere once the code is placed.
  void Skip(size_t bytes);
  // Drops everything emitted from `offset` on.
  void Truncate(int32_t offset) { size_ = static_cast<size_t>(offset); }
  void Align(int boundary);  // with int3 filler
  void AlignWithNops(int boundary);  // with the fewest long no-operation instructions, for code run into
  void Data64(uint64_t value);
  void Data32(uint32_t value);

  void Bind(Label& label);
  // Points the rel32 displacement stored at `at` (of a jump or call) at buffer offset `target`.
  void PatchRel32(int32_t at, int32_t target);

  // Data movement.
  void mov(Gpr dst, Gpr src);
  void mov(Gpr dst, Mem src);
  void mov(Mem dst, Gpr src);
  void mov(Gpr dst, int64_t imm);  // the shortest form for the value and width
  void mov(Mem dst, int32_t imm);
  void movzx(Gpr dst, Gpr src);    // from an 8- or 16-bit source
  void movzx(Gpr dst, Mem src);
  void movsx(Gpr dst, Gpr src);
  void movsxd(Gpr dst, Mem src);   // 64-bit destination, 32-bit source
  void lea(Gpr dst, Address src);

  // Integer arithmetic.
  void add(Gpr dst, Gpr src);
  void add(Gpr dst, int32_t imm);
  void add(Mem dst, int32_t imm);
  void add(Gpr dst, Mem src);
  void or_(Gpr dst, Gpr src);
  void or_(Gpr dst, int32_t imm);
  void and_(Gpr dst, Gpr src);
  void and_(Gpr dst, int32_t imm);
  void sub(Gpr dst, Gpr src);
  void sub(Gpr dst, int32_t imm);
  void sub(Mem dst, int32_t imm);
  void sbb(Gpr dst, int32_t imm);  // subtracts the carry too
  void xor_(Gpr dst, Gpr src);
  void xor_(Gpr dst, int32_t imm);
  void cmp(Gpr a, Gpr b);
  void cmp(Gpr a, int32_t imm);
  void cmp(Gpr a, Mem b);
  void cmp(Mem a, int32_t imm);
  void test(Gpr a, Gpr b);
  void setcc(Cond c, Gpr dst);        // the byte register of dst
  void cmov(Cond c, Gpr dst, Gpr src);
  void inc(Mem dst);
  void dec(Mem dst);
  void dec(Gpr dst);
  void neg(Gpr dst);
  void not_(Gpr dst);
  void imul(Gpr dst, Gpr src);
  void imul(Gpr dst, Gpr src, int32_t imm);
  void cdq();
  void idiv(Gpr divisor);
  void div(Gpr divisor);
  void shl(Gpr dst, int count);  // by an immediate
  void shr(Gpr dst, int count);
  void sar(Gpr dst, int count);
  void shl_cl(Gpr dst);          // by cl
  void shr_cl(Gpr dst);
  void sar_cl(Gpr dst);

  // Control.
  void jmp(Label& target);         // rel32
  void jmp_short(Label& target);   // rel8
  void jmp(int32_t target);        // rel32 to a buffer offset
  void jmp(Mem target);            // indirect
  void jmp(Gpr target);
  void j(Cond c, Label& target);   // rel32
  void j_short(Cond c, Label& target);
  void j(Cond c, int32_t target);  // rel32 to a buffer offset
  void call(int32_t target);       // rel32 to a buffer offset
  void call(Label& target);        // rel32
  void call(Mem target);           // indirect
  void ret();
  void push(Gpr reg);
  void pop(Gpr reg);
  void int3();

  // Scalar single-precision floats.
  void movd(Xmm dst, Gpr src);
  void movd(Gpr dst, Xmm src);
  void movd(Mem dst, Xmm src);
  void movd(Xmm dst, Mem src);
  void addss(Xmm dst, Xmm src);
  void subss(Xmm dst, Xmm src);
  void mulss(Xmm dst, Xmm src);
  void divss(Xmm dst, Xmm src);
  void ucomiss(Xmm a, Xmm b);
  void addss(Xmm dst, Mem src);  // the float at src (4 bytes)
  void subss(Xmm dst, Mem src);
  void mulss(Xmm dst, Mem src);
  void divss(Xmm dst, Mem src);
  void ucomiss(Xmm a, Mem b);
  void cvtsi2ss(Xmm dst, Gpr src);
  void cvttss2si(Gpr dst, Xmm src);
  void xorps(Xmm dst, Xmm src);
  void sqrtss(Xmm dst, Xmm src);
  void sqrtss(Xmm dst, Mem src);  // of the float at src
  void roundss(Xmm dst, Xmm src, int mode);  // SSE4.1; mode 1 down, 2 up
  void movaps(Xmm dst, Xmm src);
  // dst = a op b in the three-operand forms (AVX), whose result takes a's NaN where both are
  // NaNs, as the two-operand forms take dst's.
  void vaddss(Xmm dst, Xmm a, Xmm b);
  void vsubss(Xmm dst, Xmm a, Xmm b);
  void vmulss(Xmm dst, Xmm a, Xmm b);
  void vdivss(Xmm dst, Xmm a, Xmm b);
  void vaddss(Xmm dst, Xmm a, Mem b);  // the float at b (4 bytes)
  void vsubss(Xmm dst, Xmm a, Mem b);
  void vmulss(Xmm dst, Xmm a, Mem b);
  void vdivss(Xmm dst, Xmm a, Mem b);

 private:
  // The longest instruction: there is always room for one more at the end, so that an
  // instruction is laid out without a check first (and its function saves no registers for
  // a call in the middle).
  static constexpr size_t kLongestInstruction = 16;
  // The end, with room for an instruction; the bytes are stored through the pointer and
  // counted by Commit, so that no store in between can make the encoder reload its state.
  uint8_t* Here() { return code_.data() + size_; }
  // The end, with room for `bytes` more.
  uint8_t* Room(size_t bytes) {
    if (code_.size() - size_ < bytes) Grow(bytes);
    return Here();
  }
  void Commit(const uint8_t* end) {
    size_ = static_cast<size_t>(end - code_.data());
    if (code_.size() - size_ < kLongestInstruction) Grow(kLongestInstruction);
  }
  void Grow(size_t bytes);
  void Emit8(uint8_t byte) {
    uint8_t* at = Here();
    *at = byte;
    Commit(at + 1);
  }
  void Emit32(uint32_t value);
  void EmitImm(int64_t value, int bytes);
  // An instruction with a ModRM byte: `reg` goes in its reg field (a register number or an
  // opcode extension), `rm` is a register or memory operand.
  void EmitModRm(const Encoding& e, int width, int reg, const Operand& rm, bool regIsByte = false,
                 bool rmIsByte = false);
  void ModRmTail(uint8_t* at, int reg, const Operand& rm);
  uint8_t* VexPrefix(uint8_t* at, const Encoding& e, uint8_t rex, int source);
  void Vex(int op, Xmm dst, Xmm a, const Operand& b);
  void FinishInstruction();  // resolves an instruction-relative operand
  void Alu(int op, Gpr dst, Gpr src);
  void Alu(int op, Gpr dst, int32_t imm);
  void Alu(int op, Mem dst, int32_t imm);
  void Alu(int op, Gpr dst, Mem src);
  void AluImm(int op, int width, const Operand& dst, int32_t imm);
  void Group3(int ext, Gpr dst);
  void Shift(int ext, Gpr dst, int count);
  void Sse(int op, int regField, int rmCode, int gprWidth = 4);
  void Sse(int op, int regField, Mem rm);
  void Rel32(int32_t target);
  void UseLabel(Label& label, int size);

  CodeBytes code_ = CodeBytes(kLongestInstruction);  // the bytes emitted are the first size_, then room
  size_t size_ = 0;
  int32_t ripDispAt_ = -1;  // the displacement of the current instruction-relative operand
  int32_t ripTarget_ = 0;
};

}  // namespace x64
