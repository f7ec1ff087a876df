// The system calls that reach the filesystem and the collision model, with a real game
// folder: files a module opens are its own, other handles read and write nothing; file
// lists; a level loaded for the client and traced through.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bspgen/bsp_builder.h"
#include "bspgen/bsp_presets.h"
#include "client/trap_harness.h"
#include "collision/cm.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "shared/cgame_api.h"
#include "shared/ui_api.h"

namespace {

// The tests make system calls from inside a loaded module and check what the engine did with files
// and with a collision level. SetUp writes a small game folder and points the filesystem at it,
// Load starts a forwarding module in the mode under test, and T passes calls through it. Arguments
// and results lie in the module's own memory: Alloc, Text and Floats give addresses there, and
// Host turns one into a pointer the test can read. TearDown frees the modules before it drops the
// level and the filesystem they were using.
class ModuleFiles : public cltest::HostTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The final 1 replaces a value already in the environment, so lookups of the user data folder
    // land inside the temporary one.
    setenv("XDG_DATA_HOME", (game_.Path() + "/xdg").c_str(), 1);
    Write("basekv/default.cfg", "// defaults\n");
    bspgen::Level level;
    ASSERT_TRUE(bspgen::MakePreset("inline", &level));
    const std::vector<uint8_t> bytes = bspgen::WriteCheckedLevel(level);
    // Built from an iterator pair, so zero bytes in the level are kept; a conversion from a C
    // string would stop at the first.
    Write("basekv/maps/test.bsp", std::string(bytes.begin(), bytes.end()));
    Write("basekv/menus/a.menu", "a");
    Write("basekv/menus/b.menu", "b");
    // The odd one out: a listing of ".menu" files in this folder must still count two.
    Write("basekv/menus/c.txt", "c");
    // The filesystem reads this game folder; native modules still load from their own.
    Cvar_SetForced("fs_homepath", (game_.Path() + "/home").c_str());
    Cvar_SetForced("com_standalone", "1");
    Cvar_SetForced("fs_basegame", "");
    Cvar_SetForced("fs_game", "");
    Cvar_SetForced("fs_basepath", game_.Path().c_str());
    // Started after the paths and game names are forced, so that it comes up on the temporary
    // folder.
    FS_Startup(BASEGAME);
    CM_ResetMap();
  }
  void TearDown() override {
    module_.Free();
    other_.Free();
    CM_ResetMap();
    // The ASSERT in SetUp can leave before FS_Startup, and TearDown runs even then, so there may
    // be nothing to unmount.
    if (FS_IsRunning()) {
      FS_Unmount();
    }
    HostTest::TearDown();
  }
  void Write(const std::string& relative, const std::string& contents) { game_.Write(relative, contents); }

  // Loads a forwarder; native ones come from the harness's own base path.
  vm_t* Load(cltest::TrapHarness& harness, const char* name, systrapfn_t host) {
    if (GetParam() == VMMODE_NATIVE) {
      vm_t* vm = harness.Load(name, host, GetParam(), base_.Path());
      // Puts the base path back on the game folder after a native load, because the file calls
      // that follow have to search there.
      Cvar_SetForced("fs_basepath", game_.Path().c_str());
      return vm;
    }
    return harness.Load(name, host, GetParam(), base_.Path());
  }

  intptr_t T(int number, std::vector<intptr_t> args = {}) { return module_.Call(number, std::move(args)); }

  test::TempDir game_;
  cltest::TrapHarness other_;
};

