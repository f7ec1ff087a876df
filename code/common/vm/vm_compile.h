// The bytecode compiler's entry points, as the module manager uses them.
#pragma once

#include <cstddef>

#include "common/vm/vm.h"

// Compiles the module's bytecode to x86-64 code and fills code, codeLength, instrOffsets
// (offsets from the code base) and releaseCode. False, with a message, when no executable
// memory can be had: the module then runs interpreted. A malformed module is a drop error.
bool VM_Compile(vm_t* vm, const char* name, const vmfileheader_t& header, const uint8_t* bytecode);

// Runs one VM_Call of a compiled module: args holds the call number and nine arguments.
int32_t VM_RunCompiled(vm_t* vm, const int32_t* args);

// Where executable memory comes from: mmap read-write for writing the code, then mprotect
// read-execute (never both). Tests hand in their own to see refusals; null restores these.
struct vmcodememory_t {
  void* (*map)(size_t bytes);                  // read-write pages filled with zeros, or null
  bool (*protect)(void* region, size_t bytes);  // to read-execute
  void (*unmap)(void* region, size_t bytes);
};
void VM_SetCodeMemory(const vmcodememory_t* memory);

// The three-operand float forms (AVX) are used where the processor has them; tests turn them
// off to run the two-operand code too.
void VM_AllowThreeOperandFloats(bool allowed);
