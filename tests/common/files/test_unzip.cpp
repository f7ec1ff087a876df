// The zip reader against archives written by zip (stored, deflated, streamed, with a
// prefix, with a long comment, upper-case names), checked byte for byte against unzip -p,
// and against hand-made damaged archives that must fail cleanly.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/files/archive_support.h"
#include "common/files/unzip.h"
#include "support/engine_fixture.h"

namespace {

// Runs the zip reader over archives made by the zip tool and over ones assembled in memory, and
// checks both the bytes it delivers and the errors it returns. Each test writes its archives into
// the fixture's folder, opens them with Zip_Open, steps to a member, opens it and reads until a
// result of zero or below. Zero is a clean end and a negative value an error, so the helpers hand
// on or check that last result instead of only comparing data. A reader holds one current member,
// which the step, open, read and close calls all act on.
class ZipReader : public ::testing::Test {
 protected:
  void SetUp() override { test::StartCoreServices(); }

  std::string Archive(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_.Path() + "/" + name;
    test::WriteWholeFile(path, bytes);
    return path;
  }

  // Every member as name -> bytes, read in uneven pieces.
  static std::map<std::string, std::string> ReadAll(zipreader_t* zip) {
    // Keyed by name, so two members of equal name would collapse into one and show up as a count
    // mismatch against unzip's listing.
    std::map<std::string, std::string> members;
    for (int err = Zip_FirstMember(zip); err == ZIP_OK; err = Zip_NextMember(zip)) {
      char name[256];
      zipmemberinfo_t info;
      EXPECT_EQ(Zip_MemberInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0), ZIP_OK);
      EXPECT_EQ(Zip_OpenMember(zip), ZIP_OK) << name;
      std::string data;
      // An odd size, so that reads do not line up with power-of-two buffers and members end in the
      // middle of a piece.
      char piece[7777];
      int n;
      while ((n = Zip_ReadMember(zip, piece, sizeof(piece))) > 0) data.append(piece, static_cast<size_t>(n));
      EXPECT_EQ(n, 0) << name;
      EXPECT_EQ(data.size(), info.uncompressedSize);
      EXPECT_EQ(Zip_MemberTell(zip), static_cast<int>(data.size()));
      EXPECT_EQ(Zip_CloseMember(zip), ZIP_OK);
      members[name] = data;
    }
    return members;
  }

  // Opens the only member of a one-member archive and reads it whole; the last result.
  static int ReadOnlyMember(zipreader_t* zip, std::string* data) {
    // Starts again from the first member even when the caller already has it open. A failed step
    // or open is returned in place of a read result, with the data left untouched.
    int err = Zip_FirstMember(zip);
    if (err == ZIP_OK) err = Zip_OpenMember(zip);
    if (err != ZIP_OK) return err;
    char piece[4096];
    int n;
    while ((n = Zip_ReadMember(zip, piece, sizeof(piece))) > 0) data->append(piece, static_cast<size_t>(n));
    return n;
  }

  test::TempDir dir_;
};

}  // namespace

