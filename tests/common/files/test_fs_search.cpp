// The search list: mount order of the roots and folder settings, paks before loose files,
// member lookup with case folding, the checksums against python/openssl, listings and the
// folder settings that must stay plain names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/cmd.h"
#include "common/files/fs_fixture.h"
#include "common/memory/zone.h"

using test::FilesystemTest;
using test::MemberList;

TEST_F(FilesystemTest, MountOrderOfRootsFoldersAndPaks) {
  for (const char* pak : {"pak0.pk3", "pak1.pk3", "zz.pk3", "PAK2.PK3"}) {
    Pak(base_, "basekv", pak, {{"x.txt", pak}});
  }
  Pak(home_, "basekv", "home.pk3", {{"x.txt", "home"}});
  Pak(base_, "extra", "e.pk3", {{"x.txt", "extra"}});
  Pak(base_, "mod", "m.pk3", {{"x.txt", "mod"}});
  Loose(home_, "mod/readme.txt", "r");
  Cvar_SetForced("fs_basegame", "extra");
  Cvar_SetForced("fs_game", "mod");
  const int membersBefore = fs_memberTotal;
  test::PrintCapture capture;
  Start();

  const std::vector<std::string> expected = {
      home_ + "/mod",          base_ + "/mod/m.pk3",         base_ + "/mod",
      home_ + "/extra",        base_ + "/extra/e.pk3",       base_ + "/extra",
      home_ + "/basekv/home.pk3", home_ + "/basekv",         base_ + "/basekv/zz.pk3",
      base_ + "/basekv/PAK2.PK3", base_ + "/basekv/pak1.pk3", base_ + "/basekv/pak0.pk3",
      base_ + "/basekv",
  };
  EXPECT_EQ(SearchOrder(), expected);
  EXPECT_EQ(std::string(FS_GameFolder()), "mod");
  EXPECT_NE(capture.Text().find("Current search path:\n" + home_ + "/mod\n" + base_ + "/mod/m.pk3 (1 files)\n"),
            std::string::npos);
  EXPECT_EQ(fs_memberTotal - membersBefore, 7);
  EXPECT_NE(capture.Text().find(std::to_string(fs_memberTotal) + " files in pk3 files\n"), std::string::npos);
  EXPECT_EQ(ReadWhole("x.txt"), "mod");
}

TEST_F(FilesystemTest, EqualRootsMountOnce) {
  std::string upper = base_;
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  Cvar_SetForced("fs_homepath", upper.c_str());
  Start();
  EXPECT_EQ(SearchOrder(), std::vector<std::string>{base_ + "/basekv"});
}

TEST_F(FilesystemTest, FolderSettingsMustBePlainNames) {
  const char* const badNames[] = {"../../etc", "a/b", "..", ".", "c:x", "x\\y"};
  for (const char* bad : badNames) {
    Cvar_SetForced("fs_game", bad);
    Cvar_SetForced("fs_basegame", bad);
    test::PrintCapture capture;
    Start();
    EXPECT_EQ(SearchOrder(), (std::vector<std::string>{home_ + "/basekv", base_ + "/basekv"})) << bad;
    EXPECT_STREQ(Cvar_ReadString("fs_game"), "");
    EXPECT_STREQ(Cvar_ReadString("fs_basegame"), "");
    EXPECT_NE(capture.Text().find("fs_game must be a plain folder name"), std::string::npos);
    FS_Unmount();
  }
}

TEST_F(FilesystemTest, HashTableSizes) {
  for (const int members : {3, 1023, 1024, 3000}) {
    test::ZipBuilder b;
    for (int i = 0; i < members; i++) b.Add("m/" + std::to_string(i) + ".txt", "", 0);
    const std::string name = "n" + std::to_string(members);
    Loose(base_, "basekv/" + name + ".pk3", b.Build());
  }
  Start();
  const std::pair<int, int> sizes[] = {{3, 4}, {1023, 1024}, {1024, 2048}, {3000, 2048}};
  for (const auto& [members, hashSize] : sizes) {
    const fspak_t* pak = FindPak("n" + std::to_string(members));
    ASSERT_NE(pak, nullptr);
    EXPECT_EQ(pak->memberCount, members);
    EXPECT_EQ(pak->hashSize, hashSize) << members;
  }
  fshandle_t h = 0;
  EXPECT_EQ(FS_FOpenFileRead("M/1023.TXT", &h, false), 0);
  EXPECT_NE(h, 0);
  FS_CloseHandle(h);
}

