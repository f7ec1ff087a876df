// The script tokenizer: line breaks and line counts, comments, quoted tokens, length
// limits, braced blocks, compaction, float matrices and character sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/lib/parse.h"
#include "support/engine_fixture.h"

namespace {

// Reads until the tokenizer sets the cursor to null, which is its sign that the text is used up.
// Empty tokens are dropped, so the one returned at the end never reaches the list, and an empty
// quoted token would not show up there either.
std::vector<std::string> AllTokens(const char* text) {
  std::vector<std::string> tokens;
  const char* cursor = text;
  while (cursor) {
    const char* token = Com_ReadTokenAnyLine(&cursor);
    if (token[0]) {
      tokens.emplace_back(token);
    }
  }
  return tokens;
}

}  // namespace

TEST(Parse, LineBreaksEndALineAndAreCounted) {
  Com_StartParseState("test");
  const char* cursor = "a\nb";
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "a");
  // With line breaks disallowed, the reader answers with an empty token at the newline but still
  // steps over it. The cursor therefore already stands on "b", and the next read succeeds.
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "");
  EXPECT_STREQ(cursor, "b");
  EXPECT_STREQ(Com_ReadToken(&cursor, true), "b");
  EXPECT_EQ(Com_ParseLine(), 1);
  // The end of the text gives an empty token and a null cursor. Reading again from the null cursor
  // must give the same result, so a loop that reads once too often does no harm.
  EXPECT_STREQ(Com_ReadToken(&cursor, true), "");
  EXPECT_EQ(cursor, nullptr);
  EXPECT_STREQ(Com_ReadToken(&cursor, true), "");
  EXPECT_EQ(cursor, nullptr);
}

TEST(Parse, CommentsAndQuotes) {
  EXPECT_EQ(AllTokens("one // two\nthree /* four\nfive */ six"), (std::vector<std::string>{"one", "three", "six"}));
  // A quote opens a quoted token only at the token's start. In x"y z" it is an ordinary character,
  // so the space still splits the word into x"y and z".
  EXPECT_EQ(AllTokens("\"quoted text\" x\"y z\" {brace}"),
            (std::vector<std::string>{"quoted text", "x\"y", "z\"", "{brace}"}));
  EXPECT_EQ(AllTokens("a /* unterminated"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(AllTokens("/*/ still a comment */b"), (std::vector<std::string>{"b"}));
  // These bytes are negative where char is signed. A plain "at or below space" test on such a char
  // would take them for white space and break the word.
  EXPECT_EQ(AllTokens("caf\xc3\xa9 x"), (std::vector<std::string>{"caf\xc3\xa9", "x"}));

  // A quote without its end runs to the end of the text, which the next call reports.
  const char* cursor = "\"open to the end";
  EXPECT_STREQ(Com_ReadTokenAnyLine(&cursor), "open to the end");
  // An assertion that stops the test is needed here, because the next line dereferences the
  // cursor.
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(*cursor, '\0');
  EXPECT_STREQ(Com_ReadTokenAnyLine(&cursor), "");
  EXPECT_EQ(cursor, nullptr);

  // A line comment ends at its newline, which still ends the line.
  Com_StartParseState("comments");
  cursor = "a // note\nb";
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "a");
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "");
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "b");
  EXPECT_EQ(Com_ParseLine(), 1);
}

TEST(Parse, TokensKeepAt1023Characters) {
  // The empty quote makes a bare word and the other a quoted token, so both reading paths are held
  // to the same limit.
  for (const std::string& quote : {std::string(), std::string("\"")}) {
    const std::string text = quote + std::string(3000, 'k') + quote + " next";
    const char* cursor = text.c_str();
    // Of the 3000 characters, 1023 are kept and the other 1977 are read and thrown away. If they
    // were left in the text, the next read would return more of the k's instead of "next".
    EXPECT_EQ(std::string(Com_ReadTokenAnyLine(&cursor)), std::string(1023, 'k'));
    EXPECT_STREQ(Com_ReadTokenAnyLine(&cursor), "next");
  }
}

TEST(Parse, SkipsBracedBlocksAndLines) {
  Com_StartParseState("blocks");
  const char* cursor = "{ a { b } c } after";
  // Nesting decides where the block ends: the depth goes 1, 2, 1, 0 over the four braces, so the
  // first closing brace does not stop the skip.
  Com_SkipBracedBlock(&cursor);
  EXPECT_STREQ(Com_ReadTokenAnyLine(&cursor), "after");

  cursor = "word { x }";
  Com_SkipBracedBlock(&cursor);  // not a block: only the first token goes
  EXPECT_STREQ(Com_ReadTokenAnyLine(&cursor), "{");

  cursor = "{ never closed";
  // Running out of text also ends the skip. The null cursor tells the caller that the closing
  // brace was not found.
  Com_SkipBracedBlock(&cursor);
  EXPECT_EQ(cursor, nullptr);

  cursor = "rest of line\nnext";
  Com_SkipToNextLine(&cursor);
  EXPECT_STREQ(cursor, "next");
  // The texts read earlier in this test hold no newline, so the count since Com_StartParseState is
  // exactly the one just skipped.
  EXPECT_EQ(Com_ParseLine(), 1);
  Com_SkipToNextLine(&cursor);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(*cursor, '\0');  // stops at the terminator, never past it
  Com_SkipToNextLine(&cursor);
  EXPECT_EQ(*cursor, '\0');
}

