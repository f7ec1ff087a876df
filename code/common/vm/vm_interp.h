// The bytecode interpreter: prepares a module's code as cells of handlers once, then runs one
// VM_Call at a time from the module's first instruction until its outermost function returns.
#pragma once

#include "common/vm/vm.h"

// Builds the cells and instrOffsets from the bytecode. Instructions that do not
// fit in the code and branches to instructions that do not exist are drop errors.
void VM_PrepareInterpreter(vm_t* vm, const vmfileheader_t& header, const uint8_t* bytecode);

// Runs one call: args holds the call number and nine arguments. Every breach of the module's
// image, stacks or code is a drop error.
int32_t VM_RunInterpreted(vm_t* vm, const int32_t* args);
