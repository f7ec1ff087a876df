// The bytecode compiler's code generator: fixed templates per instruction over a small
// peephole layer. Values the bytecode pushes are kept back as constants, frame addresses or
// registers until an instruction consumes them, so that a literal becomes an immediate, a
// value loaded into a register is not stored and reloaded, and a pop followed by a push moves
// no stack index. Nothing is kept back across an instruction that control can reach from
// elsewhere (an entry point); there the operand stack is in its run-time form ("canonical"),
// but for a choice's result in its register where the code runs on into the entry point after
// the choice: control from elsewhere takes entry code after the code that pops it into that
// register.
// Between entry points, words of the frame read once are remembered in spare registers (the
// image keeps every store, so a remembered word is only ever dropped), until something may
// write them: a store to them or through a computed address, a block copy, a call. Inside a
// loop (vm_frames.h) its most used frame words stay in registers reserved for them, also
// across the loop's entry points; stores write them through to the image, and they are read
// again wherever they may be stale.
//
// The run-time form is the interpreter's own: the top value in R14d, the values below it in
// the array at the start of the run record, indexed by the depth in RBX. The depth is
// checked where the interpreter checks it (vm_decode.h).
//
// Registers: R15 the data image, R14d the operand-stack top, R13 the run record, R12d
// programStack, RBX the depth, RBP the control transfers left. All are callee-saved, so calls
// into the engine keep them. Branches and calls to known instructions jump there directly;
// computed jumps go through the jump table in front of the code. A bytecode CALL is also a
// host call and every LEAVE returns with RET, so that the processor predicts returns; the
// code after the call checks that the return address is the call's own, and takes the return
// table otherwise. The host stack holds nothing else. The operand-stack depth that a return
// point checks is checked by the LEAVE before its RET, where it may not be known to pass: a
// return that finds its call's own address needs no check, the others take the table to the
// return point's entry code, which checks it. A LEAVE returns the value on top in kResult,
// taken off the stack (a pop that the return point's push undoes: the array's contents below
// the depth stay the interpreter's); every way a return can take pushes it back first. A direct
// call to a procedure whose opening code reads argument words passes them in registers as well
// as in the frame; the callee takes them as remembered words.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>

#include "common/error.h"
#include "common/vm/vm_decode.h"
#include "common/vm/vm_frames.h"
#include "common/vm/vm_jit.h"
#include "common/vm/vm_local.h"
#include "common/vm/vm_loopdepth.h"
#include "common/vm/vm_looprange.h"
#include "common/vm/vm_opcodes.h"
#include "common/vm/vm_x64.h"

namespace {

using namespace x64;

constexpr Gpr kImage = r15;
constexpr Gpr kTop = r14.As(4);
constexpr Gpr kRun = r13;
constexpr Gpr kStack = r12;   // programStack in its low half; the upper half stays zero
constexpr Gpr kStack32 = r12d;
constexpr Gpr kDepth = rbx;   // the operand-stack depth, which may be negative between checks
constexpr int32_t kRingBase = VM_STACK_MARGIN * 4;  // where depth 0 lies in the array
constexpr Gpr kTransfers = rbp;
// Procedures start on a cache line, so that a change in the code before one does not move the
// alignment of its loops (their speed can depend on it by more than a tenth).
constexpr int kProcedureAlignment = 64;
// A LEAVE returns the value on top in this register and the values below it in the run-time
// form; the return point takes it as a value kept back, or pushes it.
constexpr Gpr kResult = esi;

// The run record's fields as compiled code addresses them.
constexpr int32_t kRunImage = offsetof(compiledrun_t, image);
constexpr int32_t kRunFrameBase = offsetof(compiledrun_t, frameBase);
constexpr int32_t kRunStackBottom = offsetof(compiledrun_t, stackBottom);
constexpr int32_t kRunTransfers = offsetof(compiledrun_t, transfersLeft);
constexpr int32_t kRunSavedRsp = offsetof(compiledrun_t, savedRsp);
constexpr int32_t kRunHostStackLimit = offsetof(compiledrun_t, hostStackLimit);
constexpr int32_t kRunGateRsp = offsetof(compiledrun_t, gateRsp);
constexpr int32_t kHostCallStack = 16384;  // host stack for return addresses of bytecode calls
constexpr int32_t kRunVm = offsetof(compiledrun_t, vm);
constexpr int32_t kRunError = offsetof(compiledrun_t, error);
constexpr int32_t kRunErrorDetail = offsetof(compiledrun_t, errorDetail);
constexpr int32_t kRunEndDepth = offsetof(compiledrun_t, endDepth);
constexpr int32_t kRunEndTop = offsetof(compiledrun_t, endTop);
constexpr int32_t kRunKeptFloor = offsetof(compiledrun_t, keptFloor);
constexpr int32_t kRunKeptCeiling = offsetof(compiledrun_t, keptCeiling);
constexpr int32_t kRunStoreBounds = offsetof(compiledrun_t, storeBounds);
constexpr int32_t kRunFieldCopies = offsetof(compiledrunroom_t, fieldCopies);
static_assert(offsetof(compiledrun_t, ring) == 0);

// Registers the templates may use freely; none survives a call into the engine.
constexpr Gpr kScratch[] = {eax, ecx, edx, esi, edi, r8d, r9d, r10d, r11d};
constexpr uint16_t Bit(Gpr r) { return static_cast<uint16_t>(1u << r.code); }

// Frame offsets addressed in the image's second view at most; its offset and this stay inside
// a 32-bit displacement.
constexpr int32_t kMaxFrameReach = 1 << 24;

constexpr int kMaxDeferred = 6;  // values kept back from the array at most

// Fields read through one pointer (FieldRead): the fields of a group at most, and how far
// ahead of the first read the others are looked for.
constexpr int kMaxGroupFields = 8;
constexpr int32_t kGroupWindow = 96;
// Groups across stores (SpanGroup): instructions per read at most.
constexpr int32_t kSpanReadDistance = 12;

constexpr int32_t kMaxSwitchCases = 4096;  // cases of a switch's own table at most

constexpr int32_t kUnknownWord = INT32_MIN;  // a loop's head word not looked for yet

constexpr int kXmmCount = 16;  // all of them hold float results

// The registers a loop's kept frame words live in: scratch registers no template asks for by
// name, and the last xmm registers.
constexpr Gpr kKeptGpr[VM_KEPT_GPRS] = {r11d, r10d, r9d, r8d};
constexpr Xmm kKeptXmm[VM_KEPT_XMMS] = {{15}, {14}, {13}, {12}, {11}, {10}};

// The argument words a procedure takes in registers from direct calls at most, the registers
// (in the order of its words), and how far into its code the words it reads first are looked
// for.
constexpr int kArgumentWords = 2;
constexpr Gpr kArgumentGpr[kArgumentWords] = {edi, r8d};
constexpr int32_t kOpeningReach = 12;

enum class Kind : uint8_t { Const, Frame, Reg, Float, Shared };

// A value on the operand stack that is not in the ring yet: a known constant, the frame
// address programStack + k, a general register, (a float result) an xmm register, or the
// register of a remembered or kept frame word read in place ("shared": the value does not own
// it, and whatever would change or free that register first gives such values copies). A float
// value may share a kept float word's register too (k 1, only up to the float operation that
// takes it first, which computes into another register: see SharedFloatOperandAhead).
// (eight bytes without padding: a value goes from function to function in one register)
struct Value {
  int32_t k;
  Kind kind;
  Xmm xmm;
  Gpr reg;
  static Value Const(int32_t k) { return {k, Kind::Const, xmm0, eax}; }
  static Value Frame(int32_t k) { return {k, Kind::Frame, xmm0, eax}; }
  static Value InReg(Gpr r) { return {0, Kind::Reg, xmm0, r}; }
  static Value InXmm(Xmm x) { return {0, Kind::Float, x, eax}; }
  static Value SharedReg(Gpr r) { return {0, Kind::Shared, xmm0, r}; }
  static Value SharedXmm(Xmm x) { return {1, Kind::Float, x, eax}; }
  bool IsConst() const { return kind == Kind::Const; }
  bool SharesXmm() const { return kind == Kind::Float && k == 1; }
};
static_assert(sizeof(Value) == 8);

// A set of opcodes below 64, one bit each, and whether an opcode is in one.
constexpr uint64_t Opcodes(std::initializer_list<int> opcodes) {
  uint64_t set = 0;
  for (const int opcode : opcodes) set |= uint64_t{1} << opcode;
  return set;
}
constexpr bool OneOf(int opcode, uint64_t set) { return opcode < 64 && ((set >> opcode) & 1) != 0; }

uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }
int32_t S(uint32_t v) { return static_cast<int32_t>(v); }

// The conditions of the integer branches, N relation T, and the same relation with the
// operands the other way round (T relation' N).
struct IntBranch {
  Cond cond;
  Cond swapped;
};
IntBranch IntegerBranch(int opcode) {
  switch (opcode) {
    case OP_IF_EQ: return {Cond::E, Cond::E};
    case OP_IF_NE: return {Cond::NE, Cond::NE};
    case OP_IF_LT_S: return {Cond::L, Cond::G};
    case OP_IF_LE_S: return {Cond::LE, Cond::GE};
    case OP_IF_GT_S: return {Cond::G, Cond::L};
    case OP_IF_GE_S: return {Cond::GE, Cond::LE};
    case OP_IF_LT_U: return {Cond::B, Cond::A};
    case OP_IF_LE_U: return {Cond::BE, Cond::AE};
    case OP_IF_GT_U: return {Cond::A, Cond::B};
    default: return {Cond::AE, Cond::BE};  // OP_IF_GE_U
  }
}

bool IntegerRelation(int opcode, uint32_t n, uint32_t t) {
  switch (opcode) {
    case OP_IF_EQ: return n == t;
    case OP_IF_NE: return n != t;
    case OP_IF_LT_S: return S(n) < S(t);
    case OP_IF_LE_S: return S(n) <= S(t);
    case OP_IF_GT_S: return S(n) > S(t);
    case OP_IF_GE_S: return S(n) >= S(t);
    case OP_IF_LT_U: return n < t;
    case OP_IF_LE_U: return n <= t;
    case OP_IF_GT_U: return n > t;
    default: return n >= t;
  }
}

class Codegen {
 public:
  Codegen(const vmcodegeninput_t& in, vmcodegenoutput_t* out) : in_(in), out_(out) {
    mask32_ = in.addrMask & ~3;
    frameReach_ = std::min(in.addrMask, kMaxFrameReach);
    mask16_ = in.addrMask & ~1;
    count_ = static_cast<int32_t>(in.instrs.size());
    jumpTable_ = VM_CODE_HEADER_SIZE;
    returnTable_ = jumpTable_ + count_ * 8;
    entryCode_.assign(static_cast<size_t>(count_) + 1, -1);  // and the end of the code
    bodyCode_.assign(static_cast<size_t>(count_) + 1, -1);
    warmCode_.assign(static_cast<size_t>(count_), -1);
    backTargets_.assign(static_cast<size_t>(count_), 0);
    plainEntry_.assign(static_cast<size_t>(count_), 0);
    for (int32_t j = 0; j < count_; j++) {
      const vminstr_t& ins = in.instrs[static_cast<size_t>(j)];
      const bool literalJump = ins.opcode == OP_LITERAL && j + 1 < count_ && in.instrs[static_cast<size_t>(j) + 1].opcode == OP_GOTO;
      if ((VM_IsBranch(ins.opcode) && ins.operand <= j) || (literalJump && ins.operand >= 0 && ins.operand <= j + 1)) {
        backTargets_[static_cast<size_t>(ins.operand)] = 1;
      }
    }
    const int32_t highest = in.frameView != 0 ? frameReach_ : VM_CALL_FRAME - 4;
    loops_ = VM_FindLoops(in.instrs, in.targets, in.alignedStack, 8, highest, in.sqrtCall);
    // (outer loops come before their inner ones, which then own their instructions)
    loopAt_.assign(static_cast<size_t>(count_), -1);
    for (size_t l = 0; l < loops_.size(); l++) {
      for (int32_t j = loops_[l].first; j <= loops_[l].last; j++) loopAt_[static_cast<size_t>(j)] = static_cast<int32_t>(l);
    }
    headWords_.assign(loops_.size(), kUnknownWord);
    writesBack_.assign(loops_.size(), -1);
  }

  void Generate();

 private:
  // Where a jump to an entry point lands: its first code, past the reload of the loop's kept
  // words (from inside the loop), or past that and its depth check (at a depth checked since).
  // A direct call to a procedure that takes argument words in registers lands past the body's
  // reads of them (Arguments).
  // A jump inside a loop's checked-free copy lands on the copy (FastLoop).
  enum class Lands : uint8_t { Entry, Warm, Body, Arguments, Fast };

  // The operand stack.
  Gpr Alloc(uint16_t avoid = 0);
  // Remembered frame words.
  void Forget();
  int32_t WordIn(Gpr r) const;
  bool MaskingAllowed() const;
  bool RunsStraightOn(int32_t i) const;
  void DropMasked();
  void DropMaskedOf(int32_t offset);
  Value PopAddress(int32_t* word, bool* premasked);
  void KeepMasked(Value& address, int32_t word);
  void ForgetRegs(uint16_t regs);
  void ForgetStore(const Value& address, int bytes);
  bool Remembers(int32_t offset, Gpr* reg) const;
  bool CanRemember(int32_t offset, bool stored = false) const;
  bool CanRememberAt(int32_t offset) const { return in_.alignedStack && (offset & 3) == 0; }
  void Remember(int32_t offset, Gpr reg);
  bool RemembersIn(Gpr reg) const;
  void RememberStored(int32_t offset, const Value& value);
  void Free(Gpr r) { busy_ &= static_cast<uint16_t>(~Bit(r)); }
  Xmm AllocXmm();
  // (a kept word's register stays taken: a value that computes its next value in place
  // gives it back this way too)
  void FreeXmm(Xmm x) { xmmBusy_ &= static_cast<uint16_t>(~(1u << x.code) | keptXmms_); }
  void Release(const Value& v) {
    if (v.kind == Kind::Reg) Free(v.reg);
    if (v.kind == Kind::Float) FreeXmm(v.xmm);
  }
  void SeekBase();
  Mem RingSlot() const { return dword_ptr[(kRun + kDepth * 4) + kRingBase]; }
  void PushResult();
  void SetTop(Value v);
  void Materialize(Value v);
  void Push(Value v);
  Value Pop();
  Value PopShared();
  void Own(Value& v, uint16_t avoid = 0);
  void Unshare(uint16_t regs);
  Gpr ReadReg(Value& v, uint16_t avoid = 0);
  void Discard();
  void Flush();
  Mem JumpTableEntry(int32_t target) const { return qword_ptr[RipRelative(jumpTable_ + target * 8)]; }
  // Frame words kept through a loop.
  struct Kept {
    int32_t offset;
    bool isFloat;
    Gpr reg;
    Xmm xmm;
  };
  static int AssignKept(const vmloop_t& loop, Kept* kept);
  void EnterLoop(const vmloop_t& loop);
  void LeaveLoop();
  void PlaceLoopEntry(int32_t instruction, bool loopStart);
  void LoadKept(const Kept& word);
  void ReloadKept();
  void SetKeptFloor();
  bool FloorRegister(Gpr* r) const;
  void ReloadFloor();
  int KeptIndex(int32_t offset, bool anyAlias) const;
  void SetKept(const Kept& word, const Value& value);
  void AfterStore(const Value& address, int bytes, int32_t mask, const Value& value);
  bool ByteStoreTestedFirst();
  bool ByteStoreTestedFirstAllowed() const;
  int32_t ByteStoreAtOffset(int32_t i);
  void StoreByteBelowFloor(Value& address, Value& value, int32_t displacement, int bound);
  void FindStoreDisplacements(const vmloop_t& loop);
  void SetStoreBounds(Gpr floor);
  void StoreTestedFirst(int bytes, int32_t mask, Value& address, Value& value);
  bool TestsStoreFirst(const Value& address) const;
  void StoreValue(const Mem& destination, const Value& value, int bytes);
  void EmitReloadStubs();
  // Kept words written back at the loop's exits instead of at each store.
  bool WritesBack() const { return loop_ && writesBack_[static_cast<size_t>(loop_ - loops_.data())] > 0; }
  bool Bounded() const { return writesBack_[static_cast<size_t>(loop_ - loops_.data())] > 1; }
  int8_t DecideWriteBack(const vmloop_t& loop) const;
  bool Leaves(int32_t instruction) const { return instruction < loop_->first || instruction > loop_->last; }
  bool StoresToRegister(const Value& address, int bytes) const;
  void StoreKept(const Kept& word);
  void StoreKeptFrom(int32_t offset, Gpr r);
  void WriteBackKept(const vmloop_t& loop);
  void WriteBackOverlapping(int32_t offset, int bytes);
  void WriteBackBefore(int32_t address, int bytes);
  void CheckKeptAccess(Gpr address, int32_t reach, Gpr temp, int span, int32_t imageBound = -1, int fieldStub = -1,
                       bool unmasked = false);
  bool MasksOutOfLine(int32_t mask) const;
  // Whether the address on top of the stack is a frame word the loop keeps, read in place (its
  // register shared), that a read may go through straight from its register (ReadThroughKept).
  bool ReadsThroughKept() const {
    return deferred_ > 0 && stack_[deferred_ - 1].kind == Kind::Shared && (keptGprs_ & Bit(stack_[deferred_ - 1].reg)) &&
           KeptPointerReadsThrough();
  }
  bool KeptPointerReadsThrough() const;
  void ReadThroughKept(int bytes, Gpr pointer, const Gpr* result, const std::function<void(Mem)>& read);
  bool FoldsImageTest() const { return WritesBack() && Bounded(); }
  void SetWriteBackBounds();
  void ExitThrough(int32_t at, int32_t instruction, Lands lands, compilederror_t error);
  void EmitWriteBackStubs();
  Gpr ToReg(Value& v, uint16_t avoid = 0);
  Xmm ToXmm(Value& v);
  void CompareFloats(Value& first, Value& second);
  // Float literals are read from the constants placed after the code. `emit` writes one
  // instruction that takes the literal's operand and ends with its displacement.
  template <typename Emit>
  void WithConstant(int32_t bits, Emit emit) {
    emit(dword_ptr[RipRelative(as_.Offset())]);
    constantUses_.push_back({as_.Offset() - 4, static_cast<uint32_t>(bits)});
  }
  void EmitConstants();
  // a = a op t for the float operations, t a register or the float at a memory operand.
  template <typename Operand>
  void FloatOperation(int opcode, Xmm a, Operand t) {
    switch (opcode) {
      case OP_FADD: as_.addss(a, t); break;
      case OP_FSUB: as_.subss(a, t); break;
      case OP_FMUL: as_.mulss(a, t); break;
      default: as_.divss(a, t); break;
    }
  }
  // dst = a op t, in the three-operand form where dst is another register than a.
  template <typename Operand>
  void FloatOperationInto(int opcode, Xmm dst, Xmm a, Operand t) {
    if (dst.code == a.code) {
      FloatOperation(opcode, a, t);
      return;
    }
    switch (opcode) {
      case OP_FADD: as_.vaddss(dst, a, t); break;
      case OP_FSUB: as_.vsubss(dst, a, t); break;
      case OP_FMUL: as_.vmulss(dst, a, t); break;
      default: as_.vdivss(dst, a, t); break;
    }
  }
  // n = n op t, the result in a register n then owns: where n shares a kept float word's
  // register, the three-operand form computes into a new one.
  template <typename Operand>
  void FloatOperationOn(int opcode, Value& n, Operand t) {
    if (n.SharesXmm() && in_.threeOperandFloats) {
      const Xmm x = AllocXmm();
      FloatOperationInto(opcode, x, n.xmm, t);
      n = Value::InXmm(x);
    } else {
      FloatOperation(opcode, ToXmm(n), t);
    }
  }
  // a = a op t for a value popped: a literal from the constants, anything else in a register;
  // t is released.
  void FloatOperationWith(int opcode, Xmm a, Value& t) {
    if (t.IsConst()) {
      WithConstant(t.k, [&](Mem constant) { FloatOperation(opcode, a, constant); });
    } else {
      FloatOperation(opcode, a, ToXmm(t));
    }
    Release(t);
  }
  void MoveTo(Value& v, Gpr wanted);
  void Evict(uint16_t regs);
  bool FrameOperand(const Value& v, int bytes, int32_t mask, Mem* operand) const;
  Mem FrameWord(int32_t k) const;
  Mem ImageAt(int bytes, Value& address, int32_t mask);
  Mem PremaskedAt(int bytes, Gpr address);

  // Control.
  void CountTransfer(int32_t target);
  void CountComputedTransfer();
  void Transfer(int32_t target);
  void ConstantTarget(int32_t target, bool call);
  Lands Landing(int32_t instruction) const;
  bool TakesArrivingWords(int32_t i) const;
  bool FallsInto(int32_t i) const;
  void NarrowToFallingIn(int32_t i);
  bool KeepsArrivingWords(int32_t i) const;
  uint16_t ArrivingRegs(int32_t i) const;
  bool ArrivesHolding(int32_t instruction) const;
  bool TakesHeadWords(int32_t i) const;
  bool RecordHeadWords(int32_t i);
  void PlaceHead(int32_t i);
  bool JumpBackToHead(int32_t target);
  void ReadArrivingWords(int32_t i);
  bool ReloadsAt(int32_t instruction) const;
  int32_t CodeOf(Lands lands, int32_t instruction) const;
  void HopLater(int32_t target);
  void JumpTo(int32_t instruction, bool call = false);
  void JumpIf(Cond condition, int32_t instruction);
  void TransferIf(Cond condition, int32_t target);
  void PlaceEntry(int32_t instruction) { entryCode_[static_cast<size_t>(instruction)] = as_.Offset(); }
  void CheckDepth(bool notNegative = false);
  void ComputedJump();
  void ErrorJump(compilederror_t error);
  void ErrorIf(Cond condition, compilederror_t error);
  void GuardHostStack();
  void EmitHostStackStubs();
  void AlignedHostCall(int32_t pointerCell);

  // Templates.
  void Instruction(int32_t i);
  bool EnteredInside(int32_t i, int32_t length) const;
  template <size_t N>
  void ChecksInside(int32_t i, const int (&above)[N]);
  bool InPlaceAdd(int32_t i);
  bool KeptAddsLocal(int32_t i);
  bool KeptCounterAdd(int32_t i);
  bool KeptLoad(int32_t i);
  bool ByteCompared(int32_t i);
  bool StoreAndKeep(int32_t i);
  bool ByteTableRead(int32_t i);
  bool ByteTableIndexed(int32_t i) const;
  bool ByteTableToKept(int32_t i);
  int KeptTarget(int32_t at) const;
  bool SumToKept(int32_t i);
  int32_t FieldPattern(int32_t j, int32_t* local, int32_t* offset, int* bytes) const;
  int32_t TopFieldPattern(int32_t j, int32_t* local, int32_t* offset, int* bytes) const;
  struct FieldGroup;
  bool GroupAhead(int32_t i, int32_t local, int32_t firstLength, int32_t firstOffset, int firstBytes,
                  bool acrossStores, FieldGroup* group) const;
  bool FindGroupAhead(int32_t i, int32_t local, int32_t firstLength, int32_t firstOffset, int firstBytes,
                      bool acrossStores, FieldGroup* group, FieldGroup* plain, bool* plainFound) const;
  bool FinishGroup(FieldGroup* group, int reads) const;
  bool MaySpanStores(int32_t i) const;
  int32_t SpanLimit(int32_t last) const;
  bool SpanGroup(int32_t i, int32_t local, int32_t firstLength, int32_t firstOffset, int firstBytes);
  void RejoinSpan(int32_t i);
  bool MoveValueTo(Value& v, const Value& wanted);
  void EmitSpanWindows();
  int FieldGroupOf(int32_t local, int32_t offset, int bytes) const;
  bool BorrowsKeptPointer(int kept, bool folded, bool unmasked) const;
  void BorrowKeptPointer(FieldGroup* group, int kept) const;
  void TakeGroupSlot(FieldGroup* group) const;
  int MakeFieldGroup(int32_t i, int32_t local, int32_t firstLength, int32_t firstOffset, int firstBytes);
  void LoadGroupPointer(FieldGroup* group, int32_t local, int kept, bool testsImage, bool masks = true);
  int32_t GroupImageBound(const FieldGroup& group) const;
  int32_t FieldRead(int32_t i);
  int32_t ReadField(int32_t i, int32_t local, int32_t offset, int bytes, int32_t length, bool onTop);
  void DropGroups(uint16_t regs);
  void DropEndedGroups(int32_t i);
  void EmitFieldStubs();
  int32_t SwitchCases(int32_t i) const;
  bool SelectorTestedBelow(int32_t i, int32_t cases) const;
  bool SwitchJump(int32_t i);
  void EmitSwitchTables();
  void Enter(int32_t size);
  bool GuardedPrologue(int32_t i) const;
  bool GuardedEnter(int32_t i);
  struct Arguments;
  Arguments FindArguments(int32_t procedure) const;
  const Arguments* ArgumentsOf(int32_t procedure);
  void ReadArguments(int32_t procedure);
  void HoldArguments(int32_t size);
  void PassArguments(const Arguments& arguments, const Gpr* sources, const bool* held);
  bool HeldWord(int32_t offset, Gpr* reg) const;
  [[gnu::noinline]] int ArgumentHint(int32_t i);
  void EmitFailingEnters();
  void Leave(int32_t size);
  void ReturnPoint(int32_t i);
  void PlaceReturnEntry(int32_t instruction, bool resultKept = false);
  bool RunsIntoChecked(int32_t i) const;
  void EmitReturnEntries();
  void Call(int32_t i);
  void SquareRootCall(int32_t returnOffset);
  bool RootArgumentNext(int32_t offset) const;
  int32_t FloatReadSoon(int32_t offset) const;
  bool HeldFor(int32_t offset, int32_t read) const {
    return heldFloat_.held && heldFloat_.read == read && heldFloat_.offset == offset;
  }
  void Goto();
  Cond CompareIntegers(int opcode, Value& n, Value& t);
  void Branch(int opcode, int32_t target);
  bool Select(int32_t i);
  int32_t Step(int32_t i);
  int32_t StepAlone(int32_t i);
  // Threading a known state into the loop's dispatch.
  int32_t HeadWord(const vmloop_t& loop);
  bool KnownBefore(int32_t end, int32_t word, int32_t* value) const;
  bool OverlapsWord(int32_t offset, int32_t word) const;
  int ThreadFor(int32_t target, bool fallsIn);
  bool JumpToThread(int thread, bool conditional, Cond condition, Lands lands);
  bool EmitThread(size_t index);
  void EmitThreads();
  struct SavedState;
  void Save(SavedState* s) const;
  void Restore(const SavedState& s);
  bool PlaceCopy(int32_t target, int32_t value, const vmloop_t* loop, Lands lands);
  bool CopyHeadHere(int32_t target);
  bool ThreadKnown(int32_t target, bool fallsIn, int32_t* value);
  bool CheckCopies();
  bool SelectTruth(const vminstr_t& b0, bool checkAtB);
  void CheckDepthUnless(int opcode, Value& n, Value& t);
  // A loop's copy without depth checks.
  struct FastLoop;
  bool FewPasses(const vmloop_t& loop) const;
  bool StartFastLoop(int32_t first);
  bool RangesTestable(const vmlooprange_t& ranges) const;
  void LoadLinear(Gpr dst, const vmlinear_t& value, Gpr temp);
  void CountPasses(const vmlooprange_t& ranges, std::vector<int32_t>* fails);
  void TestRanges(const vmlooprange_t& ranges, std::vector<int32_t>* fails);
  bool ReadsProven() const { return fast_ && readsProven_; }
  bool PlaceFastLoop(const FastLoop& fast);
  bool LeaveFastLoop(int32_t next);
  void ReleaseBefore(int32_t i);
  void FastLoopStep(int32_t i);
  void EmitFastLoops();
  void FloatBranch(int opcode, int32_t target);
  void Read(int bytes, int32_t i);
  void ReadValueThroughKept(int bytes, int32_t i);
  void PushCopy(Gpr source, bool toXmm);
  bool FloatUseFollows(int32_t i) const;
  bool ResultReplacesKept(int32_t i, int32_t offset) const;
  bool SharedFloatOperandAhead(int32_t i) const;
  bool FindProvenBase(const vmloop_t& loop, int32_t* base, int32_t* highest) const;
  bool ProvenLocal(int32_t argument, int32_t base, int32_t* offset) const;
  void StartProven(int32_t first);
  void FollowProven(int32_t i, int32_t used, bool rootCall, int writesBefore);
  bool PopProven(int bytes, bool write, Mem* operand);
  bool RootCallAt(int32_t i) const;
  int32_t ReadIntoFloatOperation(int32_t i);
  int KeptFloatTarget(int32_t next, const Value& n) const;
  int KeptFloatStore(int32_t next) const;
  Xmm LoadConstant(int32_t bits, Xmm x);
  void StoreKeptResult(int kept);
  bool FloatIntoKept(int32_t i);
  bool KeptFloatWrite(int32_t i);
  void Write(int bytes);
  void HoldShared(Value& v);
  void Argument(int32_t offset);
  void BlockCopy(int32_t count);
  void Breakpoint();
  void PushUndefined();
  void Unary(int opcode);
  void Binary(int opcode);
  void Divide(int opcode);
  void Shift(int opcode);
  void Float(int opcode);

  void Stubs();

  const vmcodegeninput_t& in_;
  vmcodegenoutput_t* out_;
  Assembler as_;
  int32_t count_;
  int32_t current_ = 0;  // the instruction being translated
  int32_t mask32_;
  int32_t mask16_;
  int32_t frameReach_;  // frame offsets the image's second view takes unmasked
  int32_t jumpTable_;    // buffer offsets of the tables
  int32_t returnTable_;

  // The operand stack at this point of the code: the interpreter's depth is RBX - pops_ (the
  // "base"); its top is R14d when topInReg_ (then pops_ is 0), else the ring entry at the
  // base; the kept-back values lie above.
  Value stack_[kMaxDeferred];
  int deferred_ = 0;
  int maxDeferredRegs_ = kMaxDeferred;  // of them in general registers: fewer inside a loop that keeps words
  int pops_ = 0;
  bool topInReg_ = true;
  uint16_t busy_ = 0;
  uint16_t xmmBusy_ = 0;

  // Frame words (programStack + offset, 4-aligned on an aligned program stack) whose value a
  // register holds; their registers count as busy. A register may hold two of them: a word
  // read and the local it was stored to unchanged.
  static constexpr int kRemembered = 4;
  // Words read take three of them at most, and so do words stored inside a loop that keeps
  // words (its templates lack the registers); outside loops a word stored, which is read again
  // soonest, may take the fourth.
  int RememberedRoom(bool stored) const { return stored && !loop_ ? kRemembered : kRemembered - 1; }
  struct Remembered {
    int32_t offset;
    Gpr reg;
  };
  Remembered remembered_[kRemembered] = {};
  int rememberedCount_ = 0;
  // The jumps ahead to an entry point that keeps the words its jumps hold (TakesArrivingWords)
  // and that land past its depth check: the frame words all of them hold, each in the same
  // register (none for a jump from a loop that keeps words, or from a copy). Until the entry
  // point is placed, its warmCode_ is -2 less the index of its record here.
  struct Arrivals {
    int32_t instruction;
    int count;
    Remembered words[kRemembered];
  };
  mutable std::vector<Arrivals> arrivals_;
  // How the entry point being placed takes those words: read on the way in through its check,
  // or held by the code before, which runs on into it (entry code elsewhere reads them).
  enum class EntryWords : uint8_t { None, Read, Held };
  EntryWords entryWords_ = EntryWords::None;
  // Loop heads outside loops that keep words, run on into by the code before past their
  // check (whose code lies after the code, or is the code before's): the frame words the body
  // holds from the code before (none for none) and where it goes on. A jump back puts the words
  // in their registers and checks the depth where the run has not checked it, then goes on
  // there (JumpBackToHead). In the order of their instructions.
  struct Head {
    int32_t instruction;
    int32_t resume;
    int count;
    Remembered words[kRemembered];
  };
  std::vector<Head> heads_;
  bool HoldsWord(const Remembered& word) const;
  void KeepReadSoon(Arrivals* arrivals) const;
  // One frame word used as an address, masked: the register holds the word's value masked with
  // the image's mask, left by a read through it for the next access through the same word
  // (PopAddress). Dropped wherever the word may change, and before any instruction that does
  // not run straight on, so that no other state (copies, groups across stores, entry points)
  // ever sees it.
  struct MaskedWord {
    int32_t offset;
    Gpr reg;
    bool active;
  };
  MaskedWord masked_ = {0, eax, false};
  // The float the ARGUMENT right before the inline square root's LITERAL and CALL stored to the
  // argument word, still in its register for the root (RootArgumentNext).
  struct RootArgument {
    Xmm xmm;
    int32_t call;  // the CALL's instruction
    bool held;
  };
  RootArgument rootArgument_ = {xmm0, -1, false};
  // A float stored to a frame word by ARGUMENT, still in its register for the read of the word a
  // few instructions on (FloatReadSoon), which takes the register as its value.
  struct HeldFloat {
    int32_t offset;
    Xmm xmm;
    int32_t read;  // the READ32's instruction
    bool held;
  };
  HeldFloat heldFloat_ = {0, xmm0, -1, false};

  // Fields read through the pointer in a frame word, from one read up to the last of the
  // others that follow it with nothing between that may write memory or enter (FieldRead):
  // the pointer masked once in `reg` reaches each field at a displacement where the
  // interpreter's masked address names the same bytes, which one comparison decides; where it
  // does not (the fields pass the image's end), an out-of-line copy of the fields into the run
  // record's room makes `reg` address that copy instead. Their registers count as busy.
  struct FieldGroup {
    int32_t local;
    Gpr reg;
    int32_t last;  // the last instruction of the last read
    int slot;      // of the room
    int fieldCount;
    int32_t offsets[kMaxGroupFields];  // ascending, the fields' bytes not overlapping
    uint8_t bytes[kMaxGroupFields];
    bool acrossStores;  // stores to other frame words come between its reads (SpanGroup)
    int reads;
    // `reg` is the register of the kept pointer word itself, which the group reads through but
    // neither frees nor changes (BorrowsKeptPointer)
    bool borrowed = false;
  };
  FieldGroup groups_[VM_FIELD_COPY_SLOTS] = {};
  int groupCount_ = 0;
  // The last group GroupAhead found (it depends on the code alone), asked for again by the
  // reads that make a group.
  struct GroupFound {
    int32_t i = -1, local, firstLength, firstOffset;
    int firstBytes;
    bool acrossStores;  // `across` was looked for
    bool found, plainFound;
    bool same;                 // no store ends the group: `plain` is `across`
    FieldGroup across, plain;  // across stores, and up to the first store
  };
  mutable GroupFound lastGroupFound_;
  struct FieldStub {
    int32_t at;    // the displacement of the jump there
    int32_t back;  // where the code goes on
    FieldGroup group;
    Gpr temp;
    const vmloop_t* writeBack;  // the loop whose kept words go to the image first, or null
  };
  std::vector<FieldStub> fieldStubs_;

  // Per instruction: the offset of its code once an entry point's is placed (-1 before);
  // then the end of the code. Jumps placed before their target are patched at the end.
  std::vector<int32_t> entryCode_;
  struct Fixup {
    int32_t at;  // the displacement
    int32_t instruction;
    Lands lands;
  };
  std::vector<Fixup> fixups_;
  // Per entry point: its code past the depth check (and the reload); then the end of the code.
  std::vector<int32_t> bodyCode_;
  // The operand-stack depth from the last entry point on: how far RBX moved since, and the
  // lowest and highest depths (that move, plus the kept-back values, less the pops) at the
  // checks the run passed since. Every depth between two that passed passes too, so a jump at
  // one of them would pass its target's check: it skips it.
  int32_t depthMoved_ = 0;
  int32_t checkedLow_ = 0;
  int32_t checkedHigh_ = 0;
  bool depthChecked_ = false;
  int32_t DepthNow() const { return depthMoved_ + deferred_ - pops_; }
  // Whether the depth now lies between two the run has checked since the last entry point.
  bool DepthPassed() const { return depthChecked_ && DepthNow() >= checkedLow_ && DepthNow() <= checkedHigh_; }

