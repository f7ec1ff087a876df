// Pure servers: the server's pak order, what folders may still serve, reference flags, the
// client's pure answer, the lists, missing paks and download names, and restarts.
#include <gtest/gtest.h>

#include <string>

#include "common/cmd.h"
#include "common/files/fs_fixture.h"

using test::FilesystemTest;

namespace {

// Builds pk3 and loose files under the base and home folders, mounts them through the fixture and
// checks how a server's pak lists change what can be read and what is reported back. The usual
// path is to create the files, set the folder cvars, call Start(), hand over a list and then look
// at the search order, at reads or at the report strings. Checksums come from the mounted paks, so
// a list that names a real pak can only be built after Start(). Cvars, lists and reference flags
// carry over from step to step within a test, which makes the order of the checks matter.
std::string Int(int32_t v) { return std::to_string(v); }

}  // namespace

TEST_F(FilesystemTest, ServerOrderLeadsTheSearchList) {
  const std::string a = Pak(base_, "basekv", "a.pk3", {{"x.txt", "a"}, {"a.txt", "a"}});
  const std::string b = Pak(base_, "basekv", "b.pk3", {{"x.txt", "b"}, {"b.txt", "b"}});
  const std::string c = Pak(base_, "basekv", "c.pk3", {{"x.txt", "c"}, {"c.txt", "c"}});
  Cvar_SetForced("fs_game", "mod");
  Start();
  ASSERT_EQ(SearchOrder(), (std::vector<std::string>{home_ + "/mod", base_ + "/mod", home_ + "/basekv", c, b, a,
                                                     base_ + "/basekv"}));
  // Checksums travel as signed decimals split by spaces, in the same order as the names in the
  // second argument. Putting b before a differs from both alphabetical and plain mount order of
  // the three paks, so the result shows whose order won.
  const std::string list = Int(FindPak("b")->checksum) + " " + Int(FindPak("a")->checksum);
  FS_SetServerLoadedList(list.c_str(), "basekv/b basekv/a");
  FS_Reload(0);
  EXPECT_EQ(SearchOrder(), (std::vector<std::string>{b, a, home_ + "/mod", base_ + "/mod", home_ + "/basekv", c,
                                                     base_ + "/basekv"}));
  EXPECT_EQ(ReadWhole("x.txt"), "b");
  // c is not on the pure list: its members are not served, though they still exist.
  EXPECT_EQ(ReadWhole("c.txt"), "<missing>");
  // With a null handle the call only answers whether the name exists, and that answer ignores the
  // pure list.
  EXPECT_EQ(FS_FOpenFileRead("c.txt", nullptr, false), 1);
  int pure = 0;
  // The lookup respects the pure list: 1 with the pak's pure checksum for a listed pak, -1 for
  // c.txt, whose only holder is unlisted.
  EXPECT_EQ(FS_LocateInPak("a.txt", &pure), 1);
  EXPECT_EQ(pure, FindPak("a")->pureChecksum);
  EXPECT_EQ(FS_LocateInPak("c.txt", &pure), -1);

  test::PrintCapture capture;
  Cmd_ExecuteLine("path");
  EXPECT_NE(capture.Text().find(b + " (2 files)\n    on the pure list\n"), std::string::npos);
  EXPECT_NE(capture.Text().find(c + " (2 files)\n    not on the pure list\n"), std::string::npos);

  // Leaving the pure server restores the plain order.
  FS_SetServerLoadedList("", "");
  EXPECT_EQ(SearchOrder()[0], home_ + "/mod");
  EXPECT_EQ(ReadWhole("x.txt"), "c");
}

// Only p.pk3 is listed, so the loose level is refused, while the config, the demo and the menu
// still come from the folder.
TEST_F(FilesystemTest, PureModeFoldersServeOnlyExemptKinds) {
  Pak(base_, "basekv", "p.pk3", {{"p.txt", "p"}});
  Loose(base_, "basekv/maps/loose.bsp", "level");
  Loose(base_, "basekv/loose.cfg", "config");
  Loose(base_, "basekv/demos/one.dm_68", "demo");
  Loose(base_, "basekv/ui/main.menu", "menu");
  Start();
  EXPECT_EQ(fs_fakeChecksum, 0);
  FS_SetServerLoadedList(Int(FindPak("p")->checksum).c_str(), "");
  EXPECT_EQ(ReadWhole("maps/loose.bsp"), "<missing>");
  EXPECT_EQ(ReadWhole("loose.cfg"), "config");
  EXPECT_EQ(ReadWhole("demos/one.dm_68"), "demo");
  EXPECT_EQ(ReadWhole("ui/main.menu"), "menu");
  EXPECT_EQ(ReadWhole("p.txt"), "p");
  // Listings leave the folders out as well.
  int count = 0;
  char** names = FS_ListFiltered("maps", ".bsp", nullptr, &count);
  EXPECT_EQ(count, 0);
  FS_ReleaseFileList(names);
}

