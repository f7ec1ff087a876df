// The bytecode interpreter. Code is decoded once into one cell per instruction holding the
// address of its handler and its operands (direct threading), with common pairs and runs
// fused into one handler (a literal and the operation or branch that takes it, a frame address
// and the read of the local, ...). Instruction numbers are cell indexes, so calls and jumps
// need no table; a fused handler reads the operands of the instructions it runs from their
// own cells.
// The top of the operand stack lives in a local, the rest in a plain array whose depth is
// checked at the points vm_decode.h names: a check point's cell has the handler's checking
// entry. A run fused across a check point that is not an entry point checks there at its
// start, from the depth its first instructions reach it with (SpanningCheck). Loads and stores are masked to the image, program-stack accesses stay inside it, and
// every jump lands on an entry point. The fused handlers and ARGUMENT reach a frame word
// without the mask while it lies inside the image (an offset up to `room`), and masked past
// it; they are given only offsets for which both name the same bytes (FrameOffsetAligned).
#include "common/vm/vm_interp.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/error.h"
#include "common/memory/hunk.h"
#include "common/print.h"
#include "common/vm/vm_decode.h"
#include "common/vm/vm_local.h"
#include "common/vm/vm_opcodes.h"

namespace {

float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t AsBits(float value) { return std::bit_cast<uint32_t>(value); }

// Float to integer, truncating; NaN and values outside the int32 range give 0x80000000, the
// value x86 conversion instructions give, instead of undefined behaviour.
uint32_t FloatToInt(uint32_t bits) {
  const float f = AsFloat(bits);
  if (f >= -2147483648.0f && f < 2147483648.0f) {
    return static_cast<uint32_t>(static_cast<int32_t>(f));
  }
  return 0x80000000u;
}

// When both operands are NaN the processor answers with the first one, quieted. C++ leaves
// NaN payloads open and lets the compiler swap the operands of an addition or a
// multiplication, so that case is spelled out: every build (and the compiled code, which
// computes N op T) gives the same bits.
// A result that is a number came from two numbers, so only a NaN result looks at the operands.
bool IsNan(uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }
uint32_t CommutativeFloat(uint32_t n, uint32_t t, float result) {
  if (result == result) [[likely]] {
    return AsBits(result);
  }
  return IsNan(n) && IsNan(t) ? (n | 0x00400000u) : AsBits(result);
}

}  // namespace

void VM_ProgramCounterError(const char* instruction) {
  Com_RaiseError(ERRC_DROP, "VM program counter out of range in %s", instruction);
}

void VM_StackOverflowError(const vm_t* vm) {
  Com_RaiseError(ERRC_DROP, "VM: program stack overflow in %s", vm->moduleName);
}

void VM_StackRangeError(const char* instruction) {
  Com_RaiseError(ERRC_DROP, "VM: program stack out of range in %s", instruction);
}

void VM_DivisionError() { Com_RaiseError(ERRC_DROP, "VM: division by zero"); }

void VM_CodeEndError(const vm_t* vm) { Com_RaiseError(ERRC_DROP, "VM: %s ran past the end of its code", vm->moduleName); }

void VM_RunLimitError(const vm_t* vm) { Com_RaiseError(ERRC_DROP, "VM: %s reached its run limit", vm->moduleName); }

void VM_NotATargetError(const vm_t* vm, int32_t instruction) {
  Com_RaiseError(ERRC_DROP, "VM: %s jumped to instruction %d, which is not a jump target", vm->moduleName, instruction);
}

void VM_OperandStackError(const vm_t* vm) {
  Com_RaiseError(ERRC_DROP, "VM: operand stack out of range in %s", vm->moduleName);
}

[[gnu::noinline]] void VM_BlockCopy(const vm_t* vm, uint32_t destination, uint32_t source, int32_t count) {
  const int64_t mask = vm->addrMask;
  const int64_t src = source & mask;
  const int64_t dst = destination & mask;
  int64_t n = ((src + count) & mask) - src;
  if (n <= 0) {
    return;
  }
  n = ((dst + n) & mask) - dst;
  if ((src | dst | n) & 3) {
    Com_Print("^3Warning: OP_BLOCK_COPY not dword aligned\n");
  }
  if (n > 0) {
    memmove(vm->dataImage + dst, vm->dataImage + src, static_cast<size_t>(n));
  }
}


