// The script lexer: token kinds and their fields, punctuation matching, comments, escapes,
// string joining, limits and the checking readers.
#include <cstring>
#include <vector>

#include "botlib/bl_lexer.h"
#include "botlib_fixture.h"

namespace test {
namespace {

// Loads short script texts into the lexer and checks the tokens, the line numbers and the exact
// messages that come back. Load makes the script and sets its flags, ReadAll drains it into a
// vector, and Texts flattens that vector to one line. They share the script pointer, which the
// fixture owns: loading again frees the former script and TearDown frees the last one. Messages
// collect in the host, so a test clears them before it compares the next one.
class BotLibLexer : public BotLibTest {
 protected:
  // Frees the script before the base class tears down, while the host fixture is still in place.
  // The null test covers a test that loaded nothing.
  void TearDown() override {
    if (script) {
      Lex_Free(script);
      script = nullptr;
    }
    BotLibTest::TearDown();
  }

  // The returned script stays valid until the next Load, ReadAll or Texts, each of which frees it
  // first. Flags are set before the first read, and leaving them out sets 0, so nothing carries
  // over from an earlier load.
  lex_script_t* Load(const std::string& text, int flags = 0) {
    if (script) {
      Lex_Free(script);
    }
    script = Lex_LoadMemory(text.data(), static_cast<int>(text.size()), "test.txt");
    Lex_SetFlags(script, flags);
    return script;
  }

  // Stops at the first read that returns 0, which means either the end of the text or a token that
  // could not be read. A short vector alone does not say which, so error tests also look at the
  // host's prints. The tokens are copies and outlive the next load.
  std::vector<lex_token_t> ReadAll(const std::string& text, int flags = 0) {
    Load(text, flags);
    std::vector<lex_token_t> tokens;
    lex_token_t token;
    while (Lex_ReadToken(script, &token)) {
      tokens.push_back(token);
    }
    return tokens;
  }

  // Puts one space between tokens, whatever white space the script had, so the result shows where
  // the lexer split the text. Quotes stay part of a string's text: two strings that were not
  // joined read as "ab" "cd", joined ones as "abcd".
  std::string Texts(const std::string& text, int flags = 0) {
    std::string joined;
    for (const lex_token_t& t : ReadAll(text, flags)) {
      joined += std::string(joined.empty() ? "" : " ") + t.text;
    }
    return joined;
  }

  // Owned here. A test may also store a script it loaded itself, as the file test does, and
  // TearDown then frees it.
  lex_script_t* script = nullptr;
};

TEST_F(BotLibLexer, TokenKinds) {
  const auto tokens = ReadAll("\"str\" 'lit' 42 name_1 ; abc");
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].type, TOKEN_STRING);
  EXPECT_STREQ(tokens[0].text, "\"str\"");
  // A string's subtype is its length with the quotes: three letters and two quotes make 5.
  EXPECT_EQ(tokens[0].subtype, 5);
  EXPECT_EQ(tokens[1].type, TOKEN_LITERAL);
  EXPECT_STREQ(tokens[1].text, "'lit'");
  EXPECT_EQ(tokens[2].type, TOKEN_NUMBER);
  EXPECT_EQ(tokens[3].type, TOKEN_NAME);
  // A name's subtype is its length too: name_1 has six characters.
  EXPECT_EQ(tokens[3].subtype, 6);
  EXPECT_EQ(tokens[4].type, TOKEN_PUNCT);
  EXPECT_EQ(tokens[4].subtype, P_SEMICOLON);
}

