// Bytecode speed in instructions per second ("items_per_second") on assembled programs, a
// sieve, a recursive Fibonacci and a float loop, interpreted and compiled, beside the same
// algorithms in C++ (counted in the bytecode's instructions, so the rates compare); also the
// cost of an empty system call and the time to load a module of about 100 KB (a later load, in the code region the module before gave back, and a first one, in fresh pages). Instruction counts come from the programs' label positions
// and their known loop counts.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/services.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/memory/hunk.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "common/vm/vm_compile.h"
#include "common/memory/zone.h"
#include "yvmasm.h"

using yvm::Op;

namespace {

intptr_t Trap(const intptr_t* args) { return args[1]; }

vm_t* LoadModule(const char* name, const yvm::Module& module, int mode) {
  test::StartModuleServices();
  test::DiscardPrints();
  test::PutModuleFile(std::string("vm/") + name + ".yvm", module.file);
  return VM_Create(name, Trap, mode);
}

// x = x * 0.5 + 1 for argument-1 rounds.
struct FloatLoop {
  yvm::Module module;
  FloatLoop() {
    yvm::Assembler a;
    a.Stack(1024);
    a.Proc("vmMain", 8, 0);
    a.Local(0).LitFloat(0.0f).Emit(Op::Write32);
    a.Local(4).Lit(0).Emit(Op::Write32);
    a.Label("loop").Local(4).Emit(Op::Read32).Arg(1).Emit(Op::IfGeS, "done");
    a.Local(0).Local(0).Emit(Op::Read32).LitFloat(0.5f).Emit(Op::FMul).LitFloat(1.0f).Emit(Op::FAdd).Emit(Op::Write32);
    a.Local(4).Local(4).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("loop").Emit(Op::Goto);
    a.Label("done").Local(0).Emit(Op::Read32).Emit(Op::FToI).RetValue();
    module = a.Build();
  }
  int64_t Instructions(int64_t rounds) const {
    const int64_t loop = module.labels.at("loop");
    const int64_t done = module.labels.at("done");
    return loop + rounds * (done - loop) + 5 + (module.instrCount - done);
  }
};

// Counts the primes below argument 1 (flags cleared first).
struct Sieve {
  yvm::Module module;
  Sieve() {
    yvm::Assembler a;
    a.Stack(1024);
    a.Proc("vmMain", 12, 0);  // i at 0, j at 4, count at 8
    auto read = [&](int local) -> yvm::Assembler& { return a.Local(local).Emit(Op::Read32); };
    a.Local(8).Lit(0).Emit(Op::Write32);
    a.Local(0).Lit(0).Emit(Op::Write32);
    a.Label("clear");
    read(0).Arg(1).Emit(Op::IfGeS, "cleared");
    a.LitAddr("flags");
    read(0).Emit(Op::IAdd).Lit(0).Emit(Op::Write8);
    a.Local(0);
    read(0).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("clear").Emit(Op::Goto);
    a.Label("cleared").Local(0).Lit(2).Emit(Op::Write32);
    a.Label("outer");
    read(0).Arg(1).Emit(Op::IfGeS, "done");
    a.LitAddr("flags");
    read(0).Emit(Op::IAdd).Emit(Op::Read8).Lit(0).Emit(Op::IfNe, "next");
    a.Label("prime").Local(8);
    read(8).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.Local(4);
    read(0);
    read(0).Emit(Op::IAdd).Emit(Op::Write32);
    a.Label("mark");
    read(4).Arg(1).Emit(Op::IfGeS, "next");
    a.LitAddr("flags");
    read(4).Emit(Op::IAdd).Lit(1).Emit(Op::Write8);
    a.Local(4);
    read(4);
    read(0).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("mark").Emit(Op::Goto);
    a.Label("next").Local(0);
    read(0).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("outer").Emit(Op::Goto);
    a.Label("done");
    read(8).RetValue();
    a.In(yvm::Section::Bss).Label("flags").Space(65536);
    module = a.Build();
  }
  int64_t Instructions(int64_t n) const {
    auto at = [&](const char* label) { return static_cast<int64_t>(module.labels.at(label)); };
    const int64_t test = 5;  // the loop tests: two reads and the branch
    int64_t count = at("clear") + n * (at("cleared") - at("clear")) + test + (at("outer") - at("cleared"));
    std::vector<bool> composite(static_cast<size_t>(n), false);
    for (int64_t i = 2; i < n; i++) {
      if (composite[static_cast<size_t>(i)]) {
        count += at("prime") - at("outer");
      } else {
        count += at("mark") - at("outer");
        for (int64_t j = i + i; j < n; j += i) {
          composite[static_cast<size_t>(j)] = true;
          count += at("next") - at("mark");
        }
        count += test;
      }
      count += at("done") - at("next");
    }
    return count + test + (module.instrCount - at("done"));
  }
};

// fib(argument 1), recursively.
struct Fibonacci {
  yvm::Module module;
  Fibonacci() {
    yvm::Assembler a;
    a.Stack(16384);
    a.Proc("vmMain", 0, 4).Arg(1).Call("fib", 1).RetValue();
    a.Proc("fib", 0, 4).Arg(0).Lit(2).Emit(Op::IfGeS, "recurse");
    a.Arg(0).RetValue();
    a.Label("recurse").Arg(0).Lit(1).Emit(Op::ISub).Call("fib", 1);
    a.Arg(0).Lit(2).Emit(Op::ISub).Call("fib", 1);
    a.Emit(Op::IAdd).RetValue();
    module = a.Build();
  }
  int64_t Instructions(int n) const {
    const int64_t fib = module.labels.at("fib");
    const int64_t recurse = module.labels.at("recurse");
    const int64_t leafPath = recurse - fib;
    const int64_t innerPath = 5 + (module.instrCount - recurse);
    int64_t leaves = 0;
    int64_t inner = 0;
    CountCalls(n, &leaves, &inner);
    return fib + leaves * leafPath + inner * innerPath;
  }
  static void CountCalls(int n, int64_t* leaves, int64_t* inner) {
    if (n < 2) {
      ++*leaves;
      return;
    }
    ++*inner;
    CountCalls(n - 1, leaves, inner);
    CountCalls(n - 2, leaves, inner);
  }
};

// The same algorithms in C++.
int NativeSieve(int n) {
  static uint8_t flags[65536];
  for (int i = 0; i < n; i++) flags[i] = 0;
  int count = 0;
  for (int i = 2; i < n; i++) {
    if (flags[i] == 0) {
      count++;
      for (int j = i + i; j < n; j += i) flags[j] = 1;
    }
  }
  return count;
}

int NativeFibonacci(int n) { return n < 2 ? n : NativeFibonacci(n - 1) + NativeFibonacci(n - 2); }

int NativeFloatLoop(int rounds) {
  float x = 0.0f;
  for (int i = 0; i < rounds; i++) x = x * 0.5f + 1.0f;
  return static_cast<int>(x);
}

constexpr int kNative = -1;  // in place of a vmloadmode_t

template <class Program>
void RunProgram(benchmark::State& state, int mode, const char* name, int argument, intptr_t expected,
                int (*native)(int)) {
  static const Program program;
  if (mode == kNative) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(argument);
      benchmark::DoNotOptimize(native(argument));
    }
    state.SetItemsProcessed(state.iterations() * program.Instructions(argument));
    return;
  }
  vm_t* vm = LoadModule(name, program.module, mode);
  if (VM_Call(vm, 0, argument) != expected || vm->isCompiled != (mode == VMMODE_COMPILED)) {
    state.SkipWithError("wrong result");
    VM_Free(vm);
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(VM_Call(vm, 0, argument));
  }
  state.SetItemsProcessed(state.iterations() * program.Instructions(argument));
  VM_Free(vm);
}

