/*
 * Loads a module that turns each entry call into the system call of the same number, and gives
 * tests memory inside it to point arguments at. Load creates the module. Alloc, Text and Floats
 * then hand out addresses that go into Call, and Host turns such an address back into a pointer
 * for reading results. HostTest builds on this: SetUp prepares a folder with native copies, and
 * TearDown frees the module before the client fixture goes down. Its checking helpers catch the
 * errors a call raises and compare the texts.
 */
#include "client/trap_harness.h"

#include <cstring>
#include <filesystem>

#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "support/services.h"
#include "support/trap_forwarder.h"

namespace cltest {

const char* ModeName(int mode) {
  switch (mode) {
    case VMMODE_NATIVE:
      return "native";
    case VMMODE_INTERPRETED:
      return "interpreted";
    default:
      return "compiled";
  }
}

vm_t* TrapHarness::Load(const char* name, systrapfn_t host, int mode, const std::string& basePath) {
  // A harness owns at most one module, so loading again drops the previous one, and addresses
  // handed out for it must not be used afterwards.
  Free();
  mode_ = mode;
  used_ = 0;
  if (mode == VMMODE_NATIVE) {
    Cvar_SetForced("fs_basepath", basePath.c_str());
    Cvar_SetForced("fs_game", "");
    // The 16 spare bytes let Alloc move the start up to a 16-byte boundary without losing any of
    // kScratchBytes.
    nativeScratch_.assign(kScratchBytes + 16, 0);
  } else {
    const test::forwardermodule_t forwarder = test::BuildTrapForwarder(kForwardedTraps, kScratchBytes);
    // The assembled file has to be in place before VM_Create asks for the module by name.
    test::PutModuleFile(std::string("vm/") + name + ".yvm", forwarder.file);
    scratchBase_ = forwarder.scratch;
  }
  vm_ = VM_Create(name, host, mode);
  EXPECT_NE(vm_, nullptr);
  if (vm_ && mode == VMMODE_NATIVE) {
    EXPECT_NE(vm_->vmMainFn, nullptr) << "the native forwarder did not load";
  }
  return vm_;
}

void TrapHarness::Free() {
  if (vm_) {
    VM_Free(vm_);
    vm_ = nullptr;
  }
}

intptr_t TrapHarness::Call(int number, std::vector<intptr_t> args) {
  // Pads short lists with zeros, so args[0] to args[8] exist even for an empty list; a tenth
  // argument would be cut off.
  args.resize(9, 0);
  return VM_Call(vm_, number, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]);
}

intptr_t TrapHarness::Alloc(int bytes) {
  // Rounds up to a multiple of 16: with 5 bytes used the next block starts at 16, with 16 used it
  // also starts at 16.
  const int start = (used_ + 15) & ~15;
  used_ = start + bytes;
  EXPECT_LE(used_, kScratchBytes) << "scratch area full";
  if (!Bytecode()) {
    uint8_t* base = nativeScratch_.data();
    // Moves to the next 16-byte boundary. An address ending in 8 gains 8; the outer remainder
    // turns 16 into 0 for one already aligned.
    base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
    memset(base + start, 0, static_cast<size_t>(bytes));
    return reinterpret_cast<intptr_t>(base + start);
  }
  const intptr_t address = scratchBase_ + start;
  // ResetScratch only rewinds the counter, so a reused block still holds old bytes until cleared
  // here.
  memset(Host(address), 0, static_cast<size_t>(bytes));
  return address;
}

intptr_t TrapHarness::Text(const std::string& text) {
  const intptr_t address = Alloc(static_cast<int>(text.size()) + 1);
  memcpy(Host(address), text.c_str(), text.size() + 1);
  return address;
}

intptr_t TrapHarness::Floats(std::vector<float> values) {
  const intptr_t address = Alloc(static_cast<int>(values.size() * sizeof(float)));
  memcpy(Host(address), values.data(), values.size() * sizeof(float));
  return address;
}

void* TrapHarness::Host(intptr_t address) const { return VM_HostPointerFor(vm_, address); }

// With an image of 1000 bytes and inside 4 the result is 996, leaving bytes 996 to 999 in range.
intptr_t TrapHarness::NearEnd(int inside) const { return vm_->imageSize - inside; }

void HostTest::SetUp() {
  ClientTest::SetUp();
  std::filesystem::create_directories(base_.Path() + "/basekv");
  for (const char* name : {"cgame", "ui"}) {
    std::filesystem::copy_file(TRAP_FORWARDER_MODULE, base_.Path() + "/basekv/" + name + "x86_64.so");
  }
  StartRenderer();
}

std::string HostTest::Refused(int number, std::vector<intptr_t> args) {
  std::string message;
  EXPECT_EQ(ErrorOf([&] { T(number, args); }, &message), ERRC_DROP) << "system call " << number;
  return message;
}

void HostTest::WithFiles(const std::function<void()>& calls) {
  std::filesystem::create_directories(base_.Path() + "/basekv");
  Cvar_SetForced("fs_basepath", base_.Path().c_str());
  Cvar_SetForced("fs_homepath", base_.Path().c_str());
  Cvar_SetForced("com_standalone", "1");
  FS_Startup(BASEGAME);
  calls();
  FS_Unmount();
}

std::string HostTest::Drawn() const { return renderer_.Calls().empty() ? "" : renderer_.Calls().back(); }

void HostTest::WalkNumbers(const TrapRows& rows, const std::set<int>& elsewhere, bool (*unassigned)(int),
                           const std::set<int>& raising, const std::string& badTrap) {
  for (int n = 0; n < kForwardedTraps; n++) {
    SCOPED_TRACE("system call " + std::to_string(n));
    // Rows of one number share the scratch area; rewinding per number keeps the walk from using it
    // up.
    module_.ResetScratch();
    const auto [first, last] = rows.equal_range(n);
    if (first != last) {
      EXPECT_FALSE(unassigned(n));
      for (auto row = first; row != last; ++row) {
        std::string message;
        const int level = ErrorOf(row->second, &message);
        // Level -1 means no error was raised. Numbers in raising may raise one but need not.
        EXPECT_TRUE(level == -1 || raising.count(n)) << message;
      }
    } else if (!elsewhere.count(n)) {
      EXPECT_TRUE(unassigned(n)) << "no test row";
      EXPECT_EQ(Refused(n, {}), badTrap + std::to_string(n));
    }
  }
}

void HostTest::ExpectPastTheEnd(const char* moduleName, int number, const std::vector<intptr_t>& args, int arg,
                                int bytes) {
  SCOPED_TRACE(number);
  const std::string message = Refused(number, args);
  const std::string expected = std::string(moduleName) + " system call " + std::to_string(number) + ": argument " +
                               std::to_string(arg) + " names " + std::to_string(bytes) + " bytes at 0x";
  // Compares only the beginning, because the address printed after 0x depends on the call; the
  // ending is looked for separately.
  EXPECT_EQ(message.substr(0, expected.size()), expected);
  EXPECT_NE(message.find("past the end of the module's memory"), std::string::npos) << message;
}

void HostTest::TearDown() {
  module_.Free();
  test::ClearModuleFiles();
  ClientTest::TearDown();
}

}  // namespace cltest