  // The loops whose frame words stay in registers, the one being translated, and its words.
  std::vector<vmloop_t> loops_;
  std::vector<int32_t> loopAt_;  // per instruction: the innermost of them holding it, or -1
  const vmloop_t* LoopAt(int32_t instruction) const {
    const int32_t l = loopAt_[static_cast<size_t>(instruction)];
    return l < 0 ? nullptr : &loops_[static_cast<size_t>(l)];
  }
  const vmloop_t* loop_ = nullptr;
  Kept kept_[VM_KEPT_GPRS + VM_KEPT_XMMS] = {};
  int keptCount_ = 0;
  uint16_t keptGprs_ = 0;
  uint16_t keptXmms_ = 0;
  int32_t keptLow_ = 0;   // the kept words' bytes: keptSpan_ of them from programStack + keptLow_
  int32_t keptSpan_ = 0;
  // Per instruction of a loop that is an entry point: its code past the reload of the kept
  // words, where jumps from inside the loop land (-1 before it is placed).
  mutable std::vector<int32_t> warmCode_;  // (and past the words an entry point's jumps hold)
  // Conditional jumps to a reload of the kept words after a store that may have written one.
  // A store's quick test jumps to its full test there, which reads the stored address's
  // register and one free at the store.
  struct ReloadStub {
    int32_t at;    // the displacement
    int32_t back;  // where the code goes on
    const vmloop_t* loop;
    bool tested;   // the full test comes first
    Gpr address;   // the masked address
    Gpr temp;
    int32_t bias;
    int32_t span;
    // A byte store tested before it is made (ByteStoreTestedFirst): the stub makes it masked,
    // from the unmasked address in `source` into `address`, before the full test.
    bool stores = false;
    Gpr source = eax;
    Value value = Value::Const(0);
    int32_t displacement = 0;  // added to `source`
  };
  std::vector<ReloadStub> reloadStubs_;
  // The constants added to the addresses of the current loop's byte stores (ByteStoreAtOffset),
  // two at most, the first found, each with the frame word it is added to; the bound of each,
  // below which the store misses the kept words, lives in the run record (storeBounds).
  struct StoreDisplacement {
    int32_t displacement;
    int32_t word;
  };
  StoreDisplacement storeDisplacements_[VM_STORE_BOUNDS] = {};
  int storeDisplacementCount_ = 0;
  // A store through a computed address tested first inside a loop that writes its kept words
  // back at its exits (ByteStoreTestedFirst, StoreTestedFirst): made out of line, and where it
  // may touch the kept words, between their write-back and their reload.
  struct StoreStub {
    int32_t at;    // the displacement
    int32_t back;  // where the code goes on
    const vmloop_t* loop;
    Gpr source;    // the address: masked already, or (a byte's) to be masked into temp
    Gpr temp;
    Value value;
    int bytes;
    bool masked;
    int32_t displacement;  // (a byte's) added to `source`
  };
  std::vector<StoreStub> storeStubs_;
  // Per loop of loops_: 1 where its kept words reach the image only at its exits (and before
  // an access that may read them there), 2 where, besides, its reads through computed
  // addresses compare with their bounds, 0 where every store writes them through, -1 not yet
  // decided. Inside such a loop an access through a computed address compares it with the
  // kept words' bounds (keptFloor, keptCeiling); one that may touch them writes them back
  // first, out of line. Every way out of the loop writes them back: the jumps out and the
  // errors go through code after the code that does, and so does the code running on past
  // its last instruction.
  std::vector<int8_t> writesBack_;
  struct WriteBackStub {
    int32_t at;  // the displacement
    const vmloop_t* loop;
    int32_t instruction;     // the jump's target, or -1 for an error
    Lands lands;
    compilederror_t error;
  };
  std::vector<WriteBackStub> writeBackStubs_;
  struct KeptAccessStub {
    int32_t at;    // the displacement
    int32_t back;  // where the code goes on
    const vmloop_t* loop;
    Gpr address;   // the masked address, or a group's masked pointer
    int span;      // for a group across stores: its window, taken where it may touch them; else -1
    bool tested;   // against the ceiling first
    bool unmasked;  // the address is masked here first (MasksOutOfLine)
    // For a group whose test that its fields lie inside the image is this one's (the highest
    // pointer that passes, else -1), and for a plain group, the copy stub a failed test takes.
    int32_t imageBound;
    int fieldStub;
    // For a read straight through a kept pointer word's register (ReadThroughKept): the
    // register, which `address` takes masked here, and the read, made again from `address`.
    Gpr source = eax;
    std::function<void(Gpr)> read;
  };
  std::vector<KeptAccessStub> keptAccessStubs_;
  // Conditional jumps (their displacements) to a drop of the host stack's return addresses;
  // the code goes on after each.
  std::vector<int32_t> hostStackStubs_;
  // The return point the code runs on into from its call's return check (-1 for none), and the
  // entry code of such return points, placed after the code: control arriving other than by
  // its call's return reads the loop's kept words and checks the depth, then goes on where the
  // return does.
  int32_t returnFallsInto_ = -1;  // (or the place a procedure's stack-guard prologue runs on into)
  int32_t resultInto_ = -1;  // the return point the returned value runs on into in kResult
  struct ReturnEntry {
    int32_t instruction;
    const vmloop_t* loop;
    // An entry point that the code before runs into with the value on top in a register
    // (`carried`, -1 for none): the entry code takes the top off into it and reads the frame
    // words the code before remembers (`words`), then goes on at `resume`.
    int8_t carried = -1;
    int32_t resume = 0;
    int wordCount = 0;
    Remembered words[kRemembered] = {};
  };
  std::vector<ReturnEntry> returnEntries_;
  void HoldFallingInWords(int32_t i, ReturnEntry* entry);
  void TakeCarriedAndResume(const ReturnEntry& entry);
  void FlushBelowCarriedTop();
  ReturnEntry CarriedEntry(int32_t i) const;
  std::vector<int32_t> failingEnters_;  // the second ENTERs of guarded prologues
  // Procedures whose opening code reads argument words (at the caller's programStack + 8 and
  // on): a direct call at a depth that passes the entry's check puts them in kArgumentGpr and
  // lands past the body's reads of them from the frame, which arrivals from elsewhere take. From
  // the ENTER on they are remembered words. Found where a call or the procedure asks first.
  struct Arguments {
    int32_t procedure;
    int count;
    int32_t offsets[kArgumentWords];  // from the caller's programStack
    int32_t code = -1;  // past the reads, once placed
  };
  std::vector<Arguments> arguments_;
  std::vector<int32_t> argumentsIndex_;  // per instruction: 1 + the index in arguments_, -1 for none, 0 unknown
  int32_t argumentsRead_ = -1;     // the ENTER whose arguments the code before read
  // The register the first one the instruction at preferredAt_ allocates should be, while
  // `preferring_` (ArgumentHint).
  int32_t preferredAt_ = -1;
  Gpr preferred_ = eax;
  bool preferring_ = false;
  int32_t prologueFallsInto_ = -1;  // the place a guarded prologue runs on into, its words kept
  // A choice's result runs on into the entry point after it in its register (-1 for none),
  // unless a jump back lands there, which would take the entry code each time round.
  int32_t carryInto_ = -1;
  std::vector<uint8_t> backTargets_;
  struct ConstantUse {
    int32_t at;  // the displacement
    uint32_t bits;
  };
  std::vector<ConstantUse> constantUses_;
  // Tables of the switches' cases after the code: the code each case lands on, as the jump
  // that reads the table would land there directly.
  struct SwitchTable {
    int32_t at;  // the displacement of the table's address
    std::vector<Fixup> cases;
  };
  std::vector<SwitchTable> switchTables_;
  // Copies of a loop's code for a known value of the word its head dispatches on: a jump that
  // follows a store of a constant to that word (nothing between writing it) lands on the copy
  // made for that value, which runs the same code up to the dispatch, then goes straight on to
  // the case the value selects. `code` is -1 until placed, -2 where no copy is made (the jumps
  // then take the ordinary landing).
  struct ThreadCopy {
    int32_t target;
    int32_t value;
    const vmloop_t* loop;
    Lands lands;  // past the target's depth check where the jumps there would skip it
    int32_t code = -1;
    bool slow = false;  // the ordinary form of a loop body whose head tests its pointer locals
  };
  // The displacements of jumps whose target may be a jump itself: the copies' jumps to the
  // ordinary code, and jumps back to code that begins with one (a case's GOTO forward).
  std::vector<int32_t> threadExits_;
  std::vector<ThreadCopy> threads_;
  struct ThreadJump {
    int32_t at;  // the displacement
    int thread;
    Lands lands;  // where it lands without the copy
  };
  std::vector<ThreadJump> threadJumps_;
  std::vector<int32_t> headWords_;  // per loop of loops_: its head's word, -1 for none, or kUnknownWord
  // The code generator's state at the instruction after an integer branch inside a loop, where
  // a copy leaves for the ordinary code.
  struct Snapshot {
    int32_t instruction;
    int32_t code;
    int pops;
    bool topInReg;
    uint16_t busy;
    uint16_t xmmBusy;
    int rememberedCount;
    Remembered remembered[kRemembered];
    int32_t depthMoved;
    int32_t checkedLow;
    int32_t checkedHigh;
    bool depthChecked;
    const vmloop_t* loop;
  };
  std::vector<Snapshot> snapshots_;  // in order of instruction
  Snapshot TakeSnapshot(int32_t instruction) const;
  static bool SameState(const Snapshot& a, const Snapshot& b);
  std::vector<uint8_t> plainEntry_;  // entry points placed as control from elsewhere
  struct CopyExit {
    int32_t at;  // the displacement of the jump to the ordinary code
    Snapshot state;
  };
  std::vector<CopyExit> copyExits_;
  std::vector<int32_t> copyEntries_;  // the instructions copies start at
  int copies_ = 0;
  int copyDepth_ = 0;
  // Everything the translation of an instruction reads or changes, kept round a copy placed in
  // the middle of the code (Save, Restore) and for the other code of a group across stores.
  struct SavedState {
    Value stack[kMaxDeferred];
    int deferred, maxDeferredRegs, pops;
    bool topInReg;
    uint16_t busy, xmmBusy;
    Remembered remembered[kRemembered];
    int rememberedCount;
    FieldGroup groups[VM_FIELD_COPY_SLOTS];
    int groupCount;
    int32_t depthMoved, checkedLow, checkedHigh;
    bool depthChecked;
    int32_t current;
    const vmloop_t* loop;
    Kept kept[VM_KEPT_GPRS + VM_KEPT_XMMS];
    int keptCount;
    uint16_t keptGprs, keptXmms;
    int32_t keptLow, keptSpan, carryInto, returnFallsInto, resultInto;
    bool threading, threadKnown, threadUsed;
    int32_t threadWord, threadValue;
  };
  // Groups whose reads stores to other frame words come between (SpanGroup): where the fields
  // are not all inside the image from the masked pointer on, their first read jumps to the
  // code the reads would have without the group, placed after the code from the state before
  // that read; it goes back to the ordinary code past the group's last read, in the state the
  // ordinary code has there (`resume` and the values kept back), which it must reach.
  struct SpanWindow {
    int32_t first;   // the instruction of the first read
    int32_t last;    // the last instruction of the last read
    int32_t limit;   // the latest instruction the ordinary code may rejoin at
    int32_t at;      // the displacement of the jump to that code (-1: the floor's way out has it)
    size_t state;    // in spanStates_
    int32_t code = -1;  // that code's start, once placed
    int32_t resumeAt = -1;
    Snapshot resume{};
    Value stack[kMaxDeferred] = {};
    int deferred = 0;
  };
  std::vector<SpanWindow> spans_;
  std::vector<SavedState> spanStates_;
  int pendingSpan_ = -1;  // the window the ordinary code has not rejoined yet
  // Loops that leave the operand stack as they found it on every pass (VM_LoopDepths) see the
  // same depths at their check points on every pass, so the first pass's checks decide them
  // all: where control enters such a loop from elsewhere, in place of its head's check, one
  // comparison tests the deepest of them, and where it passes the loop runs in a copy without
  // them placed after the code (jumps inside the loop stay in the copy, the ways out go where
  // the ordinary code's go). Where it fails, the ordinary code runs, which fails at the check
  // where the interpreter does. The copy translates the loop as the ordinary code does but for
  // the checks' instructions (their bookkeeping stays: each depth they would check passes), so
  // that it leaves in the state the ordinary code has past the loop's end. A loop takes a copy
  // only where its passes are guessed many against the copy's translation (FewPasses).
  // Where such a loop writes its kept words back, its reads through computed addresses all
  // follow from its words at the head and its passes are counted there (VM_LoopRanges), the
  // way in tests too that every read of every pass ends below the kept words' floor: the copy
  // then reads with neither the floor's test nor a mask (readsProven_), and the ordinary code
  // runs where that fails.
  struct FastLoop {
    const vmloop_t* loop;
    int32_t at;  // the displacement of the head's test's jump
    SavedState state;  // past the head's check
    bool readsProven = false;
  };
  std::vector<FastLoop> fastLoops_;
  std::vector<int32_t> fastCode_;  // per instruction of such a loop that is an entry point: its code in the copy
  bool fast_ = false;              // translating a copy
  bool readsProven_ = false;       // whose reads the way in tested
  bool readsSpoiled_ = false;      // and where a frame address went to the ring
 public:
  bool copiesAllowed_ = true;  // (off for a second translation when a copy's check fails)
  bool copiesFailed_ = false;
  // Pointer locals that hold a kept base word plus a constant (StartProven): from the test at
  // the loop's head on, accesses through them address the image from the base's register, up
  // to whatever may change the base or leave the straight line. The test's other way goes to
  // a copy of the loop's body in the ordinary form (`slow`).
  struct ProvenBase {
    bool active = false;
    int32_t word = -1;  // the base
    Gpr reg = eax;      // its register
    int32_t highest = 0;  // the constants' largest
    int writes = 0;       // stores through the locals so far
    int count = 0;
    int32_t locals[8] = {};
    int32_t offsets[8] = {};
  };
  ProvenBase proven_;
  bool provenAllowed_ = true;  // (off for a second translation when a copy's check fails)
  std::vector<uint8_t> noProven_;      // loop starts whose slow copy failed before
  std::vector<int32_t> failedProven_;  // and those that failed this time
  bool slowCopy_ = false;  // placing a slow copy
  int slowCopies_ = 0;
  bool spansAllowed_ = true;
  std::vector<uint8_t> noSpan_;       // per instruction: no group across stores starts there
  std::vector<int32_t> failedSpans_;  // where one started whose code did not match the ordinary code's
 private:
  bool threading_ = false;    // placing a copy
  bool threadKnown_ = false;  // the word still holds the value
  bool threadUsed_ = false;   // the copy read the value as a constant
  int32_t threadWord_ = 0;
  int32_t threadValue_ = 0;
  int32_t stubs_[CERR_COUNT] = {};
  int32_t epilogue_ = 0;
  int32_t exit_ = 0;
  int32_t gate_ = 0;
  int32_t leaveSpecial_ = 0;
  int32_t tableReturn_ = 0;   // a return through the return table, the address in eax
  int32_t bottomReturn_ = 0;  // what the host stack's bottom slot returns to
};

Gpr Codegen::Alloc(uint16_t avoid) {
  if (preferredAt_ != current_) {
    // (the first register an instruction allocates: its value's, mostly)
    preferredAt_ = current_;
    const bool stored = current_ + 1 < count_ && in_.instrs[static_cast<size_t>(current_) + 1].opcode == OP_ARGUMENT;
    const int hint = stored ? ArgumentHint(current_) : -1;
    preferring_ = hint >= 0;
    preferred_ = kArgumentGpr[hint >= 0 ? hint : 0];
  }
  if (preferring_ && !((busy_ | avoid) & Bit(preferred_))) {
    preferring_ = false;
    busy_ |= Bit(preferred_);
    return preferred_;
  }
  for (;;) {
    for (Gpr r : kScratch) {
      if (!((busy_ | avoid) & Bit(r))) {
        busy_ |= Bit(r);
        return r;
      }
    }
    if (masked_.active && !(avoid & Bit(masked_.reg))) {
      DropMasked();
      continue;
    }
    // A remembered word gives its register up (the oldest first).
    int victim = -1;
    for (int i = 0; i < rememberedCount_ && victim < 0; i++) {
      if (!(avoid & Bit(remembered_[i].reg))) victim = i;
    }
    if (victim < 0) {
      // then a group of fields (the reads that follow mask their addresses themselves)
      for (int g = 0; g < groupCount_ && victim < 0; g++) {
        if (!groups_[g].borrowed && !(avoid & Bit(groups_[g].reg))) victim = g;
      }
      if (victim < 0) {
        break;
      }
      DropGroups(Bit(groups_[victim].reg));
      continue;
    }
    ForgetRegs(Bit(remembered_[victim].reg));
  }
  // The templates hold at most kMaxDeferred values and three temporaries.
  Com_RaiseError(ERRC_FATAL, "VM_CompileX86: out of registers");
}

void Codegen::Forget() {
  ForgetRegs(0xFFFF);
  DropGroups(0xFFFF);
}

// Values on the stack that share a forgotten word's register take it over (the first of them)
// or get copies, so that it is not reused under them.
void Codegen::ForgetRegs(uint16_t regs) {
  if (masked_.active && (regs & Bit(masked_.reg))) {
    DropMasked();
  }
  uint16_t dropped = 0;
  int kept = 0;
  for (int i = 0; i < rememberedCount_; i++) {
    if (regs & Bit(remembered_[i].reg)) {
      dropped |= Bit(remembered_[i].reg);
    } else {
      remembered_[kept++] = remembered_[i];
    }
  }
  rememberedCount_ = kept;
  uint16_t taken = 0;
  for (int i = 0; i < deferred_; i++) {
    Value& v = stack_[i];
    if (v.kind != Kind::Shared || !(dropped & Bit(v.reg))) {
      continue;
    }
    if (taken & Bit(v.reg)) {
      Own(v, dropped);
    } else {
      taken |= Bit(v.reg);
      v = Value::InReg(v.reg);
    }
  }
  busy_ &= static_cast<uint16_t>(~(dropped & ~taken));
}

// Before a store to `address`: a 4-byte store to an aligned frame word drops that word (and
// any remembered under an offset that names the same word once masked); any other store may
// write any of them.
void Codegen::ForgetStore(const Value& address, int bytes) {
  if (address.kind != Kind::Frame || bytes != 4 || (address.k & 3) || !in_.alignedStack) {
    Forget();
    return;
  }
  uint16_t regs = 0;
  for (int i = 0; i < rememberedCount_; i++) {
    if (((U(address.k) - U(remembered_[i].offset)) & U(in_.addrMask)) == 0) regs |= Bit(remembered_[i].reg);
  }
  DropMaskedOf(address.k);
  ForgetRegs(regs);
}

// The frame word whose register (remembered, or kept in a general register) is r, or -1.
int32_t Codegen::WordIn(Gpr r) const {
  for (int w = 0; w < keptCount_; w++) {
    if (!kept_[w].isFloat && kept_[w].reg == r) return kept_[w].offset;
  }
  for (int w = 0; w < rememberedCount_; w++) {
    if (remembered_[w].reg == r) return remembered_[w].offset;
  }
  return -1;
}

// Whether a masked word may be left: in the ordinary code, one instruction after another.
bool Codegen::MaskingAllowed() const {
  return in_.alignedStack && spansAllowed_ && pendingSpan_ < 0 && !threading_ && copyDepth_ == 0;
}

// Instruction i runs on from the one before, and neither transfers control nor calls: reads,
// writes, literals, frame addresses and the operations.
bool Codegen::RunsStraightOn(int32_t i) const {
  const size_t at = static_cast<size_t>(i);
  const int opcode = in_.instrs[at].opcode;
  const bool straight = opcode == OP_NOP || opcode == OP_LITERAL || opcode == OP_FRAME_ADDR || opcode == OP_ARGUMENT ||
                        (opcode >= OP_READ8 && opcode <= OP_WRITE32) || opcode >= OP_EXTEND8;
  return straight && !in_.targets[at] && !(at > 0 && VM_IsBranch(in_.instrs[at - 1].opcode)) && MaskingAllowed();
}

// Drops the masked word where it is the frame word at `offset` (or another name of it).
void Codegen::DropMaskedOf(int32_t offset) {
  if (masked_.active && ((U(offset) - U(masked_.offset)) & U(in_.addrMask)) == 0) {
    DropMasked();
  }
}

void Codegen::DropMasked() {
  if (masked_.active) {
    masked_.active = false;
    Free(masked_.reg);
  }
}

// The address of a read or write, taken off the stack as a register of its own (or a constant
// or frame address), and the frame word it is the value of (-1 for none). Where that word's
// masked form is held, its register is the address, masked already (`premasked`): a write
// masks it again with its own mask, which only clears more bits.
Value Codegen::PopAddress(int32_t* word, bool* premasked) {
  Value v = PopShared();
  *word = v.kind == Kind::Shared ? WordIn(v.reg) : -1;
  *premasked = *word >= 0 && masked_.active && masked_.offset == *word;
  if (*premasked) {
    masked_.active = false;  // the register is the address's own now
    return Value::InReg(masked_.reg);
  }
  if (v.kind == Kind::Shared) {
    Own(v);
  }
  return v;
}

// After a read through `address`, the value of the frame word `word` masked in its own
// register: the register stays as the word's masked form (in place of another word's).
void Codegen::KeepMasked(Value& address, int32_t word) {
  if (word < 0 || address.kind != Kind::Reg || !MaskingAllowed()) {
    Release(address);
    return;
  }
  DropMasked();
  masked_ = {word, address.reg, true};
}

bool Codegen::Remembers(int32_t offset, Gpr* reg) const {
  for (int i = 0; i < rememberedCount_; i++) {
    if (remembered_[i].offset == offset) {
      *reg = remembered_[i].reg;
      return true;
    }
  }
  return false;
}

// Whether a word read from the frame at `offset` may be remembered now: while registers are
// plentiful, so that the templates keep enough for their values and temporaries.
bool Codegen::CanRemember(int32_t offset, bool stored) const {
  if (!CanRememberAt(offset) || rememberedCount_ >= RememberedRoom(stored)) {
    return false;
  }
  int spare = 0;
  for (Gpr r : kScratch) {
    if (!(busy_ & Bit(r)) || (masked_.active && masked_.reg == r)) spare++;  // (a masked word gives its register up)
  }
  return spare >= 4;
}

// The register `reg`, which holds the frame word at `offset`, now belongs to the memory.
void Codegen::Remember(int32_t offset, Gpr reg) { remembered_[rememberedCount_++] = {offset, reg}; }

bool Codegen::RemembersIn(Gpr reg) const {
  for (int w = 0; w < rememberedCount_; w++) {
    if (remembered_[w].reg == reg) return true;
  }
  return false;
}

// Moves the depth register to the base, so that the ring entry at the base is RingSlot().
void Codegen::SeekBase() {
  if (pops_ != 0) {
    as_.add(kDepth, -pops_);
    depthMoved_ -= pops_;
    pops_ = 0;
  }
}

void Codegen::SetTop(Value v) {
  switch (v.kind) {
    case Kind::Const: as_.mov(kTop, v.k); break;
    case Kind::Frame: as_.lea(kTop, kStack + v.k); break;
    case Kind::Reg:
      as_.mov(kTop, v.reg);
      Free(v.reg);
      break;
    case Kind::Float:
      as_.movd(kTop, v.xmm);
      FreeXmm(v.xmm);
      break;
    case Kind::Shared: as_.mov(kTop, v.reg); break;
  }
}

// The push of the value a LEAVE returned in kResult, onto the run-time form.
void Codegen::PushResult() {
  as_.mov(RingSlot(), kTop);
  as_.add(kDepth, 1);
  as_.mov(kTop, kResult);
}

// The interpreter's push: the top goes into the ring at the depth, the depth rises and the
// value becomes the top. A top still in the ring is there already.
void Codegen::Materialize(Value v) {
  // (a frame address taken as a computed one would go untested in a copy whose accesses the
  // way in tested: that copy goes)
  readsSpoiled_ = readsSpoiled_ || (ReadsProven() && v.kind == Kind::Frame);
  if (topInReg_) {
    as_.mov(RingSlot(), kTop);
    as_.add(kDepth, 1);
    depthMoved_++;
  } else {
    pops_--;
    SeekBase();
  }
  SetTop(v);
  topInReg_ = true;
}

// The oldest kept-back values go to the ring when there are too many, or too many in general
// registers (so that the templates keep enough for their temporaries).
void Codegen::Push(Value v) {
  for (;;) {
    // (a shared value counts too: it would need a register of its own if its word's changed)
    int regs = v.kind == Kind::Reg || v.kind == Kind::Shared;
    for (int i = 0; i < deferred_; i++) regs += stack_[i].kind == Kind::Reg || stack_[i].kind == Kind::Shared;
    if (deferred_ == 0 || (deferred_ < kMaxDeferred && regs <= maxDeferredRegs_)) {
      break;
    }
    Materialize(stack_[0]);
    memmove(stack_, stack_ + 1, sizeof(Value) * (static_cast<size_t>(deferred_) - 1));
    deferred_--;
  }
  stack_[deferred_++] = v;
}

// The interpreter's pop: the top is taken and the ring entry below becomes the top. The
// template gets a value it owns.
Value Codegen::Pop() {
  Value v = PopShared();
  if (v.kind == Kind::Shared) {
    Own(v);
  }
  return v;
}

// The same, where a shared value may stay shared: for templates that only read it before
// anything may change its register.
Value Codegen::PopShared() {
  if (deferred_ > 0) {
    return stack_[--deferred_];
  }
  const Gpr r = Alloc();
  if (topInReg_) {
    as_.mov(r, kTop);
  } else {
    SeekBase();
    as_.mov(r, RingSlot());
  }
  topInReg_ = false;
  pops_ = 1;
  return Value::InReg(r);
}

// A shared value gets a register of its own, a copy.
void Codegen::Own(Value& v, uint16_t avoid) {
  const Gpr r = Alloc(static_cast<uint16_t>(avoid | Bit(v.reg)));
  as_.mov(r, v.reg);
  v = Value::InReg(r);
}

// Before the registers `regs` change: the values on the stack that share them get copies.
void Codegen::Unshare(uint16_t regs) {
  for (int i = 0; i < deferred_; i++) {
    if (stack_[i].kind == Kind::Shared && (regs & Bit(stack_[i].reg))) {
      Own(stack_[i], regs);
    }
  }
}

// A register holding the value, to be read and not changed: a shared one as it is, and
// programStack for the frame address 0.
Gpr Codegen::ReadReg(Value& v, uint16_t avoid) {
  if (v.kind == Kind::Shared) {
    return v.reg;
  }
  return v.kind == Kind::Frame && v.k == 0 ? kStack32 : ToReg(v, avoid);
}

void Codegen::Discard() {
  if (deferred_ > 0) {
    Release(stack_[--deferred_]);
    return;
  }
  pops_ = topInReg_ ? 1 : pops_ + 1;
  topInReg_ = false;
  if (pops_ > 64) {
    SeekBase();
  }
}

void Codegen::Flush() {
  for (int i = 0; i < deferred_; i++) {
    Materialize(stack_[i]);
  }
  deferred_ = 0;
  if (!topInReg_) {
    SeekBase();
    as_.mov(kTop, RingSlot());
    topInReg_ = true;
  }
}

Xmm Codegen::AllocXmm() {
  for (uint8_t code = 0; code < kXmmCount; code++) {
    if (!(xmmBusy_ & (1u << code))) {
      xmmBusy_ |= static_cast<uint16_t>(1u << code);
      return Xmm{code};
    }
  }
  Com_RaiseError(ERRC_FATAL, "VM_CompileX86: out of registers");
}

// A value's bits as a float in an xmm register the caller then owns.
Xmm Codegen::ToXmm(Value& v) {
  if (v.SharesXmm()) {
    const Xmm x = AllocXmm();
    as_.movaps(x, v.xmm);
    v = Value::InXmm(x);
  } else if (v.kind == Kind::Const) {
    const Xmm x = AllocXmm();
    if (v.k == 0) {
      as_.xorps(x, x);
    } else {
      WithConstant(v.k, [&](Mem constant) { as_.movd(x, constant); });
    }
    v = Value::InXmm(x);
  } else if (v.kind != Kind::Float) {
    const Gpr r = ToReg(v);
    const Xmm x = AllocXmm();
    as_.movd(x, r);
    Free(r);
    v = Value::InXmm(x);
  }
  return v.xmm;
}

// ucomiss of two float values, the second read from the constants when it is a literal.
void Codegen::CompareFloats(Value& first, Value& second) {
  const Xmm x = ToXmm(first);
  if (second.IsConst()) {
    WithConstant(second.k, [&](Mem constant) { as_.ucomiss(x, constant); });
  } else {
    as_.ucomiss(x, ToXmm(second));
  }
}

Gpr Codegen::ToReg(Value& v, uint16_t avoid) {
  switch (v.kind) {
    case Kind::Float: {
      const Gpr r = Alloc(avoid);
      as_.movd(r, v.xmm);
      FreeXmm(v.xmm);
      v = Value::InReg(r);
      break;
    }
    case Kind::Const: {
      const Gpr r = Alloc(avoid);
      as_.mov(r, v.k);
      v = Value::InReg(r);
      break;
    }
    case Kind::Frame: {
      const Gpr r = Alloc(avoid);
      as_.lea(r, kStack + v.k);
      v = Value::InReg(r);
      break;
    }
    case Kind::Reg:
      if (avoid & Bit(v.reg)) {
        const Gpr r = Alloc(avoid);
        as_.mov(r, v.reg);
        Free(v.reg);
        v = Value::InReg(r);
      }
      break;
    case Kind::Shared: Own(v, avoid); break;
  }
  return v.reg;
}

// Moves a value the template holds into `wanted`, which nothing else may hold.
void Codegen::MoveTo(Value& v, Gpr wanted) {
  if (v.kind == Kind::Reg && v.reg == wanted) {
    return;
  }
  ForgetRegs(Bit(wanted));
  busy_ |= Bit(wanted);
  switch (v.kind) {
    case Kind::Const: as_.mov(wanted, v.k); break;
    case Kind::Frame: as_.lea(wanted, kStack + v.k); break;
    case Kind::Reg:
      as_.mov(wanted, v.reg);
      Free(v.reg);
      break;
    case Kind::Float:
      as_.movd(wanted, v.xmm);
      FreeXmm(v.xmm);
      break;
    case Kind::Shared: as_.mov(wanted, v.reg); break;
  }
  v = Value::InReg(wanted);
}

// Moves kept-back values (and groups of fields) out of the registers `regs`, for templates
// that need them.
void Codegen::Evict(uint16_t regs) {
  ForgetRegs(regs);
  DropGroups(regs);
  for (int i = 0; i < deferred_; i++) {
    if (stack_[i].kind == Kind::Reg && (regs & Bit(stack_[i].reg))) {
      ToReg(stack_[i], regs);
    }
  }
}

// The image operand of the frame address `v` where no mask is needed: the interpreter's
// masked address names the same bytes. programStack never rises above this run's frame, which
// lies 48 bytes below the image's end at least, so offsets 0..44 stay inside the image. The
// image's second view (vm_image.h) takes larger offsets, up to the image's size, to the bytes
// the mask wraps them to, for accesses that cannot straddle the image's end (whose guard bytes
// the interpreter reads): single bytes, or words aligned on a program stack that stays
// aligned. The low bits a 16- or 32-bit write clears must be clear already. Frame words are
// always addressed in the view where there is one, so that the processor sees one address
// for each of them.
bool Codegen::FrameOperand(const Value& v, int bytes, int32_t mask, Mem* operand) const {
  if (v.kind != Kind::Frame || v.k < 0) {
    return false;
  }
  const int32_t cleared = ~mask & 3;
  if (cleared != 0 && !(in_.alignedStack && (v.k & cleared) == 0)) {
    return false;
  }
  const bool aligned = in_.alignedStack && (v.k & (bytes - 1)) == 0;
  const bool inImage = v.k <= VM_CALL_FRAME - 4;
  const bool inView = in_.frameView != 0 && v.k <= frameReach_ && (bytes == 1 || aligned);
  if (!inImage && !inView) {
    return false;
  }
  *operand = Mem{static_cast<uint8_t>(bytes), (kImage + kStack) + (in_.frameView + v.k)};
  return true;
}

// The frame word at programStack + k, 0 <= k <= 44 (the frame's return address and number).
Mem Codegen::FrameWord(int32_t k) const { return dword_ptr[(kImage + kStack) + (in_.frameView + k)]; }

// The image operand at a module address masked with `mask`; a constant address is masked
// here and becomes the displacement. The address's register, if any, stays the caller's.
// Inside a loop that writes its kept words back at its exits, the words the access may touch
// go to the image first (and the address may be masked only out of line: MasksOutOfLine).
Mem Codegen::ImageAt(int bytes, Value& address, int32_t mask) {
  if (address.IsConst()) {
    if (WritesBack()) {
      WriteBackBefore(S(U(address.k) & U(mask)), bytes);
    }
    return Mem{static_cast<uint8_t>(bytes), kImage + S(U(address.k) & U(mask))};
  }
  Mem frame;
  if (FrameOperand(address, bytes, mask, &frame)) {
    if (WritesBack()) {
      WriteBackOverlapping(address.k, bytes);
    }
    return frame;
  }
  const Gpr r = ToReg(address);
  if (MasksOutOfLine(mask)) {
    CheckKeptAccess(r, bytes - 1, r, -1, -1, -1, true);
    return Mem{static_cast<uint8_t>(bytes), kImage + r};
  }
  as_.and_(r, mask);  // also clears the upper half of the index register
  if (WritesBack()) {
    CheckKeptAccess(r, bytes - 1, r, -1);
  }
  return Mem{static_cast<uint8_t>(bytes), kImage + r};
}

// The image operand at an address masked already (a masked word's, PopAddress), tested
// against the kept words as ImageAt tests one it masks.
Mem Codegen::PremaskedAt(int bytes, Gpr address) {
  if (WritesBack()) {
    CheckKeptAccess(address, bytes - 1, address, -1);
  }
  return Mem{static_cast<uint8_t>(bytes), kImage + address};
}

// Where a jump from here to an entry point lands. Inside a loop, jumps to the loop's own entry
// points skip the reload of its kept words, which the registers hold here; at a depth the run
// has checked since the last entry point (or one between two it has), they skip the target's
// check too (where that skips no reload).
Codegen::Lands Codegen::Landing(int32_t instruction) const {
  if (fast_ && loop_ && instruction >= loop_->first && instruction <= loop_->last) {
    return Lands::Fast;
  }
  const bool warm = loop_ && instruction < count_ && LoopAt(instruction) == loop_;
  const bool checked = DepthPassed();
  if (checked && (warm || !ReloadsAt(instruction))) {
    return !warm && ArrivesHolding(instruction) ? Lands::Warm : Lands::Body;
  }
  return warm ? Lands::Warm : Lands::Entry;
}

// Whether entry point i keeps the frame words that the jumps landing past its check hold in
// the same registers: every way there from the code is a jump ahead of it or the code before
// running on into it (no jump comes back to it, and no return), outside loops that keep words,
// and not a procedure's start. The way in through its check reads them (ReadArrivingWords, or
// the entry code elsewhere where the code before runs on into it and holds them too).
bool Codegen::TakesArrivingWords(int32_t i) const {
  const size_t at = static_cast<size_t>(i);
  if (i <= 0 || i >= count_ || !in_.targets[at] || backTargets_[at] || in_.instrs[at].opcode == OP_ENTER) {
    return false;
  }
  return in_.instrs[at - 1].opcode != OP_CALL && LoopAt(i) == nullptr;
}

// Whether the code before runs on into entry point i (else only jumps reach it from the code).
bool Codegen::FallsInto(int32_t i) const {
  const int before = in_.instrs[static_cast<size_t>(i) - 1].opcode;
  return before != OP_GOTO && before != OP_LEAVE;
}

// Where the code before runs on into entry point i: the words its jumps hold that the body
// reads soon and the code before holds too (its record narrowed to them); none for none. A word
// the code before holds in another register goes to the jumps' one, unless that register holds
// another word kept or the source of another such move, or is taken by more than remembered
// words (which the entry forgets).
void Codegen::NarrowToFallingIn(int32_t i) {
  int32_t& code = warmCode_[static_cast<size_t>(i)];
  if (code >= -1) {
    return;
  }
  Arrivals& arrivals = arrivals_[static_cast<size_t>(-2 - code)];
  KeepReadSoon(&arrivals);
  Gpr sources[kRemembered];
  bool moves[kRemembered];
  int kept = 0;
  for (int w = 0; w < arrivals.count; w++) {
    const bool held = HoldsWord(arrivals.words[w]);
    Gpr from = eax;
    if (held || Remembers(arrivals.words[w].offset, &from)) {
      sources[kept] = from;
      moves[kept] = !held;
      arrivals.words[kept++] = arrivals.words[w];
    }
  }
  bool refused[kRemembered] = {};
  for (int w = 0; w < kept; w++) {
    const Gpr to = arrivals.words[w].reg;
    refused[w] = moves[w] && (busy_ & Bit(to)) && !RemembersIn(to);
    for (int k = 0; k < kept; k++) {
      refused[w] |= moves[w] && k != w && (arrivals.words[k].reg == to || (moves[k] && sources[k] == to));
    }
  }
  arrivals.count = 0;
  for (int w = 0; w < kept; w++) {
    if (refused[w]) continue;
    if (moves[w]) as_.mov(arrivals.words[w].reg.As(4), sources[w].As(4));
    arrivals.words[arrivals.count++] = arrivals.words[w];
  }
}

// The frame words the straight code from entry point i reads (FRAME_ADDR, READ32) within a few
// instructions, before anything that may change them or another entry point but a loop head
// that takes the words held there (ARGUMENT changes the word it stores to only): only such
// words are worth a register its body would otherwise have free. Narrows entry point i's
// record to them.
void Codegen::KeepReadSoon(Arrivals* arrivals) const {
  constexpr int32_t kSoon = 8;
  const int32_t i = arrivals->instruction;
  int32_t read[kSoon];
  int reads = 0;
  int32_t stored[kSoon];
  int stores = 0;
  for (int32_t j = i; j + 1 < count_ && j < i + kSoon; j++) {
    const vminstr_t& ins = in_.instrs[static_cast<size_t>(j)];
    if ((j > i && in_.targets[static_cast<size_t>(j)] && !TakesHeadWords(j)) || ins.opcode == OP_CALL ||
        ins.opcode == OP_GOTO || ins.opcode == OP_LEAVE || (ins.opcode >= OP_WRITE8 && ins.opcode <= OP_WRITE32) ||
        ins.opcode == OP_BLOCK_COPY || (ins.opcode == OP_ARGUMENT && (ins.operand & 3) != 0) ||
        VM_IsBranch(ins.opcode)) {
      break;
    }
    if (ins.opcode == OP_ARGUMENT) {
      stored[stores++] = ins.operand;
    }
    if (ins.opcode == OP_FRAME_ADDR && in_.instrs[static_cast<size_t>(j) + 1].opcode == OP_READ32 &&
        std::find(stored, stored + stores, ins.operand) == stored + stores) {
      read[reads++] = ins.operand;
    }
  }
  int kept = 0;
  for (int w = 0; w < arrivals->count; w++) {
    Mem word;
    const bool soon = std::find(read, read + reads, arrivals->words[w].offset) != read + reads;
    if (soon && FrameOperand(Value::Frame(arrivals->words[w].offset), 4, mask32_, &word)) {
      arrivals->words[kept++] = arrivals->words[w];
    }
  }
  arrivals->count = kept;
}

// The registers of the words entry point i keeps.
uint16_t Codegen::ArrivingRegs(int32_t i) const {
  const int32_t code = warmCode_[static_cast<size_t>(i)];
  uint16_t regs = 0;
  if (code < -1) {
    const Arrivals& arrivals = arrivals_[static_cast<size_t>(-2 - code)];
    for (int w = 0; w < arrivals.count; w++) regs |= Bit(arrivals.words[w].reg);
  }
  return regs;
}

// Whether entry point i keeps words (its record, once narrowed).
bool Codegen::KeepsArrivingWords(int32_t i) const {
  const int32_t code = warmCode_[static_cast<size_t>(i)];
  return code < -1 && arrivals_[static_cast<size_t>(-2 - code)].count > 0;
}

// Past the check of entry point i, which the code before runs on into: its body holds the
// words its record keeps; the entry code for control from elsewhere (EmitReturnEntries) reads
// them, as does the way of jumps that skip the check but do not hold them.
void Codegen::HoldFallingInWords(int32_t i, ReturnEntry* entry) {
  int32_t& code = warmCode_[static_cast<size_t>(i)];
  if (code < -1) {
    const Arrivals& arrivals = arrivals_[static_cast<size_t>(-2 - code)];
    for (int w = 0; w < arrivals.count; w++) {
      busy_ |= Bit(arrivals.words[w].reg);
      Remember(arrivals.words[w].offset, arrivals.words[w].reg);
      entry->words[entry->wordCount++] = arrivals.words[w];
    }
  }
  code = as_.Offset();
  entry->resume = as_.Offset();
  if (entry->wordCount > 0) {
    bodyCode_[static_cast<size_t>(i)] = -1;  // (the way that reads them comes with the entry code)
  }
}

// A jump from here past the check of entry point `instruction`, ahead: where the entry keeps the
// words its jumps hold, this one narrows them to those it holds, and lands past their reads.
bool Codegen::ArrivesHolding(int32_t instruction) const {
  // (a jump from a loop that keeps words may write them back on its way; a jump that holds no
  // words, or none of those the jumps before held, lands where the words are read)
  if (rememberedCount_ == 0 || loop_ || threading_ || instruction <= current_ || instruction >= count_) {
    return false;
  }
  int32_t& code = warmCode_[static_cast<size_t>(instruction)];
  if (code >= 0 || bodyCode_[static_cast<size_t>(instruction)] >= 0) {
    return false;  // (placed, for a copy placed later: it lands where the words are read)
  }
  if (code == -1) {
    if (!TakesArrivingWords(instruction)) {
      return false;
    }
    Arrivals arrivals{};
    arrivals.instruction = instruction;
    std::copy(remembered_, remembered_ + rememberedCount_, arrivals.words);
    arrivals.count = rememberedCount_;
    code = -2 - static_cast<int32_t>(arrivals_.size());
    arrivals_.push_back(arrivals);
    return true;
  }
  Arrivals& arrivals = arrivals_[static_cast<size_t>(-2 - code)];
  Remembered held[kRemembered];
  int kept = 0;
  for (int w = 0; w < arrivals.count; w++) {
    if (HoldsWord(arrivals.words[w])) held[kept++] = arrivals.words[w];
  }
  if (kept == 0) {
    return false;
  }
  std::copy(held, held + kept, arrivals.words);
  arrivals.count = kept;
  return true;
}