TEST_F(FilesystemTest, NameHashTable) {
  // Hand-computed: stop at '.', fold case and '\\', signed characters times (i + 119).
  EXPECT_EQ(FS_NameHash("", 1024), 0);
  const int h = ('a' * 119 + '/' * 120 + 'b' * 121);
  EXPECT_EQ(FS_NameHash("A\\b.txt", 4096), (h ^ (h >> 10) ^ (h >> 20)) & 4095);
  EXPECT_EQ(FS_NameHash("a/b", 64), FS_NameHash("A/B.bsp", 64));
  // Bytes above 127 count as negative, and the shifts stay arithmetic.
  const int high = static_cast<int8_t>(static_cast<char>(0xE9)) * 119;
  EXPECT_EQ(FS_NameHash("\xE9", 2048), (high ^ (high >> 10) ^ (high >> 20)) & 2047);
}

TEST_F(FilesystemTest, ChecksumsMatchAnIndependentComputation) {
  const std::string mixed =
      Pak(base_, "basekv", "mixed.pk3",
          {{"scripts/A.shader", test::SampleText(4000, 1)},
           {"empty.txt", ""},
           {"maps/Arena.bsp", test::RandomBytes(70000, 2)},
           {"vm/ui.yvm", "bytecode"},
           {"more/empty2.txt", ""}});
  const std::string stored = Pak(base_, "basekv", "stored.pk3", {{"a.txt", "stored data"}}, "-0");
  const std::string empty = Pak(base_, "basekv", "allempty.pk3", {{"a.txt", ""}, {"b.txt", ""}});
  Cvar_SetForced("fs_game", "mod");  // a stand-alone mod: restarts need no base data
  Start();
  for (const int32_t feed : {0, 1234567, -99}) {
    FS_Reload(feed);
    const std::pair<const char*, std::string> paks[] = {{"mixed", mixed}, {"stored", stored}, {"allempty", empty}};
    for (const auto& [name, path] : paks) {
      const auto [checksum, pure] = ExpectedChecksums(path, feed);
      const fspak_t* pak = FindPak(name);
      ASSERT_NE(pak, nullptr);
      EXPECT_EQ(pak->checksum, checksum) << name;
      EXPECT_EQ(pak->pureChecksum, pure) << name << " feed " << feed;
    }
  }
  EXPECT_EQ(FindPak("allempty")->checksum, -956940105);
}

TEST_F(FilesystemTest, LookupsFoldCaseAndRefuseEscapes) {
  Pak(base_, "basekv", "p.pk3", {{"MAPS/Arena.BSP", "arena"}, {"scripts/x.shader", "shader"}});
  Loose(base_, "basekv/loose.cfg", "loose");
  Loose(base_, "secret.txt", "outside the game folder");
  Start();

  const fspak_t* pak = FindPak("p");
  ASSERT_NE(pak, nullptr);
  EXPECT_STREQ(pak->entries[0].name, "maps/arena.bsp");
  const char* const spellings[] = {"maps/arena.bsp", "MAPS\\ARENA.bsp", "/maps/Arena.BSP", "\\maps/arena.bsp"};
  for (const char* name : spellings) {
    EXPECT_EQ(ReadWhole(name), "arena") << name;
  }
  EXPECT_EQ(ReadWhole("loose.cfg"), "loose");
  // Loose files keep the operating system's exact case.
  EXPECT_EQ(ReadWhole("LOOSE.cfg"), "<missing>");

  const char* const escapes[] = {"../secret.txt", "maps/../../secret.txt", "a::b", "..\\secret.txt"};
  for (const char* name : escapes) {
    fshandle_t h = 77;
    EXPECT_EQ(FS_FOpenFileRead(name, &h, false), -1) << name;
    EXPECT_EQ(h, 0);
    EXPECT_EQ(FS_FOpenFileRead(name, nullptr, false), 0) << name;
  }
  EXPECT_EQ(FS_FOpenFileRead("maps/arena.bsp", nullptr, false), 1);
  EXPECT_EQ(FS_FOpenFileRead("loose.cfg", nullptr, false), 1);
  EXPECT_EQ(FS_FOpenFileRead("nothing.here", nullptr, false), 0);
}

