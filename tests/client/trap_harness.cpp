#include "client/trap_harness.h"

#include <cstring>
#include <filesystem>

#include "common/cvar.h"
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
  Free();
  mode_ = mode;
  used_ = 0;
  if (mode == VMMODE_NATIVE) {
    Cvar_SetForced("fs_basepath", basePath.c_str());
    Cvar_SetForced("fs_game", "");
    nativeScratch_.assign(kScratchBytes + 16, 0);
  } else {
    const test::forwardermodule_t forwarder = test::BuildTrapForwarder(kForwardedTraps, kScratchBytes);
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
  args.resize(9, 0);
  return VM_Call(vm_, number, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]);
}

intptr_t TrapHarness::Alloc(int bytes) {
  const int start = (used_ + 15) & ~15;
  used_ = start + bytes;
  EXPECT_LE(used_, kScratchBytes) << "scratch area full";
  if (!Bytecode()) {
    uint8_t* base = nativeScratch_.data();
    base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
    memset(base + start, 0, static_cast<size_t>(bytes));
    return reinterpret_cast<intptr_t>(base + start);
  }
  const intptr_t address = scratchBase_ + start;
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

intptr_t TrapHarness::NearEnd(int inside) const { return vm_->imageSize - inside; }

void HostTest::SetUp() {
  ClientTest::SetUp();
  std::filesystem::create_directories(base_.Path() + "/basekv");
  for (const char* name : {"cgame", "ui"}) {
    std::filesystem::copy_file(TRAP_FORWARDER_MODULE, base_.Path() + "/basekv/" + name + "x86_64.so");
  }
  StartRenderer();
}

void HostTest::TearDown() {
  module_.Free();
  test::ClearModuleFiles();
  ClientTest::TearDown();
}

}  // namespace cltest
