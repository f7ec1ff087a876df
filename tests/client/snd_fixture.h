// A test bed for the sound system: a base folder with sound files made by sox or by the
// WAVE fixture script, the filesystem over it, and audio libraries pointed at devices that
// play nothing (SDL's dummy driver, OpenAL Soft's null driver) so that no test ever touches
// the machine's real sound devices.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/archive_support.h"
#include "common/files/files.h"
#include "support/engine_fixture.h"

namespace test {

// Where the next test run's audio goes: set before any audio library starts.
inline void UseSilentAudioDevices(const std::string& folder) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string conf = folder + "/alsoft-null.conf";
  WriteWholeFile(conf, "[general]\ndrivers = null\n");
  setenv("ALSOFT_CONF", conf.c_str(), 1);
  setenv("ALSOFT_DRIVERS", "null", 1);
}

struct DataChunk {
  int offset = -1;
  int length = -1;
};

class SoundFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartHunk();
    // Developer prints need the common cvar the engine's start-up registers.
    if (!com_developer) com_developer = Cvar_Get("developer", "0", CVF_TEMPORARY);
    UseSilentAudioDevices(dir_.Path());
    base_ = dir_.Path() + "/base";
    std::filesystem::create_directories(base_ + "/basekv/sound");
    WriteWholeFile(base_ + "/basekv/default.cfg", "// defaults\n");
    Cvar_SetForced("fs_basepath", base_.c_str());
    Cvar_SetForced("fs_homepath", (dir_.Path() + "/home").c_str());
    Cvar_SetForced("fs_game", "");
    Cvar_SetForced("fs_basegame", "");
    Cvar_SetForced("com_standalone", "1");
    Com_ResetErrorHistory();
    FS_Startup(BASEGAME);
  }

  void TearDown() override {
    if (FS_IsRunning()) {
      FS_Unmount();
    }
  }

  // The path of a game file under the base folder.
  std::string GamePath(const std::string& name) const { return base_ + "/basekv/" + name; }

  // Makes a game file with sox: "sox <input> -n <format> FILE <effects>", e.g.
  // Sox("sound/a.wav", "-r 22050 -b 16 -c 1", "synth 0.1 sine 440"). Lengths in samples
  // ("synth 1000s") count at the input's rate, which the input options set ("-r 22050").
  std::string Sox(const std::string& name, const std::string& format, const std::string& effects,
                  const std::string& input = "") const {
    const std::string path = GamePath(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    RunCommand("sox " + input + " -n " + format + " " + Quote(path) + " " + effects + " 2>&1");
    return path;
  }

  // Makes a game file with the WAVE fixture script (chunk specs as the script documents).
  DataChunk Wavmaker(const std::string& name, const std::vector<std::string>& specs) const {
    const std::string path = GamePath(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string command = "python3 " TAZU_SOURCE_DIR "/tests/client/wavmaker.py " + Quote(path);
    for (const std::string& s : specs) command += " " + Quote(s);
    const std::string out = RunCommand(command);
    DataChunk chunk;
    const size_t o = out.find("\"data_offset\": ");
    const size_t l = out.find("\"data_length\": ");
    if (o != std::string::npos && out.compare(o + 15, 4, "null") != 0) chunk.offset = std::stoi(out.substr(o + 15));
    if (l != std::string::npos && out.compare(l + 15, 4, "null") != 0) chunk.length = std::stoi(out.substr(l + 15));
    return chunk;
  }

  std::string GameBytes(const std::string& name) const { return ReadWholeFile(GamePath(name)); }

  TempDir dir_;
  std::string base_;
};

}  // namespace test
