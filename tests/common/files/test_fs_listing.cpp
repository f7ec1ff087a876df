// Listings (depth rules, duplicates, filters, the mod list, completion) and whole-file
// loads with the journal's recording and replay of config scripts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/cmd.h"
#include "common/files/fs_fixture.h"

using test::FilesystemTest;

namespace {

// Copies the names into strings before the list is released, because the array must not be read
// after that. count starts at 0, so a listing without results gives an empty vector.
std::vector<std::string> Listed(const char* path, const char* extension, const char* filter = nullptr) {
  int count = 0;
  char** names = FS_ListFiltered(path, extension, filter, &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) out.push_back(names[i]);
  FS_ReleaseFileList(names);
  return out;
}

// FS_CompleteFileName takes a plain function without a context argument, so the names are gathered
// in a global. Clear it before each use.
std::vector<std::string> Completed;
void Collect(const char* name) { Completed.push_back(name); }

}  // namespace

TEST_F(FilesystemTest, ListingsFollowTheDepthRules) {
  // A listing reaches the folder itself and one level below: from maps, sub/b.bsp counts but
  // sub/deeper/c.bsp does not, while from maps/sub the latter does. mapsx checks that the folder
  // name must match up to its slash and not just as a prefix.
  Pak(base_, "basekv", "p.pk3",
      {{"maps/A.bsp", "a"},
       {"maps/sub/b.bsp", "b"},
       {"maps/sub/deeper/c.bsp", "c"},
       {"maps/d.txt", "d"},
       {"mapsx/e.bsp", "e"},
       {"top.bsp", "t"}});
  Loose(base_, "basekv/maps/loose.bsp", "l");
  Loose(home_, "basekv/maps/a.BSP", "duplicate by case");
  Start();
  // The home folder is searched first, so its spelling of a.bsp is the one listed.
  const std::set<std::string> maps = {"a.BSP", "sub/b.bsp", "loose.bsp"};
  const auto listed = Listed("maps/", ".bsp");
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), maps);
  // Turning the list into a set hides repeated names, so the size is checked on the list itself.
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_EQ(Listed("maps", ".txt"), std::vector<std::string>{"d.txt"});
  EXPECT_EQ(Listed("maps/sub", ".bsp"), (std::vector<std::string>{"b.bsp", "deeper/c.bsp"}));
  EXPECT_TRUE(Listed("../basekv", "").empty());
  EXPECT_TRUE(Listed("nothing", ".bsp").empty());

  test::PrintCapture capture;
  // The filter works on the whole path and its star also spans slashes, so the file two levels
  // down is found here despite the depth rule for plain listings.
  Cmd_ExecuteLine("fdir *sub*.bsp");
  EXPECT_NE(capture.Text().find("---------------\nmaps/sub/b.bsp\nmaps/sub/deeper/c.bsp\n2 files listed\n"),
            std::string::npos);
  Cmd_ExecuteLine("dir maps .txt");
  EXPECT_NE(capture.Text().find("Directory of maps .txt\n---------------\nd.txt\n"), std::string::npos);
  Cmd_ExecuteLine("dir");
  EXPECT_NE(capture.Text().find("usage: dir <directory> [extension]\n"), std::string::npos);

  // The three names take 6 + 10 + 10 = 26 bytes with their terminators. Twenty bytes cannot hold
  // them all, so the count is of names that fitted, not of names found.
  char buffer[20];
  EXPECT_EQ(FS_FillFileList("maps", ".bsp", buffer, sizeof(buffer)), 2);

  Completed.clear();
  // The names arrive sorted and without their extension, which is removed from a.BSP too although
  // its case differs.
  FS_CompleteFileName("maps", ".bsp", true, Collect);
  EXPECT_EQ(Completed, (std::vector<std::string>{"a", "loose", "sub/b"}));
}

TEST_F(FilesystemTest, ModList) {
  // Of the folders made here two count as mods: alpha repeats ALPHA, basekv is the base game,
  // .hidden starts with a dot and nopaks contains no pak.
  Pak(home_, "beta", "b.pk3", {{"x", "x"}});
  Pak(home_, "ALPHA", "a.pk3", {{"x", "x"}});
  Loose(home_, "ALPHA/description.txt", "Alpha: " + std::string(100, '*'));
  Pak(base_, "alpha", "dup.pk3", {{"x", "x"}});
  Pak(base_, "basekv", "pak0.pk3", {{"x", "x"}});
  Pak(base_, ".hidden", "h.pk3", {{"x", "x"}});
  Loose(base_, "nopaks/readme.txt", "r");
  Start();
  char buffer[1024];
  ASSERT_EQ(FS_FillFileList("$MODLIST", "", buffer, sizeof(buffer)), 2);
  // Home folders first, then base folders; names equal without case count once, and a
  // description is at most 48 bytes (the folder name without one).
  std::vector<std::string> fields;
  // The buffer holds strings back to back, folder and then description for each mod, so two mods
  // give four fields. strlen(p) + 1 steps over the terminator to the next one.
  for (const char* p = buffer; fields.size() < 4; p += strlen(p) + 1) fields.emplace_back(p);
  // beta has no description file and repeats its name. ALPHA's text is cut to the 7 bytes of
  // "Alpha: " and 41 stars.
  EXPECT_EQ(fields, (std::vector<std::string>{"beta", "beta", "ALPHA", ("Alpha: " + std::string(100, '*')).substr(0, 48)}));
  // beta needs 5 + 5 = 10 bytes with terminators and fits. ALPHA would need 6 + 49 more, so the
  // list stops at one whole entry.
  EXPECT_EQ(FS_BuildModList(buffer, 20), 1);
}

