// The assembler's sample programs and host stubs, from their text form, give the results
// their comments promise; the build's fixture files are the same modules.
#include <fstream>
#include <sstream>

#include "common/error.h"
#include "common/vm/vm.h"
#include "common/vm/vm_fixture.h"

namespace {

// Binary mode keeps the bytes as stored, which matters because compiled modules are read through
// here as well as source text. A file that cannot be opened yields an empty string, not an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The checks are EXPECT because gtest's ASSERT forms need a function returning void. A failed step
// is recorded with its path and message, and the module is still returned.
yvm::Module AssembleFile(const std::string& path) {
  yvm::Assembler assembler;
  std::string error;
  yvm::Module module;
  EXPECT_TRUE(yvm::AssembleText(ReadText(path), &assembler, &error)) << path << ": " << error;
  EXPECT_TRUE(assembler.Build(&module, &error)) << path << ": " << error;
  return module;
}

}  // namespace

using VmSamples = vmtest::VmTest;

TEST_F(VmSamples, ProgramsComputeWhatTheySay) {
  struct SampleCase {
    const char* name;
    intptr_t argument;
    intptr_t expected;
  };
  const SampleCase cases[] = {
      {"fib", 20, 6765}, {"sieve", 1000, 168}, {"sieve", 65536, 6542}, {"floats", 1, 1000},
      {"floats", 3, 1750}, {"floats", 100, 2000}, {"tour", 0, 115}, {"tour", 1, 25}, {"tour", 2, 12},
  };
  std::string seen;
  // The first argument picks the host call: 2 hands over a string, kept in seen until the check
  // after the loops, and other numbers get the sum of the next two arguments.
  vmtest::SetHost([&](const intptr_t* args) -> intptr_t {
    if (args[0] == 2) {
      seen = VM_HostString(args[1]);
      return 0;
    }
    return args[1] + args[2];
  });
  for (const int mode : vmtest::kEngines) {
    for (const SampleCase& c : cases) {
      const yvm::Module module = AssembleFile(std::string(TAZU_SOURCE_DIR "/tools/yvmasm/samples/") + c.name + ".asm");
      // VM_Create receives just the bare name, so the module has to be in place under vm/ before
      // it runs.
      vmtest::PutFile(std::string("vm/") + c.name + ".yvm", module.file);
      vm_t* vm = VM_Create(c.name, vmtest::HostTrap, mode);
      ASSERT_NE(vm, nullptr) << c.name;
      EXPECT_EQ(VM_Call(vm, 0, c.argument), c.expected) << c.name << " " << c.argument << " " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
  EXPECT_EQ(seen, "hello, module");
}

TEST_F(VmSamples, HostStubsAndBuildFixtures) {
  for (const char* name : {"ui", "cgame", "yagame"}) {
    const std::string source = std::string(TAZU_SOURCE_DIR "/tools/yvmasm/stubs/") + name + ".asm";
    const std::string built = ReadText(std::string(TAZU_BINARY_DIR "/fixtures/vm/") + name + ".yvm");
    const yvm::Module module = AssembleFile(source);
    // Going through std::string makes the comparison cover the length and each byte, embedded
    // zeros included.
    EXPECT_EQ(std::string(module.file.begin(), module.file.end()), built) << name;
    vmtest::PutFile(std::string("vm/") + name + ".yvm", module.file);
    vm_t* vm = VM_Create(name, vmtest::HostTrap, VMMODE_COMPILED);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0), std::string(name) == "ui" ? 6 : 0) << name;
    EXPECT_EQ(VM_Call(vm, 3, 1, 2), 0) << name;
  }
}