// Whether loop head i (a back target outside loops that keep words, not a procedure's start
// nor a return point) takes the words the code before, which runs on into it, holds.
bool Codegen::TakesHeadWords(int32_t i) const {
  const size_t at = static_cast<size_t>(i);
  if (i <= 0 || i >= count_ || !in_.targets[at] || !backTargets_[at] || in_.instrs[at].opcode == OP_ENTER ||
      threading_ || LoopAt(i) != nullptr) {
    return false;
  }
  return FallsInto(i) && in_.instrs[at - 1].opcode != OP_CALL;
}

// Where the code before runs on into loop head i: a record of the words it holds that the body
// reads soon, which the body then keeps as the jumps ahead's (HoldFallingInWords); false for
// none.
bool Codegen::RecordHeadWords(int32_t i) {
  if (rememberedCount_ == 0 || loop_ || warmCode_[static_cast<size_t>(i)] != -1) {
    return false;
  }
  Arrivals arrivals{};
  arrivals.instruction = i;
  std::copy(remembered_, remembered_ + rememberedCount_, arrivals.words);
  arrivals.count = rememberedCount_;
  KeepReadSoon(&arrivals);
  // (a jump back may hold different values in two words that share a register here)
  int kept = 0;
  for (int w = 0; w < arrivals.count; w++) {
    bool shared = false;
    for (int k = 0; k < kept; k++) shared |= arrivals.words[k].reg == arrivals.words[w].reg;
    if (!shared) arrivals.words[kept++] = arrivals.words[w];
  }
  arrivals.count = kept;
  if (arrivals.count == 0) {
    return false;
  }
  warmCode_[static_cast<size_t>(i)] = -2 - static_cast<int32_t>(arrivals_.size());
  arrivals_.push_back(arrivals);
  return true;
}

// Loop head i, run on into past its check: where its body goes on with the words it holds.
void Codegen::PlaceHead(int32_t i) {
  Head placed{i, bodyCode_[static_cast<size_t>(i)], 0, {}};
  if (entryWords_ == EntryWords::Held) {
    const ReturnEntry& entry = returnEntries_.back();
    placed.resume = entry.resume;
    placed.count = entry.wordCount;
    std::copy(entry.words, entry.words + entry.wordCount, placed.words);
  }
  if (placed.resume >= 0) {
    heads_.push_back(placed);
  }
}

// A jump back to a loop head of heads_ from the ordinary code outside loops that keep words: each
// of the head's words goes to its register from the one that holds it here, or else from the
// frame (so too where its register holds another word that goes elsewhere: after the moves);
// the transfer counts; where the run has not checked the depth since the last entry point, it
// is checked here as the head's entry code would; then on into the body.
bool Codegen::JumpBackToHead(int32_t target) {
  if (loop_ || threading_ || fast_ || copyDepth_ > 0 || deferred_ != 0 || pops_ != 0) {
    return false;
  }
  const auto head = std::lower_bound(heads_.begin(), heads_.end(), target,
                                     [](const Head& h, int32_t t) { return h.instruction < t; });
  if (head == heads_.end() || head->instruction != target) {
    return false;
  }
  Gpr sources[kRemembered];
  bool loads[kRemembered];
  bool moves[kRemembered];
  for (int w = 0; w < head->count; w++) {
    loads[w] = !HoldsWord(head->words[w]);
    moves[w] = loads[w] && Remembers(head->words[w].offset, &sources[w]);
  }
  for (int w = 0; w < head->count; w++) {
    bool overwritesSource = false;
    for (int k = 0; k < head->count; k++) {
      overwritesSource |= k != w && moves[k] && sources[k] == head->words[w].reg;
    }
    if (moves[w] && !overwritesSource) {
      as_.mov(head->words[w].reg.As(4), sources[w].As(4));
      loads[w] = false;
    }
  }
  for (int w = 0; w < head->count; w++) {
    if (loads[w]) {
      Mem word;
      FrameOperand(Value::Frame(head->words[w].offset), 4, mask32_, &word);
      as_.mov(head->words[w].reg.As(4), word);
    }
  }
  as_.dec(kTransfers);
  if (DepthPassed()) {
    as_.j(Cond::NE, head->resume);
    ErrorJump(CERR_RUN_LIMIT);
    return true;
  }
  ErrorIf(Cond::E, CERR_RUN_LIMIT);
  as_.cmp(kDepth, VM_OPERAND_STACK);
  as_.j(Cond::BE, head->resume);
  ErrorJump(CERR_OPERAND_STACK);
  return true;
}

bool Codegen::HoldsWord(const Remembered& word) const {
  for (int w = 0; w < rememberedCount_; w++) {
    if (remembered_[w].offset == word.offset && remembered_[w].reg == word.reg) return true;
  }
  return false;
}

// Past entry point i's check (where jumps that do not hold its words land): its words read
// from the frame (those that cannot be read so are not kept). Past that the body holds them,
// where the jumps that hold them land.
void Codegen::ReadArrivingWords(int32_t i) {
  int32_t& code = warmCode_[static_cast<size_t>(i)];
  if (code < -1) {
    Arrivals& arrivals = arrivals_[static_cast<size_t>(-2 - code)];
    if (arrivals.count > 0) {
      KeepReadSoon(&arrivals);
    }
    for (int w = 0; w < arrivals.count; w++) {
      Mem word;
      FrameOperand(Value::Frame(arrivals.words[w].offset), 4, mask32_, &word);
      as_.mov(arrivals.words[w].reg.As(4), word);
      busy_ |= Bit(arrivals.words[w].reg);
      Remember(arrivals.words[w].offset, arrivals.words[w].reg);
    }
  }
  code = as_.Offset();
}

// Whether the entry point reads kept words again: it lies in a loop that keeps some.
bool Codegen::ReloadsAt(int32_t instruction) const {
  return instruction < count_ && LoopAt(instruction) != nullptr;
}

int32_t Codegen::CodeOf(Lands lands, int32_t instruction) const {
  if (lands == Lands::Arguments) {
    return arguments_[static_cast<size_t>(argumentsIndex_[static_cast<size_t>(instruction)] - 1)].code;
  }
  if (lands == Lands::Fast) {
    return fastCode_[static_cast<size_t>(instruction)];
  }
  const std::vector<int32_t>& code = lands == Lands::Body ? bodyCode_ : lands == Lands::Warm ? warmCode_ : entryCode_;
  return code[static_cast<size_t>(instruction)];
}

// A direct jump (or call) to an entry point's code, patched later when it lies ahead.
void Codegen::JumpTo(int32_t instruction, bool call) {
  DropMasked();
  const Lands lands = Landing(instruction);
  if (!call && WritesBack() && Leaves(instruction)) {
    as_.jmp(as_.Offset());
    ExitThrough(as_.Offset() - 4, instruction, lands, CERR_NONE);
    return;
  }
  int32_t value = 0;
  if (!call && ThreadKnown(instruction, false, &value) && PlaceCopy(instruction, value, loop_, lands)) {
    return;
  }
  const int32_t known = CodeOf(lands, instruction);
  const int32_t target = known >= 0 ? known : as_.Offset();
  call ? as_.call(target) : as_.jmp(target);
  if (known < 0) {
    fixups_.push_back({as_.Offset() - 4, instruction, lands});
  } else if (!call) {
    HopLater(known);
  }
}

// A jump just laid out to code already there that begins with a jump takes that jump's target
// at the end, when every displacement is final.
void Codegen::HopLater(int32_t target) {
  constexpr uint8_t kJmpRel32 = 0xE9;
  if (as_.Code()[static_cast<size_t>(target)] == kJmpRel32) {
    threadExits_.push_back(as_.Offset() - 4);
  }
}

// A conditional jump to an entry point's code, patched later when it lies ahead.
void Codegen::JumpIf(Cond condition, int32_t instruction) {
  const Lands lands = Landing(instruction);
  if (WritesBack() && Leaves(instruction)) {
    as_.j(condition, as_.Offset());
    ExitThrough(as_.Offset() - 4, instruction, lands, CERR_NONE);
    return;
  }
  if (JumpToThread(ThreadFor(instruction, false), true, condition, lands)) {
    return;
  }
  const int32_t known = CodeOf(lands, instruction);
  as_.j(condition, known >= 0 ? known : as_.Offset());
  if (known < 0) {
    fixups_.push_back({as_.Offset() - 4, instruction, lands});
  } else {
    HopLater(known);
  }
}

// Taken under `condition` to `target`: a branch forward, which does not count against the run
// limit, is one conditional jump.
void Codegen::TransferIf(Cond condition, int32_t target) {
  if (target > current_) {
    JumpIf(condition, target);
    return;
  }
  Label skip;
  if (threading_) {
    as_.j(Negate(condition), skip);  // (a copy of the loop's head may follow)
  } else {
    as_.j_short(Negate(condition), skip);
  }
  Transfer(target);
  as_.Bind(skip);
}

// Transfers back count against the run limit, as in the interpreter (vm_decode.h).
void Codegen::CountTransfer(int32_t target) {
  if (target <= current_) {
    as_.dec(kTransfers);
    ErrorIf(Cond::E, CERR_RUN_LIMIT);
  }
}

// The same for a computed target in eax, in range: a target that cannot be entered is that
// error first, which the runner sorts out when the limit runs out here.
void Codegen::CountComputedTransfer() {
  Label forward;
  as_.cmp(eax, current_);
  as_.j_short(Cond::A, forward);
  as_.dec(kTransfers);
  ErrorIf(Cond::E, CERR_RUN_LIMIT_AT);
  as_.Bind(forward);
}

// A known target is an entry point, whose code is jumped to directly. A transfer back counts,
// then jumps while transfers are left (one instruction fewer on the way round a loop than a
// test for the end and a jump).
void Codegen::Transfer(int32_t target) {
  if (target > current_) {
    JumpTo(target);
    return;
  }
  if (CopyHeadHere(target) || JumpBackToHead(target)) {
    return;
  }
  as_.dec(kTransfers);
  JumpIf(Cond::NE, target);
  ErrorJump(CERR_RUN_LIMIT);
}

// A GOTO or CALL to a known instruction in range, which may be one a jump cannot enter (a
// target computed from constants): counted, then refused as the jump table would. A CALL
// is a host call.
void Codegen::ConstantTarget(int32_t target, bool call) {
  if (in_.targets[static_cast<size_t>(target)]) {
    if (!call) {
      Transfer(target);
      return;
    }
    CountTransfer(target);
    GuardHostStack();
    JumpTo(target, true);
    return;
  }
  as_.mov(eax, target);
  ErrorJump(CERR_NOT_A_TARGET);
}

// Calls that never return (a module may jump away from a callee) must not use up the host
// stack: past its share, the return addresses are dropped and later returns take the table.
// The drop lies out of the way, so that a call with room takes no branch before it.
void Codegen::GuardHostStack() {
  as_.cmp(rsp, qword_ptr[kRun + kRunHostStackLimit]);
  as_.j(Cond::B, as_.Offset());
  hostStackStubs_.push_back(as_.Offset() - 4);
}

void Codegen::EmitHostStackStubs() {
  for (const int32_t at : hostStackStubs_) {
    as_.PatchRel32(at, as_.Offset());
    as_.mov(rsp, qword_ptr[kRun + kRunSavedRsp]);
    as_.jmp(at + 4);
  }
}

// Calls the engine function whose address is in the header cell `pointerCell`, on a host
// stack aligned as the System V convention wants (bytecode calls leave it at any depth).
void Codegen::AlignedHostCall(int32_t pointerCell) {
  as_.mov(qword_ptr[kRun + kRunGateRsp], rsp);
  as_.and_(rsp, -16);
  as_.call(qword_ptr[RipRelative(pointerCell)]);
  as_.mov(rsp, qword_ptr[kRun + kRunGateRsp]);
}

// The operand-stack depth must lie in 0..VM_OPERAND_STACK here, as in the interpreter. A
// depth checked since the last entry point passes again; where one at or below this one was
// (or the caller knows otherwise that it is not negative), only its upper bound is compared.
void Codegen::CheckDepth(bool notNegative) {
  if (DepthPassed()) {
    return;
  }
  const int delta = deferred_ - pops_;
  if (fast_) {
    // (the loop's entry tested it; the register the check would take is taken as there)
    if (delta != 0 && !notNegative && !(depthChecked_ && checkedLow_ <= DepthNow())) Free(Alloc());
  } else if (delta == 0) {
    as_.cmp(kDepth, VM_OPERAND_STACK);
    ErrorIf(Cond::A, CERR_OPERAND_STACK);  // unsigned: a negative depth is above too
  } else if (notNegative || (depthChecked_ && checkedLow_ <= DepthNow())) {
    as_.cmp(kDepth, VM_OPERAND_STACK - delta);
    ErrorIf(Cond::G, CERR_OPERAND_STACK);  // signed: the depth register may be negative
  } else {
    const Gpr r = Alloc().As(8);
    as_.lea(r, kDepth + delta);
    as_.cmp(r, VM_OPERAND_STACK);
    Free(r);
    ErrorIf(Cond::A, CERR_OPERAND_STACK);
  }
  checkedLow_ = depthChecked_ ? std::min(checkedLow_, DepthNow()) : DepthNow();
  checkedHigh_ = depthChecked_ ? std::max(checkedHigh_, DepthNow()) : DepthNow();
  depthChecked_ = true;
}

// To the instruction numbered by eax, which is in range.
void Codegen::ComputedJump() {
  CountComputedTransfer();
  as_.lea(rcx, RipRelative(jumpTable_));
  as_.jmp(qword_ptr[rcx + rax * 8]);
}

void Codegen::Stubs() {
  // Errors: the kind and the value in eax go to the run record, and the run ends.
  Label epilogue;
  for (int e = CERR_SYSTEM_CALL; e < CERR_COUNT; e++) {
    stubs_[e] = as_.Offset();
    as_.mov(dword_ptr[kRun + kRunError], e);
    as_.mov(dword_ptr[kRun + kRunErrorDetail], eax);
    as_.jmp(epilogue);
  }
  out_->notTargetStub = stubs_[CERR_NOT_A_TARGET];

  // The outermost return: the runner checks the stacks.
  as_.Align(16);
  exit_ = as_.Offset();
  as_.mov(dword_ptr[kRun + kRunEndDepth], ebx);
  as_.mov(dword_ptr[kRun + kRunEndTop], kTop);
  as_.Bind(epilogue);
  epilogue_ = as_.Offset();
  as_.mov(rsp, qword_ptr[kRun + kRunSavedRsp]);
  as_.add(rsp, 8);
  as_.pop(r15);
  as_.pop(r14);
  as_.pop(r13);
  as_.pop(r12);
  as_.pop(rbp);
  as_.pop(rbx);
  as_.ret();

  // A return whose address (in eax, counted already) is not the one its call left: the value
  // the LEAVE took off is pushed back, and the byte offset goes through the return table to
  // its instruction's code. One that is not a byte offset of the code: -1 ends the run.
  as_.Align(16);
  leaveSpecial_ = as_.Offset();
  as_.cmp(eax, -1);
  ErrorIf(Cond::NE, CERR_LEAVE_PC);
  as_.jmp(exit_);
  as_.Align(16);
  tableReturn_ = as_.Offset();
  PushResult();
  as_.cmp(eax, in_.codeLength);
  as_.j(Cond::AE, leaveSpecial_);
  as_.lea(rcx, RipRelative(returnTable_));
  as_.movsxd(rax, dword_ptr[rcx + rax * 4]);
  as_.test(rax, rax);
  ErrorIf(Cond::E, CERR_LEAVE_PC);
  as_.add(rax, rcx);
  as_.jmp(rax);
  // A return that popped the bottom slot of the host stack, which stays where it is.
  as_.Align(16);
  bottomReturn_ = as_.Offset();
  as_.mov(rsp, qword_ptr[kRun + kRunSavedRsp]);
  as_.jmp(tableReturn_);

  // void entry(compiledrun_t* run): saves the callee-saved registers, loads the module's
  // state and starts at instruction 0 with an empty operand stack. The host stack stays
  // 16-byte aligned from here on, since compiled code never pushes.
  as_.Align(16);
  out_->entryOffset = as_.Offset();
  as_.push(rbx);
  as_.push(rbp);
  as_.push(r12);
  as_.push(r13);
  as_.push(r14);
  as_.push(r15);
  as_.sub(rsp, 8);
  as_.mov(qword_ptr[rdi + kRunSavedRsp], rsp);
  as_.lea(rax, RipRelative(bottomReturn_));  // a return that finds no call of its own
  as_.mov(qword_ptr[rsp + 0], rax);
  as_.lea(rax, rsp - kHostCallStack);
  as_.mov(qword_ptr[rdi + kRunHostStackLimit], rax);
  as_.mov(kRun, rdi);
  as_.mov(kImage, qword_ptr[rdi + kRunImage]);
  as_.mov(kStack32, dword_ptr[rdi + kRunFrameBase]);
  as_.mov(kTransfers, qword_ptr[rdi + kRunTransfers]);
  as_.xor_(ebx, ebx);
  as_.xor_(kTop, kTop);
  JumpTo(0);

  // The system-call gate, called with the (negative) call target in eax: the engine's
  // handler runs with the System V convention; an error it raised ends the run.
  as_.Align(16);
  gate_ = as_.Offset();
  as_.not_(eax);  // the number is -1 - target
  as_.mov(edx, eax);
  as_.mov(esi, kStack32);
  as_.mov(rdi, kRun);
  AlignedHostCall(offsetof(compiledheader_t, systemCall));
  as_.cmp(dword_ptr[kRun + kRunError], 0);
  as_.j(Cond::NE, epilogue_);
  as_.ret();
}

// A loop's kept words and their registers, in the order of the loop's list; their count.
int Codegen::AssignKept(const vmloop_t& loop, Kept* kept) {
  int gprs = 0, xmms = 0, count = 0;
  for (const vmkeptword_t& word : loop.words) {
    Kept& k = kept[count++];
    k.offset = word.offset;
    k.isFloat = word.isFloat;
    k.reg = word.isFloat ? eax : kKeptGpr[gprs++];
    k.xmm = word.isFloat ? kKeptXmm[xmms++] : xmm0;
  }
  return count;
}

// From here to the loop's last instruction the kept words' registers belong to them, and the
// templates keep fewer values back (they have fewer registers).
void Codegen::EnterLoop(const vmloop_t& loop) {
  int8_t& writesBack = writesBack_[static_cast<size_t>(&loop - loops_.data())];
  if (writesBack < 0) {
    writesBack = DecideWriteBack(loop);
  }
  loop_ = &loop;
  proven_.active = false;
  keptCount_ = AssignKept(loop, kept_);
  FindStoreDisplacements(loop);
  keptGprs_ = 0;
  keptXmms_ = 0;
  int32_t low = INT32_MAX, high = INT32_MIN;
  int gprs = 0;
  for (int i = 0; i < keptCount_; i++) {
    const Kept& word = kept_[i];
    if (word.isFloat) {
      keptXmms_ |= static_cast<uint16_t>(1u << word.xmm.code);
    } else {
      keptGprs_ |= Bit(word.reg);
      gprs++;
    }
    low = std::min(low, word.offset);
    high = std::max(high, word.offset + 4);
  }
  keptLow_ = low;
  keptSpan_ = high - low;
  busy_ |= keptGprs_;
  xmmBusy_ |= keptXmms_;
  maxDeferredRegs_ = kMaxDeferred - gprs;
  Gpr floor = eax;
  if (FloorRegister(&floor)) {
    busy_ |= Bit(floor);
    maxDeferredRegs_--;
  }
}

void Codegen::LeaveLoop() {
  if (WritesBack() && in_.instrs[static_cast<size_t>(loop_->last)].opcode != OP_GOTO) {
    WriteBackKept(*loop_);  // (the code running on past the loop's end)
  }
  Unshare(keptGprs_);
  busy_ &= static_cast<uint16_t>(~keptGprs_);
  Gpr floor = eax;
  if (FloorRegister(&floor)) {
    busy_ &= static_cast<uint16_t>(~Bit(floor));
  }
  xmmBusy_ &= static_cast<uint16_t>(~keptXmms_);
  maxDeferredRegs_ = kMaxDeferred;
  loop_ = nullptr;
  proven_.active = false;
  keptCount_ = 0;
  storeDisplacementCount_ = 0;
  keptGprs_ = 0;
  keptXmms_ = 0;
}

// An entry point inside a loop: control from elsewhere (the code before the loop, a jump from
// outside it, the jump and return tables, a return from a call) reads the kept words first,
// jumps from inside the loop land past that. Code before it that runs on (other than a call,
// whose return must read them) jumps over the reload, and over the depth check where a jump
// from there would.
void Codegen::PlaceLoopEntry(int32_t instruction, bool loopStart) {
  const bool afterCall = instruction > 0 && in_.instrs[static_cast<size_t>(instruction) - 1].opcode == OP_CALL;
  Label warm;
  const bool over = !loopStart && !afterCall;
  int32_t value = 0;
  if (over && ThreadKnown(instruction, true, &value) && PlaceCopy(instruction, value, loop_, Landing(instruction))) {
    // (the code before stored a constant to the word the loop's head dispatches on)
  } else if (over && Landing(instruction) == Lands::Body) {
    // (at a depth checked since the last entry point: past the check too)
    as_.jmp(as_.Offset());
    fixups_.push_back({as_.Offset() - 4, instruction, Lands::Body});
  } else if (over) {
    WritesBack() && Bounded() ? as_.jmp(warm) : as_.jmp_short(warm);  // (over the bounds of its accesses too)
  }
  PlaceEntry(instruction);
  ReloadKept();
  SetKeptFloor();
  if (over) {
    as_.Bind(warm);
  }
  warmCode_[static_cast<size_t>(instruction)] = as_.Offset();
}

void Codegen::LoadKept(const Kept& word) {
  DropMaskedOf(word.offset);
  if (!word.isFloat) {
    Unshare(Bit(word.reg));
  }
  Mem source;
  const bool addressed = FrameOperand(Value::Frame(word.offset), 4, mask32_, &source);
  if (!addressed) {
    Com_RaiseError(ERRC_FATAL, "VM_CompileX86: a kept frame word out of reach");  // VM_FindLoops' bounds
  }
  word.isFloat ? as_.movd(word.xmm, source) : as_.mov(word.reg, source);
}

void Codegen::ReloadKept() {
  for (int i = 0; i < keptCount_; i++) LoadKept(kept_[i]);
}

// Where control enters a loop that stores through computed addresses (programStack may have
// changed since the loop last ran): the kept words lie at programStack + keptLow_ on, unless
// they wrap past the image's end, and a store below that address cannot touch them (AfterStore;
// the 2- and 4-byte stores' addresses are aligned). Where they wrap the floor is 0.
void Codegen::SetKeptFloor() {
  if (WritesBack()) {
    if (Bounded()) SetWriteBackBounds();
    return;
  }
  if (!loop_->storesThrough) {
    return;
  }
  const int64_t highest = int64_t{in_.addrMask} + 1 - keptLow_ - keptSpan_;  // programStack at most
  Gpr inRegister = eax;
  if (FloorRegister(&inRegister)) {
    if (highest < 0) {
      as_.xor_(inRegister, inRegister);
      SetStoreBounds(inRegister);
      return;
    }
    const Gpr zero = Alloc();
    as_.lea(inRegister, kStack + keptLow_);
    as_.xor_(zero, zero);
    as_.cmp(kStack32, static_cast<int32_t>(highest));
    as_.cmov(Cond::A, inRegister, zero);
    Free(zero);
    SetStoreBounds(inRegister);
    return;
  }
  const Gpr floor = Alloc();
  if (highest < 0) {
    as_.xor_(floor, floor);
  } else {
    const Gpr zero = Alloc();
    as_.lea(floor, kStack + keptLow_);
    as_.xor_(zero, zero);
    as_.cmp(kStack32, static_cast<int32_t>(highest));
    as_.cmov(Cond::A, floor, zero);
    Free(zero);
  }
  as_.mov(qword_ptr[kRun + kRunKeptFloor], floor.As(8));  // (the register's upper half is zero)
  SetStoreBounds(floor);
  Free(floor);
}

// Where the loop's general words leave a register free (VM_FindLoops decides), the bound its
// stores compare with lives there, after the words' registers.
bool Codegen::FloorRegister(Gpr* r) const {
  if (!loop_ || !loop_->floorInRegister) {
    return false;
  }
  int gprs = 0;
  for (int i = 0; i < keptCount_; i++) gprs += kept_[i].isFloat ? 0 : 1;
  *r = kKeptGpr[gprs];
  return true;
}

// After a call into the engine, which takes the registers the floor may live in.
void Codegen::ReloadFloor() {
  Gpr r = eax;
  if (FloorRegister(&r)) {
    SetKeptFloor();
  }
}

// The kept word at a frame offset: the same offset, or with `anyAlias` (for stores) any offset
// that names the same word once the address is masked.
int Codegen::KeptIndex(int32_t offset, bool anyAlias) const {
  for (int i = 0; i < keptCount_; i++) {
    const bool same = anyAlias ? ((U(offset) - U(kept_[i].offset)) & U(in_.addrMask)) == 0 : offset == kept_[i].offset;
    if (same) return i;
  }
  return -1;
}

// A kept word now holds `value`, which the template still owns (a constant, a register or
// an xmm register).
void Codegen::SetKept(const Kept& word, const Value& value) {
  DropMaskedOf(word.offset);
  if (!word.isFloat) {
    Unshare(Bit(word.reg));
  }
  switch (value.kind) {
    case Kind::Const:
      if (word.isFloat) {
        const Gpr t = Alloc();
        as_.mov(t, value.k);
        as_.movd(word.xmm, t);
        Free(t);
      } else {
        as_.mov(word.reg, value.k);
      }
      break;
    case Kind::Reg: word.isFloat ? as_.movd(word.xmm, value.reg) : as_.mov(word.reg, value.reg); break;
    case Kind::Float:
      if (!word.isFloat) {
        as_.movd(word.reg, value.xmm);
      } else if (word.xmm.code != value.xmm.code) {
        as_.movaps(word.xmm, value.xmm);
      }
      break;
    case Kind::Frame: LoadKept(word); break;  // not left by the templates; the image has it
    case Kind::Shared: word.isFloat ? as_.movd(word.xmm, value.reg) : as_.mov(word.reg, value.reg); break;
  }
}

// After a store of `bytes` bytes to `address` (as the image operand left it: a frame address
// reached without a mask, a constant masked with `mask`, or a register holding the masked
// address) inside a loop: a store of a whole kept word sets its register; a store that may
// overlap one reads the words again, decided here for frame addresses and at run time for
// the others (the words lie at programStack + keptLow_ on, modulo the image's size).
void Codegen::AfterStore(const Value& address, int bytes, int32_t mask, const Value& value) {
  if (!loop_) {
    return;
  }
  if (address.kind == Kind::Frame) {
    const int whole = bytes == 4 && (address.k & 3) == 0 ? KeptIndex(address.k, true) : -1;
    if (whole >= 0) {
      SetKept(kept_[whole], value);
      return;
    }
    if (bytes == 4 && (address.k & 3) == 0) {
      return;  // another aligned word
    }
    for (int i = 0; i < keptCount_; i++) {
      if (((U(address.k) - U(kept_[i].offset) + U(bytes - 1)) & U(in_.addrMask)) < U(bytes + 3)) {
        LoadKept(kept_[i]);
      }
    }
    return;
  }
  const int32_t bias = bytes - 1 - keptLow_;
  if (!address.IsConst() && loop_->storesThrough) {
    // Below the floor the loop's entry set (the kept words' lowest address, or 0 where they
    // wrap past the image's end) a store misses them all: one comparison tells, and only
    // stores above it take the full test (data lies below the stack, in most loops).
    Unshare(keptGprs_);  // the reload may change every kept word
    const Gpr t = Alloc();
    Gpr floor = eax;
    FloorRegister(&floor) ? as_.cmp(address.reg, floor) : as_.cmp(address.reg, dword_ptr[kRun + kRunKeptFloor]);
    as_.j(Cond::AE, as_.Offset());
    reloadStubs_.push_back({as_.Offset() - 4, as_.Offset(), loop_, true, address.reg, t, bias, keptSpan_ + bytes - 1});
    Free(t);
    return;
  }
  Unshare(keptGprs_);  // the reload below may change every kept word
  const Gpr t = Alloc();
  if (address.IsConst()) {
    as_.mov(t, S((U(address.k) & U(mask)) + U(bias)));
  } else {
    as_.lea(t, address.reg.As(8) + bias);
  }
  as_.sub(t, kStack32);
  as_.and_(t, in_.addrMask);
  as_.cmp(t, keptSpan_ + bytes - 1);
  as_.j(Cond::B, as_.Offset());
  reloadStubs_.push_back({as_.Offset() - 4, as_.Offset(), loop_, false, eax, eax, 0, 0});
  Free(t);
}

// A byte store through a computed address inside a loop whose kept words such stores are
// tested against (AfterStore, SetWriteBackBounds): the test comes first. An address below the
// floor lies inside the image (the floor is at most its size: programStack is not below the
// stack's bottom), so the store there needs no mask; the others take the store out of line,
// masked, then the full test and the reload; where the loop writes its words back at its
// exits, those that may touch them write them back first. The address's register does not
// change, so a word's own (kept or remembered) serves as it is.
bool Codegen::ByteStoreTestedFirstAllowed() const {
  return loop_ && loop_->storesThrough && keptCount_ > 0 && int64_t{in_.stackBottom} + keptLow_ - (WritesBack() ? 3 : 0) >= 0;
}

bool Codegen::ByteStoreTestedFirst() {
  if (deferred_ < 2 || !ByteStoreTestedFirstAllowed()) {
    return false;
  }
  const Kind addressKind = stack_[deferred_ - 2].kind;
  const Kind valueKind = stack_[deferred_ - 1].kind;
  if ((addressKind != Kind::Reg && addressKind != Kind::Shared) ||
      (valueKind != Kind::Const && valueKind != Kind::Reg && valueKind != Kind::Shared)) {
    return false;
  }
  Value value = PopShared();
  Value address = PopShared();
  StoreByteBelowFloor(address, value, 0, -1);
  return true;
}

// The byte store of `value` (a constant or in a register) to the address in a register plus
// `displacement` (0 up to the image's size), compared first with the floor, or where the
// displacement is not 0 with the bound `bound` of the run record's storeBounds: the floor less
// the displacement, or 0 where the floor is lower (SetStoreBounds). The address plus the
// displacement is then below the floor, so it neither wraps nor needs a mask.
void Codegen::StoreByteBelowFloor(Value& address, Value& value, int32_t displacement, int bound) {
  Forget();  // (a store through a computed address may write any remembered word)
  HoldShared(value);
  HoldShared(address);
  Unshare(keptGprs_);  // the reload may change every kept word
  if (ReadsProven()) {
    // (the way in tested every access of every pass: below the floor, inside the image)
    StoreValue(byte_ptr[(kImage + address.reg.As(8)) + displacement], value, 1);
    Release(address);
    Release(value);
    return;
  }
  const Gpr t = Alloc(static_cast<uint16_t>(Bit(address.reg) | (value.IsConst() ? 0 : Bit(value.reg))));
  Gpr floor = eax;
  if (bound >= 0) {
    as_.cmp(address.reg, dword_ptr[kRun + (kRunStoreBounds + 4 * bound)]);
  } else {
    FloorRegister(&floor) ? as_.cmp(address.reg, floor) : as_.cmp(address.reg, dword_ptr[kRun + kRunKeptFloor]);
  }
  as_.j(Cond::AE, as_.Offset());
  const int32_t at = as_.Offset() - 4;
  StoreValue(byte_ptr[(kImage + address.reg.As(8)) + displacement], value, 1);
  if (WritesBack()) {
    storeStubs_.push_back({at, as_.Offset(), loop_, address.reg, t, value, 1, false, displacement});
  } else {
    ReloadStub stub{at, as_.Offset(), loop_, true, t, t, -keptLow_, keptSpan_};
    stub.stores = true;
    stub.source = address.reg;
    stub.value = value;
    stub.displacement = displacement;
    reloadStubs_.push_back(stub);
  }
  Free(t);
  Release(address);
  Release(value);
}

