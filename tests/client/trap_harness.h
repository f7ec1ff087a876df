// Test support for the client's two module hosts: a module that turns every entry call into
// the system call of the same number with the same arguments, loaded as "cgame" or "ui" in
// any mode (a bytecode forwarder assembled here, or the native one in test_modules), and a
// scratch area in the module's memory for the texts and records the calls point at.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/client_fixture.h"
#include "common/vm/vm.h"

namespace cltest {

constexpr int kModes[] = {VMMODE_NATIVE, VMMODE_INTERPRETED, VMMODE_COMPILED};
const char* ModeName(int mode);

// The bytecode forwarder: system-call sites for the numbers 0..kForwardedTraps-1, and a
// scratch area of kScratchBytes in its bss.
constexpr int kForwardedTraps = 130;
constexpr int kScratchBytes = 96 * 1024;

class TrapHarness {
 public:
  // Loads the forwarder as `name` with the host's handler; null on failure (the test fails).
  vm_t* Load(const char* name, systrapfn_t host, int mode, const std::string& basePath);
  void Free();
  vm_t* Module() const { return vm_; }
  int Mode() const { return mode_; }
  bool Bytecode() const { return mode_ != VMMODE_NATIVE; }

  // Makes system call `number` through the module with up to nine arguments.
  intptr_t Call(int number, std::vector<intptr_t> args = {});

  // Scratch memory: a module address (bytecode) or host pointer (native) for the argument,
  // and the host pointer of the same bytes. Allocation moves forward, 16-byte aligned.
  intptr_t Alloc(int bytes);
  intptr_t Text(const std::string& text);
  intptr_t Floats(std::vector<float> values);
  void* Host(intptr_t address) const;
  void ResetScratch() { used_ = 0; }
  // An address whose first `inside` bytes are the last bytes of the module's memory (for
  // range faults); bytecode only.
  intptr_t NearEnd(int inside) const;

 private:
  vm_t* vm_ = nullptr;
  int mode_ = 0;
  intptr_t scratchBase_ = 0;  // module address of the scratch area (bytecode)
  std::vector<uint8_t> nativeScratch_;
  int used_ = 0;
};

inline intptr_t FloatArg(float value) { return std::bit_cast<int32_t>(value); }
inline float FloatOf(intptr_t bits) { return std::bit_cast<float>(static_cast<int32_t>(bits)); }

// A client test with the harness and a temporary base path holding the native forwarder
// under the two module names.
class HostTest : public ClientTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // System call `number` through the loaded module.
  intptr_t T(int number, std::vector<intptr_t> args = {}) { return module_.Call(number, std::move(args)); }
  // The drop error text of a call that must fail.
  std::string Refused(int number, std::vector<intptr_t> args);
  template <class R>
  R* At(intptr_t address) {
    return static_cast<R*>(module_.Host(address));
  }
  // The recorder's last line.
  std::string Drawn() const;
  // Runs `calls` with the file system started on the base folder (as in a running client),
  // and stops it again.
  void WithFiles(const std::function<void()>& calls);

  // Every number from 0 to kForwardedTraps - 1: the rows of a number run in turn (without an
  // error unless the number is one of `raising`); a number without rows and not tested
  // elsewhere must be unassigned and give "<badTrap><number>".
  using TrapRows = std::multimap<int, std::function<void()>>;
  void WalkNumbers(const TrapRows& rows, const std::set<int>& elsewhere, bool (*unassigned)(int),
                   const std::set<int>& raising, const std::string& badTrap);
  // A call whose argument `arg` names `bytes` past the end of the module's memory.
  void ExpectPastTheEnd(const char* moduleName, int number, const std::vector<intptr_t>& args, int arg, int bytes);

  test::TempDir base_;
  TrapHarness module_;
};

}  // namespace cltest
