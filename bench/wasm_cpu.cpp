// One C program of CPU-bound algorithms (programs/cpu.c) run the three ways a module runs:
// as a native library, as interpreted bytecode and as compiled bytecode (translated from
// WebAssembly by wasm2yvm). Each iteration is one call of the module; the three modes of one
// algorithm must return the same checksum.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/cvar.h"
#include "common/vm/vm.h"
#include "support/services.h"

namespace {

intptr_t Trap(const intptr_t* args) { return args[1]; }

void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  test::StartModuleServices();
  test::DiscardPrints();
  const std::string folder = BENCH_YVM_DIR;
  std::ifstream in(folder + "/vm/cpu.yvm", std::ios::binary);
  test::PutModuleFile("vm/cpu.yvm", std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  const size_t slash = folder.find_last_of('/');
  Cvar_Get("fs_basepath", "", 0);
  Cvar_Get("fs_game", "", 0);
  Cvar_SetForced("fs_basepath", folder.substr(0, slash).c_str());
  Cvar_SetForced("fs_game", folder.substr(slash + 1).c_str());
}

const char* const kAlgorithms[] = {"", "sieve", "fibonacci", "matrix", "sort", "crc", "particles"};
const char* const kModes[] = {"native", "interpreted", "compiled"};
std::map<int, intptr_t> checksums;

void Algorithm(benchmark::State& state) {
  StartEngine();
  const int algorithm = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  vm_t* vm = VM_Create("cpu", Trap, mode);
  if (!vm || (mode == VMMODE_NATIVE) != (vm->vmMainFn != nullptr)) {
    state.SkipWithError("the module did not load in this mode");
    VM_Free(vm);
    return;
  }
  intptr_t result = 0;
  for (auto _ : state) {
    result = VM_Call(vm, algorithm);
    benchmark::DoNotOptimize(result);
  }
  auto known = checksums.emplace(algorithm, result).first;
  if (known->second != result) state.SkipWithError("the modes disagree on the result");
  state.SetLabel(std::string(kAlgorithms[algorithm]) + " " + kModes[mode] + (vm->isCompiled || mode != 2 ? "" : " (interpreted: no compiler)"));
  VM_Free(vm);
}

BENCHMARK(Algorithm)->ArgsProduct({{1, 2, 3, 4, 5, 6}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace
