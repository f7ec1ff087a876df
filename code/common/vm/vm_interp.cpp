// The bytecode interpreter. Code is decoded once into one int32 cell per bytecode byte (the
// opcode at an instruction's offset, its operand in the next cell), so the loop reads whole
// words and dispatches through a table of label addresses. The top of the operand stack lives
// in a local; the rest of the 256 entries are indexed modulo 256, so no module can reach past
// them. Loads and stores are masked to the image, program-stack accesses stay inside it, and
// every jump lands on an instruction.
#include "common/vm/vm_interp.h"

#include <bit>
#include <cstring>

#include "common/error.h"
#include "common/memory/hunk.h"
#include "common/print.h"
#include "common/vm/vm_local.h"
#include "common/vm/vm_opcodes.h"

namespace {

// The cell value after the last instruction and in every cell no instruction uses: running
// into it means the module ran off the end of its code.
constexpr int32_t CELL_END = 256;
constexpr int CELL_PADDING = 8;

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
bool IsNan(uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }
uint32_t CommutativeFloat(uint32_t n, uint32_t t, float result) {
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

void VM_PrepareInterpreter(vm_t* vm, const vmfileheader_t& header, const uint8_t* bytecode) {
  const int32_t codeLength = header.codeLength;
  auto* cells = static_cast<int32_t*>(Hunk_Alloc((static_cast<size_t>(codeLength) + CELL_PADDING) * 4, HUNKPREF_HIGH));
  auto* starts = static_cast<uint8_t*>(Hunk_Alloc(static_cast<size_t>(codeLength) + 1, HUNKPREF_HIGH));
  for (int32_t i = 0; i < codeLength + CELL_PADDING; i++) {
    cells[i] = CELL_END;
  }

  int32_t pc = 0;
  for (int32_t i = 0; i < header.instrCount; i++) {
    if (pc >= codeLength) {
      Com_RaiseError(ERRC_DROP, "VM_PrepareInterpreter: pc > header->codeLength");
    }
    const int opcode = bytecode[pc];
    const int operandSize = VM_OperandSize(opcode);
    if (pc + 1 + operandSize > codeLength) {
      Com_RaiseError(ERRC_DROP, "VM_PrepareInterpreter: pc > header->codeLength");
    }
    vm->instrOffsets[i] = pc;
    starts[pc] = 1;
    cells[pc] = opcode;
    if (operandSize == 4) {
      cells[pc + 1] = VM_ReadLittle32(bytecode + pc + 1);
    } else if (operandSize == 1) {
      cells[pc + 1] = bytecode[pc + 1];
    }
    pc += 1 + operandSize;
  }

  // Branch operands name instructions; the loop wants their byte offsets.
  for (int32_t i = 0; i < header.instrCount; i++) {
    const int32_t at = vm->instrOffsets[i];
    if (!VM_IsBranch(cells[at])) {
      continue;
    }
    const int32_t target = cells[at + 1];
    if (target < 0 || target >= header.instrCount) {
      Com_RaiseError(ERRC_DROP, "VM_PrepareInterpreter: branch to instruction %d out of range", target);
    }
    cells[at + 1] = vm->instrOffsets[target];
  }
  vm->code = cells;
  vm->instrStarts = starts;
}

int32_t VM_RunInterpreted(vm_t* vm, const int32_t* args) {
  static const void* dispatch[CELL_END + 1];
  if (!dispatch[0]) {
    for (const void*& entry : dispatch) {
      entry = &&op_nothing;
    }
    dispatch[OP_BREAKPOINT] = &&op_breakpoint;
    dispatch[OP_ENTER] = &&op_enter;
    dispatch[OP_LEAVE] = &&op_leave;
    dispatch[OP_CALL] = &&op_call;
    dispatch[OP_PUSH_UNDEF] = &&op_push_undef;
    dispatch[OP_DROP] = &&op_drop;
    dispatch[OP_LITERAL] = &&op_literal;
    dispatch[OP_FRAME_ADDR] = &&op_frame_addr;
    dispatch[OP_GOTO] = &&op_goto;
    dispatch[OP_IF_EQ] = &&op_if_eq;
    dispatch[OP_IF_NE] = &&op_if_ne;
    dispatch[OP_IF_LT_S] = &&op_if_lt_s;
    dispatch[OP_IF_LE_S] = &&op_if_le_s;
    dispatch[OP_IF_GT_S] = &&op_if_gt_s;
    dispatch[OP_IF_GE_S] = &&op_if_ge_s;
    dispatch[OP_IF_LT_U] = &&op_if_lt_u;
    dispatch[OP_IF_LE_U] = &&op_if_le_u;
    dispatch[OP_IF_GT_U] = &&op_if_gt_u;
    dispatch[OP_IF_GE_U] = &&op_if_ge_u;
    dispatch[OP_IF_EQ_F] = &&op_if_eq_f;
    dispatch[OP_IF_NE_F] = &&op_if_ne_f;
    dispatch[OP_IF_LT_F] = &&op_if_lt_f;
    dispatch[OP_IF_LE_F] = &&op_if_le_f;
    dispatch[OP_IF_GT_F] = &&op_if_gt_f;
    dispatch[OP_IF_GE_F] = &&op_if_ge_f;
    dispatch[OP_READ8] = &&op_read8;
    dispatch[OP_READ16] = &&op_read16;
    dispatch[OP_READ32] = &&op_read32;
    dispatch[OP_WRITE8] = &&op_write8;
    dispatch[OP_WRITE16] = &&op_write16;
    dispatch[OP_WRITE32] = &&op_write32;
    dispatch[OP_ARGUMENT] = &&op_argument;
    dispatch[OP_BLOCK_COPY] = &&op_block_copy;
    dispatch[OP_EXTEND8] = &&op_extend8;
    dispatch[OP_EXTEND16] = &&op_extend16;
    dispatch[OP_INEG] = &&op_ineg;
    dispatch[OP_IADD] = &&op_iadd;
    dispatch[OP_ISUB] = &&op_isub;
    dispatch[OP_IDIV] = &&op_idiv;
    dispatch[OP_UDIV] = &&op_udiv;
    dispatch[OP_IMOD] = &&op_imod;
    dispatch[OP_UMOD] = &&op_umod;
    dispatch[OP_IMUL] = &&op_imul;
    dispatch[OP_UMUL] = &&op_imul;
    dispatch[OP_AND] = &&op_and;
    dispatch[OP_OR] = &&op_or;
    dispatch[OP_XOR] = &&op_xor;
    dispatch[OP_NOT] = &&op_not;
    dispatch[OP_SHL] = &&op_shl;
    dispatch[OP_SAR] = &&op_sar;
    dispatch[OP_SHR] = &&op_shr;
    dispatch[OP_FNEG] = &&op_fneg;
    dispatch[OP_FADD] = &&op_fadd;
    dispatch[OP_FSUB] = &&op_fsub;
    dispatch[OP_FDIV] = &&op_fdiv;
    dispatch[OP_FMUL] = &&op_fmul;
    dispatch[OP_ITOF] = &&op_itof;
    dispatch[OP_FTOI] = &&op_ftoi;
    dispatch[CELL_END] = &&op_code_end;
  }

  VM_SetDebugLevel(0);
  uint8_t* const image = vm->dataImage;
  const uint32_t mask = static_cast<uint32_t>(vm->addrMask);
  const uint32_t mask16 = mask & ~1u;
  const uint32_t mask32 = mask & ~3u;
  const int32_t* const cells = static_cast<const int32_t*>(vm->code);
  const int32_t* const instrOffsets = vm->instrOffsets;
  const uint32_t instrCount = static_cast<uint32_t>(vm->instrCount);
  const uint8_t* const instrStarts = vm->instrStarts;
  const uint32_t codeLength = static_cast<uint32_t>(vm->codeLength);

  // The program stack stays between the end of the literals and this run's own frame, so
  // the frames of the calls that led here stay intact and every access is inside the image.
  const int32_t stackBottom = vm->stackBottom;
  const int32_t frameBase = vm->programStack - VM_CALL_FRAME;
  if (frameBase < stackBottom) {
    VM_StackOverflowError(vm);
  }
  const int32_t frame[VM_CALL_FRAME / 4] = {-1, 0, args[0], args[1], args[2], args[3],
                                            args[4], args[5], args[6], args[7], args[8], args[9]};
  memcpy(image + frameBase, frame, sizeof(frame));

  uint64_t transfersLeft = vm->runLimit ? vm->runLimit : UINT64_MAX;
  uint32_t stack[256] = {};
  uint8_t depth = 0;  // values on the operand stack, modulo 256
  uint32_t top = 0;   // the top value; stack[depth - 1] is the one below it
  int32_t programStack = frameBase;
  const int32_t* ip = cells;

#define DISPATCH() goto* dispatch[*ip]
#define NEXT(size) \
  do {             \
    ip += (size);  \
    DISPATCH();    \
  } while (0)
#define TRANSFER_TO(offset)                           \
  do {                                                \
    if (--transfersLeft == 0) VM_RunLimitError(vm);      \
    ip = cells + (offset);                            \
    DISPATCH();                                       \
  } while (0)
#define SECOND stack[static_cast<uint8_t>(depth - 1)]
#define PUSH(value)            \
  do {                         \
    const uint32_t pushed = (value); \
    stack[depth++] = top;      \
    top = pushed;              \
  } while (0)
#define POP()             \
  do {                    \
    top = stack[--depth]; \
  } while (0)
#define POP2()                                   \
  do {                                           \
    depth = static_cast<uint8_t>(depth - 2);     \
    top = stack[depth];                          \
  } while (0)
#define BINARY(expression)                 \
  do {                                     \
    const uint32_t n = SECOND;             \
    const uint32_t t = top;                \
    top = (expression);                    \
    depth--;                               \
    NEXT(1);                               \
  } while (0)
#define FLOAT_BINARY(op) BINARY(AsBits(AsFloat(n) op AsFloat(t)))
#define FLOAT_COMMUTATIVE(op) BINARY(CommutativeFloat(n, t, AsFloat(n) op AsFloat(t)))
#define BRANCH(condition)               \
  do {                                  \
    const uint32_t n = SECOND;          \
    const uint32_t t = top;             \
    POP2();                             \
    if (condition) TRANSFER_TO(ip[1]);  \
    NEXT(5);                            \
  } while (0)
#define SIGNED(v) static_cast<int32_t>(v)

  DISPATCH();

op_nothing:
  NEXT(1);
op_breakpoint:
  vm->breakHits++;
  NEXT(1);
op_enter: {
  const int64_t lowered = int64_t{programStack} - ip[1];
  if (lowered < stackBottom) VM_StackOverflowError(vm);
  if (lowered > frameBase) VM_StackRangeError("OP_ENTER");
  programStack = static_cast<int32_t>(lowered);
  NEXT(5);
}
op_leave: {
  const int64_t raised = int64_t{programStack} + ip[1];
  if (raised < stackBottom || raised > frameBase) VM_StackRangeError("OP_LEAVE");
  programStack = static_cast<int32_t>(raised);
  int32_t returnAddress;
  memcpy(&returnAddress, image + programStack, 4);
  if (returnAddress == -1) goto finished;
  if (static_cast<uint32_t>(returnAddress) >= codeLength || !instrStarts[returnAddress]) {
    VM_ProgramCounterError("OP_LEAVE");
  }
  TRANSFER_TO(returnAddress);
}
op_call: {
  const int32_t target = SIGNED(top);
  POP();
  const int32_t returnAddress = static_cast<int32_t>(ip - cells) + 1;
  memcpy(image + programStack, &returnAddress, 4);
  if (target < 0) {
    PUSH(static_cast<uint32_t>(VM_BytecodeSystemCall(vm, programStack, -1 - target)));
    NEXT(1);
  }
  if (static_cast<uint32_t>(target) >= instrCount) VM_ProgramCounterError("OP_CALL");
  TRANSFER_TO(instrOffsets[target]);
}
op_push_undef:
  stack[depth++] = top;
  NEXT(1);
op_drop:
  POP();
  NEXT(1);
op_literal:
  PUSH(static_cast<uint32_t>(ip[1]));
  NEXT(5);
op_frame_addr:
  PUSH(static_cast<uint32_t>(programStack) + static_cast<uint32_t>(ip[1]));
  NEXT(5);
op_goto: {
  const uint32_t target = top;
  POP();
  if (target >= instrCount) VM_ProgramCounterError("OP_GOTO");
  TRANSFER_TO(instrOffsets[target]);
}
op_if_eq:
  BRANCH(n == t);
op_if_ne:
  BRANCH(n != t);
op_if_lt_s:
  BRANCH(SIGNED(n) < SIGNED(t));
op_if_le_s:
  BRANCH(SIGNED(n) <= SIGNED(t));
op_if_gt_s:
  BRANCH(SIGNED(n) > SIGNED(t));
op_if_ge_s:
  BRANCH(SIGNED(n) >= SIGNED(t));
op_if_lt_u:
  BRANCH(n < t);
op_if_le_u:
  BRANCH(n <= t);
op_if_gt_u:
  BRANCH(n > t);
op_if_ge_u:
  BRANCH(n >= t);
op_if_eq_f:
  BRANCH(AsFloat(n) == AsFloat(t));
op_if_ne_f:
  BRANCH(AsFloat(n) != AsFloat(t));
op_if_lt_f:
  BRANCH(AsFloat(n) < AsFloat(t));
op_if_le_f:
  BRANCH(AsFloat(n) <= AsFloat(t));
op_if_gt_f:
  BRANCH(AsFloat(n) > AsFloat(t));
op_if_ge_f:
  BRANCH(AsFloat(n) >= AsFloat(t));
op_read8:
  top = image[top & mask];
  NEXT(1);
op_read16: {
  uint16_t value;
  memcpy(&value, image + (top & mask), 2);  // the guard tail covers the image's last byte
  top = value;
  NEXT(1);
}
op_read32:
  memcpy(&top, image + (top & mask), 4);
  NEXT(1);
op_write8:
  image[SECOND & mask] = static_cast<uint8_t>(top);
  POP2();
  NEXT(1);
op_write16: {
  const uint16_t value = static_cast<uint16_t>(top);
  memcpy(image + (SECOND & mask16), &value, 2);
  POP2();
  NEXT(1);
}
op_write32:
  memcpy(image + (SECOND & mask32), &top, 4);
  POP2();
  NEXT(1);
op_argument:
  memcpy(image + ((static_cast<uint32_t>(programStack) + static_cast<uint32_t>(ip[1])) & mask32), &top, 4);
  POP();
  NEXT(2);
op_block_copy:
  VM_BlockCopy(vm, SECOND, top, ip[1]);
  POP2();
  NEXT(5);
op_extend8:
  top = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(top)));
  NEXT(1);
op_extend16:
  top = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(top)));
  NEXT(1);