TEST_F(FilesystemTest, PaksBeforeLooseFilesAndLaterMountsFirst) {
  Loose(base_, "basekv/a.txt", "loose base");
  Pak(base_, "basekv", "pak0.pk3", {{"a.txt", "pak0"}, {"b.txt", "pak0 b"}});
  Pak(base_, "basekv", "pak1.pk3", {{"a.txt", "pak1"}});
  Loose(home_, "basekv/b.txt", "home b");
  Start();
  EXPECT_EQ(ReadWhole("a.txt"), "pak1");
  EXPECT_EQ(ReadWhole("b.txt"), "home b");
}

TEST_F(FilesystemTest, LookupsGiveWhatWalkingTheListGives) {
  // One pak holding a name twice, and names that fold together or only look alike.
  test::ZipBuilder twice;
  twice.Add("dup.txt", "first");
  twice.Add("Sub/Dup.TXT", "sub first");
  twice.Add("dup.txt", "second");
  twice.Add("sub\\dup.txt", "sub second");
  twice.Add("x/y.txt", "slash");
  Loose(base_, "basekv/twice.pk3", twice.Build());
  Pak(base_, "basekv", "low.pk3", {{"shared.txt", "low"}, {"low.txt", "low"}, {"a/b.txt", "low a/b"}});
  Pak(base_, "basekv", "mid.pk3", {{"shared.txt", "mid"}, {"a:b.txt", "mid a:b"}});
  Start();
  // The later of two equal names stands first in the pak's table.
  EXPECT_EQ(ReadWhole("dup.txt"), "second");
  EXPECT_EQ(ReadWhole("SUB/dup.txt"), "sub second");
  EXPECT_EQ(ReadWhole("x\\Y.txt"), "slash");
  // ':' compares like '/', but the table's hash tells it apart, so such a name is not found.
  EXPECT_EQ(FS_FOpenFileRead("x:y.txt", nullptr, false), 0);
  // The first of the paks to hold the folded name holds it under the other hash: the lookup
  // goes on to the next.
  EXPECT_EQ(ReadWhole("a/b.txt"), "low a/b");
  EXPECT_EQ(FS_FOpenFileRead("A\\B.txt", nullptr, false), 1);
  EXPECT_EQ(ReadWhole("a:b.txt"), "mid a:b");
  EXPECT_EQ(ReadWhole("shared.txt"), "mid");

  // Under a server pak list an unlisted pak is passed over for the next that holds the name,
  // yet it still counts for existence.
  FS_SetServerLoadedList(std::to_string(FindPak("low")->checksum).c_str(), "");
  EXPECT_EQ(ReadWhole("shared.txt"), "low");
  EXPECT_EQ(ReadWhole("dup.txt"), "<missing>");
  EXPECT_EQ(FS_FOpenFileRead("dup.txt", nullptr, false), 1);
  FS_SetServerLoadedList("", "");

  // A restart with a mod sees its pak and its loose files in front, and a pak removed from
  // the disk is gone.
  FS_Unmount();
  std::filesystem::remove(base_ + "/basekv/mid.pk3");
  Pak(base_, "mod", "m.pk3", {{"low.txt", "mod pak"}});
  Loose(home_, "mod/shared.txt", "mod loose");
  Cvar_SetForced("fs_game", "mod");
  Start();
  EXPECT_EQ(ReadWhole("low.txt"), "mod pak");
  EXPECT_EQ(ReadWhole("shared.txt"), "mod loose");
  Loose(home_, "mod/new.txt", "written after the start");
  EXPECT_EQ(FS_FOpenFileRead("new.txt", nullptr, false), 1);
  std::filesystem::remove(home_ + "/mod/shared.txt");
  EXPECT_EQ(ReadWhole("shared.txt"), "low");
}

TEST_F(FilesystemTest, NamesWhoseHashesCollideAreToldApart) {
  // Pairs of names of one length whose canonical forms hash alike, and whose pak-table
  // hashes are equal too (they differ only after a '.'): one pair differs in its first 40
  // bytes (which a lookup compares first), one only after them. Only the first of each pair
  // is in the pak; the other is nowhere.
  const auto collision = [](const std::string& before, const std::string& after) {
    std::unordered_map<uint32_t, std::string> seen;
    for (int i = 0;; i++) {
      char digits[16];
      snprintf(digits, sizeof(digits), "%07d", i);
      const std::string name = before + digits + after;
      fsnamekey_t key;
      FS_MakeNameKey(name.c_str(), &key);
      const auto [at, added] = seen.emplace(key.formHash, name);
      if (!added) {
        return std::make_pair(at->second, name);
      }
    }
  };
  const auto early = collision("t.", "/a_long_folder/beyond_the_first_forty_bytes.tga");
  const auto late = collision("textures/a_long_folder/beyond_forty_bytes/x.", ".tga");
  const auto differAt = [](const std::pair<std::string, std::string>& pair) {
    return std::mismatch(pair.first.begin(), pair.first.end(), pair.second.begin()).first - pair.first.begin();
  };
  ASSERT_LT(differAt(early), 40);
  ASSERT_GE(differAt(late), 40);
  Pak(base_, "basekv", "p.pk3", {{early.first, "early"}, {late.first, "late"}});
  Start();
  EXPECT_EQ(ReadWhole(early.first.c_str()), "early");
  EXPECT_EQ(ReadWhole(late.first.c_str()), "late");
  EXPECT_EQ(FS_FOpenFileRead(early.second.c_str(), nullptr, false), 0) << early.second;
  EXPECT_EQ(FS_FOpenFileRead(late.second.c_str(), nullptr, false), 0) << late.second;
}

