// MD4 and MD5 against openssl and md5sum on files of many sizes (every padding case and
// several blocks), and the MD5 of a file as the identity digest takes it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/lib/digest.h"
#include "common/files/fs_fixture.h"

using test::FilesystemTest;

namespace {

// Two hex digits go in at i * 2 and the terminator that snprintf adds is overwritten by the next
// pair. The last one lands on text[32], so the array needs 33 chars.
std::string Hex(const uint8_t digest[16]) {
  char text[33];
  for (int i = 0; i < 16; i++) snprintf(text + i * 2, 3, "%02x", digest[i]);
  return text;
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The first word of a tool's output line.
std::string FirstWord(const std::string& line) { return line.substr(0, line.find_first_of(" \n")); }

// MD4 and MD5 append one marker byte and an 8-byte length, then fill up to a multiple of 64. 55 +
// 1 + 8 is 64 and still fits one block, while 56 spills into a second; 119 and 120 are the same
// edge one block later.
const size_t kSizes[] = {0, 1, 2, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 2047, 2048, 2049, 4096, 65537, 1000003};

}  // namespace

TEST_F(FilesystemTest, DigestsMatchOpensslAndMd5sum) {
  const std::string path = dir_.Path() + "/sample.bin";
  for (const size_t size : kSizes) {
    const std::string data = test::RandomBytes(size, static_cast<unsigned>(size));
    test::WriteWholeFile(path, data);
    uint8_t digest[16];
    Com_Md4Digest(data.data(), data.size(), digest);
    // OpenSSL 3 keeps MD4 in its legacy provider, and naming one provider stops the default one
    // from loading by itself, so both are named. With -r the digest comes first on the line, where
    // FirstWord takes it.
    const std::string md4 = test::RunCommand("openssl dgst -md4 -provider legacy -provider default -r " + path);
    EXPECT_EQ(Hex(digest), FirstWord(md4)) << size;

    md5context_t md5;
    MD5_Init(&md5);
    MD5_Update(&md5, data.data(), data.size());
    MD5_Final(&md5, digest);
    EXPECT_EQ(Hex(digest), FirstWord(test::RunCommand("md5sum " + path))) << size;
  }
}

TEST_F(FilesystemTest, FileMd5Hex) {
  const std::string data = test::RandomBytes(5000, 11);
  Loose(home_, "ykey", data);
  Loose(base_, "baseonly", "in the base root");
  Loose(home_, "empty", "");
  Start();
  // md5sum prints lower case and Com_FileMd5Hex gives upper case, hence Upper.
  auto md5sum = [this](const std::string& bytes) {
    const std::string path = dir_.Path() + "/expected.bin";
    test::WriteWholeFile(path, bytes);
    return Upper(FirstWord(test::RunCommand("md5sum " + path)));
  };
  const std::string whole = md5sum(data);
  EXPECT_EQ(Com_FileMd5Hex("ykey", 0, nullptr, 0), whole);
  // A limit beyond the 5000 bytes of the file hashes the whole file, as a limit of 0 does.
  EXPECT_EQ(Com_FileMd5Hex("ykey", 9000, nullptr, 0), whole);
  EXPECT_EQ(Com_FileMd5Hex("ykey", 2048, nullptr, 0), md5sum(data.substr(0, 2048)));
  EXPECT_EQ(Com_FileMd5Hex("ykey", 2049, nullptr, 0), md5sum(data.substr(0, 2049)));
  EXPECT_EQ(Com_FileMd5Hex("ykey", 2048, "prefix", 6), md5sum("prefix" + data.substr(0, 2048)));
  // The length decides how much of the prefix is hashed, so 3 takes just "pre".
  EXPECT_EQ(Com_FileMd5Hex("ykey", 2048, "prefix", 3), md5sum("pre" + data.substr(0, 2048)));
  EXPECT_EQ(Com_FileMd5Hex("ykey", 0, "prefix", 0), whole);
  EXPECT_EQ(Com_FileMd5Hex("ykey", 0, "", 5), whole);
  // The name is relative to a root, without a game folder; this one exists under base_ alone.
  EXPECT_EQ(Com_FileMd5Hex("baseonly", 0, nullptr, 0), md5sum("in the base root"));
  EXPECT_STREQ(Com_FileMd5Hex("missing", 0, nullptr, 0), "");
  EXPECT_STREQ(Com_FileMd5Hex("empty", 0, nullptr, 0), "");
  // Slot 0 is skipped, since valid handles begin at 1. An early return that forgot its close would
  // show up here.
  for (int i = 1; i < FS_MAX_HANDLES; i++) EXPECT_EQ(fs_slots[i].file, nullptr) << "handle " << i << " left open";
}