TEST_F(FilesystemTest, ReferenceFlagsAndThePureAnswer) {
  Pak(base_, "basekv", "pak5.pk3", {{"vm/cgame.yvm", "cg"}, {"maps/a.bsp", "a"}});
  Pak(base_, "basekv", "ui.pk3", {{"vm/ui.yvm", "ui"}, {"scripts/s.shader", "s"}, {"levelshots/a.tga", "t"}});
  Pak(base_, "mod", "general.pk3", {{"models/m.md3", "m"}});
  Cvar_SetForced("fs_game", "mod");
  Start();
  FS_Reload(777);
  // Taken after FS_Reload, so that the pure checksums used below are those computed with feed 777.
  fspak_t* cg = FindPak("pak5");
  fspak_t* ui = FindPak("ui");
  fspak_t* general = FindPak("general");

  // Nothing read yet: the answer is the group marker and the feed.
  EXPECT_STREQ(FS_ReferencedPureList(), "@ 777 ");
  // The mod's pak is named before anything was read from it; the two basekv paks join this list
  // only once they are referenced.
  EXPECT_EQ(std::string(FS_ReferencedNameList()), "mod/general");

  for (const char* name : {"scripts/s.shader", "levelshots/a.tga"}) {
    Cmd_ExecuteLine((std::string("touchFile ") + name).c_str());
  }
  // Reading a shader or a levelshot leaves no mark, so ui.pk3 does not yet count as used.
  EXPECT_EQ(ui->refFlags, 0);
  Cmd_ExecuteLine("touchFile vm/ui.yvm");
  EXPECT_EQ(ui->refFlags, PAKREF_UI | PAKREF_GENERAL);
  Cmd_ExecuteLine("touchFile vm/cgame.yvm");
  Cmd_ExecuteLine("touchFile models/m.md3");
  EXPECT_EQ(cg->refFlags, PAKREF_CGAME | PAKREF_GENERAL);

  // The client-game pak, the UI pak, "@", every general pak, then feed ^ xor ^ count.
  const int32_t closing = 777 ^ general->pureChecksum ^ ui->pureChecksum ^ cg->pureChecksum ^ 3;
  const std::string expected = Int(cg->pureChecksum) + " " + Int(ui->pureChecksum) + " @ " +
                               Int(general->pureChecksum) + " " + Int(ui->pureChecksum) + " " +
                               Int(cg->pureChecksum) + " " + Int(closing) + " ";
  EXPECT_EQ(std::string(FS_ReferencedPureList()), expected);
  EXPECT_EQ(std::string(FS_ReferencedChecksumList()),
            Int(general->checksum) + " " + Int(ui->checksum) + " " + Int(cg->checksum) + " ");
  // The lists follow the search order: the mod's pak first, then ui before pak5, as later names
  // mount in front. Referenced names carry their folder, loaded names do not.
  EXPECT_EQ(std::string(FS_ReferencedNameList()), "mod/general basekv/ui basekv/pak5");
  EXPECT_EQ(std::string(FS_LoadedNameList()), "general ui pak5");
  EXPECT_EQ(std::string(FS_LoadedPureList()),
            Int(general->pureChecksum) + " " + Int(ui->pureChecksum) + " " + Int(cg->pureChecksum) + " ");

  FS_ClearReferenceFlags(PAKREF_UI | PAKREF_CGAME);
  EXPECT_EQ(cg->refFlags, PAKREF_GENERAL);
  // Zero clears every flag instead of none: ui still held PAKREF_GENERAL after the call above.
  FS_ClearReferenceFlags(0);
  EXPECT_EQ(ui->refFlags, 0);

  // A loose file of a non-exempt kind draws the fake checksum (almost always 0).
  Loose(base_, "mod/loose.md3", "x");
  EXPECT_EQ(ReadWhole("loose.md3"), "x");
  EXPECT_TRUE(fs_fakeChecksum == 0 || fs_fakeChecksum == 1);
}

