// Navigation tests: levels described in the navigation-file writer's text form, written by
// it into a scratch folder and handed to the fake host, then set up and loaded.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "botlib/aas_local.h"
#include "botlib_fixture.h"
#include "support/engine_fixture.h"

namespace test {

class BotLibNavTest : public BotLibTest {
 protected:
  // Runs the writer on the description; the level's files are <dir>/<name>.*.
  bool WriteLevel(const std::string& name, const std::string& description, std::string* base = nullptr) {
    const std::string path = dir.Write(name + ".desc", description);
    const std::string out = dir.Path() + "/" + name;
    const std::string command = "python3 " TAZU_SOURCE_DIR "/tools/aasgen/aasgen.py " + path + " " + out;
    if (system(command.c_str()) != 0) {
      return false;
    }
    if (base) {
      *base = out;
    }
    return true;
  }

  // Writes the level, gives it to the host, sets the library up and loads the map.
  int Load(const std::string& name, const std::string& description) {
    std::string base;
    if (!WriteLevel(name, description, &base) || !host.LoadLevel(base, name)) {
      ADD_FAILURE() << "the level " << name << " was not written";
      return -1;
    }
    if (!bl_state.setup && api->BotLibInitialize() != 0) {
      ADD_FAILURE() << "set-up failed";
      return -1;
    }
    return api->BotLoadMap(name.c_str());
  }

  // Loads and runs the first frame, after which a file with its reachabilities is ready.
  void LoadReady(const std::string& name, const std::string& description) {
    ASSERT_EQ(Load(name, description), 0) << host.Printed();
    ASSERT_EQ(api->BotStartFrame(1), 0);
    ASSERT_EQ(aasworld.initialized, 1) << host.Printed();
  }

  std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir;
};

// Two rooms side by side, each a 128-unit cube of standing origins, walkable both ways.
inline const char* kFlat2 = R"(
area room1 0 0 0  128 128 128
area room2 128 0 0  256 128 128
reach room1 room2 walk time=1
reach room2 room1 walk time=1
clusters auto
entity classname=worldspawn message="Flat two"
entity classname=info_player_deathmatch origin="64 64 1"
)";

}  // namespace test
