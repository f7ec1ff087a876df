// One C program of CPU-bound algorithms (programs/cpu.c) run the three ways a module runs:
// as a native library, as interpreted bytecode and as compiled bytecode (translated from
// WebAssembly by wasm2yvm). Each iteration is one call of the module; the three modes of one
// algorithm must return the same checksum. At the end it prints each program's median time
// per mode as a ratio to native (the baseline) and their geometric means; run it with
//   --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// so that the modes are measured interleaved on a busy machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/cvar.h"
#include "common/memory/hunk.h"
#include "common/vm/vm.h"
#include "shared/game_api.h"
#include "support/services.h"

namespace {

// The programs are built as a game module (math.h's system calls): the square root is the
// only call they make, and bytecode has the VM answer it.
intptr_t Trap(const intptr_t* args) {
  if (args[0] == GTRAP_SQRT) {
    return std::bit_cast<int32_t>(std::sqrt(std::bit_cast<float>(static_cast<int32_t>(args[1]))));
  }
  return args[1];
}

void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  test::StartModuleServices();
  test::DiscardPrints();
  // TAZU_BENCH_YVM_DIR runs the programs of another build (to set engines side by side).
  const char* other = getenv("TAZU_BENCH_YVM_DIR");
  const std::string folder = other ? other : BENCH_YVM_DIR;
  std::ifstream in(folder + "/vm/cpu.yvm", std::ios::binary);
  test::PutModuleFile("vm/cpu.yvm", std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  const size_t slash = folder.find_last_of('/');
  Cvar_Get("fs_basepath", "", 0);
  Cvar_Get("fs_game", "", 0);
  Cvar_SetForced("fs_basepath", folder.substr(0, slash).c_str());
  Cvar_SetForced("fs_game", folder.substr(slash + 1).c_str());
}

const char* const kAlgorithms[] = {"",     "sieve", "fibonacci", "matrix", "sort",  "crc",
                                   "particles", "list", "intmatrix", "lexer", "crc16", "frame"};
const char* const kModes[] = {"native", "interpreted", "compiled"};
std::map<int, intptr_t> checksums;

// Nanoseconds per call of every repetition, by algorithm and mode; printed as ratios at exit.
struct RatioTable {
  std::map<int, std::vector<double>> times[3];
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
  }
  ~RatioTable() {
    if (times[VMMODE_NATIVE].empty()) return;
    printf("\n%-10s %12s %10s %10s\n", "program", "native us", "compiled", "interp.");
    double logs[2] = {0.0, 0.0};
    int counted = 0;
    for (const auto& [algorithm, native] : times[VMMODE_NATIVE]) {
      const double base = Median(native);
      const double compiled = Median(times[VMMODE_COMPILED][algorithm]) / base;
      const double interpreted = Median(times[VMMODE_INTERPRETED][algorithm]) / base;
      printf("%-10s %12.1f %9.2fx %9.2fx\n", kAlgorithms[algorithm], base / 1000.0, compiled, interpreted);
      if (compiled > 0.0 && interpreted > 0.0) {
        logs[0] += std::log(compiled);
        logs[1] += std::log(interpreted);
        counted++;
      }
    }
    if (counted) printf("%-10s %12s %9.2fx %9.2fx\n", "geo. mean", "", std::exp(logs[0] / counted), std::exp(logs[1] / counted));
  }
} ratios;

void Algorithm(benchmark::State& state) {
  StartEngine();
  const int algorithm = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  vm_t* vm = VM_Create("cpu", Trap, mode, GTRAP_SQRT);
  if (!vm || (mode == VMMODE_NATIVE) != (vm->vmMainFn != nullptr)) {
    state.SkipWithError("the module did not load in this mode");
    VM_Free(vm);
    Hunk_Clear();
    return;
  }
  intptr_t result = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    result = VM_Call(vm, algorithm);
    benchmark::DoNotOptimize(result);
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() > 0) ratios.times[mode][algorithm].push_back(elapsed.count() / static_cast<double>(state.iterations()));
  auto known = checksums.emplace(algorithm, result).first;
  if (known->second != result) state.SkipWithError("the modes disagree on the result");
  state.SetLabel(std::string(kAlgorithms[algorithm]) + " " + kModes[mode] + (vm->isCompiled || mode != 2 ? "" : " (interpreted: no compiler)"));
  VM_Free(vm);
  Hunk_Clear();  // the module's image and tables; the next run loads it again
}

BENCHMARK(Algorithm)->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace
