// File handles: reading pk3 members like unzip -p does, seeking inside members, damaged
// members, handles sharing a pak, the handle checks and their errors, module writes, the
// opens outside the search list, renames and copies.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "common/files/fs_fixture.h"

using test::FilesystemTest;

namespace {

// Makes n bytes of counting text by appending numbers until there are enough and cutting off the
// surplus: Numbers(5) builds "0,1,2," and keeps "0,1,2". The digits change along the text, so a
// read from a wrong offset is likely to differ from the expected substring.
std::string Numbers(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; i++) s += std::to_string(i) + ",";
  s.resize(n);
  return s;
}

}  // namespace

TEST_F(FilesystemTest, MembersReadAsUnzipDelivers) {
  // The option "-0" makes zip store the member without compression, while the next pak uses the
  // helper's default "-9". Both ways of reading a member are thus compared with unzip.
  const std::string stored = Pak(base_, "basekv", "s.pk3", {{"big.bin", test::RandomBytes(300000, 3)}}, "-0");
  const std::string deflated = Pak(base_, "basekv", "d.pk3", {{"text.txt", test::SampleText(250000, 4)}, {"e.txt", ""}});
  Start();
  EXPECT_EQ(ReadWhole("big.bin"), test::RunCommand("unzip -p " + stored + " big.bin"));
  EXPECT_EQ(ReadWhole("text.txt"), test::RunCommand("unzip -p " + deflated + " text.txt"));
  EXPECT_EQ(ReadWhole("e.txt"), "");

  fshandle_t h = 0;
  ASSERT_EQ(FS_FOpenFileRead("text.txt", &h, true), 250000);
  // The piece size does not divide the length: 250000 bytes are 61 pieces of 4093 and a last one
  // of 327, so the short final read is covered too.
  EXPECT_EQ(ReadThroughHandle(h, 4093), test::SampleText(250000, 4));
  FS_CloseHandle(h);
}

TEST_F(FilesystemTest, SeekingInsideAMember) {
  const std::string data = Numbers(200000);
  Pak(base_, "basekv", "n.pk3", {{"n.txt", data}});
  Loose(base_, "basekv/plain.txt", data);
  Start();
  fshandle_t h = 0;
  ASSERT_GT(FS_FOpenFileRead("n.txt", &h, false), 0);
  char buffer[100];
  // Moves the position off zero first, so that a seek from the start that wrongly counted from the
  // current place would be noticed.
  ASSERT_EQ(FS_Read(buffer, 50, h), 50);
  // From the start: the member restarts and 65636 bytes are skipped.
  EXPECT_EQ(FS_Seek(h, 65536 + 100, FS_SEEK_START), 65636);
  ASSERT_EQ(FS_Read(buffer, 100, h), 100);
  EXPECT_EQ(std::string(buffer, 100), data.substr(65636, 100));
  // Inside a member FS_Seek returns the number of bytes it was asked to move, here 10. The last
  // read ended at 65636 + 100 = 65736, so the next one begins at 65746 and leaves the position at
  // 65751.
  EXPECT_EQ(FS_Seek(h, 10, FS_SEEK_CURRENT), 10);
  ASSERT_EQ(FS_Read(buffer, 5, h), 5);
  EXPECT_EQ(std::string(buffer, 5), data.substr(65746, 5));
  EXPECT_EQ(FS_GetPosition(h), 65751);
  // A death test runs its statement in a child process, so the handle here keeps its position and
  // can still be closed below.
  EXPECT_DEATH(FS_Seek(h, 0, FS_SEEK_END), "Negative offsets and FS_SEEK_END not implemented");
  EXPECT_DEATH(FS_Seek(h, -1, FS_SEEK_CURRENT), "Negative offsets");
  FS_CloseHandle(h);

  ASSERT_GT(FS_FOpenFileRead("plain.txt", &h, false), 0);
  // For a loose file the result is 0 on success, as with fseek, and not the distance as for a
  // member. Callers cannot compare the result with the offset without knowing which kind of file
  // they hold.
  EXPECT_EQ(FS_Seek(h, 10, FS_SEEK_CURRENT), 0);
  ASSERT_EQ(FS_Read(buffer, 5, h), 5);
  EXPECT_EQ(std::string(buffer, 5), data.substr(10, 5));
  // Seeking from the end with a negative offset works on a loose file, though it is fatal on a
  // member. Five bytes remain, so the request for 100 returns 5.
  EXPECT_EQ(FS_Seek(h, -5, FS_SEEK_END), 0);
  EXPECT_EQ(FS_Read(buffer, 100, h), 5);
  EXPECT_EQ(FS_StreamLength(h), 200000);
  EXPECT_DEATH(FS_Seek(h, 0, 7), "Bad origin in FS_Seek");
  FS_CloseHandle(h);
}