TEST_F(BotLibLexer, Numbers) {
  // The bits follow how the number is written. A leading 0 marks octal even for the float 0.5, but
  // an 8 or 9 turns 089 into decimal. Suffixes set bits and leave the text, so 10ul reads as 10.
  // 4294967295 has no exact float and rounds to 4294967296. A second point, as in 1.2.3, stays in
  // the token while the float value stops at 1.2.
  struct {
    const char* text;
    const char* tokenText;
    int bits;
    uint32_t intValue;
    float floatValue;
  } cases[] = {
      {"1.5", "1.5", NUMBER_DECIMAL | NUMBER_FLOAT, 1, 1.5f},
      {"010", "010", NUMBER_OCTAL | NUMBER_INTEGER, 8, 8},
      {"0x1F", "0x1F", NUMBER_HEX | NUMBER_INTEGER, 31, 31},
      {"0XfF", "0XfF", NUMBER_HEX | NUMBER_INTEGER, 255, 255},
      {"0b101", "0b101", NUMBER_BINARY | NUMBER_INTEGER, 5, 5},
      {"10ul", "10", NUMBER_DECIMAL | NUMBER_INTEGER | NUMBER_LONG | NUMBER_UNSIGNED, 10, 10},
      {"10LU", "10", NUMBER_DECIMAL | NUMBER_INTEGER | NUMBER_LONG | NUMBER_UNSIGNED, 10, 10},
      {"0.5", "0.5", NUMBER_OCTAL | NUMBER_FLOAT, 0, 0.5f},
      {".25", ".25", NUMBER_DECIMAL | NUMBER_FLOAT, 0, 0.25f},
      {"7.", "7.", NUMBER_DECIMAL | NUMBER_FLOAT, 7, 7},
      {"1.2.3", "1.2.3", NUMBER_DECIMAL | NUMBER_FLOAT, 0, 1.2f},
      {"089", "089", NUMBER_DECIMAL | NUMBER_INTEGER, 89, 89},
      {"0", "0", NUMBER_OCTAL | NUMBER_INTEGER, 0, 0},
      {"4294967295", "4294967295", NUMBER_DECIMAL | NUMBER_INTEGER, 4294967295u, 4294967296.0f},
      {"4294967297", "4294967297", NUMBER_DECIMAL | NUMBER_INTEGER, 1, 1},  // 32-bit wrap
      {"2.5f", "2.5", NUMBER_DECIMAL | NUMBER_FLOAT, 2, 2.5f},  // "f" is a name after it
  };
  for (const auto& c : cases) {
    const auto tokens = ReadAll(c.text);
    // At least one token rather than exactly one, because 2.5f gives a second token for the
    // letter.
    ASSERT_GE(tokens.size(), 1u) << c.text;
    EXPECT_EQ(tokens[0].type, TOKEN_NUMBER) << c.text;
    EXPECT_STREQ(tokens[0].text, c.tokenText) << c.text;
    // Compares the whole set of bits, so one bit too many fails as well as one missing.
    EXPECT_EQ(tokens[0].subtype, c.bits) << c.text;
    EXPECT_EQ(tokens[0].intValue, c.intValue) << c.text;
    EXPECT_FLOAT_EQ(tokens[0].floatValue, c.floatValue) << c.text;
  }
}

TEST_F(BotLibLexer, PunctuationLongestFirst) {
  EXPECT_EQ(Texts("a>>=b"), "a >>= b");
  // Matching the shorter >> first would leave a lone = behind and change both the subtype and the
  // token count.
  EXPECT_EQ(ReadAll("a>>=b")[1].subtype, P_RSHIFT_ASSIGN);
  EXPECT_EQ(ReadAll("a>>b")[1].subtype, P_RSHIFT);
  EXPECT_EQ(Texts("x->y::z.*w...v"), "x -> y :: z .* w ... v");
  EXPECT_EQ(Texts("a&&b||c!=d==e<=f>=g"), "a && b || c != d == e <= f >= g");
  EXPECT_EQ(Texts("##x#y$z\\"), "## x # y $ z \\");
  // With no spaces at all, the split depends wholly on taking the longest match at each position.
  EXPECT_EQ(Texts("++--+=-=*=/=%=&=|=^=<<="), "++ -- += -= *= /= %= &= |= ^= <<=");
  // Every one of the 52 has its own number, from 1 in table order.
  const char* all[] = {">>=", "<<=", "...", "##", "&&", "||", ">=", "<=", "==", "!=", "*=", "/=", "%=",
                       "+=",  "-=",  "++",  "--", "&=", "|=", "^=", ">>", "<<", "->", "::", ".*", "*",
                       "/",   "%",   "+",   "-",  "=",  "&",  "|",  "^",  "~",  "!",  ">",  "<",  ".",
                       ",",   ";",   ":",   "?",  "(",  ")",  "{",  "}",  "[",  "]",  "\\", "#",  "$"};
  // The spaces keep each mark apart from anything that could lengthen it. Longer marks stand
  // before their own prefixes: >>= is 1, >> is 21 and > is 37.
  for (int i = 0; i < 52; i++) {
    const auto tokens = ReadAll(std::string(" ") + all[i] + " ");
    ASSERT_EQ(tokens.size(), 1u) << all[i];
    EXPECT_EQ(tokens[0].subtype, i + 1) << all[i];
    // The reverse lookup, from number to text, must agree with the number the reader gave. It uses
    // the script that ReadAll has just left in place.
    EXPECT_STREQ(Lex_PunctuationText(script, i + 1), all[i]);
  }
  // A number that no entry has gives a fixed text, not a null pointer, so it can go straight into
  // a message.
  EXPECT_STREQ(Lex_PunctuationText(script, 99), "unkown punctuation");
}