// The byte store to a value plus a constant, of a literal or a frame word: LITERAL c, IADD,
// LITERAL v or FRAME_ADDR k, READ32, WRITE8, with c one of the loop's store displacements
// (an element of a global byte array indexed by a local, say). The sum goes to no register of
// its own: the store compares the value with c's bound and takes c as its displacement. Gives
// the instructions it takes, 0 for another form.
int32_t Codegen::ByteStoreAtOffset(int32_t i) {
  if (deferred_ == 0 || i + 4 > count_) {
    return 0;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  const bool literal = p[2].opcode == OP_LITERAL;
  const int32_t length = literal ? 4 : 5;
  if (i + length > count_) {
    return 0;
  }
  int bound = -1;
  for (int b = 0; b < storeDisplacementCount_ && i >= 2; b++) {
    const StoreDisplacement& d = storeDisplacements_[b];
    if (d.displacement == p[0].operand && p[-1].opcode == OP_READ32 && p[-2].opcode == OP_FRAME_ADDR &&
        p[-2].operand == d.word) {
      bound = b;
    }
  }
  if (bound < 0 || p[1].opcode != OP_IADD || p[length - 1].opcode != OP_WRITE8 ||
      (!literal && (p[2].opcode != OP_FRAME_ADDR || p[3].opcode != OP_READ32))) {
    return 0;
  }
  const Kind kind = stack_[deferred_ - 1].kind;
  if ((kind != Kind::Reg && kind != Kind::Shared) || !ByteStoreTestedFirstAllowed()) {
    return 0;
  }
  for (int32_t j = i + 1; j < i + length; j++) {
    if (VM_IsCheckPoint(in_.targets, static_cast<size_t>(j))) {
      return 0;
    }
  }
  Value address = PopShared();
  Value value = Value::Const(p[2].operand);
  if (!literal) {
    Push(Value::Frame(p[2].operand));
    Read(4, i + 3);
    value = PopShared();
    if (value.kind != Kind::Reg && value.kind != Kind::Shared) ToReg(value, Bit(address.reg));
  }
  StoreByteBelowFloor(address, value, p[0].operand, bound);
  return length;
}

// The constants the byte stores of the loop add to a frame word's value for their addresses
// (ByteStoreAtOffset), where it tests such stores against its kept words: an index into a
// global byte array, which the bound takes where it counts up from 0. Not for a word the loop
// compares with 0 (an index counted up to 0 from below, whose stores would all take the way
// out of line).
void Codegen::FindStoreDisplacements(const vmloop_t& loop) {
  storeDisplacementCount_ = 0;
  if (!loop.storesThrough || loop.words.empty()) {
    return;
  }
  auto comparedWithZero = [&](int32_t word) {
    for (int32_t j = loop.first; j + 3 <= loop.last; j++) {
      const vminstr_t* p = &in_.instrs[static_cast<size_t>(j)];
      if (p[0].opcode == OP_FRAME_ADDR && p[0].operand == word && p[1].opcode == OP_READ32 &&
          p[2].opcode == OP_LITERAL && p[2].operand == 0 && VM_IsBranch(p[3].opcode)) {
        return true;
      }
    }
    return false;
  };
  for (int32_t j = loop.first + 5; j <= loop.last && storeDisplacementCount_ < VM_STORE_BOUNDS; j++) {
    const vminstr_t* p = &in_.instrs[static_cast<size_t>(j)];
    if (p[0].opcode != OP_WRITE8) {
      continue;
    }
    const int32_t start = p[-1].opcode == OP_LITERAL ? j - 3 : j - 4;  // (LITERAL v, or FRAME_ADDR k, READ32)
    const vminstr_t* q = &in_.instrs[static_cast<size_t>(start)];
    if (start < loop.first + 2 || q[0].opcode != OP_LITERAL || q[1].opcode != OP_IADD || q[-1].opcode != OP_READ32 ||
        q[-2].opcode != OP_FRAME_ADDR) {
      continue;
    }
    const StoreDisplacement found{q[0].operand, q[-2].operand};
    bool known = false;
    for (int b = 0; b < storeDisplacementCount_; b++) {
      known |= storeDisplacements_[b].displacement == found.displacement && storeDisplacements_[b].word == found.word;
    }
    if (found.displacement <= 0 || found.displacement > in_.addrMask || known || comparedWithZero(found.word)) {
      continue;
    }
    storeDisplacements_[storeDisplacementCount_++] = found;
  }
}

// The bounds of the loop's store displacements, from the floor in a register: the floor less
// each, or 0 where that would go below 0.
void Codegen::SetStoreBounds(Gpr floor) {
  if (storeDisplacementCount_ == 0) {
    return;
  }
  const Gpr zero = Alloc(Bit(floor));
  const Gpr bound = Alloc(static_cast<uint16_t>(Bit(floor) | Bit(zero)));
  as_.xor_(zero, zero);
  for (int b = 0; b < storeDisplacementCount_; b++) {
    as_.mov(bound, floor);
    as_.sub(bound, storeDisplacements_[b].displacement);
    as_.cmov(Cond::B, bound, zero);
    as_.mov(dword_ptr[kRun + (kRunStoreBounds + 4 * b)], bound);
  }
  Free(bound);
  Free(zero);
}

// A store through the computed address in `address` (a register of its own) inside a loop that
// writes its kept words back at its exits and stores through computed addresses: masked, then
// one test before the store sends those that may touch the kept words out of line, where the
// words reach the image before the store and are read again after it.
void Codegen::StoreTestedFirst(int bytes, int32_t mask, Value& address, Value& value) {
  if (value.kind == Kind::Frame || (value.kind == Kind::Float && bytes != 4)) ToReg(value, Bit(address.reg));
  Unshare(keptGprs_);  // the reload may change every kept word
  as_.and_(address.reg, mask);  // also clears the upper half of the index register
  if (ReadsProven()) {
    StoreValue(Mem{static_cast<uint8_t>(bytes), kImage + address.reg.As(8)}, value, bytes);
    return;  // (the way in tested every access of every pass)
  }
  as_.cmp(address.reg, dword_ptr[kRun + kRunKeptFloor]);
  as_.j(Cond::AE, as_.Offset());
  const int32_t at = as_.Offset() - 4;
  StoreValue(Mem{static_cast<uint8_t>(bytes), kImage + address.reg.As(8)}, value, bytes);
  storeStubs_.push_back({at, as_.Offset(), loop_, address.reg, address.reg, value, bytes, true, 0});
}

// Whether a store through `address` takes StoreTestedFirst.
bool Codegen::TestsStoreFirst(const Value& address) const {
  return WritesBack() && loop_->storesThrough && address.kind == Kind::Reg;
}

// Stores a value held in a register, an xmm register (4 bytes) or a constant.
void Codegen::StoreValue(const Mem& destination, const Value& value, int bytes) {
  switch (value.kind) {
    case Kind::Const: as_.mov(destination, value.k); break;
    case Kind::Float: as_.movd(destination, value.xmm); break;
    default: as_.mov(destination, value.reg.As(bytes)); break;
  }
}

// The reloads after stores that wrote a kept word, out of the way of the loops.
void Codegen::EmitReloadStubs() {
  for (const ReloadStub& stub : reloadStubs_) {
    as_.PatchRel32(stub.at, as_.Offset());
    if (stub.stores) {
      stub.displacement != 0 ? as_.lea(stub.address, stub.source.As(8) + stub.displacement) : as_.mov(stub.address, stub.source);
      as_.and_(stub.address, in_.addrMask);
      const Mem destination = byte_ptr[kImage + stub.address.As(8)];
      stub.value.IsConst() ? as_.mov(destination, stub.value.k) : as_.mov(destination, stub.value.reg.As(1));
    }
    if (stub.tested) {
      // the full test of a store that the quick one could not clear: modulo the image's size
      as_.lea(stub.temp, stub.address.As(8) + stub.bias);
      as_.sub(stub.temp, kStack32);
      as_.and_(stub.temp, in_.addrMask);
      as_.cmp(stub.temp, stub.span);
      as_.j(Cond::AE, stub.back);
    }
    Kept kept[VM_KEPT_GPRS + VM_KEPT_XMMS];
    const int count = AssignKept(*stub.loop, kept);
    for (int i = 0; i < count; i++) LoadKept(kept[i]);
    as_.jmp(stub.back);
  }
}

// Whether the loop writes its kept words back at its exits only (VM_FindLoops decides: an inner
// loop with no calls, block copies or computed jumps, where the stores of kept words saved
// outnumber twice the tests of its reads through computed addresses). Its head is not copied
// for known values of the word it dispatches on (ThreadKnown). Gives 2 for such a loop with
// tests (of reads, or of stores through computed addresses), whose entry sets their bounds, 1
// for one without (an access through a computed address it has all the same writes the words
// back first, untested), 0 for none.
int8_t Codegen::DecideWriteBack(const vmloop_t& loop) const {
  if (!in_.alignedStack || loop.outer || !loop.holes.empty() || !loop.writesBack) {
    return 0;
  }
  return loop.testsReads || loop.storesThrough ? 2 : 1;
}

// A store of a whole kept word inside a loop that writes them back at its exits: it goes to
// the word's register only.
bool Codegen::StoresToRegister(const Value& address, int bytes) const {
  Mem word;
  return WritesBack() && address.kind == Kind::Frame && bytes == 4 && (address.k & 3) == 0 &&
         KeptIndex(address.k, true) >= 0 && FrameOperand(address, 4, mask32_, &word);
}

// The new value of the kept word at offset, just set in its register r: the image takes it
// too, unless the loop writes its kept words back at its exits.
void Codegen::StoreKeptFrom(int32_t offset, Gpr r) {
  Value word = Value::Frame(offset);
  ForgetStore(word, 4);
  if (!StoresToRegister(word, 4)) {
    as_.mov(ImageAt(4, word, mask32_), r);
  }
}

void Codegen::StoreKept(const Kept& word) {
  Mem destination;
  if (!FrameOperand(Value::Frame(word.offset), 4, mask32_, &destination)) {
    Com_RaiseError(ERRC_FATAL, "VM_CompileX86: a kept frame word out of reach");  // VM_FindLoops' bounds
  }
  word.isFloat ? as_.movd(destination, word.xmm) : as_.mov(destination, word.reg);
}

// Every kept word of the loop to the image (its registers hold them, wherever this runs).
void Codegen::WriteBackKept(const vmloop_t& loop) {
  Kept kept[VM_KEPT_GPRS + VM_KEPT_XMMS];
  const int count = AssignKept(loop, kept);
  for (int w = 0; w < count; w++) StoreKept(kept[w]);
}

// Before an access to frame bytes from `offset` on that is not a kept word's register: the
// kept words it touches go to the image.
void Codegen::WriteBackOverlapping(int32_t offset, int bytes) {
  for (int w = 0; w < keptCount_; w++) {
    if (((U(offset) - U(kept_[w].offset) + U(bytes - 1)) & U(in_.addrMask)) < U(bytes + 3)) {
      StoreKept(kept_[w]);
    }
  }
}

// Before an access to `bytes` bytes at a constant address: the kept words lie at programStack +
// keptLow_ on, at or above the stack's bottom, or where they wrap past the image's end, below
// keptLow_ + keptSpan_; an access that may touch them writes them all back first.
void Codegen::WriteBackBefore(int32_t address, int bytes) {
  const bool below = int64_t{U(address)} + bytes <= int64_t{in_.stackBottom} + keptLow_;
  if (!below || int64_t{U(address)} < int64_t{keptLow_} + keptSpan_) {
    WriteBackKept(*loop_);
  }
}

// Before an access through a computed address (masked in `address`) that reaches `reach` bytes
// past it: one below the floor misses the kept words, and so does one at or above the ceiling,
// which the code out of line tests before it writes them back (or, for a group across stores,
// `span` >= 0, takes the group's other code). `temp` is free for a reach past 3.
// With `unmasked` (MasksOutOfLine), the address is not masked yet: one whose reach ends below
// the floor is its own masked value, and the way out masks it first.
void Codegen::CheckKeptAccess(Gpr address, int32_t reach, Gpr temp, int span, int32_t imageBound, int fieldStub,
                              bool unmasked) {
  if (ReadsProven()) {
    return;  // (the way in tested every read of every pass; a group's other code stays unused)
  }
  if (!Bounded()) {
    if (span >= 0) {
      as_.jmp(as_.Offset());  // (to the group's other code, untested)
      keptAccessStubs_.push_back({as_.Offset() - 4, as_.Offset(), loop_, address, span, false, false, -1, -1, eax, nullptr});
    } else {
      WriteBackKept(*loop_);
    }
    return;
  }
  if (reach > 3 && unmasked) {
    // (in full width: the pointer plus its reach may pass 2^32)
    as_.lea(temp.As(8), address.As(8) + (reach - 3));
    as_.cmp(temp.As(8), qword_ptr[kRun + kRunKeptFloor]);
  } else {
    Gpr tested = address;
    if (reach > 3) {
      as_.lea(temp, address.As(8) + (reach - 3));
      tested = temp;
    }
    as_.cmp(tested, dword_ptr[kRun + kRunKeptFloor]);
  }
  as_.j(Cond::AE, as_.Offset());
  keptAccessStubs_.push_back({as_.Offset() - 4, as_.Offset(), loop_, address, span, true, unmasked, imageBound, fieldStub, eax, nullptr});
}

// Whether an access through a computed address masked with `mask` tests the address against the
// kept words' floor before it is masked, the way out of line masking it: in a loop whose
// accesses take the floor's test, for a mask that clears no low bits. The floor lies inside the
// image then (the kept words begin 3 bytes or more above programStack), so an address below it
// is its own masked value.
bool Codegen::MasksOutOfLine(int32_t mask) const {
  return WritesBack() && Bounded() && mask == in_.addrMask && keptLow_ >= 3;
}

// There, of the address on top of the stack, a kept word read in place (ReadsThroughKept).
bool Codegen::KeptPointerReadsThrough() const {
  return MasksOutOfLine(in_.addrMask) && !(masked_.active && masked_.offset == WordIn(stack_[deferred_ - 1].reg));
}

// A read of `bytes` through the register of a word the loop keeps (ReadsThroughKept): where
// the word lies below the kept words' floor it is its own masked value, and `read` takes the
// image straight from its register (the register's upper half is zero). The way out of line
// masks a copy, goes on as other accesses' ways out do, and makes the read from the copy: in
// the read's own general register `result` where it has one (the read replaces it), else in one
// free here.
void Codegen::ReadThroughKept(int bytes, Gpr pointer, const Gpr* result, const std::function<void(Mem)>& read) {
  if (ReadsProven()) {
    read(Mem{static_cast<uint8_t>(bytes), kImage + pointer.As(8)});
    return;
  }
  const Gpr temp = result ? *result : Alloc();
  as_.cmp(pointer, dword_ptr[kRun + kRunKeptFloor]);
  as_.j(Cond::AE, as_.Offset());
  const int32_t at = as_.Offset() - 4;
  const std::function<void(Gpr)> from = [read, bytes](Gpr base) { read(Mem{static_cast<uint8_t>(bytes), kImage + base.As(8)}); };
  from(pointer);
  keptAccessStubs_.push_back({at, as_.Offset(), loop_, temp, -1, true, false, -1, -1, pointer, from});
  if (!result) {
    Free(temp);
  }
}

// Where control enters a loop that writes its kept words back at its exits: the floor is 3
// below their lowest address (a 4-byte read below it ends below them), the ceiling their end;
// where they wrap past the image's end, every access takes the way out of line (floor 0) and
// writes them back (ceiling the highest address).
void Codegen::SetWriteBackBounds() {
  const int64_t highest = int64_t{in_.addrMask} + 1 - keptLow_ - keptSpan_;  // programStack at most
  if (highest < 0) {
    as_.mov(qword_ptr[kRun + kRunKeptFloor], 0);
    as_.mov(dword_ptr[kRun + kRunKeptCeiling], -1);
    for (int b = 0; b < storeDisplacementCount_; b++) as_.mov(dword_ptr[kRun + (kRunStoreBounds + 4 * b)], 0);
    return;
  }
  const Gpr floor = Alloc();
  const Gpr ceiling = Alloc();
  const Gpr other = Alloc();
  as_.lea(floor, kStack + (keptLow_ - 3));
  as_.lea(ceiling, kStack + (keptLow_ + keptSpan_));
  as_.xor_(other, other);
  as_.cmp(kStack32, static_cast<int32_t>(highest));
  as_.cmov(Cond::A, floor, other);
  as_.mov(other, -1);
  as_.cmov(Cond::A, ceiling, other);
  as_.mov(qword_ptr[kRun + kRunKeptFloor], floor.As(8));  // (the register's upper half is zero)
  as_.mov(dword_ptr[kRun + kRunKeptCeiling], ceiling);
  Free(other);
  Free(ceiling);
  SetStoreBounds(floor);
  Free(floor);
}

// A jump out of a loop that writes its kept words back (its displacement at `at`), to an
// instruction's code or, for `instruction` -1, to an error's stub.
void Codegen::ExitThrough(int32_t at, int32_t instruction, Lands lands, compilederror_t error) {
  writeBackStubs_.push_back({at, loop_, instruction, lands, error});
}

void Codegen::ErrorJump(compilederror_t error) {
  if (WritesBack()) {
    as_.jmp(as_.Offset());
    ExitThrough(as_.Offset() - 4, -1, Lands::Entry, error);
    return;
  }
  as_.jmp(stubs_[error]);
}

void Codegen::ErrorIf(Cond condition, compilederror_t error) {
  if (WritesBack()) {
    as_.j(condition, as_.Offset());
    ExitThrough(as_.Offset() - 4, -1, Lands::Entry, error);
    return;
  }
  as_.j(condition, stubs_[error]);
}

// The ways out of loops that write their kept words back, and their accesses' tests, out of
// the way of the loops (after the other code of the groups across stores, which they take).
// Each loop's words are written by one routine there, which these call (a return address
// for a moment below the host stack's).
void Codegen::EmitWriteBackStubs() {
  std::vector<int32_t> routines(loops_.size(), -1);
  auto routine = [&](const vmloop_t* loop) -> int32_t& { return routines[static_cast<size_t>(loop - loops_.data())]; };
  auto place = [&](const vmloop_t* loop) {
    if (routine(loop) < 0) {
      routine(loop) = as_.Offset();
      WriteBackKept(*loop);
      as_.ret();
    }
  };
  for (const WriteBackStub& stub : writeBackStubs_) place(stub.loop);
  for (const KeptAccessStub& stub : keptAccessStubs_) place(stub.loop);
  for (const StoreStub& stub : storeStubs_) place(stub.loop);
  auto writeBack = [&](const vmloop_t& loop) { as_.call(routine(&loop)); };
  // One way out for each loop and error: the last loop's, and its code for each error.
  const vmloop_t* errorLoop = nullptr;
  int32_t errorExits[CERR_COUNT];
  for (const WriteBackStub& stub : writeBackStubs_) {
    if (stub.instruction < 0) {
      if (stub.loop != errorLoop) {
        errorLoop = stub.loop;
        std::fill(std::begin(errorExits), std::end(errorExits), -1);
      }
      if (errorExits[stub.error] >= 0) {
        as_.PatchRel32(stub.at, errorExits[stub.error]);
        continue;
      }
      errorExits[stub.error] = as_.Offset();
    }
    as_.PatchRel32(stub.at, as_.Offset());
    writeBack(*stub.loop);
    if (stub.instruction < 0) {
      as_.jmp(stubs_[stub.error]);
    } else {
      as_.jmp(as_.Offset());
      fixups_.push_back({as_.Offset() - 4, stub.instruction, stub.lands});
    }
  }
  for (const StoreStub& stub : storeStubs_) {
    as_.PatchRel32(stub.at, as_.Offset());
    Gpr address = stub.source;
    if (!stub.masked) {
      stub.displacement != 0 ? as_.lea(stub.temp, stub.source.As(8) + stub.displacement) : as_.mov(stub.temp, stub.source);
      as_.and_(stub.temp, in_.addrMask);
      address = stub.temp;
    }
    const Mem destination{static_cast<uint8_t>(stub.bytes), kImage + address.As(8)};
    auto store = [&] { StoreValue(destination, stub.value, stub.bytes); };
    Label misses;
    as_.cmp(address, dword_ptr[kRun + kRunKeptCeiling]);
    as_.j(Cond::AE, misses);
    writeBack(*stub.loop);
    store();
    Kept kept[VM_KEPT_GPRS + VM_KEPT_XMMS];
    const int count = AssignKept(*stub.loop, kept);
    for (int i = 0; i < count; i++) LoadKept(kept[i]);
    as_.jmp(stub.back);
    as_.Bind(misses);
    store();
    as_.jmp(stub.back);
  }
  for (const KeptAccessStub& stub : keptAccessStubs_) {
    as_.PatchRel32(stub.at, as_.Offset());
    if (stub.read) {
      as_.mov(stub.address, stub.source);
      as_.and_(stub.address, in_.addrMask);
      as_.cmp(stub.address, dword_ptr[kRun + kRunKeptCeiling]);
      as_.j(Cond::AE, as_.Offset());
      const int32_t misses = as_.Offset() - 4;
      writeBack(*stub.loop);
      as_.PatchRel32(misses, as_.Offset());
      stub.read(stub.address);
      as_.jmp(stub.back);
      continue;
    }
    if (stub.unmasked) {
      as_.and_(stub.address, in_.addrMask);  // (also clears the upper half)
    }
    if (stub.imageBound >= 0) {
      as_.cmp(stub.address, stub.imageBound);
      if (stub.span >= 0) {
        const int32_t other = spans_[static_cast<size_t>(stub.span)].code;
        as_.j(Cond::A, other >= 0 ? other : stub.back);  // (a window without code fails the translation)
      } else {
        as_.j(Cond::A, as_.Offset());
        fieldStubs_[static_cast<size_t>(stub.fieldStub)].at = as_.Offset() - 4;
      }
    }
    if (stub.tested) {
      as_.cmp(stub.address, dword_ptr[kRun + kRunKeptCeiling]);
      as_.j(Cond::AE, stub.back);
    }
    if (stub.span >= 0) {
      const int32_t other = spans_[static_cast<size_t>(stub.span)].code;
      as_.jmp(other >= 0 ? other : stub.back);  // (a window without code fails the translation)
      continue;
    }
    writeBack(*stub.loop);
    as_.jmp(stub.back);
  }
}

void Codegen::Generate() {
  // The header and the tables, filled in by the driver.
  const int64_t reserved = int64_t{returnTable_} + int64_t{in_.codeLength} * 4;
  as_.Reserve(static_cast<size_t>(reserved) + static_cast<size_t>(in_.codeLength) * 12 + 4096);
  as_.Skip(static_cast<size_t>(reserved));
  out_->jumpTableOffset = jumpTable_;
  out_->returnTableOffset = returnTable_;
  as_.Align(16);
  out_->stubsStart = as_.Offset();
  Stubs();
  as_.Align(16);
  out_->codeStart = as_.Offset();
  out_->starts.assign(static_cast<size_t>(count_), 0);
  out_->enterable.assign(static_cast<size_t>(count_), 0);
  for (int32_t i = 0; i < count_;) {
    const size_t at = static_cast<size_t>(i);
    ReleaseBefore(i);
    // Past a loop's end, or into one of its holes, its words leave their registers; at its
    // start, or where control comes back from a hole (both entry points), the code running on
    // from before holds none of its words.
    const vmloop_t* owner = LoopAt(i);
    if (loop_ && owner != loop_) {
      LeaveLoop();
    }
    const bool loopStart = owner && owner != loop_ && in_.targets[at];
    const bool returned = returnFallsInto_ == i;
    returnFallsInto_ = -1;
    // (the words a guarded prologue remembers, its procedure's arguments, stay)
    const bool prologue = returned && prologueFallsInto_ == i && !owner;
    prologueFallsInto_ = -1;
    const bool resultKept = returned && resultInto_ == i;
    resultInto_ = -1;
    const bool carried = carryInto_ == i && in_.targets[at] && !loopStart && !returned && !backTargets_[at] &&
                         in_.instrs[at].opcode != OP_ENTER && deferred_ > 0 && stack_[deferred_ - 1].kind == Kind::Reg;
    carryInto_ = -1;
    bool carriedChecked = false;
    bool carriedNotNegative = false;  // (on the way on; the entry code checks in full)
    bool ranChecked = false;
    bool head = false;  // (a loop head that takes the words the code before holds)
    if (carried) {
      // The value stays in its register; what is below it takes the run-time form. The entry
      // code for control from elsewhere comes later (EmitReturnEntries).
      carriedChecked = DepthPassed();
      carriedNotNegative = depthChecked_ && checkedLow_ <= DepthNow();
      FlushBelowCarriedTop();
      out_->enterable[at] = 1;
      depthMoved_ = 0;
      depthChecked_ = false;
    } else if (in_.targets[at]) {
      Flush();
      head = !prologue && TakesHeadWords(i) && RecordHeadWords(i);
      const bool recorded = warmCode_[at] < -1;  // (a jump here recorded the words it holds)
      const bool fallingIn = recorded && !prologue && FallsInto(i);
      entryWords_ = EntryWords::None;
      if (fallingIn) {
        NarrowToFallingIn(i);
      }
      if (!prologue) {
        Forget();  // control arrives from elsewhere
      }
      if (fallingIn) {
        busy_ |= ArrivingRegs(i);  // (the code before holds them through the check)
      }
      if (loopStart) {
        EnterLoop(*owner);
      }
      if (returned) {
        PlaceReturnEntry(i, resultKept);
      } else if (loop_) {
        plainEntry_[at] = 1;
        PlaceLoopEntry(i, loopStart);
      } else if (RunsIntoChecked(i)) {
        // The entry code for control from elsewhere comes later (EmitReturnEntries).
        ranChecked = true;
        entryWords_ = fallingIn ? EntryWords::Held : EntryWords::None;
        returnEntries_.push_back(ReturnEntry{i, nullptr});
      } else if (fallingIn && KeepsArrivingWords(i)) {
        // (as there, but the code before checks the depth here)
        entryWords_ = EntryWords::Held;
        returnEntries_.push_back(ReturnEntry{i, nullptr});
      } else {
        if (in_.instrs[at].opcode == OP_ENTER) {
          as_.AlignWithNops(kProcedureAlignment);
        }
        PlaceEntry(i);
        entryWords_ = recorded ? EntryWords::Read : EntryWords::None;
      }
      out_->enterable[at] = 1;
      depthMoved_ = 0;
      depthChecked_ = false;  // (the check below is the entry point's own)
    }
    out_->starts[at] = in_.targets[at] ? entryCode_[at] : as_.Offset();  // (a return entry's comes later)
    current_ = i;
    if (returned) {
      // The return's LEAVE checked the depth, or knew it passes (the prologue's ENTER too).
      checkedLow_ = checkedHigh_ = DepthNow();
      depthChecked_ = true;
    } else if (carriedChecked || ranChecked) {
      checkedLow_ = checkedHigh_ = DepthNow();
      depthChecked_ = true;
    } else if (VM_IsCheckPoint(in_.targets, at)) {
      const bool fast = loopStart && !carried && StartFastLoop(i);
      CheckDepth(carriedNotNegative);
      if (fast) Save(&fastLoops_.back().state);
    }
    if (carried) {
      returnEntries_.push_back(CarriedEntry(i));
    } else if (in_.targets[at] && !resultKept && !(returned && rememberedCount_ > 0)) {
      bodyCode_[at] = as_.Offset();
      if (in_.instrs[at].opcode == OP_ENTER) {
        ReadArguments(i);
      }
      if (entryWords_ == EntryWords::Read) {
        ReadArrivingWords(i);
      } else if (entryWords_ == EntryWords::Held) {
        HoldFallingInWords(i, &returnEntries_.back());
      }
      if (backTargets_[at] && !loop_ && (ranChecked || head)) {
        PlaceHead(i);
      }
    }
    if (at > 0 && !in_.targets[at] && VM_IsBranch(in_.instrs[at - 1].opcode) &&
        in_.instrs[at - 1].opcode < OP_IF_EQ_F && deferred_ == 0) {
      snapshots_.push_back(TakeSnapshot(i));
    }
    if (GuardedEnter(i)) {
      for (int32_t j = i + 1; j < i + 4; j++) {  // (the second ENTER's code comes later)
        out_->starts[static_cast<size_t>(j)] = as_.Offset();
      }
      i += 5;
      continue;
    }
    if (in_.targets[at] && loop_) {
      proven_.active = false;  // (control from elsewhere has not taken the test)
      if (i == loop_->first) StartProven(i);
    }
    int32_t used = 0;
    if (!proven_.active) {
      used = Step(i);
    } else {
      const bool rootCall = RootCallAt(i);
      const int provenWrites = proven_.writes;
      used = Step(i);
      FollowProven(i, used, rootCall, provenWrites);
    }
    for (int32_t j = i + 1; j < i + used; j++) {
      out_->starts[static_cast<size_t>(j)] = as_.Offset();
    }
    i += used;
  }
  // Running off the end of the code (a system call as the last instruction returns there).
  if (pendingSpan_ >= 0) {
    failedSpans_.push_back(spans_[static_cast<size_t>(pendingSpan_)].first);
    pendingSpan_ = -1;
  }
  Flush();
  Forget();
  if (loop_) {
    LeaveLoop();
  }
  PlaceEntry(count_);
  bodyCode_[static_cast<size_t>(count_)] = entryCode_[static_cast<size_t>(count_)];
  ErrorJump(CERR_CODE_END);
  EmitFastLoops();
  EmitThreads();
  EmitSpanWindows();
  EmitWriteBackStubs();
  EmitReloadStubs();
  EmitFieldStubs();
  EmitHostStackStubs();
  EmitReturnEntries();
  EmitFailingEnters();
  for (const Arrivals& arrivals : arrivals_) {
    // (an entry point that took no words: the jumps that hold them land on its body)
    int32_t& code = warmCode_[static_cast<size_t>(arrivals.instruction)];
    if (code < 0) code = bodyCode_[static_cast<size_t>(arrivals.instruction)];
  }
  for (const Fixup& fixup : fixups_) {
    const int32_t target = CodeOf(fixup.lands, fixup.instruction);
    if (target < 0) {
      Com_RaiseError(ERRC_FATAL, "VM_CompileX86: a jump to instruction %d, which has no code", fixup.instruction);
    }
    as_.PatchRel32(fixup.at, target);
  }
  for (const ThreadJump& jump : threadJumps_) {
    const ThreadCopy& thread = threads_[static_cast<size_t>(jump.thread)];
    const int32_t target = thread.code >= 0 ? thread.code : CodeOf(jump.lands, thread.target);
    if (target < 0) {
      Com_RaiseError(ERRC_FATAL, "VM_CompileX86: a jump to instruction %d, which has no code", thread.target);
    }
    as_.PatchRel32(jump.at, target);
  }
  copiesFailed_ = !CheckCopies();
  // A jump to code that is a jump takes that jump's target.
  for (const int32_t at : threadExits_) {
    constexpr uint8_t kJmpRel32 = 0xE9;
    int32_t rel;
    memcpy(&rel, as_.Code().data() + at, 4);
    int32_t target = at + 4 + rel;
    for (int hop = 0; hop < 4 && as_.Code()[static_cast<size_t>(target)] == kJmpRel32; hop++) {
      memcpy(&rel, as_.Code().data() + target + 1, 4);
      target += 5 + rel;
    }
    as_.PatchRel32(at, target);
  }
  out_->codeEnd = as_.Offset();
  EmitConstants();
  EmitSwitchTables();
  out_->code = as_.TakeCode();
}

// One instruction, or the several a template takes together; gives how many.
int32_t Codegen::Step(int32_t i) {
  preferredAt_ = -1;  // (asked again where the code is translated again)
  // The templates of fixed length, tried in this order where the instruction is one they
  // begin with.
  struct Template {
    bool (Codegen::*apply)(int32_t);
    int32_t length;
    uint64_t firsts;  // the opcodes it begins with
  };
  static constexpr uint64_t kFieldReadFirsts = Opcodes({OP_FRAME_ADDR, OP_LITERAL});
  static constexpr Template kTemplates[] = {
      {&Codegen::InPlaceAdd, 6, Opcodes({OP_FRAME_ADDR})},
      {&Codegen::KeptAddsLocal, 7, Opcodes({OP_FRAME_ADDR})},
      {&Codegen::KeptCounterAdd, 5, Opcodes({OP_FRAME_ADDR})},
      {&Codegen::StoreAndKeep, 3, Opcodes({OP_WRITE32, OP_ARGUMENT})},
      {&Codegen::ByteTableToKept, 4, Opcodes({OP_LITERAL})},
      {&Codegen::ByteTableRead, 3, Opcodes({OP_LITERAL})},
      {&Codegen::SwitchJump, 5, Opcodes({OP_LITERAL})},
      {&Codegen::KeptLoad, 2, Opcodes({OP_READ8, OP_READ16, OP_READ32})},
      {&Codegen::ByteCompared, 3, Opcodes({OP_READ8})},
      {&Codegen::SumToKept, 2, Opcodes({OP_IADD, OP_ISUB})},
  };
  // Per opcode, the templates that begin with it, one bit each in the order of the table.
  static constexpr std::array<uint16_t, 256> kStarting = [] {
    std::array<uint16_t, 256> starting{};
    for (size_t t = 0; t < std::size(kTemplates); t++) {
      for (int opcode = 0; opcode < 64; opcode++) {
        if (OneOf(opcode, kTemplates[t].firsts)) starting[static_cast<size_t>(opcode)] |= static_cast<uint16_t>(1u << t);
      }
    }
    return starting;
  }();
  static_assert(std::size(kTemplates) <= 16);
  const size_t at = static_cast<size_t>(i);
  const int opcode = in_.instrs[at].opcode;
#ifndef NDEBUG
  // (the templates not tried refuse the instruction, as do the field reads)
  for (const Template& t : kTemplates) {
    const bool refuses = OneOf(opcode, t.firsts) || !(this->*t.apply)(i);
    assert(refuses && "a template begins with an opcode outside its set");
  }
  assert((OneOf(opcode, kFieldReadFirsts) || FieldRead(i) == 0) && "a field read begins with another opcode");
#endif
  for (unsigned set = kStarting[static_cast<size_t>(opcode)]; set != 0; set &= set - 1) {
    const Template& t = kTemplates[std::countr_zero(set)];
    if ((this->*t.apply)(i)) {
      return t.length;
    }
  }
  if (opcode == OP_LITERAL && storeDisplacementCount_ > 0) {
    if (const int32_t stored = ByteStoreAtOffset(i)) {
      return stored;
    }
  }
  DropEndedGroups(i);
  if (const int32_t fields = OneOf(opcode, kFieldReadFirsts) ? FieldRead(i) : 0) {
    return fields;
  }
  if (in_.instrs[at].opcode == OP_READ32) {
    if (const int32_t taken = ReadIntoFloatOperation(i)) {
      return taken;
    }
    if (KeptFloatWrite(i)) {
      return 2;
    }
  }
  if (opcode >= OP_FADD && opcode <= OP_FMUL && FloatIntoKept(i)) {
    return 2;
  }
  if (VM_IsBranch(in_.instrs[at].opcode) && Select(i)) {
    return in_.instrs[at].operand - i;
  }
  Instruction(i);
  return 1;
}

// Instruction i translated by itself, where the next one must begin a step of its own (the
// ordinary code's place to rejoin, which a template of two would run over).
int32_t Codegen::StepAlone(int32_t i) {
  preferredAt_ = -1;
  DropEndedGroups(i);
  Instruction(i);
  return 1;
}

// The float literals the code reads, each once, after the code.
void Codegen::EmitConstants() {
  std::vector<uint32_t> values;
  for (const ConstantUse& use : constantUses_) values.push_back(use.bits);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  as_.Align(4);
  const int32_t first = as_.Offset();
  for (uint32_t bits : values) as_.Data32(bits);
  for (const ConstantUse& use : constantUses_) {
    const auto at = std::lower_bound(values.begin(), values.end(), use.bits) - values.begin();
    as_.PatchRel32(use.at, first + static_cast<int32_t>(at) * 4);
  }
}

// Whether control may arrive inside a template of `length` instructions from i (which it then
// cannot take).
bool Codegen::EnteredInside(int32_t i, int32_t length) const {
  for (int32_t j = i + 1; j < i + length; j++) {
    if (in_.targets[static_cast<size_t>(j)]) {
      return true;
    }
  }
  return false;
}

// The periodic depth checks that fall on the instructions after the first of a template whose
// stores come last: each with the values the instructions before it leave above those at i
// (`above`, one per instruction), before the template's code.
template <size_t N>
void Codegen::ChecksInside(int32_t i, const int (&above)[N]) {
  for (size_t n = 0; n < N; n++) {
    if (!VM_IsCheckPoint(in_.targets, static_cast<size_t>(i) + 1 + n)) {
      continue;
    }
    for (int v = 0; v < above[n]; v++) Push(Value::Const(0));
    CheckDepth();
    for (int v = 0; v < above[n]; v++) Pop();
  }
}

// FRAME_ADDR x, FRAME_ADDR x, READ32, LITERAL c, IADD or ISUB, WRITE32 adds to the local in
// place. Only where the read and the write see the same word: a 4-aligned local on a
// program stack that stays aligned.
bool Codegen::InPlaceAdd(int32_t i) {
  if (i + 6 > count_ || !in_.alignedStack) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  if (p[0].opcode != OP_FRAME_ADDR || p[1].opcode != OP_FRAME_ADDR || p[1].operand != p[0].operand ||
      p[2].opcode != OP_READ32 || p[3].opcode != OP_LITERAL ||
      (p[4].opcode != OP_IADD && p[4].opcode != OP_ISUB) || p[5].opcode != OP_WRITE32 || (p[0].operand & 3)) {
    return false;
  }
  if (EnteredInside(i, 6)) {
    return false;
  }
  static constexpr int kAbove[] = {1, 2, 2, 3, 2};
  ChecksInside(i, kAbove);
  Value address = Value::Frame(p[0].operand);
  ForgetStore(address, 4);
  const int32_t c = p[3].operand;
  const bool add = p[4].opcode == OP_IADD;
  const int kept = loop_ && address.kind == Kind::Frame ? KeptIndex(address.k, true) : -1;
  if (kept >= 0 && !kept_[kept].isFloat) {
    // counted in its register, which then goes to the image
    const Gpr r = kept_[kept].reg;
    Unshare(Bit(r));
    add ? as_.add(r, c) : as_.sub(r, c);
    if (!StoresToRegister(address, 4)) {
      as_.mov(ImageAt(4, address, mask32_), r);
    }
  } else {
    const Mem local = ImageAt(4, address, mask32_);
    if (c == 1) {
      add ? as_.inc(local) : as_.dec(local);
    } else {
      add ? as_.add(local, c) : as_.sub(local, c);
    }
    if (kept >= 0) {
      LoadKept(kept_[kept]);
    } else if (loop_ && address.kind != Kind::Frame) {
      AfterStore(address, 4, mask32_, Value::Const(0));  // reads every kept word again if it hit one
    }
  }
  Release(address);
  return true;
}

// FRAME_ADDR x, FRAME_ADDR x, READ32, FRAME_ADDR y, READ32, IADD or ISUB, WRITE32 where a loop
// keeps x in a general register: x += y (or x -= y) is counted in that register, which then
// goes to the image; y from its own register where the loop keeps it too, else from the image
// (which holds every word). Only where the read and the write see the same word, as for a
// constant (InPlaceAdd).
bool Codegen::KeptAddsLocal(int32_t i) {
  if (!loop_ || i + 7 > count_ || !in_.alignedStack) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  if (p[0].opcode != OP_FRAME_ADDR || p[1].opcode != OP_FRAME_ADDR || p[1].operand != p[0].operand ||
      p[2].opcode != OP_READ32 || p[3].opcode != OP_FRAME_ADDR || p[4].opcode != OP_READ32 ||
      (p[5].opcode != OP_IADD && p[5].opcode != OP_ISUB) || p[6].opcode != OP_WRITE32 || (p[0].operand & 3)) {
    return false;
  }
  if (EnteredInside(i, 7)) {
    return false;
  }
  const int kept = KeptIndex(p[0].operand, true);
  const int other = KeptIndex(p[3].operand, false);
  const bool add = p[5].opcode == OP_IADD;
  if (kept < 0 || kept_[kept].isFloat || (other >= 0 && kept_[other].isFloat) || (other < 0 && !add)) {
    return false;
  }
  static constexpr int kAbove[] = {1, 2, 2, 3, 3, 2};
  ChecksInside(i, kAbove);
  const Gpr r = kept_[kept].reg;
  Value y = Value::Frame(p[3].operand);
  Value x = Value::Frame(p[0].operand);
  if (other >= 0) {
    ForgetStore(x, 4);
    Unshare(Bit(r));
    add ? as_.add(r, kept_[other].reg) : as_.sub(r, kept_[other].reg);
  } else {
    const Mem operand = ImageAt(4, y, mask32_);  // (read before the store changes x)
    ForgetStore(x, 4);
    Unshare(Bit(r));
    as_.add(r, operand);
  }
  Release(y);
  if (!StoresToRegister(x, 4)) {
    as_.mov(ImageAt(4, x, mask32_), r);
  }
  Release(x);
  return true;
}

// A byte of a table indexed by a byte just read: LITERAL base, IADD, READ8 where the value below
// is a READ8's (right before, or stored to a local and read back: READ8, ARGUMENT k, FRAME_ADDR
// k, READ32). With base + 255 inside the image, the address needs no mask and the base is the
// load's displacement (the index register's upper half is zero, as after every 32-bit write).
bool Codegen::ByteTableIndexed(int32_t i) const {
  if (i < 1 || i + 3 > count_ || deferred_ == 0) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  if (p[2].opcode != OP_READ8 || p[1].opcode != OP_IADD || p[0].opcode != OP_LITERAL ||
      U(p[0].operand) > U(in_.addrMask) - 255u) {
    return false;
  }
  for (int32_t j = i; j < i + 3; j++) {
    if (in_.targets[static_cast<size_t>(j)] || (j > i && VM_IsCheckPoint(in_.targets, static_cast<size_t>(j)))) {
      return false;
    }
  }
  bool byte = p[-1].opcode == OP_READ8;
  if (!byte && i >= 4 && in_.alignedStack && p[-4].opcode == OP_READ8 && p[-3].opcode == OP_ARGUMENT &&
      (p[-3].operand & 3) == 0 && p[-2].opcode == OP_FRAME_ADDR && p[-2].operand == p[-3].operand &&
      p[-1].opcode == OP_READ32) {
    byte = !in_.targets[static_cast<size_t>(i) - 3] && !in_.targets[static_cast<size_t>(i) - 2] &&
           !in_.targets[static_cast<size_t>(i) - 1];
  }
  const Value& top = stack_[deferred_ - 1];
  return byte && (top.kind == Kind::Reg || top.kind == Kind::Shared);
}

bool Codegen::ByteTableRead(int32_t i) {
  if (!ByteTableIndexed(i)) {
    return false;
  }
  Value index = PopShared();
  if (WritesBack()) {
    WriteBackBefore(in_.instrs[static_cast<size_t>(i)].operand, 256);
  }
  const Gpr r = index.kind == Kind::Reg ? index.reg : Alloc(Bit(index.reg));
  as_.movzx(r, byte_ptr[kImage + index.reg.As(8) + in_.instrs[static_cast<size_t>(i)].operand]);
  Push(Value::InReg(r));
  return true;
}

// The kept word (a general register's) that the ARGUMENT at `at` stores to, where nothing
// arrives at or checks that instruction, or -1: a value the instruction before computes can go
// straight into the word's register, which then goes to the image.
int Codegen::KeptTarget(int32_t at) const {
  if (!loop_ || at >= count_ || !in_.alignedStack || VM_IsCheckPoint(in_.targets, static_cast<size_t>(at))) {
    return -1;
  }
  const vminstr_t& ins = in_.instrs[static_cast<size_t>(at)];
  if (ins.opcode != OP_ARGUMENT) {
    return -1;
  }
  const int kept = KeptIndex(ins.operand, false);
  if (kept < 0 || kept_[kept].isFloat || KeptIndex(ins.operand, true) != kept) {
    return -1;
  }
  return kept;
}

// A byte table read (ByteTableRead) stored to a local the loop keeps: loaded into the local's
// register.
bool Codegen::ByteTableToKept(int32_t i) {
  if (!loop_ || i + 4 > count_ || in_.instrs[static_cast<size_t>(i) + 3].opcode != OP_ARGUMENT) {
    return false;  // (most literals, at one look)
  }
  const int kept = KeptTarget(i + 3);
  if (kept < 0 || !ByteTableIndexed(i)) {
    return false;
  }
  const Gpr r = kept_[kept].reg;
  Value index = PopShared();
  Unshare(Bit(r));  // (the values on the stack that read the word keep its old value)
  if (WritesBack()) {
    WriteBackBefore(in_.instrs[static_cast<size_t>(i)].operand, 256);
  }
  as_.movzx(r, byte_ptr[kImage + index.reg.As(8) + in_.instrs[static_cast<size_t>(i)].operand]);
  Release(index);
  StoreKeptFrom(in_.instrs[static_cast<size_t>(i) + 3].operand, r);
  return true;
}

// IADD or ISUB of a constant to a value in a register, or IADD of two values in registers,
// ARGUMENT k, for a local a loop keeps in a general register: the sum goes straight into the
// local's register, which then goes to the image (the addition would fill another register and
// copy that into both).
bool Codegen::SumToKept(int32_t i) {
  const int opcode = in_.instrs[static_cast<size_t>(i)].opcode;
  if ((opcode != OP_IADD && opcode != OP_ISUB) || deferred_ < 2) {
    return false;
  }
  const auto inRegister = [](Kind kind) { return kind == Kind::Reg || kind == Kind::Shared; };
  const Value& top = stack_[deferred_ - 1];
  const bool constant = top.IsConst();
  if (!inRegister(stack_[deferred_ - 2].kind) || !(constant || (opcode == OP_IADD && inRegister(top.kind)))) {
    return false;
  }
  const int kept = KeptTarget(i + 1);
  if (kept < 0) {
    return false;
  }
  const Gpr r = kept_[kept].reg;
  Value t = PopShared();
  Value n = PopShared();
  Unshare(Bit(r));  // (the values on the stack that read the word keep its old value)
  if (constant) {
    as_.lea(r, n.reg.As(8) + (opcode == OP_IADD ? t.k : S(0u - U(t.k))));
  } else {
    as_.lea(r, n.reg.As(8) + t.reg.As(8));
    Release(t);
  }
  Release(n);
  StoreKeptFrom(in_.instrs[static_cast<size_t>(i) + 1].operand, r);
  return true;
}

// The bytes a read instruction loads: 4, 2 or 1, and 0 for any other opcode.
static int ReadWidth(int opcode) {
  return opcode == OP_READ32 ? 4 : opcode == OP_READ16 ? 2 : opcode == OP_READ8 ? 1 : 0;
}

// FRAME_ADDR k, READ32, LITERAL c, IADD, READ8/16/32 (or without the literal and the add, the
// field at 0): a field at an offset below the image's size from the pointer in the local k (a
// struct's field, or an element of a global array the local indexes), with nothing arriving
// inside. Gives its instructions, 0 for another form.
int32_t Codegen::FieldPattern(int32_t j, int32_t* local, int32_t* offset, int* bytes) const {
  if (j + 3 > count_ || !in_.alignedStack) {
    return 0;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(j)];
  if (p[0].opcode != OP_FRAME_ADDR || p[1].opcode != OP_READ32 || (p[0].operand & 3)) {
    return 0;
  }
  int32_t length = 3;
  int32_t c = 0;
  if (j + 5 <= count_ && p[2].opcode == OP_LITERAL && p[3].opcode == OP_IADD) {
    length = 5;
    c = p[2].operand;
  }
  const int width = ReadWidth(p[length - 1].opcode);
  if (width == 0 || c < 0 || c > in_.addrMask) {
    return 0;
  }
  for (int32_t n = j + 1; n < j + length; n++) {
    if (in_.targets[static_cast<size_t>(n)]) {
      return 0;
    }
  }
  Mem word;
  if (!FrameOperand(Value::Frame(p[0].operand), 4, mask32_, &word)) {
    return 0;
  }
  *local = p[0].operand;
  *offset = c;
  *bytes = width;
  return length;
}

// LITERAL c, IADD, READ8/16/32 with the pointer on top in the register of the local that holds
// it (a local stored and read straight back, StoreAndKeep): the field at c of that local.
int32_t Codegen::TopFieldPattern(int32_t j, int32_t* local, int32_t* offset, int* bytes) const {
  if (j + 3 > count_ || !in_.alignedStack || deferred_ == 0 || stack_[deferred_ - 1].kind != Kind::Shared) {
    return 0;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(j)];
  const int width = ReadWidth(p[2].opcode);
  if (p[0].opcode != OP_LITERAL || p[1].opcode != OP_IADD || width == 0 ||
      p[0].operand < 0 || p[0].operand > in_.addrMask) {
    return 0;
  }
  for (int32_t n = j + 1; n < j + 3; n++) {
    if (VM_IsCheckPoint(in_.targets, static_cast<size_t>(n))) {
      return 0;
    }
  }
  const Gpr r = stack_[deferred_ - 1].reg;
  int32_t k = -1;
  for (int w = 0; w < keptCount_ && k < 0; w++) {
    if (!kept_[w].isFloat && kept_[w].reg == r) k = kept_[w].offset;
  }
  for (int w = 0; w < rememberedCount_ && k < 0; w++) {
    if (remembered_[w].reg == r) k = remembered_[w].offset;
  }
  Mem word;
  if (k < 0 || (k & 3) || !FrameOperand(Value::Frame(k), 4, mask32_, &word)) {
    return 0;
  }
  *local = k;
  *offset = p[0].operand;
  *bytes = width;
  return 3;
}

// The fields of the pointer in `local` read from instruction i on, up to the first
// instruction that may write memory, change programStack or transfer control, or that control
// may arrive at, or the first read of a field that overlaps one before (a copy holds each
// field's bytes once): whether two reads or more, of fields that span the room's slot at most
// (reads farther from the first are left out). A first read of `firstLength` instructions at i that the patterns do not see
// (TopFieldPattern) is given. With `acrossStores`, stores of 4-aligned frame words other than
// the pointer's own (ARGUMENT) do not end the group (SpanGroup).
bool Codegen::GroupAhead(int32_t i, int32_t local, int32_t firstLength, int32_t firstOffset, int firstBytes,
                         bool acrossStores, FieldGroup* group) const {
  GroupFound& last = lastGroupFound_;
  if (!(last.i == i && last.local == local && last.firstLength == firstLength && last.firstOffset == firstOffset &&
        last.firstBytes == firstBytes && (last.acrossStores || !acrossStores))) {
    last.i = i;
    last.local = local;
    last.firstLength = firstLength;
    last.firstOffset = firstOffset;
    last.firstBytes = firstBytes;
    last.acrossStores = acrossStores;
    last.found = FindGroupAhead(i, local, firstLength, firstOffset, firstBytes, acrossStores, &last.across,
                                &last.plain, &last.plainFound);
    last.same = !last.across.acrossStores;  // (no read follows a store)
  }
  const bool across = acrossStores || last.same;
  *group = across ? last.across : last.plain;
  return across ? last.found : last.plainFound;
}

// GroupAhead's search, which gives the group up to the first store too (`plain`).
bool Codegen::FindGroupAhead(int32_t i, int32_t local, int32_t firstLength, int32_t firstOffset, int firstBytes,
                             bool acrossStores, FieldGroup* group, FieldGroup* plain, bool* plainFound) const {
  int reads = 0, plainReads = -1;
  int32_t lo = 0, end = 0;  // the fields' bytes so far
  bool stored = false;      // a store since the last read
  group->local = local;
  group->fieldCount = 0;
  group->acrossStores = false;
  if (firstLength > 0) {
    group->offsets[0] = firstOffset;
    group->bytes[0] = static_cast<uint8_t>(firstBytes);
    group->fieldCount = 1;
    group->last = i + firstLength - 1;
    lo = firstOffset;
    end = firstOffset + firstBytes;
    reads = 1;
  }
  for (int32_t j = i + firstLength; j < count_ && j < i + kGroupWindow;) {
    const size_t at = static_cast<size_t>(j);
    if (stored && j - i >= kSpanReadDistance * (reads + 1)) {
      break;  // (no read further on leaves the reads close enough for SpanGroup)
    }
    if (j > i && in_.targets[at]) {
      break;
    }
    int32_t k = 0, c = 0;
    int bytes = 0;
    const int32_t length = FieldPattern(j, &k, &c, &bytes);
    if (length > 0 && k == local && group->fieldCount > 0 &&
        std::max(c + bytes, end) - std::min(c, lo) > VM_FIELD_COPY_BYTES - 4) {
      j += length;  // too far from the others: read on its own
      continue;
    }
    if (length > 0 && k == local) {
      int f = 0;
      while (f < group->fieldCount && group->offsets[f] != c) f++;
      bool overlaps = f < group->fieldCount && group->bytes[f] != bytes;
      for (int o = 0; o < group->fieldCount && f == group->fieldCount; o++) {
        overlaps = overlaps || (c < group->offsets[o] + group->bytes[o] && group->offsets[o] < c + bytes);
      }
      if (overlaps) {
        break;  // the group ends before a read that overlaps one of its fields
      }
      if (f == group->fieldCount) {
        if (f == kMaxGroupFields) {
          break;
        }
        group->offsets[f] = c;
        group->bytes[f] = static_cast<uint8_t>(bytes);
        lo = f == 0 ? c : std::min(lo, c);
        end = f == 0 ? c + bytes : std::max(end, c + bytes);
        group->fieldCount++;
      }
      reads++;
      group->last = j + length - 1;
      group->acrossStores = group->acrossStores || stored;
      j += length;
      continue;
    }
    const int op = in_.instrs[at].opcode;
    const int32_t stores = in_.instrs[at].operand;
    const bool frameStore = op == OP_ARGUMENT && (stores & 3) == 0 && ((U(stores) - U(local)) & U(in_.addrMask)) != 0;
    if (acrossStores && frameStore) {
      if (plainReads < 0) {
        *plain = *group;
        plainReads = reads;
      }
      stored = true;  // (another word: the pointer stays)
      j++;
      continue;
    }
    const bool pure = op == OP_NOP || op == OP_PUSH_UNDEF || op == OP_DROP || op == OP_LITERAL ||
                      op == OP_FRAME_ADDR || (op >= OP_READ8 && op <= OP_READ32) || op >= OP_EXTEND8;
    if (!pure) {
      break;
    }
    j++;
  }
  if (plainReads < 0) {
    return FinishGroup(group, reads);  // (the same group: *plain is left)
  }
  *plainFound = FinishGroup(plain, plainReads);
  return FinishGroup(group, reads);
}

// A group's fields in ascending order; whether they make a group.
bool Codegen::FinishGroup(FieldGroup* group, int reads) const {
  for (int a = 1; a < group->fieldCount; a++) {
    for (int b = a; b > 0 && group->offsets[b - 1] > group->offsets[b]; b--) {
      std::swap(group->offsets[b - 1], group->offsets[b]);
      std::swap(group->bytes[b - 1], group->bytes[b]);
    }
  }
  for (int f = 1; f < group->fieldCount; f++) {
    if (group->offsets[f - 1] + group->bytes[f - 1] > group->offsets[f]) {
      return false;
    }
  }
  const int n = group->fieldCount;
  group->reads = reads;
  return reads >= 2 && n > 0 &&
         group->offsets[n - 1] + group->bytes[n - 1] - group->offsets[0] <= VM_FIELD_COPY_BYTES - 4 &&
         group->offsets[n - 1] + group->bytes[n - 1] <= in_.addrMask + 1;
}

// The live group that holds the field of the pointer in `local`, or -1.
int Codegen::FieldGroupOf(int32_t local, int32_t offset, int bytes) const {
  for (int g = 0; g < groupCount_; g++) {
    const FieldGroup& group = groups_[g];
    if (group.local != local) {
      continue;
    }
    for (int f = 0; f < group.fieldCount; f++) {
      if (group.offsets[f] == offset && group.bytes[f] == bytes) {
        return g;
      }
    }
  }
  return -1;
}

// Gives a new group its copy slot and loads its pointer (the frame word `local`, or the
// register keeping it, `kept` >= 0) into its register, masked (but where the floor's test masks
// it out of line, `masks` false), then (`testsImage`) tests that every field lies inside the
// image: the test's jump is emitted with its target left for the caller to aim.
void Codegen::LoadGroupPointer(FieldGroup* group, int32_t local, int kept, bool testsImage, bool masks) {
  TakeGroupSlot(group);
  Gpr known = eax;
  if (kept >= 0) {
    as_.mov(group->reg, kept_[kept].reg);
  } else if (Remembers(local, &known)) {
    as_.mov(group->reg, known);
  } else {
    as_.mov(group->reg, FrameWord(local));
  }
  if (masks) {
    as_.and_(group->reg, in_.addrMask);  // (clears the upper half; the loads above do too)
  }
  if (testsImage) {
    as_.cmp(group->reg, GroupImageBound(*group));
    as_.j(Cond::A, as_.Offset());
  }
}

// Gives a new group the copy slot no other live group holds.
void Codegen::TakeGroupSlot(FieldGroup* group) const {
  group->slot = 0;
  for (int g = 0; g < groupCount_; g++) {
    if (groups_[g].slot == group->slot) group->slot++;  // (two slots, one in use at most)
  }
}

// A new group reads through the register of the kept pointer word `kept` itself
// (BorrowsKeptPointer): no code, no register taken.
void Codegen::BorrowKeptPointer(FieldGroup* group, int kept) const {
  TakeGroupSlot(group);
  group->reg = kept_[kept].reg;
  group->borrowed = true;
}

// The highest masked pointer a group's fields all lie inside the image from.
int32_t Codegen::GroupImageBound(const FieldGroup& group) const {
  return in_.addrMask + 1 - (group.offsets[group.fieldCount - 1] + group.bytes[group.fieldCount - 1]);
}

// Whether a group reads its fields straight through the register of the kept pointer word
// `kept` (>= 0): in the copy whose way in tested every read of every pass, where the pointer
// needs neither a mask nor a test (`folded`, `unmasked`) and no copy of the fields is made out
// of line, so nothing aims the register elsewhere. The kept register's upper half is zero, and
// nothing between the group's reads stores the word (a store ends the group).
bool Codegen::BorrowsKeptPointer(int kept, bool folded, bool unmasked) const {
  return kept >= 0 && ReadsProven() && folded && unmasked;
}

// Masks the pointer in `local` once for the reads of its fields ahead (GroupAhead): with every
// field inside the image from the masked pointer on, the register is that masked pointer and
// each field its displacement; else (out of line) the fields are copied as the interpreter
// reads them (masked each, the guard's zeros past the image's end) into the room, which
// nothing writes before the last read, and the register addresses the copy. Gives the group,
// or -1 where there is none.
int Codegen::MakeFieldGroup(int32_t i, int32_t local, int32_t firstLength, int32_t firstOffset, int firstBytes) {
  const int kept = loop_ ? KeptIndex(local, false) : -1;
  if (groupCount_ == VM_FIELD_COPY_SLOTS || (kept >= 0 && kept_[kept].isFloat)) {
    return -1;
  }
  FieldGroup group;
  if (!GroupAhead(i, local, firstLength, firstOffset, firstBytes, false, &group)) {
    return -1;
  }
  const bool folded = FoldsImageTest();
  const bool unmasked = folded && MasksOutOfLine(in_.addrMask);
  if (BorrowsKeptPointer(kept, folded, unmasked)) {
    BorrowKeptPointer(&group, kept);
    groups_[groupCount_] = group;
    return groupCount_++;
  }
  group.reg = Alloc();
  const Gpr temp = Alloc(Bit(group.reg));  // for the copy, free again once it is emitted
  // (a pointer whose last field ends below the kept words' floor has its fields inside the
  // image: the floor's test is the only one, and its way out of line tests the image's end)
  LoadGroupPointer(&group, local, kept, !folded, !unmasked);
  if (!folded) {
    fieldStubs_.push_back({as_.Offset() - 4, as_.Offset(), group, temp, WritesBack() ? loop_ : nullptr});
  }
  if (WritesBack()) {
    const int fieldStub = static_cast<int>(fieldStubs_.size());
    CheckKeptAccess(group.reg, group.offsets[group.fieldCount - 1] + group.bytes[group.fieldCount - 1] - 1, temp, -1,
                    folded ? GroupImageBound(group) : -1, folded ? fieldStub : -1, unmasked);
  }
  if (folded && !ReadsProven()) {
    fieldStubs_.push_back({-1, as_.Offset(), group, temp, loop_});  // (aimed at by the floor's way out)
  }
  Free(temp);
  groups_[groupCount_] = group;
  return groupCount_++;
}

// A field read through a pointer that other field reads follow (MakeFieldGroup): the read is
// one memory operand of the group's register, taken by the float operation that follows (as
// ReadIntoFloatOperation does) or loaded. Gives the instructions taken, 0 for none.
int32_t Codegen::FieldRead(int32_t i) {
  int32_t local = 0, offset = 0;
  int bytes = 0;
  int32_t length = FieldPattern(i, &local, &offset, &bytes);
  const bool onTop = length == 0;  // the pointer on top already (TopFieldPattern)
  if (onTop) {
    length = TopFieldPattern(i, &local, &offset, &bytes);
  }
  return length == 0 ? 0 : ReadField(i, local, offset, bytes, length, onTop);
}

int32_t Codegen::ReadField(int32_t i, int32_t local, int32_t offset, int bytes, int32_t length, bool onTop) {
  const int32_t given = onTop ? length : 0;  // the read GroupAhead does not see itself
  if (FieldGroupOf(local, offset, bytes) < 0 && !SpanGroup(i, local, given, offset, bytes)) {
    FieldGroup ahead;
    const int kept = loop_ ? KeptIndex(local, false) : -1;
    if (groupCount_ == VM_FIELD_COPY_SLOTS || (kept >= 0 && kept_[kept].isFloat) ||
        !GroupAhead(i, local, given, offset, bytes, false, &ahead)) {
      return 0;
    }
  }
  if (onTop) {
    PopShared();  // the local's own register: nothing to free
  }
  // The depth checks inside, with the values the instructions before them left: the frame
  // address or the pointer, and the offset above the pointer before the add (none inside the
  // form with the pointer on top).
  for (int32_t n = i + 1; n < i + length && !onTop; n++) {
    if (VM_IsCheckPoint(in_.targets, static_cast<size_t>(n))) {
      const int values = length == 5 && n == i + 3 ? 2 : 1;
      for (int v = 0; v < values; v++) Push(Value::Const(0));
      CheckDepth();
      for (int v = 0; v < values; v++) Pop();
    }
  }
  const size_t next = static_cast<size_t>(i + length);
  const int opcode = next < static_cast<size_t>(count_) ? in_.instrs[next].opcode : static_cast<int>(OP_INVALID);
  const bool operation = bytes == 4 && deferred_ > 0 && opcode >= OP_FADD && opcode <= OP_FMUL &&
                         !VM_IsCheckPoint(in_.targets, next);
  Value n = Value::Const(0);
  Xmm a = xmm0;
  if (operation) {
    n = Pop();
    if (!n.SharesXmm()) {
      a = ToXmm(n);  // (first: it may take a group's register)
    }
  }
  int g = FieldGroupOf(local, offset, bytes);
  if (g < 0) {
    g = MakeFieldGroup(i, local, given, offset, bytes);
  }
  if (g < 0 || FieldGroupOf(local, offset, bytes) != g) {
    Com_RaiseError(ERRC_FATAL, "VM_CompileX86: a group of fields was not made");
  }
  const Mem field{static_cast<uint8_t>(bytes), (kImage + groups_[g].reg) + offset};
  if (operation) {
    FloatOperationOn(opcode, n, field);
    Push(n);
    return length + 1;
  }
  if (bytes == 4 && FloatUseFollows(i + length - 1)) {
    const Xmm x = AllocXmm();
    as_.movd(x, field);
    Push(Value::InXmm(x));
    return length;
  }
  const Gpr r = Alloc(Bit(groups_[g].reg));
  if (bytes == 4) {
    as_.mov(r, field);
  } else {
    as_.movzx(r, field);
  }
  Push(Value::InReg(r));
  return length;
}

void Codegen::DropGroups(uint16_t regs) {
  int kept = 0;
  for (int g = 0; g < groupCount_; g++) {
    if (regs & Bit(groups_[g].reg)) {
      if (!groups_[g].borrowed) Free(groups_[g].reg);
    } else {
      groups_[kept++] = groups_[g];
    }
  }
  groupCount_ = kept;
}

// Whether a group of fields that stores come between may start at instruction i: one at a
// time, in the ordinary code, where the frame words are whole.
bool Codegen::MaySpanStores(int32_t i) const {
  const size_t at = static_cast<size_t>(i);
  return spansAllowed_ && in_.alignedStack && !threading_ && copyDepth_ == 0 && pendingSpan_ < 0 &&
         !in_.targets[at] && !(at < noSpan_.size() && noSpan_[at]);
}

// The latest instruction after a group's last read where the ordinary code may rejoin the code
// placed for the group's other case: up to there the code runs straight on (reads, stores of
// frame words, computations), with no entry point.
int32_t Codegen::SpanLimit(int32_t last) const {
  int32_t j = last + 1;
  for (; j < count_ && j <= last + kGroupWindow && !in_.targets[static_cast<size_t>(j)]; j++) {
    const int op = in_.instrs[static_cast<size_t>(j)].opcode;
    const bool straight = op == OP_NOP || op == OP_PUSH_UNDEF || op == OP_DROP || op == OP_LITERAL ||
                          op == OP_FRAME_ADDR || (op >= OP_READ8 && op <= OP_READ32) || op == OP_ARGUMENT ||
                          op >= OP_EXTEND8;
    if (!straight) {
      break;
    }
  }
  return j;
}

// Past the last read of a group across stores, the first place where the ordinary code holds
// no group and its values on the stack's run-time form is where the group's other code rejoins
// it (moving its values to the ordinary code's registers and reading the words it remembers);
// none before the code stops running straight on fails the group.
void Codegen::RejoinSpan(int32_t i) {
  if (pendingSpan_ < 0 || i <= spans_[static_cast<size_t>(pendingSpan_)].last) {
    return;
  }
  SpanWindow& window = spans_[static_cast<size_t>(pendingSpan_)];
  const bool straight = i <= window.limit && !in_.targets[static_cast<size_t>(i)] && LoopAt(i) == loop_;
  if (straight && pops_ == 0 && topInReg_ && groupCount_ == 0) {
    window.resumeAt = i;
    window.resume = TakeSnapshot(i);
    std::copy(stack_, stack_ + deferred_, window.stack);
    window.deferred = deferred_;
    pendingSpan_ = -1;
  } else if (!straight || i == window.limit) {
    failedSpans_.push_back(window.first);
    pendingSpan_ = -1;
  }
}

// Groups whose last read lies before instruction i give their registers back.
void Codegen::DropEndedGroups(int32_t i) {
  uint16_t ended = 0;
  for (int g = 0; g < groupCount_; g++) {
    if (groups_[g].last < i) ended |= Bit(groups_[g].reg);
  }
  if (ended) {
    DropGroups(ended);
  }
}

// The copies of groups whose fields pass the image's end, out of the way of the code.
void Codegen::EmitFieldStubs() {
  for (const FieldStub& stub : fieldStubs_) {
    if (stub.at < 0) {
      Com_RaiseError(ERRC_FATAL, "VM_CompileX86: a copy of fields without its test");
    }
    as_.PatchRel32(stub.at, as_.Offset());
    const FieldGroup& group = stub.group;
    const int32_t room = kRunFieldCopies + group.slot * VM_FIELD_COPY_BYTES - group.offsets[0];
    const Gpr t = stub.temp;
    if (stub.writeBack) {
      WriteBackKept(*stub.writeBack);  // (the copy may take kept words)
    }
    for (int f = 0; f < group.fieldCount; f++) {
      const int32_t c = group.offsets[f];
      as_.lea(t, group.reg.As(8) + c);
      as_.and_(t, in_.addrMask);
      const Mem source{group.bytes[f], kImage + t};
      if (group.bytes[f] == 4) {
        as_.mov(t, source);
      } else {
        as_.movzx(t, source);
      }
      as_.mov(dword_ptr[kRun + (room + c)], t);  // (in ascending order: a wider store's
                                                 // extra bytes are the next field's, written next)
    }
    as_.lea(group.reg.As(8), kRun + room);
    as_.sub(group.reg.As(8), kImage);
    as_.jmp(stub.back);
  }
}

// READ8, READ16 or READ32 through a computed address, ARGUMENT k, for a local a loop keeps in
// a general register: loaded into its register, which then goes to the image (a pointer
// followed down a list, p = p->next; the read would load another register and copy that into
// both). READ32 to a float word the loop keeps loads its xmm register the same way.
bool Codegen::KeptLoad(int32_t i) {
  if (i + 2 > count_ || !in_.alignedStack || !loop_ || deferred_ == 0) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  const int bytes = ReadWidth(p[0].opcode);
  const Kind kind = stack_[deferred_ - 1].kind;
  if (bytes == 0 || p[1].opcode != OP_ARGUMENT || VM_IsCheckPoint(in_.targets, static_cast<size_t>(i) + 1) ||
      (kind != Kind::Reg && kind != Kind::Shared)) {
    return false;
  }
  const int kept = KeptIndex(p[1].operand, false);
  if (kept < 0 || (kept_[kept].isFloat && bytes != 4) || KeptIndex(p[1].operand, true) != kept) {
    return false;
  }
  const bool throughKept = ReadsThroughKept();
  if (kept_[kept].isFloat) {
    const Xmm x = kept_[kept].xmm;
    if (throughKept) {
      ReadThroughKept(4, PopShared().reg, nullptr, [this, x](Mem source) { as_.movd(x, source); });
    } else {
      Value address = Pop();
      as_.movd(x, ImageAt(4, address, in_.addrMask));
      Release(address);
    }
    StoreKeptResult(kept);
    return true;
  }
  const Gpr r = kept_[kept].reg;
  if (throughKept) {
    const Gpr pointer = PopShared().reg;
    Unshare(Bit(r));  // (the values on the stack that read the word keep its old value)
    // (r is a kept word, which the way out may write back before the read: no copy goes there)
    ReadThroughKept(bytes, pointer, nullptr, [this, r, bytes](Mem source) { bytes == 4 ? as_.mov(r, source) : as_.movzx(r, source); });
    StoreKeptFrom(p[1].operand, r);
    return true;
  }
  Value address = Pop();
  Unshare(Bit(r));  // (the values on the stack that read the word keep its old value)
  const Mem source = ImageAt(bytes, address, in_.addrMask);
  bytes == 4 ? as_.mov(r, source) : as_.movzx(r, source);
  Release(address);
  StoreKeptFrom(p[1].operand, r);
  return true;
}

// READ8, LITERAL k, an integer branch, with k a byte's value: the byte is compared where it
// lies, not loaded first; unsigned, as both values are not negative (so the signed relations
// are the unsigned ones). Not where control arrives inside, a depth check falls there, or the
// branch skips a replacement (Select).
bool Codegen::ByteCompared(int32_t i) {
  if (i + 3 > count_ || deferred_ == 0) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  if (p[0].opcode != OP_READ8 || p[1].opcode != OP_LITERAL || U(p[1].operand) > 255 || !VM_IsBranch(p[2].opcode) ||
      p[2].opcode >= OP_IF_EQ_F || (i + 3 < count_ && p[3].opcode == OP_DROP)) {
    return false;
  }
  for (int32_t j = i + 1; j < i + 3; j++) {
    if (VM_IsCheckPoint(in_.targets, static_cast<size_t>(j))) {
      return false;
    }
  }
  int32_t pointer = -1;
  bool premasked = false;
  Value address = PopAddress(&pointer, &premasked);
  const Mem source = premasked ? PremaskedAt(1, address.reg) : ImageAt(1, address, in_.addrMask);
  Flush();
  as_.cmp(source, p[1].operand);
  Release(address);
  Cond taken = IntegerBranch(p[2].opcode).cond;
  switch (taken) {
    case Cond::L: taken = Cond::B; break;
    case Cond::LE: taken = Cond::BE; break;
    case Cond::G: taken = Cond::A; break;
    case Cond::GE: taken = Cond::AE; break;
    default: break;
  }
  TransferIf(taken, p[2].operand);
  return true;
}

// FRAME_ADDR k, READ32, LITERAL c, IADD or ISUB, ARGUMENT k, for a local a loop keeps in a
// general register: counted in its register, which then goes to the image (the local's code
// would add into another register and copy that into both). Only where the read and the store
// see the same word, as for InPlaceAdd.
bool Codegen::KeptCounterAdd(int32_t i) {
  if (i + 5 > count_ || !in_.alignedStack || !loop_) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  const int32_t k = p[0].operand;
  if (p[0].opcode != OP_FRAME_ADDR || p[1].opcode != OP_READ32 || p[2].opcode != OP_LITERAL ||
      (p[3].opcode != OP_IADD && p[3].opcode != OP_ISUB) || p[4].opcode != OP_ARGUMENT || p[4].operand != k || (k & 3)) {
    return false;
  }
  if (EnteredInside(i, 5)) {
    return false;
  }
  const int kept = KeptIndex(k, true);
  if (kept < 0 || kept_[kept].isFloat) {
    return false;
  }
  static constexpr int kAbove[] = {1, 1, 2, 1};
  ChecksInside(i, kAbove);
  Value address = Value::Frame(k);
  ForgetStore(address, 4);
  const Gpr r = kept_[kept].reg;
  Unshare(Bit(r));
  p[3].opcode == OP_IADD ? as_.add(r, p[2].operand) : as_.sub(r, p[2].operand);
  if (!StoresToRegister(address, 4)) {
    as_.mov(ImageAt(4, address, mask32_), r);
  }
  Release(address);
  return true;
}

// A local's store (ARGUMENT k, or WRITE32 to the frame address k) right before the local's
// read (FRAME_ADDR k, READ32): the read gives the value stored, which stays where it is. Only
// where both see the same word (a 4-aligned local on a program stack that stays aligned) and
// nothing arrives at or checks the read.
bool Codegen::StoreAndKeep(int32_t i) {
  if (i + 3 > count_ || !in_.alignedStack) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  const int32_t k = p[1].operand;
  if (p[1].opcode != OP_FRAME_ADDR || p[2].opcode != OP_READ32 || (k & 3)) {
    return false;
  }
  const bool isWrite = p[0].opcode == OP_WRITE32;
  if (isWrite) {
    if (deferred_ < 2 || stack_[deferred_ - 2].kind != Kind::Frame || stack_[deferred_ - 2].k != k) {
      return false;
    }
  } else if (p[0].opcode != OP_ARGUMENT || p[0].operand != k) {
    return false;
  }
  for (int32_t j = i + 1; j < i + 3; j++) {
    if (VM_IsCheckPoint(in_.targets, static_cast<size_t>(j))) {
      return false;
    }
  }
  Value address = Value::Frame(k);
  if (!isWrite && deferred_ == 0 && topInReg_) {
    // the top, stored from R14d, stays where it is
    ForgetStore(address, 4);
    if (!StoresToRegister(address, 4)) {
      as_.mov(ImageAt(4, address, mask32_), kTop);
    }
    AfterStore(address, 4, mask32_, Value::SharedReg(kTop));
    return true;
  }
  Value value = PopShared();
  if (isWrite) {
    Discard();  // the frame address k, a constant of the translation
  }
  ForgetStore(address, 4);
  Mem direct;
  if (value.kind == Kind::Shared && !FrameOperand(address, 4, mask32_, &direct)) {
    Own(value);  // (the address's register might take the shared one)
  }
  HoldShared(value);  // stored from the register it shares
  if (StoresToRegister(address, 4)) {
    if (value.kind == Kind::Frame) ToReg(value);
  } else {
    const Mem destination = ImageAt(4, address, mask32_);
    if (value.kind == Kind::Shared) {
      as_.mov(destination, value.reg);
    } else if (value.IsConst()) {
      as_.mov(destination, value.k);
    } else if (value.kind == Kind::Float) {
      as_.movd(destination, value.xmm);
    } else {
      as_.mov(destination, ToReg(value));
    }
  }
  AfterStore(address, 4, mask32_, value);
  Release(address);
  // Where a constant is added to the value read next (an address plus an offset, a step), or
  // the value is compared with a constant and branched on (a test of the value just stored),
  // the register stored keeps the word and the read shares it: the sum goes into another
  // register at no cost, the comparison only reads it, and a later read of the word (on either
  // way on from the branch) finds it in its register.
  const int next = i + 5 <= count_ ? p[4].opcode : int{OP_NOP};
  const bool offsetNext = i + 5 <= count_ && p[3].opcode == OP_LITERAL &&
                          (next == OP_IADD || next == OP_ISUB || (VM_IsBranch(next) && next < OP_IF_EQ_F)) &&
                          !VM_IsCheckPoint(in_.targets, static_cast<size_t>(i) + 3) &&
                          !VM_IsCheckPoint(in_.targets, static_cast<size_t>(i) + 4);
  // So too where the value read is stored next to another word (outside loops that keep words):
  // the register holds both, and the word stored first takes the place of the one read first.
  const bool storedNext = !loop_ && i + 4 <= count_ && p[3].opcode == OP_ARGUMENT && p[3].operand != k &&
                          !VM_IsCheckPoint(in_.targets, static_cast<size_t>(i) + 3);
  if (storedNext && value.kind == Kind::Reg && rememberedCount_ == kRemembered) {
    ForgetRegs(Bit(remembered_[0].reg));
  }
  if ((offsetNext || storedNext) && value.kind == Kind::Reg && CanRemember(k, true) &&
      !(loop_ && KeptIndex(k, true) >= 0)) {
    Remember(k, value.reg);
    Push(Value::SharedReg(value.reg));
    return true;
  }
  Push(value);
  return true;
}

// The translator's switch: LITERAL 1, SHL, LITERAL base, IADD, GOTO, the selector v below
// them, jumps to the instruction base + 2v, where a LITERAL and a GOTO to the case begin; such
// pairs follow each other from base on. The cases (pairs that are entry points, from base on
// and ahead of the GOTO), or 0 for another form.
int32_t Codegen::SwitchCases(int32_t i) const {
  if (i + 5 > count_) {
    return 0;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  if (p[0].opcode != OP_LITERAL || p[0].operand != 1 || p[1].opcode != OP_SHL || p[2].opcode != OP_LITERAL ||
      p[3].opcode != OP_IADD || p[4].opcode != OP_GOTO) {
    return 0;
  }
  for (int32_t j = i + 1; j < i + 5; j++) {
    if (in_.targets[static_cast<size_t>(j)]) {
      return 0;
    }
  }
  const int64_t base = p[2].operand;
  if (base <= i + 4 || base >= count_) {
    return 0;  // (a jump back would count)
  }
  int32_t cases = 0;
  for (int64_t c = base; c + 1 < count_ && cases < kMaxSwitchCases; c += 2, cases++) {
    const size_t at = static_cast<size_t>(c);
    if (!in_.targets[at] || in_.instrs[at].opcode != OP_LITERAL || in_.instrs[at + 1].opcode != OP_GOTO) {
      break;
    }
  }
  return cases >= 2 ? cases : 0;
}

// Whether the switch at `i` selects by a frame word that the straight line just before it has
// compared, unsigned, against a number no larger than its cases, going on to the switch only
// below it: FRAME_ADDR k, READ32, LITERAL n, IF_GE_U, FRAME_ADDR k, READ32. Nothing between the
// two reads writes the word, and control reaches the second one only from the branch.
bool Codegen::SelectorTestedBelow(int32_t i, int32_t cases) const {
  if (i < 6) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i) - 6];
  if (p[0].opcode != OP_FRAME_ADDR || p[1].opcode != OP_READ32 || p[2].opcode != OP_LITERAL ||
      p[3].opcode != OP_IF_GE_U || p[4].opcode != OP_FRAME_ADDR || p[5].opcode != OP_READ32 ||
      p[4].operand != p[0].operand || U(p[2].operand) > U(cases)) {
    return false;
  }
  for (int32_t j = i - 5; j <= i; j++) {
    if (in_.targets[static_cast<size_t>(j)]) {
      return false;
    }
  }
  return true;
}