void BM_Sieve(benchmark::State& state, int mode) { RunProgram<Sieve>(state, mode, "sieve", 65536, 6542, NativeSieve); }
void BM_Fibonacci(benchmark::State& state, int mode) {
  RunProgram<Fibonacci>(state, mode, "fib", 24, 46368, NativeFibonacci);
}
void BM_FloatLoop(benchmark::State& state, int mode) {
  RunProgram<FloatLoop>(state, mode, "floats", 100000, 2, NativeFloatLoop);
}

// One VM_Call whose module makes 1000 empty system calls; "loop" runs the same loop with
// the argument stored but no call, so that the difference is the round trip.
void SystemCallLoop(benchmark::State& state, int mode, bool call) {
  yvm::Assembler a;
  a.Stack(1024);
  a.Proc("vmMain", 4, 8);
  a.Local(0).Lit(0).Emit(Op::Write32);
  a.Label("loop").Local(0).Emit(Op::Read32).Lit(1000).Emit(Op::IfGeS, "done");
  if (call) {
    a.Lit(5).Syscall(1, 1).Emit(Op::Drop);
  } else {
    a.Lit(5).Emit(Op::Argument, 8);
  }
  a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  a.LitAddr("loop").Emit(Op::Goto);
  a.Label("done").Lit(0).RetValue();
  vm_t* vm = LoadModule(call ? "syscalls" : "loop", a.Build(), mode);
  for (auto _ : state) {
    benchmark::DoNotOptimize(VM_Call(vm, 0));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  VM_Free(vm);
}
void BM_SystemCall(benchmark::State& state, int mode) { SystemCallLoop(state, mode, true); }
void BM_SystemCallLoopAlone(benchmark::State& state, int mode) { SystemCallLoop(state, mode, false); }

// Loading a module of about 100 KB of bytecode (VM_Create and VM_Free): 600 procedures of
// the usual mix of locals, arithmetic, a loop, memory and calls.
void BM_Load(benchmark::State& state, int mode) {
  yvm::Assembler a;
  a.Stack(65536);
  a.Proc("vmMain", 4, 8);
  a.Arg(1).Call("p0", 1).RetValue();
  for (int p = 0; p < 600; p++) {
    const std::string name = "p" + std::to_string(p);
    a.Proc(name, 16, 8);
    a.Local(0).Lit(0).Emit(Op::Write32);
    a.Local(4).Arg(0).Emit(Op::Write32);
    a.Label(name + "loop").Local(0).Emit(Op::Read32).Lit(10).Emit(Op::IfGeS, name + "done");
    a.Local(4).Local(4).Emit(Op::Read32).Local(0).Emit(Op::Read32).Lit(3).Emit(Op::IMul).Emit(Op::IAdd);
    a.Lit(p * 4).Emit(Op::Read32).Emit(Op::Xor).Emit(Op::Write32);
    a.Local(8).Local(4).Emit(Op::Read32).Lit(p).Emit(Op::Shl).Lit(255).Emit(Op::And).Emit(Op::Write32);
    a.Local(12).Local(8).Emit(Op::Read32).Emit(Op::IToF).LitFloat(0.5f).Emit(Op::FMul).Emit(Op::FToI).Emit(Op::Write32);
    a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr(name + "loop").Emit(Op::Goto);
    a.Label(name + "done").Local(4).Emit(Op::Read32);
    if (p + 1 < 600) {
      a.Call("p" + std::to_string(p + 1), 1);
    }
    a.RetValue();
  }
  const yvm::Module module = a.Build();
  test::StartModuleServices();
  test::DiscardPrints();
  test::PutModuleFile("vm/load.yvm", module.file);
  for (auto _ : state) {
    vm_t* vm = VM_Create("load", Trap, mode);
    if (!vm || vm->isCompiled != (mode == VMMODE_COMPILED)) {
      state.SkipWithError("the module did not load in this mode");
      break;
    }
    VM_Free(vm);
    Hunk_Clear();
  }
  state.counters["bytecode_bytes"] = static_cast<double>(module.file.size());
}

// A later load takes the code region the last module gave back; the first load of a process
// maps fresh pages. Code memory handed in from outside is mapped and unmapped every time, so
// each load here costs what a first load does.
void* MapFresh(size_t bytes) {
  void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return region == MAP_FAILED ? nullptr : region;
}
bool ProtectFresh(void* region, size_t bytes) { return mprotect(region, bytes, PROT_READ | PROT_EXEC) == 0; }
void UnmapFresh(void* region, size_t bytes) { munmap(region, bytes); }
const vmcodememory_t kFreshMemory = {MapFresh, ProtectFresh, UnmapFresh};

void BM_FirstLoad(benchmark::State& state, int mode) {
  VM_SetCodeMemory(&kFreshMemory);
  BM_Load(state, mode);
  VM_SetCodeMemory(nullptr);
}

}  // namespace

#define ALL_WAYS(bench, unit)                                                     \
  BENCHMARK_CAPTURE(bench, interpreted, VMMODE_INTERPRETED)->Unit(benchmark::unit); \
  BENCHMARK_CAPTURE(bench, compiled, VMMODE_COMPILED)->Unit(benchmark::unit)
ALL_WAYS(BM_Sieve, kMillisecond);
BENCHMARK_CAPTURE(BM_Sieve, native, kNative)->Unit(benchmark::kMillisecond);
ALL_WAYS(BM_Fibonacci, kMillisecond);
BENCHMARK_CAPTURE(BM_Fibonacci, native, kNative)->Unit(benchmark::kMillisecond);
ALL_WAYS(BM_FloatLoop, kMillisecond);
BENCHMARK_CAPTURE(BM_FloatLoop, native, kNative)->Unit(benchmark::kMillisecond);
ALL_WAYS(BM_SystemCall, kMicrosecond);
ALL_WAYS(BM_SystemCallLoopAlone, kMicrosecond);
ALL_WAYS(BM_Load, kMillisecond);
BENCHMARK_CAPTURE(BM_FirstLoad, compiled, VMMODE_COMPILED)->Unit(benchmark::kMillisecond);