op_ineg:
  top = 0u - top;
  NEXT(1);
op_iadd:
  BINARY(n + t);
op_isub:
  BINARY(n - t);
op_idiv:
  if (top == 0) VM_DivisionError();
  // INT_MIN / -1 overflows; its wrapped result is INT_MIN.
  BINARY(SIGNED(t) == -1 ? 0u - n : static_cast<uint32_t>(SIGNED(n) / SIGNED(t)));
op_udiv:
  if (top == 0) VM_DivisionError();
  BINARY(n / t);
op_imod:
  if (top == 0) VM_DivisionError();
  BINARY(SIGNED(t) == -1 ? 0u : static_cast<uint32_t>(SIGNED(n) % SIGNED(t)));
op_umod:
  if (top == 0) VM_DivisionError();
  BINARY(n % t);
op_imul:
  BINARY(n * t);
op_and:
  BINARY(n & t);
op_or:
  BINARY(n | t);
op_xor:
  BINARY(n ^ t);
op_not:
  top = ~top;
  NEXT(1);
op_shl:
  BINARY(n << (t & 31));
op_sar:
  BINARY(static_cast<uint32_t>(SIGNED(n) >> (t & 31)));
op_shr:
  BINARY(n >> (t & 31));
op_fneg:
  top = AsBits(-AsFloat(top));
  NEXT(1);
op_fadd:
  FLOAT_COMMUTATIVE(+);
op_fsub:
  FLOAT_BINARY(-);
op_fdiv:
  FLOAT_BINARY(/);
op_fmul:
  FLOAT_COMMUTATIVE(*);
op_itof:
  top = AsBits(static_cast<float>(SIGNED(top)));
  NEXT(1);
op_ftoi:
  top = FloatToInt(top);
  NEXT(1);
op_code_end:
  VM_CodeEndError(vm);

finished:
#undef DISPATCH
#undef NEXT
#undef TRANSFER_TO
#undef SECOND
#undef PUSH
#undef POP
#undef POP2
#undef BINARY
#undef FLOAT_BINARY
#undef FLOAT_COMMUTATIVE
#undef BRANCH
#undef SIGNED
  if (depth != 1) {
    Com_RaiseError(ERRC_DROP, "Interpreter error: opStack = %ld", static_cast<long>(depth));
  }
  vm->programStack = frameBase + VM_CALL_FRAME;
  return static_cast<int32_t>(top);
}
