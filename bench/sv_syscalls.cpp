// The game's system calls per second: a module that makes the cheapest call (the argument
// count) in a loop, as a native library (the baseline), compiled and interpreted, each call
// through the server's table with its checks.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/vm/vm.h"
#include "server/sv_local.h"
#include "support/services.h"

namespace {

constexpr int kCallsPerRun = 10000;

// The start-up runs on the first call only, but the module is created anew on each call, after
// freeing those before it, so each mode starts from a fresh instance.
vm_t* Load(int mode) {
  static bool started = false;
  if (!started) {
    started = true;
    test::StartModuleServices();
    test::DiscardPrints();
    com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
    SV_InitServer();
    Cbuf_Setup();
    const std::string folder = BENCH_YVM_DIR;
    std::ifstream in(folder + "/vm/gamecalls.yvm", std::ios::binary);
    test::PutModuleFile("vm/gamecalls.yvm",
                        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    // Splits the folder at its last slash, so "/a/b" gives fs_basepath "/a" and fs_game "b".
    const size_t slash = folder.find_last_of('/');
    Cvar_SetForced("fs_basepath", folder.substr(0, slash).c_str());
    Cvar_SetForced("fs_game", folder.substr(slash + 1).c_str());
    // Leaves two tokens in the command buffer's argument list, so the count the module asks for
    // stays the same on each call.
    Cmd_Tokenize("one two");
  }
  VM_FreeAll();
  return VM_Create("gamecalls", SV_GameSystemCall, mode);
}

void RunCalls(benchmark::State& state, int mode) {
  vm_t* vm = Load(mode);
  // vmMainFn is set just for a native library, so a native run without it, or a bytecode run with
  // it, is skipped instead of being timed under the wrong name.
  if (!vm || (mode == VMMODE_NATIVE) != (vm->vmMainFn != nullptr)) {
    state.SkipWithError("the module did not load in this mode");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(VM_Call(vm, 100, kCallsPerRun));
  }
  // One item is one system call, not one VM_Call: 3 iterations count as 30000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCallsPerRun);
  VM_FreeAll();
}

void BM_SystemCallsNative(benchmark::State& state) { RunCalls(state, VMMODE_NATIVE); }
void BM_SystemCallsCompiled(benchmark::State& state) { RunCalls(state, VMMODE_COMPILED); }
void BM_SystemCallsInterpreted(benchmark::State& state) { RunCalls(state, VMMODE_INTERPRETED); }
BENCHMARK(BM_SystemCallsNative);
BENCHMARK(BM_SystemCallsCompiled);
BENCHMARK(BM_SystemCallsInterpreted);

}  // namespace