namespace {

// The handlers, one per opcode and per fused pair. Each has two entries: h_<name> runs the
// instruction, c_<name> (for check points) checks the operand-stack depth first.
#define VM_PLAIN_HANDLERS(X)                                                                                    \
  X(nothing) X(breakpoint) X(enter) X(leave) X(call) X(push_undef) X(drop) X(literal) X(frame_addr) X(goto_op) \
  X(if_eq) X(if_ne) X(if_lt_s) X(if_le_s) X(if_gt_s) X(if_ge_s) X(if_lt_u) X(if_le_u) X(if_gt_u) X(if_ge_u)   \
  X(if_eq_f) X(if_ne_f) X(if_lt_f) X(if_le_f) X(if_gt_f) X(if_ge_f) X(read8) X(read16) X(read32) X(write8)     \
  X(write16) X(write32) X(argument) X(block_copy) X(extend8) X(extend16) X(ineg) X(iadd) X(isub) X(idiv)       \
  X(udiv) X(imod) X(umod) X(imul) X(and_op) X(or_op) X(xor_op) X(not_op) X(shl) X(sar) X(shr) X(fneg) X(fadd)  \
  X(fsub) X(fdiv) X(fmul) X(itof) X(ftoi) X(code_end)
// A literal and the operation that takes it as T; a literal and the integer branch comparing
// with it; a frame address and its READ32; a literal address and its READ32; the literal
// and the CALL of the module's square-root system call. Longer runs around a local's read
// (FRAME_ADDR, READ32): the read and the operation that takes it as T; the read, a literal
// and IADD, also with the READ32 of that address or the ARGUMENT that stores the sum; two
// reads; the read, a literal and the integer branch comparing them; a literal added to or
// subtracted from a local in place (FRAME_ADDR k, FRAME_ADDR k, READ32, LITERAL, IADD or
// ISUB, WRITE32); the read and the ARGUMENT that copies it; an ARGUMENT and the next read of
// a local. A literal, IADD and READ32 or READ8: a field's read. A literal and the GOTO or
// ARGUMENT that takes it; a literal and the CALL of that procedure. A frame address, a
// literal and IF_GE_U comparing them (a procedure's check of its stack room). A local's read
// and the READ32 through it, the WRITE32 of it, the integer branch comparing the value below
// with it, or a literal and AND or a shift; a WRITE32 and the next local read. A literal and
// the WRITE8 or WRITE32 that stores it. Another local added to or subtracted from a local in
// place (FRAME_ADDR k, FRAME_ADDR k, READ32, FRAME_ADDR j, READ32, IADD or ISUB, WRITE32).
// The ARGUMENT that stores the result of a literal and IADD, AND, XOR or a shift, of IADD or
// XOR, or of a READ32 through a local. Float products of the value on top and a word read
// at a local's address (plus a literal); FADD or FMUL of a local; FADD and the ARGUMENT that
// stores the sum. An ARGUMENT whose frame word is reached unmasked. Around a local plus a
// literal (FRAME_ADDR, READ32, LITERAL, IADD): a literal byte stored there, the byte there
// read, also with the ARGUMENT that stores it; the word there compared with another local and
// branched on; the words at two such addresses multiplied (a float product of two fields).
// A local copied to another (FRAME_ADDR k, FRAME_ADDR j, READ32, WRITE32). ENTER and the
// procedure's stack-room check. Two locals' reads and the operation that takes them (IADD,
// ISUB, IMUL, XOR, FADD, FSUB, FMUL; IMUL and the IADD that adds the product) or the integer
// branch comparing them. The word a local points to stored with ARGUMENT, then a local
// compared with a literal and branched on (a list followed).
// A local plus a literal stored with ARGUMENT, then a local compared with a literal and
// branched on (a loop's step and test); two such stores. A value's low bits masked, negated
// and masked again (LITERAL, AND, INEG, LITERAL, AND), of the value on top or of a local's
// read. A jump through a table of GOTOs at a local shifted plus a literal (a switch). Two
// locals' sum stored with ARGUMENT; the float product of the words two locals point to; two
// FADDs, also with the ARGUMENT that stores the sum, or after a local's read; a local added to
// the value on top and stored with ARGUMENT; DROP and a literal; a local stored through
// another; a literal minus the word a local points to; the word a local points to added to
// the value on top and stored with ARGUMENT. FADD or FSUB of two fields or of the words two
// locals point to; FADD, FSUB or FMUL and the WRITE32 that stores the result. A literal's CALL
// of a procedure that begins with ENTER, also with its stack-room check, and the callee's
// ENTER (and check) run with the call (prepared after the cells, from the callee's cell).
// PUSH_UNDEF and LEAVE. A local and a literal XORed; a local's bits tested (a local and a literal
// ANDed, compared with a literal by IF_EQ or IF_NE); a product added to a sum and stored with
// WRITE32; a switch's bounds check (a local, a literal and IF_GE_U) and its jump. A switch's
// jump that lands on a table entry (LITERAL, GOTO) runs the entry's GOTO too. The float
// operations of two fields or two words read through locals with the WRITE32 that stores the
// result at the address below. The float product of a local and the word another local points
// to (plus a literal); a local added to the value on top and stored with ARGUMENT (the steps of
// sums over columns computed side by side). That product added to a local and stored with
// ARGUMENT (a sum's whole step). A field's word stored with ARGUMENT. A conditional value as the
// translator writes it: a literal, a local compared with a literal and branched on past DROP and
// another literal, to the ARGUMENT that stores the value (run with the ARGUMENT's check). The
// value on top plus the word a local points to, stored with WRITE32 at the address below it.
// The byte a local points to stored with ARGUMENT. A local compared with a literal by IF_LT_F or
// IF_GT_F (a float clamp's tests) and branched on. A literal less the word a local points to,
// stored with ARGUMENT.
#define VM_FUSED_HANDLERS(X)                                                                             \
  X(lit_iadd) X(lit_isub) X(lit_imul) X(lit_and) X(lit_or) X(lit_xor) X(lit_shl) X(lit_shr) X(lit_sar)   \
  X(lit_if_eq) X(lit_if_ne) X(lit_if_lt_s) X(lit_if_le_s) X(lit_if_gt_s) X(lit_if_ge_s) X(lit_if_lt_u) \
  X(lit_if_le_u) X(lit_if_gt_u) X(lit_if_ge_u) X(local_read32) X(lit_read32) X(sqrt_call)                \
  X(local_iadd) X(local_isub) X(local_imul) X(local_and) X(local_or) X(local_xor) X(local_lit_iadd)      \
  X(local_pair) X(lit_iadd_read32) X(local_lit_read32) X(local_lit_store) X(local_add_in_place)          \
  X(local_if_eq) X(local_if_ne) X(local_if_lt_s) X(local_if_le_s) X(local_if_gt_s) X(local_if_ge_s)      \
  X(local_if_lt_u) X(local_if_le_u) X(local_if_gt_u) X(local_if_ge_u) X(lit_goto) X(lit_argument)      \
  X(local_store) X(argument_local) X(lit_iadd_read8) X(lit_call) X(frame_lit_if_ge_u) X(local_deref)     \
  X(write32_local) X(local_write32) X(local_lit_and) X(local_lit_shl) X(local_lit_shr) X(local_lit_sar)  \
  X(local_top_if_eq) X(local_top_if_ne) X(local_top_if_lt_s) X(local_top_if_le_s) X(local_top_if_gt_s)   \
  X(local_top_if_ge_s) X(local_top_if_lt_u) X(local_top_if_le_u) X(local_top_if_gt_u) X(local_top_if_ge_u) \
  X(lit_write8) X(lit_write32) X(local_add_local) X(lit_iadd_argument) X(lit_and_argument)              \
  X(lit_xor_argument) X(lit_shl_argument) X(lit_shr_argument) X(local_deref_argument) X(iadd_argument)  \
  X(xor_argument) X(local_lit_read32_fmul) X(local_deref_fmul) X(local_fadd) X(local_fmul) X(fadd_argument) \
  X(frame_argument) X(local_lit_write8) X(local_lit_read8) X(local_lit_read8_argument) X(local_copy)          \
  X(enter_room_check) X(local_pair_iadd) X(local_pair_isub) X(local_pair_imul) X(local_pair_xor)            \
  X(local_pair_fadd) X(local_pair_fsub) X(local_pair_fmul) X(local_pair_imul_iadd) X(local_fields_fmul)     \
  X(local_pair_if_eq) X(local_pair_if_ne) X(local_pair_if_lt_s) X(local_pair_if_le_s) X(local_pair_if_gt_s) \
  X(local_pair_if_ge_s) X(local_pair_if_lt_u) X(local_pair_if_le_u) X(local_pair_if_gt_u) X(local_pair_if_ge_u) \
  X(local_field_if_eq) X(local_field_if_ne) X(local_field_if_lt_s) X(local_field_if_le_s)                   \
  X(local_field_if_gt_s) X(local_field_if_ge_s) X(local_field_if_lt_u) X(local_field_if_le_u)               \
  X(local_field_if_gt_u) X(local_field_if_ge_u) X(local_follow_if_eq) X(local_follow_if_ne)                 \
  X(local_follow_if_lt_s) X(local_follow_if_le_s) X(local_follow_if_gt_s) X(local_follow_if_ge_s)           \
  X(local_follow_if_lt_u) X(local_follow_if_le_u) X(local_follow_if_gt_u) X(local_follow_if_ge_u)        \
  X(local_step_if_eq) X(local_step_if_ne) X(local_step_if_lt_s) X(local_step_if_le_s) X(local_step_if_gt_s) \
  X(local_step_if_ge_s) X(local_step_if_lt_u) X(local_step_if_le_u) X(local_step_if_gt_u)                   \
  X(local_step_if_ge_u) X(local_lit_store2) X(lit_and_neg_and) X(local_lit_and_neg_and) X(local_jump)       \
  X(local_pair_iadd_argument) X(local_derefs_fmul) X(fadd2) X(fadd2_argument) X(local_fadd2)                \
  X(local_iadd_argument) X(drop_literal) X(local_pair_write32) X(lit_local_deref_fsub)                      \
  X(local_deref_fadd_argument) X(local_fields_fadd) X(local_fields_fsub) X(local_derefs_fadd)              \
  X(local_derefs_fsub) X(fadd_write32) X(fsub_write32) X(fmul_write32) X(lit_call_enter)                    \
  X(lit_call_enter_check) X(push_undef_leave) X(local_lit_xor) X(local_bit_if_eq) X(local_bit_if_ne)          \
  X(local_pair_imul_iadd_write32) X(local_switch) X(local_fields_fadd_write32) X(local_fields_fsub_write32)      \
  X(local_fields_fmul_write32) X(local_derefs_fadd_write32) X(local_derefs_fsub_write32)                      \
  X(local_derefs_fmul_write32) X(local_times_deref) X(local_times_field) X(local_fadd_argument)              \
  X(local_times_deref_fadd_argument) X(local_times_field_fadd_argument) X(local_lit_read32_argument)          \
  X(local_select_if_eq) X(local_select_if_ne) X(local_select_if_lt_s) X(local_select_if_le_s)                \
  X(local_select_if_gt_s) X(local_select_if_ge_s) X(local_select_if_lt_u) X(local_select_if_le_u)            \
  X(local_select_if_gt_u) X(local_select_if_ge_u) X(local_deref_fadd_write32) X(local_deref8_argument) \
  X(local_if_lt_f) X(local_if_gt_f) X(lit_local_deref_fsub_argument)
#define VM_ALL_HANDLERS(X) VM_PLAIN_HANDLERS(X) VM_FUSED_HANDLERS(X)

enum handlerid_t : uint8_t {
#define VM_HANDLER_ID(name) H_##name,
  VM_ALL_HANDLERS(VM_HANDLER_ID)
#undef VM_HANDLER_ID
  H_COUNT
};

// Opcodes the preparation gives to a frame address or an ARGUMENT whose frame word cannot be
// reached unmasked (FrameOffsetAligned): no fused run takes them, and they run masked.
constexpr uint8_t kMaskedFrameAddr = VM_OPCODE_COUNT;
constexpr uint8_t kMaskedArgument = VM_OPCODE_COUNT + 1;

// The plain handler of each opcode (opcodes above the set do nothing).
handlerid_t PlainHandler(int opcode) {
  static const handlerid_t kHandlers[VM_OPCODE_COUNT] = {
      H_nothing, H_nothing, H_breakpoint, H_enter, H_leave, H_call, H_push_undef, H_drop, H_literal, H_frame_addr,
      H_goto_op, H_if_eq, H_if_ne, H_if_lt_s, H_if_le_s, H_if_gt_s, H_if_ge_s, H_if_lt_u, H_if_le_u, H_if_gt_u,
      H_if_ge_u, H_if_eq_f, H_if_ne_f, H_if_lt_f, H_if_le_f, H_if_gt_f, H_if_ge_f, H_read8, H_read16, H_read32,
      H_write8, H_write16, H_write32, H_frame_argument, H_block_copy, H_extend8, H_extend16, H_ineg, H_iadd, H_isub,
      H_idiv, H_udiv, H_imod, H_umod, H_imul, H_imul, H_and_op, H_or_op, H_xor_op, H_not_op,
      H_shl, H_sar, H_shr, H_fneg, H_fadd, H_fsub, H_fdiv, H_fmul, H_itof, H_ftoi,
  };
  if (opcode == kMaskedFrameAddr || opcode == kMaskedArgument) {
    return opcode == kMaskedFrameAddr ? H_frame_addr : H_argument;
  }
  return opcode < VM_OPCODE_COUNT ? kHandlers[opcode] : H_nothing;
}

// The fused handler for instruction `first` followed by `second`, or H_COUNT for none.
handlerid_t FusedHandler(const vm_t* vm, const vminstr_t& first, const vminstr_t& second) {
  if (first.opcode == OP_LITERAL && second.opcode == OP_CALL) {
    if (first.operand >= 0) {
      return H_lit_call;
    }
    const bool isSqrt = vm->sqrtCall >= 0 && first.operand == -1 - vm->sqrtCall;
    return isSqrt ? H_sqrt_call : H_COUNT;
  }
  if (first.opcode == OP_FRAME_ADDR) {
    return second.opcode == OP_READ32 ? H_local_read32 : H_COUNT;
  }
  if (first.opcode != OP_LITERAL) {
    return H_COUNT;
  }
  switch (second.opcode) {
    case OP_IADD: return H_lit_iadd;
    case OP_ISUB: return H_lit_isub;
    case OP_IMUL:
    case OP_UMUL: return H_lit_imul;
    case OP_AND: return H_lit_and;
    case OP_OR: return H_lit_or;
    case OP_XOR: return H_lit_xor;
    case OP_SHL: return H_lit_shl;
    case OP_SHR: return H_lit_shr;
    case OP_SAR: return H_lit_sar;
    case OP_READ32: return H_lit_read32;
    case OP_GOTO: return H_lit_goto;
    case OP_WRITE8: return H_lit_write8;
    case OP_WRITE32: return H_lit_write32;
    case OP_ARGUMENT: return H_lit_argument;
    default:
      if (second.opcode >= OP_IF_EQ && second.opcode <= OP_IF_GE_U) {
        return static_cast<handlerid_t>(H_lit_if_eq + (second.opcode - OP_IF_EQ));
      }
      return H_COUNT;
  }
}

struct interpcell_t {
  const void* handler;
  int32_t a;  // the operand; a branch's target instruction; CALL: the byte offset after it
  int32_t b;  // a fused pair: the second instruction's operand
};

// The prepared code of a module (vm->code), in one hunk block.
struct interpcode_t {
  interpcell_t* cells;     // one per instruction, then the end of the code
  int32_t* returnTargets;  // per bytecode byte: the entry point beginning there, or -1
  uint8_t* entries;        // per instruction: 1 for an entry point
  int8_t* spanDepths;      // per instruction beginning a run across a check point: what the
                           // run's instructions before it add to the operand stack's depth
};

struct handlertables_t {
  const void* const* plain;
  const void* const* checked;
  const void* const* spanning;
};

// Runs one call of a prepared module; with a null module it only hands out the handler tables.
int32_t Execute(vm_t* vm, const int32_t* args, handlertables_t* tables) {
#define VM_PLAIN_LABEL(name) &&h_##name,
#define VM_CHECKED_LABEL(name) &&c_##name,
#define VM_SPANNING_LABEL(name) &&s_##name,
  static const void* const plain[H_COUNT] = {VM_ALL_HANDLERS(VM_PLAIN_LABEL)};
  static const void* const checked[H_COUNT] = {VM_ALL_HANDLERS(VM_CHECKED_LABEL)};
  static const void* const spanning[H_COUNT] = {VM_ALL_HANDLERS(VM_SPANNING_LABEL)};
#undef VM_PLAIN_LABEL
#undef VM_CHECKED_LABEL
#undef VM_SPANNING_LABEL
  if (!vm) {
    tables->plain = plain;
    tables->checked = checked;
    tables->spanning = spanning;
    return 0;
  }

  VM_SetDebugLevel(0);
  uint8_t* const image = vm->dataImage;
  const uint32_t mask = static_cast<uint32_t>(vm->addrMask);
  const uint32_t mask16 = mask & ~1u;
  const uint32_t mask32 = mask & ~3u;
  const interpcode_t* const prepared = static_cast<const interpcode_t*>(vm->code);
  const interpcell_t* const cells = prepared->cells;
  const int32_t* const returnTargets = prepared->returnTargets;
  const uint8_t* const entries = prepared->entries;
  const int8_t* const spanDepths = prepared->spanDepths;
  const uint32_t instrCount = static_cast<uint32_t>(vm->instrCount);
  const uint32_t codeLength = static_cast<uint32_t>(vm->codeLength);

  // The program stack stays between the end of the literals and this run's own frame, so
  // the frames of the calls that led here stay intact and every access is inside the image.
  const int32_t stackBottom = vm->stackBottom;
  const int32_t frameBase = vm->programStack - VM_CALL_FRAME;
  if (frameBase < stackBottom) {
    VM_StackOverflowError(vm);
  }
  const int32_t callFrame[VM_CALL_FRAME / 4] = {-1, 0, args[0], args[1], args[2], args[3],
                                            args[4], args[5], args[6], args[7], args[8], args[9]};
  memcpy(image + frameBase, callFrame, sizeof(callFrame));

  uint64_t transfersLeft = vm->runLimit ? vm->runLimit : UINT64_MAX;
  uint32_t stack[VM_STACK_SLOTS] = {};
  uint32_t* const base = stack + VM_STACK_MARGIN;
  uint32_t* sp = base;  // the value below the top is sp[-1]; the depth is sp - base
  uint32_t top = 0;
  int32_t programStack = frameBase;
  // Frame word k of the current frame: frame + k while k <= room (the word lies inside the
  // image), else the masked word, which wraps to the image's start.
  const uint32_t lastWord = static_cast<uint32_t>(vm->imageSize) - 4;
  uint8_t* frame = image + programStack;
  uint32_t room = lastWord - static_cast<uint32_t>(programStack);
  auto FrameWord = [&](uint32_t k) {
    uint32_t word;
    if (k <= room) [[likely]] {
      memcpy(&word, frame + k, 4);
    } else {
      memcpy(&word, image + ((static_cast<uint32_t>(programStack) + k) & mask), 4);
    }
    return word;
  };
  auto SetFrameWord = [&](uint32_t k, uint32_t word) {
    if (k <= room) [[likely]] {
      memcpy(frame + k, &word, 4);
    } else {
      memcpy(image + ((static_cast<uint32_t>(programStack) + k) & mask32), &word, 4);
    }
  };
  const interpcell_t* ip = cells;

#define SET_PROGRAM_STACK(value)                            \
  do {                                                      \
    programStack = (value);                                 \
    frame = image + programStack;                           \
    room = lastWord - static_cast<uint32_t>(programStack);  \
  } while (0)
// ENTER: lowers programStack by the cell's operand, down to the stack's bottom at most and
// never above this run's frame.
#define ENTER_FRAME()                                                       \
  do {                                                                      \
    const int64_t lowered = int64_t{programStack} - ip->a;                  \
    if (lowered < stackBottom) VM_StackOverflowError(vm);                   \
    if (lowered > frameBase) VM_StackRangeError("OP_ENTER");                \
    SET_PROGRAM_STACK(static_cast<int32_t>(lowered));                       \
  } while (0)
#define DISPATCH() goto* ip->handler
#define NEXT(size) \
  do {             \
    ip += (size);  \
    DISPATCH();    \
  } while (0)
// A transfer back (to the transferring instruction `from` or before it) counts against the
// run limit.
#define TRANSFER_FROM(from, instruction)                                  \
  do {                                                                    \
    const interpcell_t* const to = cells + (instruction);                 \
    if (to <= (from) && --transfersLeft == 0) VM_RunLimitError(vm);       \
    ip = to;                                                              \
    DISPATCH();                                                           \
  } while (0)
#define TRANSFER_TO(instruction) TRANSFER_FROM(ip, instruction)
#define HANDLER(name)                                                                                   \
  s_##name : if (static_cast<uint64_t>(sp - base + spanDepths[ip - cells]) > VM_OPERAND_STACK) {         \
    VM_OperandStackError(vm);                                                                           \
  }                                                                                                     \
  goto h_##name;                                                                                        \
  c_##name : if (static_cast<uint64_t>(sp - base) > VM_OPERAND_STACK) VM_OperandStackError(vm);         \
  h_##name:
#define SECOND sp[-1]
#define PUSH(value)                  \
  do {                               \
    const uint32_t pushed = (value); \
    *sp++ = top;                     \
    top = pushed;                    \
  } while (0)
#define POP() (top = *--sp)
#define POP2()   \
  do {           \
    sp -= 2;     \
    top = *sp;   \
  } while (0)
#define BINARY(expression)     \
  do {                         \
    const uint32_t n = SECOND; \
    const uint32_t t = top;    \
    top = (expression);        \
    sp--;                      \
    NEXT(1);                   \
  } while (0)
// A literal as T: the value on top is N.
#define LITERAL_BINARY(expression)                   \
  do {                                               \
    const uint32_t n = top;                          \
    const uint32_t t = static_cast<uint32_t>(ip->a); \
    top = (expression);                              \
    NEXT(2);                                         \
  } while (0)
#define FLOAT_BINARY(op) BINARY(AsBits(AsFloat(n) op AsFloat(t)))
#define FLOAT_COMMUTATIVE(op) BINARY(CommutativeFloat(n, t, AsFloat(n) op AsFloat(t)))
#define BRANCH(condition)               \
  do {                                  \
    const uint32_t n = SECOND;          \
    const uint32_t t = top;             \
    POP2();                             \
    if (condition) TRANSFER_TO(ip->a);  \
    NEXT(1);                            \
  } while (0)
#define LITERAL_BRANCH(condition)                    \
  do {                                               \
    const uint32_t n = top;                          \
    const uint32_t t = static_cast<uint32_t>(ip->a); \
    POP();                                           \
    if (condition) TRANSFER_FROM(ip + 1, ip->b);     \
    NEXT(2);                                         \
  } while (0)
#define SIGNED(v) static_cast<int32_t>(v)
// The integer branches' relations of N and T, in opcode order.
#define VM_INTEGER_RELATIONS(X)                                                              \
  X(eq, n == t) X(ne, n != t) X(lt_s, SIGNED(n) < SIGNED(t)) X(le_s, SIGNED(n) <= SIGNED(t)) \
  X(gt_s, SIGNED(n) > SIGNED(t)) X(ge_s, SIGNED(n) >= SIGNED(t)) X(lt_u, n < t) X(le_u, n <= t) \
  X(gt_u, n > t) X(ge_u, n >= t)