TEST_F(FilesystemTest, SeeksForwardReadOnAndSeeksBackRestart) {
  // Places on both sides of the 64 KB input blocks and of a stored member's end, in an
  // order that goes forward, back, to the same place and past the end.
  const std::string data = Numbers(300000);
  Pak(base_, "basekv", "d.pk3", {{"deflated.txt", data}});
  Pak(base_, "basekv", "s.pk3", {{"stored.txt", data}}, "-0");
  Start();
  for (const char* name : {"deflated.txt", "stored.txt"}) {
    fshandle_t h = 0;
    ASSERT_EQ(FS_FOpenFileRead(name, &h, false), 300000);
    char buffer[64];
    // After 64 bytes from 70000 the position is already 70064, so the second seek moves nowhere.
    // 131072 is exactly two 64 KB blocks, and a read at 65535 crosses the first block's edge. The
    // second 12 is a step back, because the read before it ended at 76.
    for (const int place : {70000, 70000 + 64, 131072, 12, 12, 299990, 65535, 300000, 100, 400000, 5}) {
      // The result is the requested place even past the end: 400000 comes back as 400000, although
      // the position check below expects 300000.
      EXPECT_EQ(FS_Seek(h, place, FS_SEEK_START), place) << name;
      // Near the end the read is short: 299990 leaves 10 bytes, while 300000 and 400000 leave
      // none.
      const int expected = place >= 300000 ? 0 : std::min(64, 300000 - place);
      ASSERT_EQ(FS_Read(buffer, 64, h), expected) << name << " " << place;
      // substr throws when its start lies beyond the string, so the place is clamped to 300000,
      // where it yields an empty string.
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(expected)), data.substr(std::min<size_t>(place, 300000), expected))
          << name << " " << place;
      EXPECT_EQ(FS_GetPosition(h), std::min(place, 300000) + expected) << name << " " << place;
    }
    FS_CloseHandle(h);
  }
}

TEST_F(FilesystemTest, DamagedMembersDoNotLoad) {
  // Add returns a reference to the entry it made, so a field can be falsified before Build writes
  // the archive. The good member shows that damage to its neighbours does not spoil the whole pak.
  test::ZipBuilder b;
  b.Add("good.txt", "fine");
  b.Add("badcrc.txt", test::SampleText(5000, 1)).crc = 42;
  // Ten stored bytes are declared as 100, so the size in the entry disagrees with the data.
  b.Add("stored.txt", "0123456789", 0).uncompressedSize = 100;
  auto& local = b.Add("local.txt", "x", 0);
  // The member is added with method 0 (stored), but its local header now claims 8, which is
  // deflate in the zip format.
  local.localMethod = 8;
  Loose(base_, "basekv/damaged.pk3", b.Build());
  Start();
  EXPECT_EQ(ReadWhole("good.txt"), "fine");
  for (const char* name : {"badcrc.txt", "stored.txt", "local.txt"}) {
    // Starts as a non-null value so that the check below proves the failed load itself cleared the
    // pointer.
    void* buffer = reinterpret_cast<void*>(1);
    EXPECT_EQ(FS_ReadFile(name, &buffer), -1) << name;
    EXPECT_EQ(buffer, nullptr);
  }
  // The good load was freed by ReadWhole, so a count above zero would mean that a failed load kept
  // its buffer.
  EXPECT_EQ(FS_BuffersOutstanding(), 0);
}