// A selector below the number of cases jumps through the switch's own table, straight to the
// code a jump from here to that case lands on (past the reload of a loop's words and the case's
// depth check where a direct jump would skip them). Any other selector computes the target and
// takes the jump table, as GOTO does. The depth checks of the instructions taken in come first.
bool Codegen::SwitchJump(int32_t i) {
  const int32_t cases = SwitchCases(i);
  if (cases == 0 || (deferred_ > 0 && stack_[deferred_ - 1].IsConst())) {
    return false;  // (a constant selector: GOTO's own template knows the target)
  }
  const int32_t base = in_.instrs[static_cast<size_t>(i) + 2].operand;
  auto checkPoint = [&](int32_t j) { return VM_IsCheckPoint(in_.targets, static_cast<size_t>(j)); };
  for (int32_t j : {i + 1, i + 3}) {  // the selector and a literal above it
    if (checkPoint(j)) {
      Push(Value::Const(j == i + 1 ? 1 : base));
      CheckDepth();
      Discard();
    }
  }
  if (checkPoint(i + 2) || checkPoint(i + 4)) {
    CheckDepth();
  }
  const bool inRange = SelectorTestedBelow(i, cases);
  Forget();
  Value selector = PopShared();  // (a kept word's register, which the flush leaves alone)
  Flush();
  // A selector in range indexes the table from its own register (its upper half is zero, as
  // after every 32-bit write); the table's address takes rdx.
  const bool inPlace = inRange && (selector.kind == Kind::Reg || selector.kind == Kind::Shared) && selector.reg.code != edx.code;
  const Gpr index = inPlace ? selector.reg : ecx;
  if (!inPlace) {
    MoveTo(selector, ecx);
  }
  current_ = i + 4;
  Label other;
  if (!inRange) {
    as_.cmp(ecx, cases);
    as_.j(Cond::AE, other);
  }
  as_.lea(rdx, RipRelative(as_.Offset()));
  SwitchTable table{as_.Offset() - 4, {}};
  as_.jmp(qword_ptr[rdx + index.As(8) * 8]);
  for (int32_t c = 0; c < cases; c++) {
    const int32_t instruction = base + 2 * c;
    table.cases.push_back({0, instruction, Landing(instruction)});
  }
  switchTables_.push_back(std::move(table));
  if (inRange) {
    inPlace ? Release(selector) : Free(ecx);
    return true;
  }
  as_.Bind(other);
  as_.lea(eax, (rcx + rcx) + base);  // 2v + base, modulo 2^32 as SHL and IADD compute it
  Free(ecx);
  as_.cmp(eax, count_);
  ErrorIf(Cond::AE, CERR_GOTO_RANGE);
  ComputedJump();
  return true;
}

// The switches' tables, after the constants: 8 bytes per case, the region offset of its code,
// to which the driver adds the region's address. Where that code is a jump (a case's GOTO
// forward), the table takes the jump's target.
void Codegen::EmitSwitchTables() {
  constexpr uint8_t kJmpRel32 = 0xE9;
  as_.Align(8);
  for (const SwitchTable& table : switchTables_) {
    as_.PatchRel32(table.at, as_.Offset());
    for (const Fixup& c : table.cases) {
      int32_t target = CodeOf(c.lands, c.instruction);
      if (target < 0) {
        Com_RaiseError(ERRC_FATAL, "VM_CompileX86: a switch case at instruction %d, which has no code", c.instruction);
      }
      for (int hop = 0; hop < 4 && as_.Code()[static_cast<size_t>(target)] == kJmpRel32; hop++) {
        int32_t rel;
        memcpy(&rel, as_.Code().data() + target + 1, 4);
        target += 5 + rel;
      }
      out_->absoluteSlots.push_back(as_.Offset());
      as_.Data64(static_cast<uint64_t>(target));
    }
  }
}

void Codegen::Instruction(int32_t i) {
  const vminstr_t& ins = in_.instrs[static_cast<size_t>(i)];
  switch (ins.opcode) {
    case OP_BREAKPOINT: Breakpoint(); break;
    case OP_ENTER: Enter(ins.operand); break;
    case OP_LEAVE: Leave(ins.operand); break;
    case OP_CALL: Call(i); break;
    case OP_PUSH_UNDEF: PushUndefined(); break;
    case OP_DROP: Discard(); break;
    case OP_LITERAL: Push(Value::Const(ins.operand)); break;
    case OP_FRAME_ADDR: Push(Value::Frame(ins.operand)); break;
    case OP_GOTO: Goto(); break;
    case OP_READ8: Read(1, i); break;
    case OP_READ16: Read(2, i); break;
    case OP_READ32: Read(4, i); break;
    case OP_WRITE8: Write(1); break;
    case OP_WRITE16: Write(2); break;
    case OP_WRITE32: Write(4); break;
    case OP_ARGUMENT: Argument(ins.operand); break;
    case OP_BLOCK_COPY: BlockCopy(ins.operand); break;
    case OP_EXTEND8:
    case OP_EXTEND16:
    case OP_INEG:
    case OP_NOT:
      Unary(ins.opcode);
      break;
    case OP_IADD:
    case OP_ISUB:
    case OP_IMUL:
    case OP_UMUL:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
      Binary(ins.opcode);
      break;
    case OP_IDIV:
    case OP_UDIV:
    case OP_IMOD:
    case OP_UMOD:
      Divide(ins.opcode);
      break;
    case OP_SHL:
    case OP_SAR:
    case OP_SHR:
      Shift(ins.opcode);
      break;
    case OP_FNEG:
    case OP_FADD:
    case OP_FSUB:
    case OP_FDIV:
    case OP_FMUL:
    case OP_ITOF:
    case OP_FTOI:
      Float(ins.opcode);
      break;
    default:
      if (VM_IsBranch(ins.opcode)) {
        if (ins.opcode >= OP_IF_EQ_F) {
          FloatBranch(ins.opcode, ins.operand);
        } else {
          Branch(ins.opcode, ins.operand);
        }
      }
      // OP_INVALID, OP_NOP and opcodes above the set do nothing, as in the interpreter.
      break;
  }
}

