// What both execution engines take from a module's bytecode before running it: the decoded
// instructions, the instructions control may enter other than from the one before ("entry
// points"), and the points where the operand-stack depth is checked.
//
// Entry points are the same for both engines, so that a jump anywhere else ends the same way
// in both: in a VER1 file every instruction (the file lists no computed-jump targets); in a
// VER2 file the first instruction, the file's jump targets, branch targets, the targets of a
// literal directly followed by GOTO or CALL, procedure starts (ENTER) and return points (the
// instruction after each CALL, except after a system call whose number is a literal right
// before it: that call comes back by itself, and only a forged return address could name the
// place).
//
// A control transfer counts against the run limit when it goes back: to an instruction at or
// before the one that transfers (branches, jumps, calls and returns alike). A run that never
// goes back ends within one pass over the code, so the limit still bounds every run.
//
// The operand stack is a plain array in both engines; its depth is checked at every entry
// point and at every VM_CHECK_INTERVAL-th instruction, where it must lie in 0..256. Between
// two checks no more than VM_CHECK_INTERVAL instructions run, so the depth stays inside the
// array's margins, and no value a module can read depends on how an engine keeps its stack.
#pragma once

#include <vector>

#include "common/vm/vm.h"

struct vminstr_t {
  uint8_t opcode;
  int32_t operand;
  int32_t offset;  // in the bytecode
};

constexpr int VM_OPERAND_STACK = 256;    // values the operand stack may hold at a check
constexpr int VM_CHECK_INTERVAL = 32;    // instructions between checks at most
// Array slots below and above the checked range: an instruction pops two values at most and
// pushes one.
constexpr int VM_STACK_MARGIN = 2 * VM_CHECK_INTERVAL + 8;
constexpr int VM_STACK_SLOTS = VM_OPERAND_STACK + 2 * VM_STACK_MARGIN;

// Decodes every instruction, checking that each lies inside the code and that branches name
// instructions; `who` begins the drop error's message.
std::vector<vminstr_t> VM_DecodeInstructions(const vmfileheader_t& header, const uint8_t* bytecode, const char* who);

// Per instruction: 1 for an entry point.
std::vector<uint8_t> VM_EntryPoints(const vm_t* vm, const vmfileheader_t& header, const std::vector<vminstr_t>& instrs);

// Whether a literal system call: CALL at `instruction` right after a negative literal, with no
// other way into the CALL.
bool VM_IsLiteralSystemCall(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, size_t instruction);

// Whether every ENTER and LEAVE that can succeed keeps programStack a multiple of 4 (it starts
// as one), so that a 4-aligned frame word never straddles the image's end.
bool VM_StackStaysAligned(const std::vector<vminstr_t>& instrs, int32_t imageSize);

inline bool VM_IsCheckPoint(const std::vector<uint8_t>& entries, size_t instruction) {
  return entries[instruction] || instruction % VM_CHECK_INTERVAL == 0;
}
