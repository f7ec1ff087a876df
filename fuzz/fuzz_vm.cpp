// Loads arbitrary bytes as the bytecode module "vm/fuzz.yvm" and runs it for a bounded number
// of control transfers, with a host that range-checks buffers, reads texts and calls back
// into the module. Drop errors are the expected answer to bad input; anything else is a bug.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/hunk.h"
#include "common/vm.h"
#include "common/zone.h"
#include "fuzz_support.h"

namespace {

const uint8_t* input;
size_t inputSize;
int nesting;

int ReadFile(const char* path, void** buffer) {
  if (strcmp(path, "vm/fuzz.yvm") != 0) {
    return -1;
  }
  *buffer = const_cast<uint8_t*>(input);
  return static_cast<int>(inputSize);
}

void FreeFile(void*) {}

const vmfilesource_t kSource = {ReadFile, FreeFile};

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
      if (nesting >= 3) {
        return 0;
      }
      nesting++;
      const intptr_t result = VM_Call(VM_CurrentModule(), static_cast<int>(args[1]), args[2], args[3]);
      nesting--;
      return result;
    }
  }
}

void StartEngine() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  test::StartCoreServices();
  Cvar_Get("com_hunkMegs", "64", CVF_LATCHED | CVF_CONFIG);
  test::StartHunk();
  VM_Startup();
  VM_SetFileSource(&kSource);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartEngine();
  if (AsksForHugeImage(data, size)) {
    return 0;
  }
  input = data;
  inputSize = size;
  nesting = 0;
  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([] {
    vm_t* vm = VM_Create("fuzz", Trap, VMMODE_INTERPRETED);
    if (!vm) {
      return;
    }
    VM_SetRunLimit(vm, 2000);
    VM_Call(vm, 0, 1, -1, 4);
  });
  Com_ResetErrorHistory();
  VM_FreeAll();
  Hunk_Clear();
  return 0;
}
