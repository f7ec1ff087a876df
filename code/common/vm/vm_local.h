// What the module manager shares with its execution engines (interpreter, compiler) and its
// symbol code: the bytecode system-call gate, module file loading and the execution errors.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstring>
#include <vector>

#include "common/vm/vm.h"

// A system call from bytecode whose caller's frame is at `programStack`: sets the module's
// programStack to programStack - 4 (so that a nested VM_Call builds its frame below), stores
// the number at programStack + 4, widens it and the 15 words of the outgoing argument area
// into intptr_t and calls the host. The module sees the low 32 bits of the result. The
// module's square-root call (vm->sqrtCall) is answered here, without the host.
int32_t VM_BytecodeSystemCall(vm_t* vm, int32_t programStack, int32_t number);

// The square root of a float's bits, as the processor's sqrtss gives it (which compiled code
// uses): correctly rounded, a NaN quieted, the default NaN for a negative number.
inline int32_t VM_SquareRootBits(int32_t bits) {
  return std::bit_cast<int32_t>(_mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(std::bit_cast<float>(bits)))));
}

// Loads a whole module file (bytecode or symbols) from the current file source into `out`;
// false when it is missing. The source's buffer is released before returning.
bool VM_LoadModuleFile(const char* path, std::vector<uint8_t>* out);

// The word of the image at a module address, masked and aligned the way program-stack
// accesses are, so that it always lies inside the image.
inline int32_t VM_ReadStackWord(const vm_t* vm, int32_t address) {
  int32_t word;
  memcpy(&word, vm->dataImage + (static_cast<uint32_t>(address) & (vm->addrMask & ~3u)), 4);
  return word;
}
inline void VM_WriteStackWord(vm_t* vm, int32_t address, int32_t value) {
  memcpy(vm->dataImage + (static_cast<uint32_t>(address) & (vm->addrMask & ~3u)), &value, 4);
}

// The execution errors both engines raise, all drop errors.
[[noreturn, gnu::cold]] void VM_ProgramCounterError(const char* instruction);
[[noreturn, gnu::cold]] void VM_StackOverflowError(const vm_t* vm);
[[noreturn, gnu::cold]] void VM_StackRangeError(const char* instruction);
[[noreturn, gnu::cold]] void VM_DivisionError();
[[noreturn, gnu::cold]] void VM_CodeEndError(const vm_t* vm);
[[noreturn, gnu::cold]] void VM_RunLimitError(const vm_t* vm);
[[noreturn, gnu::cold]] void VM_NotATargetError(const vm_t* vm, int32_t instruction);
[[noreturn, gnu::cold]] void VM_OperandStackError(const vm_t* vm);

// OP_BLOCK_COPY: copies `count` bytes from module address `source` to `destination`, both
// masked. A copy that would run to or past the end of the image copies nothing; otherwise
// exactly the bytes asked for, overlapping ranges as memmove does, with a warning when the
// addresses or the length are not multiples of 4.
void VM_BlockCopy(const vm_t* vm, uint32_t destination, uint32_t source, int32_t count);

void VM_ReadSymbolFile(vm_t* vm);
void VM_ProfileCommand();
