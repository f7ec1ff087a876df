// A filesystem test bed: base and home roots in a temporary folder, paks made with zip,
// and the independent checksum script, with the filesystem stopped again after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/files/archive_support.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/files/files.h"
#include "common/files/fs_local.h"
#include "support/engine_fixture.h"

namespace test {

using MemberList = std::vector<std::pair<std::string, std::string>>;

class FilesystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartCoreServices();
    setenv("XDG_DATA_HOME", (dir_.Path() + "/xdg").c_str(), 1);
    base_ = dir_.Path() + "/base";
    home_ = dir_.Path() + "/home";
    Cvar_SetForced("fs_basepath", base_.c_str());
    Cvar_SetForced("fs_homepath", home_.c_str());
    Cvar_SetForced("fs_game", "");
    Cvar_SetForced("fs_basegame", "");
    Cvar_SetForced("fs_debug", "0");
    Cvar_SetForced("com_standalone", "1");
    Com_ResetErrorHistory();
  }

  void TearDown() override {
    if (FS_IsRunning()) {
      FS_SetServerLoadedList("", "");
      FS_SetServerReferencedList("", "");
      Com_SetJournalDataFile(0, 0);
      FS_Unmount();
    }
  }

  // Writes a loose file under a root: root is base_ or home_.
  std::string Loose(const std::string& root, const std::string& relative, const std::string& data) const {
    const std::string path = root + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteWholeFile(path, data);
    return path;
  }

  // Makes root/folder/file with zip from the members in this order; options such as "-0".
  std::string Pak(const std::string& root, const std::string& folder, const std::string& file,
                  const MemberList& members, const std::string& options = "-9") {
    const std::string src = dir_.Path() + "/pak-src-" + std::to_string(pakCounter_++);
    std::string names;
    for (const auto& [name, data] : members) {
      Loose(src, name, data);
      names += " " + Quote(name);
    }
    const std::string path = root + "/" + folder + "/" + file;
    RunCommand("mkdir -p " + Quote(root + "/" + folder) + " && cd " + Quote(src) + " && zip -q -X " + options + " " +
        Quote(path) + names);
    return path;
  }

  // Starts with the roots as set (a default.cfg in the base folder unless told otherwise).
  void Start(bool withDefaultConfig = true) {
    if (withDefaultConfig) {
      Loose(base_, "basekv/default.cfg", "// defaults\n");
    }
    FS_Startup(BASEGAME);
  }

  // The search list as the path command prints it, one element per entry.
  static std::vector<std::string> SearchOrder() {
    std::vector<std::string> order;
    for (const fsmount_t* m = fs_searchList; m; m = m->next) {
      order.push_back(m->pak ? m->pak->pakPath : std::string(m->folder->basePath) + "/" + m->folder->gameFolder);
    }
    return order;
  }

  static fspak_t* FindPak(const std::string& name) {
    for (const fsmount_t* m = fs_searchList; m; m = m->next) {
      if (m->pak && name == m->pak->pakName) return m->pak;
    }
    return nullptr;
  }

  // checksum and pureChecksum by the independent script.
  static std::pair<int32_t, int32_t> ExpectedChecksums(const std::string& pakPath, int32_t feed = 0) {
    std::istringstream out(RunCommand("python3 " TAZU_SOURCE_DIR "/tests/cli/pak_checksums.py " + Quote(pakPath) + " " +
                               std::to_string(feed)));
    int64_t checksum = 0;
    int64_t pure = 0;
    out >> checksum >> pure;
    return {static_cast<int32_t>(checksum), static_cast<int32_t>(pure)};
  }

  // Reads a whole file through a handle in pieces of the given size.
  static std::string ReadThroughHandle(fshandle_t handle, int piece = 1000) {
    std::string data;
    std::vector<char> buffer(static_cast<size_t>(piece));
    int n;
    while ((n = FS_Read(buffer.data(), piece, handle)) > 0) data.append(buffer.data(), static_cast<size_t>(n));
    return data;
  }

  static std::string ReadWhole(const char* name) {
    void* buffer = nullptr;
    const int length = FS_ReadFile(name, &buffer);
    if (length < 0) return "<missing>";
    std::string data(static_cast<const char*>(buffer), static_cast<size_t>(length));
    FS_FreeFile(buffer);
    return data;
  }

  TempDir dir_;
  std::string base_;
  std::string home_;
  int pakCounter_ = 0;
};

}  // namespace test
