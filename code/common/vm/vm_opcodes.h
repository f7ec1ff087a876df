// The module bytecode's instruction set: opcode numbers and operand widths, shared by the
// interpreter and the compiler.
#pragma once

#include "common/shared.h"

enum vmopcode_t : uint8_t {
  OP_INVALID = 0,
  OP_NOP = 1,
  OP_BREAKPOINT = 2,
  OP_ENTER = 3,
  OP_LEAVE = 4,
  OP_CALL = 5,
  OP_PUSH_UNDEF = 6,
  OP_DROP = 7,
  OP_LITERAL = 8,
  OP_FRAME_ADDR = 9,
  OP_GOTO = 10,
  OP_IF_EQ = 11,
  OP_IF_NE = 12,
  OP_IF_LT_S = 13,
  OP_IF_LE_S = 14,
  OP_IF_GT_S = 15,
  OP_IF_GE_S = 16,
  OP_IF_LT_U = 17,
  OP_IF_LE_U = 18,
  OP_IF_GT_U = 19,
  OP_IF_GE_U = 20,
  OP_IF_EQ_F = 21,
  OP_IF_NE_F = 22,
  OP_IF_LT_F = 23,
  OP_IF_LE_F = 24,
  OP_IF_GT_F = 25,
  OP_IF_GE_F = 26,
  OP_READ8 = 27,
  OP_READ16 = 28,
  OP_READ32 = 29,
  OP_WRITE8 = 30,
  OP_WRITE16 = 31,
  OP_WRITE32 = 32,
  OP_ARGUMENT = 33,
  OP_BLOCK_COPY = 34,
  OP_EXTEND8 = 35,
  OP_EXTEND16 = 36,
  OP_INEG = 37,
  OP_IADD = 38,
  OP_ISUB = 39,
  OP_IDIV = 40,
  OP_UDIV = 41,
  OP_IMOD = 42,
  OP_UMOD = 43,
  OP_IMUL = 44,
  OP_UMUL = 45,
  OP_AND = 46,
  OP_OR = 47,
  OP_XOR = 48,
  OP_NOT = 49,
  OP_SHL = 50,
  OP_SAR = 51,
  OP_SHR = 52,
  OP_FNEG = 53,
  OP_FADD = 54,
  OP_FSUB = 55,
  OP_FDIV = 56,
  OP_FMUL = 57,
  OP_ITOF = 58,
  OP_FTOI = 59,
};
constexpr int VM_OPCODE_COUNT = 60;  // opcodes above 59 take no operand and do nothing

// Bytes of the operand that follows the opcode byte: 4, 1 or 0.
constexpr int VM_OperandSize(int opcode) {
  switch (opcode) {
    case OP_ENTER:
    case OP_LEAVE:
    case OP_LITERAL:
    case OP_FRAME_ADDR:
    case OP_BLOCK_COPY:
      return 4;
    case OP_ARGUMENT:
      return 1;
    default:
      return opcode >= OP_IF_EQ && opcode <= OP_IF_GE_F ? 4 : 0;
  }
}

constexpr bool VM_IsBranch(int opcode) { return opcode >= OP_IF_EQ && opcode <= OP_IF_GE_F; }
// The operations that take two values and leave one (integer and float arithmetic, bitwise,
// shifts).
constexpr bool VM_IsBinaryOperation(int opcode) {
  return (opcode >= OP_IADD && opcode <= OP_XOR) || (opcode >= OP_SHL && opcode <= OP_SHR) ||
         (opcode >= OP_FADD && opcode <= OP_FMUL);
}
