// The bytecode compiler. (Interim: no compiler yet; a module asked for compiled runs
// interpreted.)
#include "vm_compile.h"

#include "common/error.h"

bool VM_Compile(vm_t*, const vmfileheader_t&, const uint8_t*) { return false; }

int32_t VM_RunCompiled(vm_t* vm, const int32_t*) {
  Com_RaiseError(ERRC_FATAL, "VM_RunCompiled: %s was not compiled", vm->moduleName);
}
