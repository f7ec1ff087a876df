// Test support for the C test programs (see wasm_host.h).
#include "wasm_host.h"

#include <bit>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/cvar.h"
#include "common/error.h"

namespace wasmtest {

namespace {

// Runs test programs in a chosen VM mode, answers their system calls and records what they report.
// Call points `current` at the caller's transcript, installs TestHost, enters the module with
// errors caught, and puts the old pointer back. TestHost and Append write through that shared
// pointer without checking it, so they may run only while a Call is in progress.
Transcript* current;

void Append(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so a line is cut at 1023 characters; the plain print call adds its
// string directly and has no such limit.
void Append(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  current->text += line;
}

// Keeps the low 32 bits of a widened argument, so 0xffffffff reads as -1 whatever the upper half
// holds.
int32_t Word(intptr_t value) { return static_cast<int32_t>(value); }
float Float(intptr_t value) { return std::bit_cast<float>(Word(value)); }

intptr_t TestHost(const intptr_t* args) {
  switch (args[0]) {
    case 0:
      current->text += VM_HostString(args[1]);
      return 0;
    case 1: {
      const char* label = VM_HostString(args[1]);
      if (Word(args[2])) {
        Append("%s = %d\n", label, Word(args[3]));
      } else {
        current->failures++;
        Append("%s = %d FAILED, expected %d\n", label, Word(args[3]), Word(args[4]));
      }
      return 0;
    }
    case 2:
      Append("%s = %.9g (%08x)\n", VM_HostString(args[1]), Float(args[2]), static_cast<uint32_t>(Word(args[2])));
      return 0;
    // Weights each argument by its position so that swapped or lost ones change the result;
    // unsigned arithmetic lets the sum wrap.
    case 3: {
      uint32_t sum = 0;
      for (int i = 1; i <= 15; i++) sum += static_cast<uint32_t>(i) * static_cast<uint32_t>(Word(args[i]));
      return static_cast<int32_t>(sum);
    }
    // Re-enters the running module from inside its own system call; `current` stays as it is, so
    // nested output joins the same transcript.
    case 4:
      return VM_Call(VM_CurrentModule(), Word(args[1]), args[2]);
    case 5: {
      const float result = Float(args[1]) * static_cast<float>(Word(args[2])) + Float(args[3]);
      return std::bit_cast<int32_t>(result);
    }
    case 6: {
      auto* bytes = static_cast<uint8_t*>(VM_HostRange(args[1], Word(args[2])));
      int sum = 0;
      for (int i = 0; i < Word(args[2]); i++) {
        sum += bytes[i];
        bytes[i] = static_cast<uint8_t>(Word(args[3]));
      }
      return sum;
    }
    // Relies on Com_RaiseError not returning, as no break separates this case from the next.
    case 7:
      Com_RaiseError(ERRC_DROP, "%s", VM_HostString(args[1]));
    default:
      Com_RaiseError(ERRC_DROP, "test host: bad system call %ld", static_cast<long>(args[0]));
  }
}

}  // namespace

const char* ModeName(int mode) {
  switch (mode) {
    case VMMODE_NATIVE: return "native";
    case VMMODE_INTERPRETED: return "interpreted";
    default: return "compiled";
  }
}

std::string ReadBuiltFile(const std::string& relative, const std::string& folder) {
  std::ifstream in(folder + "/" + relative, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void ProgramTest::SetUp() {
  VmTest::SetUp();
  UseGameFolder(TEST_YVM_DIR);
}

void ProgramTest::UseGameFolder(const std::string& folder) {
  // Native libraries load from <fs_basepath>/<fs_game>.
  folder_ = folder;
  // "/a/b/game" becomes base path "/a/b" and game "game", so the folder needs a parent part.
  const size_t slash = folder.find_last_of('/');
  Cvar_SetForced("fs_basepath", folder.substr(0, slash).c_str());
  Cvar_SetForced("fs_game", folder.substr(slash + 1).c_str());
}

vm_t* ProgramTest::LoadProgram(const std::string& name, int mode) {
  const std::string path = "vm/" + name + ".yvm";
  const std::string file = ReadBuiltFile(path, folder_);
  EXPECT_FALSE(file.empty()) << "missing " << path;
  vmtest::PutFile(path, file);
  vm_t* vm = VM_Create(name.c_str(), vmtest::HostTrap, mode);
  EXPECT_NE(vm, nullptr);
  // Without these checks a fallback to another mode would still pass the test. They don't stop the
  // function, so the result may be null.
  if (vm && mode == VMMODE_NATIVE) {
    EXPECT_NE(vm->vmMainFn, nullptr) << name << " did not load as a native library";
  }
  if (vm && mode == VMMODE_COMPILED) {
    EXPECT_TRUE(vm->isCompiled) << name << " runs interpreted instead of compiled";
  }
  return vm;
}

intptr_t ProgramTest::Call(vm_t* vm, int command, intptr_t argument, Transcript* transcript, int* level,
                           std::string* error) {
  Transcript* saved = current;
  current = transcript;
  vmtest::SetHost(TestHost);
  intptr_t result = 0;
  std::string message;
  // An error leaves result at 0 and gives its level; -1 means the call finished.
  const int stopped = ErrorOf([&] { result = VM_Call(vm, command, argument); }, &message);
  current = saved;
  if (level) {
    *level = stopped;
  } else {
    EXPECT_EQ(stopped, -1) << message;
  }
  if (error) *error = message;
  return result;
}

std::string ProgramTest::DropError(vm_t* vm, int command, intptr_t argument) {
  Transcript transcript;
  int level = -1;
  std::string message;
  // Passing a level keeps Call from failing the test on the expected error.
  Call(vm, command, argument, &transcript, &level, &message);
  EXPECT_EQ(level, ERRC_DROP) << message;
  return message;
}

}  // namespace wasmtest
