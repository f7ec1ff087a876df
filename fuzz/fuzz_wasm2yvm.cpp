// Translates arbitrary bytes as a WebAssembly module. Refusal is the expected answer to bad
// input; a module that translates must then load in the engine without complaint and run
// (interpreted, for a bounded number of control transfers) into nothing worse than a drop
// error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/hunk.h"
#include "common/vm.h"
#include "common/zone.h"
#include "fuzz_support.h"
#include "wasm2yvm.h"

namespace {

wasm2yvm::Output translated;

int ReadFile(const char* path, void** buffer) {
  if (strcmp(path, "vm/fuzz.yvm") != 0) {
    return -1;
  }
  *buffer = translated.file.data();
  return static_cast<int>(translated.file.size());
}

void FreeFile(void*) {}

const vmfilesource_t kSource = {ReadFile, FreeFile};

intptr_t Trap(const intptr_t* args) { return args[0] ^ args[1]; }

void StartEngine() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  Z_StartSmallZone();
  Cvar_Setup();
  Cbuf_Setup();
  Z_StartMainZone();
  Cmd_RegisterBuiltins();
  com_dedicated = Cvar_Get("dedicated", "1", CVF_LATCHED);
  Cvar_Get("com_hunkMegs", "64", CVF_LATCHED | CVF_CONFIG);
  Hunk_Start();
  VM_Startup();
  VM_SetFileSource(&kSource);
  fuzz::QuietPrints();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartEngine();
  std::string error;
  if (!wasm2yvm::Translate(data, size, {}, &translated, &error)) {
    fuzz::Check(!error.empty());
    return 0;
  }
  if (translated.imageSize > (1 << 24)) {
    return 0;  // only measures the allocator
  }
  Com_ResetErrorHistory();
  bool loaded = false;
  Com_WithRecoveryPoint([&] {
    vm_t* vm = VM_Create("fuzz", Trap, VMMODE_INTERPRETED);
    loaded = vm != nullptr;
    if (vm) {
      VM_SetRunLimit(vm, 5000);
      VM_Call(vm, 0, 1, 2, 3);
    }
  });
  fuzz::Check(loaded);
  Com_ResetErrorHistory();
  VM_FreeAll();
  Hunk_Clear();
  return 0;
}