  DISPATCH();

HANDLER(nothing)
  NEXT(1);
HANDLER(breakpoint)
  vm->breakHits++;
  NEXT(1);
HANDLER(enter)
  ENTER_FRAME();
  NEXT(1);
// LEAVE: raises programStack by `operand` and returns to the frame's return address.
#define LEAVE_FRAME(operand, from)                                                              \
  do {                                                                                          \
    const int64_t raised = int64_t{programStack} + (operand);                                   \
    if (raised < stackBottom || raised > frameBase) VM_StackRangeError("OP_LEAVE");             \
    SET_PROGRAM_STACK(static_cast<int32_t>(raised));                                            \
    int32_t returnAddress;                                                                      \
    memcpy(&returnAddress, image + programStack, 4);                                            \
    if (returnAddress == -1) goto finished;                                                     \
    if (static_cast<uint32_t>(returnAddress) >= codeLength || returnTargets[returnAddress] < 0) { \
      VM_ProgramCounterError("OP_LEAVE");                                                       \
    }                                                                                           \
    TRANSFER_FROM(from, returnTargets[returnAddress]);                                          \
  } while (0)
HANDLER(leave)
  LEAVE_FRAME(ip->a, ip);
HANDLER(call) {
  const int32_t target = SIGNED(top);
  POP();
  memcpy(image + programStack, &ip->a, 4);
  if (target < 0) {
    PUSH(static_cast<uint32_t>(VM_BytecodeSystemCall(vm, programStack, -1 - target)));
    NEXT(1);
  }
  if (static_cast<uint32_t>(target) >= instrCount) VM_ProgramCounterError("OP_CALL");
  if (!entries[target]) VM_NotATargetError(vm, target);
  TRANSFER_TO(target);
}
HANDLER(push_undef)
  *sp++ = top;
  NEXT(1);
HANDLER(drop)
  POP();
  NEXT(1);
HANDLER(literal)
  PUSH(static_cast<uint32_t>(ip->a));
  NEXT(1);
HANDLER(frame_addr)
  PUSH(static_cast<uint32_t>(programStack) + static_cast<uint32_t>(ip->a));
  NEXT(1);
HANDLER(goto_op) {
  const uint32_t target = top;
  POP();
  if (target >= instrCount) VM_ProgramCounterError("OP_GOTO");
  if (!entries[target]) VM_NotATargetError(vm, static_cast<int32_t>(target));
  TRANSFER_TO(target);
}
HANDLER(if_eq)
  BRANCH(n == t);
HANDLER(if_ne)
  BRANCH(n != t);
HANDLER(if_lt_s)
  BRANCH(SIGNED(n) < SIGNED(t));
HANDLER(if_le_s)
  BRANCH(SIGNED(n) <= SIGNED(t));
HANDLER(if_gt_s)
  BRANCH(SIGNED(n) > SIGNED(t));
HANDLER(if_ge_s)
  BRANCH(SIGNED(n) >= SIGNED(t));
HANDLER(if_lt_u)
  BRANCH(n < t);
HANDLER(if_le_u)
  BRANCH(n <= t);
HANDLER(if_gt_u)
  BRANCH(n > t);
HANDLER(if_ge_u)
  BRANCH(n >= t);
HANDLER(if_eq_f)
  BRANCH(AsFloat(n) == AsFloat(t));
HANDLER(if_ne_f)
  BRANCH(AsFloat(n) != AsFloat(t));
HANDLER(if_lt_f)
  BRANCH(AsFloat(n) < AsFloat(t));
HANDLER(if_le_f)
  BRANCH(AsFloat(n) <= AsFloat(t));
HANDLER(if_gt_f)
  BRANCH(AsFloat(n) > AsFloat(t));
HANDLER(if_ge_f)
  BRANCH(AsFloat(n) >= AsFloat(t));
HANDLER(read8)
  top = image[top & mask];
  NEXT(1);
HANDLER(read16) {
  uint16_t value;
  memcpy(&value, image + (top & mask), 2);  // the guard tail covers the image's last byte
  top = value;
  NEXT(1);
}
HANDLER(read32)
  memcpy(&top, image + (top & mask), 4);
  NEXT(1);
HANDLER(write8)
  image[SECOND & mask] = static_cast<uint8_t>(top);
  POP2();
  NEXT(1);
HANDLER(write16) {
  const uint16_t value = static_cast<uint16_t>(top);
  memcpy(image + (SECOND & mask16), &value, 2);
  POP2();
  NEXT(1);
}
HANDLER(write32)
  memcpy(image + (SECOND & mask32), &top, 4);
  POP2();
  NEXT(1);
HANDLER(argument)
  memcpy(image + ((static_cast<uint32_t>(programStack) + static_cast<uint32_t>(ip->a)) & mask32), &top, 4);
  POP();
  NEXT(1);
HANDLER(frame_argument)
  SetFrameWord(static_cast<uint32_t>(ip->a), top);
  POP();
  NEXT(1);
HANDLER(block_copy)
  VM_BlockCopy(vm, SECOND, top, ip->a);
  POP2();
  NEXT(1);
HANDLER(extend8)
  top = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(top)));
  NEXT(1);
HANDLER(extend16)
  top = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(top)));
  NEXT(1);
HANDLER(ineg)
  top = 0u - top;
  NEXT(1);
HANDLER(iadd)
  BINARY(n + t);
HANDLER(isub)
  BINARY(n - t);
HANDLER(idiv)
  if (top == 0) VM_DivisionError();
  // INT_MIN / -1 overflows; its wrapped result is INT_MIN.
  BINARY(SIGNED(t) == -1 ? 0u - n : static_cast<uint32_t>(SIGNED(n) / SIGNED(t)));
HANDLER(udiv)
  if (top == 0) VM_DivisionError();
  BINARY(n / t);
HANDLER(imod)
  if (top == 0) VM_DivisionError();
  BINARY(SIGNED(t) == -1 ? 0u : static_cast<uint32_t>(SIGNED(n) % SIGNED(t)));
HANDLER(umod)
  if (top == 0) VM_DivisionError();
  BINARY(n % t);
HANDLER(imul)
  BINARY(n * t);
HANDLER(and_op)
  BINARY(n & t);
HANDLER(or_op)
  BINARY(n | t);
HANDLER(xor_op)
  BINARY(n ^ t);
HANDLER(not_op)
  top = ~top;
  NEXT(1);
HANDLER(shl)
  BINARY(n << (t & 31));
HANDLER(sar)
  BINARY(static_cast<uint32_t>(SIGNED(n) >> (t & 31)));
HANDLER(shr)
  BINARY(n >> (t & 31));
HANDLER(fneg)
  top = AsBits(-AsFloat(top));
  NEXT(1);
HANDLER(fadd)
  FLOAT_COMMUTATIVE(+);
HANDLER(fsub)
  FLOAT_BINARY(-);
HANDLER(fdiv)
  FLOAT_BINARY(/);
HANDLER(fmul)
  FLOAT_COMMUTATIVE(*);
HANDLER(itof)
  top = AsBits(static_cast<float>(SIGNED(top)));
  NEXT(1);
HANDLER(ftoi)
  top = FloatToInt(top);
  NEXT(1);
HANDLER(code_end)
  VM_CodeEndError(vm);

HANDLER(lit_iadd)
  LITERAL_BINARY(n + t);
HANDLER(lit_isub)
  LITERAL_BINARY(n - t);
HANDLER(lit_imul)
  LITERAL_BINARY(n * t);
HANDLER(lit_and)
  LITERAL_BINARY(n & t);
HANDLER(lit_or)
  LITERAL_BINARY(n | t);
HANDLER(lit_xor)
  LITERAL_BINARY(n ^ t);
HANDLER(lit_shl)
  LITERAL_BINARY(n << (t & 31));
HANDLER(lit_shr)
  LITERAL_BINARY(n >> (t & 31));
HANDLER(lit_sar)
  LITERAL_BINARY(static_cast<uint32_t>(SIGNED(n) >> (t & 31)));
HANDLER(lit_if_eq)
  LITERAL_BRANCH(n == t);
HANDLER(lit_if_ne)
  LITERAL_BRANCH(n != t);
HANDLER(lit_if_lt_s)
  LITERAL_BRANCH(SIGNED(n) < SIGNED(t));
HANDLER(lit_if_le_s)
  LITERAL_BRANCH(SIGNED(n) <= SIGNED(t));
HANDLER(lit_if_gt_s)
  LITERAL_BRANCH(SIGNED(n) > SIGNED(t));
HANDLER(lit_if_ge_s)
  LITERAL_BRANCH(SIGNED(n) >= SIGNED(t));
HANDLER(lit_if_lt_u)
  LITERAL_BRANCH(n < t);
HANDLER(lit_if_le_u)
  LITERAL_BRANCH(n <= t);
HANDLER(lit_if_gt_u)
  LITERAL_BRANCH(n > t);
HANDLER(lit_if_ge_u)
  LITERAL_BRANCH(n >= t);
HANDLER(local_read32)
  PUSH(FrameWord(static_cast<uint32_t>(ip->a)));
  NEXT(2);
HANDLER(lit_iadd_read32)
  memcpy(&top, image + ((top + static_cast<uint32_t>(ip->a)) & mask), 4);
  NEXT(3);
HANDLER(lit_iadd_read8)
  top = image[(top + static_cast<uint32_t>(ip->a)) & mask];
  NEXT(3);
HANDLER(lit_goto) {
  const uint32_t target = static_cast<uint32_t>(ip->a);
  if (target >= instrCount) VM_ProgramCounterError("OP_GOTO");
  if (!entries[target]) VM_NotATargetError(vm, static_cast<int32_t>(target));
  TRANSFER_FROM(ip + 1, target);
}
HANDLER(lit_call) {
  const uint32_t target = static_cast<uint32_t>(ip->a);  // not negative: no system call
  memcpy(image + programStack, &ip[1].a, 4);
  if (target >= instrCount) VM_ProgramCounterError("OP_CALL");
  if (!entries[target]) VM_NotATargetError(vm, static_cast<int32_t>(target));
  TRANSFER_FROM(ip + 1, target);
}
HANDLER(frame_lit_if_ge_u)
  if (static_cast<uint32_t>(programStack) + static_cast<uint32_t>(ip->a) >= static_cast<uint32_t>(ip[1].a)) {
    TRANSFER_FROM(ip + 2, ip[2].a);
  }
  NEXT(3);