TEST_F(FilesystemTest, FolderLookupsSeeEveryChangeOnDisk) {
  // Each name is first missed, so that its directory's listing is held, and then the disk
  // changes: by this process, by another one, by the engine's own writes; files come, go
  // and move, and directories appear and are swapped for others.
  Loose(base_, "basekv/textures/old.tga", "old");
  Loose(base_, "basekv/swap/kept.txt", "kept");
  Loose(dir_.Path(), "elsewhere/moved.tga", "moved in");
  Loose(dir_.Path(), "other/swap/inside.txt", "swapped in");
  Start();
  const std::string folder = base_ + "/basekv";
  struct change_t {
    const char* name;
    std::string command;  // run by another process; empty for a change made here
    std::string expected;
  };
  const change_t changes[] = {
      {"textures/new.tga", "", "new"},
      {"textures/old.tga", "rm " + test::Quote(folder + "/textures/old.tga"), "<missing>"},
      {"fresh/deep/file.txt", "mkdir -p " + test::Quote(folder + "/fresh/deep") + " && printf deep > " +
                                  test::Quote(folder + "/fresh/deep/file.txt"), "deep"},
      {"textures/moved.tga", "mv " + test::Quote(dir_.Path() + "/elsewhere/moved.tga") + " " + test::Quote(folder + "/textures/"),
       "moved in"},
      {"swap/inside.txt", "mv " + test::Quote(folder + "/swap") + " " + test::Quote(dir_.Path() + "/gone") + " && mv " +
                              test::Quote(dir_.Path() + "/other/swap") + " " + test::Quote(folder + "/swap"), "swapped in"},
      {"textures\\\\twice//sep.tga", "mkdir -p " + test::Quote(folder + "/textures/twice") + " && printf sep > " +
                                         test::Quote(folder + "/textures/twice/sep.tga"), "sep"},
  };
  for (const change_t& change : changes) {
    const bool there = change.expected == "<missing>";
    EXPECT_EQ(FS_FOpenFileRead(change.name, nullptr, false), there ? 1 : 0) << change.name;
    if (change.command.empty()) {
      Loose(base_, std::string("basekv/") + change.name, change.expected);
    } else {
      test::RunCommand(change.command);
    }
    EXPECT_EQ(FS_FOpenFileRead(change.name, nullptr, false), there ? 0 : 1) << change.name;
    EXPECT_EQ(ReadWhole(change.name), change.expected) << change.name;
  }

  // The engine's own writes land in the home folder, which did not exist at the start.
  EXPECT_EQ(ReadWhole("written.cfg"), "<missing>");
  FS_WriteFile("written.cfg", "mine", 4);
  EXPECT_EQ(ReadWhole("written.cfg"), "mine");
  EXPECT_EQ(ReadWhole("sub/later.cfg"), "<missing>");
  FS_WriteFile("sub/later.cfg", "later", 5);
  EXPECT_EQ(FS_FOpenFileRead("sub/later.cfg", nullptr, false), 1);
}