TEST_F(BotLibLexer, CommentsAndLines) {
  const auto tokens = ReadAll("x // comment\ny /* a\nb */ z\n\n\nw");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[1].line, 2);
  EXPECT_EQ(tokens[1].linesCrossed, 1);
  EXPECT_EQ(tokens[2].line, 3);
  EXPECT_EQ(tokens[3].line, 6);
  EXPECT_EQ(tokens[3].linesCrossed, 3);
  // An unterminated block comment ends the script quietly.
  EXPECT_EQ(Texts("a /* never closed"), "a");
  EXPECT_EQ(host.Printed(), "");
  // A slash that starts no comment is punctuation; /*/ does not close.
  EXPECT_EQ(Texts("a / b /*/ c */ d"), "a / b d");
  // Bytes from 0x80 up are white space.
  EXPECT_EQ(Texts("a\xE9" "b\x80\xff" "c"), "a b c");
}

TEST_F(BotLibLexer, Escapes) {
  // Digits after a backslash are decimal here, not octal as in C: \65 is the letter A, code 65.
  // After \x they are hexadecimal, so \x41 is the same letter.
  struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"\"\\x41\"", "\"A\""},        {"\"\\65\"", "\"A\""},         {"\"a\\tb\"", "\"a\tb\""},
      {"\"\\n\\r\\v\\b\\f\\a\"", "\"\n\r\v\b\f\a\""}, {"\"\\\\\\'\\\"\\?\"", "\"\\'\"?\""},
      {"\"\\x7a\"", "\"z\""},
  };
  for (const auto& c : cases) {
    const auto tokens = ReadAll(c.text);
    ASSERT_EQ(tokens.size(), 1u) << c.text;
    EXPECT_STREQ(tokens[0].text, c.value) << c.text;
  }
  host.ClearPrints();
  auto tokens = ReadAll("\"\\300\"");
  ASSERT_EQ(tokens.size(), 1u);
  // Decimal 300 does not fit a byte and is held at 255. The first character of the text is the
  // quote, so the value is at index 1, and the cast is needed because plain char may be signed.
  EXPECT_EQ(static_cast<unsigned char>(tokens[0].text[1]), 255);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_WARNING), "file test.txt, line 1: too large value in escape character\n");
  // A long \x run saturates instead of overflowing.
  host.ClearPrints();
  tokens = ReadAll("\"\\x" + std::string(500, 'f') + "\"");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(tokens[0].text[1]), 255);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_WARNING), "file test.txt, line 1: too large value in escape character\n");
  tokens = ReadAll("\"\\" + std::string(500, '9') + "\"");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(tokens[0].text[1]), 255);
  // An unknown escape yields a 0 character, and the letter is read as an ordinary one.
  host.ClearPrints();
  tokens = ReadAll("\"a\\qb\"");
  ASSERT_EQ(tokens.size(), 1u);
  // A C string comparison would stop at the 0 character, so five characters are compared by
  // length: the quote, a, 0, q and b.
  EXPECT_EQ(std::string(tokens[0].text, 5), std::string("\"a\0qb", 5));
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: unknown escape char\n");
  // Without escapes a backslash is an ordinary character.
  EXPECT_EQ(Texts("\"a\\nb\"", LEX_NO_ESCAPES), "\"a\\nb\"");
}