TEST_F(FilesystemTest, HandlesSharingAPakReadIndependently) {
  const std::string a = test::SampleText(150000, 5);
  const std::string b = test::RandomBytes(150000, 6);
  Pak(base_, "basekv", "two.pk3", {{"a.txt", a}, {"b.bin", b}});
  Start();
  fshandle_t ha = 0;
  fshandle_t hb = 0;
  fshandle_t hc = 0;
  ASSERT_GT(FS_FOpenFileRead("a.txt", &ha, false), 0);
  ASSERT_GT(FS_FOpenFileRead("b.bin", &hb, false), 0);
  // Opens the same member as ha a second time, through the module call. Both must deliver the full
  // text, so neither may move the other's position.
  ASSERT_GT(FSH_FOpenFile("a.txt", &hc, FSMODE_READ, FSOWNER_UI), 0);
  std::string gotA, gotB, gotC;
  // The three piece sizes differ, so the handles drift apart and each switch between them resumes
  // at a different offset. The loop ends after a round in which no handle delivered anything.
  char piece[3000];
  for (bool more = true; more;) {
    more = false;
    int n;
    if ((n = FS_Read(piece, 2999, ha)) > 0) gotA.append(piece, static_cast<size_t>(n)), more = true;
    if ((n = FS_Read(piece, 3000, hb)) > 0) gotB.append(piece, static_cast<size_t>(n)), more = true;
    if ((n = FS_Read(piece, 1777, hc)) > 0) gotC.append(piece, static_cast<size_t>(n)), more = true;
  }
  EXPECT_EQ(gotA, a);
  EXPECT_EQ(gotB, b);
  EXPECT_EQ(gotC, a);
  FS_CloseHandle(ha);
  FS_CloseHandle(hb);
  FS_CloseHandle(hc);
  // With the first handle closed, the pak's own reader is free again.
  ASSERT_GT(FS_FOpenFileRead("b.bin", &hb, false), 0);
  EXPECT_FALSE(fs_slots[hb].ownsZip);
  FS_CloseHandle(hb);
}

TEST_F(FilesystemTest, HandleChecks) {
  Pak(base_, "basekv", "p.pk3", {{"m.txt", "member"}});
  Start();
  // Valid handles run from 1 to 63, so 0, 64 and -1 cover both edges and the negative case.
  EXPECT_EQ(test::CatchError([] { FS_FileForHandle(0); }), ERRC_DROP);
  Com_ResetErrorHistory();
  EXPECT_EQ(test::CatchError([] { FS_FileForHandle(64); }), ERRC_DROP);
  Com_ResetErrorHistory();
  EXPECT_EQ(test::CatchError([] { FS_FileForHandle(-1); }), ERRC_DROP);
  Com_ResetErrorHistory();
  // The message is still in the cvar after Com_ResetErrorHistory. It is compared letter for
  // letter, so its spelling in the engine and here must change together.
  EXPECT_EQ(Cvar_ReadString("com_errorMessage"), std::string("FS_FileForHandle: out of reange"));
  fshandle_t member = 0;
  ASSERT_GT(FS_FOpenFileRead("m.txt", &member, false), 0);
  EXPECT_EQ(test::CatchError([member] { FS_Write("x", 1, member); }), ERRC_DROP);
  Com_ResetErrorHistory();
  EXPECT_EQ(Cvar_ReadString("com_errorMessage"), std::string("FS_FileForHandle: can't get FILE on zip file"));
  // Handle 0 is accepted by FS_Write and FS_Read and moves no bytes, whereas FS_FileForHandle
  // raises an error for it. The null buffer relies on that early return.
  EXPECT_EQ(FS_Write("x", 1, 0), 0);
  EXPECT_EQ(FS_Read(nullptr, 10, 0), 0);
  // Has to be closed before the loop below, which needs all 63 slots free.
  FS_CloseHandle(member);

  // 63 handles at most.
  std::vector<fshandle_t> open;
  for (int i = 0; i < 63; i++) {
    fshandle_t h = 0;
    ASSERT_GT(FS_FOpenFileRead("default.cfg", &h, false), 0);
    open.push_back(h);
  }
  // The 64th open finds no slot and raises a drop error, which CatchError turns into a code the
  // test can compare.
  EXPECT_EQ(test::CatchError([] {
              fshandle_t h;
              FS_FOpenFileRead("default.cfg", &h, false);
            }),
            ERRC_DROP);
  EXPECT_EQ(Cvar_ReadString("com_errorMessage"), std::string("FS_HandleForFile: none free"));
  for (fshandle_t h : open) FS_CloseHandle(h);
  EXPECT_DEATH(FS_FOpenFileRead(nullptr, &member, false), "NULL 'filename' parameter passed");
}