TEST_P(ModuleFiles, AModuleUsesOnlyTheFilesItOpened) {
  ASSERT_NE(Load(module_, "cgame", CL_ServeCGameTrap), nullptr);
  cltest::TrapHarness& m = module_;
  const intptr_t handle = m.Alloc(4);
  T(CGTRAP_FILE_OPEN, {m.Text("notes.txt"), handle, FSMODE_WRITE});
  // The open call hands over the handle through these four bytes of module memory; its return
  // value is a separate thing.
  const fshandle_t written = *static_cast<int32_t*>(m.Host(handle));
  ASSERT_GT(written, 0);
  EXPECT_EQ(T(CGTRAP_FILE_WRITE, {m.Text("hello"), 5, written}), 5);
  T(CGTRAP_FILE_CLOSE, {written});

  // Opening for reading returns the file's length, here the five bytes just written.
  EXPECT_EQ(T(CGTRAP_FILE_OPEN, {m.Text("notes.txt"), handle, FSMODE_READ}), 5);
  const fshandle_t read = *static_cast<int32_t*>(m.Host(handle));
  const intptr_t buffer = m.Alloc(8);
  EXPECT_EQ(T(CGTRAP_FILE_READ, {buffer, 5, read}), 5);
  // Five bytes are read into a block of eight, so the comparison also relies on the sixth byte
  // being zero.
  EXPECT_STREQ(static_cast<char*>(m.Host(buffer)), "hello");
  EXPECT_EQ(T(CGTRAP_FILE_SEEK, {read, 1, FS_SEEK_START}), 0);
  EXPECT_EQ(T(CGTRAP_FILE_READ, {buffer, 4, read}), 4);
  // The second read lands over the first and leaves "elloo" in the buffer, so just the first four
  // bytes are compared.
  EXPECT_EQ(std::string(static_cast<char*>(m.Host(buffer)), 4), "ello");
  if (m.Bytecode()) {
    std::string message;
    EXPECT_EQ(ErrorOf([&] { T(CGTRAP_FILE_READ, {m.NearEnd(3), 4, read}); }, &message), ERRC_DROP);
    // The 47 characters run up to the space after "bytes"; the wording beyond that is left open.
    EXPECT_EQ(message.substr(0, 47), "cgame system call 11: argument 1 names 4 bytes ");
  }
  T(CGTRAP_FILE_CLOSE, {read});
  EXPECT_FALSE(FS_HandleOwnedBy(read, FSOWNER_CGAME));

  // A handle of the engine's own, and one of the other module: nothing read, written,
  // moved or closed.
  const fshandle_t engine = FS_FOpenFileWrite("engine.txt");
  ASSERT_GT(engine, 0);
  ASSERT_NE(Load(other_, "ui", CL_UISystemCall), nullptr);
  const intptr_t uiHandle = other_.Alloc(4);
  // The second module opens the same file, so the two handles differ by owner and not by name.
  other_.Call(UITRAP_FILE_OPEN, {other_.Text("notes.txt"), uiHandle, FSMODE_READ});
  const fshandle_t theirs = *static_cast<int32_t*>(other_.Host(uiHandle));
  ASSERT_GT(theirs, 0);
  // Two handles open under other owners, then three numbers that name no open file of this module.
  for (const fshandle_t foreign : {engine, theirs, 0, -1, 9999}) {
    SCOPED_TRACE(foreign);
    EXPECT_EQ(T(CGTRAP_FILE_WRITE, {m.Text("x"), 1, foreign}), 0);
    EXPECT_EQ(T(CGTRAP_FILE_READ, {buffer, 1, foreign}), 0);
    EXPECT_EQ(T(CGTRAP_FILE_SEEK, {foreign, 0, FS_SEEK_START}), -1);
    // Closing gives no result to compare; the ownership checks after the loop show that it had no
    // effect.
    T(CGTRAP_FILE_CLOSE, {foreign});
  }
  EXPECT_TRUE(FS_HandleOwnedBy(engine, FSOWNER_ENGINE));
  EXPECT_TRUE(FS_HandleOwnedBy(theirs, FSOWNER_UI));
  EXPECT_EQ(other_.Call(UITRAP_FILE_READ, {other_.Alloc(8), 5, theirs}), 5);
  other_.Call(UITRAP_FILE_CLOSE, {theirs});
  FS_CloseHandle(engine);
}