// ENTER and LEAVE keep programStack between the data and this run's frame; they compare in
// 64 bits so that no frame size wraps around.
// programStack lies between the two bounds already, so a frame of a size not below 0 cannot
// rise above the run's frame, and a LEAVE of such a size cannot sink into the data.
void Codegen::Enter(int32_t size) {
  Forget();  // so do remembered words
  Flush();  // kept-back frame addresses belong to the old programStack
  if (size >= 0) {
    // in 64 bits, so that a frame larger than programStack is below the bound, not a wrap
    if (size != 0) {
      as_.sub(kStack, size);
    }
    as_.cmp(kStack, qword_ptr[kRun + kRunStackBottom]);
    ErrorIf(Cond::L, CERR_STACK_OVERFLOW);
    HoldArguments(size);
    return;
  }
  as_.mov(rax, kStack);
  as_.sub(rax, size);
  as_.cmp(rax, qword_ptr[kRun + kRunStackBottom]);
  ErrorIf(Cond::L, CERR_STACK_OVERFLOW);
  as_.cmp(rax, qword_ptr[kRun + kRunFrameBase]);
  ErrorIf(Cond::G, CERR_ENTER_RANGE);
  as_.mov(kStack32, eax);
}

// A procedure's prologue that guards a stack of its own: ENTER s, FRAME_ADDR 0, LITERAL c,
// IF_GE_U past an ENTER that cannot succeed (it asks for more than the image). With c at or
// above the stack's bottom and s at most that, programStack is not negative after the first
// ENTER, and a programStack below c is the stack-overflow error of one ENTER or the other:
// one comparison with c makes both checks. The place past the ENTERs runs on at the depth
// checked here, so its entry code lies after the code (PlaceReturnEntry), and so does the
// second ENTER's, an entry point. Not where a depth check lies between the ENTERs, or control
// may enter there, or the depth here is not known to pass.
bool Codegen::GuardedPrologue(int32_t i) const {
  if (i + 6 > count_) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  const int32_t size = p[0].operand;
  const int32_t bound = p[2].operand;
  if (p[0].opcode != OP_ENTER || size < 0 || size > in_.stackBottom || p[1].opcode != OP_FRAME_ADDR ||
      p[1].operand != 0 || p[2].opcode != OP_LITERAL || bound < in_.stackBottom || p[3].opcode != OP_IF_GE_U ||
      p[3].operand != i + 5 || p[4].opcode != OP_ENTER || p[4].operand <= in_.addrMask) {
    return false;
  }
  for (int32_t j = i + 1; j < i + 4; j++) {
    if (VM_IsCheckPoint(in_.targets, static_cast<size_t>(j))) {
      return false;
    }
  }
  return true;
}

bool Codegen::GuardedEnter(int32_t i) {
  if (in_.instrs[static_cast<size_t>(i)].opcode != OP_ENTER || !GuardedPrologue(i) || !DepthPassed()) {
    return false;  // (the place past the ENTERs has this depth)
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  const int32_t size = p[0].operand;
  Forget();
  Flush();
  if (size != 0) {
    as_.sub(kStack, size);
  }
  as_.cmp(kStack, p[2].operand);
  ErrorIf(Cond::L, CERR_STACK_OVERFLOW);
  HoldArguments(size);
  returnFallsInto_ = i + 5;
  prologueFallsInto_ = i + 5;
  failingEnters_.push_back(i + 4);
  return true;
}

// The argument words a procedure's opening code reads, from the ENTER (or the place its guarded
// prologue runs on into) up to the first instruction that may write memory, transfer control
// other than by a branch's fall-through, or be entered: reads of aligned words from
// programStack + size + 8 on, that the frame view reaches.
Codegen::Arguments Codegen::FindArguments(int32_t i) const {
  Arguments found{i, 0, {}};
  const vminstr_t& enter = in_.instrs[static_cast<size_t>(i)];
  if (!in_.alignedStack || enter.opcode != OP_ENTER || !in_.targets[static_cast<size_t>(i)] || enter.operand < 0 ||
      LoopAt(i) != nullptr) {
    return found;
  }
  const bool guarded = GuardedPrologue(i);
  const int32_t start = guarded ? i + 5 : i + 1;
  if (start >= count_ || backTargets_[static_cast<size_t>(start)]) {
    return found;  // (a jump back there would take the entry code each time round)
  }
  for (int32_t j = start; j < start + kOpeningReach && j + 1 < count_ && found.count < kArgumentWords; j++) {
    const size_t at = static_cast<size_t>(j);
    const vminstr_t* p = &in_.instrs[at];
    const bool entered = j == start ? !guarded && in_.targets[at] : VM_IsCheckPoint(in_.targets, at);
    if (entered || LoopAt(j) != nullptr) {
      break;
    }
    if (p[0].opcode == OP_FRAME_ADDR && p[1].opcode == OP_READ32 && !VM_IsCheckPoint(in_.targets, at + 1)) {
      const int32_t word = p[0].operand - enter.operand;
      Mem operand;
      if (word >= 8 && word <= VM_CALL_FRAME - 4 && (word & 3) == 0 &&
          FrameOperand(Value::Frame(p[0].operand), 4, mask32_, &operand) &&
          std::find(found.offsets, found.offsets + found.count, word) == found.offsets + found.count) {
        found.offsets[found.count++] = word;
      }
      j++;
      continue;
    }
    const bool reads = p[0].opcode == OP_LITERAL || (p[0].opcode >= OP_READ8 && p[0].opcode <= OP_READ32) ||
                       VM_IsBranch(p[0].opcode) || p[0].opcode == OP_DROP || p[0].opcode >= OP_EXTEND8;
    if (!reads) {
      break;
    }
  }
  return found;
}

// The argument words of the procedure starting at instruction `procedure`, or null where it takes
// none in registers (or is no procedure).
const Codegen::Arguments* Codegen::ArgumentsOf(int32_t procedure) {
  if (procedure < 0 || procedure >= count_) {
    return nullptr;
  }
  if (argumentsIndex_.empty()) {
    argumentsIndex_.assign(static_cast<size_t>(count_), 0);
  }
  int32_t& index = argumentsIndex_[static_cast<size_t>(procedure)];
  if (index == 0) {
    const Arguments found = FindArguments(procedure);
    if (found.count > 0) {
      arguments_.push_back(found);
    }
    index = found.count > 0 ? static_cast<int32_t>(arguments_.size()) : -1;
  }
  return index < 0 ? nullptr : &arguments_[static_cast<size_t>(index - 1)];
}

// The body of a procedure's entry point reads its argument words into their registers, where a
// direct call that put them there lands past.
void Codegen::ReadArguments(int32_t procedure) {
  if (ArgumentsOf(procedure) == nullptr) {
    return;
  }
  Arguments& arguments = arguments_[static_cast<size_t>(argumentsIndex_[static_cast<size_t>(procedure)] - 1)];
  for (int k = 0; k < arguments.count; k++) {
    as_.mov(kArgumentGpr[k], FrameWord(arguments.offsets[k]));
  }
  arguments.code = as_.Offset();
  argumentsRead_ = procedure;
}

// Past the ENTER that lowered programStack by `size`, the argument words read before it are
// the frame words `size` further on.
void Codegen::HoldArguments(int32_t size) {
  if (argumentsRead_ != current_) {
    return;
  }
  argumentsRead_ = -1;
  const Arguments* arguments = ArgumentsOf(current_);
  for (int k = 0; k < arguments->count; k++) {
    busy_ |= Bit(kArgumentGpr[k]);
    Remember(size + arguments->offsets[k], kArgumentGpr[k]);
  }
}

// The register that holds the frame word at `offset` as the image does: a remembered word's, or
// a kept word's where the loop writes its stores through.
bool Codegen::HeldWord(int32_t offset, Gpr* reg) const {
  if (Remembers(offset, reg)) {
    return true;
  }
  const int kept = loop_ && !WritesBack() ? KeptIndex(offset, false) : -1;
  if (kept < 0 || kept_[kept].isFloat) {
    return false;
  }
  *reg = kept_[kept].reg;
  return true;
}

// Where the value instruction i leaves is stored as an argument word (ARGUMENT) right before a
// direct call of a procedure that takes that word in a register (other argument words stored
// between): the word's index there, so that the value is made in that register (its first
// register allocated); else -1.
int Codegen::ArgumentHint(int32_t i) {
  int32_t j = i + 1;
  while (j + 2 < count_ && in_.instrs[static_cast<size_t>(j)].opcode == OP_ARGUMENT &&
         !VM_IsCheckPoint(in_.targets, static_cast<size_t>(j))) {
    j++;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(j)];
  if (j == i + 1 || j + 1 >= count_ || p[0].opcode != OP_LITERAL || p[1].opcode != OP_CALL ||
      VM_IsCheckPoint(in_.targets, static_cast<size_t>(j)) || VM_IsCheckPoint(in_.targets, static_cast<size_t>(j) + 1)) {
    return -1;
  }
  const Arguments* arguments = ArgumentsOf(p[0].operand);
  if (arguments == nullptr) {
    return -1;
  }
  const int32_t word = in_.instrs[static_cast<size_t>(i) + 1].operand;
  const int32_t* at = std::find(arguments->offsets, arguments->offsets + arguments->count, word);
  return at == arguments->offsets + arguments->count ? -1 : static_cast<int>(at - arguments->offsets);
}

// Puts a direct call's argument words in kArgumentGpr: from the registers that held them before
// the call (`held`), which nothing has changed since, or else from the frame. A word held in
// another word's argument register is read from the frame, so that no move overwrites a source.
void Codegen::PassArguments(const Arguments& arguments, const Gpr* sources, const bool* held) {
  const uint16_t argumentRegs = Bit(kArgumentGpr[0]) | Bit(kArgumentGpr[1]);
  for (int k = 0; k < arguments.count; k++) {
    if (!held[k] || (sources[k] != kArgumentGpr[k] && (argumentRegs & Bit(sources[k])))) {
      as_.mov(kArgumentGpr[k], FrameWord(arguments.offsets[k]));
    } else if (sources[k] != kArgumentGpr[k]) {
      as_.mov(kArgumentGpr[k], sources[k]);
    }
  }
}

// The second ENTER of the prologues GuardedEnter makes, for control that lands there (it is a
// procedure's start): the depth check of an entry point, then the stack overflow.
void Codegen::EmitFailingEnters() {
  for (const int32_t instruction : failingEnters_) {
    const size_t at = static_cast<size_t>(instruction);
    entryCode_[at] = as_.Offset();
    out_->starts[at] = entryCode_[at];
    out_->enterable[at] = in_.targets[at];
    as_.cmp(kDepth, VM_OPERAND_STACK);
    ErrorIf(Cond::A, CERR_OPERAND_STACK);
    bodyCode_[at] = as_.Offset();
    ErrorJump(CERR_STACK_OVERFLOW);
  }
}

// LEAVE continues at the return address saved in the frame, as the interpreter does. A return
// back (to this LEAVE or before it: a byte offset up to its own) counts; then it returns to
// the host stack's address, where the code of the call that left it checks the return address
// and takes the return table when it is another (ReturnPoint).
void Codegen::Leave(int32_t size) {
  Forget();
  // The depth the return point would check is this one, with the value on top pushed again.
  const int32_t pushed = DepthNow();
  const bool passes = depthChecked_ && pushed >= checkedLow_ && pushed <= checkedHigh_;
  const bool notNegative = depthChecked_ && checkedLow_ <= pushed;
  if (deferred_ == 0) {
    Flush();
    as_.mov(kResult, kTop);
    topInReg_ = false;
    pops_ = 1;
    Flush();
  } else {
    Value result = Pop();
    Flush();
    MoveTo(result, kResult);
    Free(kResult);
  }
  if (size >= 0) {
    if (size != 0) {
      as_.add(kStack, size);  // 64 bits: the bound below sees a sum that left the 32-bit range
    }
  } else {
    as_.mov(rax, kStack);
    as_.add(rax, size);
    as_.cmp(rax, qword_ptr[kRun + kRunStackBottom]);
    ErrorIf(Cond::L, CERR_LEAVE_RANGE);
    as_.mov(kStack, rax);
  }
  as_.cmp(kStack, qword_ptr[kRun + kRunFrameBase]);
  ErrorIf(Cond::G, CERR_LEAVE_RANGE);
  as_.mov(eax, FrameWord(0));  // programStack lies inside the image here
  // The carry of the unsigned comparison is the count: -1 and offsets past the code never count.
  as_.cmp(eax, in_.instrs[static_cast<size_t>(current_)].offset + 1);
  as_.sbb(kTransfers, 0);
  ErrorIf(Cond::E, CERR_RUN_LIMIT_LEAVE);  // transfersLeft is never 0 before
  // The depth the return point would check: outside the range the return takes the table,
  // whose way to the return point checks it (or ends the run, for -1, without).
  if (!passes && notNegative) {
    as_.cmp(kDepth, VM_OPERAND_STACK - 1);  // signed: the register is one below the depth
    as_.j(Cond::G, bottomReturn_);
  } else if (!passes) {
    as_.lea(rcx, kDepth + 1);
    as_.cmp(rcx, VM_OPERAND_STACK);
    as_.j(Cond::A, bottomReturn_);
  }
  as_.ret();
}

// The code a procedure's host call returns to: the return address in eax is this call's,
// or the return goes through the table. After the last instruction none is this call's (a
// return there is refused). The value returned in kResult runs on into the return point kept
// back, unless a jump back lands there (every pass would take the entry code) or a loop or a
// procedure starts there: there it is pushed.
void Codegen::ReturnPoint(int32_t i) {
  const size_t next = static_cast<size_t>(i) + 1;
  if (next < static_cast<size_t>(count_) && in_.targets[next]) {
    as_.cmp(eax, in_.instrs[next].offset);
    as_.j(Cond::NE, tableReturn_);
    const vmloop_t* owner = LoopAt(static_cast<int32_t>(next));
    const bool loopStart = owner && owner != loop_;  // (as Generate finds it there)
    if (threading_ || backTargets_[next] || loopStart || in_.instrs[next].opcode == OP_ENTER) {
      PushResult();
    } else {
      resultInto_ = static_cast<int32_t>(next);
    }
    returnFallsInto_ = static_cast<int32_t>(next);
  } else {
    as_.jmp(tableReturn_);
  }
}

// A return point the call's return check runs on into: a return with the call's own address
// reads the loop's kept words (the callee may have changed them) and goes on, as the entry of a
// loop does; the entry code comes later.
void Codegen::PlaceReturnEntry(int32_t instruction, bool resultKept) {
  if (resultKept) {
    busy_ |= Bit(kResult);
  }
  if (loop_) {
    ReloadKept();
    SetKeptFloor();  // (the callee may have left programStack elsewhere)
  }
  ReturnEntry entry{instruction, loop_};
  entry.wordCount = rememberedCount_;  // (a guarded prologue's arguments; none after a call)
  std::copy(remembered_, remembered_ + rememberedCount_, entry.words);
  entry.resume = as_.Offset();
  if (resultKept) {
    // The entry code takes the top off into kResult, as a return does.
    entry.carried = static_cast<int8_t>(kResult.code);
    stack_[deferred_++] = Value::InReg(kResult);
  }
  returnEntries_.push_back(entry);
}

// Whether the code before runs on into entry point i (outside loops that keep words) at a depth
// the run has checked since the last entry point: then it goes on past the entry's check, whose
// code lies after the code, for control from elsewhere.
bool Codegen::RunsIntoChecked(int32_t i) const {
  const int before = i > 0 ? in_.instrs[static_cast<size_t>(i) - 1].opcode : int{OP_GOTO};
  return before != OP_GOTO && before != OP_LEAVE && in_.instrs[static_cast<size_t>(i)].opcode != OP_ENTER &&
         !threading_ && DepthPassed();
}

// The return points' entry code, for control that arrives other than by its call's return: it
// enters the loop as the return does (jumps from inside the loop land past that) and checks the
// depth, then goes on past the return's entry.
void Codegen::EmitReturnEntries() {
  for (const ReturnEntry& entry : returnEntries_) {
    const size_t at = static_cast<size_t>(entry.instruction);
    entryCode_[at] = as_.Offset();
    out_->starts[at] = entryCode_[at];
    if (entry.loop) {
      EnterLoop(*entry.loop);  // (nothing is kept back here)
      ReloadKept();
      SetKeptFloor();
      warmCode_[at] = as_.Offset();
      LeaveLoop();
    }
    as_.cmp(kDepth, VM_OPERAND_STACK);
    ErrorIf(Cond::A, CERR_OPERAND_STACK);
    if (entry.carried < 0 && entry.wordCount == 0) {
      as_.jmp(bodyCode_[at]);
      continue;
    }
    // (jumps that skip the check take the value and the words here too)
    bodyCode_[at] = as_.Offset();
    TakeCarriedAndResume(entry);
  }
}

// The record of entry point i, run on into here with the value on top in its register: the
// register, the words remembered now and where the code goes on.
Codegen::ReturnEntry Codegen::CarriedEntry(int32_t i) const {
  ReturnEntry entry{i, loop_};
  entry.carried = static_cast<int8_t>(stack_[deferred_ - 1].reg.code);
  entry.resume = as_.Offset();
  entry.wordCount = rememberedCount_;
  std::copy(remembered_, remembered_ + rememberedCount_, entry.words);
  return entry;
}

// Where the code before runs on into an entry point with the value on top in a register: the
// value stays there and what is below it takes the run-time form. The remembered words stay
// where the entry code can read them as frame words; the others are forgotten.
void Codegen::FlushBelowCarriedTop() {
  const Value top = stack_[--deferred_];
  Flush();
  stack_[deferred_++] = top;
  for (int w = rememberedCount_ - 1; w >= 0; w--) {
    Mem word;
    if (!FrameOperand(Value::Frame(remembered_[w].offset), 4, mask32_, &word)) ForgetRegs(Bit(remembered_[w].reg));
  }
}

// An entry's way into its body for arrivals in the run-time form: the value the code before
// carried in a register comes off the operand stack into it, the words it held are read
// again, and on to the body.
void Codegen::TakeCarriedAndResume(const ReturnEntry& entry) {
  if (entry.carried >= 0) {
    as_.mov(Gpr{static_cast<uint8_t>(entry.carried), 4}, kTop);
    as_.add(kDepth, -1);
    as_.mov(kTop, RingSlot());
  }
  for (int w = 0; w < entry.wordCount; w++) {
    Mem word;
    FrameOperand(Value::Frame(entry.words[w].offset), 4, mask32_, &word);
    as_.mov(entry.words[w].reg.As(4), word);
  }
  as_.jmp(entry.resume);
}

// CALL saves the byte offset after itself at image[programStack], as the interpreter does;
// a negative target is a system call through the gate, whose result is pushed.
void Codegen::Call(int32_t i) {
  Value target = Pop();
  const int32_t returnOffset = in_.instrs[static_cast<size_t>(i)].offset + 1;
  if (target.IsConst() && in_.sqrtCall >= 0 && target.k == -1 - in_.sqrtCall) {
    SquareRootCall(returnOffset);
    return;
  }
  const Arguments* arguments = target.IsConst() ? ArgumentsOf(target.k) : nullptr;
  Gpr sources[kArgumentWords] = {eax, eax};
  bool held[kArgumentWords] = {false, false};
  for (int k = 0; arguments && k < arguments->count; k++) held[k] = HeldWord(arguments->offsets[k], &sources[k]);
  Forget();  // the callee or the engine may write any word, and calls take every register
  Flush();
  as_.mov(FrameWord(0), returnOffset);
  if (arguments && Landing(target.k) == Lands::Body) {
    // (the words' registers keep their values through the code since)
    PassArguments(*arguments, sources, held);
    CountTransfer(target.k);
    GuardHostStack();
    const int32_t known = arguments->code;
    as_.call(known >= 0 ? known : as_.Offset());
    if (known < 0) {
      fixups_.push_back({as_.Offset() - 4, target.k, Lands::Arguments});
    }
    ReturnPoint(i);
    return;
  }
  if (target.IsConst()) {
    if (target.k < 0) {
      as_.mov(eax, target.k);
      as_.call(gate_);
      ReloadKept();
      busy_ |= Bit(eax);
      ReloadFloor();
      Push(Value::InReg(eax));
    } else if (target.k < count_) {
      ConstantTarget(target.k, true);
      if (in_.targets[static_cast<size_t>(target.k)]) {
        ReturnPoint(i);
      }
    } else {
      ErrorJump(CERR_CALL_RANGE);
    }
    return;
  }
  MoveTo(target, eax);
  Free(eax);
  // The system call first: the host call of a procedure must come last, so that it returns
  // to the next instruction's code.
  Label procedure;
  as_.test(eax, eax);
  as_.j(Cond::NS, procedure);
  as_.call(gate_);
  ReloadKept();
  busy_ |= Bit(eax);
  ReloadFloor();
  Push(Value::InReg(eax));
  Flush();
  JumpTo(i + 1);  // an entry point: the return point
  as_.Bind(procedure);
  as_.cmp(eax, count_);
  ErrorIf(Cond::AE, CERR_CALL_RANGE);
  CountComputedTransfer();
  as_.lea(rcx, RipRelative(jumpTable_));
  GuardHostStack();
  as_.call(qword_ptr[rcx + rax * 8]);
  ReturnPoint(i);
}

// The module's square-root system call, answered in place: the frame gets what the CALL and
// the engine's side of the gate store (the return address, the number), and the argument's
// root is pushed. programStack lies inside the image; the words after it are masked and
// aligned as the engine reads and writes them.
void Codegen::SquareRootCall(int32_t returnOffset) {
  ForgetStore(Value::Frame(0), 4);
  ForgetStore(Value::Frame(4), 4);
  as_.mov(FrameWord(0), returnOffset);
  Value numberSlot = Value::Frame(4);
  const Mem number = ImageAt(4, numberSlot, mask32_);
  as_.mov(number, in_.sqrtCall);
  Release(numberSlot);
  if (rootArgument_.held && rootArgument_.call == current_) {
    rootArgument_.held = false;  // the argument word holds the same bits
    as_.sqrtss(rootArgument_.xmm, rootArgument_.xmm);
    Push(Value::InXmm(rootArgument_.xmm));
    return;
  }
  Value argumentSlot = Value::Frame(8);
  const Mem argument = ImageAt(4, argumentSlot, mask32_);
  const Xmm x = AllocXmm();
  as_.sqrtss(x, argument);
  Release(argumentSlot);
  Push(Value::InXmm(x));
}

// The READ32 of the frame word `offset` that the ARGUMENT being translated stored, where it comes
// within a few instructions that only push literals or frame addresses, none of them checked
// or entered, outside a loop's kept words; or -1.
int32_t Codegen::FloatReadSoon(int32_t offset) const {
  if (!in_.alignedStack || (offset & 3) || !MaskingAllowed() || (loop_ && KeptIndex(offset, true) >= 0)) {
    return -1;
  }
  constexpr int32_t kReach = 3;
  for (int32_t j = current_ + 1; j <= current_ + kReach && j + 1 < count_; j++) {
    const vminstr_t* p = &in_.instrs[static_cast<size_t>(j)];
    if (VM_IsCheckPoint(in_.targets, static_cast<size_t>(j)) || (p[0].opcode != OP_LITERAL && p[0].opcode != OP_FRAME_ADDR)) {
      return -1;
    }
    if (p[0].opcode == OP_FRAME_ADDR && p[0].operand == offset && p[1].opcode == OP_READ32) {
      return VM_IsCheckPoint(in_.targets, static_cast<size_t>(j) + 1) ? -1 : j + 1;
    }
  }
  return -1;
}

// Whether the ARGUMENT being translated stores the inline square root's argument: the word at 8,
// then LITERAL and CALL of the root, neither of them checked or entered.
bool Codegen::RootArgumentNext(int32_t offset) const {
  const size_t at = static_cast<size_t>(current_);
  if (offset != 8 || in_.sqrtCall < 0 || !in_.alignedStack || !MaskingAllowed() || current_ + 2 >= count_ ||
      VM_IsCheckPoint(in_.targets, at + 1) || VM_IsCheckPoint(in_.targets, at + 2)) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[at];
  return p[1].opcode == OP_LITERAL && p[1].operand == -1 - in_.sqrtCall && p[2].opcode == OP_CALL;
}

void Codegen::Goto() {
  if (deferred_ == 0 || !stack_[deferred_ - 1].IsConst()) {
    Forget();  // (a jump to a known target keeps them, for the target's body: ArrivesHolding)
  }
  Value target = Pop();
  Flush();
  if (target.IsConst()) {
    if (U(target.k) < U(count_)) {
      ConstantTarget(target.k, false);
    } else {
      ErrorJump(CERR_GOTO_RANGE);
    }
    return;
  }
  MoveTo(target, eax);
  Free(eax);
  as_.cmp(eax, count_);
  ErrorIf(Cond::AE, CERR_GOTO_RANGE);
  ComputedJump();
}

// Compares N with T (not both constants) and gives the condition under which the integer
// branch `opcode` is taken; the values stay the caller's.
Cond Codegen::CompareIntegers(int opcode, Value& n, Value& t) {
  const IntBranch relation = IntegerBranch(opcode);
  if (n.IsConst()) {
    as_.cmp(ReadReg(t), n.k);
    return relation.swapped;
  }
  const Gpr a = ReadReg(n, t.kind == Kind::Shared ? Bit(t.reg) : 0);
  if (t.IsConst()) {
    as_.cmp(a, t.k);
  } else {
    as_.cmp(a, ReadReg(t, Bit(a)));
  }
  return relation.cond;
}

void Codegen::Branch(int opcode, int32_t target) {
  Value t = PopShared();  // the comparison only reads them, and the flush changes no register
  Value n = PopShared();
  Flush();
  if (n.IsConst() && t.IsConst()) {
    if (IntegerRelation(opcode, U(n.k), U(t.k))) {
      Transfer(target);
    }
    return;
  }
  const Cond taken = CompareIntegers(opcode, n, t);
  Release(t);
  Release(n);
  TransferIf(taken, target);
}

// A value chosen by a relation, as the translator writes it: a branch over its replacement,
//   <a> <n> <t> IF L; DROP; <b>; L:
// where b is a literal or a frame address, or the word read from one of them. Both values are
// computed and the relation picks one without a branch: reading b has no effect, and a branch
// forward does not count against the run limit. Where something else may arrive at the
// instructions of b, or the check of a depth L does not check may run there, the branch stays.
bool Codegen::Select(int32_t i) {
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(i)];
  const int32_t end = p[0].operand;
  if (end < i + 3 || end > i + 4 || p[1].opcode != OP_DROP) {
    return false;
  }
  const vminstr_t& b0 = p[2];
  if (b0.opcode != OP_LITERAL && b0.opcode != OP_FRAME_ADDR) {
    return false;
  }
  const bool read = end == i + 4;
  if (read && p[3].opcode != OP_READ32) {
    return false;
  }
  // A periodic depth check at the DROP or at b's read sees the depth the entry point L checks
  // again (a, or b's address, on top), with nothing done between: it fails only where that one
  // does. The check of b's first instruction sees one value less, and only where the relation
  // fails: it is made so (for the integer relations).
  for (int32_t j = i + 1; j < end; j++) {
    if (in_.targets[static_cast<size_t>(j)]) {
      return false;
    }
  }
  const int opcode = p[0].opcode;
  const bool isFloat = opcode >= OP_IF_EQ_F;
  const bool checkAtB = VM_IsCheckPoint(in_.targets, static_cast<size_t>(i) + 2);
  if (checkAtB && isFloat) {
    return false;
  }
  if (!isFloat && !read && SelectTruth(b0, checkAtB)) {
    carryInto_ = end;
    return true;
  }
  Value t = Pop();
  Value n = Pop();
  if (!isFloat && n.IsConst() && t.IsConst()) {
    Push(n);  // decided here: the usual code does it
    Push(t);
    return false;
  }
  Value a = Pop();
  if (checkAtB) {
    CheckDepthUnless(opcode, n, t);
  }
  // b, in the register that becomes the result.
  Value b = b0.opcode == OP_LITERAL ? Value::Const(b0.operand) : Value::Frame(b0.operand);
  Gpr r;
  if (read) {
    const Mem source = ImageAt(4, b, in_.addrMask);
    r = b.kind == Kind::Reg ? b.reg : Alloc();
    as_.mov(r, source);
  } else {
    r = ToReg(b);
  }
  const Gpr other = ToReg(a);
  Gpr result = r;
  if (!isFloat) {
    as_.cmov(CompareIntegers(opcode, n, t), r, other);
  } else {
    // As in FloatBranch: unordered operands make every relation false but "not equal".
    const Xmm x = ToXmm(n);
    const Xmm y = ToXmm(t);
    switch (opcode) {
      case OP_IF_EQ_F:  // a unless not equal or unordered
        as_.ucomiss(x, y);
        as_.cmov(Cond::NE, other, r);
        as_.cmov(Cond::P, other, r);
        result = other;
        break;
      case OP_IF_NE_F:
        as_.ucomiss(x, y);
        as_.cmov(Cond::NE, r, other);
        as_.cmov(Cond::P, r, other);
        break;
      case OP_IF_LT_F:  // T above N
        as_.ucomiss(y, x);
        as_.cmov(Cond::A, r, other);
        break;
      case OP_IF_LE_F:
        as_.ucomiss(y, x);
        as_.cmov(Cond::AE, r, other);
        break;
      case OP_IF_GT_F:
        as_.ucomiss(x, y);
        as_.cmov(Cond::A, r, other);
        break;
      default:  // OP_IF_GE_F
        as_.ucomiss(x, y);
        as_.cmov(Cond::AE, r, other);
        break;
    }
  }
  Free(result == r ? other : r);
  Release(t);
  Release(n);
  Push(Value::InReg(result));
  carryInto_ = end;
  return true;
}

// The relation's truth as the value chosen, 1 (a) or 0 (b) or the other way round: set from
// the flags of one comparison, which reads its operands in place.
bool Codegen::SelectTruth(const vminstr_t& b0, bool checkAtB) {
  if (deferred_ < 3 || b0.opcode != OP_LITERAL || !stack_[deferred_ - 3].IsConst()) {
    return false;
  }
  const int32_t a = stack_[deferred_ - 3].k;
  if (!((a == 1 && b0.operand == 0) || (a == 0 && b0.operand == 1)) ||
      (stack_[deferred_ - 1].IsConst() && stack_[deferred_ - 2].IsConst())) {
    return false;
  }
  const int opcode = in_.instrs[static_cast<size_t>(current_)].opcode;
  Value t = PopShared();
  Value n = PopShared();
  Discard();  // a, a literal
  if (checkAtB) {
    CheckDepthUnless(opcode, n, t);
  }
  uint16_t shared = 0;
  for (const Value* v : {&t, &n}) {
    if (v->kind == Kind::Shared) shared |= Bit(v->reg);
  }
  const Gpr r = Alloc(shared);
  as_.xor_(r, r);  // before the comparison: it changes the flags
  const Cond holds = CompareIntegers(opcode, n, t);
  as_.setcc(a == 1 ? holds : Negate(holds), r);
  Release(t);
  Release(n);
  Push(Value::InReg(r));
  return true;
}

// The depth check of a choice's replacement (the operand stack as it is now), which runs only
// where the relation of N and T fails: out of range, it is the error unless the relation holds.
// Both operands are in their registers first, so that the comparison out of the way is one
// instruction.
void Codegen::CheckDepthUnless(int opcode, Value& n, Value& t) {
  if (!n.IsConst()) {
    ReadReg(n, t.kind == Kind::Shared ? Bit(t.reg) : 0);
  }
  if (!t.IsConst()) {
    ReadReg(t, n.kind == Kind::Shared || n.kind == Kind::Reg ? Bit(n.reg) : 0);
  }
  uint16_t avoid = 0;
  for (const Value* v : {&t, &n}) {
    if (v->kind == Kind::Shared || v->kind == Kind::Reg) avoid |= Bit(v->reg);
  }
  Label passes;
  const int delta = deferred_ - pops_;
  if (fast_) {
    if (delta != 0) Free(Alloc(avoid));  // (as CheckDepth in a loop's copy)
    return;
  }
  if (delta == 0) {
    as_.cmp(kDepth, VM_OPERAND_STACK);
  } else {
    const Gpr r = Alloc(avoid).As(8);
    as_.lea(r, kDepth + delta);
    as_.cmp(r, VM_OPERAND_STACK);
    Free(r);
  }
  as_.j(Cond::BE, passes);
  as_.j(CompareIntegers(opcode, n, t), passes);
  ErrorJump(CERR_OPERAND_STACK);
  as_.Bind(passes);
}

// Float branches with the interpreter's IEEE results: an unordered comparison is false for
// every relation but "not equal". ucomiss sets CF and ZF on unordered operands, so the
// operands are ordered for the "above" conditions, which are false then.
void Codegen::FloatBranch(int opcode, int32_t target) {
  Value t = Pop();
  Value n = Pop();
  Flush();
  const bool tFirst = opcode == OP_IF_LT_F || opcode == OP_IF_LE_F;  // T above (or equal) N
  tFirst ? CompareFloats(t, n) : CompareFloats(n, t);
  Release(t);
  Release(n);
  // The ordered relations are one condition ("above" is false on unordered operands).
  switch (opcode) {
    case OP_IF_LT_F:
    case OP_IF_GT_F:
      TransferIf(Cond::A, target);
      return;
    case OP_IF_LE_F:
    case OP_IF_GE_F:
      TransferIf(Cond::AE, target);
      return;
    default:
      break;
  }
  Label skip, take;
  if (opcode == OP_IF_EQ_F) {
    as_.j_short(Cond::P, skip);
    as_.j_short(Cond::NE, skip);
  } else {
    as_.j_short(Cond::P, take);
    as_.j_short(Cond::E, skip);
  }
  as_.Bind(take);
  Transfer(target);
  as_.Bind(skip);
}

// Whether a float operation takes the value the read of instruction i pushes, within eight
// instructions that only compute another operand (literals, frame addresses, reads, integer
// arithmetic on them) before it: it would rather find the value in an xmm register. A read
// right after it takes the value as its address. A wrong guess costs a move between the
// register files.
// Whether the float word the loop keeps at `offset`, read by the READ32 at i, is the first
// operand of every float operation that takes it and its results up to an ARGUMENT that stores
// the last of them to the word, with nothing between but literals, frame addresses of other
// words and reads: the operations may compute in the word's register, whose old value nothing
// else reads. Nothing enters or is checked there and nothing is stored; in a loop that writes
// its kept words back (whose ways out store the register) nothing may leave it either.
bool Codegen::ResultReplacesKept(int32_t i, int32_t offset) const {
  constexpr int32_t kReach = 24;
  if (!loop_ || !in_.alignedStack || WritesBack()) {
    return false;
  }
  int above = 0;  // values above the one read
  for (int32_t j = i + 1; j <= i + kReach && j < count_; j++) {
    const size_t at = static_cast<size_t>(j);
    if (in_.targets[at]) {
      return false;
    }
    const vminstr_t& ins = in_.instrs[at];
    const int op = ins.opcode;
    if (op == OP_LITERAL) {
      above++;
    } else if (op == OP_FRAME_ADDR) {
      if (OverlapsWord(ins.operand, offset)) {
        return false;
      }
      above++;
    } else if (op == OP_READ32) {
      if (above == 0) {
        return false;
      }
    } else if (op >= OP_FADD && op <= OP_FMUL) {
      if (above == 0) {
        return false;  // (the second operand)
      }
      above--;
    } else if (op == OP_ARGUMENT) {
      return above == 0 && ins.operand == offset;
    } else {
      return false;
    }
  }
  return false;
}

// A kept float word read at i for a float use that the next instructions take only as the first
// operand of a float operation on a word they read: they compute its address from values above
// the one read (no store, no branch, no entry point in between). The value may then share the
// word's register up to that operation, which computes into another register (the three-operand
// forms), in place of a copy first.
bool Codegen::SharedFloatOperandAhead(int32_t i) const {
  constexpr int32_t kReach = 12;
  int above = 0;  // values above the one read
  for (int32_t j = i + 1; j <= i + kReach && j + 1 < count_; j++) {
    const size_t at = static_cast<size_t>(j);
    if (in_.targets[at]) {
      return false;
    }
    const int op = in_.instrs[at].opcode;
    const int next = in_.instrs[at + 1].opcode;
    if (op == OP_LITERAL || op == OP_FRAME_ADDR) {
      above++;
    } else if (op == OP_READ32 && above == 1 && next >= OP_FADD && next <= OP_FMUL) {
      return true;
    } else if (above == 0) {
      return false;
    } else if (OneOf(op, Opcodes({OP_READ8, OP_READ16, OP_READ32, OP_EXTEND8, OP_EXTEND16, OP_INEG, OP_NOT}))) {
      // (on the value above)
    } else if (above >= 2 && OneOf(op, Opcodes({OP_IADD, OP_ISUB, OP_IMUL, OP_UMUL, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SAR, OP_SHR}))) {
      above--;
    } else {
      return false;
    }
  }
  return false;
}

bool Codegen::FloatUseFollows(int32_t i) const {
  int depth = 0;  // of the value read, from the top
  for (int32_t j = i + 1; j <= i + 8 && j < count_; j++) {
    if (in_.targets[static_cast<size_t>(j)]) {
      return false;  // the value goes to the ring there
    }
    const int op = in_.instrs[static_cast<size_t>(j)].opcode;
    if ((op >= OP_FADD && op <= OP_FMUL) || (op >= OP_IF_EQ_F && op <= OP_IF_GE_F)) {
      return depth <= 1;
    }
    if (op == OP_FTOI) {
      return depth == 0;
    }
    if (op == OP_LITERAL || op == OP_FRAME_ADDR) {
      depth++;
    } else if (op == OP_IADD || op == OP_ISUB || op == OP_IMUL || op == OP_SHL) {
      if (depth <= 1) {
        return false;  // an integer operand
      }
      depth--;
    } else if (op != OP_READ32 || depth == 0) {
      return false;  // something else takes the value first
    }
  }
  return false;
}

// Pushes the word in `source`: shared, or copied into an xmm register for a float use.
void Codegen::PushCopy(Gpr source, bool toXmm) {
  if (toXmm) {
    const Xmm x = AllocXmm();
    as_.movd(x, source);
    Push(Value::InXmm(x));
  } else {
    Push(Value::SharedReg(source));
  }
}

// A float operation on a literal whose result ARGUMENT stores next (instruction `next`) to a
// float word the loop keeps: the kept word's index, for the operation to compute in the word's
// register from the literal on (the word's old value is no operand: those are copies), or -1.
int Codegen::KeptFloatTarget(int32_t next, const Value& n) const { return n.IsConst() ? KeptFloatStore(next) : -1; }

// The float word the loop keeps that ARGUMENT at `next` stores to, or -1.
int Codegen::KeptFloatStore(int32_t next) const {
  const vminstr_t& store = in_.instrs[static_cast<size_t>(next)];
  if (!loop_ || !in_.alignedStack || store.opcode != OP_ARGUMENT || VM_IsCheckPoint(in_.targets, static_cast<size_t>(next))) {
    return -1;
  }
  const int kept = KeptIndex(store.operand, false);
  return kept >= 0 && kept_[kept].isFloat && KeptIndex(store.operand, true) == kept ? kept : -1;
}

// The float literal `bits` in the register x.
Xmm Codegen::LoadConstant(int32_t bits, Xmm x) {
  if (bits == 0) {
    as_.xorps(x, x);
  } else {
    WithConstant(bits, [&](Mem constant) { as_.movd(x, constant); });
  }
  return x;
}