// Start is left out on purpose. TearDown copes with that because it asks FS_IsRunning before it
// unmounts.
TEST_F(FilesystemTest, FilesystemCallsNeedAStartedFilesystem) {
  EXPECT_DEATH(FS_ReadFile("default.cfg", nullptr), "Filesystem call made without initialization");
  EXPECT_DEATH(FS_FOpenFileWrite("x.txt"), "Filesystem call made without initialization");
}

TEST_F(FilesystemTest, ModuleOpensAndOwners) {
  Start();
  // Native libraries and paks may not be written by modules. The mixed case in two of the names
  // shows that the extension is compared without regard to case, and the folders that it applies
  // below the top level.
  for (const char* forbidden : {"cgamex86_64.so", "vm/Evil.DLL", "maps/zz.PK3"}) {
    // Any non-zero value will do: the check for 0 below shows that a refused open resets the
    // handle.
    fshandle_t h = 5;
    test::PrintCapture capture;
    EXPECT_EQ(FSH_FOpenFile(forbidden, &h, FSMODE_WRITE, FSOWNER_GAME), -1) << forbidden;
    EXPECT_EQ(FSH_FOpenFile(forbidden, &h, FSMODE_APPEND, FSOWNER_GAME), -1) << forbidden;
    EXPECT_EQ(h, 0);
    EXPECT_NE(capture.Text().find("refusing to write"), std::string::npos);
  }
  fshandle_t w = 0;
  // Opening for write or append returns 0 on success and puts the handle in w, while opening for
  // read returns the file's length. Failure is -1 in both cases.
  ASSERT_EQ(FSH_FOpenFile("notes/log.txt", &w, FSMODE_APPEND_FLUSH, FSOWNER_GAME), 0);
  EXPECT_TRUE(FS_HandleOwnedBy(w, FSOWNER_GAME));
  EXPECT_FALSE(FS_HandleOwnedBy(w, FSOWNER_UI));
  EXPECT_EQ(FS_Write("abc", 3, w), 3);
  // Flushed at once: the bytes are on disk before the close.
  EXPECT_EQ(test::ReadWholeFile(home_ + "/basekv/notes/log.txt"), "abc");
  const fshandle_t engineFile = FS_FOpenFileWrite("engine.txt");
  EXPECT_TRUE(FS_HandleOwnedBy(engineFile, FSOWNER_ENGINE));
  // Closes by owner: the game's log goes, and the engine's file, opened through FS_FOpenFileWrite,
  // stays usable.
  FS_CloseOwnedHandles(FSOWNER_GAME);
  EXPECT_FALSE(FS_HandleOwnedBy(w, FSOWNER_GAME));
  EXPECT_TRUE(FS_HandleOwnedBy(engineFile, FSOWNER_ENGINE));
  FS_CloseHandle(engineFile);

  fshandle_t r = 0;
  // Start wrote "// defaults\n" to this file, which is 12 bytes.
  EXPECT_EQ(FSH_FOpenFile("default.cfg", &r, FSMODE_READ, FSOWNER_CGAME), 12);
  EXPECT_TRUE(fs_slots[r].streaming);
  EXPECT_EQ(fs_slots[r].openLength, 12);
  FS_CloseHandle(r);
  EXPECT_EQ(FSH_FOpenFile("missing.txt", &r, FSMODE_READ, FSOWNER_CGAME), -1);
  EXPECT_EQ(r, 0);
  EXPECT_DEATH(FSH_FOpenFile("x", &r, 4, FSOWNER_GAME), "FSH_FOpenFile: bad mode");
}

