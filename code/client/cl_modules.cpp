// What the client's two module hosts do alike beyond their system calls: closing a module.
#include "client/cl_local.h"
#include "common/files/files.h"
#include "common/vm/vm.h"

void CL_CloseModule(vm_t** module, int shutdownCall, int fileOwner) {
  vm_t* vm = *module;
  if (!vm) {
    return;
  }
  *module = nullptr;
  VM_Call(vm, shutdownCall);
  VM_Free(vm);
  FS_CloseOwnedHandles(fileOwner);
}
