// Info strings: reading with case-blind keys, removing and setting pairs in both sizes,
// refused characters, the limits and what a set that does not fit leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/error.h"
#include "common/lib/info.h"
#include "support/engine_fixture.h"

TEST(Info, ValueForKey) {
  const char* info = "\\a\\1\\b\\2";
  EXPECT_STREQ(Info_ValueForKey(info, "a"), "1");
  EXPECT_STREQ(Info_ValueForKey(info, "b"), "2");
  // Reading ignores case, so "A" finds the pair stored as "a".
  EXPECT_STREQ(Info_ValueForKey(info, "A"), "1");
  EXPECT_STREQ(Info_ValueForKey(info, "c"), "");
  EXPECT_STREQ(Info_ValueForKey(info, "1"), "");  // values are not keys
  EXPECT_STREQ(Info_ValueForKey("a\\1", "a"), "1");  // the leading backslash is optional
  // A key without a value reads as "", the same as an absent key; the result alone cannot tell
  // them apart.
  EXPECT_STREQ(Info_ValueForKey("\\a", "a"), "");
  // The whole key must match, not just its beginning.
  EXPECT_STREQ(Info_ValueForKey("\\ab\\1", "a"), "");
  EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");
  EXPECT_STREQ(Info_ValueForKey(info, nullptr), "");

  // Two results stay valid together; the third call reuses the first one's buffer.
  const char* first = Info_ValueForKey(info, "a");
  const char* second = Info_ValueForKey(info, "b");
  EXPECT_STREQ(first, "1");
  EXPECT_STREQ(second, "2");
  Info_ValueForKey("\\a\\changed", "a");
  EXPECT_STREQ(first, "changed");
  EXPECT_STREQ(second, "2");

  // With "\k\" in front the string is BIG_INFO_STRING + 3 characters long, over the limit even for
  // reading, and that raises a drop error instead of returning a shortened value.
  const std::string oversize = "\\k\\" + std::string(BIG_INFO_STRING, 'v');
  EXPECT_EQ(test::CatchError([&] { Info_ValueForKey(oversize.c_str(), "k"); }), ERRC_DROP);
}

TEST(Info, ReadPairStaysWithinItsBuffers) {
  const char* cursor = "\\name\\player\\rate\\25000";
  // These sizes count the terminator: the key keeps at most 7 characters and the value at most 3.
  char key[8];
  char value[4];
  Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
  EXPECT_STREQ(key, "name");
  EXPECT_STREQ(value, "pla");  // cut to its buffer
  // The cursor skips the whole source value, not only the part that was copied. Otherwise the
  // leftover "yer" would be taken for the next key.
  EXPECT_STREQ(cursor, "\\rate\\25000");
  Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
  EXPECT_STREQ(key, "rate");
  EXPECT_STREQ(value, "250");
  EXPECT_EQ(*cursor, '\0');
  // At the end of the string both outputs are cleared, so nothing of the previous pair remains in
  // them.
  Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
  EXPECT_STREQ(key, "");
  EXPECT_STREQ(value, "");

  cursor = "\\lonely";
  Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
  EXPECT_STREQ(key, "lonely");
  EXPECT_STREQ(value, "");
  EXPECT_EQ(*cursor, '\0');
}

TEST(Info, SettersPlaceTheNewPairFirstOrLast) {
  test::StartCoreServices();
  char info[MAX_INFO_STRING] = "\\a\\1\\b\\2";
  // The old pair is taken out and the new one goes in front, so changing a value also changes the
  // order of the pairs.
  Info_SetValueForKey(info, "b", "3");
  EXPECT_STREQ(info, "\\b\\3\\a\\1");
  char big[BIG_INFO_STRING] = "\\a\\1\\b\\2";
  // The big setter puts the new pair at the end instead.
  Info_SetBigValueForKey(big, "b", "3");
  EXPECT_STREQ(big, "\\a\\1\\b\\3");

  // An empty value means removal: no pair with an empty value is written. A null value does the
  // same below.
  Info_SetValueForKey(info, "a", "");
  EXPECT_STREQ(info, "\\b\\3");
  Info_SetValueForKey(info, "b", nullptr);
  EXPECT_STREQ(info, "");
  Info_SetValueForKey(info, "x", "y");
  EXPECT_STREQ(info, "\\x\\y");

  // Removal is case-sensitive, reading is not: both pairs exist, the first one is read.
  Info_SetValueForKey(info, "X", "z");
  EXPECT_STREQ(info, "\\X\\z\\x\\y");
  // The lookup for "x" stops at the "X" pair in front, so the older value "y" is hidden though
  // still stored.
  EXPECT_STREQ(Info_ValueForKey(info, "x"), "z");
}