TEST_F(FilesystemTest, WritesStayUnderTheHomeGameFolder) {
  Start();
  test::PrintCapture capture;
  // Writers report a refusal as handle 0, so callers must test for it before writing.
  EXPECT_EQ(FS_FOpenFileWrite("../escape.txt"), 0);
  // This path starts at the home root, so climbing out would reach escape.txt in the temporary
  // folder itself, the place checked below.
  EXPECT_EQ(FS_SV_FOpenFileWrite("a/../../escape.txt"), 0);
  EXPECT_NE(capture.Text().find("WARNING: refusing to create relative path \"" + home_ + "/basekv/../escape.txt\"\n"),
            std::string::npos);
  // Here 1 means refused. Both ".." and "::" in a path are enough for that, even where the result
  // would stay inside the same folder.
  EXPECT_EQ(FS_EnsurePath("/tmp/x/../y"), 1);
  EXPECT_EQ(FS_EnsurePath("/tmp/x::y"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/escape.txt"));

  FS_WriteFile("sub/dir/out.txt", "written", 7);
  EXPECT_EQ(test::ReadWholeFile(home_ + "/basekv/sub/dir/out.txt"), "written");
  EXPECT_EQ(FS_HomeFileExists("sub/dir/out.txt"), 1);
  EXPECT_EQ(FS_HomeFileExists("sub/dir/none.txt"), 0);
  // Appending keeps what is there: "written" followed by the formatted "+42".
  const fshandle_t a = FS_FOpenFileAppend("sub/dir/out.txt");
  FS_Printf(a, "+%d", 42);
  FS_CloseHandle(a);
  EXPECT_EQ(test::ReadWholeFile(home_ + "/basekv/sub/dir/out.txt"), "written+42");
  EXPECT_TRUE(FS_Rename("sub/dir/out.txt", "renamed.txt"));
  EXPECT_EQ(test::ReadWholeFile(home_ + "/basekv/renamed.txt"), "written+42");
  // A rename that fails, and whose copy fails too (a folder in the way), keeps its source.
  std::filesystem::create_directories(home_ + "/basekv/in_the_way/x");
  EXPECT_FALSE(FS_Rename("renamed.txt", "in_the_way"));
  EXPECT_EQ(test::ReadWholeFile(home_ + "/basekv/renamed.txt"), "written+42");
  // FS_ReplaceFile keeps the same promise as FS_Rename: when the target cannot be replaced, the
  // source is still there with its content.
  EXPECT_FALSE(FS_ReplaceFile("renamed.txt", "in_the_way"));
  EXPECT_EQ(test::ReadWholeFile(home_ + "/basekv/renamed.txt"), "written+42");
  FS_DeleteFile("renamed.txt");
  EXPECT_EQ(FS_HomeFileExists("renamed.txt"), 0);

  // Server-side files live in the roots, without a game folder.
  const fshandle_t sv = FS_SV_FOpenFileWrite("downloads/new.pk3.tmp");
  ASSERT_NE(sv, 0);
  FS_Write("zip", 3, sv);
  FS_CloseHandle(sv);
  FS_SV_Rename("downloads/new.pk3.tmp", "downloads/new.pk3");
  EXPECT_EQ(test::ReadWholeFile(home_ + "/downloads/new.pk3"), "zip");
  EXPECT_EQ(FS_HomeRootFileExists("downloads/new.pk3"), 1);
  // The target climbs out of the home root, so the rename is not carried out and the download must
  // still be in its old place.
  FS_SV_Rename("downloads/new.pk3", "../../stolen.pk3");
  EXPECT_EQ(FS_HomeRootFileExists("downloads/new.pk3"), 1);
}

TEST_F(FilesystemTest, ServerReadsLookInHomeThenBase) {
  Loose(base_, "serverbans.dat", "base bans");
  Loose(home_, "ykey", "home key");
  Start();
  fshandle_t h = 0;
  EXPECT_EQ(FS_SV_FOpenFileRead("ykey", &h), 8);
  EXPECT_EQ(ReadThroughHandle(h), "home key");
  FS_CloseHandle(h);
  // Absent from the home root, so the file from the base root is delivered, 9 bytes long.
  EXPECT_EQ(FS_SV_FOpenFileRead("serverbans.dat", &h), 9);
  FS_CloseHandle(h);
  // home and base are sibling folders, so this path does lead from the home root to a real file.
  // It is refused for its "..", not for being absent.
  EXPECT_EQ(FS_SV_FOpenFileRead("../base/serverbans.dat", &h), -1);
  EXPECT_EQ(h, 0);
}

TEST_F(FilesystemTest, CopiesSkipJournals) {
  Start();
  // The name alone marks this as a journal; its content is ordinary text.
  const std::string from = Loose(home_, "basekv/journal.dat", "events");
  test::PrintCapture capture;
  FS_Copyfiles(from.c_str(), (home_ + "/copy.dat").c_str());
  EXPECT_FALSE(std::filesystem::exists(home_ + "/copy.dat"));
  EXPECT_NE(capture.Text().find("Ignoring journal files\n"), std::string::npos);
  const std::string plain = Loose(home_, "basekv/plain.dat", "plain");
  // The folders a and b do not exist yet, so the copy has to create them.
  FS_Copyfiles(plain.c_str(), (home_ + "/a/b/copy.dat").c_str());
  EXPECT_EQ(test::ReadWholeFile(home_ + "/a/b/copy.dat"), "plain");
}

TEST_F(FilesystemTest, UnmountClosesWhatDependsOnTheSearchList) {
  Pak(base_, "basekv", "p.pk3", {{"m.txt", "member"}});
  Start();
  fshandle_t member = 0;
  fshandle_t moduleFile = 0;
  ASSERT_GT(FS_FOpenFileRead("m.txt", &member, false), 0);
  ASSERT_EQ(FSH_FOpenFile("default.cfg", &moduleFile, FSMODE_READ, FSOWNER_GAME), 12);
  // The third kind of handle: an engine file that lies outside any pak. The member and the
  // module's file must be closed by FS_Unmount, while this one must survive it.
  const fshandle_t log = FS_FOpenFileWrite("yconsole.log");
  FS_Unmount();
  Start();
  // The slot numbers are kept from before the restart to look at the slots directly, since the
  // handles themselves are no longer valid to use.
  EXPECT_EQ(fs_slots[member].zip, nullptr);
  EXPECT_EQ(fs_slots[moduleFile].file, nullptr);
  // The engine's own plain files (the console log) carry on across a restart.
  EXPECT_EQ(FS_Write("still open", 10, log), 10);
  FS_CloseHandle(log);
  EXPECT_EQ(test::ReadWholeFile(home_ + "/basekv/yconsole.log"), "still open");
}