TEST_F(ZipReader, MatchesUnzipOnWhatZipWrites) {
  const std::string src = dir_.Path() + "/src";
  const std::string files[][2] = {
      {"scripts/Base.SHADER", test::SampleText(30000, 1)},
      {"maps/arena1.bsp", test::RandomBytes(200000, 2)},
      {"EMPTY.txt", ""},
      {"deep/er/still/file.cfg", "seta x 1\n"},
  };
  for (const auto& f : files) dir_.Write("src/" + f[0], f[1]);
  // The zip format stores the comment length in 16 bits, so 60000 is legal and pushes the end
  // record far from the end of the file.
  test::WriteWholeFile(dir_.Path() + "/comment.txt", std::string(60000, 'c'));
  test::WriteWholeFile(dir_.Path() + "/stub", "#!/bin/sh\necho this is not part of the archive\n" + std::string(5000, '#'));

  const std::string cd = "cd " + test::Quote(src) + " && ";
  const std::string out = dir_.Path() + "/";
  test::RunCommand(cd + "zip -q -0 -r " + out + "stored.zip .");
  test::RunCommand(cd + "zip -q -9 -r " + out + "deflated.zip .");
  test::RunCommand("cp " + out + "deflated.zip " + out + "commented.zip && zip -q -z " + out + "commented.zip < " + out +
            "comment.txt");
  // Offsets stored in the archive still count from its own first byte, so each is short by the
  // stub's length and the reader has to work out that shift.
  test::RunCommand("cat " + out + "stub " + out + "deflated.zip > " + out + "prefixed.zip");
  // Output into a pipe cannot be rewound, so zip cannot fill in the local header afterwards and
  // writes sizes and CRC behind the data. The input comes from a pipe as well, so the member is
  // not called arena1.bsp, and the name checks below skip this archive.
  test::RunCommand("cat " + test::Quote(src + "/maps/arena1.bsp") + " | zip -q -fz- - - | cat > " + out + "streamed.zip");

  for (const char* name : {"stored.zip", "deflated.zip", "commented.zip", "prefixed.zip", "streamed.zip"}) {
    SCOPED_TRACE(name);
    const std::string path = out + name;
    zipreader_t* zip = Zip_Open(path.c_str());
    ASSERT_NE(zip, nullptr);
    const auto members = ReadAll(zip);
    // zip -r also stores the folders. Both this listing and ReadAll include them, as members
    // without data, so the counts agree.
    const std::string listed = test::RunCommand("unzip -Z1 " + path + " 2>/dev/null", 1);
    size_t count = 0;
    for (size_t at = 0; (at = listed.find('\n', at)) != std::string::npos; at++) count++;
    EXPECT_EQ(members.size(), count);
    for (const auto& [member, data] : members) {
      EXPECT_EQ(data, test::RunCommand("unzip -p " + path + " " + test::Quote(member) + " 2>/dev/null", 1)) << member;
    }
    if (std::string(name) == "streamed.zip") {
      ASSERT_EQ(Zip_FirstMember(zip), ZIP_OK);
      // Bit 3 of the flags says that CRC and sizes follow the data, which proves that this archive
      // really covers the streamed case.
      EXPECT_TRUE(zip->memberInfo.flags & 8);
    }
    if (std::string(name) == "commented.zip") {
      char comment[100];
      // 100 bytes of room hold 99 characters and the terminator; the result counts the characters
      // copied, not the 60000 stored.
      EXPECT_EQ(Zip_Comment(zip, comment, sizeof(comment)), 99);
      EXPECT_EQ(std::string(comment), std::string(99, 'c'));
    }
    if (std::string(name) == "prefixed.zip") {
      EXPECT_EQ(zip->prefixBytes, test::ReadWholeFile(out + "stub").size());
    }
    // Names are delivered as stored, upper case included.
    if (std::string(name) != "streamed.zip") {
      EXPECT_EQ(members.count("scripts/Base.SHADER"), 1u);
      // With 0 as the last argument the search folds case, with 1 it is exact. A name that is not
      // found gives ZIP_END_OF_LIST.
      EXPECT_EQ(Zip_FindMember(zip, "SCRIPTS/base.shader", 0), ZIP_OK);
      EXPECT_EQ(Zip_FindMember(zip, "SCRIPTS/base.shader", 1), ZIP_END_OF_LIST);
    }
    EXPECT_EQ(Zip_Close(zip), ZIP_OK);
  }
}

TEST_F(ZipReader, RefusesArchivesWithoutAReachableEndRecord) {
  // An archive without members is just an end record, and the reader refuses it although the
  // format allows it.
  test::ZipBuilder empty;
  EXPECT_EQ(Zip_Open(Archive("only-end.zip", empty.Build()).c_str()), nullptr);

  test::ZipBuilder one;
  one.Add("a.txt", "hello");
  const std::string good = one.Build();
  // The unchanged archive must open, otherwise the refusals below could have some other cause.
  zipreader_t* zip = Zip_Open(Archive("good.zip", good).c_str());
  ASSERT_NE(zip, nullptr);
  Zip_Close(zip);
  // A 60000-byte comment keeps the end record in reach; 70000 bytes of trailing junk do not.
  one.comment = std::string(60000, 'x');
  zip = Zip_Open(Archive("comment.zip", one.Build()).c_str());
  EXPECT_NE(zip, nullptr);
  Zip_Close(zip);
  one.comment.clear();
  EXPECT_EQ(Zip_Open(Archive("far.zip", good + std::string(70000, 'j')).c_str()), nullptr);

  test::ZipBuilder disk;
  disk.Add("a.txt", "hello");
  // Archives split over several disks are refused, and so is one whose member count for this disk
  // differs from its total.
  disk.diskNumber = 1;
  EXPECT_EQ(Zip_Open(Archive("disk.zip", disk.Build()).c_str()), nullptr);
  test::ZipBuilder counts;
  counts.Add("a.txt", "hello");
  counts.countOnDiskDelta = 1;
  EXPECT_EQ(Zip_Open(Archive("counts.zip", counts.Build()).c_str()), nullptr);
  // The signature of an end record alone, far short of the 22 bytes the full record needs.
  EXPECT_EQ(Zip_Open(Archive("tiny.zip", "PK\5\6").c_str()), nullptr);
  EXPECT_EQ(Zip_Open((dir_.Path() + "/missing.zip").c_str()), nullptr);
}

