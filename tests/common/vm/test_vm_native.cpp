// Native modules: "<name>x86_64.so" from fs_basepath, entered through the same VM_Call and
// system-call path as bytecode, and an engine error unwinding through the library's frames.
#include <dlfcn.h>
#include <elf.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/vm/vm.h"
#include "common/vm/vm_fixture.h"

namespace {

class VmNative : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    library_ = dir_.Path() + "/basekv/vmtestx86_64.so";
    std::filesystem::create_directories(dir_.Path() + "/basekv");
    std::filesystem::copy_file(VMTEST_NATIVE_MODULE, library_);
    Cvar_SetForced("fs_basepath", dir_.Path().c_str());
    Cvar_SetForced("fs_game", "");
  }

  vm_t* LoadNative() {
    vm_t* vm = VM_Create("vmtest", vmtest::HostTrap, VMMODE_NATIVE);
    EXPECT_NE(vm, nullptr);
    EXPECT_NE(vm ? vm->vmMainFn : nullptr, nullptr);
    return vm;
  }

  bool LibraryMapped() {
    void* handle = dlopen(library_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) {
      dlclose(handle);
    }
    return handle != nullptr;
  }

  test::TempDir dir_;
  std::string library_;
};

}  // namespace

TEST_F(VmNative, LoadsFromTheBasePath) {
  test::PrintCapture capture;
  vm_t* vm = LoadNative();
  ASSERT_NE(vm, nullptr);
  const std::string text = capture.Text();
  EXPECT_NE(text.find("Loading dll file vmtest.\n"), std::string::npos);
  EXPECT_NE(text.find("Sys_LoadDll(" + library_ + "): succeeded ...\n"), std::string::npos) << text;
  EXPECT_STREQ(vm->dllPath, library_.c_str());
  EXPECT_EQ(vm->dataImage, nullptr);

  test::PrintCapture info;
  Cmd_ExecuteLine("vminfo");
  EXPECT_EQ(info.Text(), "Registered virtual machines:\nvmtest : native\n");
}

TEST_F(VmNative, NeverLoadsFromTheHomePath) {
  // Downloads land under the home path; native code is never loaded from there.
  test::TempDir home;
  std::filesystem::create_directories(home.Path() + "/basekv");
  std::filesystem::rename(library_, home.Path() + "/basekv/vmtestx86_64.so");
  Cvar_SetForced("fs_homepath", home.Path().c_str());
  test::PrintCapture capture;
  vm_t* vm = VM_Create("vmtest", vmtest::HostTrap, VMMODE_NATIVE);
  EXPECT_TRUE(vm == nullptr || vm->vmMainFn == nullptr);
  EXPECT_NE(capture.Text().find("Sys_LoadDll(vmtest) failed to load library\n"), std::string::npos);
  if (vm) {
    VM_Free(vm);
  }
}

TEST_F(VmNative, CallsAndSystemCalls) {
  vm_t* vm = LoadNative();
  ASSERT_NE(vm, nullptr);
  const intptr_t big = intptr_t{1} << 40;
  EXPECT_EQ(VM_Call(vm, 0, big, 1, 1, 1, 1, 1, 1, 1, 1, 1), big + 54);

  std::vector<intptr_t> seen;
  vmtest::SetHost([&](const intptr_t* args) {
    seen.assign(args, args + 16);
    return args[1] - args[2];
  });
  EXPECT_EQ(VM_Call(vm, 1, 40, big, 2), big - 2);
  ASSERT_EQ(seen.size(), 16u);
  EXPECT_EQ(seen[0], 40);
  EXPECT_EQ(seen[1], big);
  EXPECT_EQ(seen[15], 0);

  // Native pointers pass through unchanged; the range check does not apply to them.
  vmtest::SetHost([](const intptr_t* args) {
    char* buffer = static_cast<char*>(VM_HostRange(args[1], args[2]));
    strcpy(buffer, "hello");
    return intptr_t{0};
  });
  EXPECT_EQ(VM_Call(vm, 2, 9), 5000 + 'h');
}

// The error path frees the running module before it unwinds; the library must stay mapped
// until the unwind has left its frames, and is unloaded then.
TEST_F(VmNative, DropErrorFromSystemCallUnwindsThroughTheLibrary) {
  vm_t* vm = LoadNative();
  ASSERT_NE(vm, nullptr);
  vmtest::SetHost([&](const intptr_t*) -> intptr_t {
    VM_BeginForcedUnload();
    VM_Free(vm);
    VM_EndForcedUnload();
    EXPECT_TRUE(LibraryMapped());
    Com_RaiseError(ERRC_DROP, "native trap failed");
  });
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 1, 3); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "native trap failed");
  EXPECT_EQ(vm->moduleName[0], '\0');
  EXPECT_FALSE(LibraryMapped());
  EXPECT_EQ(VM_CurrentModule(), nullptr);

  // It loads again afterwards.
  vmtest::SetHost([](const intptr_t* args) { return args[1]; });
  vm = LoadNative();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_Call(vm, 1, 0, 77), 77);
}

