// Bounded text, comparisons, colour escapes, formatting, paths, wildcards, the text hash
// and byte order. glibc's strncpy and snprintf serve as oracles where they apply.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/lib/text.h"
#include "support/engine_fixture.h"

TEST(Text, StrncpyzMatchesStrncpyAndAlwaysTerminates) {
  const char* sources[] = {"", "a", "abc", "abcdef", "abcdefghijklmnop"};
  for (const char* src : sources) {
    for (int size = 1; size <= 12; size++) {
      char ours[16];
      char oracle[16];
      // Both buffers start with the same filler, so the comparison of all 16 bytes checks three
      // things: the copied text, the zero padding that strncpy adds up to the size, and that
      // nothing beyond the size is touched. For "abc" into 2 bytes the result is 'a', a zero and
      // fourteen x's.
      memset(ours, 'x', sizeof(ours));
      memset(oracle, 'x', sizeof(oracle));
      Y_strncpyz(ours, src, size);
      // strncpy does not terminate a text that fills its count, so the oracle copies one byte less
      // and sets the last byte by hand.
      strncpy(oracle, src, static_cast<size_t>(size - 1));
      oracle[size - 1] = '\0';
      EXPECT_EQ(memcmp(ours, oracle, sizeof(ours)), 0) << src << " into " << size;
    }
  }
  char four[4];
  Y_strncpyz(four, "abcdef", sizeof(four));
  EXPECT_STREQ(four, "abc");

  char overlap[16] = "xyzabc";
  // Source and destination may share a buffer when the source lies further on, since a copy from
  // front to back reads each byte before writing over it.
  Y_strncpyz(overlap, overlap + 3, sizeof(overlap));
  EXPECT_STREQ(overlap, "abc");
}

TEST(Text, BoundedCopiesAreFatalOnMisuse) {
  char buffer[8] = "abc";
  // EXPECT_EXIT runs its statement in a child process, so the fatal exits do not end the test and
  // the buffer still holds "abc" for the appends further down.
  EXPECT_EXIT(Y_strncpyz(nullptr, "a", 4), testing::ExitedWithCode(1), "Y_strncpyz: NULL dest");
  EXPECT_EXIT(Y_strncpyz(buffer, nullptr, 4), testing::ExitedWithCode(1), "Y_strncpyz: NULL src");
  EXPECT_EXIT(Y_strncpyz(buffer, "a", 0), testing::ExitedWithCode(1), "Y_strncpyz: destsize < 1");
  // "abc" needs four bytes with its terminator. A stated size of 3 means the text has already
  // outgrown its buffer, which is fatal even before anything is appended.
  EXPECT_EXIT(Y_strcat(buffer, 3, "d"), testing::ExitedWithCode(1), "Y_strcat: already overflowed");
  EXPECT_EXIT(Y_strcat(buffer, 0, "d"), testing::ExitedWithCode(1), "Y_strcat: already overflowed");
  Y_strcat(buffer, 4, "d");  // exactly one byte free: nothing fits, nothing changes
  EXPECT_STREQ(buffer, "abc");
  // Eight bytes hold seven characters, so after "abc" only "defg" fits and the 'h' is cut without
  // an error.
  Y_strcat(buffer, sizeof(buffer), "defgh");
  EXPECT_STREQ(buffer, "abcdefg");
}