TEST_F(BotLibLexer, StringJoining) {
  // Joining drops the closing quote of the first piece and the opening quote of the next. White
  // space and comments between them do not prevent it, but both pieces must use the same kind of
  // quote.
  EXPECT_EQ(Texts("\"ab\" \"cd\""), "\"abcd\"");
  EXPECT_EQ(Texts("\"ab\" // c\n /* d */ \"cd\" x"), "\"abcd\" x");
  EXPECT_EQ(Texts("\"ab\" \"cd\"", LEX_NO_STRING_JOIN), "\"ab\" \"cd\"");
  EXPECT_EQ(Texts("'a' 'b'"), "'ab'");
  EXPECT_EQ(Texts("\"a\" 'b'"), "\"a\" 'b'");
  // The line of what follows a string that was not joined is right.
  const auto tokens = ReadAll("\"a\"\n\nb");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1].line, 3);
}

TEST_F(BotLibLexer, StringErrors) {
  // A broken string gives no token at all, not a shortened one, and the read ends there.
  EXPECT_EQ(Texts("\"open"), "");
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: missing trailing quote\n");
  host.ClearPrints();
  EXPECT_EQ(Texts("\"ab\ncd\""), "");
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: newline inside string \"ab\n");
  // 1020 characters and the quotes fit; 1021 do not.
  host.ClearPrints();
  // With its quotes the longest string has 1022 characters, one less than the 1023 a name may
  // have.
  EXPECT_EQ(ReadAll("\"" + std::string(1020, 'a') + "\"").size(), 1u);
  EXPECT_EQ(host.Printed(), "");
  EXPECT_EQ(ReadAll("\"" + std::string(1021, 'a') + "\"").size(), 0u);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: string longer than MAX_TOKEN = 1024\n");
  // Joined pieces count together.
  host.ClearPrints();
  // Each piece of 600 would fit alone, but the joined text of 1200 does not.
  EXPECT_EQ(ReadAll("\"" + std::string(600, 'a') + "\" \"" + std::string(600, 'b') + "\"").size(), 0u);
  EXPECT_NE(host.PrintedAt(BOTLIB_PRINT_ERROR).find("string longer than MAX_TOKEN"), std::string::npos);
}

TEST_F(BotLibLexer, LengthLimits) {
  // A name of 1023 characters and its closing 0 fill MAX_TOKEN exactly.
  EXPECT_EQ(ReadAll(std::string(1023, 'n')).size(), 1u);
  EXPECT_EQ(host.Printed(), "");
  EXPECT_EQ(ReadAll(std::string(1024, 'n')).size(), 0u);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: name longer than MAX_TOKEN = 1024\n");
  host.ClearPrints();
  // Decimal numbers stop one character earlier than names, at 1022.
  EXPECT_EQ(ReadAll(std::string(1022, '1')).size(), 1u);
  EXPECT_EQ(ReadAll(std::string(1023, '1')).size(), 0u);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: number longer than MAX_TOKEN = 1024\n");
  host.ClearPrints();
  // The prefix counts: 0x and 1021 digits make 1023 characters, which fit, and one more digit does
  // not.
  EXPECT_EQ(ReadAll("0x" + std::string(1021, 'f')).size(), 1u);
  EXPECT_EQ(ReadAll("0x" + std::string(1022, 'f')).size(), 0u);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR),
            "file test.txt, line 1: hexadecimal number longer than MAX_TOKEN = 1024\n");
  host.ClearPrints();
  EXPECT_EQ(ReadAll("0b" + std::string(1022, '1')).size(), 0u);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR),
            "file test.txt, line 1: binary number longer than MAX_TOKEN = 1024\n");
  host.ClearPrints();
  EXPECT_EQ(ReadAll(std::string(1024, '@'), LEX_PRIMITIVE).size(), 0u);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR),
            "file test.txt, line 1: primitive token longer than MAX_TOKEN = 1024\n");
}

TEST_F(BotLibLexer, PrimitivesAndUnreadable) {
  // In this mode a token runs on to white space or a semicolon, so ab+c stays whole with type 0
  // and the semicolon stands alone. Strings and numbers are still recognised as such.
  const auto tokens = ReadAll("ab+c;d \"s t\" 12", LEX_PRIMITIVE);
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_STREQ(tokens[0].text, "ab+c");
  EXPECT_EQ(tokens[0].type, 0);
  EXPECT_STREQ(tokens[1].text, ";");
  EXPECT_STREQ(tokens[2].text, "d");
  EXPECT_EQ(tokens[3].type, TOKEN_STRING);
  EXPECT_EQ(tokens[4].type, TOKEN_NUMBER);
  host.ClearPrints();
  // The @ matches no kind of token, so the read ends and b is not reached.
  EXPECT_EQ(Texts("a @ b"), "a");
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: can't read token\n");
  host.ClearPrints();
  // The flag silences the message but does not let the reader go past the bad character.
  EXPECT_EQ(Texts("a @ b", LEX_NO_ERRORS), "a");
  EXPECT_EQ(host.Printed(), "");
}