// A bytecode module (interpreted or compiled) calling into the native one from a system
// call, and an error raised at the bottom unwinding through both.
TEST_F(VmNative, ErrorUnwindsThroughBothKinds) {
  vm_t* native = LoadNative();
  for (const int mode : vmtest::kEngines) {
    yvm::Assembler a = vmtest::EntryModule();
    a.Arg(1).Syscall(20, 1).RetValue();
    vm_t* bytecode = Load(a, "bytecode", mode);
    vmtest::SetHost([&](const intptr_t* args) -> intptr_t {
      if (args[0] == 20) {
        return VM_Call(native, 1, 21, args[1]);
      }
      Com_RaiseError(ERRC_DROP, "deep failure %d", static_cast<int>(args[1]));
    });
    std::string message;
    EXPECT_EQ(ErrorOf([&] { VM_Call(bytecode, 0, 6); }, &message), ERRC_DROP);
    EXPECT_EQ(message, "deep failure 6");
    EXPECT_EQ(native->callDepth, 0);
    EXPECT_EQ(bytecode->callDepth, 0);
    EXPECT_EQ(bytecode->programStack, bytecode->imageSize);
    EXPECT_EQ(VM_CurrentModule(), bytecode);  // no module was current before the outer call
    VM_Free(bytecode);
  }
}

TEST_F(VmNative, RestartReloadsTheLibrary) {
  vm_t* vm = LoadNative();
  ASSERT_NE(vm, nullptr);
  vm = VM_Restart(vm);
  ASSERT_NE(vm, nullptr);
  EXPECT_NE(vm->vmMainFn, nullptr);
  EXPECT_EQ(VM_Call(vm, 0, 1), 1);
}

namespace {

// The library's bytes, changed as a damaged download or a cut copy would be.
std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// A library that does not hold what its ELF headers promise is a failed load like any other:
// the module comes from bytecode instead, and the message says what is wrong with the file.
TEST_F(VmNative, ADamagedLibraryFallsBackToBytecode) {
  const std::vector<char> whole = ReadBytes(library_);
  ASSERT_GT(whole.size(), 4096u);
  Elf64_Ehdr header;
  memcpy(&header, whole.data(), sizeof(header));
  size_t firstLoad = 0;
  for (unsigned i = 0; i < header.e_phnum; i++) {
    Elf64_Phdr segment;
    memcpy(&segment, whole.data() + header.e_phoff + i * sizeof(segment), sizeof(segment));
    if (segment.p_type == PT_LOAD) {
      firstLoad = header.e_phoff + i * sizeof(segment);
      break;
    }
  }
  ASSERT_NE(firstLoad, 0u);

  struct Damage {
    const char* what;
    std::function<std::vector<char>()> make;
    const char* message;  // the start of the reason printed
  };
  const Damage cases[] = {
      {"cut in half", [&] { return std::vector<char>(whole.begin(), whole.begin() + whole.size() / 2); }, "segment "},
      {"cut inside the header", [&] { return std::vector<char>(whole.begin(), whole.begin() + 40); },
       "40 bytes are too few for an ELF header"},
      {"program headers past the end", [&] {
         std::vector<char> bytes = whole;
         const uint64_t far = bytes.size() - 8;
         memcpy(bytes.data() + offsetof(Elf64_Ehdr, e_phoff), &far, sizeof(far));
         return bytes;
       }, "program headers ("},
      {"a loaded segment longer than the file", [&] {
         std::vector<char> bytes = whole;
         const uint64_t huge = uint64_t{1} << 40;
         memcpy(bytes.data() + firstLoad + offsetof(Elf64_Phdr, p_filesz), &huge, sizeof(huge));
         return bytes;
       }, "segment "},
      {"not an ELF file", [&] { return std::vector<char>(8192, 'x'); }, "not an x86-64 ELF library"},
  };
  yvm::Assembler a = vmtest::EntryModule();
  a.Arg(1).RetValue();
  for (const Damage& d : cases) {
    WriteBytes(library_, d.make());
    test::PrintCapture capture;
    vm_t* vm = Load(a, "vmtest", VMMODE_NATIVE);
    const std::string text = capture.Text();
    ASSERT_NE(vm, nullptr) << d.what;
    EXPECT_EQ(vm->libHandle, nullptr) << d.what;
    EXPECT_NE(vm->dataImage, nullptr) << d.what;
    EXPECT_EQ(VM_Call(vm, 0, 41), 41) << d.what;
    EXPECT_NE(text.find("Sys_LoadDll(" + library_ + ") failed:\n\"" + d.message), std::string::npos)
        << d.what << ": " << text;
    EXPECT_NE(text.find("Failed to load dll, looking for yvm.\n"), std::string::npos) << d.what;
    VM_Free(vm);
  }
}
