// Native modules: the library at the path given, with both entry points or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/engine_fixture.h"
#include "sys/sys.h"

namespace {

intptr_t lastSyscall = -1;

// Plays the engine's side of the system-call interface. Doubling makes the answer differ from the
// number, so a result that comes back through the module can be told from one that was merely
// echoed.
intptr_t RecordingSyscall(intptr_t number, ...) {
  lastSyscall = number;
  return number * 2;
}

class SysDll : public ::testing::Test {
 protected:
  void SetUp() override { test::StartCoreServices(); }
  // Copies the built module into the test's own folder under the file name a game module would
  // have. copy_file throws if the source is missing or the target already exists, so each name can
  // be installed once per test.
  std::string Install(const char* module, const char* asName) {
    const std::string from = std::string(TAZU_BINARY_DIR) + "/test_modules/" + module + ".so";
    const std::string to = dir_.Path() + "/" + asName + "x86_64.so";
    std::filesystem::copy_file(from, to);
    return to;
  }
  // Loads a module by name from path, keeping what was printed and the vmMain found.
  void* Load(const char* name, const std::string& path) {
    test::PrintCapture capture;
    // Cleared before the load, so that a null entry_ afterwards cannot be confused with a value
    // left by an earlier load.
    entry_ = nullptr;
    loadedPath_[0] = '\0';
    void* library = Sys_LoadDll(name, path.c_str(), loadedPath_, &entry_, RecordingSyscall);
    printed_ = capture.Text();
    return library;
  }
  test::TempDir dir_;
  vmmainfn_t entry_ = nullptr;
  char loadedPath_[MAX_YPATH];
  std::string printed_;
};

}  // namespace

TEST_F(SysDll, LoadsTheLibraryAndCallsDllEntry) {
  const std::string path = Install("entry_module", "game");
  void* library = Load("game", path);
  ASSERT_NE(library, nullptr) << printed_;
  ASSERT_NE(entry_, nullptr);
  EXPECT_EQ(entry_(3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0), 7);
  // Command 7 hands 21 to RecordingSyscall, whose 42 must come back as the entry's own result.
  EXPECT_EQ(entry_(7, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0), 42);
  EXPECT_EQ(lastSyscall, 21);
  // The buffer holds MAX_YPATH bytes with the terminator, so a longer temporary path is expected
  // to arrive cut to MAX_YPATH - 1 characters.
  EXPECT_EQ(std::string(loadedPath_), path.substr(0, MAX_YPATH - 1));
  EXPECT_NE(printed_.find("Sys_LoadDll(" + path + "): succeeded ...\n"), std::string::npos);
  EXPECT_NE(printed_.find("Sys_LoadDll(game) found vmMain function at"), std::string::npos);
  Sys_UnloadDll(library);
}

TEST_F(SysDll, AMissingLibraryIsReported) {
  const std::string path = dir_.Path() + "/gamex86_64.so";
  EXPECT_EQ(Load("game", path), nullptr);
  // Matches only up to the opening quote, because the text after it depends on the system's
  // loader.
  EXPECT_NE(printed_.find("Sys_LoadDll(" + path + ") failed:\n\""), std::string::npos);
  EXPECT_NE(printed_.find("Sys_LoadDll(game) failed to load library\n"), std::string::npos);
}

TEST_F(SysDll, RefusesALibraryWithoutVmMain) {
  EXPECT_EQ(Load("ui", Install("no_main_module", "ui")), nullptr);
  EXPECT_EQ(entry_, nullptr);
  EXPECT_NE(printed_.find("Sys_LoadDll(ui) failed to find vmMain function"), std::string::npos);
}

TEST(SysDllNull, UnloadingNothingPrints) {
  test::StartCoreServices();
  // Capture starts after the services do, since the exact comparison below would fail on any
  // start-up output.
  test::PrintCapture capture;
  Sys_UnloadDll(nullptr);
  EXPECT_EQ(capture.Text(), "Sys_UnloadDll(NULL)\n");
}
