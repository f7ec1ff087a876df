// The OS services: clock, random bytes, names, paths and folders.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "support/engine_fixture.h"
#include "sys/sys.h"

TEST(SysClock, FirstReadIsZeroThenCountsUp) {
  EXPECT_EQ(Sys_ClockMsec(), 0);
  usleep(20000);
  const int later = Sys_ClockMsec();
  // Allows one millisecond of rounding below the 20 slept. The upper limit is loose enough for a
  // busy machine, yet a clock that counted microseconds would read about 20000 and fail.
  EXPECT_GE(later, 19);
  EXPECT_LT(later, 5000);
}

TEST(SysRandom, FillsTheWholeBuffer) {
  unsigned char a[4096] = {}, b[4096] = {};
  ASSERT_TRUE(Sys_SecureRandom(a, sizeof(a)));
  ASSERT_TRUE(Sys_SecureRandom(b, sizeof(b)));
  int same = 0, zeros = 0;
  for (size_t i = 0; i < sizeof(a); i++) {
    same += a[i] == b[i];
    zeros += a[i] == 0;
  }
  // Two random bytes agree once in 256, so 4096 pairs give about 16 matches, and about 16 zeros
  // are expected too. A long stretch left unfilled stays zero in both buffers and pushes both
  // counts past 64.
  EXPECT_LT(same, 64);
  EXPECT_LT(zeros, 64);
}

TEST(SysNames, LoginNameMatchesThePasswordDatabase) {
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(Sys_LoginName(), entry->pw_name);
}

TEST(SysPaths, ParentAndLeaf) {
  struct Case {
    const char* path;
    const char* parent;
    const char* leaf;
  };
  // A path with no separator, or only a leading one, has an empty parent. A trailing slash does
  // not hide the leaf: "a/b/" gives "b", while its parent is cut at that last slash and stays
  // "a/b".
  const Case cases[] = {
      {"/usr/games/tazu", "/usr/games", "tazu"},
      {"tazu", "", "tazu"},
      {"/tazu", "", "tazu"},
      {"build/release/tazu", "build/release", "tazu"},
      {"a/b/", "a/b", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(Sys_PathParent(c.path), c.parent) << c.path;
    EXPECT_STREQ(Sys_PathLeaf(c.path), c.leaf) << c.path;
  }
}

TEST(SysPaths, UserDataFolderIsCreatedPrivate) {
  test::TempDir home;
  // The data folder does not exist yet, so it must be created along with the one inside it.
  setenv("XDG_DATA_HOME", (home.Path() + "/data").c_str(), 1);
  const char* dir = Sys_UserDataDir();
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::string(dir), home.Path() + "/data/Kelvor");
  struct stat info;
  ASSERT_EQ(stat(dir, &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The environment belongs to the whole process, and a later test would otherwise be sent to this
  // test's folder.
  unsetenv("XDG_DATA_HOME");
}

TEST(SysPaths, UserDataFolderFallsBackToHome) {
  test::TempDir home;
  // HOME is consulted only when this variable is absent.
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", home.Path().c_str(), 1);
  const char* dir = Sys_UserDataDir();
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::string(dir), home.Path() + "/.local/share/Kelvor");
}

// All three inputs lie halfway between integers. Rounding halves away from zero would give 1, 2
// and -3 instead of 0, 2 and -2.
TEST(SysMath, RoundVectorTiesToEven) {
  vec3f_t v = {0.5f, 1.5f, -2.5f};
  Sys_RoundVector(v);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 2.0f);
  EXPECT_EQ(v[2], -2.0f);
}

TEST(SysFiles, ModTimeOfMissingFileIsMinusOne) {
  test::TempDir dir;
  EXPECT_EQ(Sys_FileModTime((dir.Path() + "/none").c_str()), -1);
  const std::string file = dir.Write("present", "x");
  EXPECT_GT(Sys_FileModTime(file.c_str()), 0);
}
