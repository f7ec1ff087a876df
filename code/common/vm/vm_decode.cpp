// Decoding a module's bytecode and finding its entry points (vm_decode.h), shared by the
// interpreter and the compiler so that both read a file the same way.
#include "common/vm/vm_decode.h"

#include "common/error.h"
#include "common/lib/endian.h"
#include "common/vm/vm_opcodes.h"

std::vector<vminstr_t> VM_DecodeInstructions(const vmfileheader_t& header, const uint8_t* bytecode, const char* who) {
  std::vector<vminstr_t> instrs(static_cast<size_t>(header.instrCount));
  int32_t pc = 0;
  for (vminstr_t& ins : instrs) {
    if (pc >= header.codeLength) {
      Com_RaiseError(ERRC_DROP, "%s: pc > header->codeLength", who);
    }
    const int opcode = bytecode[pc];
    const int operandSize = VM_OperandSize(opcode);
    if (pc + 1 + operandSize > header.codeLength) {
      Com_RaiseError(ERRC_DROP, "%s: pc > header->codeLength", who);
    }
    ins.opcode = static_cast<uint8_t>(opcode);
    ins.offset = pc;
    ins.operand = operandSize == 4 ? LE_ReadInt32(bytecode + pc + 1) : operandSize == 1 ? bytecode[pc + 1] : 0;
    if (VM_IsBranch(opcode) && (ins.operand < 0 || ins.operand >= header.instrCount)) {
      Com_RaiseError(ERRC_DROP, "%s: branch to instruction %d out of range", who, ins.operand);
    }
    pc += 1 + operandSize;
  }
  return instrs;
}

std::vector<uint8_t> VM_EntryPoints(const vm_t* vm, const vmfileheader_t& header, const std::vector<vminstr_t>& instrs) {
  const size_t count = instrs.size();
  std::vector<uint8_t> entries(count, header.vmMagic == VM_MAGIC_VER1 ? 1 : 0);
  if (count == 0) {
    return entries;
  }
  entries[0] = 1;
  auto mark = [&](int64_t target) {
    if (target >= 0 && static_cast<size_t>(target) < count) entries[static_cast<size_t>(target)] = 1;
  };
  for (int i = 0; i < vm->jumpTargetCount; i++) {
    mark(vm->jumpTargets[i]);
  }
  for (size_t i = 0; i < count; i++) {
    const vminstr_t& ins = instrs[i];
    if (VM_IsBranch(ins.opcode)) {
      mark(ins.operand);
    } else if (ins.opcode == OP_ENTER) {
      entries[i] = 1;
    }
    if (ins.opcode == OP_LITERAL && i + 1 < count && (instrs[i + 1].opcode == OP_GOTO || instrs[i + 1].opcode == OP_CALL)) {
      mark(ins.operand);
    }
  }
  // Return points last, in order: whether a CALL can be entered (and so take another target)
  // is settled once the return point before it is.
  for (size_t i = 0; i < count; i++) {
    if (instrs[i].opcode == OP_CALL && !VM_IsLiteralSystemCall(instrs, entries, i)) {
      mark(static_cast<int64_t>(i) + 1);
    }
  }
  return entries;
}

bool VM_IsLiteralSystemCall(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, size_t instruction) {
  return instrs[instruction].opcode == OP_CALL && instruction > 0 && !entries[instruction] &&
         instrs[instruction - 1].opcode == OP_LITERAL && instrs[instruction - 1].operand < 0;
}

bool VM_StackStaysAligned(const std::vector<vminstr_t>& instrs, int32_t imageSize) {
  for (const vminstr_t& ins : instrs) {
    // One that moves it by more than the image (a translator's trap frame) always fails.
    const bool canMove = ins.operand >= -imageSize && ins.operand <= imageSize;
    if ((ins.opcode == OP_ENTER || ins.opcode == OP_LEAVE) && canMove && (ins.operand & 3)) {
      return false;
    }
  }
  return true;
}