TEST_F(FilesystemTest, MissingPaksAndDownloadNames) {
  Pak(base_, "mod", "have.pk3", {{"h.txt", "h"}});
  // This text is no zip archive, so it cannot be mounted as a pak, yet it occupies the name that
  // the download would take.
  Loose(home_, "mod/clash.pk3", "an older clash");
  Cvar_SetForced("fs_game", "mod");
  Start();
  const std::string have = Int(FindPak("have")->checksum);
  char buffer[1024] = "untouched";
  // No referenced list has been set, so nothing is missing and the buffer is not written at all.
  EXPECT_EQ(FS_ListMissingPaks(buffer, sizeof(buffer), true), 0);
  EXPECT_STREQ(buffer, "untouched");

  // Checksums and names pair by position: mod/clash gets -1412567295, which is abcdef01 as
  // unsigned hex. basekv/pak3 and expansion/pak1 are absent too, but must not be offered.
  FS_SetServerReferencedList(
      ("11 22 " + have + " 33 44 55 -1412567295 66").c_str(),
      "basekv/pak3 expansion/pak1 mod/have ../evil mod/x:y /abs mod/clash mod/new");
  test::PrintCapture capture;
  EXPECT_EQ(FS_ListMissingPaks(buffer, sizeof(buffer), true), 1);
  // Each entry is "@remote@local". The local name gains the checksum only where a file of the
  // plain name already exists, as for clash.
  EXPECT_STREQ(buffer, "@mod/clash.pk3@mod/clash.abcdef01.pk3@mod/new.pk3@mod/new.pk3");
  for (const char* bad : {"../evil", "mod/x:y", "/abs"}) {
    EXPECT_NE(capture.Text().find(std::string("WARNING: Invalid download name ") + bad + "\n"), std::string::npos);
  }
  EXPECT_EQ(FS_ListMissingPaks(buffer, sizeof(buffer), false), 1);
  EXPECT_STREQ(buffer, "mod/clash.pk3 (local file exists with wrong checksum)\nmod/new.pk3\n");
  // A pair that does not fit is left out whole.
  EXPECT_EQ(FS_ListMissingPaks(buffer, 50, true), 1);
  EXPECT_STREQ(buffer, "@mod/clash.pk3@mod/clash.abcdef01.pk3");

  // More names than checksums: the count is the smaller number.
  FS_SetServerReferencedList("1", "mod/one mod/two");
  EXPECT_EQ(FS_ListMissingPaks(buffer, sizeof(buffer), false), 1);
  EXPECT_STREQ(buffer, "mod/one.pk3\n");
  EXPECT_EQ(FS_HasDotDotPath("a/../b"), 1);
  // Two dots count only as a whole path part, not as the start of a longer name.
  EXPECT_EQ(FS_HasDotDotPath("a/..b"), 0);
}

TEST_F(FilesystemTest, ReloadFallsBackToTheLastValidFolder) {
  Cvar_SetForced("fs_game", "mod");
  Loose(base_, "mod/default.cfg", "// mod\n");
  Loose(base_, "broken/readme.txt", "no default.cfg here");
  std::filesystem::create_directories(base_ + "/basekv");
  Start(false);
  FS_CheckBasePaks();
  // The first start remembers what worked.
  FS_Reload(0);
  const std::string otherBase = dir_.Path() + "/nowhere";
  // Both roots now point where no default.cfg can be found, which makes the next reload fail.
  Cvar_SetForced("fs_basepath", otherBase.c_str());
  Cvar_SetForced("fs_homepath", otherBase.c_str());
  test::PrintCapture capture;
  // The error is raised after the fallback: the old base path is back and the mod's files can be
  // read again.
  EXPECT_EQ(test::CatchError([] { FS_Reload(5); }), ERRC_DROP);
  EXPECT_EQ(std::string(Cvar_ReadString("com_errorMessage")), "Invalid game folder\n");
  EXPECT_EQ(std::string(Cvar_ReadString("fs_basepath")), base_);
  EXPECT_EQ(ReadWhole("default.cfg"), "// mod\n");
  // Feed 5 was kept although that reload ended in an error, so asking for 5 again does nothing and
  // 6 restarts.
  EXPECT_EQ(FS_ReloadIfChanged(5), 0);
  EXPECT_EQ(FS_ReloadIfChanged(6), 1);
}