TEST(Text, ComparisonsFoldOnlyLetters) {
  // The results are exactly -1, 0 or 1, not a difference. A count of 99 lies beyond both texts, so
  // the terminator ends the comparison, while 0 compares nothing and gives equality. "[" and "{"
  // are 32 apart just like a letter's two cases, yet they must stay different.
  const struct {
    const char* a;
    const char* b;
    int n;
    int noCase;
    int exact;
  } cases[] = {
      {"Hello", "hELLO", 99, 0, -1},  {"abc", "abd", 99, -1, -1}, {"abd", "abc", 99, 1, 1},
      {"abc", "abcd", 3, 0, 0},       {"abc", "abcd", 4, -1, -1}, {"[", "{", 99, -1, -1},
      {"_", "a", 99, 1, -1},           // '_' sorts above 'A' once 'a' folds to 'A'
      {"\xe9", "a", 99, -1, -1},       // characters are signed
      {"same", "same", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Y_CompareNoCaseN(c.a, c.b, c.n), c.noCase) << c.a << " " << c.b;
    EXPECT_EQ(Y_CompareN(c.a, c.b, c.n), c.exact) << c.a << " " << c.b;
  }
  EXPECT_EQ(Y_CompareNoCase("WORD", "word"), 0);
  // The form without a count gives -1 for a null on either side, even for two nulls, so it is no
  // ordering there. The counted form does order them: two nulls are equal and a null comes before
  // any text.
  EXPECT_EQ(Y_CompareNoCase(nullptr, "x"), -1);
  EXPECT_EQ(Y_CompareNoCase("x", nullptr), -1);
  EXPECT_EQ(Y_CompareNoCase(nullptr, nullptr), -1);
  EXPECT_EQ(Y_CompareNoCaseN(nullptr, nullptr, 5), 0);
  EXPECT_EQ(Y_CompareNoCaseN(nullptr, "x", 5), -1);
  EXPECT_EQ(Y_CompareNoCaseN("x", nullptr, 5), 1);
}

TEST(Text, SearchesAndCounts) {
  const char* text = "maps/Arena.BSP";
  EXPECT_EQ(Y_FindNoCase(text, "arena"), text + 5);
  EXPECT_EQ(Y_FindNoCase(text, ""), text);
  EXPECT_EQ(Y_FindNoCase(text, "bspx"), nullptr);
  EXPECT_EQ(Y_FindLastChar(text, '.'), text + 10);
  // Searching for the zero character finds the terminator itself, as strrchr does.
  EXPECT_EQ(Y_FindLastChar(text, 0), text + strlen(text));
  EXPECT_EQ(Y_FindLastChar(text, 'z'), nullptr);
  EXPECT_EQ(Y_CharCount("a/b/c/", '/'), 3);
  char word[] = "MiXed1";
  // Both conversions change the text in place, so the word is an array and not a literal. The
  // second call works on the "mixed1" left by the first.
  EXPECT_STREQ(Y_ToLower(word), "mixed1");
  EXPECT_STREQ(Y_ToUpper(word), "MIXED1");
}

TEST(Text, ColourEscapes) {
  EXPECT_EQ(Y_PrintableLength("^1red^7white"), 8);
  // A caret followed by another caret is no escape, so the first one counts as a character. The
  // second then pairs with the '1' and counts as nothing, which leaves 1.
  EXPECT_EQ(Y_PrintableLength("^^1"), 1);
  EXPECT_EQ(Y_PrintableLength("100^"), 4);
  EXPECT_EQ(Y_PrintableLength("^!x"), 3);
  EXPECT_EQ(Y_PrintableLength(nullptr), 0);
  char text[] = "^3Hi\tthere\x01^xyou^";
  // Stripping removes more than colours: the tab and the \x01 go as well. "^x" shows that a letter
  // can complete an escape, while a caret at the very end has nothing to pair with and stays.
  EXPECT_STREQ(Y_StripColorCodes(text), "Hithereyou^");
  EXPECT_TRUE(Y_IsPrintable('~'));
  EXPECT_FALSE(Y_IsPrintable(127));
  EXPECT_TRUE(Y_IsAlpha('Z'));
  EXPECT_FALSE(Y_IsAlpha('@'));
  EXPECT_TRUE(Y_IsLower('q'));
  EXPECT_FALSE(Y_IsUpper('q'));
}

