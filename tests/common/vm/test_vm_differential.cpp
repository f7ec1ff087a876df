// The interpreter and the compiler run the same random modules and must end the same way:
// the same result or the same error, the same system calls in the same order with the same
// arguments, and the same data image afterwards.
//
// ctest runs a few thousand modules; for many more, run by hand:
//   TAZU_VM_PROGRAMS=200000 TAZU_VM_SEED=1 build/release/tests/test_common
//     --gtest_filter='VmDifferential.*'
// A failure names its seed; TAZU_VM_PROGRAMS=1 TAZU_VM_SEED=<seed> replays it alone and
// lists the module. TAZU_VM_WRITE_PROGRAMS=<folder> also writes each module there as
// program_<seed>.yvm (the bytecode fuzz target's seeds in fuzz/corpus/vm came
// from seeds 1 to 6).
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "common/error.h"
#include "common/memory/hunk.h"
#include "common/vm/vm.h"
#include "common/vm/vm_fixture.h"
#include "common/vm/vm_program_gen.h"

namespace {

struct SystemCall {
  intptr_t args[4];
};

std::vector<SystemCall>* trace;
int32_t heapAddress;
int nesting;

intptr_t DifferentialHost(const intptr_t* args) {
  trace->push_back({{args[0], args[1], args[2], args[3]}});
  const uint32_t a = static_cast<uint32_t>(args[1]), b = static_cast<uint32_t>(args[2]);
  switch (args[0]) {
    case 0:
      return static_cast<int32_t>(a * 3u + b - static_cast<uint32_t>(args[3]));
    case 1: {
      auto* word = static_cast<uint8_t*>(VM_HostRange(heapAddress + (a & (vmtest::kHeapBytes - 4)), 4));
      memcpy(word, &b, 4);
      return 1;
    }
    case 2: {
      if (nesting >= 2) {
        return -1;
      }
      nesting++;
      const intptr_t result = VM_Call(VM_CurrentModule(), 1, args[1], args[2]);
      nesting--;
      return result;
    }
    case 3:
      return std::bit_cast<int32_t>(static_cast<float>(static_cast<int32_t>(a)) * 0.5f);
    case vmtest::kStoreSyscall: {  // into the caller's frame, where compiled code may keep the word
      auto* word = static_cast<uint8_t*>(VM_HostRange(a, 4));
      if (word) memcpy(word, &b, 4);
      return 0;
    }
    default:
      Com_RaiseError(ERRC_DROP, "host refused %d", static_cast<int>(a & 0xFF));
  }
}

struct Outcome {
  intptr_t result = 0;
  std::string error;  // empty when the call returned
  std::vector<SystemCall> calls;
  std::vector<uint8_t> image;
};

std::string Describe(const std::vector<SystemCall>& calls) {
  std::string text;
  for (const SystemCall& call : calls) {
    text += std::to_string(call.args[0]) + "(" + std::to_string(call.args[1]) + ", " + std::to_string(call.args[2]) +
            ", " + std::to_string(call.args[3]) + ")\n";
  }
  return text;
}

// The compiler words the operand-stack check its own way.
std::string SameWording(const std::string& error) {
  return error.rfind("Interpreter error: opStack", 0) == 0 ? "opStack corrupted in compiled code" : error;
}

// The module's instructions, one a line, for replaying a failure (TAZU_VM_PROGRAMS=1).
std::string Listing(const yvm::Module& module) {
  auto word = [&](size_t at) {
    int32_t v;
    memcpy(&v, module.file.data() + at, 4);
    return v;
  };
  const int32_t count = word(4), start = word(8);
  std::string text;
  size_t pc = static_cast<size_t>(start);
  for (int32_t i = 0; i < count; i++) {
    const auto op = static_cast<yvm::Op>(module.file[pc]);
    const int size = static_cast<int>(op) < yvm::kOpCount ? yvm::Info(op).operandBytes : 0;
    text += std::to_string(i) + ": " + (static_cast<int>(op) < yvm::kOpCount ? yvm::Info(op).name : "?");
    if (size == 4) text += " " + std::to_string(word(pc + 1));
    if (size == 1) text += " " + std::to_string(module.file[pc + 1]);
    text += "\n";
    pc += 1 + static_cast<size_t>(size);
  }
  return text;
}

int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value ? atoi(value) : fallback;
}

