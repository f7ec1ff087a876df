// Translates arbitrary bytes as a WebAssembly module. Refusal is the expected answer to bad
// input; a module that translates must then load in the engine without complaint and run
// (for a bounded number of control transfers) into nothing worse than a drop error, and
// where the interpreted and the compiled run both finish, with the same result and image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "common/vm/vm.h"
#include "fuzz_support.h"
#include "wasm2yvm.h"

namespace {

wasm2yvm::Output translated;

intptr_t Trap(const intptr_t* args) { return args[0] ^ args[1]; }

void StartEngine() {
  test::StartModuleServices();
  test::DiscardPrints();
}

struct Run {
  bool finished = false;
  intptr_t result = 0;
  std::vector<uint8_t> image;
};

Run RunOnce(int mode) {
  Run run;
  bool loaded = false;
  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([&] {
    vm_t* vm = VM_Create("fuzz", Trap, mode);
    loaded = vm != nullptr;
    if (!vm) return;
    VM_SetRunLimit(vm, 5000);
    run.result = VM_Call(vm, 0, 1, 2, 3);
    run.image.assign(vm->dataImage, vm->dataImage + vm->imageSize);
    run.finished = true;
  });
  fuzz::Check(loaded);
  Com_ResetErrorHistory();
  VM_FreeAll();
  Hunk_Clear();
  return run;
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
  test::PutModuleFile("vm/fuzz.yvm", translated.file);
  Run interpreted = RunOnce(VMMODE_INTERPRETED);
  Run compiled = RunOnce(VMMODE_COMPILED);
  if (interpreted.finished && compiled.finished) {
    fuzz::Check(interpreted.result == compiled.result && interpreted.image == compiled.image);
  }
  return 0;
}
