// Test support for the C test programs (programs/*.c): loading one of them as a native
// library, as interpreted bytecode or as compiled bytecode, and the host that answers their
// system calls (programs/test_host.h) while writing a transcript of what they report.
#pragma once

#include <string>

#include "common/vm/vm.h"
#include "common/vm/vm_fixture.h"

namespace wasmtest {

struct Transcript {
  std::string text;
  int failures = 0;  // CHECKs that did not hold
};

constexpr int kModes[] = {VMMODE_NATIVE, VMMODE_INTERPRETED, VMMODE_COMPILED};
const char* ModeName(int mode);

class ProgramTest : public vmtest::VmTest {
 protected:
  void SetUp() override;

  // Where modules load from (a game folder: vm/<name>.yvm and <name>x86_64.so); the test
  // programs' folder unless set.
  void UseGameFolder(const std::string& folder);

  // The program's module in the given mode (free it before loading it in another); a native
  // load that falls back to bytecode fails the test.
  vm_t* LoadProgram(const std::string& name, int mode);
  // Calls the module with the test host answering its system calls. Returns the result;
  // `level` gets the error level that stopped it (-1 when none) and `error` its message.
  intptr_t Call(vm_t* vm, int command, intptr_t argument, Transcript* transcript, int* level = nullptr,
                std::string* error = nullptr);
  // The message of the drop error the call must end in.
  std::string DropError(vm_t* vm, int command, intptr_t argument);

 private:
  std::string folder_;
};

// The bytes of a file under a folder (the test programs' output folder by default), empty
// when missing.
std::string ReadBuiltFile(const std::string& relative, const std::string& folder = TEST_YVM_DIR);

}  // namespace wasmtest