TEST(Text, SprintfCutsWithAMessageLikeSnprintf) {
  test::StartCoreServices();
  const char* formats[] = {"%s", "%s-%s", "[%8s]"};
  const char* words[] = {"", "abc", "a longer word"};
  for (const char* format : formats) {
    for (const char* word : words) {
      for (int size = 1; size < 20; size += 3) {
        char ours[32];
        char oracle[32];
        // A new capture for each combination keeps an earlier overflow message out of the
        // comparison.
        test::PrintCapture capture;
        // The word is passed twice to suit "%s-%s". The formats with a single conversion ignore
        // the extra argument, which printf-style calls allow.
        Com_sprintf(ours, size, format, word, word);
        const int length = snprintf(oracle, static_cast<size_t>(size), format, word, word);
        EXPECT_STREQ(ours, oracle);
        // The length leaves out the terminator, so a length equal to the size is already an
        // overflow. "a longer word" has 13 characters, so a size of 13 reports "overflow of 13 in
        // 13" and keeps 12 of them.
        const std::string expected =
            length >= size ? "Com_sprintf: overflow of " + std::to_string(length) + " in " + std::to_string(size) + "\n"
                           : "";
        EXPECT_EQ(capture.Text(), expected);
      }
    }
  }
  std::string huge(FORMAT_BUFFER_SIZE, 'x');
  char small[8];
  // The text is formatted into a larger buffer first. Outgrowing the target is only a message, but
  // a text of FORMAT_BUFFER_SIZE characters leaves that larger buffer no room for its terminator,
  // and this is fatal.
  EXPECT_EXIT(Com_sprintf(small, sizeof(small), "%s", huge.c_str()), testing::ExitedWithCode(1),
              "Com_sprintf: overflowed bigbuffer");
}

TEST(Text, TempFormatAlternatesTwoBuffers) {
  const char* first = Com_TempFormat("%d", 1);
  const char* second = Com_TempFormat("%d", 2);
  EXPECT_STREQ(first, "1");
  EXPECT_STREQ(second, "2");
  const char* third = Com_TempFormat("%s", "three");
  // This compares addresses, not text: the third call writes into the first call's buffer. A
  // result therefore stays valid for just one further call.
  EXPECT_EQ(third, first);
  EXPECT_STREQ(second, "2");
  std::string huge(40000, 'y');
  // An overlong text is cut here, keeping one byte for the terminator, whereas Com_sprintf exits.
  EXPECT_EQ(strlen(Com_TempFormat("%s", huge.c_str())), static_cast<size_t>(FORMAT_BUFFER_SIZE - 1));
}

TEST(Text, TruncateMiddleKeepsBothEnds) {
  std::string src;
  for (int i = 0; i < 100; i++) {
    src += static_cast<char>('a' + i % 26);
  }
  char field[TRUNCATED_FIELD_SIZE];
  Com_TruncateMiddle(field, src.c_str());
  // The result keeps 28 characters from the front, five for " ... " and the last 29, which makes
  // the 62 checked next.
  EXPECT_EQ(std::string(field), src.substr(0, 28) + " ... " + src.substr(71));
  EXPECT_EQ(strlen(field), 62u);
  Com_TruncateMiddle(field, src.substr(0, 64).c_str());
  // A text of 64 characters gets no dots in its middle; it merely loses its last character.
  EXPECT_EQ(std::string(field), src.substr(0, 63));
  Com_TruncateMiddle(field, "short");
  EXPECT_STREQ(field, "short");
  // The message names Y_strncpyz because the null source is passed on to that copy, which does the
  // checking.
  EXPECT_EXIT(Com_TruncateMiddle(field, nullptr), testing::ExitedWithCode(1), "Y_strncpyz: NULL src");
}