TEST_F(ZipReader, DamagedMembersFailCleanly) {
  struct Case {
    const char* what;
    test::ZipBuilder archive;
    // Damage visible in the headers must fail at open; damage in the data shows only once the
    // member is read.
    int openResult;
    int readResult;  // the last read's result when the member opens
  };
  std::vector<Case> cases(7);
  cases[0] = {"method differs from the local header", {}, ZIP_BAD_ZIPFILE, 0};
  // Add returns the member for further changes. Only the local header's method is altered, so it
  // contradicts the central directory.
  cases[0].archive.Add("m.txt", "stored bytes", 0).localMethod = 8;
  cases[1] = {"stored sizes disagree", {}, ZIP_BAD_ZIPFILE, 0};
  {
    auto& m = cases[1].archive.Add("s.txt", "0123456789", 0);
    // A stored member is not compressed, so both sizes must be equal; 100 against 10 is rejected
    // before any read.
    m.uncompressedSize = 100;
    m.compressedSize = 10;
  }
  cases[2] = {"stored CRC wrong", {}, ZIP_OK, ZIP_CRC_ERROR};
  // The CRC can only be judged after the last byte, so the data is delivered first and the error
  // takes the place of the final zero.
  cases[2].archive.Add("c.txt", test::SampleText(9000, 3), 0).crc = 1234;
  cases[3] = {"deflated CRC wrong", {}, ZIP_OK, ZIP_CRC_ERROR};
  cases[3].archive.Add("d.txt", test::SampleText(90000, 4)).crc = 1234;
  cases[4] = {"deflated member promises more than it holds", {}, ZIP_OK, ZIP_BAD_ZIPFILE};
  // The deflate stream ends after 5000 bytes while the directory promises 6000, which must not
  // pass as a normal end.
  cases[4].archive.Add("l.txt", test::SampleText(5000, 5)).uncompressedSize = 6000;
  cases[5] = {"compressed size runs past the archive", {}, ZIP_OK, ZIP_ERRNO};
  {
    auto& m = cases[5].archive.Add("t.txt", test::RandomBytes(5000, 6));
    // The reader runs into the end of the file while it still expects input, hence a file error
    // and not a format error.
    m.compressedSize = 900000;
  }
  cases[6] = {"unknown method", {}, ZIP_BAD_ZIPFILE, 0};
  cases[6].archive.Add("u.txt", "x", 0);
  cases[6].archive.members[0].method = 12;

  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    zipreader_t* zip = Zip_Open(Archive("damaged.zip", c.archive.Build()).c_str());
    // The damage concerns single members, so opening the archive and stepping to the first one
    // still work.
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(Zip_FirstMember(zip), ZIP_OK);
    ASSERT_EQ(Zip_OpenMember(zip), c.openResult);
    if (c.openResult == ZIP_OK) {
      std::string data;
      // The member is already open here; the helper steps back to it and opens it once more, so
      // the read starts at its first byte.
      EXPECT_EQ(ReadOnlyMember(zip, &data), c.readResult);
      char byte;
      EXPECT_EQ(Zip_ReadMember(zip, &byte, 1), c.readResult) << "the error sticks";
    }
    Zip_Close(zip);
  }
}

TEST_F(ZipReader, FlippedDeflatedByteIsCaught) {
  test::ZipBuilder b;
  const std::string text = test::SampleText(50000, 7);
  b.Add("f.txt", text);
  std::string bytes = b.Build();
  // Flip a bit in the middle of the deflate data, after the 30-byte header and the name.
  bytes[30 + 5 + 2000] ^= 0x10;
  zipreader_t* zip = Zip_Open(Archive("flipped.zip", bytes).c_str());
  ASSERT_NE(zip, nullptr);
  std::string data;
  const int last = ReadOnlyMember(zip, &data);
  // Whether the flip breaks the deflate stream or only the CRC depends on the data, so just the
  // sign is checked.
  EXPECT_LT(last, 0);
  Zip_Close(zip);
}

