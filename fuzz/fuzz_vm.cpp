// Loads arbitrary bytes as the bytecode module "vm/fuzz.yvm" and runs it, interpreted and
// compiled, for a bounded number of control transfers, with a host that range-checks
// buffers, reads texts and calls back into the module. Drop errors are the expected answer
// to bad input; anything else is a bug. The interpreter is the reference for every file
// format: compiled code must end the same way (the same result or the same error) and leave
// the same image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "common/vm/vm.h"
#include "common/memory/zone.h"
#include "fuzz_support.h"

namespace {

int nesting;
// Nested calls per run of an input: a few, so that runs that call back in every pass of their
// loops do not multiply into hours.
int nestedCalls;
constexpr int kNestedCalls = 16;
// System call 5 (the random programs' square root) the VM answers itself.
constexpr int32_t kSqrtCall = 5;

intptr_t Trap(const intptr_t* args) {
  switch (args[0] & 3) {
    case 0:
      return args[1] ^ args[2];
    case 1: {
      // Touch every byte the module claims, as a host reading a buffer would.
      auto* bytes = static_cast<uint8_t*>(VM_HostRange(args[1], args[2] & 0xFFFF));
      intptr_t sum = 0;
      for (intptr_t i = 0; bytes && i < (args[2] & 0xFFFF); i++) {
        sum += bytes[i];
        bytes[i] = static_cast<uint8_t>(i);
      }
      return sum;
    }
    case 2: {
      const char* text = VM_HostString(args[1]);
      return text ? static_cast<intptr_t>(strlen(text)) : -1;
    }
    default: {
      if (nesting >= 3 || nestedCalls >= kNestedCalls) {
        return 0;
      }
      nesting++;
      nestedCalls++;
      const intptr_t result = VM_Call(VM_CurrentModule(), static_cast<int>(args[1]), args[2], args[3]);
      nesting--;
      return result;
    }
  }
}

void StartEngine() {
  test::StartModuleServices();
  test::DiscardPrints();
}

// Images far beyond what a test machine's hunk holds only measure the allocator.
bool AsksForHugeImage(const uint8_t* data, size_t size) {
  if (size < 32) {
    return false;
  }
  auto field = [&](int i) {
    int32_t v;
    memcpy(&v, data + 4 * i, 4);
    return static_cast<int64_t>(v);
  };
  return field(5) + field(6) + field(7) > (int64_t{1} << 16);
}

struct Outcome {
  bool loaded = false;
  bool compiled = false;
  intptr_t result = 0;
  std::string error;  // empty when the call returned
  std::vector<uint8_t> image;
};

Outcome Run(int mode) {
  Outcome outcome;
  nesting = 0;
  nestedCalls = 0;
  Com_ResetErrorHistory();
  const bool finished = Com_WithRecoveryPoint([&] {
    vm_t* vm = VM_Create("fuzz", Trap, mode, kSqrtCall);
    if (!vm) {
      return;
    }
    outcome.loaded = true;
    outcome.compiled = vm->isCompiled;
    VM_SetRunLimit(vm, 2000);
    if (!Com_WithRecoveryPoint([&] { outcome.result = VM_Call(vm, 0, 1, -1, 4); })) {
      outcome.error = Cvar_ReadString("com_errorMessage");
    }
    if (vm->moduleName[0]) {  // the image as the run left it, also after an error
      outcome.image.assign(vm->dataImage, vm->dataImage + vm->imageSize);
    }
  });
  if (!finished) {
    outcome.error = Cvar_ReadString("com_errorMessage");
  }
  Com_ResetErrorHistory();
  VM_FreeAll();
  Hunk_Clear();
  return outcome;
}

std::string SameWording(const std::string& error) {
  return error.rfind("Interpreter error: opStack", 0) == 0 ? "opStack corrupted in compiled code" : error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartEngine();
  if (AsksForHugeImage(data, size)) {
    return 0;
  }
  test::PutModuleFile("vm/fuzz.yvm", std::vector<uint8_t>(data, data + size));
  const Outcome interpreted = Run(VMMODE_INTERPRETED);
  const Outcome compiled = Run(VMMODE_COMPILED);
  fuzz::Check(compiled.loaded == interpreted.loaded);
  if (compiled.compiled) {
    fuzz::Check(SameWording(interpreted.error) == compiled.error);
    fuzz::Check(interpreted.result == compiled.result);
    fuzz::Check(interpreted.image == compiled.image);
  }
  return 0;
}