TEST(Text, Paths) {
  // Only a dot after the last slash starts an extension, and with several dots the last one
  // counts. A dot that opens the whole path does not, so ".cfg" stays complete, but after a
  // directory it does: "dir/.hidden" has the extension "hidden" and drops to "dir/". A final dot
  // gives an empty extension and is still removed.
  const struct {
    const char* path;
    const char* tail;
    const char* extension;
    const char* dropped;
  } cases[] = {
      {"maps/q1.bsp", "q1.bsp", "bsp", "maps/q1"}, {"dir.v2/readme", "readme", "", "dir.v2/readme"},
      {".cfg", ".cfg", "", ".cfg"},                 {"a.", "a.", "", "a"},
      {"dir/.hidden", ".hidden", "hidden", "dir/"}, {"", "", "", ""},
      {"a.b.c", "a.b.c", "c", "a.b"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(Com_PathTail(c.path), c.tail) << c.path;
    EXPECT_STREQ(Com_PathExtension(c.path), c.extension) << c.path;
    char dropped[64];
    Com_DropExtension(c.path, dropped, sizeof(dropped));
    EXPECT_STREQ(dropped, c.dropped) << c.path;
  }
  char name[64] = "autoexec";
  Com_EnsureExtension(name, sizeof(name), ".cfg");
  EXPECT_STREQ(name, "autoexec.cfg");
  // The second call finds an extension already there and adds nothing, so calling it repeatedly is
  // harmless.
  Com_EnsureExtension(name, sizeof(name), ".cfg");
  EXPECT_STREQ(name, "autoexec.cfg");
  char dotted[64] = "dir.d/name";
  Com_EnsureExtension(dotted, sizeof(dotted), ".cfg");
  // The dot in the directory name must not pass for an extension, or ".cfg" would not be added.
  EXPECT_STREQ(dotted, "dir.d/name.cfg");
  char cut[4];
  Com_DropExtension("abcdef.txt", cut, sizeof(cut));
  EXPECT_STREQ(cut, "abc");
}

TEST(Text, WildcardMatch) {
  // The filter is used up from left to right, and the match succeeds as soon as nothing of it is
  // left, whatever remains of the name. If the name runs out first, only a remaining '*' can still
  // match. After a '*' the following literal run is searched for, and each search goes on behind
  // the last one: "*c*b" fails on "abcd" because no 'b' follows the 'c'.
  const struct {
    const char* filter;
    const char* name;
    bool caseSensitive;
    bool matches;
  } cases[] = {
      {"*.pk3", "pak0.pk3", true, true},
      {"*.pk3", "pak0.pk3.bak", true, true},  // the found run may be followed by anything
      {"*.pk3", "pak0.zip", true, false},
      {"pak", "pak0.pk3", true, true},  // a used-up filter matches: prefix semantics
      {"pak0.pk3x", "pak0.pk3", true, false},
      {"[a-c]at", "bat", true, true},
      {"[a-c]at", "dat", true, false},
      {"[xa-c]at", "xat", true, true},
      {"[[a]b", "ab", true, true},   // "[[" opens a set
      {"[]]]x", "]x", true, true},   // "]]" inside a set is ']'
      {"[A-]]]x", "]x", true, true}, // a range may end in a doubled ']'
      {"[a-]", "-", true, true},     // a '-' before the closing ']' stands for itself
      {"[a-]", "a", true, true},
      {"MAPS/*", "maps/x.bsp", false, true},
      {"MAPS/*", "maps/x.bsp", true, false},
      {"[A-C]", "b", false, true},
      {"a?c", "abc", true, true},
      {"a?", "a", true, false},      // '?' needs a character
      {"ab", "a", true, false},
      {"a*", "a", true, true},
      {"*b*d", "abcd", true, true},
      {"*c*b", "abcd", true, false},
      {"", "anything", true, true},
      {"x[ab", "xa", true, true},    // an unclosed set still matches its members
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Com_WildcardMatch(c.filter, c.name, c.caseSensitive), c.matches) << c.filter << " ~ " << c.name;
  }
  // Path separators are treated as equal, so the backslash in the filter matches the colon in the
  // name.
  EXPECT_TRUE(Com_WildcardMatchPath("maps\\*.bsp", "maps:q1.bsp", true));
  EXPECT_FALSE(Com_WildcardMatchPath("maps/*.bsp", "models/q1.bsp", true));
  const char* greeting = "Hello World";
  // The result points into the text that was searched, here at the 'W'; an empty search text is
  // found at the start.
  EXPECT_EQ(Com_FindSubText(greeting, "WORLD", false), greeting + 6);
  EXPECT_EQ(Com_FindSubText(greeting, "WORLD", true), nullptr);
  EXPECT_EQ(Com_FindSubText(greeting, "", true), greeting);
}