HANDLER(lit_write8)
  image[top & mask] = static_cast<uint8_t>(ip->a);
  POP();
  NEXT(2);
HANDLER(lit_write32)
  memcpy(image + (top & mask32), &ip->a, 4);
  POP();
  NEXT(2);
HANDLER(lit_argument)
  SetFrameWord(static_cast<uint32_t>(ip[1].a), static_cast<uint32_t>(ip->a));
  NEXT(2);
HANDLER(lit_read32) {
  uint32_t value;
  memcpy(&value, image + static_cast<uint32_t>(ip->a), 4);  // masked when prepared
  PUSH(value);
  NEXT(2);
}
#define LOCAL_WORD(offset) FrameWord(static_cast<uint32_t>(offset))
#define SET_LOCAL_WORD(offset, word) SetFrameWord(static_cast<uint32_t>(offset), (word))
#define LOCAL_BINARY(expression)           \
  do {                                     \
    const uint32_t n = top;                \
    const uint32_t t = LOCAL_WORD(ip->a);  \
    top = (expression);                    \
    NEXT(3);                               \
  } while (0)
HANDLER(local_iadd)
  LOCAL_BINARY(n + t);
HANDLER(local_isub)
  LOCAL_BINARY(n - t);
HANDLER(local_imul)
  LOCAL_BINARY(n * t);
HANDLER(local_and)
  LOCAL_BINARY(n & t);
HANDLER(local_or)
  LOCAL_BINARY(n | t);
HANDLER(local_xor)
  LOCAL_BINARY(n ^ t);
HANDLER(local_lit_iadd)
  PUSH(LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b));
  NEXT(4);
HANDLER(local_lit_read32) {
  uint32_t value;
  memcpy(&value, image + ((LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b)) & mask), 4);
  PUSH(value);
  NEXT(5);
}
HANDLER(local_lit_read32_argument) {
  uint32_t value;
  memcpy(&value, image + ((LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b)) & mask), 4);
  SET_LOCAL_WORD(ip[5].a, value);
  NEXT(6);
}
HANDLER(local_lit_store) {
  const uint32_t sum = LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b);
  SET_LOCAL_WORD(ip[4].a, sum);
  NEXT(5);
}
HANDLER(local_store) {
  const uint32_t word = LOCAL_WORD(ip->a);
  SET_LOCAL_WORD(ip[2].a, word);
  NEXT(3);
}
HANDLER(argument_local)
  SET_LOCAL_WORD(ip->a, top);
  top = LOCAL_WORD(ip[1].a);
  NEXT(3);
HANDLER(local_deref)
  PUSH(0);  // the slot the local's read takes
  memcpy(&top, image + (LOCAL_WORD(ip->a) & mask), 4);
  NEXT(3);
HANDLER(write32_local)
  memcpy(image + (SECOND & mask32), &top, 4);
  sp--;
  top = LOCAL_WORD(ip[1].a);  // after the write, which may change it
  NEXT(3);
HANDLER(local_write32) {
  const uint32_t word = LOCAL_WORD(ip->a);
  memcpy(image + (top & mask32), &word, 4);
  POP();
  NEXT(3);
}
#define LOCAL_LIT_BINARY(expression)                     \
  do {                                                   \
    const uint32_t n = LOCAL_WORD(ip->a);                \
    const uint32_t t = static_cast<uint32_t>(ip->b);     \
    PUSH(expression);                                    \
    NEXT(4);                                             \
  } while (0)
HANDLER(local_lit_and)
  LOCAL_LIT_BINARY(n & t);
HANDLER(local_lit_shl)
  LOCAL_LIT_BINARY(n << (t & 31));
HANDLER(local_lit_shr)
  LOCAL_LIT_BINARY(n >> (t & 31));
HANDLER(local_lit_sar)
  LOCAL_LIT_BINARY(static_cast<uint32_t>(SIGNED(n) >> (t & 31)));
#undef LOCAL_LIT_BINARY
// FRAME_ADDR, READ32, IF: the value on top is N, the local T; the branch is the third.
#define LOCAL_TOP_BRANCH(condition)                          \
  do {                                                       \
    const uint32_t n = top;                                  \
    const uint32_t t = LOCAL_WORD(ip->a);                    \
    POP();                                                   \
    if (condition) TRANSFER_FROM(ip + 2, ip[2].a);           \
    NEXT(3);                                                 \
  } while (0)
#define LOCAL_TOP_BRANCH_HANDLER(name, relation) \
  HANDLER(local_top_if_##name)                   \
  LOCAL_TOP_BRANCH(relation);
  VM_INTEGER_RELATIONS(LOCAL_TOP_BRANCH_HANDLER)
#undef LOCAL_TOP_BRANCH_HANDLER
#undef LOCAL_TOP_BRANCH
#define STORE_ARGUMENT(value, at)                                                                    \
  do {                                                                                              \
    const uint32_t stored = (value);                                                                \
    SET_LOCAL_WORD(at, stored);                                                                     \
  } while (0)
#define LITERAL_BINARY_ARGUMENT(expression)          \
  do {                                               \
    const uint32_t n = top;                          \
    const uint32_t t = static_cast<uint32_t>(ip->a); \
    STORE_ARGUMENT(expression, ip[2].a);             \
    POP();                                           \
    NEXT(3);                                         \
  } while (0)
HANDLER(lit_iadd_argument)
  LITERAL_BINARY_ARGUMENT(n + t);
HANDLER(lit_and_argument)
  LITERAL_BINARY_ARGUMENT(n & t);
HANDLER(lit_xor_argument)
  LITERAL_BINARY_ARGUMENT(n ^ t);
HANDLER(lit_shl_argument)
  LITERAL_BINARY_ARGUMENT(n << (t & 31));
HANDLER(lit_shr_argument)
  LITERAL_BINARY_ARGUMENT(n >> (t & 31));
#undef LITERAL_BINARY_ARGUMENT
HANDLER(iadd_argument)
  STORE_ARGUMENT(SECOND + top, ip[1].a);
  POP2();
  NEXT(2);
HANDLER(xor_argument)
  STORE_ARGUMENT(SECOND ^ top, ip[1].a);
  POP2();
  NEXT(2);
HANDLER(local_deref_argument) {
  uint32_t word;
  memcpy(&word, image + (LOCAL_WORD(ip->a) & mask), 4);
  STORE_ARGUMENT(word, ip[3].a);
  NEXT(4);
}
#undef STORE_ARGUMENT
#define FLOAT_WITH(operation, word, size)                                   \
  do {                                                                     \
    const uint32_t n = top;                                                \
    const uint32_t t = (word);                                             \
    top = CommutativeFloat(n, t, AsFloat(n) operation AsFloat(t));         \
    NEXT(size);                                                            \
  } while (0)
HANDLER(local_lit_read32_fmul) {
  uint32_t word;
  memcpy(&word, image + ((LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b)) & mask), 4);
  FLOAT_WITH(*, word, 6);
}
HANDLER(local_deref_fmul) {
  uint32_t word;
  memcpy(&word, image + (LOCAL_WORD(ip->a) & mask), 4);
  FLOAT_WITH(*, word, 4);
}
HANDLER(local_fadd_argument) {
  // FRAME_ADDR, READ32, FADD, ARGUMENT: the value on top is N.
  const uint32_t n = top;
  const uint32_t t = LOCAL_WORD(ip->a);
  SET_LOCAL_WORD(ip[3].a, CommutativeFloat(n, t, AsFloat(n) + AsFloat(t)));
  POP();
  NEXT(4);
}
HANDLER(local_fadd)
  FLOAT_WITH(+, LOCAL_WORD(ip->a), 3);
HANDLER(local_fmul)
  FLOAT_WITH(*, LOCAL_WORD(ip->a), 3);
#undef FLOAT_WITH
HANDLER(fadd_argument) {
  const uint32_t n = SECOND;
  const uint32_t t = top;
  const uint32_t sum = CommutativeFloat(n, t, AsFloat(n) + AsFloat(t));
  SET_LOCAL_WORD(ip[1].a, sum);
  POP2();
  NEXT(2);
}
HANDLER(local_add_local) {
  const uint32_t other = LOCAL_WORD(ip[3].a);
  const uint32_t sum = ip->b ? LOCAL_WORD(ip->a) - other : LOCAL_WORD(ip->a) + other;
  SET_LOCAL_WORD(ip->a, sum);
  NEXT(7);
}
HANDLER(local_add_in_place) {
  const uint32_t sum = LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b);
  SET_LOCAL_WORD(ip->a, sum);
  NEXT(6);
}

// FRAME_ADDR, READ32, LITERAL, IF: the branch is the fourth instruction.
#define LOCAL_BRANCH(condition)                              \
  do {                                                       \
    const uint32_t n = LOCAL_WORD(ip->a);                    \
    const uint32_t t = static_cast<uint32_t>(ip->b);         \
    if (condition) TRANSFER_FROM(ip + 3, ip[3].a);           \
    NEXT(4);                                                 \
  } while (0)
#define LOCAL_BRANCH_HANDLER(name, relation) \
  HANDLER(local_if_##name)                   \
  LOCAL_BRANCH(relation);
  VM_INTEGER_RELATIONS(LOCAL_BRANCH_HANDLER)
LOCAL_BRANCH_HANDLER(lt_f, AsFloat(n) < AsFloat(t))
LOCAL_BRANCH_HANDLER(gt_f, AsFloat(n) > AsFloat(t))
#undef LOCAL_BRANCH_HANDLER
#undef LOCAL_BRANCH
HANDLER(local_pair) {
  const uint32_t first = LOCAL_WORD(ip->a);
  const uint32_t second = LOCAL_WORD(ip->b);
  PUSH(first);
  PUSH(second);
  NEXT(4);
}
HANDLER(local_lit_write8)
  image[(LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b)) & mask] = static_cast<uint8_t>(ip[4].a);
  NEXT(6);
HANDLER(local_lit_read8)
  PUSH(image[(LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b)) & mask]);
  NEXT(5);
HANDLER(local_lit_read8_argument) {
  const uint32_t byte = image[(LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b)) & mask];
  SET_LOCAL_WORD(ip[5].a, byte);
  NEXT(6);
}
HANDLER(local_copy) {
  const uint32_t word = LOCAL_WORD(ip[1].a);
  SET_LOCAL_WORD(ip->a, word);
  NEXT(4);
}
HANDLER(enter_room_check)
  ENTER_FRAME();
  if (static_cast<uint32_t>(programStack) + static_cast<uint32_t>(ip[1].a) >= static_cast<uint32_t>(ip[2].a)) {
    TRANSFER_FROM(ip + 3, ip[3].a);
  }
  NEXT(4);
// FRAME_ADDR, READ32, FRAME_ADDR, READ32 and an operation: N is the first local, T the second.
#define LOCAL_PAIR_BINARY(expression)      \
  do {                                     \
    const uint32_t n = LOCAL_WORD(ip->a);  \
    const uint32_t t = LOCAL_WORD(ip->b);  \
    PUSH(expression);                      \
    NEXT(5);                               \
  } while (0)
HANDLER(local_pair_iadd)
  LOCAL_PAIR_BINARY(n + t);
HANDLER(local_pair_isub)
  LOCAL_PAIR_BINARY(n - t);
HANDLER(local_pair_imul)
  LOCAL_PAIR_BINARY(n * t);
HANDLER(local_pair_xor)
  LOCAL_PAIR_BINARY(n ^ t);
HANDLER(local_pair_fadd)
  LOCAL_PAIR_BINARY(CommutativeFloat(n, t, AsFloat(n) + AsFloat(t)));
HANDLER(local_pair_fsub)
  LOCAL_PAIR_BINARY(AsBits(AsFloat(n) - AsFloat(t)));
HANDLER(local_pair_fmul)
  LOCAL_PAIR_BINARY(CommutativeFloat(n, t, AsFloat(n) * AsFloat(t)));
#undef LOCAL_PAIR_BINARY
HANDLER(local_pair_imul_iadd)
  top += LOCAL_WORD(ip->a) * LOCAL_WORD(ip->b);
  NEXT(6);
// A float operation of the words at two addresses, pushed or (`stored`) written at the address
// on top before the run, which it takes. The words of two fields (FRAME_ADDR, READ32, LITERAL,
// IADD, READ32 twice) and the words two locals point to (FRAME_ADDR, READ32, READ32 twice).
#define FLOAT_OF_WORDS(nAt, tAt, result, size, stored)        \
  do {                                                      \
    uint32_t n, t;                                          \
    memcpy(&n, image + ((nAt) & mask), 4);                  \
    memcpy(&t, image + ((tAt) & mask), 4);                  \
    const uint32_t value = (result);                        \
    if (stored) {                                           \
      memcpy(image + (top & mask32), &value, 4);            \
      POP();                                                \
    } else {                                                \
      PUSH(value);                                          \
    }                                                       \
    NEXT(size);                                             \
  } while (0)
