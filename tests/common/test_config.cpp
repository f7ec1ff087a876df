// Saving the player's config: a save that fails keeps the old file and the archive bit,
// says why, leaves no temporary file and is reported once until a save works again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/common.h"
#include "common/cvar.h"
#include "support/engine_fixture.h"
#include "common/files/game_folder.h"

namespace {

class ConfigSave : public ::testing::Test {
 protected:
  void TearDown() override {
    com_startupComplete = false;
    cvar_changedFlags &= ~CVF_CONFIG;
  }
  std::string Home(const std::string& name) const { return folder_.PathOf(name); }
  std::string Read(const std::string& name) const { return folder_.Read(name); }

  struct CoreServices {
    CoreServices() { test::StartCoreServices(); }
  } services_;  // before the folder, whose start-up sets cvars
  test::GameFolder folder_;
};

}  // namespace

TEST_F(ConfigSave, AFailedRenameKeepsWhatWasThereAndSaysWhy) {
  // A folder in the config's place: the temporary file is written, but cannot be put there.
  std::filesystem::create_directories(Home("mine.cfg"));
  std::ofstream(Home("mine.cfg/keep")) << "kept";
  Cvar_Get("t_saved", "1", CVF_CONFIG);
  test::PrintCapture capture;
  Com_SaveConfigFile("mine.cfg");
  EXPECT_EQ(capture.Text(),
            "WriteConfigFile: couldn't put mine.cfg.tmp in place of mine.cfg: Is a directory\n"
            "Couldn't write mine.cfg.\n");
  EXPECT_EQ(Read("mine.cfg/keep"), "kept");
  EXPECT_FALSE(std::filesystem::exists(Home("mine.cfg.tmp")));
}

TEST_F(ConfigSave, AutomaticSavesRetryQuietlyAndKeepTheArchiveBit) {
  std::filesystem::create_directories(Home("kvconfig.cfg"));
  std::ofstream(Home("kvconfig.cfg/keep")) << "kept";
  Cvar_Get("t_retried", "7", CVF_CONFIG);
  com_startupComplete = true;
  test::PrintCapture capture;
  for (int attempt = 0; attempt < 3; attempt++) {
    cvar_changedFlags |= CVF_CONFIG;
    com_frameStartTime += 2000;  // past the retry delay
    Com_SaveConfigIfDirty();
    EXPECT_TRUE(cvar_changedFlags & CVF_CONFIG) << "attempt " << attempt;
  }
  EXPECT_EQ(capture.Text(),
            "WriteConfigFile: couldn't put kvconfig.cfg.tmp in place of kvconfig.cfg: Is a directory\n"
            "Couldn't write kvconfig.cfg.\n");
  EXPECT_FALSE(std::filesystem::exists(Home("kvconfig.cfg.tmp")));

  std::filesystem::remove_all(Home("kvconfig.cfg"));
  com_frameStartTime += 2000;
  Com_SaveConfigIfDirty();
  EXPECT_FALSE(cvar_changedFlags & CVF_CONFIG);
  EXPECT_NE(Read("kvconfig.cfg").find("seta t_retried \"7\"\n"), std::string::npos);
}