TEST(Text, HashTextUsesSignedCharactersAndFixedShifts) {
  // sum = 119*'a' + 120*'b' = 11543 + 11760; hash = sum ^ sum>>10 ^ sum>>20.
  const int sum = 119 * 'a' + 120 * 'b';
  // Worked through, the sum is 23303 and 23303 >> 10 is 22. The exclusive or of the two gives
  // 23313, and the shift by 20 adds nothing.
  EXPECT_EQ(Com_HashText("ab", 32), sum ^ (sum >> 10) ^ (sum >> 20));
  // The second argument limits how many characters are hashed, so the 'c' has no effect.
  EXPECT_EQ(Com_HashText("abc", 2), Com_HashText("ab", 32));
  EXPECT_EQ(Com_HashText("", 32), 0);
  // A high byte counts as negative, and the arithmetic shift keeps the sign.
  const int negative = 119 * -23;  // "\xe9"
  EXPECT_EQ(Com_HashText("\xe9", 32), negative ^ (negative >> 10) ^ (negative >> 20));
  // A hash can be negative: here the sum is -2737, the shifts give -3 and -1, and the result is
  // -2739. Code that turns a hash into a table index has to allow for this.
  EXPECT_LT(Com_HashText("\xe9", 32), 0);
  // A long text wraps the 32-bit sum as two's complement.
  std::string text(40000, '\x7f');
  uint32_t wrapped = 0;
  for (int i = 0; i < 40000; i++) {
    // The sum is built unsigned because signed overflow is undefined in C++. The true total, about
    // 102 billion, goes far past 32 bits; the cast below then reads the wrapped bits as a signed
    // number.
    wrapped += static_cast<uint32_t>(i + 119) * 127u;
  }
  const auto h = static_cast<int32_t>(wrapped);
  EXPECT_EQ(Com_HashText(text.c_str(), 40000), h ^ (h >> 10) ^ (h >> 20));
}

TEST(Text, ByteOrderAndNumbers) {
  EXPECT_EQ(Com_SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(Com_SwapBytes32(0x12345678u), 0x78563412u);
  EXPECT_EQ(Com_SwapBytes64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(Com_SwapFloat(Com_SwapFloat(1.5f)), 1.5f);
  // 1.0f has the bits 0x3f800000, which reversed byte by byte are 0x0000803f. Comparing bits
  // avoids relying on how such a tiny float prints or compares.
  EXPECT_EQ(std::bit_cast<uint32_t>(Com_SwapFloat(1.0f)), 0x0000803fu);
  // The value comes back unchanged only on a little-endian host, which this line takes for
  // granted.
  EXPECT_EQ(Com_LittleBytes32(7u), 7u);
  // The limits come first and the value last.
  EXPECT_EQ(Com_ClampFloat(0.0f, 1.0f, 2.0f), 1.0f);
  EXPECT_EQ(Com_ClampFloat(0.0f, 1.0f, -2.0f), 0.0f);
  EXPECT_EQ(Com_ClampFloat(0.0f, 1.0f, 0.25f), 0.25f);
  EXPECT_EQ(Com_ArcCosine(1.0f), 0.0f);
  EXPECT_EQ(Com_ArcCosine(-1.0f), 3.14159274f);
  // A cosine rounded just past the range still has an angle.
  EXPECT_EQ(Com_ArcCosine(1.0000001f), 0.0f);
  // acos gives NaN outside -1 to 1, and NaN equals nothing, so these checks hold only if the
  // cosine is first brought into range.
  EXPECT_EQ(Com_ArcCosine(-1.5f), 3.14159274f);
  EXPECT_EQ(Com_ArcCosine(0.5f), static_cast<float>(acos(0.5)));
}

TEST(Text, LocalTime) {
  datetime_t now{};
  const int seconds = Com_LocalTime(&now);
  EXPECT_GT(seconds, 1600000000);
  // The month counts from 0, as in the C library's struct tm.
  EXPECT_GE(now.month, 0);
  EXPECT_LE(now.month, 11);
  EXPECT_GT(now.yearsSince1900, 120);
  // A null destination is allowed when only the seconds are wanted. The clock may tick between the
  // two calls, so the later value may be greater.
  EXPECT_GE(Com_LocalTime(nullptr), seconds);
}