#define FIELDS_OF_LOCALS(result, stored)                                                               \
  FLOAT_OF_WORDS(LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b),                                     \
                 LOCAL_WORD(ip[5].a) + static_cast<uint32_t>(ip[7].a), result, (stored) ? 12 : 11, stored)
#define WORDS_LOCALS_POINT_TO(result, stored) \
  FLOAT_OF_WORDS(LOCAL_WORD(ip->a), LOCAL_WORD(ip[3].a), result, (stored) ? 8 : 7, stored)
#define FLOAT_SUM CommutativeFloat(n, t, AsFloat(n) + AsFloat(t))
#define FLOAT_DIFFERENCE AsBits(AsFloat(n) - AsFloat(t))
#define FLOAT_PRODUCT CommutativeFloat(n, t, AsFloat(n) * AsFloat(t))
// FRAME_ADDR, READ32, then FRAME_ADDR, READ32, READ32 or FRAME_ADDR, READ32, LITERAL, IADD,
// READ32, and FMUL: the first local is N.
#define LOCAL_TIMES_WORD(at, size)            \
  do {                                        \
    const uint32_t n = LOCAL_WORD(ip->a);     \
    uint32_t t;                               \
    memcpy(&t, image + ((at) & mask), 4);     \
    PUSH(FLOAT_PRODUCT);                      \
    NEXT(size);                               \
  } while (0)
HANDLER(local_times_deref)
  LOCAL_TIMES_WORD(LOCAL_WORD(ip[2].a), 6);
HANDLER(local_times_field)
  LOCAL_TIMES_WORD(LOCAL_WORD(ip[2].a) + static_cast<uint32_t>(ip[4].a), 8);
#undef LOCAL_TIMES_WORD
// The same product, then FRAME_ADDR, READ32, FADD, ARGUMENT: the product is N, the local T, and
// the sum is stored.
#define LOCAL_TIMES_WORD_ADDED(at, size)                                                              \
  do {                                                                                                \
    const uint32_t n = LOCAL_WORD(ip->a);                                                             \
    uint32_t t;                                                                                       \
    memcpy(&t, image + ((at) & mask), 4);                                                             \
    const uint32_t product = FLOAT_PRODUCT;                                                           \
    const uint32_t sum = LOCAL_WORD(ip[(size) - 4].a);                                                \
    SET_LOCAL_WORD(ip[(size) - 1].a, CommutativeFloat(product, sum, AsFloat(product) + AsFloat(sum))); \
    NEXT(size);                                                                                       \
  } while (0)
HANDLER(local_times_deref_fadd_argument)
  LOCAL_TIMES_WORD_ADDED(LOCAL_WORD(ip[2].a), 10);
HANDLER(local_times_field_fadd_argument)
  LOCAL_TIMES_WORD_ADDED(LOCAL_WORD(ip[2].a) + static_cast<uint32_t>(ip[4].a), 12);
#undef LOCAL_TIMES_WORD_ADDED
HANDLER(local_fields_fmul)
  FIELDS_OF_LOCALS(FLOAT_PRODUCT, false);
// FRAME_ADDR, READ32, FRAME_ADDR, READ32, IF: the first local is N, the second T.
#define LOCAL_PAIR_BRANCH_HANDLER(name, relation)               \
  HANDLER(local_pair_if_##name) {                               \
    const uint32_t n = LOCAL_WORD(ip->a);                       \
    const uint32_t t = LOCAL_WORD(ip->b);                       \
    if (relation) TRANSFER_FROM(ip + 4, ip[4].a);               \
    NEXT(5);                                                    \
  }
  VM_INTEGER_RELATIONS(LOCAL_PAIR_BRANCH_HANDLER)
#undef LOCAL_PAIR_BRANCH_HANDLER
// FRAME_ADDR, READ32, LITERAL, IADD, READ32, FRAME_ADDR, READ32, IF: the word at the local plus
// the literal is N, the other local T.
#define LOCAL_FIELD_BRANCH_HANDLER(name, relation)                                                        \
  HANDLER(local_field_if_##name) {                                                                        \
    uint32_t n;                                                                                           \
    memcpy(&n, image + ((LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b)) & mask), 4);                \
    const uint32_t t = LOCAL_WORD(ip[5].a);                                                               \
    if (relation) TRANSFER_FROM(ip + 7, ip[7].a);                                                         \
    NEXT(8);                                                                                              \
  }
  VM_INTEGER_RELATIONS(LOCAL_FIELD_BRANCH_HANDLER)
#undef LOCAL_FIELD_BRANCH_HANDLER
// FRAME_ADDR, READ32, READ32, ARGUMENT, then FRAME_ADDR, READ32, LITERAL, IF: the word the
// first local points to is stored, then the local read (after the store) is N, the literal T.
#define LOCAL_FOLLOW_BRANCH_HANDLER(name, relation)                            \
  HANDLER(local_follow_if_##name) {                                            \
    uint32_t word;                                                             \
    memcpy(&word, image + (LOCAL_WORD(ip->a) & mask), 4);                      \
    SET_LOCAL_WORD(ip[3].a, word);                                             \
    const uint32_t n = LOCAL_WORD(ip[4].a);                                    \
    const uint32_t t = static_cast<uint32_t>(ip[6].a);                         \
    if (relation) TRANSFER_FROM(ip + 7, ip[7].a);                              \
    NEXT(8);                                                                   \
  }
  VM_INTEGER_RELATIONS(LOCAL_FOLLOW_BRANCH_HANDLER)
#undef LOCAL_FOLLOW_BRANCH_HANDLER
// FRAME_ADDR, READ32, LITERAL, IADD, ARGUMENT, then FRAME_ADDR, READ32, LITERAL, IF: the sum is
// stored, then the local read (after the store) is N, the literal T.
#define LOCAL_STEP_BRANCH_HANDLER(name, relation)                              \
  HANDLER(local_step_if_##name) {                                              \
    SET_LOCAL_WORD(ip[4].a, LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b)); \
    const uint32_t n = LOCAL_WORD(ip[5].a);                                    \
    const uint32_t t = static_cast<uint32_t>(ip[7].a);                         \
    if (relation) TRANSFER_FROM(ip + 8, ip[8].a);                              \
    NEXT(9);                                                                   \
  }
  VM_INTEGER_RELATIONS(LOCAL_STEP_BRANCH_HANDLER)
#undef LOCAL_STEP_BRANCH_HANDLER
// LITERAL, then FRAME_ADDR, READ32, LITERAL and an integer branch past DROP and LITERAL to the
// ARGUMENT it lands on: the first literal, if the local (N) and the second literal (T) stand in
// the relation, else the third, stored. The ARGUMENT is an entry point: its operand-stack check
// runs here, before the store.
#define LOCAL_SELECT_HANDLER(name, relation)                                               \
  HANDLER(local_select_if_##name) {                                                        \
    const uint32_t n = LOCAL_WORD(ip[1].a);                                                \
    const uint32_t t = static_cast<uint32_t>(ip[3].a);                                     \
    if (static_cast<uint64_t>(sp + 1 - base) > VM_OPERAND_STACK) VM_OperandStackError(vm); \
    SET_LOCAL_WORD(ip[7].a, static_cast<uint32_t>((relation) ? ip->a : ip[6].a));          \
    NEXT(8);                                                                               \
  }
  VM_INTEGER_RELATIONS(LOCAL_SELECT_HANDLER)
#undef LOCAL_SELECT_HANDLER
HANDLER(local_lit_store2)
  SET_LOCAL_WORD(ip[4].a, LOCAL_WORD(ip->a) + static_cast<uint32_t>(ip->b));
  SET_LOCAL_WORD(ip[9].a, LOCAL_WORD(ip[5].a) + static_cast<uint32_t>(ip[7].a));
  NEXT(10);
HANDLER(lit_and_neg_and)
  top = (0u - (top & static_cast<uint32_t>(ip->a))) & static_cast<uint32_t>(ip[3].a);
  NEXT(5);
HANDLER(local_lit_and_neg_and)
  PUSH((0u - (LOCAL_WORD(ip->a) & static_cast<uint32_t>(ip->b))) & static_cast<uint32_t>(ip[5].a));
  NEXT(7);
// A GOTO to a computed instruction; where that is an entry of a table of GOTOs (LITERAL, GOTO,
// an entry point), its operand-stack check and GOTO run here.
#define TABLE_JUMP(value, from)                                                               \
  do {                                                                                        \
    const uint32_t target = (value);                                                          \
    if (target >= instrCount) VM_ProgramCounterError("OP_GOTO");                              \
    if (!entries[target]) VM_NotATargetError(vm, static_cast<int32_t>(target));               \
    const interpcell_t* const to = cells + target;                                            \
    if (to <= (from) && --transfersLeft == 0) VM_RunLimitError(vm);                           \
    ip = to;                                                                                  \
    if (ip->handler == checked[H_lit_goto]) {                                                 \
      if (static_cast<uint64_t>(sp - base) > VM_OPERAND_STACK) VM_OperandStackError(vm);      \
      const uint32_t next = static_cast<uint32_t>(ip->a);                                     \
      if (next >= instrCount) VM_ProgramCounterError("OP_GOTO");                              \
      if (!entries[next]) VM_NotATargetError(vm, static_cast<int32_t>(next));                 \
      TRANSFER_FROM(ip + 1, next);                                                            \
    }                                                                                         \
    DISPATCH();                                                                               \
  } while (0)
HANDLER(local_jump)
  // FRAME_ADDR, READ32, LITERAL, SHL, LITERAL, IADD, GOTO.
  TABLE_JUMP((LOCAL_WORD(ip->a) << (ip->b & 31)) + static_cast<uint32_t>(ip[4].a), ip + 6);
HANDLER(local_switch)
  // FRAME_ADDR, READ32, LITERAL, IF_GE_U, then the jump (FRAME_ADDR, READ32, LITERAL, SHL,
  // LITERAL, IADD, GOTO).
  if (LOCAL_WORD(ip->a) >= static_cast<uint32_t>(ip->b)) TRANSFER_FROM(ip + 3, ip[3].a);
  TABLE_JUMP((LOCAL_WORD(ip[4].a) << (ip[6].a & 31)) + static_cast<uint32_t>(ip[8].a), ip + 10);
#undef TABLE_JUMP
HANDLER(local_lit_xor)
  PUSH(LOCAL_WORD(ip->a) ^ static_cast<uint32_t>(ip->b));
  NEXT(4);
// FRAME_ADDR, READ32, LITERAL, AND, LITERAL, IF: the local ANDed with the first literal is N,
// the second literal T.
#define LOCAL_BIT_BRANCH_HANDLER(name, relation)                             \
  HANDLER(local_bit_if_##name) {                                             \
    const uint32_t n = LOCAL_WORD(ip->a) & static_cast<uint32_t>(ip->b);     \
    const uint32_t t = static_cast<uint32_t>(ip[4].a);                       \
    if (relation) TRANSFER_FROM(ip + 5, ip[5].a);                            \
    NEXT(6);                                                                 \
  }
LOCAL_BIT_BRANCH_HANDLER(eq, n == t)
LOCAL_BIT_BRANCH_HANDLER(ne, n != t)
#undef LOCAL_BIT_BRANCH_HANDLER
HANDLER(local_pair_imul_iadd_write32) {
  const uint32_t sum = top + LOCAL_WORD(ip->a) * LOCAL_WORD(ip->b);
  memcpy(image + (SECOND & mask32), &sum, 4);
  POP2();
  NEXT(7);
}
HANDLER(local_pair_iadd_argument)
  SET_LOCAL_WORD(ip[5].a, LOCAL_WORD(ip->a) + LOCAL_WORD(ip->b));
  NEXT(6);
HANDLER(local_derefs_fmul)
  WORDS_LOCALS_POINT_TO(FLOAT_PRODUCT, false);
#define SUM_OF_THREE(third, second, first)                                          \
  const uint32_t inner = CommutativeFloat(second, first, AsFloat(second) + AsFloat(first)); \
  const uint32_t outer = CommutativeFloat(third, inner, AsFloat(third) + AsFloat(inner))
HANDLER(fadd2) {
  SUM_OF_THREE(sp[-2], sp[-1], top);
  sp -= 2;
  top = outer;
  NEXT(2);
}
HANDLER(fadd2_argument) {
  SUM_OF_THREE(sp[-2], sp[-1], top);
  SET_LOCAL_WORD(ip[2].a, outer);
  sp -= 3;
  top = *sp;
  NEXT(3);
}
HANDLER(local_fadd2) {
  // FRAME_ADDR, READ32, FADD, FADD: the first sum's N is the value on top, its T the local.
  SUM_OF_THREE(sp[-1], top, LOCAL_WORD(ip->a));
  sp--;
  top = outer;
  NEXT(4);
}
#undef SUM_OF_THREE
HANDLER(local_iadd_argument)
  SET_LOCAL_WORD(ip[3].a, top + LOCAL_WORD(ip->a));
  POP();
  NEXT(4);