TEST_F(FilesystemTest, OSPathsAreCutWhereTheyStopFitting) {
  // The paths that every lookup builds, at the edges of the name room.
  struct path_t {
    size_t base, game, name;
    int room;
  };
  const path_t cases[] = {{10, 6, 20, 256}, {100, 6, 147, 256}, {100, 6, 148, 256}, {100, 6, 253 - 6, 256},
                          {1, 6, 247, 256}, {1, 6, 248, 256}, {240, 6, 30, 256}, {5, 6, 300, 256}, {10, 6, 20, 30},
                          {10, 6, 11, 30}, {10, 6, 12, 30}, {300, 6, 4, 256}};
  for (const path_t& c : cases) {
    const std::string base(c.base, 'b');
    const std::string game(c.game, 'g');
    std::string name(c.name, 'n');
    name[c.name / 2] = '\\';
    char tail[FS_NAME_SIZE];
    const int tailLength = snprintf(tail, sizeof(tail), "/%s/%s", game.c_str(), name.c_str());
    for (char* p = tail; *p; p++) {
      *p = *p == '\\' ? '/' : *p;
    }
    std::vector<char> expected(static_cast<size_t>(c.room));
    const int length = snprintf(expected.data(), expected.size(), "%s%s", base.c_str(), tail);
    const bool fits = tailLength < FS_NAME_SIZE && length < c.room;
    std::vector<char> out(static_cast<size_t>(c.room), 'x');
    EXPECT_EQ(FS_BuildOSPath(out.data(), c.room, base.c_str(), game.c_str(), name.c_str()), fits) << c.base << " " << c.name;
    EXPECT_STREQ(out.data(), expected.data()) << c.base << " " << c.name;
  }
}

namespace {

// The index's hash of a canonical form, eight bytes at a time with zeros after the form.
uint32_t FormHash(const std::string& form) {
  uint64_t h = form.size() * 0x9E3779B97F4A7C15ull;
  const std::string padded = form + std::string(8, '\0');
  for (size_t i = 0; i < form.size(); i += 8) {
    uint64_t word;
    memcpy(&word, padded.data() + i, sizeof(word));
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return static_cast<uint32_t>(h ^ (h >> 29));
}

}  // namespace

TEST(FilesystemNames, NameKeysMatchTheCharacterByCharacterForms) {
  // Names around the 16-byte groups the key is made in: lengths 0 to 50 and near the
  // longest, the first '.' and the pairs ".." and "::" on either side of a group's end,
  // letters and the characters next to them, '\\' and ':', bytes from 0x80 up.
  std::vector<std::string> names = {"", "a", "A@Z[`a{z", "Maps\\Q:3.BSP", "x..y", "x::y", "a.b::", "\x80\xff\xc1" "Ab.c"};
  for (size_t length = 1; length <= 50; length++) {
    std::string name;
    for (size_t i = 0; i < length; i++) {
      name += "Ab\\:/z.\x90_"[(i * 7 + length) % 9];
    }
    names.push_back(name);
  }
  for (const size_t at : {14, 15, 16, 17, 31, 32}) {
    for (const char* pair : {"..", "::", ".:", ".x"}) {
      std::string name(40, 'Q');
      name.replace(at, 2, pair);
      names.push_back(name);
    }
  }
  names.push_back(std::string(254, 'K'));
  names.push_back(std::string(255, 'k'));
  names.push_back(std::string(300, 'k') + "..");

  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::Message() << "name of " << name.size() << ": " << name.substr(0, 60));
    fsnamekey_t key;
    memset(&key, 0x5A, sizeof(key));
    FS_MakeNameKey(name.c_str(), &key);
    EXPECT_EQ(key.unsafe, FS_HasUnsafePath(name.c_str()));
    if (name.size() >= FS_NAME_SIZE - 1) {
      EXPECT_EQ(key.length, -1);
      continue;
    }
    ASSERT_EQ(key.length, static_cast<int32_t>(name.size()));
    EXPECT_EQ(key.rawHash, FS_RawNameHash(name.c_str()));
    std::string form;
    for (const char c : name) {
      form += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == '\\' || c == ':' ? '/' : c;
    }
    EXPECT_EQ(std::string(key.form, name.size()), form);
    EXPECT_EQ(std::string(key.form + name.size(), FS_NAME_KEY_ZEROS), std::string(FS_NAME_KEY_ZEROS, '\0'));
    EXPECT_EQ(key.formHash, FormHash(form));
  }
}

TEST(FilesystemNames, UnsafeNamesHoldTwoDotsOrTwoColonsInARow) {
  const std::pair<const char*, bool> names[] = {
      {"", false},      {".", false},        {"a.b.c", false}, {"a:b", false},  {".:.:", false}, {"x/.hidden", false},
      {"..", true},     {"a..", true},       {"..b", true},    {"a/../b", true}, {"::", true},   {"c::d", true},
      {"...", true},    {"a.:.b:", false},   {"a.b::", true},  {":", false},
  };
  for (const auto& [name, unsafe] : names) {
    EXPECT_EQ(FS_HasUnsafePath(name), unsafe) << name;
  }
}