TEST_F(FilesystemTest, WholeFileLoads) {
  Loose(base_, "basekv/text.txt", "hello");
  Start();
  void* first = nullptr;
  void* second = nullptr;
  EXPECT_EQ(FS_ReadFile("text.txt", &first), 5);
  EXPECT_EQ(FS_ReadFile("default.cfg", &second), 12);
  // The buffer has a zero byte after the 5 bytes of content, which the returned length leaves out,
  // so text can be used as a C string.
  EXPECT_EQ(static_cast<char*>(first)[5], '\0');
  EXPECT_EQ(FS_BuffersOutstanding(), 2);
  // A null buffer pointer asks for the length alone and allocates nothing, so the count stays at
  // 2.
  EXPECT_EQ(FS_ReadFile("text.txt", nullptr), 5);
  EXPECT_EQ(FS_BuffersOutstanding(), 2);
  FS_FreeFile(second);
  FS_FreeFile(first);
  EXPECT_EQ(FS_BuffersOutstanding(), 0);
  void* missing = reinterpret_cast<void*>(1);
  EXPECT_EQ(FS_ReadFile("none.txt", &missing), -1);
  EXPECT_EQ(missing, nullptr);
  EXPECT_DEATH(FS_FreeFile(nullptr), "FS_FreeFile\\( NULL \\)");
  EXPECT_DEATH(FS_ReadFile("", nullptr), "FS_ReadFile with empty name");
}

TEST_F(FilesystemTest, JournalRecordsAndReplaysConfigScripts) {
  Loose(base_, "basekv/game.cfg", "seta a 1\n");
  Loose(base_, "basekv/level.bsp", "not journaled");
  Start();
  const fshandle_t record = FS_FOpenFileWrite("journaldata.dat");
  // Mode 1 records, 2 replays and 0 turns the journal off. It is turned off before its handle is
  // closed, so no later load uses a closed file.
  Com_SetJournalDataFile(1, record);
  EXPECT_EQ(ReadWhole("game.cfg"), "seta a 1\n");
  EXPECT_EQ(FS_ReadFile("default.cfg", nullptr), 12);
  EXPECT_EQ(FS_ReadFile("missing.cfg", nullptr), -1);
  EXPECT_EQ(ReadWhole("level.bsp"), "not journaled");
  Com_SetJournalDataFile(0, 0);
  FS_CloseHandle(record);
  const std::string journal = test::ReadWholeFile(home_ + "/basekv/journaldata.dat");
  // Entries are a 4-byte little-endian length and then the content: 9 with its text, 12 without
  // content because that call only asked for the length, and 0 for the missing file. That makes 4
  // + 9 + 4 + 4 = 21 bytes; level.bsp left no entry.
  EXPECT_EQ(journal, std::string("\x09\0\0\0seta a 1\n\x0c\0\0\0\0\0\0\0", 21));

  // Replay: the files themselves are no longer consulted.
  std::filesystem::remove(base_ + "/basekv/game.cfg");
  fshandle_t replay = 0;
  ASSERT_GT(FS_FOpenFileRead("journaldata.dat", &replay, false), 0);
  Com_SetJournalDataFile(2, replay);
  // Entries carry no names, so the replay must ask in the order of the recording and pass null
  // where the recording did. The recorded 0 comes back as -1, and so does a request after the last
  // entry.
  EXPECT_EQ(ReadWhole("game.cfg"), "seta a 1\n");
  EXPECT_EQ(FS_ReadFile("default.cfg", nullptr), 12);
  EXPECT_EQ(FS_ReadFile("missing.cfg", nullptr), -1);
  EXPECT_EQ(FS_ReadFile("after-the-end.cfg", nullptr), -1);
  Com_SetJournalDataFile(0, 0);
  FS_CloseHandle(replay);
}

TEST_F(FilesystemTest, DamagedJournalLengths) {
  Start();
  // A negative length reads as missing; one longer than the journal is fatal, not a huge
  // allocation.
  Loose(home_, "basekv/negative.dat", std::string("\xff\xff\xff\xff", 4));
  // The length reads as 0x70000000, about 1.9 billion, with three bytes behind it. The literal is
  // split because "abc" are hex digits and would otherwise join the \x70 escape.
  Loose(home_, "basekv/huge.dat", std::string("\x00\x00\x00\x70" "abc", 7));
  fshandle_t h = 0;
  ASSERT_GT(FS_FOpenFileRead("negative.dat", &h, false), 0);
  Com_SetJournalDataFile(2, h);
  EXPECT_EQ(ReadWhole("x.cfg"), "<missing>");
  FS_CloseHandle(h);
  ASSERT_GT(FS_FOpenFileRead("huge.dat", &h, false), 0);
  Com_SetJournalDataFile(2, h);
  // The fatal error happens in the death test's child process, so this process still has the
  // journal set and the handle open, and must undo both.
  EXPECT_DEATH(ReadWhole("x.cfg"), "Read from journalDataFile failed");
  Com_SetJournalDataFile(0, 0);
  FS_CloseHandle(h);
}