TEST(Info, RemoveKey) {
  char info[MAX_INFO_STRING] = "\\a\\1\\bb\\2\\c\\3";
  // A key that is only the beginning of a stored key removes nothing.
  Info_RemoveKey(info, "b");
  EXPECT_STREQ(info, "\\a\\1\\bb\\2\\c\\3");
  Info_RemoveKey(info, "BB");
  EXPECT_STREQ(info, "\\a\\1\\bb\\2\\c\\3");
  Info_RemoveKey(info, "bb");
  EXPECT_STREQ(info, "\\a\\1\\c\\3");
  Info_RemoveKey(info, "c");
  EXPECT_STREQ(info, "\\a\\1");
  // A key containing a backslash could match across a key and its value; it has to leave the
  // string alone.
  Info_RemoveKey(info, "a\\1");
  EXPECT_STREQ(info, "\\a\\1");
  Info_RemoveKey(info, "a");
  EXPECT_STREQ(info, "");
  char unfinished[MAX_INFO_STRING] = "\\a\\1\\b";
  // A last key without a value is not a complete pair and stays.
  Info_RemoveKey(unfinished, "b");
  EXPECT_STREQ(unfinished, "\\a\\1\\b");

  std::string oversize = "\\k\\" + std::string(MAX_INFO_STRING, 'v');
  // The length is checked against the small limit before the key matters: "k" is present, yet the
  // call ends in a drop error.
  EXPECT_EQ(test::CatchError([&] { Info_RemoveKey(oversize.data(), "k"); }), ERRC_DROP);
  Com_ResetErrorHistory();
  Info_RemoveKey_Big(oversize.data(), "k");  // fits a big info string
  EXPECT_STREQ(oversize.c_str(), "");
}

TEST(Info, ForbiddenCharactersAreRefused) {
  test::StartCoreServices();
  char info[MAX_INFO_STRING] = "\\name\\old";
  // Each row is tried against the same string, so a refused set must change nothing or the
  // following rows fail as well.
  const struct {
    const char* key;
    const char* value;
    char refused;
  } cases[] = {
      {"name", "a;b", ';'}, {"name", "a\"b", '"'}, {"na\\me", "x", '\\'}, {"name", "a\nb", '\n'},
      {"name", "a\rb", '\r'}, {"name;", "x\"", ';'},  // the first of the list is named
  };
  for (const auto& c : cases) {
    test::PrintCapture capture;
    Info_SetValueForKey(info, c.key, c.value);
    EXPECT_STREQ(info, "\\name\\old");
    // The message repeats key and value as given. The first row prints "^3Can't use keys or values
    // with a ';': name = a;b" and a line end.
    EXPECT_EQ(capture.Text(), std::string("^3Can't use keys or values with a '") + c.refused + "': " + c.key + " = " +
                                  c.value + "\n");
  }
  EXPECT_TRUE(Info_IsValid("\\a\\b"));
  EXPECT_FALSE(Info_IsValid("\\a\\b;c"));
  EXPECT_FALSE(Info_IsValid("\\a\\\"b"));
}

TEST(Info, ASetThatDoesNotFitKeepsTheOldPair) {
  test::StartCoreServices();
  char info[MAX_INFO_STRING];
  const std::string filler = "\\f\\" + std::string(1000, 'x');  // 1003 characters
  snprintf(info, sizeof(info), "\\k\\old%s", filler.c_str());   // 1012 characters
  const std::string before = info;
  {
    test::PrintCapture capture;
    // The new pair takes 3 + 19 = 22 characters. Even without the old pair, 1003 + 22 = 1025 is
    // over the 1023 that fit, so the set is refused and the old value must survive.
    Info_SetValueForKey(info, "k", "a much longer value");
    EXPECT_EQ(capture.Text(), "Info string length exceeded\n");
    EXPECT_EQ(std::string(info), before);
    EXPECT_STREQ(Info_ValueForKey(info, "k"), "old");
  }
  // Exactly 1023 characters still fit: \k\ + 17 + 1003.
  Info_SetValueForKey(info, "k", "seventeen chars!!");
  EXPECT_EQ(strlen(info), 1023u);
  EXPECT_STREQ(Info_ValueForKey(info, "k"), "seventeen chars!!");

  // A pair longer than the whole string is refused the same way, never cut short.
  char empty[MAX_INFO_STRING] = "";
  test::PrintCapture capture;
  Info_SetValueForKey(empty, "k", std::string(2000, 'v').c_str());
  EXPECT_EQ(capture.Text(), "Info string length exceeded\n");
  EXPECT_STREQ(empty, "");

  char big[BIG_INFO_STRING] = "\\k\\old";
  Info_SetBigValueForKey(big, "k", std::string(BIG_INFO_STRING, 'v').c_str());
  // This capture was already open for the small setter, so the big setter's message is searched
  // for rather than compared with the whole text.
  EXPECT_NE(capture.Text().find("BIG Info string length exceeded\n"), std::string::npos);
  EXPECT_STREQ(big, "\\k\\old");

  // Here the existing string is already too long, which is a drop error; a new pair that does not
  // fit only prints a message.
  std::string oversize = std::string(MAX_INFO_STRING, 'v');
  EXPECT_EQ(test::CatchError([&] { Info_SetValueForKey(oversize.data(), "k", "v"); }), ERRC_DROP);
}

TEST(Info, PrintPairs) {
  test::StartCoreServices();
  test::PrintCapture capture;
  Info_PrintPairs("\\name\\x\\odd");
  // Keys are padded with spaces to 20 columns: "name" gets 16 and "odd" gets 17. A key at the end
  // without a value prints a marker in its place.
  EXPECT_EQ(capture.Text(), "name                x\nodd                 MISSING VALUE\n");
  test::PrintCapture longKey;
  Info_PrintPairs("a_key_longer_than_twenty\\v");
  // The 24-character key is neither cut nor padded, so the value follows it without a space.
  EXPECT_EQ(longKey.Text(), "a_key_longer_than_twentyv\n");
}
