// Test support for the module manager: engine services with the hunk, module files handed in
// from memory, a host whose system calls each test chooses, and assembling-and-loading in one
// step.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/vm/vm.h"
#include "support/engine_fixture.h"
#include "yvmasm.h"

namespace vmtest {

using Host = std::function<intptr_t(const intptr_t* args)>;

// Module files by path ("vm/test.yvm"), served to the module manager instead of the filesystem.
void PutFile(const std::string& path, const std::vector<uint8_t>& bytes);
void PutFile(const std::string& path, const std::string& text);
void RemoveFile(const std::string& path);

// The system-call handler every test module gets; it forwards to the current host.
intptr_t HostTrap(const intptr_t* args);
void SetHost(Host host);

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Assembles the module as "vm/<name>.yvm" and creates it (in the fixture's mode unless
  // one is given); fails the test when it cannot.
  vm_t* Load(const yvm::Assembler& assembler, const char* name = "test", int mode = -1,
             int32_t sqrtCall = VM_NO_SQRT_CALL);
  // Assembles and creates the module, calls it once with the command and arguments.
  intptr_t Run(const yvm::Assembler& assembler, int command = 0, intptr_t a1 = 0, intptr_t a2 = 0);
  // The level of the error raised by body (-1 when none) and the error text.
  int ErrorOf(const std::function<void()>& body, std::string* message = nullptr);

  int mode_ = VMMODE_INTERPRETED;  // how Load creates modules
};

// A suite whose tests run once on each engine: interpreted and compiled.
class EngineTest : public VmTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    mode_ = GetParam();
  }
};
constexpr int kEngines[] = {VMMODE_INTERPRETED, VMMODE_COMPILED};
const char* EngineName(int mode);
#define INSTANTIATE_ENGINES(suite)                                       \
  INSTANTIATE_TEST_SUITE_P(Engines, suite, ::testing::ValuesIn(vmtest::kEngines), \
                           [](const auto& info) { return std::string(vmtest::EngineName(info.param)); })

// A test case's description as a test name: letters and digits kept, the rest '_'.
std::string CaseName(const char* description);

// A module with a 4096-byte stack reserve whose entry procedure vmMain has room for locals and
// outgoing arguments; the caller adds the body and ends it with RetValue.
yvm::Assembler EntryModule(int locals = 16, int outargs = 16);

// The integer branches and whether each is taken for N and T.
struct Relation {
  yvm::Op op;
  bool (*holds)(uint32_t n, uint32_t t);
};
extern const Relation kIntegerRelations[10];

}  // namespace vmtest
