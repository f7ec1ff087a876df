// The module manager. (Interim: the settings only, until module loading lands.)
#include "vm.h"

#include "common/cvar.h"

void VM_Startup() {
  Cvar_Get("vm_cgame", "2", CVF_CONFIG);
  Cvar_Get("vm_game", "2", CVF_CONFIG);
  Cvar_Get("vm_ui", "2", CVF_CONFIG);
}

void VM_FreeAll() {}
void VM_BeginForcedUnload() {}
void VM_EndForcedUnload() {}
intptr_t VM_DllSystemCall(intptr_t, ...) { return 0; }
