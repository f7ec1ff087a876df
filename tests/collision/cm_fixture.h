// Shared set-up of the collision tests: the engine services a level load needs, and loading
// a level (or failing to) straight from bytes made by the level writer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bspgen/bsp_builder.h"
#include "bspgen/bsp_presets.h"
#include "collision/cm.h"
#include "collision/cm_local.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "support/engine_fixture.h"

namespace cmtest {

inline constexpr const char* kLevelName = "maps/test.bsp";

inline bspgen::Level Preset(const std::string& name) {
  bspgen::Level level;
  if (!bspgen::MakePreset(name, &level)) {
    ADD_FAILURE() << "no preset " << name;
  }
  return level;
}

class CollisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    if (Hunk_Size() == 0) {
      Hunk_Start();
    }
    CM_ResetMap();
  }

  // Loads a level that must load; returns its checksum.
  int Load(const std::vector<uint8_t>& bytes, bool clientLoad = false) {
    int checksum = 0;
    Com_ResetErrorHistory();
    const int level = test::CatchError([&] {
      CM_LoadMapFromMemory(kLevelName, bytes.data(), static_cast<int>(bytes.size()), clientLoad, &checksum);
    });
    EXPECT_EQ(level, -1) << Cvar_ReadString("com_errorMessage");
    return checksum;
  }
  int Load(const bspgen::Level& level) { return Load(bspgen::WriteLevel(level)); }

  // The message of the drop error that refuses the bytes, or "" when they load.
  std::string LoadFailure(const std::vector<uint8_t>& bytes) {
    int checksum = 0;
    Com_ResetErrorHistory();
    const int level = test::CatchError([&] {
      CM_LoadMapFromMemory(kLevelName, bytes.data(), static_cast<int>(bytes.size()), false, &checksum);
    });
    if (level == -1) {
      return "";
    }
    EXPECT_EQ(level, ERRC_DROP);
    return Cvar_ReadString("com_errorMessage");
  }
  std::string LoadFailure(const bspgen::Level& level) { return LoadFailure(bspgen::WriteLevel(level)); }

  // The message of a drop error raised by body, or "" when none is.
  template <class Body>
  std::string DropMessage(Body&& body) {
    Com_ResetErrorHistory();
    const int level = test::CatchError(body);
    if (level == -1) {
      return "";
    }
    EXPECT_EQ(level, ERRC_DROP);
    return Cvar_ReadString("com_errorMessage");
  }
};

}  // namespace cmtest
