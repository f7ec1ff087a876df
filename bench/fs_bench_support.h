// What the filesystem benchmarks share: a scratch folder, pk3s made with zip, the filesystem
// started on a folder, and the shell's timing of the standard tools.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/cvar.h"
#include "common/files/files.h"
#include "support/engine_fixture.h"

namespace bench {

// A scratch folder removed at exit. The path is never destroyed: the exit handler runs
// after the destructors of statics made before it was registered, and must still read it.
inline const std::string& Scratch() {
  static const std::string* path = [] {
    auto* made = new std::string((std::filesystem::temp_directory_path() / "tazu-bench-XXXXXX").string());
    if (!mkdtemp(made->data())) abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Scratch(), ignored);
    });
    return made;
  }();
  return *path;
}

inline void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    abort();
  }
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Text that deflates about as well as game scripts do.
inline std::string Words(size_t n, unsigned seed) {
  static const char* words[] = {"textures/", "base_wall ", "{\n", "}\n", "map ", "$lightmap ", "blendfunc ",
                                "GL_ONE ", "rgbGen ", "identity\n", "0.5 ", "models/", "arena ", "_trim "};
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 32);
  while (s.size() < n) {
    s += words[rng() % 14];
    if (rng() % 8 == 0) s += std::to_string(rng() % 100000);
  }
  s.resize(n);
  return s;
}

// Starts the filesystem on base/<game> under the scratch folder.
inline void StartFilesystem(const std::string& base) {
  test::StartCoreServices();
  Cvar_SetForced("fs_basepath", base.c_str());
  Cvar_SetForced("fs_homepath", base.c_str());
  Cvar_SetForced("fs_game", "");
  if (FS_IsRunning()) FS_Unmount();
  FS_Startup(BASEGAME);
}

// Wall-clock seconds of a shell command.
inline double TimeShell(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  Shell(command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