HANDLER(drop_literal)
  top = static_cast<uint32_t>(ip->b);
  NEXT(2);
HANDLER(local_pair_write32) {
  // FRAME_ADDR, READ32, FRAME_ADDR, READ32, WRITE32: the second local stored where the first points.
  const uint32_t word = LOCAL_WORD(ip->b);
  memcpy(image + (LOCAL_WORD(ip->a) & mask32), &word, 4);
  NEXT(5);
}
HANDLER(lit_local_deref_fsub) {
  // LITERAL, FRAME_ADDR, READ32, READ32, FSUB.
  uint32_t t;
  memcpy(&t, image + (LOCAL_WORD(ip[1].a) & mask), 4);
  PUSH(AsBits(AsFloat(static_cast<uint32_t>(ip->a)) - AsFloat(t)));
  NEXT(5);
}
HANDLER(local_deref_fadd_write32) {
  // FRAME_ADDR, READ32, READ32, FADD, WRITE32: the value on top is N.
  uint32_t t;
  memcpy(&t, image + (LOCAL_WORD(ip->a) & mask), 4);
  const uint32_t sum = CommutativeFloat(top, t, AsFloat(top) + AsFloat(t));
  memcpy(image + (SECOND & mask32), &sum, 4);
  POP2();
  NEXT(5);
}
HANDLER(local_deref8_argument)
  // FRAME_ADDR, READ32, READ8, ARGUMENT.
  SET_LOCAL_WORD(ip[3].a, image[LOCAL_WORD(ip->a) & mask]);
  NEXT(4);
HANDLER(lit_local_deref_fsub_argument) {
  // LITERAL, FRAME_ADDR, READ32, READ32, FSUB, ARGUMENT.
  uint32_t t;
  memcpy(&t, image + (LOCAL_WORD(ip[1].a) & mask), 4);
  SET_LOCAL_WORD(ip[5].a, AsBits(AsFloat(static_cast<uint32_t>(ip->a)) - AsFloat(t)));
  NEXT(6);
}
HANDLER(local_deref_fadd_argument) {
  // FRAME_ADDR, READ32, READ32, FADD, ARGUMENT: the value on top is N.
  uint32_t t;
  memcpy(&t, image + (LOCAL_WORD(ip->a) & mask), 4);
  SET_LOCAL_WORD(ip[4].a, CommutativeFloat(top, t, AsFloat(top) + AsFloat(t)));
  POP();
  NEXT(5);
}
HANDLER(local_fields_fadd)
  FIELDS_OF_LOCALS(FLOAT_SUM, false);
HANDLER(local_fields_fsub)
  FIELDS_OF_LOCALS(FLOAT_DIFFERENCE, false);
HANDLER(local_fields_fadd_write32)
  FIELDS_OF_LOCALS(FLOAT_SUM, true);
HANDLER(local_fields_fsub_write32)
  FIELDS_OF_LOCALS(FLOAT_DIFFERENCE, true);
HANDLER(local_fields_fmul_write32)
  FIELDS_OF_LOCALS(FLOAT_PRODUCT, true);
HANDLER(local_derefs_fadd)
  WORDS_LOCALS_POINT_TO(FLOAT_SUM, false);
HANDLER(local_derefs_fsub)
  WORDS_LOCALS_POINT_TO(FLOAT_DIFFERENCE, false);
HANDLER(local_derefs_fadd_write32)
  WORDS_LOCALS_POINT_TO(FLOAT_SUM, true);
HANDLER(local_derefs_fsub_write32)
  WORDS_LOCALS_POINT_TO(FLOAT_DIFFERENCE, true);
HANDLER(local_derefs_fmul_write32)
  WORDS_LOCALS_POINT_TO(FLOAT_PRODUCT, true);
#undef FLOAT_OF_WORDS
#undef FIELDS_OF_LOCALS
#undef WORDS_LOCALS_POINT_TO
// A float operation and WRITE32: the result stored at the address below its operands.
#define FLOAT_WRITE32(result)                             \
  do {                                                    \
    const uint32_t n = SECOND;                            \
    const uint32_t t = top;                               \
    const uint32_t stored = (result);                     \
    memcpy(image + (sp[-2] & mask32), &stored, 4);        \
    sp -= 3;                                              \
    top = *sp;                                            \
    NEXT(2);                                              \
  } while (0)
HANDLER(fadd_write32)
  FLOAT_WRITE32(FLOAT_SUM);
HANDLER(fsub_write32)
  FLOAT_WRITE32(FLOAT_DIFFERENCE);
HANDLER(fmul_write32)
  FLOAT_WRITE32(FLOAT_PRODUCT);
#undef FLOAT_WRITE32
#undef FLOAT_SUM
#undef FLOAT_DIFFERENCE
#undef FLOAT_PRODUCT
// LITERAL, CALL: the callee's cell (an entry point that begins with ENTER, known to lie in the
// code) runs here, after its operand-stack check.
#define CALL_AND_ENTER()                                                                   \
  do {                                                                                     \
    const interpcell_t* const callee = cells + ip->a;                                      \
    memcpy(image + programStack, &ip[1].a, 4);                                             \
    if (callee <= ip + 1 && --transfersLeft == 0) VM_RunLimitError(vm);                    \
    ip = callee;                                                                           \
    if (static_cast<uint64_t>(sp - base) > VM_OPERAND_STACK) VM_OperandStackError(vm);     \
    ENTER_FRAME();                                                                         \
  } while (0)
HANDLER(lit_call_enter)
  CALL_AND_ENTER();
  NEXT(1);
HANDLER(lit_call_enter_check)
  CALL_AND_ENTER();
  if (static_cast<uint32_t>(programStack) + static_cast<uint32_t>(ip[1].a) >= static_cast<uint32_t>(ip[2].a)) {
    TRANSFER_FROM(ip + 3, ip[3].a);
  }
  NEXT(4);
#undef CALL_AND_ENTER
HANDLER(push_undef_leave)
  *sp++ = top;
  LEAVE_FRAME(ip[1].a, ip + 1);
#undef LEAVE_FRAME
#undef LOCAL_BINARY
#undef LOCAL_WORD
#undef SET_LOCAL_WORD
HANDLER(sqrt_call) {
  // What the CALL and VM_BytecodeSystemCall leave in the frame, and the answer.
  memcpy(image + programStack, &ip->b, 4);
  const uint32_t slot = static_cast<uint32_t>(programStack);
  const int32_t number = -1 - ip->a;
  memcpy(image + ((slot + 4) & mask32), &number, 4);
  int32_t argument;
  memcpy(&argument, image + ((slot + 8) & mask32), 4);
  PUSH(static_cast<uint32_t>(VM_SquareRootBits(argument)));
  NEXT(2);
}

finished:
#undef SET_PROGRAM_STACK
#undef ENTER_FRAME
#undef DISPATCH
#undef NEXT
#undef TRANSFER_TO
#undef TRANSFER_FROM
#undef HANDLER
#undef SECOND
#undef PUSH
#undef POP
#undef POP2
#undef BINARY
#undef LITERAL_BINARY
#undef FLOAT_BINARY
#undef FLOAT_COMMUTATIVE
#undef BRANCH
#undef LITERAL_BRANCH
#undef SIGNED
#undef VM_INTEGER_RELATIONS
  if (sp - base != 1) {
    Com_RaiseError(ERRC_DROP, "Interpreter error: opStack = %ld", static_cast<long>(sp - base));
  }
  vm->programStack = frameBase + VM_CALL_FRAME;
  return static_cast<int32_t>(top);
}

constexpr size_t kLongestRun = 12;  // instructions one handler runs at most

// Per instruction, how many instructions from it on may run as one: it and those after it that
// nothing can arrive at or check (up to the longest fused run).
std::vector<uint8_t> FusableRuns(const std::vector<uint8_t>& entries, size_t count) {
  std::vector<uint8_t> runs(count);
  for (size_t i = count; i-- > 0;) {
    const bool joined = i + 1 < count && !VM_IsCheckPoint(entries, i + 1);
    runs[i] = static_cast<uint8_t>(joined ? std::min(kLongestRun, size_t{runs[i + 1]} + 1) : 1);
  }
  return runs;
}

struct LongRun {
  handlerid_t handler;
  int32_t b;  // the cell's second operand (the first is the frame offset)
};

bool IsIntegerBranch(uint8_t opcode) { return opcode >= OP_IF_EQ && opcode <= OP_IF_GE_U; }
handlerid_t WithRelation(handlerid_t eq, uint8_t branch) {
  return static_cast<handlerid_t>(eq + (branch - OP_IF_EQ));
}

// Whether the instructions from `p` on (`fusable` of them may join) are FRAME_ADDR, READ32, FADD,
// ARGUMENT: a local added to the value on top and stored.
bool AddedAndStored(const vminstr_t* p, size_t fusable) {
  return fusable >= 4 && p[0].opcode == OP_FRAME_ADDR && p[1].opcode == OP_READ32 && p[2].opcode == OP_FADD &&
         p[3].opcode == OP_ARGUMENT;
}