class VmDifferential : public vmtest::VmTest {
 protected:
  // Runs the module (from "vm/test.yvm") on one engine with each of the argument pairs.
  std::vector<Outcome> RunAll(int mode, uint32_t seed) {
    std::vector<Outcome> outcomes;
    vm_t* vm = VM_Create("test", vmtest::HostTrap, mode, vmtest::kSqrtSyscall);
    EXPECT_TRUE(vm && vm->isCompiled == (mode == VMMODE_COMPILED)) << "seed " << seed;
    if (!vm) {
      return outcomes;
    }
    VM_SetRunLimit(vm, 5000);
    const intptr_t arguments[][2] = {{5, -3}, {INT_MIN, 77}};
    for (const auto& args : arguments) {
      Outcome outcome;
      trace = &outcome.calls;
      nesting = 0;
      std::string message;
      const int level = ErrorOf([&] { outcome.result = VM_Call(vm, 0, args[0], args[1], args[0] ^ args[1]); }, &message);
      if (level >= 0) {
        outcome.error = SameWording(message);
      }
      outcome.image.assign(vm->dataImage, vm->dataImage + vm->imageSize);
      trace = nullptr;
      outcomes.push_back(outcome);
    }
    VM_Free(vm);
    return outcomes;
  }
};

}  // namespace

TEST_F(VmDifferential, EnginesAgreeOnRandomPrograms) {
  const int count = EnvInt("TAZU_VM_PROGRAMS", 2000);
  const uint32_t first = static_cast<uint32_t>(EnvInt("TAZU_VM_SEED", 1));
  vmtest::SetHost(DifferentialHost);
  test::PrintCapture quiet;
  int errors = 0, results = 0;
  for (uint32_t seed = first; seed < first + static_cast<uint32_t>(count); seed++) {
    const yvm::Module module = vmtest::RandomProgram(seed).Build();
    heapAddress = module.labels.at("heap");
    vmtest::PutFile("vm/test.yvm", module.file);
    if (const char* folder = getenv("TAZU_VM_WRITE_PROGRAMS")) {
      std::ofstream(std::string(folder) + "/program_" + std::to_string(seed) + ".yvm", std::ios::binary)
          .write(reinterpret_cast<const char*>(module.file.data()), static_cast<std::streamsize>(module.file.size()));
    }
    const std::vector<Outcome> interpreted = RunAll(VMMODE_INTERPRETED, seed);
    const std::vector<Outcome> compiled = RunAll(VMMODE_COMPILED, seed);
    if (count == 1) {
      std::cout << Listing(module);
    }
    ASSERT_EQ(interpreted.size(), compiled.size());
    for (size_t i = 0; i < interpreted.size(); i++) {
      const Outcome& expected = interpreted[i];
      const Outcome& actual = compiled[i];
      ASSERT_EQ(actual.error, expected.error) << "seed " << seed;
      ASSERT_EQ(actual.result, expected.result) << "seed " << seed;
      const bool sameCalls = actual.calls.size() == expected.calls.size() &&
                             (actual.calls.empty() || !memcmp(actual.calls.data(), expected.calls.data(),
                                                              actual.calls.size() * sizeof(SystemCall)));
      if (!sameCalls) {
        ASSERT_EQ(Describe(actual.calls), Describe(expected.calls)) << "seed " << seed << ": the system calls differ";
      }
      ASSERT_EQ(actual.image.size(), expected.image.size());
      if (memcmp(actual.image.data(), expected.image.data(), actual.image.size()) != 0) {
        size_t at = 0;
        while (actual.image[at] == expected.image[at]) at++;
        FAIL() << "seed " << seed << ": the images differ at " << at;
      }
      (expected.error.empty() ? results : errors)++;
    }
    Hunk_Clear();
  }
  // The programs are meant to end both ways, mostly with a result.
  if (count >= 100) {
    EXPECT_GT(results, errors);
    EXPECT_GT(errors, 0);
  }
  RecordProperty("results", results);
  RecordProperty("errors", errors);
}