TEST_P(ModuleFiles, TheUIListsFiles) {
  ASSERT_NE(Load(module_, "ui", CL_UISystemCall), nullptr);
  cltest::TrapHarness& m = module_;
  const intptr_t buffer = m.Alloc(64);
  EXPECT_EQ(T(UITRAP_FILE_LIST, {m.Text("menus"), m.Text(".menu"), buffer, 64}), 2);
  const std::string names(static_cast<char*>(m.Host(buffer)), 14);  // in the folder's order
  EXPECT_TRUE(names == std::string("a.menu\0b.menu\0", 14) || names == std::string("b.menu\0a.menu\0", 14)) << names;
  // A name takes seven bytes with its terminator, so nine bytes hold one name and the second,
  // which would end at 14, is left out.
  EXPECT_EQ(T(UITRAP_FILE_LIST, {m.Text("menus"), m.Text(".menu"), buffer, 9}), 1);
  EXPECT_EQ(T(UITRAP_FILE_LIST, {m.Text("menus"), m.Text(".menu"), buffer, 0}), 0);
}

TEST_P(ModuleFiles, TheClientGameTracesThroughItsLevel) {
  ASSERT_NE(Load(module_, "cgame", CL_ServeCGameTrap), nullptr);
  cltest::TrapHarness& m = module_;
  T(CGTRAP_LOAD_COLLISION_MAP, {m.Text("maps/test.bsp")});
  EXPECT_EQ(T(CGTRAP_INLINE_MODEL_COUNT), 2);
  EXPECT_EQ(T(CGTRAP_INLINE_MODEL, {1}), 1);
  // The floor of the level lies at height 0: eight units below it is solid, eight above is empty.
  EXPECT_NE(T(CGTRAP_POINT_CONTENTS, {m.Floats({0, 0, -8}), 0}), 0);
  EXPECT_EQ(T(CGTRAP_POINT_CONTENTS, {m.Floats({0, 0, 8}), 0}), 0);
  // With the model raised by 16, height 8 corresponds to -8 in the model's own space, which is
  // solid.
  EXPECT_NE(T(CGTRAP_TRANSFORMED_POINT_CONTENTS, {m.Floats({0, 0, 8}), 0, m.Floats({0, 0, 16}), m.Floats({0, 0, 0})}),
            0);

  const intptr_t result = m.Alloc(sizeof(traceresult_t));
  const intptr_t start = m.Floats({0, 0, 64});
  const intptr_t end = m.Floats({0, 0, -64});
  const intptr_t mins = m.Floats({-4, -4, -4});
  const intptr_t maxs = m.Floats({4, 4, 4});
  // The later traces write to the same record, so this pointer shows the latest result after each
  // call.
  auto* trace = static_cast<traceresult_t*>(m.Host(result));
  T(CGTRAP_BOX_TRACE, {result, start, end, 0, 0, 0, -1});  // a point: no box
  EXPECT_LT(trace->hitFraction, 1.0f);
  EXPECT_NEAR(trace->stopPoint[2], 0.125f, 0.01f);
  T(CGTRAP_BOX_TRACE, {result, start, end, mins, maxs, 0, -1});
  // The box reaches 4 below its centre, so the centre stops at 4 plus the 0.125 gap seen in the
  // point trace.
  EXPECT_NEAR(trace->stopPoint[2], 4.125f, 0.01f);
  T(CGTRAP_CAPSULE_TRACE, {result, start, end, mins, maxs, 0, -1});
  EXPECT_NEAR(trace->stopPoint[2], 4.125f, 0.2f);
  T(CGTRAP_TRANSFORMED_BOX_TRACE, {result, start, end, mins, maxs, 0, -1, m.Floats({0, 0, 32}), m.Floats({0, 0, 0})});
  // The raised floor is at 32, and 32 + 4 + 0.125 gives 36.125.
  EXPECT_NEAR(trace->stopPoint[2], 36.125f, 0.01f);
  T(CGTRAP_TRANSFORMED_CAPSULE_TRACE,
    {result, start, end, mins, maxs, 0, -1, m.Floats({0, 0, 32}), m.Floats({0, 0, 0})});
  EXPECT_LT(trace->hitFraction, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModuleFiles, ::testing::ValuesIn(cltest::kModes),
                         [](const auto& info) { return std::string(cltest::ModeName(info.param)); });

}  // namespace
