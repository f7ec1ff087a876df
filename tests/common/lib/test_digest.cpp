// MD4 and MD5 against the published test vectors, and the 32-bit fold.
#include <gtest/gtest.h>

#include <string>

#include "common/lib/digest.h"

namespace {

// Each byte gives its high half first, then its low half, so 0x31 becomes "31". Sixteen bytes make
// 32 lower-case characters, the form the expected strings below use; upper-case digits would fail
// every comparison.
std::string Hex(const uint8_t digest[16]) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; i++) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// One input with both expected digests as 32 lower-case hex digits.
struct DigestCase {
  const char* input;
  const char* md4;
  const char* md5;
};

// RFC 1320 and RFC 1321 test suites.
const DigestCase kCases[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace

TEST(Digest, PublishedVectors) {
  for (const DigestCase& c : kCases) {
    const std::string input = c.input;
    uint8_t digest[16];
    Com_Md4Digest(input.data(), input.size(), digest);
    EXPECT_EQ(Hex(digest), c.md4) << "MD4 of \"" << input << "\"";

    // MD5 fed in uneven pieces must equal the one-pass result.
    md5context_t context;
    MD5_Init(&context);
    for (size_t i = 0; i < input.size(); i += 7) {
      // The last piece is whatever remains: 26 letters go in as 7, 7, 7 and 5. The 80-digit input
      // has a piece running from byte 63 to 69, so it straddles the 64-byte block edge. The empty
      // input makes no update call at all, so init followed directly by final must work too.
      MD5_Update(&context, input.data() + i, input.size() - i < 7 ? input.size() - i : 7);
    }
    MD5_Final(&context, digest);
    EXPECT_EQ(Hex(digest), c.md5) << "MD5 of \"" << input << "\"";
  }
}

TEST(Digest, FoldedMd4IsXorOfLittleEndianWords) {
  // 31d6cfe0 d16ae931 b73c59d7 e0c089c0 read little-endian and XORed.
  EXPECT_EQ(Com_Md4Checksum("", 0), static_cast<int32_t>(0xc6f640b7u));
  // The same bits read as a signed number: 0xc6f640b7 is 3338027191, and subtracting 2^32 gives
  // -956940105.
  EXPECT_EQ(Com_Md4Checksum("", 0), -956940105);
}

TEST(Digest, PaddingBoundaries) {
  // Lengths around the 56-byte padding edge take the two-block path.
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u}) {
    // MD5 appends one 0x80 byte and an 8-byte length, so 55 + 9 = 64 still fills a single block
    // while 56 needs a second. 119 and 120 repeat that edge one block later.
    std::string a(n, 'x');
    uint8_t whole[16], pieces[16];
    md5context_t context;
    MD5_Init(&context);
    MD5_Update(&context, a.data(), n);
    MD5_Final(&context, whole);
    // A finished context is started again here, so init must clear everything the first run left
    // behind.
    MD5_Init(&context);
    MD5_Update(&context, a.data(), n / 2);
    MD5_Update(&context, a.data() + n / 2, n - n / 2);
    MD5_Final(&context, pieces);
    EXPECT_EQ(Hex(whole), Hex(pieces)) << n;
  }
}