TEST_F(BotLibLexer, CheckingReaders) {
  Load("{ name 12 - 3.5 - 7 x");
  EXPECT_EQ(Lex_ExpectString(script, "{"), 1);
  // A failed check leaves the token unread, which is why the next call still finds name.
  EXPECT_EQ(Lex_CheckString(script, "other"), 0);
  lex_token_t token;
  // Subtype 0 asks nothing of the subtype: the name's own is 4, its length, and it still matches.
  EXPECT_EQ(Lex_CheckType(script, TOKEN_NAME, 0, &token), 1);
  EXPECT_STREQ(token.text, "name");
  // For numbers the subtype is a set of wanted bits, and 12 has both of them.
  EXPECT_EQ(Lex_ExpectType(script, TOKEN_NUMBER, NUMBER_INTEGER | NUMBER_DECIMAL, &token), 1);
  // The lexer gives the minus as a token of its own, and the signed readers put it together with
  // the number that follows.
  EXPECT_FLOAT_EQ(Lex_ReadSignedFloat(script), -3.5f);
  EXPECT_EQ(Lex_ReadSignedInt(script), -7);
  host.ClearPrints();
  // Unlike a check, a failed expect uses up the token: x is gone afterwards, so the next call
  // finds the end of the script.
  EXPECT_EQ(Lex_ExpectType(script, TOKEN_NUMBER, 0, &token), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: expected a number, found x\n");
  host.ClearPrints();
  EXPECT_EQ(Lex_ExpectString(script, "}"), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: couldn't find expected }\n");

  Load("3 ) 1.5");
  host.ClearPrints();
  EXPECT_EQ(Lex_ExpectType(script, TOKEN_NUMBER, NUMBER_HEX | NUMBER_LONG, &token), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: expected hex long, found 3\n");
  host.ClearPrints();
  // For punctuation the subtype is one exact number, not a set of bits.
  EXPECT_EQ(Lex_ExpectType(script, TOKEN_PUNCT, P_PARENTHESESOPEN, &token), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: expected (, found )\n");
  host.ClearPrints();
  EXPECT_EQ(Lex_ReadSignedInt(script), 1);  // the int part of a float number
  // A result of 0 can be a value or a failure, and here the printed error is what tells them
  // apart.
  EXPECT_EQ(Lex_ReadSignedInt(script), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: couldn't read expected token\n");

  Load("a b c target d");
  // The token searched for is consumed as well, so d comes next.
  EXPECT_EQ(Lex_SkipUntilString(script, "target"), 1);
  EXPECT_EQ(Lex_ExpectString(script, "d"), 1);
  EXPECT_EQ(Lex_SkipUntilString(script, "never"), 0);

  Load("  xx  hello");
  // This search compares characters, not tokens. It finds hell inside hello and stops in front of
  // it, so the full word can still be read.
  EXPECT_EQ(Lex_SkipToString(script, "hell"), 1);
  EXPECT_EQ(Lex_ExpectString(script, "hello"), 1);
}

TEST_F(BotLibLexer, UnreadAndReset) {
  Load("one two");
  lex_token_t token;
  ASSERT_EQ(Lex_ReadToken(script, &token), 1);
  // Puts the same token back, so one is read a second time.
  Lex_UnreadLast(script);
  ASSERT_EQ(Lex_ReadToken(script, &token), 1);
  EXPECT_STREQ(token.text, "one");
  lex_token_t other = token;
  snprintf(other.text, sizeof(other.text), "zero");
  // The token handed back need not come from the script: zero is delivered first, and then reading
  // goes on with two.
  Lex_UnreadToken(script, &other);
  ASSERT_EQ(Lex_ReadToken(script, &token), 1);
  EXPECT_STREQ(token.text, "zero");
  ASSERT_EQ(Lex_ReadToken(script, &token), 1);
  EXPECT_STREQ(token.text, "two");
  EXPECT_EQ(Lex_ReadToken(script, &token), 0);
  EXPECT_EQ(Lex_AtEnd(script), 1);
  Lex_Reset(script);
  ASSERT_EQ(Lex_ReadToken(script, &token), 1);
  EXPECT_STREQ(token.text, "one");
}

TEST_F(BotLibLexer, CharLiterals) {
  Load("'a' '\\n' 'abc' x");
  lex_token_t token;
  ASSERT_EQ(Lex_ReadCharLiteral(script, &token), 1);
  EXPECT_STREQ(token.text, "'a'");
  // The subtype holds the character's code after escapes are resolved, so \n gives a newline.
  EXPECT_EQ(token.subtype, 'a');
  ASSERT_EQ(Lex_ReadCharLiteral(script, &token), 1);
  EXPECT_EQ(token.subtype, '\n');
  host.ClearPrints();
  ASSERT_EQ(Lex_ReadCharLiteral(script, &token), 1);
  EXPECT_STREQ(token.text, "'a'");
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_WARNING), "file test.txt, line 1: too many characters in literal, ignored\n");
  // All of 'abc' was consumed although just its first character was kept, so x follows.
  ASSERT_EQ(Lex_ReadToken(script, &token), 1);
  EXPECT_STREQ(token.text, "x");
  Load("'");
  host.ClearPrints();
  EXPECT_EQ(Lex_ReadCharLiteral(script, &token), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file test.txt, line 1: end of file before trailing '\n");
}

TEST_F(BotLibLexer, Quotes) {
  char text[16];
  snprintf(text, sizeof(text), "\"abc\"");
  // Strips in place, and a text without the quotes comes through unchanged, as the last case
  // shows.
  Lex_StripDoubleQuotes(text);
  EXPECT_STREQ(text, "abc");
  snprintf(text, sizeof(text), "'x'");
  Lex_StripSingleQuotes(text);
  EXPECT_STREQ(text, "x");
  snprintf(text, sizeof(text), "plain");
  Lex_StripDoubleQuotes(text);
  EXPECT_STREQ(text, "plain");
}

TEST_F(BotLibLexer, FilesThroughTheHostAndTheBaseFolder) {
  host.files["botfiles/items.c"] = "alpha beta";
  // The host has the file under botfiles, so the bare name is not found until the base folder is
  // set.
  EXPECT_EQ(Lex_LoadFile("items.c"), nullptr);
  Lex_SetBaseFolder("botfiles");
  script = Lex_LoadFile("items.c");
  ASSERT_NE(script, nullptr);
  // The script keeps the name it was asked for, without the base folder, and messages show that
  // name.
  EXPECT_STREQ(script->name, "items.c");
  lex_token_t token;
  ASSERT_EQ(Lex_ReadToken(script, &token), 1);
  EXPECT_STREQ(token.text, "alpha");
  EXPECT_EQ(host.LiveFiles(), 0) << "the file is closed once read";
  // A path longer than a game path names no file.
  const std::string longName(70, 'x');
  // The file does exist, so a null result can come from the length alone: 9 characters of folder
  // and 70 of name make 79.
  host.files["botfiles/" + longName] = "x";
  EXPECT_EQ(Lex_LoadFile(longName.c_str()), nullptr);
}

TEST_F(BotLibLexer, ChainsForOwnTables) {
  // The shortest mark stands first on purpose, since the longest match must win whatever the
  // table's order. The null entry ends the table, and being static it outlives the script, which
  // TearDown frees after the test body has returned.
  static const lex_punct_t table[] = {{"=", 1}, {"==>", 2}, {"==", 3}, {nullptr, 0}};
  Load("a==>b==c=d");
  Lex_SetPunctuations(script, table);
  std::string texts;
  lex_token_t token;
  while (Lex_ReadToken(script, &token)) {
    texts += std::string(token.text) + "/" + std::to_string(token.subtype) + " ";
  }
  // Marks carry the numbers given in the table, while the names show 1, their length.
  EXPECT_EQ(texts, "a/1 ==>/2 b/1 ==/3 c/1 =/1 d/1 ");
}

}  // namespace
}  // namespace test