// The ARGUMENT of a result computed in its kept word's register: the image takes it too, but
// in a loop that writes its kept words back at its exits.
void Codegen::StoreKeptResult(int kept) {
  Value address = Value::Frame(kept_[kept].offset);
  ForgetStore(address, 4);
  if (!StoresToRegister(address, 4)) {
    as_.movd(ImageAt(4, address, mask32_), kept_[kept].xmm);
  }
  Release(address);
}

// FADD, FSUB, FMUL or FDIV on a literal and a value, then ARGUMENT to a float word the loop
// keeps (KeptFloatTarget): computed in the word's register.
bool Codegen::FloatIntoKept(int32_t i) {
  if (deferred_ < 2 || i + 1 >= count_) {
    return false;
  }
  const int target = KeptFloatTarget(i + 1, stack_[deferred_ - 2]);
  if (target < 0) {
    return false;
  }
  const int opcode = in_.instrs[static_cast<size_t>(i)].opcode;
  Value t = Pop();
  const Value n = Pop();
  const Xmm a = LoadConstant(n.k, kept_[target].xmm);
  FloatOperationWith(opcode, a, t);
  StoreKeptResult(target);
  return true;
}

// READ32 right before a float operation that takes the word read as its second operand, through
// a computed address or a frame word held nowhere else: the operation reads the image itself,
// or the register of a float word the loop keeps. With the three-operand forms, a result that
// ARGUMENT stores next to a float word the loop keeps goes straight into the word's register.
int32_t Codegen::ReadIntoFloatOperation(int32_t i) {
  if (i + 1 >= count_ || VM_IsCheckPoint(in_.targets, static_cast<size_t>(i) + 1) || deferred_ == 0) {
    return 0;
  }
  const int opcode = in_.instrs[static_cast<size_t>(i) + 1].opcode;
  if (opcode < OP_FADD || opcode > OP_FMUL) {
    return 0;
  }
  const Value& top = stack_[deferred_ - 1];
  const int kept = top.kind == Kind::Frame && loop_ && in_.alignedStack ? KeptIndex(top.k, false) : -1;
  if (kept >= 0 && kept_[kept].isFloat) {
    // a loop's float word: the operation reads its register
    Discard();
    Value n = Pop();
    const int target = in_.threeOperandFloats && i + 2 < count_ ? KeptFloatStore(i + 2) : -1;
    if (target >= 0) {
      FloatOperationInto(opcode, kept_[target].xmm, n.SharesXmm() ? n.xmm : ToXmm(n), kept_[kept].xmm);
      Release(n);
      StoreKeptResult(target);
      return 3;
    }
    FloatOperationOn(opcode, n, kept_[kept].xmm);
    Push(n);
    return 2;
  }
  Gpr known = eax;
  if (top.kind == Kind::Frame && (kept >= 0 || Remembers(top.k, &known) || CanRemember(top.k) || HeldFor(top.k, i))) {
    return 0;
  }
  Mem proven;
  const bool fromBase = proven_.active && PopProven(4, false, &proven);
  if (!fromBase && ReadsThroughKept()) {
    const Gpr through = PopShared().reg;
    Value n = Pop();
    const int target = i + 2 < count_ ? KeptFloatTarget(i + 2, n) : -1;
    if (target >= 0) {
      // (the literal goes to the word's register after the test: its way out may write the
      // word back first)
      const Xmm x = kept_[target].xmm;
      const int32_t bits = n.k;
      ReadThroughKept(4, through, nullptr, [this, opcode, x, bits](Mem source) {
        LoadConstant(bits, x);
        FloatOperation(opcode, x, source);
      });
      StoreKeptResult(target);
      return 3;
    }
    const bool fromShared = n.SharesXmm() && in_.threeOperandFloats;
    const Xmm a = fromShared ? AllocXmm() : ToXmm(n);
    const Xmm first = fromShared ? n.xmm : a;
    ReadThroughKept(4, through, nullptr, [this, opcode, a, first](Mem source) { FloatOperationInto(opcode, a, first, source); });
    if (fromShared) {
      n = Value::InXmm(a);
    }
    Push(n);
    return 2;
  }
  int32_t pointer = -1;
  bool premasked = false;
  Value address = fromBase ? Value::Const(0) : PopAddress(&pointer, &premasked);
  Value n = Pop();
  const int target = i + 2 < count_ ? KeptFloatTarget(i + 2, n) : -1;
  if (target >= 0) {
    // (the literal goes to the word's register after the access's test, whose way out may
    // write the word back first)
    const Mem operand = fromBase ? proven : premasked ? PremaskedAt(4, address.reg) : ImageAt(4, address, in_.addrMask);
    FloatOperation(opcode, LoadConstant(n.k, kept_[target].xmm), operand);
    if (!fromBase) {
      KeepMasked(address, pointer);
    }
    StoreKeptResult(target);
    return 3;
  }
  const bool fromShared = n.SharesXmm() && in_.threeOperandFloats;
  const Xmm a = fromShared ? AllocXmm() : ToXmm(n);
  const Xmm first = fromShared ? n.xmm : a;
  if (fromBase) {
    FloatOperationInto(opcode, a, first, proven);
  } else {
    FloatOperationInto(opcode, a, first, premasked ? PremaskedAt(4, address.reg) : ImageAt(4, address, in_.addrMask));
    KeepMasked(address, pointer);
  }
  if (fromShared) {
    n = Value::InXmm(a);
  }
  Push(n);
  return 2;
}

// READ32 of a float word the loop keeps right before a WRITE32 of it: the write stores the
// word's register itself, without a copy in a general register.
bool Codegen::KeptFloatWrite(int32_t i) {
  if (i + 1 >= count_ || VM_IsCheckPoint(in_.targets, static_cast<size_t>(i) + 1) || deferred_ == 0 ||
      in_.instrs[static_cast<size_t>(i) + 1].opcode != OP_WRITE32) {
    return false;
  }
  const Value& top = stack_[deferred_ - 1];
  const int kept = top.kind == Kind::Frame && loop_ ? KeptIndex(top.k, false) : -1;
  if (kept < 0 || !kept_[kept].isFloat) {
    return false;
  }
  Discard();
  const Value word = Value::InXmm(kept_[kept].xmm);
  if (Mem proven; proven_.active && PopProven(4, true, &proven)) {
    as_.movd(proven, word.xmm);
    Forget();  // (it may have written any word below the kept ones)
    return true;
  }
  int32_t pointer = -1;
  bool premasked = false;
  Value address = PopAddress(&pointer, &premasked);
  ForgetStore(address, 4);
  if (TestsStoreFirst(address)) {
    Value stored = word;
    StoreTestedFirst(4, mask32_, address, stored);
    Release(address);
    return true;
  }
  if (!StoresToRegister(address, 4)) {
    as_.movd(ImageAt(4, address, mask32_), word.xmm);
  }
  AfterStore(address, 4, mask32_, word);
  Release(address);
  return true;
}

// Read's value through a kept pointer word's register (ReadsThroughKept): into an xmm register
// for a float use, else a general one.
void Codegen::ReadValueThroughKept(int bytes, int32_t i) {
  const Gpr through = PopShared().reg;
  if (bytes == 4 && FloatUseFollows(i)) {
    const Xmm x = AllocXmm();
    ReadThroughKept(4, through, nullptr, [this, x](Mem source) { as_.movd(x, source); });
    Push(Value::InXmm(x));
    return;
  }
  const Gpr r = Alloc();
  ReadThroughKept(bytes, through, &r, [this, r, bytes](Mem source) { bytes == 4 ? as_.mov(r, source) : as_.movzx(r, source); });
  Push(Value::InReg(r));
}

void Codegen::Read(int bytes, int32_t i) {
  if (bytes == 4 && deferred_ > 0 && stack_[deferred_ - 1].kind == Kind::Frame && HeldFor(stack_[deferred_ - 1].k, i)) {
    Discard();  // the frame address
    heldFloat_.held = false;
    Push(Value::InXmm(heldFloat_.xmm));  // the bits stored, which the word holds
    return;
  }
  if (Mem proven; proven_.active && PopProven(bytes, false, &proven)) {
    if (bytes == 4 && FloatUseFollows(i)) {
      const Xmm x = AllocXmm();
      as_.movd(x, proven);
      Push(Value::InXmm(x));
      return;
    }
    const Gpr r = Alloc();
    bytes == 4 ? as_.mov(r, proven) : as_.movzx(r, proven);
    Push(Value::InReg(r));
    return;
  }
  if (ReadsThroughKept()) {
    ReadValueThroughKept(bytes, i);
    return;
  }
  int32_t pointer = -1;
  bool premasked = false;
  Value address = PopAddress(&pointer, &premasked);
  const bool toXmm = bytes == 4 && FloatUseFollows(i);
  const bool frameWord = bytes == 4 && address.kind == Kind::Frame;
  const int32_t offset = address.k;
  const int kept = loop_ && frameWord ? KeptIndex(offset, false) : -1;
  if (kept >= 0) {
    const Kept& word = kept_[kept];
    if (!word.isFloat) {
      PushCopy(word.reg, toXmm);
    } else if (toXmm && ResultReplacesKept(i, offset)) {
      Push(Value::InXmm(word.xmm));  // (computed in place: the old value is needed nowhere else)
    } else if (toXmm && in_.threeOperandFloats && SharedFloatOperandAhead(i)) {
      Push(Value::SharedXmm(word.xmm));
    } else if (toXmm) {
      const Xmm x = AllocXmm();
      as_.movaps(x, word.xmm);
      Push(Value::InXmm(x));
    } else {
      const Gpr r = Alloc();
      as_.movd(r, word.xmm);
      Push(Value::InReg(r));
    }
    return;
  }
  Gpr known = eax;
  if (frameWord && Remembers(offset, &known)) {
    PushCopy(known, toXmm);
    return;
  }
  const Mem source = premasked ? PremaskedAt(bytes, address.reg) : ImageAt(bytes, address, in_.addrMask);
  if (frameWord && !toXmm && CanRemember(offset)) {  // (a float goes straight to its xmm register)
    const Gpr word = Alloc();
    as_.mov(word, source);
    Release(address);
    PushCopy(word, toXmm);
    Remember(offset, word);
    return;
  }
  if (toXmm) {
    const Xmm x = AllocXmm();
    as_.movd(x, source);
    KeepMasked(address, pointer);
    Push(Value::InXmm(x));
    return;
  }
  const Gpr r = address.kind == Kind::Reg ? address.reg : Alloc();
  if (bytes == 4) {
    as_.mov(r, source);
  } else {
    as_.movzx(r, source);
  }
  Push(Value::InReg(r));
}

// A shared value taken off the stack goes on sharing its register unless a store just dropped
// the word that register held: then the register is the value's own, or, where a value on
// the stack took it over, the value gets a copy.
void Codegen::HoldShared(Value& v) {
  if (v.kind != Kind::Shared) {
    return;
  }
  bool held = (keptGprs_ & Bit(v.reg)) != 0;
  for (int w = 0; w < rememberedCount_ && !held; w++) held = remembered_[w].reg == v.reg;
  if (held) {
    return;
  }
  if (busy_ & Bit(v.reg)) {
    Own(v);
  } else {
    busy_ |= Bit(v.reg);
    v = Value::InReg(v.reg);
  }
}

// 16- and 32-bit writes clear the low address bits, as in the interpreter. A value read in
// place is stored from its register where the address needs none of its own.
void Codegen::Write(int bytes) {
  if (bytes == 1 && ByteStoreTestedFirst()) {
    return;
  }
  Value value = PopShared();
  if (Mem proven; proven_.active && PopProven(bytes, true, &proven)) {
    if (value.kind == Kind::Shared) {
      as_.mov(proven, value.reg.As(bytes));
    } else if (value.IsConst()) {
      as_.mov(proven, value.k);
    } else if (value.kind == Kind::Float && bytes == 4) {
      as_.movd(proven, value.xmm);
    } else {
      as_.mov(proven, ToReg(value).As(bytes));
    }
    Release(value);
    Forget();  // (it may have written any word below the kept ones)
    return;
  }
  int32_t pointer = -1;
  bool premasked = false;
  Value address = PopAddress(&pointer, &premasked);
  const int32_t mask = bytes == 4 ? mask32_ : bytes == 2 ? mask16_ : in_.addrMask;
  Mem direct;
  if (value.kind == Kind::Shared && address.kind != Kind::Reg && !address.IsConst() &&
      !FrameOperand(address, bytes, mask, &direct)) {
    Own(value);
  }
  ForgetStore(address, bytes);
  HoldShared(value);
  if (TestsStoreFirst(address)) {
    StoreTestedFirst(bytes, mask, address, value);
    Release(address);
    Release(value);
    return;
  }
  const bool frameWord = bytes == 4 && address.kind == Kind::Frame;
  const int32_t offset = address.k;
  if (StoresToRegister(address, bytes)) {
    if (value.kind == Kind::Frame) ToReg(value);
  } else {
    const Mem destination = ImageAt(bytes, address, mask);
    if (value.kind == Kind::Shared) {
      as_.mov(destination, value.reg.As(bytes));
    } else if (value.IsConst()) {
      as_.mov(destination, value.k);
    } else if (value.kind == Kind::Float && bytes == 4) {
      as_.movd(destination, value.xmm);
    } else {
      as_.mov(destination, ToReg(value).As(bytes));
    }
  }
  AfterStore(address, bytes, mask, value);
  Release(address);
  if (frameWord && value.kind == Kind::Shared) {
    // (as ARGUMENT's store of a word read in place: the register holds both words)
    if (!loop_ && rememberedCount_ < kRemembered && CanRememberAt(offset) && RemembersIn(value.reg)) {
      Remember(offset, value.reg);
    }
  } else if (frameWord) {
    RememberStored(offset, value);  // as ARGUMENT's store does
  } else {
    Release(value);
  }
}

void Codegen::Argument(int32_t offset) {
  Value value = PopShared();
  Value address = Value::Frame(offset);
  Mem word;
  if (value.kind == Kind::Shared && !(loop_ && KeptIndex(offset, true) >= 0) &&
      FrameOperand(address, 4, mask32_, &word)) {
    // a word read in place stored from its register; nothing after the store needs it, but
    // (outside loops that keep words) the register holds the stored word too while it holds
    // the word read
    as_.mov(word, value.reg);
    ForgetStore(address, 4);
    if (!loop_ && rememberedCount_ < kRemembered && CanRememberAt(offset) && RemembersIn(value.reg)) {
      Remember(offset, value.reg);
    }
    return;
  }
  // A shared value stored to a word the loop keeps goes from its register to the image and
  // into the word's (where the frame address takes no register of its own).
  const bool keptWord = loop_ && KeptIndex(offset, true) >= 0;
  if (value.kind == Kind::Shared && (!keptWord || !FrameOperand(address, 4, mask32_, &word))) {
    Own(value);
  }
  ForgetStore(address, 4);
  HoldShared(value);
  if (StoresToRegister(address, 4)) {
    if (value.kind == Kind::Frame) ToReg(value);
  } else {
    const Mem destination = ImageAt(4, address, mask32_);
    if (value.IsConst()) {
      as_.mov(destination, value.k);
    } else if (value.kind == Kind::Float) {
      as_.movd(destination, value.xmm);
    } else {
      as_.mov(destination, value.kind == Kind::Shared ? value.reg : ToReg(value));
    }
  }
  AfterStore(address, 4, mask32_, value);
  Release(address);
  if (value.kind == Kind::Float && !(keptXmms_ & (1u << value.xmm.code)) && RootArgumentNext(offset)) {
    rootArgument_ = {value.xmm, current_ + 2, true};
    return;
  }
  if (const int32_t read = value.kind == Kind::Float ? FloatReadSoon(offset) : -1; read >= 0) {
    heldFloat_ = {offset, value.xmm, read, true};
    return;
  }
  RememberStored(offset, value);
}

// After a store of `value` to the frame word at `offset`: a register stored holds the word now
// (unless the loop keeps the word). Where every register for words read is taken, it takes
// the place of the word read first: the word stored last is read again soonest.
void Codegen::RememberStored(int32_t offset, const Value& value) {
  const bool keep = value.kind == Kind::Reg && !(loop_ && KeptIndex(offset, true) >= 0);
  if (keep && rememberedCount_ >= RememberedRoom(true) && CanRememberAt(offset)) {
    ForgetRegs(Bit(remembered_[0].reg));
  }
  if (keep && CanRemember(offset, true)) {
    Remember(offset, value.reg);
  } else {
    Release(value);
  }
}

void Codegen::BlockCopy(int32_t count) {
  Forget();  // it may write any word, and the engine's call takes every register
  Value source = Pop();
  Value destination = Pop();
  Flush();
  const uint16_t arguments = Bit(edi) | Bit(esi) | Bit(edx) | Bit(ecx);
  const Gpr d = ToReg(destination, arguments);
  const Gpr s = ToReg(source, arguments);
  as_.mov(esi, d);
  as_.mov(edx, s);
  Release(destination);
  Release(source);
  as_.mov(ecx, count);
  as_.mov(rdi, kRun);
  AlignedHostCall(offsetof(compiledheader_t, blockCopy));
  as_.cmp(dword_ptr[kRun + kRunError], 0);
  as_.j(Cond::NE, epilogue_);
  ReloadKept();  // the copy may have written them, and the call took their registers
  ReloadFloor();
}

void Codegen::Breakpoint() {
  const Gpr t = Alloc();
  as_.mov(t.As(8), qword_ptr[kRun + kRunVm]);
  as_.inc(dword_ptr[t.As(8) + static_cast<int32_t>(offsetof(vm_t, breakHits))]);
  Free(t);
}

// The interpreter's undefined value is a copy of the top.
void Codegen::PushUndefined() {
  if (deferred_ == 0 && topInReg_) {
    as_.mov(RingSlot(), kTop);  // the top stays, and a copy goes below it
    as_.add(kDepth, 1);
    depthMoved_++;
    return;
  }
  Value top = Pop();
  if (top.kind == Kind::Float) {
    ToReg(top);
  }
  Value copy = top;
  if (top.kind == Kind::Reg) {
    copy = Value::InReg(Alloc());
    as_.mov(copy.reg, top.reg);
  }
  Push(top);
  Push(copy);
}

void Codegen::Unary(int opcode) {
  Value v = Pop();
  if (v.IsConst()) {
    const uint32_t k = U(v.k);
    switch (opcode) {
      case OP_EXTEND8: v.k = static_cast<int8_t>(k); break;
      case OP_EXTEND16: v.k = static_cast<int16_t>(k); break;
      case OP_INEG: v.k = S(0u - k); break;
      default: v.k = S(~k); break;
    }
    Push(v);
    return;
  }
  const Gpr r = ToReg(v);
  switch (opcode) {
    case OP_EXTEND8: as_.movsx(r, r.As(1)); break;
    case OP_EXTEND16: as_.movsx(r, r.As(2)); break;
    case OP_INEG: as_.neg(r); break;
    default: as_.not_(r); break;
  }
  Push(v);
}

void Codegen::Binary(int opcode) {
  Value t = PopShared();  // read before anything may change their registers
  Value n = PopShared();
  if (n.IsConst() && t.IsConst()) {
    const uint32_t a = U(n.k), b = U(t.k);
    uint32_t r;
    switch (opcode) {
      case OP_IADD: r = a + b; break;
      case OP_ISUB: r = a - b; break;
      case OP_AND: r = a & b; break;
      case OP_OR: r = a | b; break;
      case OP_XOR: r = a ^ b; break;
      default: r = a * b; break;
    }
    Push(Value::Const(S(r)));
    return;
  }
  // A frame address plus or minus a constant is another frame address.
  if (n.kind == Kind::Frame && t.IsConst() && (opcode == OP_IADD || opcode == OP_ISUB)) {
    Push(Value::Frame(S(opcode == OP_IADD ? U(n.k) + U(t.k) : U(n.k) - U(t.k))));
    return;
  }
  const bool commutes = opcode != OP_ISUB;
  if (commutes && (n.IsConst() || (n.kind == Kind::Shared && t.kind == Kind::Reg))) {
    std::swap(n, t);  // a constant goes second, and the result into a register of the template's
  }
  if (n.kind == Kind::Shared && t.IsConst() && opcode != OP_AND && opcode != OP_OR && opcode != OP_XOR) {
    // a shared register read in place: the sum or product goes straight into another
    const Gpr r = Alloc(Bit(n.reg));
    if (opcode == OP_IADD || opcode == OP_ISUB) {
      as_.lea(r, n.reg.As(8) + (opcode == OP_IADD ? t.k : S(0u - U(t.k))));
    } else {
      as_.imul(r, n.reg, t.k);
    }
    Push(Value::InReg(r));
    return;
  }
  if (opcode == OP_IADD && n.kind == Kind::Shared && t.kind == Kind::Shared) {
    const Gpr r = Alloc(static_cast<uint16_t>(Bit(n.reg) | Bit(t.reg)));
    as_.lea(r, n.reg.As(8) + t.reg.As(8));
    Push(Value::InReg(r));
    return;
  }
  const Gpr r = ToReg(n, t.kind == Kind::Shared ? Bit(t.reg) : 0);
  if (t.IsConst()) {
    switch (opcode) {
      case OP_IADD: as_.add(r, t.k); break;
      case OP_ISUB: as_.sub(r, t.k); break;
      case OP_AND: as_.and_(r, t.k); break;
      case OP_OR: as_.or_(r, t.k); break;
      case OP_XOR: as_.xor_(r, t.k); break;
      default: as_.imul(r, r, t.k); break;
    }
  } else {
    const Gpr s = ReadReg(t, Bit(r));
    switch (opcode) {
      case OP_IADD: as_.add(r, s); break;
      case OP_ISUB: as_.sub(r, s); break;
      case OP_AND: as_.and_(r, s); break;
      case OP_OR: as_.or_(r, s); break;
      case OP_XOR: as_.xor_(r, s); break;
      default: as_.imul(r, s); break;
    }
    Release(t);
  }
  Push(n);
}

// Division by zero is a drop error; INT_MIN / -1 wraps to INT_MIN with remainder 0, as in
// the interpreter (the processor would fault).
void Codegen::Divide(int opcode) {
  const bool isSigned = opcode == OP_IDIV || opcode == OP_IMOD;
  const bool quotient = opcode == OP_IDIV || opcode == OP_UDIV;
  Value t = Pop();
  Value n = Pop();
  if (t.IsConst()) {
    if (t.k == 0) {
      Release(n);
      ErrorJump(CERR_DIVISION);
      Push(Value::Const(0));  // not reached
      return;
    }
    if (isSigned && t.k == -1) {
      if (quotient) {
        const Gpr r = ToReg(n);
        as_.neg(r);
        Push(n);
      } else {
        Release(n);
        Push(Value::Const(0));
      }
      return;
    }
    if (n.IsConst()) {
      const uint32_t a = U(n.k), b = U(t.k);
      uint32_t r;
      if (isSigned) {
        r = quotient ? U(S(a) / S(b)) : U(S(a) % S(b));
      } else {
        r = quotient ? a / b : a % b;
      }
      Push(Value::Const(S(r)));
      return;
    }
  }
  const bool constantDivisor = t.IsConst();
  Evict(Bit(eax) | Bit(edx));
  const Gpr divisor = ToReg(t, Bit(eax) | Bit(edx));
  MoveTo(n, eax);
  busy_ |= Bit(edx);
  Label minusOne, done;
  if (!constantDivisor) {
    as_.test(divisor, divisor);
    ErrorIf(Cond::E, CERR_DIVISION);
    if (isSigned) {
      as_.cmp(divisor, -1);
      as_.j_short(Cond::E, minusOne);
    }
  }
  if (isSigned) {
    as_.cdq();
    as_.idiv(divisor);
  } else {
    as_.xor_(edx, edx);
    as_.div(divisor);
  }
  if (isSigned && !constantDivisor) {
    as_.jmp_short(done);
    as_.Bind(minusOne);
    if (quotient) {
      as_.neg(eax);
    } else {
      as_.xor_(edx, edx);
    }
    as_.Bind(done);
  }
  Free(divisor);
  const Gpr result = quotient ? eax : edx;
  Free(quotient ? edx : eax);
  Push(Value::InReg(result));
}

// Shift counts are taken modulo 32, which is what the processor does for 32-bit operands.
void Codegen::Shift(int opcode) {
  Value t = Pop();
  Value n = Pop();
  if (t.IsConst()) {
    const int count = t.k & 31;
    if (n.IsConst()) {
      const uint32_t a = U(n.k);
      n.k = opcode == OP_SHL ? S(a << count) : opcode == OP_SHR ? S(a >> count) : S(n.k) >> count;
      Push(n);
      return;
    }
    const Gpr r = ToReg(n);
    if (count) {
      opcode == OP_SHL ? as_.shl(r, count) : opcode == OP_SHR ? as_.shr(r, count) : as_.sar(r, count);
    }
    Push(n);
    return;
  }
  Evict(Bit(ecx));
  const Gpr r = ToReg(n, Bit(ecx));
  MoveTo(t, ecx);
  opcode == OP_SHL ? as_.shl_cl(r) : opcode == OP_SHR ? as_.shr_cl(r) : as_.sar_cl(r);
  Free(ecx);
  Push(n);
}

// Float results stay in xmm registers until something needs their bits elsewhere.
void Codegen::Float(int opcode) {
  if (opcode == OP_FNEG) {
    Value v = Pop();
    const Gpr r = ToReg(v);
    as_.xor_(r, S(0x80000000u));
    Push(v);
    return;
  }
  if (opcode == OP_ITOF) {
    Value v = Pop();
    const Gpr r = ToReg(v);
    const Xmm x = AllocXmm();
    as_.xorps(x, x);  // no dependency on an older value of the register
    as_.cvtsi2ss(x, r);
    Release(v);
    Push(Value::InXmm(x));
    return;
  }
  if (opcode == OP_FTOI) {
    // Truncates; NaN and values out of range give 0x80000000, the interpreter's answer.
    Value v = Pop();
    const Xmm x = ToXmm(v);
    const Gpr r = Alloc();
    as_.cvttss2si(r, x);
    Release(v);
    Push(Value::InReg(r));
    return;
  }
  Value t = Pop();
  Value n = Pop();
  const Xmm a = ToXmm(n);
  FloatOperationWith(opcode, a, t);
  Push(n);
}

}  // namespace

// A store of a constant to the word a loop's head dispatches on, followed by a jump round the
// loop, is the shape of a state machine: the jump lands on a copy of the code from its target
// on, made for that value, which reads the word as the constant and so goes straight to the
// case the value selects. The copy runs the same code as the original (the same loads, stores,
// depth checks and run-limit counts, in the same order): only the dispatch's tests and its
// jump through the table fold away. It ends at a jump (into the ordinary code's entry points)
// or where the ordinary code goes on in the same state; any other end drops the copy.
namespace {
constexpr int kMaxThreads = 64;       // copies per program at most
constexpr int32_t kThreadLength = 96;  // instructions one copy follows at most
constexpr int32_t kThreadScan = 64;    // instructions back from a jump to its store at most
constexpr int kMaxCopies = 256;        // copies placed in the code per program at most

// Opcodes that neither store nor leave the straight line.
bool StaysInLine(int opcode) {
  if (VM_IsBranch(opcode)) {
    return true;  // (a branch not taken)
  }
  switch (opcode) {
    case OP_NOP:
    case OP_PUSH_UNDEF:
    case OP_DROP:
    case OP_LITERAL:
    case OP_FRAME_ADDR:
    case OP_READ8:
    case OP_READ16:
    case OP_READ32:
      return true;
    default:
      return opcode >= OP_EXTEND8 && opcode <= OP_FTOI;
  }
}
}  // namespace

// Whether a word store at frame offset `offset` may write the word at `word`: the masked
// addresses of two offsets at least 4 apart (around the image) never share a word.
bool Codegen::OverlapsWord(int32_t offset, int32_t word) const {
  const int64_t apart = std::abs(int64_t{offset} - int64_t{word});
  return apart < 4 || apart > int64_t{in_.addrMask} - 3;
}

// The frame word the loop's head tests first, against a literal or as a switch's selector,
// after straight-line code from the loop's start; -1 for none.
int32_t Codegen::HeadWord(const vmloop_t& loop) {
  int32_t& known = headWords_[static_cast<size_t>(&loop - loops_.data())];  // (every loop is one of loops_)
  if (known != kUnknownWord) {
    return known;
  }
  int32_t word = -1;
  for (int32_t k = loop.first; k + 3 <= loop.last && k < loop.first + kThreadLength; k++) {
    const vminstr_t* p = &in_.instrs[static_cast<size_t>(k)];
    if (k > loop.first && in_.targets[static_cast<size_t>(k)]) {
      break;
    }
    if (p[0].opcode == OP_FRAME_ADDR && p[1].opcode == OP_READ32 && p[2].opcode == OP_LITERAL &&
        ((VM_IsBranch(p[3].opcode) && p[3].opcode < OP_IF_EQ_F) || SwitchCases(k + 2) > 0)) {
      word = p[0].operand;
      break;
    }
    if (VM_IsBranch(p[0].opcode) || (!StaysInLine(p[0].opcode) && p[0].opcode != OP_ARGUMENT)) {
      break;
    }
  }
  known = word;
  return word;
}

// Whether the straight-line code before `end` stores the constant `*value` to the frame word
// `word` with nothing after that may write it.
bool Codegen::KnownBefore(int32_t end, int32_t word, int32_t* value) const {
  for (int32_t k = end - 1; k >= 1 && k >= end - kThreadScan; k--) {
    const vminstr_t& ins = in_.instrs[static_cast<size_t>(k)];
    if (in_.targets[static_cast<size_t>(k)]) {
      return false;  // (control arrives here from elsewhere)
    }
    if (ins.opcode == OP_ARGUMENT) {
      if (ins.operand == word && in_.instrs[static_cast<size_t>(k) - 1].opcode == OP_LITERAL) {
        *value = in_.instrs[static_cast<size_t>(k) - 1].operand;
        return true;
      }
      if (OverlapsWord(ins.operand, word)) {
        return false;
      }
      continue;
    }
    if (!StaysInLine(ins.opcode)) {
      return false;
    }
  }
  return false;
}

// The copy a jump to `target` takes, or -1: the loop's head dispatches on a word the code
// before the jump (the instruction being translated, or the code running on into `target`)
// gave a constant; in a copy, only the jump back to the loop's start from code before the
// dispatch, with the value still known.
bool Codegen::ThreadKnown(int32_t target, bool fallsIn, int32_t* value) {
  if (fast_ || !copiesAllowed_ || !loop_ || loop_->outer || WritesBack() || target < loop_->first || target > loop_->last ||
      in_.instrs[static_cast<size_t>(target)].opcode == OP_ENTER) {
    return false;
  }
  const int32_t word = HeadWord(*loop_);
  if (word < 0) {
    return false;
  }
  if (threading_) {
    if (!threadKnown_ || threadUsed_ || target != loop_->first || word != threadWord_) {
      return false;
    }
    *value = threadValue_;
    return true;
  }
  if (fallsIn) {
    return KnownBefore(target, word, value);
  }
  const vminstr_t& ins = in_.instrs[static_cast<size_t>(current_)];
  const bool jump = ins.opcode == OP_GOTO || (VM_IsBranch(ins.opcode) && ins.opcode < OP_IF_EQ_F);
  return jump && !in_.targets[static_cast<size_t>(current_)] && KnownBefore(current_, word, value);
}

int Codegen::ThreadFor(int32_t target, bool fallsIn) {
  int32_t value = 0;
  if (!ThreadKnown(target, fallsIn, &value)) {
    return -1;
  }
  const Lands lands = Landing(target);
  for (size_t t = 0; t < threads_.size(); t++) {
    if (threads_[t].target == target && threads_[t].value == value && threads_[t].loop == loop_ &&
        threads_[t].lands == lands && !threads_[t].slow) {
      return threads_[t].code == -2 ? -1 : static_cast<int>(t);
    }
  }
  if (threads_.size() >= static_cast<size_t>(kMaxThreads)) {
    return -1;
  }
  threads_.push_back({target, value, loop_, lands});
  return static_cast<int>(threads_.size() - 1);
}

// A jump (under `condition` where conditional) to the copy, patched at the end.
bool Codegen::JumpToThread(int thread, bool conditional, Cond condition, Lands lands) {
  if (thread < 0) {
    return false;
  }
  const ThreadCopy& t = threads_[static_cast<size_t>(thread)];
  if (t.code >= 0) {
    conditional ? as_.j(condition, t.code) : as_.jmp(t.code);
    return true;
  }
  conditional ? as_.j(condition, as_.Offset()) : as_.jmp(as_.Offset());
  threadJumps_.push_back({as_.Offset() - 4, thread, lands});
  return true;
}

Codegen::Snapshot Codegen::TakeSnapshot(int32_t instruction) const {
  Snapshot s{};
  s.instruction = instruction;
  s.code = as_.Offset();
  s.pops = pops_;
  s.topInReg = topInReg_;
  s.busy = busy_;
  s.xmmBusy = xmmBusy_;
  s.rememberedCount = rememberedCount_;
  std::copy(remembered_, remembered_ + rememberedCount_, s.remembered);
  s.depthMoved = depthMoved_;
  s.checkedLow = checkedLow_;
  s.checkedHigh = checkedHigh_;
  s.depthChecked = depthChecked_;
  s.loop = loop_;
  return s;
}

bool Codegen::SameState(const Snapshot& a, const Snapshot& b) {
  if (a.pops != b.pops || a.topInReg != b.topInReg || a.busy != b.busy || a.xmmBusy != b.xmmBusy ||
      a.rememberedCount != b.rememberedCount || a.depthMoved != b.depthMoved || a.depthChecked != b.depthChecked ||
      a.loop != b.loop) {
    return false;
  }
  if (a.depthChecked && (a.checkedLow != b.checkedLow || a.checkedHigh != b.checkedHigh)) {
    return false;
  }
  for (int w = 0; w < a.rememberedCount; w++) {
    if (a.remembered[w].offset != b.remembered[w].offset || a.remembered[w].reg.code != b.remembered[w].reg.code) {
      return false;
    }
  }
  return true;
}

// Places one copy: the code from its target on as the ordinary code translates it from that
// entry point, reading the word as the value where a load of it is followed by nothing that
// needs the ordinary form, until a jump, an entry point (jumped to), or an integer branch not
// decided by the value whose next instruction the ordinary code translates in the same state.
// The state (SavedState) is kept round a copy placed in the middle of the code.
void Codegen::Save(SavedState* s) const {
  std::copy(stack_, stack_ + kMaxDeferred, s->stack);
  s->deferred = deferred_;
  s->maxDeferredRegs = maxDeferredRegs_;
  s->pops = pops_;
  s->topInReg = topInReg_;
  s->busy = busy_;
  s->xmmBusy = xmmBusy_;
  std::copy(remembered_, remembered_ + kRemembered, s->remembered);
  s->rememberedCount = rememberedCount_;
  std::copy(groups_, groups_ + VM_FIELD_COPY_SLOTS, s->groups);
  s->groupCount = groupCount_;
  s->depthMoved = depthMoved_;
  s->checkedLow = checkedLow_;
  s->checkedHigh = checkedHigh_;
  s->depthChecked = depthChecked_;
  s->current = current_;
  s->loop = loop_;
  std::copy(kept_, kept_ + VM_KEPT_GPRS + VM_KEPT_XMMS, s->kept);
  s->keptCount = keptCount_;
  s->keptGprs = keptGprs_;
  s->keptXmms = keptXmms_;
  s->keptLow = keptLow_;
  s->keptSpan = keptSpan_;
  s->carryInto = carryInto_;
  s->returnFallsInto = returnFallsInto_;
  s->resultInto = resultInto_;
  s->threading = threading_;
  s->threadKnown = threadKnown_;
  s->threadUsed = threadUsed_;
  s->threadWord = threadWord_;
  s->threadValue = threadValue_;
}

void Codegen::Restore(const SavedState& s) {
  std::copy(s.stack, s.stack + kMaxDeferred, stack_);
  deferred_ = s.deferred;
  maxDeferredRegs_ = s.maxDeferredRegs;
  pops_ = s.pops;
  topInReg_ = s.topInReg;
  busy_ = s.busy;
  xmmBusy_ = s.xmmBusy;
  std::copy(s.remembered, s.remembered + kRemembered, remembered_);
  rememberedCount_ = s.rememberedCount;
  std::copy(s.groups, s.groups + VM_FIELD_COPY_SLOTS, groups_);
  groupCount_ = s.groupCount;
  depthMoved_ = s.depthMoved;
  checkedLow_ = s.checkedLow;
  checkedHigh_ = s.checkedHigh;
  depthChecked_ = s.depthChecked;
  current_ = s.current;
  loop_ = s.loop;
  std::copy(s.kept, s.kept + VM_KEPT_GPRS + VM_KEPT_XMMS, kept_);
  keptCount_ = s.keptCount;
  keptGprs_ = s.keptGprs;
  keptXmms_ = s.keptXmms;
  keptLow_ = s.keptLow;
  keptSpan_ = s.keptSpan;
  carryInto_ = s.carryInto;
  returnFallsInto_ = s.returnFallsInto;
  resultInto_ = s.resultInto;
  threading_ = s.threading;
  threadKnown_ = s.threadKnown;
  threadUsed_ = s.threadUsed;
  threadWord_ = s.threadWord;
  threadValue_ = s.threadValue;
}

// A group of fields whose reads stores to other frame words come between. A store of a frame
// word reaches the image wherever the word lies, so where every field is inside the image from
// the masked pointer on (the one comparison), each read through the register sees the bytes the
// interpreter's masked address names, stores included, and the stores do not end the group.
// Elsewhere (the fields pass the image's end) a copy of the fields could miss a store to one of
// them (a pointer into the frame near the image's end): the first read jumps instead to the code
// the reads have without this group, placed after the code (EmitSpanWindows) from the state
// before it, which the register taken here (free, no word given up) does not change.
bool Codegen::SpanGroup(int32_t i, int32_t local, int32_t firstLength, int32_t firstOffset, int firstBytes) {
  const int kept = loop_ ? KeptIndex(local, false) : -1;
  if (!MaySpanStores(i) || groupCount_ == VM_FIELD_COPY_SLOTS || (kept >= 0 && kept_[kept].isFloat)) {
    return false;
  }
  FieldGroup group;
  // (two reads cost what the group's test does, and the other code is translated again:
  // reads far apart save little for that)
  if (!GroupAhead(i, local, firstLength, firstOffset, firstBytes, true, &group) || !group.acrossStores ||
      group.reads < 3 || group.last - i >= kSpanReadDistance * group.reads) {
    return false;
  }
  DropMasked();
  // (and two more free, for the read's own registers: nothing takes the group's back)
  const Gpr* free = std::find_if(std::begin(kScratch), std::end(kScratch), [&](Gpr r) { return !(busy_ & Bit(r)); });
  const auto freeCount = std::count_if(std::begin(kScratch), std::end(kScratch), [&](Gpr r) { return !(busy_ & Bit(r)); });
  if (freeCount < 3) {
    return false;
  }
  spanStates_.emplace_back();
  Save(&spanStates_.back());
  const bool folded = FoldsImageTest();  // (as for a plain group, MakeFieldGroup)
  const bool unmasked = folded && MasksOutOfLine(in_.addrMask);
  if (BorrowsKeptPointer(kept, folded, unmasked)) {
    BorrowKeptPointer(&group, kept);
  } else {
    group.reg = *free;
    busy_ |= Bit(group.reg);
    LoadGroupPointer(&group, local, kept, !folded, !unmasked);
  }
  spans_.push_back({i, group.last, SpanLimit(group.last), folded ? -1 : as_.Offset() - 4, spanStates_.size() - 1});
  pendingSpan_ = static_cast<int>(spans_.size()) - 1;
  if (WritesBack()) {
    // (fields that may be kept words take the other code too, where every store reaches them)
    const Gpr temp = Alloc();
    CheckKeptAccess(group.reg, group.offsets[group.fieldCount - 1] + group.bytes[group.fieldCount - 1] - 1, temp,
                    pendingSpan_, folded ? GroupImageBound(group) : -1, -1, unmasked);
    Free(temp);
  }
  groups_[groupCount_++] = group;
  return true;
}