// The fused handler of a run of two to twelve instructions from `first`, or H_COUNT.
LongRun LongFusion(const std::vector<vminstr_t>& instrs, size_t first, size_t fusable) {
  const vminstr_t* p = &instrs[first];
  if (fusable >= 3 && p[0].opcode == OP_ARGUMENT && p[1].opcode == OP_FRAME_ADDR && p[2].opcode == OP_READ32 &&
      LongFusion(instrs, first + 1, fusable - 1).handler == H_COUNT) {
    return {H_argument_local, 0};  // unless the read begins a longer run
  }
  if (fusable >= 3 && p[0].opcode == OP_LITERAL && p[2].opcode == OP_ARGUMENT) {
    switch (p[1].opcode) {
      case OP_IADD: return {H_lit_iadd_argument, 0};
      case OP_AND: return {H_lit_and_argument, 0};
      case OP_XOR: return {H_lit_xor_argument, 0};
      case OP_SHL: return {H_lit_shl_argument, 0};
      case OP_SHR: return {H_lit_shr_argument, 0};
      default: break;
    }
  }
  if (fusable >= 2 && p[0].opcode == OP_DROP && p[1].opcode == OP_LITERAL) {
    return {H_drop_literal, p[1].operand};
  }
  if (fusable >= 5 && p[0].opcode == OP_LITERAL && p[1].opcode == OP_AND && p[2].opcode == OP_INEG &&
      p[3].opcode == OP_LITERAL && p[4].opcode == OP_AND) {
    return {H_lit_and_neg_and, 0};
  }
  if (fusable >= 5 && p[0].opcode == OP_LITERAL && p[1].opcode == OP_FRAME_ADDR && p[2].opcode == OP_READ32 &&
      p[3].opcode == OP_READ32 && p[4].opcode == OP_FSUB) {
    return {fusable >= 6 && p[5].opcode == OP_ARGUMENT ? H_lit_local_deref_fsub_argument : H_lit_local_deref_fsub, 0};
  }
  if (fusable >= 2 && p[0].opcode == OP_FADD && p[1].opcode == OP_FADD) {
    return {fusable >= 3 && p[2].opcode == OP_ARGUMENT ? H_fadd2_argument : H_fadd2, 0};
  }
  if (fusable >= 2 && p[0].opcode == OP_FADD && p[1].opcode == OP_ARGUMENT) {
    return {H_fadd_argument, 0};
  }
  if (fusable >= 2 && p[1].opcode == OP_WRITE32) {
    switch (p[0].opcode) {
      case OP_FADD: return {H_fadd_write32, 0};
      case OP_FSUB: return {H_fsub_write32, 0};
      case OP_FMUL: return {H_fmul_write32, 0};
      default: break;
    }
  }
  if (fusable >= 2 && p[0].opcode == OP_PUSH_UNDEF && p[1].opcode == OP_LEAVE) {
    return {H_push_undef_leave, 0};
  }
  if (fusable >= 2 && p[1].opcode == OP_ARGUMENT && (p[0].opcode == OP_IADD || p[0].opcode == OP_XOR)) {
    return {p[0].opcode == OP_IADD ? H_iadd_argument : H_xor_argument, 0};
  }
  if (fusable >= 3 && p[0].opcode == OP_LITERAL && p[1].opcode == OP_IADD && p[2].opcode == OP_READ32) {
    return {H_lit_iadd_read32, 0};
  }
  if (fusable >= 3 && p[0].opcode == OP_WRITE32 && p[1].opcode == OP_FRAME_ADDR && p[2].opcode == OP_READ32 &&
      LongFusion(instrs, first + 1, fusable - 1).handler == H_COUNT) {
    return {H_write32_local, 0};  // unless the read begins a longer run
  }
  const bool frameAddress = p[0].opcode == OP_FRAME_ADDR || p[0].opcode == kMaskedFrameAddr;  // compared only
  if (fusable >= 4 && p[0].opcode == OP_ENTER && (p[1].opcode == OP_FRAME_ADDR || p[1].opcode == kMaskedFrameAddr) &&
      p[2].opcode == OP_LITERAL && p[3].opcode == OP_IF_GE_U) {
    return {H_enter_room_check, 0};
  }
  if (fusable >= 4 && p[0].opcode == OP_FRAME_ADDR && p[1].opcode == OP_FRAME_ADDR && p[2].opcode == OP_READ32 &&
      p[3].opcode == OP_WRITE32) {
    return {H_local_copy, 0};
  }
  if (fusable >= 3 && frameAddress && p[1].opcode == OP_LITERAL && p[2].opcode == OP_IF_GE_U) {
    return {H_frame_lit_if_ge_u, 0};
  }
  if (fusable >= 3 && p[0].opcode == OP_LITERAL && p[1].opcode == OP_IADD && p[2].opcode == OP_READ8) {
    return {H_lit_iadd_read8, 0};
  }
  if (fusable >= 7 && p[0].opcode == OP_FRAME_ADDR && p[1].opcode == OP_FRAME_ADDR &&
      p[1].operand == p[0].operand && p[2].opcode == OP_READ32 && p[3].opcode == OP_FRAME_ADDR &&
      p[4].opcode == OP_READ32 && (p[5].opcode == OP_IADD || p[5].opcode == OP_ISUB) && p[6].opcode == OP_WRITE32) {
    return {H_local_add_local, p[5].opcode == OP_ISUB};
  }
  if (fusable >= 6 && p[0].opcode == OP_FRAME_ADDR && p[1].opcode == OP_FRAME_ADDR &&
      p[1].operand == p[0].operand && p[2].opcode == OP_READ32 && p[3].opcode == OP_LITERAL &&
      (p[4].opcode == OP_IADD || p[4].opcode == OP_ISUB) && p[5].opcode == OP_WRITE32) {
    const uint32_t c = static_cast<uint32_t>(p[3].operand);
    const int32_t step = static_cast<int32_t>(p[4].opcode == OP_IADD ? c : 0u - c);
    return {H_local_add_in_place, step};
  }
  if (fusable < 3 || p[0].opcode != OP_FRAME_ADDR || p[1].opcode != OP_READ32) {
    return {H_COUNT, 0};
  }
  if (fusable >= 4 && p[2].opcode == OP_LITERAL && p[3].opcode == OP_IADD) {
    if (fusable >= 6 && p[4].opcode == OP_LITERAL && p[5].opcode == OP_WRITE8) {
      return {H_local_lit_write8, p[2].operand};
    }
    if (fusable >= 5 && p[4].opcode == OP_READ8) {
      const bool stored = fusable >= 6 && p[5].opcode == OP_ARGUMENT;
      return {stored ? H_local_lit_read8_argument : H_local_lit_read8, p[2].operand};
    }
    if (fusable >= 8 && p[4].opcode == OP_READ32 && p[5].opcode == OP_FRAME_ADDR && p[6].opcode == OP_READ32 &&
        IsIntegerBranch(p[7].opcode)) {
      return {WithRelation(H_local_field_if_eq, p[7].opcode), p[2].operand};
    }
    if (fusable >= 11 && p[4].opcode == OP_READ32 && p[5].opcode == OP_FRAME_ADDR && p[6].opcode == OP_READ32 &&
        p[7].opcode == OP_LITERAL && p[8].opcode == OP_IADD && p[9].opcode == OP_READ32) {
      const bool stored = fusable >= 12 && p[11].opcode == OP_WRITE32;
      switch (p[10].opcode) {
        case OP_FMUL: return {stored ? H_local_fields_fmul_write32 : H_local_fields_fmul, p[2].operand};
        case OP_FADD: return {stored ? H_local_fields_fadd_write32 : H_local_fields_fadd, p[2].operand};
        case OP_FSUB: return {stored ? H_local_fields_fsub_write32 : H_local_fields_fsub, p[2].operand};
        default: break;
      }
    }
    if (fusable >= 5 && p[4].opcode == OP_READ32) {
      const bool product = fusable >= 6 && p[5].opcode == OP_FMUL;
      const bool stored = fusable >= 6 && p[5].opcode == OP_ARGUMENT;
      return {product ? H_local_lit_read32_fmul : stored ? H_local_lit_read32_argument : H_local_lit_read32, p[2].operand};
    }
    if (fusable >= 5 && p[4].opcode == OP_ARGUMENT) {
      if (fusable >= 9 && p[5].opcode == OP_FRAME_ADDR && p[6].opcode == OP_READ32 && p[7].opcode == OP_LITERAL &&
          IsIntegerBranch(p[8].opcode)) {
        return {WithRelation(H_local_step_if_eq, p[8].opcode), p[2].operand};
      }
      if (fusable >= 10 && p[5].opcode == OP_FRAME_ADDR && p[6].opcode == OP_READ32 && p[7].opcode == OP_LITERAL &&
          p[8].opcode == OP_IADD && p[9].opcode == OP_ARGUMENT) {
        return {H_local_lit_store2, p[2].operand};
      }
      return {H_local_lit_store, p[2].operand};
    }
    return {H_local_lit_iadd, p[2].operand};
  }
  if (fusable >= 11 && p[2].opcode == OP_LITERAL && p[3].opcode == OP_IF_GE_U && p[4].opcode == OP_FRAME_ADDR &&
      p[5].opcode == OP_READ32 && p[6].opcode == OP_LITERAL && p[7].opcode == OP_SHL && p[8].opcode == OP_LITERAL &&
      p[9].opcode == OP_IADD && p[10].opcode == OP_GOTO) {
    return {H_local_switch, p[2].operand};
  }
  if (fusable >= 4 && p[2].opcode == OP_LITERAL && p[3].opcode >= OP_IF_EQ && p[3].opcode <= OP_IF_GE_U) {
    return {static_cast<handlerid_t>(H_local_if_eq + (p[3].opcode - OP_IF_EQ)), p[2].operand};
  }
  if (fusable >= 4 && p[2].opcode == OP_LITERAL && (p[3].opcode == OP_IF_LT_F || p[3].opcode == OP_IF_GT_F)) {
    return {p[3].opcode == OP_IF_LT_F ? H_local_if_lt_f : H_local_if_gt_f, p[2].operand};
  }
  if (fusable >= 4 && p[2].opcode == OP_LITERAL) {
    const bool negated = fusable >= 7 && p[4].opcode == OP_INEG && p[5].opcode == OP_LITERAL && p[6].opcode == OP_AND;
    const bool tested = fusable >= 6 && p[4].opcode == OP_LITERAL && (p[5].opcode == OP_IF_EQ || p[5].opcode == OP_IF_NE);
    const bool jump = fusable >= 7 && p[4].opcode == OP_LITERAL && p[5].opcode == OP_IADD && p[6].opcode == OP_GOTO;
    switch (p[3].opcode) {
      case OP_AND:
        if (tested) return {p[5].opcode == OP_IF_EQ ? H_local_bit_if_eq : H_local_bit_if_ne, p[2].operand};
        return {negated ? H_local_lit_and_neg_and : H_local_lit_and, p[2].operand};
      case OP_XOR: return {H_local_lit_xor, p[2].operand};
      case OP_SHL: return {jump ? H_local_jump : H_local_lit_shl, p[2].operand};
      case OP_SHR: return {H_local_lit_shr, p[2].operand};
      case OP_SAR: return {H_local_lit_sar, p[2].operand};
      default: break;
    }
  }
  if (p[2].opcode >= OP_IF_EQ && p[2].opcode <= OP_IF_GE_U) {
    return {static_cast<handlerid_t>(H_local_top_if_eq + (p[2].opcode - OP_IF_EQ)), 0};
  }
  if (fusable >= 4 && p[2].opcode == OP_FRAME_ADDR && p[3].opcode == OP_READ32) {
    if (fusable >= 6 && p[4].opcode == OP_READ32 && p[5].opcode == OP_FMUL) {
      return {AddedAndStored(p + 6, fusable - 6) ? H_local_times_deref_fadd_argument : H_local_times_deref, 0};
    }
    if (fusable >= 5 && p[4].opcode == OP_READ32) {
      return {H_COUNT, 0};  // the first local's read, then a run from the second that follows it
    }
    if (fusable >= 8 && p[4].opcode == OP_LITERAL && p[5].opcode == OP_IADD && p[6].opcode == OP_READ32 &&
        p[7].opcode == OP_FMUL) {
      return {AddedAndStored(p + 8, fusable - 8) ? H_local_times_field_fadd_argument : H_local_times_field, 0};
    }
    if (fusable >= 6 && p[4].opcode == OP_IMUL && p[5].opcode == OP_IADD) {
      const bool stored = fusable >= 7 && p[6].opcode == OP_WRITE32;
      return {stored ? H_local_pair_imul_iadd_write32 : H_local_pair_imul_iadd, p[2].operand};
    }
    if (fusable >= 5 && IsIntegerBranch(p[4].opcode)) {
      return {WithRelation(H_local_pair_if_eq, p[4].opcode), p[2].operand};
    }
    if (fusable >= 6 && p[4].opcode == OP_IADD && p[5].opcode == OP_ARGUMENT) {
      return {H_local_pair_iadd_argument, p[2].operand};
    }
    if (fusable >= 5 && p[4].opcode == OP_WRITE32) {
      return {H_local_pair_write32, p[2].operand};
    }
    switch (fusable >= 5 ? p[4].opcode : uint8_t{OP_INVALID}) {
      case OP_IADD: return {H_local_pair_iadd, p[2].operand};
      case OP_ISUB: return {H_local_pair_isub, p[2].operand};
      case OP_IMUL:
      case OP_UMUL: return {H_local_pair_imul, p[2].operand};
      case OP_XOR: return {H_local_pair_xor, p[2].operand};
      case OP_FADD: return {H_local_pair_fadd, p[2].operand};
      case OP_FSUB: return {H_local_pair_fsub, p[2].operand};
      case OP_FMUL: return {H_local_pair_fmul, p[2].operand};
      default: return {H_local_pair, p[2].operand};
    }
  }
  if (fusable >= 8 && p[2].opcode == OP_READ32 && p[3].opcode == OP_ARGUMENT && p[4].opcode == OP_FRAME_ADDR &&
      p[5].opcode == OP_READ32 && p[6].opcode == OP_LITERAL && IsIntegerBranch(p[7].opcode)) {
    return {WithRelation(H_local_follow_if_eq, p[7].opcode), 0};
  }
  switch (p[2].opcode) {
    case OP_READ32:
      if (fusable >= 7 && p[3].opcode == OP_FRAME_ADDR && p[4].opcode == OP_READ32 && p[5].opcode == OP_READ32) {
        const bool stored = fusable >= 8 && p[7].opcode == OP_WRITE32;
        switch (p[6].opcode) {
          case OP_FMUL: return {stored ? H_local_derefs_fmul_write32 : H_local_derefs_fmul, 0};
          case OP_FADD: return {stored ? H_local_derefs_fadd_write32 : H_local_derefs_fadd, 0};
          case OP_FSUB: return {stored ? H_local_derefs_fsub_write32 : H_local_derefs_fsub, 0};
          default: break;
        }
      }
      if (fusable >= 5 && p[3].opcode == OP_FADD && p[4].opcode == OP_ARGUMENT) return {H_local_deref_fadd_argument, 0};
      if (fusable >= 5 && p[3].opcode == OP_FADD && p[4].opcode == OP_WRITE32) return {H_local_deref_fadd_write32, 0};
      if (fusable >= 4 && p[3].opcode == OP_FMUL) return {H_local_deref_fmul, 0};
      return {fusable >= 4 && p[3].opcode == OP_ARGUMENT ? H_local_deref_argument : H_local_deref, 0};
    case OP_FADD:
      if (fusable >= 4 && p[3].opcode == OP_ARGUMENT) return {H_local_fadd_argument, 0};
      return {fusable >= 4 && p[3].opcode == OP_FADD ? H_local_fadd2 : H_local_fadd, 0};
    case OP_FMUL: return {H_local_fmul, 0};
    case OP_READ8: return {fusable >= 4 && p[3].opcode == OP_ARGUMENT ? H_local_deref8_argument : H_COUNT, 0};
    case OP_WRITE32: return {H_local_write32, 0};
    case OP_ARGUMENT: return {H_local_store, 0};
    case OP_IADD: return {fusable >= 4 && p[3].opcode == OP_ARGUMENT ? H_local_iadd_argument : H_local_iadd, 0};
    case OP_ISUB: return {H_local_isub, 0};
    case OP_IMUL:
    case OP_UMUL: return {H_local_imul, 0};
    case OP_AND: return {H_local_and, 0};
    case OP_OR: return {H_local_or, 0};
    case OP_XOR: return {H_local_xor, 0};
    default: return {H_COUNT, 0};
  }
}

