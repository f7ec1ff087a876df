// Directory listings: by extension, folders only, and filtered walks of a tree (whose
// top-level entries start with a separator, deeper ones with their sub-folder).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "sys/sys.h"

namespace {

std::vector<std::string> List(const std::string& folder, const char* extension, const char* filter, bool folders) {
  int count = -1;
  char** list = Sys_ListDirectory(folder.c_str(), extension, filter, &count, folders);
  std::vector<std::string> names;
  for (char** p = list; p && *p; p++) {
    names.emplace_back(*p);
  }
  EXPECT_EQ(count, static_cast<int>(names.size()));
  Sys_FreeDirectoryList(list);
  return names;
}

class SysListing : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    dir_.Write("b.cfg", "");
    dir_.Write("a.cfg", "");
    dir_.Write("ab.cfg", "");
    dir_.Write("Z.CFG", "");
    dir_.Write("note.txt", "");
    dir_.Write("maps/one.bsp", "");
    dir_.Write("maps/deep/two.bsp", "");
    mkdir((dir_.Path() + "/empty").c_str(), 0700);
  }
  test::TempDir dir_;
};

}  // namespace

TEST_F(SysListing, ByExtensionInDescendingByteOrder) {
  // Upper-case extensions match too; 'a' < 'ab' because names equal over the shorter length
  // order by length.
  EXPECT_EQ(List(dir_.Path(), ".cfg", nullptr, false), (std::vector<std::string>{"b.cfg", "ab.cfg", "a.cfg", "Z.CFG"}));
}

TEST_F(SysListing, FoldersOnlyIncludeDotEntries) {
  EXPECT_EQ(List(dir_.Path(), "/", nullptr, false), (std::vector<std::string>{"maps", "empty", "..", "."}));
}

TEST_F(SysListing, NoEntriesGiveNull) {
  int count = -1;
  EXPECT_EQ(Sys_ListDirectory((dir_.Path() + "/empty").c_str(), ".cfg", nullptr, &count, false), nullptr);
  EXPECT_EQ(count, 0);
  Sys_FreeDirectoryList(nullptr);
}

TEST_F(SysListing, FilteredWalkGivesRelativePaths) {
  const std::vector<std::string> found = List(dir_.Path(), nullptr, "*.bsp", false);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
            (std::set<std::string>{"maps/one.bsp", "maps/deep/two.bsp"}));
  const std::vector<std::string> top = List(dir_.Path(), nullptr, "/note.*", false);
  EXPECT_EQ(top, (std::vector<std::string>{"/note.txt"}));
}