// Makes a value kept back the one the ordinary code keeps back there: the same, or moved into
// its register where that is free. Whether it is.
bool Codegen::MoveValueTo(Value& v, const Value& wanted) {
  if (v.kind == wanted.kind && v.k == wanted.k && v.reg.code == wanted.reg.code && v.xmm.code == wanted.xmm.code) {
    return true;
  }
  if (wanted.kind == Kind::Reg && !(busy_ & Bit(wanted.reg))) {
    busy_ |= Bit(wanted.reg);
    MoveTo(v, wanted.reg);
    return true;
  }
  if (wanted.kind == Kind::Float && v.kind == Kind::Float && !(xmmBusy_ & (1u << wanted.xmm.code))) {
    as_.movaps(wanted.xmm, v.xmm);
    FreeXmm(v.xmm);
    xmmBusy_ |= static_cast<uint16_t>(1u << wanted.xmm.code);
    v = wanted;
    return true;
  }
  return false;
}

// The other code of each group across stores: its instructions as the ordinary code would
// translate them without the group, from the state before its first read, up to where the
// ordinary code rejoins, in the same state there (else the group fails and the module is
// translated again without it).
void Codegen::EmitSpanWindows() {
  SavedState after;
  Save(&after);
  spansAllowed_ = false;
  for (SpanWindow& window : spans_) {
    if (window.resumeAt < 0) {
      continue;
    }
    if (window.at >= 0) {
      as_.PatchRel32(window.at, as_.Offset());
    }
    window.code = as_.Offset();
    Restore(spanStates_[window.state]);
    int32_t j = window.first;
    for (bool first = true; j < window.resumeAt; first = false) {
      if (!first) {
        DropEndedGroups(j);
        current_ = j;
        if (VM_IsCheckPoint(in_.targets, static_cast<size_t>(j))) {
          CheckDepth();
        }
      }
      current_ = j;
      j += j + 1 == window.resumeAt ? StepAlone(j) : Step(j);
    }
    DropEndedGroups(j);
    Forget();
    const Snapshot& resume = window.resume;
    bool plain = j == window.resumeAt && deferred_ == window.deferred && groupCount_ == 0;
    // (a value goes once its register is free: the passes end when one moves none)
    bool placed[kMaxDeferred] = {};
    for (bool moved = plain; moved;) {
      moved = false;
      for (int v = 0; v < deferred_; v++) {
        if (!placed[v] && MoveValueTo(stack_[v], window.stack[v])) placed[v] = moved = true;
      }
    }
    plain = plain && std::all_of(placed, placed + deferred_, [](bool p) { return p; });
    for (int w = 0; w < resume.rememberedCount && plain; w++) {
      Mem word;
      const Remembered& known = resume.remembered[w];
      plain = !(busy_ & Bit(known.reg)) && FrameOperand(Value::Frame(known.offset), 4, mask32_, &word);
      if (plain) {
        as_.mov(known.reg, word);
        busy_ |= Bit(known.reg);
        Remember(known.offset, known.reg);
      }
    }
    if (!plain || !SameState(TakeSnapshot(j), resume)) {
      failedSpans_.push_back(window.first);
      continue;
    }
    as_.jmp(window.resume.code);
  }
  Restore(after);
}

// Whether instruction i calls the module's square root, which the code answers in place.
bool Codegen::RootCallAt(int32_t i) const {
  return in_.instrs[static_cast<size_t>(i)].opcode == OP_CALL && deferred_ > 0 && in_.sqrtCall >= 0 &&
         stack_[deferred_ - 1].IsConst() && stack_[deferred_ - 1].k == -1 - in_.sqrtCall;
}

// Whether the ARGUMENT at `argument` stores the frame word `base` plus a constant (FRAME_ADDR
// base, READ32, LITERAL c, IADD, nothing entering between) to a local that lies among the
// loop's kept words (at or above their floor, where no store below the floor reaches it).
bool Codegen::ProvenLocal(int32_t argument, int32_t base, int32_t* offset) const {
  if (argument < 4) {
    return false;
  }
  const vminstr_t* p = &in_.instrs[static_cast<size_t>(argument) - 4];
  const int32_t local = p[4].operand;
  if (p[0].opcode != OP_FRAME_ADDR || p[0].operand != base || p[1].opcode != OP_READ32 ||
      p[2].opcode != OP_LITERAL || p[3].opcode != OP_IADD || p[4].opcode != OP_ARGUMENT || (local & 3) ||
      local < keptLow_ || local > keptLow_ + keptSpan_ - 4 || OverlapsWord(local, base)) {
    return false;
  }
  for (int32_t j = argument - 3; j <= argument; j++) {
    if (in_.targets[static_cast<size_t>(j)]) {
      return false;
    }
  }
  // (accesses reach 4 bytes past the constant; the base's largest value that passes the test
  // stays far below 2^32 with it)
  if (U(p[2].operand) > U(in_.addrMask)) {
    return false;
  }
  *offset = p[2].operand;
  return true;
}

// The base of a loop's pointer locals (ProvenLocal) and their largest constant: a word the loop
// keeps in a general register, with two locals or more made from it. Only in the ordinary code
// of an inner loop that stores through computed addresses (its entry sets the kept words'
// floor) and writes its words through.
bool Codegen::FindProvenBase(const vmloop_t& loop, int32_t* base, int32_t* highest) const {
  if (!provenAllowed_ || !copiesAllowed_ || !MaskingAllowed() || loop.outer || !loop.holes.empty() ||
      (WritesBack() ? !Bounded() : !loop.storesThrough)) {
    return false;
  }
  // (one straight line from the head to the branch back to it, which its slow copy follows)
  const vminstr_t& back = in_.instrs[static_cast<size_t>(loop.last)];
  if (!VM_IsBranch(back.opcode) || back.opcode >= OP_IF_EQ_F || back.operand != loop.first) {
    return false;
  }
  for (int32_t j = loop.first + 1; j < loop.last; j++) {
    const int op = in_.instrs[static_cast<size_t>(j)].opcode;
    const bool root = op == OP_CALL && in_.sqrtCall >= 0 && in_.instrs[static_cast<size_t>(j) - 1].opcode == OP_LITERAL &&
                      in_.instrs[static_cast<size_t>(j) - 1].operand == -1 - in_.sqrtCall;
    if (in_.targets[static_cast<size_t>(j)] || VM_IsBranch(op) || (!StaysInLine(op) && op != OP_ARGUMENT &&
        op != OP_WRITE8 && op != OP_WRITE16 && op != OP_WRITE32 && !root)) {
      return false;
    }
  }
  // (for each word kept in a general register, the locals made from it)
  for (int w = 0; w < keptCount_; w++) {
    if (kept_[w].isFloat) {
      continue;
    }
    int locals = 0;
    int32_t largest = 0;
    for (int32_t j = loop.first + 4; j <= loop.last; j++) {
      int32_t offset = 0;
      if (in_.instrs[static_cast<size_t>(j)].opcode == OP_ARGUMENT && ProvenLocal(j, kept_[w].offset, &offset)) {
        locals++;
        largest = std::max(largest, offset);
      }
    }
    if (locals >= 2) {
      *base = kept_[w].offset;
      *highest = largest;
      return true;
    }
  }
  return false;
}

// At a loop's head, where its base and pointer locals qualify (FindProvenBase): the test that
// every access through the locals, base + constant up to 4 bytes past the largest, lies below
// the kept words' floor (so inside the image, with no mask, and no store there touches a kept
// word), and that the base is 4-aligned (as are the constants of the stores taken: the store's
// own alignment changes nothing). Else the slow copy runs the pass.
void Codegen::StartProven(int32_t first) {
  int32_t base = -1, highest = 0;
  if (deferred_ != 0 || noProven_[static_cast<size_t>(first)] || threads_.size() >= static_cast<size_t>(kMaxThreads) ||
      !FindProvenBase(*loop_, &base, &highest)) {
    return;
  }
  ThreadCopy copy{first, 0, loop_, Lands::Body};
  copy.slow = true;
  threads_.push_back(copy);
  const int slow = static_cast<int>(threads_.size() - 1);
  slowCopies_++;
  const Gpr reg = kept_[KeptIndex(base, false)].reg;
  const Gpr end = Alloc();
  // (the register's upper half is zero; the floor of a loop that writes its words back lies 3
  // below them)
  as_.lea(end.As(8), reg.As(8) + (highest + (WritesBack() ? 1 : 4)));
  Gpr floor = eax;
  if (FloorRegister(&floor)) {
    as_.cmp(end.As(8), floor.As(8));
  } else {
    const Gpr bound = Alloc(Bit(end));
    as_.mov(bound, dword_ptr[kRun + kRunKeptFloor]);
    as_.cmp(end.As(8), bound.As(8));
    Free(bound);
  }
  JumpToThread(slow, true, Cond::A, Lands::Body);
  as_.mov(end, reg.As(4));
  as_.and_(end, 3);
  JumpToThread(slow, true, Cond::NE, Lands::Body);
  Free(end);
  proven_ = ProvenBase{};
  proven_.active = true;
  proven_.word = base;
  proven_.reg = reg;
  proven_.highest = highest;
}

// After the instructions i..i+used-1: a pointer local made from the base holds it plus its
// constant; anything that may change the base, or a store through another address, or a
// transfer of control ends the test's reach.
void Codegen::FollowProven(int32_t i, int32_t used, bool rootCall, int writesBefore) {
  int writes = 0;
  bool ends = false;
  for (int32_t j = i; j < i + used && !ends; j++) {
    const vminstr_t& ins = in_.instrs[static_cast<size_t>(j)];
    const int op = ins.opcode;
    ends = (j > i && in_.targets[static_cast<size_t>(j)]) || VM_IsBranch(op) || op == OP_GOTO ||
           (op == OP_CALL && !rootCall) || op == OP_BLOCK_COPY || op == OP_ENTER || op == OP_LEAVE ||
           op == OP_BREAKPOINT || op == OP_INVALID;
    writes += op == OP_WRITE8 || op == OP_WRITE16 || op == OP_WRITE32;
    if (op != OP_ARGUMENT || ends) {
      continue;
    }
    if (OverlapsWord(ins.operand, proven_.word)) {
      ends = true;
      continue;
    }
    int kept = 0;
    for (int n = 0; n < proven_.count; n++) {
      if (!OverlapsWord(proven_.locals[n], ins.operand)) {
        proven_.locals[kept] = proven_.locals[n];
        proven_.offsets[kept++] = proven_.offsets[n];
      }
    }
    proven_.count = kept;
    int32_t offset = 0;
    if (proven_.count < 8 && ProvenLocal(j, proven_.word, &offset) && offset <= proven_.highest) {
      proven_.locals[proven_.count] = ins.operand;
      proven_.offsets[proven_.count++] = offset;
    }
  }
  if (ends || writes != proven_.writes - writesBefore) {
    proven_.active = false;
  }
}

// The address on top of the stack, a pointer local made from the tested base (held in a
// register that names it), as the image operand from the base's register: popped. A store
// takes it only where its constant keeps the access aligned.
bool Codegen::PopProven(int bytes, bool write, Mem* operand) {
  if (deferred_ == 0 || stack_[deferred_ - 1].kind != Kind::Shared) {
    return false;
  }
  const int32_t word = WordIn(stack_[deferred_ - 1].reg);
  for (int n = 0; n < proven_.count && word >= 0; n++) {
    if (proven_.locals[n] != word) {
      continue;
    }
    const int32_t offset = proven_.offsets[n];
    if (write && (offset & (bytes - 1))) {
      return false;
    }
    PopShared();
    *operand = Mem{static_cast<uint8_t>(bytes), (kImage + proven_.reg.As(8)) + offset};
    proven_.writes += write;
    return true;
  }
  return false;
}

// Places a copy here: the code from `target` on as the ordinary code translates it from that
// entry point, reading the word as the value where a load of it is followed by nothing that
// needs the ordinary form, until a jump, an entry point (jumped to), or an integer branch not
// decided by the value whose next instruction the ordinary code translates in the same state
// (checked at the end). A jump back to the loop's start with the value still known places a
// copy of the head there. Gives whether the copy was placed (else nothing was).
bool Codegen::PlaceCopy(int32_t target, int32_t value, const vmloop_t* loop, Lands lands) {
  if (copies_ >= kMaxCopies || copyDepth_ >= 2) {
    return false;
  }
  SavedState saved;
  Save(&saved);
  const int32_t start = as_.Offset();
  const size_t fixups = fixups_.size(), reloads = reloadStubs_.size(), hostStubs = hostStackStubs_.size();
  const size_t fieldStubs = fieldStubs_.size();
  const size_t constants = constantUses_.size(), tables = switchTables_.size(), jumps = threadJumps_.size();
  const size_t threads = threads_.size(), exits = copyExits_.size(), entries = copyEntries_.size();
  const size_t hops = threadExits_.size();
  const int placedBefore = copies_;
  copyDepth_++;
  if (loop_ != loop) {
    if (loop_) {
      LeaveLoop();
    }
    EnterLoop(*loop);
  }
  Forget();
  const bool slow = slowCopy_;
  const ProvenBase proven = proven_;
  proven_.active = false;
  threading_ = true;
  threadKnown_ = !slow;  // (a slow copy knows no value)
  threadUsed_ = false;
  threadWord_ = HeadWord(*loop);
  threadValue_ = value;
  bool placed = false;
  depthMoved_ = 0;
  depthChecked_ = false;
  current_ = target;
  const bool clean = deferred_ == 0 && pops_ == 0 && topInReg_;
  copyEntries_.push_back(target);  // (checked at the end: an entry point placed as control from elsewhere)
  const int32_t length = slow ? loop->last - target + 1 : kThreadLength;
  for (int32_t i = target; clean && i < target + length && i <= loop->last;) {
    const size_t at = static_cast<size_t>(i);
    const vminstr_t& ins = in_.instrs[at];
    if (i != target && in_.targets[at]) {
      Flush();
      Forget();
      JumpTo(i);  // as the code running on into it would
      placed = true;
      break;
    }
    current_ = i;
    if (i == target && lands == Lands::Body) {
      depthChecked_ = true;  // (the jumps here know the check passes, as the entry point's body does)
      checkedLow_ = checkedHigh_ = 0;
    } else if (VM_IsCheckPoint(in_.targets, at)) {
      CheckDepth();
    }
    if (threadKnown_ && ins.opcode == OP_FRAME_ADDR && ins.operand == threadWord_ && i + 1 < count_ &&
        in_.instrs[at + 1].opcode == OP_READ32 && !VM_IsCheckPoint(in_.targets, at + 1)) {
      Push(Value::Const(threadValue_));
      threadUsed_ = true;
      i += 2;
      continue;
    }
    if (ins.opcode == OP_GOTO) {
      Goto();
      placed = true;
      break;
    }
    if (VM_IsBranch(ins.opcode) && deferred_ >= 2 && stack_[deferred_ - 1].IsConst() &&
        stack_[deferred_ - 2].IsConst() && ins.opcode < OP_IF_EQ_F) {
      const bool taken = IntegerRelation(ins.opcode, U(stack_[deferred_ - 2].k), U(stack_[deferred_ - 1].k));
      Branch(ins.opcode, ins.operand);
      if (taken) {
        placed = true;
        break;
      }
      i++;
      continue;
    }
    if (VM_IsBranch(ins.opcode)) {
      if (threadUsed_ || ins.opcode >= OP_IF_EQ_F) {
        break;  // (the state differs from the ordinary code's from here)
      }
      const int32_t used = Step(i);
      const int32_t next = i + used;
      if ((copies_ == placedBefore && !slow) || deferred_ != 0 || next >= count_ ||
          in_.targets[static_cast<size_t>(next)]) {
        break;  // (no copy of the head, or no place to go on)
      }
      if (next > loop_->last) {
        LeaveLoop();  // as the ordinary code does past the loop's end
      }
      current_ = next;
      if (VM_IsCheckPoint(in_.targets, static_cast<size_t>(next))) {
        CheckDepth();
      }
      as_.jmp(as_.Offset());
      copyExits_.push_back({as_.Offset() - 4, TakeSnapshot(next)});
      placed = true;
      break;
    }
    const bool rootCall = slow && RootCallAt(i);  // (answered in place)
    if (!StaysInLine(ins.opcode) && ins.opcode != OP_ARGUMENT && ins.opcode != OP_WRITE8 &&
        ins.opcode != OP_WRITE16 && ins.opcode != OP_WRITE32 && !rootCall) {
      break;  // (calls, frames, block copies, breakpoints)
    }
    const int32_t used = Step(i);
    bool ends = used < 1;
    for (int32_t j = i; j < i + used; j++) {
      const vminstr_t& done = in_.instrs[static_cast<size_t>(j)];
      if ((done.opcode == OP_ARGUMENT && OverlapsWord(done.operand, threadWord_)) || done.opcode == OP_WRITE8 ||
          done.opcode == OP_WRITE16 || done.opcode == OP_WRITE32 || done.opcode == OP_BLOCK_COPY) {
        threadKnown_ = false;  // (it may have written the word)
      }
      // (not reached: templates take none of these)
      ends = ends || (done.opcode == OP_CALL && !rootCall) || done.opcode == OP_ENTER || done.opcode == OP_LEAVE ||
             done.opcode == OP_GOTO || (j > i && in_.targets[static_cast<size_t>(j)]);
    }
    if (ends) {
      break;
    }
    i += used;
  }
  placed = placed && (threadUsed_ || copies_ > placedBefore || slow);
  if (loop_ && loop_ != saved.loop) {
    LeaveLoop();
  }
  Restore(saved);
  proven_ = proven;
  copyDepth_--;
  if (!placed) {
    as_.Truncate(start);
    fixups_.resize(fixups);
    reloadStubs_.resize(reloads);
    hostStackStubs_.resize(hostStubs);
    fieldStubs_.resize(fieldStubs);
    constantUses_.resize(constants);
    switchTables_.resize(tables);
    threadJumps_.resize(jumps);
    threads_.resize(threads);
    copyExits_.resize(exits);
    copyEntries_.resize(entries);
    threadExits_.resize(hops);  // (a copy of the head placed inside it went too)
    copies_ = placedBefore;
    return false;
  }
  for (size_t f = fixups; f < fixups_.size(); f++) {
    threadExits_.push_back(fixups_[f].at);
  }
  copies_++;
  return true;
}

// A jump back to the loop's start from a copy, with the value still known: the run-limit
// count, then the copy of the head in place.
bool Codegen::CopyHeadHere(int32_t target) {
  if (!threading_ || !threadKnown_ || threadUsed_ || !loop_ || target != loop_->first ||
      HeadWord(*loop_) != threadWord_) {
    return false;
  }
  const int32_t start = as_.Offset();
  as_.dec(kTransfers);
  ErrorIf(Cond::E, CERR_RUN_LIMIT);
  if (!PlaceCopy(target, threadValue_, loop_, Landing(target))) {
    as_.Truncate(start);
    return false;
  }
  return true;
}

// Whether every copy began at an entry point placed as control from elsewhere and left for
// ordinary code translated in the state it left in; patches those jumps.
bool Codegen::CheckCopies() {
  for (const int32_t target : copyEntries_) {
    if (!plainEntry_[static_cast<size_t>(target)]) {
      return false;
    }
  }
  for (const CopyExit& exit : copyExits_) {
    const int32_t next = exit.state.instruction;
    const auto it = std::lower_bound(snapshots_.begin(), snapshots_.end(), next,
                                     [](const Snapshot& s, int32_t n) { return s.instruction < n; });
    if (it == snapshots_.end() || it->instruction != next || !SameState(*it, exit.state)) {
      return false;
    }
    as_.PatchRel32(exit.at, it->code);
  }
  return true;
}

bool Codegen::EmitThread(size_t index) {
  const ThreadCopy thread = threads_[index];
  const int32_t start = as_.Offset();
  slowCopy_ = thread.slow;
  const bool placed = PlaceCopy(thread.target, thread.value, thread.loop, thread.lands);
  slowCopy_ = false;
  if (!placed) {
    threads_[index].code = -2;
    if (thread.slow) failedProven_.push_back(thread.target);  // (its test's jumps have nowhere to go)
    return false;
  }
  threads_[index].code = start;
  return true;
}

// The copies, after the code (a copy may ask for another: a copy of the loop's head).
void Codegen::EmitThreads() {
  for (size_t t = 0; t < threads_.size(); t++) {
    as_.Align(16);
    const int32_t before = as_.Offset();
    if (!EmitThread(t)) {
      as_.Truncate(before);
    }
  }
}

// Whether a loop is guessed to make too few passes each time it is entered for a copy without
// depth checks to pay for its translation: a loop inside another runs its passes for each of
// the other's; one outside others, as few as a counter shows where it shows them.
bool Codegen::FewPasses(const vmloop_t& loop) const {
  constexpr int64_t kManyPasses = 64;
  if (loop.nesting >= 2) {
    return false;
  }
  const int64_t passes = VM_CountedPasses(in_.instrs, in_.targets, loop.first, loop.last);
  return passes > 0 && passes < kManyPasses;
}

// Where control enters a loop from elsewhere (past the reload of its words, before its head's
// check, the depth the operand stack's own) whose passes leave the operand stack as they found
// it and whose ordinary code checks the depth again on the way round: the test that the head's
// check and every check point of a pass pass, to the loop's copy without checks (FastLoop),
// whose state the caller saves past the head's check. Jumps back land past both.
bool Codegen::StartFastLoop(int32_t first) {
  int32_t base = -1, highest = 0;
  if (deferred_ != 0 || pops_ != 0 || loop_->outer || !loop_->holes.empty() || FewPasses(*loop_) ||
      FindProvenBase(*loop_, &base, &highest)) {
    return false;
  }
  const vmloopdepth_t depths = VM_LoopDepths(in_.instrs, in_.targets, first, loop_->last);
  if (!depths.balanced) {
    return false;
  }
  vmlooprange_t ranges;
  if (FoldsImageTest() && MasksOutOfLine(in_.addrMask)) {
    ranges = VM_LoopRanges(in_.instrs, in_.targets, first, loop_->last);
  }
  const bool readsProven = ranges.known && RangesTestable(ranges);
  if (depths.rechecks == 0 && !readsProven) {
    return false;
  }
  if (fastCode_.empty()) {
    fastCode_.assign(static_cast<size_t>(count_), -1);
  }
  // (unsigned: a negative depth fails it too)
  as_.cmp(kDepth, VM_OPERAND_STACK - depths.highest);
  if (!readsProven) {
    as_.j(Cond::BE, as_.Offset());
    fastLoops_.push_back({loop_, as_.Offset() - 4, {}, false});
    return true;
  }
  std::vector<int32_t> fails;
  as_.j(Cond::A, as_.Offset());
  fails.push_back(as_.Offset() - 4);
  TestRanges(ranges, &fails);
  as_.jmp(as_.Offset());
  fastLoops_.push_back({loop_, as_.Offset() - 4, {}, true});
  for (const int32_t at : fails) as_.PatchRel32(at, as_.Offset());
  return true;
}

// Whether the way into a loop can test its accesses' ranges (TestRanges): with the registers it
// takes free, and passes it can count (a literal step above 0 but for IF_NE; a word's is tested
// there), where every frame word the loop reads or stores is one the code
// addresses as such (FrameOperand: never through a computed address, whose test the copy would
// not make), and where the loop stores through computed addresses, every frame word it reads
// is kept (above the floor, where no store below it reaches). (An image of 2^31 bytes at most:
// a base and its sum with a displacement both below the floor then add up in 64 bits as in 32.)
bool Codegen::RangesTestable(const vmlooprange_t& ranges) const {
  const int32_t framed = in_.frameView != 0 ? frameReach_ : VM_CALL_FRAME - 4;
  const bool literal = ranges.step.count == 0;
  const bool relational = ranges.opcode == OP_IF_LT_S || ranges.opcode == OP_IF_LE_S || ranges.opcode == OP_IF_LT_U ||
                          ranges.opcode == OP_IF_LE_U;
  if (!(ranges.opcode == OP_IF_NE || relational) || (relational && literal && S(ranges.step.constant) <= 0) ||
      ranges.highestWord > framed || (busy_ & (Bit(eax) | Bit(ecx) | Bit(edx) | Bit(esi) | Bit(edi))) ||
      U(in_.addrMask) >= 0x80000000u) {
    return false;
  }
  return !ranges.stores || std::all_of(ranges.wordsRead.begin(), ranges.wordsRead.end(),
                                       [this](int32_t word) { return KeptIndex(word, false) >= 0; });
}

// `value` (vm_looprange.h) into dst from the loop's words as they are where control enters it:
// kept words from their registers, the others from the frame. `temp` is free.
void Codegen::LoadLinear(Gpr dst, const vmlinear_t& value, Gpr temp) {
  int t = 0;
  const int kept = value.count > 0 && value.factors[0] == 1 ? KeptIndex(value.words[0], false) : -1;
  if (kept >= 0 && !kept_[kept].isFloat) {
    // (the first term a kept word's register: the constant added to it)
    as_.lea(dst, kept_[kept].reg.As(8) + S(value.constant));
    t = 1;
  } else {
    as_.mov(dst, static_cast<int64_t>(value.constant));
  }
  for (; t < value.count; t++) {
    const int kept = KeptIndex(value.words[t], false);
    const int32_t factor = static_cast<int32_t>(value.factors[t]);
    Gpr source = temp;
    if (kept >= 0 && !kept_[kept].isFloat) {
      source = kept_[kept].reg;
    } else if (kept >= 0) {
      as_.movd(temp, kept_[kept].xmm);
    } else if (factor == 1) {
      as_.add(dst, FrameWord(value.words[t]));
      continue;
    } else {
      as_.mov(temp, FrameWord(value.words[t]));
    }
    if (factor == 1) {
      as_.add(dst, source);
    } else {
      as_.imul(temp, source, factor);
      as_.add(dst, temp);
    }
  }
}

// The passes after the first into rax (below 2^32 + 1), from the branch back's operands;
// where they cannot be counted (a step that does not divide the distance, which the counter
// then wraps past; one that moves it past the compare's range; a word's step of 0), a jump to
// `fails`.
void Codegen::CountPasses(const vmlooprange_t& ranges, std::vector<int32_t>* fails) {
  auto fail = [this, fails](Cond condition) {
    as_.j(condition, as_.Offset());
    fails->push_back(as_.Offset() - 4);
  };
  LoadLinear(eax, ranges.counter, esi);
  LoadLinear(ecx, ranges.bound, esi);
  const bool literal = ranges.step.count == 0;
  const int32_t step = S(ranges.step.constant);
  if (ranges.opcode == OP_IF_NE && literal) {
    // (the distance the counter moves, in the step's direction, in ecx)
    if (step > 0) {
      as_.sub(ecx, eax);
    } else {
      as_.sub(eax, ecx);
      as_.mov(ecx, eax);
    }
    const uint32_t magnitude = step > 0 ? U(step) : 0u - U(step);
    as_.mov(eax, ecx);
    if (std::has_single_bit(magnitude)) {
      if (magnitude > 1) {
        as_.and_(eax, S(magnitude - 1));
        fail(Cond::NE);
        as_.mov(eax, ecx);
        as_.shr(eax, std::countr_zero(magnitude));
      }
      return;
    }
    as_.xor_(edx, edx);
    as_.mov(ecx, static_cast<int64_t>(magnitude));
    as_.div(ecx);
    as_.test(edx, edx);
    fail(Cond::NE);
    return;
  }
  // (a word's step not 0, into esi; one above 2^31 moves the counter past the compare's
  // range in a pass, as the last test finds, and IF_NE's distance is divided unsigned)
  auto loadStep = [&] {
    LoadLinear(esi, ranges.step, edx);
    if (!literal) {
      as_.test(esi, esi);
      fail(Cond::E);
    }
  };
  if (ranges.opcode == OP_IF_NE) {
    as_.sub(ecx, eax);
    loadStep();
    as_.mov(eax, ecx);
    as_.xor_(edx, edx);
    as_.div(esi);
    as_.test(edx, edx);
    fail(Cond::NE);
    return;
  }
  // Round again while counter < bound (or <=): none more where the first pass's value does
  // not, else the distance (less 1 where strict) over the step, plus 1; the counter's value
  // then must not pass the compare's range.
  const bool isSigned = ranges.opcode == OP_IF_LT_S || ranges.opcode == OP_IF_LE_S;
  const bool strict = ranges.opcode == OP_IF_LT_S || ranges.opcode == OP_IF_LT_U;
  Label none, counted;
  as_.cmp(eax, ecx);
  as_.j(isSigned ? (strict ? Cond::GE : Cond::G) : (strict ? Cond::AE : Cond::A), none);
  as_.sub(ecx, eax);
  if (strict) {
    as_.sub(ecx, 1);
  }
  as_.mov(edi, eax);
  loadStep();
  as_.mov(eax, ecx);
  as_.xor_(edx, edx);
  as_.div(esi);
  as_.add(rax, 1);
  as_.mov(rdx, rsi);
  as_.imul(rdx, rax);
  if (isSigned) {
    as_.shl(rdi, 32);
    as_.sar(rdi, 32);
    as_.add(rdx, rdi);
    as_.cmp(rdx, INT32_MAX);
    fail(Cond::G);
  } else {
    as_.add(rdx, rdi);
    as_.shr(rdx, 32);
    fail(Cond::NE);
  }
  as_.jmp(counted);
  as_.Bind(none);
  as_.xor_(eax, eax);
  as_.Bind(counted);
}

// Where control enters a loop whose accesses follow from its words (VM_LoopRanges) and the
// test of its head's depth passed: the passes (CountPasses), then of every access its first
// and last address, in 64 bits, against the kept words' floor (which lies inside the image;
// an address below 0 is above it unsigned). Each way out of the test goes in `fails`.
void Codegen::TestRanges(const vmlooprange_t& ranges, std::vector<int32_t>* fails) {
  auto fail = [this, fails](Cond condition) {
    as_.j(condition, as_.Offset());
    fails->push_back(as_.Offset() - 4);
  };
  CountPasses(ranges, fails);
  for (const vmrangeaccess_t& access : ranges.accesses) {
    if (access.word >= 0 && std::none_of(storeDisplacements_, storeDisplacements_ + storeDisplacementCount_,
                                         [&access](const StoreDisplacement& d) {
                                           return d.word == access.word && d.displacement == access.displacement;
                                         })) {
      continue;  // (the store's code adds the literal in 32 bits)
    }
    LoadLinear(ecx, access.address, esi);
    const bool literal = access.stride.count == 0;
    const int32_t stride = S(access.stride.constant);
    if (!literal || stride <= 0) {
      as_.cmp(rcx, qword_ptr[kRun + kRunKeptFloor]);  // (the first; for a stride above 0, the lowest)
      fail(Cond::AE);
    }
    if (literal && stride == 0) {
      continue;
    }
    if (literal) {
      as_.imul(rdx, rax, stride);
    } else {
      LoadLinear(edx, access.stride, esi);
      as_.shl(rdx, 32);
      as_.sar(rdx, 32);
      as_.imul(rdx, rax);
    }
    as_.add(rdx, rcx);
    as_.cmp(rdx, qword_ptr[kRun + kRunKeptFloor]);
    fail(Cond::AE);
  }
}

// Before instruction i is translated: what the code before held that i cannot take over (a
// masked pointer control does not run straight on with, values held for a call or a read
// already passed, field groups that ended) is let go, and a span's state is taken back.
void Codegen::ReleaseBefore(int32_t i) {
  if (masked_.active && !RunsStraightOn(i)) {
    DropMasked();
  }
  if (rootArgument_.held && i > rootArgument_.call) {
    rootArgument_.held = false;
    FreeXmm(rootArgument_.xmm);
  }
  if (heldFloat_.held && i > heldFloat_.read) {
    heldFloat_.held = false;
    FreeXmm(heldFloat_.xmm);
  }
  DropEndedGroups(i);
  RejoinSpan(i);
}

// What the ordinary code does before it translates instruction i, but for entry points.
void Codegen::FastLoopStep(int32_t i) {
  ReleaseBefore(i);
  carryInto_ = -1;  // (the copy takes every entry point in the run-time form)
}

// The copy of the loop, from the state past its head's check: every instruction as the
// ordinary code translates it, entry points in the run-time form with nothing remembered.
// Gives whether it was placed and leaves the ordinary code's way (else it is to be taken out).
bool Codegen::PlaceFastLoop(const FastLoop& fast) {
  const vmloop_t& loop = *fast.loop;
  Restore(fast.state);
  FindStoreDisplacements(loop);
  masked_.active = false;
  rootArgument_.held = false;
  heldFloat_.held = false;
  proven_.active = false;
  fast_ = true;
  readsProven_ = fast.readsProven;
  readsSpoiled_ = false;
  std::vector<ReturnEntry> carriedEntries;
  int32_t i = loop.first;
  while (i <= loop.last) {
    const size_t at = static_cast<size_t>(i);
    const bool carried = carryInto_ == i && in_.targets[at] && !backTargets_[at] && deferred_ > 0 &&
                         stack_[deferred_ - 1].kind == Kind::Reg;
    FastLoopStep(i);
    bool notNegative = false;
    if (carried) {
      // (as the ordinary code: the value stays in its register, jumps here take it there)
      notNegative = depthChecked_ && checkedLow_ <= DepthNow();
      FlushBelowCarriedTop();
      depthMoved_ = 0;
      depthChecked_ = false;
    } else if (i != loop.first && in_.targets[at]) {
      Flush();
      Forget();
      depthMoved_ = 0;
      depthChecked_ = false;
    }
    if (in_.targets[at] && !carried) {
      fastCode_[at] = as_.Offset();
    }
    current_ = i;
    if (i != loop.first && VM_IsCheckPoint(in_.targets, at)) {
      CheckDepth(notNegative);
    }
    if (carried) {
      carriedEntries.push_back(CarriedEntry(i));
    }
    i += Step(i);
  }
  fast_ = false;
  const int ends = in_.instrs[static_cast<size_t>(loop.last)].opcode;
  if (readsSpoiled_ || i != loop.last + 1 || (pendingSpan_ >= 0 && spans_[static_cast<size_t>(pendingSpan_)].limit > loop.last) ||
      !(ends == OP_GOTO || ends == OP_LEAVE || LeaveFastLoop(i))) {
    return false;
  }
  // (jumps to an entry point the code before runs on into with a value in a register)
  for (const ReturnEntry& entry : carriedEntries) {
    fastCode_[static_cast<size_t>(entry.instruction)] = as_.Offset();
    TakeCarriedAndResume(entry);
  }
  return true;
}

// The copy's way on past the loop's last instruction, as the ordinary code's: to an entry point
// there, or on to the ordinary code where it translates that instruction in the same state.
bool Codegen::LeaveFastLoop(int32_t next) {
  if (next < count_) {
    FastLoopStep(next);
  }
  LeaveLoop();
  if (next >= count_ || in_.targets[static_cast<size_t>(next)]) {
    Flush();
    Forget();
    JumpTo(next);
    return true;
  }
  current_ = next;
  if (VM_IsCheckPoint(in_.targets, static_cast<size_t>(next))) {
    CheckDepth();
  }
  const auto it = std::lower_bound(snapshots_.begin(), snapshots_.end(), next,
                                   [](const Snapshot& s, int32_t n) { return s.instruction < n; });
  if (deferred_ != 0 || pendingSpan_ >= 0 || it == snapshots_.end() || it->instruction != next ||
      !SameState(*it, TakeSnapshot(next))) {
    return false;
  }
  as_.jmp(it->code);
  return true;
}

// The loops' copies, after the code; a copy that cannot rejoin the ordinary code goes, and its
// test then goes on into the ordinary code.
void Codegen::EmitFastLoops() {
  if (fastLoops_.empty()) {
    return;
  }
  SavedState after;
  Save(&after);
  for (const FastLoop& fast : fastLoops_) {
    as_.Align(16);
    const int32_t start = as_.Offset();
    const size_t fixups = fixups_.size(), reloads = reloadStubs_.size(), stores = storeStubs_.size();
    const size_t writeBacks = writeBackStubs_.size(), keptAccesses = keptAccessStubs_.size();
    const size_t fieldStubs = fieldStubs_.size(), hostStubs = hostStackStubs_.size();
    const size_t constants = constantUses_.size(), tables = switchTables_.size(), hops = threadExits_.size();
    const size_t spans = spans_.size(), spanStates = spanStates_.size(), failedSpans = failedSpans_.size();
    const bool placed = PlaceFastLoop(fast);
    fast_ = false;
    readsProven_ = false;
    Restore(after);
    pendingSpan_ = -1;
    masked_.active = false;
    rootArgument_.held = false;
    heldFloat_.held = false;
    if (placed) {
      as_.PatchRel32(fast.at, start);
      continue;
    }
    as_.Truncate(start);
    fixups_.resize(fixups);
    reloadStubs_.resize(reloads);
    storeStubs_.resize(stores);
    writeBackStubs_.resize(writeBacks);
    keptAccessStubs_.resize(keptAccesses);
    fieldStubs_.resize(fieldStubs);
    hostStackStubs_.resize(hostStubs);
    constantUses_.resize(constants);
    switchTables_.resize(tables);
    threadExits_.resize(hops);
    spans_.resize(spans);
    spanStates_.resize(spanStates);
    failedSpans_.resize(failedSpans);
    for (int32_t j = fast.loop->first; j <= fast.loop->last; j++) fastCode_[static_cast<size_t>(j)] = -1;
    as_.PatchRel32(fast.at, fast.at + 4);
  }
}

void VM_GenerateCode(const vmcodegeninput_t& in, vmcodegenoutput_t* out) {
  constexpr int kSpanAttempts = 3;  // translations with groups across stores at most
  bool copies = true, proven = true;
  std::vector<uint8_t> noSpan(in.instrs.size(), 0), noProven(in.instrs.size(), 0);
  for (int attempt = 0;; attempt++) {
    Codegen generator(in, out);
    generator.copiesAllowed_ = copies;
    generator.provenAllowed_ = proven;
    generator.noProven_ = noProven;
    generator.spansAllowed_ = attempt < kSpanAttempts;
    generator.noSpan_ = noSpan;
    generator.Generate();
    if (!generator.copiesFailed_ && generator.failedSpans_.empty() && generator.failedProven_.empty()) {
      return;
    }
    // (a slow copy not placed, or a copy's way back to the ordinary code where slow copies
    // were placed: without those first)
    if (!generator.failedProven_.empty() || (proven && generator.copiesFailed_ && generator.slowCopies_ > 0)) {
      for (const int32_t first : generator.failedProven_) noProven[static_cast<size_t>(first)] = 1;
      proven = proven && !generator.copiesFailed_;
      *out = vmcodegenoutput_t{};
      continue;
    }
    // (a copy of a loop's code, or a group's other code, did not match the code it went on
    // to: none of them this time)
    copies = copies && !generator.copiesFailed_;
    for (const int32_t first : generator.failedSpans_) noSpan[static_cast<size_t>(first)] = 1;
    *out = vmcodegenoutput_t{};
  }
}
