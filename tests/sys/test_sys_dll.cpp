// Native modules load from the base path only and need both entry points.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/cvar.h"
#include "support/engine_fixture.h"
#include "sys/sys.h"

namespace {

intptr_t lastSyscall = -1;

intptr_t RecordingSyscall(intptr_t number, ...) {
  lastSyscall = number;
  return number * 2;
}

class SysDll : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    Cvar_SetForced("fs_basepath", (base_.Path()).c_str());
    Cvar_SetForced("fs_homepath", (home_.Path()).c_str());
    Cvar_SetForced("fs_game", "kvtest");
  }
  void Install(const test::TempDir& where, const char* module, const char* asName) {
    const std::string from = std::string(TAZU_BINARY_DIR) + "/test_modules/" + module + ".so";
    const std::filesystem::path to = std::filesystem::path(where.Path()) / "kvtest" / (std::string(asName) + "x86_64.so");
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to);
  }
  // Loads a module by name, keeping what was printed and the vmMain found.
  void* Load(const char* name) {
    test::PrintCapture capture;
    char path[MAX_YPATH];
    entry_ = nullptr;
    void* library = Sys_LoadDll(name, path, &entry_, RecordingSyscall);
    printed_ = capture.Text();
    return library;
  }
  test::TempDir base_, home_;
  vmmainfn_t entry_ = nullptr;
  std::string printed_;
};

}  // namespace

TEST_F(SysDll, LoadsFromBasePathAndCallsDllEntry) {
  Install(base_, "entry_module", "game");
  void* library = Load("game");
  ASSERT_NE(library, nullptr) << printed_;
  ASSERT_NE(entry_, nullptr);
  EXPECT_EQ(entry_(3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0), 7);
  EXPECT_EQ(entry_(7, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0), 42);
  EXPECT_EQ(lastSyscall, 21);
  EXPECT_NE(printed_.find("found vmMain function at"), std::string::npos);
  Sys_UnloadDll(library);
}

TEST_F(SysDll, IgnoresTheHomePath) {
  // Downloads land under the home path; native code is never loaded from there.
  Install(home_, "entry_module", "game");
  EXPECT_EQ(Load("game"), nullptr);
  EXPECT_NE(printed_.find("Sys_LoadDll(game) failed to load library"), std::string::npos);
}

TEST_F(SysDll, RefusesALibraryWithoutVmMain) {
  Install(base_, "no_main_module", "ui");
  EXPECT_EQ(Load("ui"), nullptr);
  EXPECT_EQ(entry_, nullptr);
  EXPECT_NE(printed_.find("Sys_LoadDll(ui) failed to find vmMain function"), std::string::npos);
}

TEST(SysDllNull, UnloadingNothingPrints) {
  test::PrintCapture capture;
  Sys_UnloadDll(nullptr);
  EXPECT_EQ(capture.Text(), "Sys_UnloadDll(NULL)\n");
}