TEST(Parse, CompactScript) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\n// comment line\n\n\nb", "a\nb"},
      {"  lead  \t tab", " lead tab"},
      {"x /* c */ y", "x y"},
      {"x/*c*/y", "xy"},
      {"\"keep  // this\"  z", "\"keep  // this\" z"},
      {"\"open quote", "\"open quote"},
      {"end   \n\n", "end"},
      {"a\r\nb", "a\nb"},
  };
  for (const auto& c : cases) {
    // Compaction rewrites its buffer in place, so each literal is copied first. The string's own
    // size stays at the old length, which is why the result is compared through c_str(), up to the
    // new terminator.
    std::string text = c.in;
    const int length = Com_CompactScript(text.data());
    EXPECT_STREQ(text.c_str(), c.out) << c.in;
    EXPECT_EQ(length, static_cast<int>(strlen(c.out)));
  }
}

TEST(Parse, FloatMatrices) {
  float row[3];
  const char* cursor = "( 1 2.5 -3 )";
  Com_ReadFloatRow(&cursor, 3, row);
  EXPECT_EQ(row[0], 1.0f);
  EXPECT_EQ(row[1], 2.5f);
  EXPECT_EQ(row[2], -3.0f);

  float cube[2][2][2];
  cursor = "( ( ( 1 2 ) ( 3 4 ) ) ( ( 5 6 ) ( 7 8 ) ) )";
  Com_ReadFloatCube(&cursor, 2, 2, 2, &cube[0][0][0]);
  // The values fill the flat array with the last index running fastest. Element [1][0][1] lies at
  // 1*4 + 0*2 + 1 = 5, the sixth number read.
  EXPECT_EQ(cube[1][0][1], 6.0f);
  EXPECT_EQ(cube[1][1][1], 8.0f);

  test::PrintCapture capture;
  cursor = "( 1 2 ";
  EXPECT_EQ(test::CatchError([&] { Com_ReadFloatRow(&cursor, 3, row); }), ERRC_DROP);
  // The row asks for three numbers but the text stops after two, and it is the missing ")" that
  // gets reported. The token found there is empty, hence the two spaces before "!=".
  EXPECT_NE(capture.Text().find("MatchToken:  != )"), std::string::npos) << capture.Text();
  // Clears the record of the first error, so that the second one counts as fresh and not as a
  // repeat.
  Com_ResetErrorHistory();
  cursor = "[ 1 ]";
  EXPECT_EQ(test::CatchError([&] { MatchToken(&cursor, "("); }), ERRC_DROP);
  EXPECT_NE(capture.Text().find("MatchToken: [ != ("), std::string::npos);
}

TEST(Parse, ScriptMessagesNameTheScriptAndLine) {
  test::StartCoreServices();
  test::PrintCapture capture;
  Com_StartParseState("scripts/base.shader");
  const char* cursor = "a\n\nb";
  Com_ReadTokenAnyLine(&cursor);
  Com_ReadTokenAnyLine(&cursor);
  Com_ScriptError("bad %s", "thing");
  Com_ScriptWarning("odd %d", 7);
  EXPECT_EQ(capture.Text(),
            "ERROR: scripts/base.shader, line 2: bad thing\n"
            "WARNING: scripts/base.shader, line 2: odd 7\n");
}

TEST(Parse, CharacterSets) {
  EXPECT_TRUE(Com_CharInSet(',', " ,"));
  // The terminator is not a member, although the set's own string ends in one. If it were, a loop
  // skipping set characters would run past the end of the text.
  EXPECT_FALSE(Com_CharInSet(0, " ,"));
  const char* text = " ,, a, b ,c";
  EXPECT_EQ(Com_SkipSetChars(text, " ,"), text + 4);
  const char* empty = "";
  EXPECT_EQ(Com_SkipSetChars(empty, " "), empty);
  // A run of separators counts as one: ", " ends the first field and " ," the second, so skipping
  // two fields lands on "c".
  EXPECT_STREQ(Com_SkipSeparatedFields("a, b ,c", 1, " ,"), "b ,c");
  EXPECT_STREQ(Com_SkipSeparatedFields("a, b ,c", 2, " ,"), "c");
  const char* short_text = "a b";
  // With fewer fields than asked for, the result is the start of the text, not its end. A caller
  // cannot tell this from skipping zero fields.
  EXPECT_EQ(Com_SkipSeparatedFields(short_text, 3, " "), short_text);
  EXPECT_EQ(Com_SkipSeparatedFields(empty, 1, " "), empty);
  EXPECT_EQ(Com_SkipSeparatedFields(short_text, 0, " "), short_text);
}