TEST_F(ZipReader, LongNamesAreCutAndTerminated) {
  test::ZipBuilder b;
  b.Add(std::string(300, 'n') + ".txt", "x");
  zipreader_t* zip = Zip_Open(Archive("long.zip", b.Build()).c_str());
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(Zip_FirstMember(zip), ZIP_OK);
  char name[257];
  // A guard byte just past the 256 bytes of room passed below; it changes if the terminator is
  // written one place too far.
  name[256] = 'Z';
  zipmemberinfo_t info;
  ASSERT_EQ(Zip_MemberInfo(zip, &info, name, 256, nullptr, 0, nullptr, 0), ZIP_OK);
  // The full length is reported, 300 plus 4 for ".txt", so a caller can tell that the name was cut
  // to 255.
  EXPECT_EQ(info.nameLength, 304u);
  EXPECT_EQ(std::string(name), std::string(255, 'n'));
  EXPECT_EQ(name[256], 'Z');
  // A search name this long is an error of the call, distinct from a name that is merely not
  // found.
  EXPECT_EQ(Zip_FindMember(zip, std::string(300, 'n').c_str(), 0), ZIP_PARAM_ERROR);
  Zip_Close(zip);
}

TEST_F(ZipReader, StoredReadsStopAtTheMemberEnd) {
  test::ZipBuilder b;
  b.Add("ten.txt", "0123456789", 0);
  auto& streamed = b.Add("streamed.bin", test::RandomBytes(3000, 8));
  streamed.flags = 8;
  // The local header now holds zeros, so the sizes have to come from the central directory.
  streamed.zeroLocalSizes = true;
  zipreader_t* zip = Zip_Open(Archive("ten.zip", b.Build()).c_str());
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(Zip_FirstMember(zip), ZIP_OK);
  ASSERT_EQ(Zip_OpenMember(zip), ZIP_OK);
  char buffer[100];
  // Asking for 100 yields the 10 bytes that are there; the end is then reported by Zip_MemberEof
  // and by a read of 0, not by an error.
  EXPECT_EQ(Zip_ReadMember(zip, buffer, 100), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(Zip_MemberEof(zip), 1);
  EXPECT_EQ(Zip_ReadMember(zip, buffer, 100), 0);
  // A member written with sizes after its data opens although its local header holds zeros.
  ASSERT_EQ(Zip_NextMember(zip), ZIP_OK);
  ASSERT_EQ(Zip_OpenMember(zip), ZIP_OK);
  std::string data;
  int n;
  while ((n = Zip_ReadMember(zip, buffer, 100)) > 0) data.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(data, test::RandomBytes(3000, 8));
  EXPECT_EQ(Zip_NextMember(zip), ZIP_END_OF_LIST);
  Zip_Close(zip);
  EXPECT_EQ(Zip_ReadMember(nullptr, buffer, 1), ZIP_PARAM_ERROR);
  EXPECT_EQ(Zip_Close(nullptr), ZIP_PARAM_ERROR);
}

TEST_F(ZipReader, TwoReadersOfOneArchiveDoNotDisturbEachOther) {
  test::ZipBuilder b;
  const std::string first = test::SampleText(300000, 9);
  const std::string second = test::RandomBytes(200000, 10);
  b.Add("first.txt", first);
  b.Add("second.bin", second, 0);
  const std::string path = Archive("two.zip", b.Build());
  zipreader_t* a = Zip_Open(path.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Zip_FirstMember(a), ZIP_OK);
  // The second reader starts at the member the first one stands on, so one step takes it to
  // second.bin while the first stays on first.txt.
  zipreader_t* other = Zip_Reopen(path.c_str(), a);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(Zip_NextMember(other), ZIP_OK);
  ASSERT_EQ(Zip_OpenMember(a), ZIP_OK);
  ASSERT_EQ(Zip_OpenMember(other), ZIP_OK);
  std::string gotA;
  std::string gotB;
  char piece[5000];
  // Reads alternate until neither reader returns data. A file position or buffer shared by the two
  // would mix their bytes.
  for (bool more = true; more;) {
    more = false;
    int n = Zip_ReadMember(a, piece, sizeof(piece));
    if (n > 0) gotA.append(piece, static_cast<size_t>(n)), more = true;
    // The differing piece size keeps the two out of step: full reads would take 60 pieces for the
    // first member, and for the second 60 pieces plus a last one of 20 bytes.
    n = Zip_ReadMember(other, piece, 3333);
    if (n > 0) gotB.append(piece, static_cast<size_t>(n)), more = true;
  }
  EXPECT_EQ(gotA, first);
  EXPECT_EQ(gotB, second);
  Zip_Close(other);
  Zip_Close(a);
}