// Whether the instructions from `first` store a conditional value as the translator writes it
// (LITERAL, FRAME_ADDR, READ32, LITERAL, an integer branch, DROP, LITERAL, and the ARGUMENT the
// branch lands on), with only the ARGUMENT, an entry point, past the `fusable` that may join.
bool SelectAndStore(const std::vector<vminstr_t>& instrs, size_t first, size_t fusable) {
  const size_t store = first + 7;
  if (fusable != 7 || store >= instrs.size()) {
    return false;
  }
  const vminstr_t* p = &instrs[first];
  return p[0].opcode == OP_LITERAL && p[1].opcode == OP_FRAME_ADDR && p[2].opcode == OP_READ32 &&
         p[3].opcode == OP_LITERAL && IsIntegerBranch(p[4].opcode) && static_cast<size_t>(p[4].operand) == store &&
         p[5].opcode == OP_DROP && p[6].opcode == OP_LITERAL && p[7].opcode == OP_ARGUMENT;
}

// The instructions a handler runs.
size_t RunLength(handlerid_t h) {
  auto in = [h](handlerid_t first, handlerid_t last) { return h >= first && h <= last; };
  if (h < H_lit_iadd || h == H_frame_argument) {
    return 1;
  }
  if (in(H_local_fields_fadd_write32, H_local_fields_fmul_write32)) return 12;
  if (in(H_local_fields_fadd, H_local_fields_fsub) || h == H_local_fields_fmul || h == H_local_switch) return 11;
  if (in(H_local_derefs_fadd_write32, H_local_derefs_fmul_write32)) return 8;
  if (h == H_local_lit_store2) return 10;
  if (in(H_local_step_if_eq, H_local_step_if_ge_u)) return 9;
  if (in(H_local_field_if_eq, H_local_follow_if_ge_u) || in(H_local_select_if_eq, H_local_select_if_ge_u)) return 8;
  if (h == H_local_add_local) return 7;
  if (in(H_local_pair_iadd, H_local_pair_fmul) || in(H_local_pair_if_eq, H_local_pair_if_ge_u)) return 5;
  switch (h) {
    case H_local_times_deref_fadd_argument:
      return 10;
    case H_local_times_field_fadd_argument:
      return 12;
    case H_local_times_field:
      return 8;
    case H_local_lit_and_neg_and:
    case H_local_jump:
    case H_local_derefs_fmul:
    case H_local_derefs_fadd:
    case H_local_derefs_fsub:
    case H_local_pair_imul_iadd_write32:
      return 7;
    case H_local_add_in_place:
    case H_local_times_deref:
    case H_local_pair_iadd_argument:
    case H_local_lit_read32_fmul:
    case H_local_lit_write8:
    case H_local_lit_read8_argument:
    case H_local_lit_read32_argument:
    case H_lit_local_deref_fsub_argument:
    case H_local_pair_imul_iadd:
    case H_local_bit_if_eq:
    case H_local_bit_if_ne:
      return 6;
    case H_local_lit_read32:
    case H_local_deref_fadd_write32:
    case H_local_lit_store:
    case H_local_lit_read8:
    case H_lit_and_neg_and:
    case H_local_pair_write32:
    case H_lit_local_deref_fsub:
    case H_local_deref_fadd_argument:
      return 5;
    case H_local_lit_iadd:
    case H_local_pair:
    case H_local_lit_and:
    case H_local_lit_shl:
    case H_local_lit_shr:
    case H_local_lit_sar:
    case H_local_deref_argument:
    case H_local_deref_fmul:
    case H_local_copy:
    case H_enter_room_check:
    case H_local_fadd2:
    case H_local_fadd_argument:
    case H_local_iadd_argument:
    case H_local_lit_xor:
    case H_local_deref8_argument:
    case H_local_if_lt_f:
    case H_local_if_gt_f:
      return 4;
    case H_local_iadd:
    case H_local_isub:
    case H_local_imul:
    case H_local_and:
    case H_local_or:
    case H_local_xor:
    case H_lit_iadd_read32:
    case H_lit_iadd_read8:
    case H_local_store:
    case H_argument_local:
    case H_frame_lit_if_ge_u:
    case H_local_deref:
    case H_write32_local:
    case H_local_write32:
    case H_lit_iadd_argument:
    case H_lit_and_argument:
    case H_lit_xor_argument:
    case H_lit_shl_argument:
    case H_lit_shr_argument:
    case H_local_fadd:
    case H_local_fmul:
    case H_fadd2_argument:
      return 3;
    default:
      return in(H_local_if_eq, H_local_if_ge_u) ? 4 : in(H_local_top_if_eq, H_local_top_if_ge_u) ? 3 : 2;
  }
}

// What an instruction that only moves values on the operand stack (no store, call, transfer
// or error) adds to its depth; false for any other.
bool StackOnlyEffect(uint8_t opcode, int* depth) {
  switch (opcode) {
    case OP_LITERAL:
    case OP_FRAME_ADDR:
    case kMaskedFrameAddr:
      *depth = 1;
      return true;
    case OP_READ8:
    case OP_READ16:
    case OP_READ32:
    case OP_INEG:
    case OP_NOT:
    case OP_EXTEND8:
    case OP_EXTEND16:
      *depth = 0;
      return true;
    case OP_IADD:
    case OP_ISUB:
    case OP_IMUL:
    case OP_UMUL:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_SHL:
    case OP_SHR:
    case OP_SAR:
    case OP_FADD:
    case OP_FSUB:
    case OP_FMUL:
      *depth = -1;
      return true;
    default:
      return false;
  }
}

// A run from `first` taken across the check point `at` (the first check point after it, not
// an entry point): moving that check to the run's start changes nothing a module can see when
// the instructions before it only move values on the operand stack, so an error there leaves
// the image, the system calls and the run limit as the check at its own place would. Gives
// what they add to the depth, or false.
bool SpanningCheck(const std::vector<vminstr_t>& instrs, size_t first, size_t at, int* depth) {
  *depth = 0;
  for (size_t i = first; i < at; i++) {
    int effect;
    if (!StackOnlyEffect(instrs[i].opcode, &effect)) {
      return false;
    }
    *depth += effect;
  }
  return true;
}

// Whether the frame word at programStack + k, while it lies inside the image, is the 4 bytes
// there both as a read (the address masked whole) and as a write (its low two bits cleared)
// name it: a 4-aligned offset on a program stack that stays aligned.
bool FrameOffsetAligned(bool alignedStack, int32_t k) { return alignedStack && (k & 3) == 0; }

// The instructions as the preparation reads them: opcodes above the set become OP_INVALID
// (both do nothing), and frame addresses and ARGUMENTs whose word cannot be reached unmasked
// take the masked opcodes.
std::vector<vminstr_t> PreparedShapes(const vm_t* vm, std::vector<vminstr_t> instrs) {
  const bool alignedStack = VM_StackStaysAligned(instrs, vm->imageSize);
  for (vminstr_t& ins : instrs) {
    if (ins.opcode >= VM_OPCODE_COUNT) {
      ins.opcode = OP_INVALID;
    } else if ((ins.opcode == OP_FRAME_ADDR || ins.opcode == OP_ARGUMENT) &&
               !FrameOffsetAligned(alignedStack, ins.operand)) {
      ins.opcode = ins.opcode == OP_FRAME_ADDR ? kMaskedFrameAddr : kMaskedArgument;
    }
  }
  return instrs;
}

struct Choice {
  handlerid_t handler;
  int32_t a, b;  // the cell's operands
};

// The handler for the instructions from `first` on, fusing no more than `window` of them.
Choice ChooseHandler(const vm_t* vm, const std::vector<vminstr_t>& instrs, size_t first, size_t window) {
  const vminstr_t& ins = instrs[first];
  Choice choice{PlainHandler(ins.opcode), ins.opcode == OP_CALL ? ins.offset + 1 : ins.operand, 0};
  const LongRun run = LongFusion(instrs, first, window);
  if (run.handler != H_COUNT) {
    choice.handler = run.handler;
    choice.b = run.b;
  } else if (window >= 2) {
    const handlerid_t fused = FusedHandler(vm, ins, instrs[first + 1]);
    if (fused != H_COUNT) {
      choice.handler = fused;
      choice.b = fused == H_sqrt_call ? instrs[first + 1].offset + 1 : instrs[first + 1].operand;
      if (fused == H_lit_read32) {
        choice.a = static_cast<int32_t>(static_cast<uint32_t>(ins.operand) & static_cast<uint32_t>(vm->addrMask));
      }
    }
  }
  return choice;
}

}  // namespace

void VM_PrepareInterpreter(vm_t* vm, const vmfileheader_t& header, const uint8_t* bytecode) {
  const std::vector<vminstr_t> decoded = VM_DecodeInstructions(header, bytecode, "VM_PrepareInterpreter");
  const std::vector<uint8_t> entries = VM_EntryPoints(vm, header, decoded);
  const std::vector<vminstr_t> instrs = PreparedShapes(vm, decoded);
  const size_t count = instrs.size();
  const size_t codeLength = static_cast<size_t>(header.codeLength);

  // One block: the record, the cells, the return targets, the entry flags and the depths.
  const size_t cellsAt = (sizeof(interpcode_t) + 15) & ~size_t{15};
  const size_t returnsAt = cellsAt + (count + 1) * sizeof(interpcell_t);
  const size_t entriesAt = returnsAt + codeLength * 4;
  const size_t depthsAt = entriesAt + count;
  auto* block = static_cast<uint8_t*>(Hunk_Alloc(depthsAt + count, HUNKPREF_HIGH));
  auto* prepared = reinterpret_cast<interpcode_t*>(block);
  prepared->cells = reinterpret_cast<interpcell_t*>(block + cellsAt);
  prepared->returnTargets = reinterpret_cast<int32_t*>(block + returnsAt);
  prepared->entries = block + entriesAt;
  prepared->spanDepths = reinterpret_cast<int8_t*>(block + depthsAt);

  handlertables_t tables;
  Execute(nullptr, nullptr, &tables);
  const std::vector<uint8_t> runs = FusableRuns(entries, count);
  std::vector<handlerid_t> chosen(count);
  std::vector<const void* const*> chosenTables(count);
  for (size_t at = 0; at < codeLength; at++) {
    prepared->returnTargets[at] = -1;
  }
  for (size_t i = 0; i < count; i++) {
    const vminstr_t& ins = instrs[i];
    vm->instrOffsets[i] = ins.offset;
    prepared->entries[i] = entries[i];
    if (entries[i]) {
      prepared->returnTargets[ins.offset] = static_cast<int32_t>(i);
    }
    // Instructions are fused only where nothing can arrive at, or check, the ones after the
    // first; or across a check point that is not an entry point, where its check can move to
    // the run's start.
    const size_t fusable = runs[i];
    Choice choice = ChooseHandler(vm, instrs, i, fusable);
    const void* const* table = VM_IsCheckPoint(entries, i) ? tables.checked : tables.plain;
    prepared->spanDepths[i] = 0;
    const size_t at = i + fusable;
    int depth;
    if (!VM_IsCheckPoint(entries, i) && fusable < kLongestRun && at < count && VM_IsCheckPoint(entries, at) &&
        !entries[at] && SpanningCheck(instrs, i, at, &depth)) {
      const Choice longer = ChooseHandler(vm, instrs, i, std::min(kLongestRun, fusable + runs[at]));
      if (RunLength(longer.handler) > fusable) {
        choice = longer;
        table = tables.spanning;
        prepared->spanDepths[i] = static_cast<int8_t>(depth);
      }
    }
    if (SelectAndStore(instrs, i, fusable)) {
      choice.handler = WithRelation(H_local_select_if_eq, instrs[i + 4].opcode);
    }
    interpcell_t& cell = prepared->cells[i];
    cell.handler = table[choice.handler];
    cell.a = choice.a;
    cell.b = choice.b;
    chosen[i] = choice.handler;
    chosenTables[i] = table;
  }
  // A literal's CALL of a procedure that begins with ENTER runs the callee's first cell too.
  for (size_t i = 0; i < count; i++) {
    const uint32_t target = static_cast<uint32_t>(prepared->cells[i].a);
    if (chosen[i] == H_lit_call && target < count && entries[target] &&
        (chosen[target] == H_enter || chosen[target] == H_enter_room_check)) {
      prepared->cells[i].handler = chosenTables[i][chosen[target] == H_enter ? H_lit_call_enter : H_lit_call_enter_check];
    }
  }
  prepared->cells[count].handler = tables.plain[H_code_end];
  vm->code = prepared;
}

int32_t VM_RunInterpreted(vm_t* vm, const int32_t* args) { return Execute(vm, args, nullptr); }
