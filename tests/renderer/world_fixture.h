// Shared set-up of the world-loader tests: a started renderer, levels made by the level
// writer from its text form, and loading one (or failing to) from its bytes.
#pragma once

#include <string>
#include <vector>

#include "bspgen/bsp_builder.h"
#include "bspgen/bsp_description.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "support/level_text.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_model.h"
#include "renderer/renderer_fixture.h"

namespace rtest {

// A lit world with a face box, a curved patch, a triangle soup, a flare, a fog volume with
// a visible side and a per-point light grid; and the same with an inline model.
inline const std::string kDrawnWorld =
    "entity classname=worldspawn gridsize=\"32 32 64\"\n"
    "shader textures/floor contents=1\n"
    "draw\n"
    "lightgrid points\n"
    "box -64 -64 -16  64 64 0 shader=textures/floor light=100,50,25\n"
    "patch 3 3 shader=textures/curve  -32 -32 8  0 -32 8  32 -32 8  -32 0 8  0 0 40  32 0 8"
    "  -32 32 8  0 32 8  32 32 8\n"
    "soup shader=textures/soup color=200,40,40,255  0 0 2  10 0 2  0 10 2 index=0,1,2\n"
    "flare 0 0 48 shader=flares/lamp color=1,0.5,0.25 normal=0,0,1\n"
    "fog -64 -64 0  64 64 32 shader=textures/fog side=5\n";
inline const std::string kDrawnLevel = kDrawnWorld +
    "model\n"
    "box 100 100 0  120 120 20 shader=textures/floor\n";

using test::LevelFromText;

// Scripts for the drawn level's shaders, so that the registry finds them; the fog's colour
// and opaque depth are fixed here.
inline const char* const kDrawnShaders =
    "textures/floor\n{\n{\nmap $whiteimage\n}\n}\n"
    "textures/curve\n{\n{\nmap $whiteimage\n}\n}\n"
    "textures/soup\n{\n{\nmap $whiteimage\n}\n}\n"
    "textures/bumps\n{\n{\nmap $whiteimage\n}\n}\n"
    "flares/lamp\n{\n{\nmap $whiteimage\n}\n}\n"
    "textures/fog\n{\nfogparms ( 0.5 0.25 0.125 ) 64\n{\nmap $whiteimage\n}\n}\n";

class WorldTest : public RendererTest {
 protected:
  // A file system over a temporary folder with the shader scripts, then the renderer.
  void SetUp() override {
    dir_.Write("base/basekv/default.cfg", "// defaults\n");
    dir_.Write("base/basekv/scripts/level.shader", kDrawnShaders);
    for (const char* name : {"fs_basepath", "fs_homepath", "fs_game", "com_standalone"}) {
      Cvar_Get(name, "", 0);
    }
    Cvar_SetForced("fs_basepath", (dir_.Path() + "/base").c_str());
    Cvar_SetForced("fs_homepath", (dir_.Path() + "/home").c_str());
    Cvar_SetForced("fs_game", "");
    Cvar_SetForced("com_standalone", "1");
    FS_Startup(BASEGAME);
    ASSERT_NE(Start(), nullptr);
  }
  void TearDown() override {
    RendererTest::TearDown();
    if (FS_IsRunning()) {
      FS_Unmount();
    }
  }

  // The drop error's message that refuses the level, or "" when it loads.
  std::string LoadFailure(const std::vector<uint8_t>& bytes) {
    host.lastError.clear();
    const int level = ErrorLevel([&] {
      R_LoadWorldFromMemory("maps/test.bsp", bytes.data(), static_cast<int>(bytes.size()));
    });
    if (level == -1) {
      return "";
    }
    EXPECT_EQ(level, ERRC_DROP) << host.lastError;
    EXPECT_EQ(rworld.current, nullptr);
    return host.lastError.empty() ? "(no message)" : host.lastError;
  }
  std::string LoadFailure(const bspgen::Level& level) { return LoadFailure(bspgen::WriteLevel(level)); }

  // Loads a level that must load.
  void Load(const bspgen::Level& level) {
    const std::string failure = LoadFailure(level);
    ASSERT_EQ(failure, "");
    ASSERT_EQ(rworld.current, &worldData);
  }

  test::TempDir dir_;
};

}  // namespace rtest
