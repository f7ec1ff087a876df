// Test helper (header only, so that benchmarks can use it too): starts the filesystem on a
// fresh game folder under a temporary directory that serves as both the base and the home
// path. The core services (zone, cvars, command buffer) must be up already.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/cvar.h"
#include "common/files/files.h"

namespace test {

class GameFolder {
 public:
  static constexpr const char* kGame = "kvtest";

  GameFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tazu-game-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      abort();
    }
    root_ = pattern;
    Write("default.cfg", "// test defaults\n");
    Cvar_SetForced("fs_basepath", root_.c_str());
    Cvar_SetForced("fs_homepath", root_.c_str());
    Cvar_SetForced("fs_game", kGame);
    Cvar_SetForced("com_standalone", "1");
    FS_Start();
  }
  ~GameFolder() {
    FS_Unmount();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  // Path of a file in the game folder.
  std::string PathOf(const std::string& name) const { return root_ + "/" + kGame + "/" + name; }

  void Write(const std::string& name, const std::string& contents) const {
    const std::filesystem::path full = PathOf(name);
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << contents;
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }

 private:
  std::string root_;
};

}  // namespace test
