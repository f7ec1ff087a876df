// The module kit used from outside the project: a C program in a scratch folder, built once
// with the command-line driver (yvm-build) and once by a CMake project of its own that
// includes the kit's CMake function, each with the module's own definitions, include folder
// and warnings. Both builds give a bytecode file and a native library that answer alike in
// every mode; the math functions agree with the C library within a few units in the last
// place (the engine's system calls where the module maps them, the module library's own
// otherwise).
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "wasm_host.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder outside the source tree holding a copy of the probe's sources, the working
// folder while it lives; removed at the end, also when a check failed.
struct ScratchFolder {
  fs::path path;
  fs::path previous = fs::current_path();
  explicit ScratchFolder(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("tazu-kit-" + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) path = pattern;
    fs::copy(TEST_KIT_PROBE_DIR, path / "probe", fs::copy_options::recursive);
    fs::current_path(path);
  }
  ~ScratchFolder() {
    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

int Shell(const std::string& command) {
  const int status = std::system(("(" + command + ") > build.log 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

float AsFloat(intptr_t word) { return std::bit_cast<float>(static_cast<int32_t>(word)); }
intptr_t FloatWord(float f) { return std::bit_cast<int32_t>(f); }

// Sine, cosine, arc tangent, square root and arc cosine as the engine's system calls would
// answer them.
intptr_t MathHost(const intptr_t* args) {
  const float a = AsFloat(args[1]), b = AsFloat(args[2]);
  switch (args[0]) {
    case 103: return FloatWord(std::sin(a));
    case 104: return FloatWord(std::cos(a));
    case 105: return FloatWord(std::atan2(a, b));
    case 106: return FloatWord(std::sqrt(a));
    case 111: return FloatWord(std::acos(a));
    default: return 0;
  }
}

class ModuleKit : public wasmtest::ProgramTest {
 protected:
  // Loads "probe" from `game` in every mode and holds the answers against each other.
  void CheckProbe(const fs::path& game) {
    UseGameFolder(game.string());
    const float inputs[] = {0.5f, 1.25f, 2.0f, 3.75f, 6.5f};
    for (int mode : wasmtest::kModes) {
      SCOPED_TRACE(wasmtest::ModeName(mode));
      vm_t* vm = LoadProgram("probe", mode);
      ASSERT_NE(vm, nullptr);
      vmtest::SetHost(MathHost);
      EXPECT_EQ(VM_Call(vm, 0, 5), 3 * 5 + 7);
      for (float x : inputs) {
        const float expected[] = {std::sqrt(x),
                                  std::sin(x),
                                  std::cos(x),
                                  std::atan2(x, 0.75f),
                                  std::exp(x),
                                  std::log(x),
                                  std::pow(x, 1.5f),
                                  std::acos(x / 8.0f),
                                  std::fmod(x, 0.7f),
                                  std::floor(x) + std::ceil(-x) + std::fabs(x - 3.0f),
                                  static_cast<float>(std::tan(static_cast<double>(x) * 0.25))};
        for (int command = 1; command <= 11; command++) {
          const float got = AsFloat(VM_Call(vm, command, FloatWord(x)));
          const float want = expected[command - 1];
          EXPECT_NEAR(got, want, std::fabs(want) * 4e-6f + 1e-6f) << "command " << command << " of " << x;
        }
        // The exact operations are exact in bytecode too.
        EXPECT_EQ(AsFloat(VM_Call(vm, 1, FloatWord(x))), std::sqrt(x));
      }
      VM_Free(vm);
    }
  }
};

TEST_F(ModuleKit, TheDriverBuildsAModuleFromOutsideTheProject) {
  const ScratchFolder scratch("driver");
  const fs::path& folder = scratch.path;
  const fs::path game = folder / "game";
  const std::string command = std::string("YVM_WASM2YVM=") + TEST_WASM2YVM + " " + Quote(fs::path(TEST_KIT_DIR) / "yvm-build") +
                              " -n probe -o " + Quote(game) + " -DPROBE_SCALE=3 -I probe/include -Wall -Wextra -Werror" +
                              " probe/probe.c";
  ASSERT_EQ(Shell(command), 0) << wasmtest::ReadBuiltFile("build.log", folder.string());
  CheckProbe(game);
}

TEST_F(ModuleKit, ACMakeProjectOfItsOwnIncludesTheKit) {
  const ScratchFolder scratch("cmake");
  const fs::path& folder = scratch.path;
  std::ofstream(folder / "probe" / "CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.25)\n"
         "project(probe C)\n"
         "include(" TEST_KIT_DIR "/yvm_module.cmake)\n"
         "yvm_add_module(probe SOURCES probe.c OUTPUT_DIR ${CMAKE_BINARY_DIR}/game INCLUDES include\n"
         "               DEFINES PROBE_SCALE=3 YVM_MATH_CGAME WARNINGS -Wall -Wextra -Wshadow -Werror)\n";
  const std::string configure = Quote(TEST_CMAKE_COMMAND) + " -S probe -B build -G Ninja -DCMAKE_BUILD_TYPE=Release" +
                                " -DYVM_WASM2YVM=" + TEST_WASM2YVM;
  ASSERT_EQ(Shell(configure + " && " + Quote(TEST_CMAKE_COMMAND) + " --build build"), 0)
      << wasmtest::ReadBuiltFile("build.log", folder.string());
  CheckProbe(folder / "build" / "game");
}

}  // namespace
