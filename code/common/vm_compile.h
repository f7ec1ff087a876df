// The bytecode compiler's entry points, as the module manager uses them.
#pragma once

#include "common/vm.h"

// Compiles the module's bytecode and fills code, codeLength, instrOffsets (offsets from the
// code base) and releaseCode. False when this build has no compiler; the module then runs
// interpreted.
bool VM_Compile(vm_t* vm, const vmfileheader_t& header, const uint8_t* bytecode);

// Runs one VM_Call of a compiled module: args holds the call number and nine arguments.
int32_t VM_RunCompiled(vm_t* vm, const int32_t* args);
