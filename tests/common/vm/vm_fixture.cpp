// Test support for the module manager (see vm_fixture.h).
#include "common/vm/vm_fixture.h"

#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/hunk.h"

namespace vmtest {

namespace {

// Carries a test from assembled bytecode to a checked result. Load builds the module, stores its
// bytes as a module file and creates the VM from it; Run then calls it inside ErrorOf, so a raised
// error becomes a level and a message. System calls arrive at HostTrap, which looks up this shared
// host on each call, so SetHost also affects modules already loaded.
Host currentHost;

}  // namespace

void PutFile(const std::string& path, const std::vector<uint8_t>& bytes) { test::PutModuleFile(path, bytes); }

void PutFile(const std::string& path, const std::string& text) { PutFile(path, std::vector<uint8_t>(text.begin(), text.end())); }

void RemoveFile(const std::string& path) { test::RemoveModuleFile(path); }

intptr_t HostTrap(const intptr_t* args) { return currentHost ? currentHost(args) : 0; }

void SetHost(Host host) { currentHost = std::move(host); }

void VmTest::SetUp() {
  // A small hunk is plenty; the dedicated minimum allows it.
  test::StartModuleServices(16);
  Cvar_Get("developer", "0", 0);
  Com_ResetErrorHistory();
}

void VmTest::TearDown() {
  // Modules are freed first, while the file source and host are still in place.
  VM_FreeAll();
  VM_SetFileSource(nullptr);
  SetHost(nullptr);
  test::ClearModuleFiles();
}

vm_t* VmTest::Load(const yvm::Assembler& assembler, const char* name, int mode, int32_t sqrtCall) {
  yvm::Module module;
  std::string error;
  EXPECT_TRUE(assembler.Build(&module, &error)) << error;
  PutFile(std::string("vm/") + name + ".yvm", module.file);
  vm_t* vm = VM_Create(name, HostTrap, mode < 0 ? mode_ : mode, sqrtCall);
  EXPECT_NE(vm, nullptr);
  return vm;
}

// Returns -1 if loading failed and 0 if the call raised an error; both also fail the test.
intptr_t VmTest::Run(const yvm::Assembler& assembler, int command, intptr_t a1, intptr_t a2) {
  vm_t* vm = Load(assembler);
  if (!vm) {
    return -1;
  }
  intptr_t result = 0;
  std::string message;
  const int level = ErrorOf([&] { result = VM_Call(vm, command, a1, a2); }, &message);
  EXPECT_EQ(level, -1) << message;
  return result;
}

int VmTest::ErrorOf(const std::function<void()>& body, std::string* message) {
  Com_ResetErrorHistory();
  const int level = test::CatchError(body);
  // The text is read only after an error, so a call that raises none yields an empty message.
  if (message) {
    *message = level >= 0 ? Cvar_ReadString("com_errorMessage") : "";
  }
  return level;
}

const char* EngineName(int mode) { return mode >= VMMODE_COMPILED ? "Compiled" : "Interpreted"; }

std::string CaseName(const char* description) {
  std::string name;
  for (const char* p = description; *p; p++) {
    // The cast matters because isalnum is undefined for negative char values. Descriptions
    // differing only in punctuation collide: "a+b" and "a-b" both become "a_b".
    name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

yvm::Assembler EntryModule(int locals, int outargs) {
  yvm::Assembler a;
  a.Stack(4096);
  a.Proc("vmMain", locals, outargs);
  return a;
}

// The casts separate signed from unsigned order: for n = 0xFFFFFFFF and t = 1, IfLtS holds (-1 <
// 1) but IfLtU does not.
const Relation kIntegerRelations[10] = {
    {yvm::Op::IfEq, [](uint32_t n, uint32_t t) { return n == t; }},
    {yvm::Op::IfNe, [](uint32_t n, uint32_t t) { return n != t; }},
    {yvm::Op::IfLtS, [](uint32_t n, uint32_t t) { return static_cast<int32_t>(n) < static_cast<int32_t>(t); }},
    {yvm::Op::IfLeS, [](uint32_t n, uint32_t t) { return static_cast<int32_t>(n) <= static_cast<int32_t>(t); }},
    {yvm::Op::IfGtS, [](uint32_t n, uint32_t t) { return static_cast<int32_t>(n) > static_cast<int32_t>(t); }},
    {yvm::Op::IfGeS, [](uint32_t n, uint32_t t) { return static_cast<int32_t>(n) >= static_cast<int32_t>(t); }},
    {yvm::Op::IfLtU, [](uint32_t n, uint32_t t) { return n < t; }},
    {yvm::Op::IfLeU, [](uint32_t n, uint32_t t) { return n <= t; }},
    {yvm::Op::IfGtU, [](uint32_t n, uint32_t t) { return n > t; }},
    {yvm::Op::IfGeU, [](uint32_t n, uint32_t t) { return n >= t; }},
};

}  // namespace vmtest
