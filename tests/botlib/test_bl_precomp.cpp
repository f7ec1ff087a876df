// The precompiler: defines and their expansion, conditional blocks, expressions, includes,
// the evaluation directives, global defines, builtins, and the faults that hostile scripts
// could reach (defines expanding each other, integer traps, long pastes).
#include <cstring>

#include "botlib/bl_precomp_local.h"
#include "precomp_fixture.h"

namespace test {
namespace {

using BotLibPrecomp = BotLibPrecompTest;

// Runs small scripts through the precompiler and compares the tokens that come out and the
// messages the host collected. Most tests go through the fixture's Run, which gives the tokens,
// their joined texts and whether the end was reached, or through Texts for the joined line alone.
// Global defines and the lexer's base folder lie outside a single source and reach what is opened
// after them. Tests that need the reader calls themselves load a source and free it, and the
// handle tests go through the api table as a host module would.
TEST_F(BotLibPrecomp, ExpansionCases) {
  // Commas inside nested parentheses do not split arguments, so f(1,2) is one. A result is scanned
  // again: CAT(x,y) pastes to xy, which then expands to 5, and G becomes F, which takes the (3)
  // after it. Pasting two strings drops the inner quotes. A directive is also recognised in the
  // middle of a line.
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"#define ADD(a,b) a+b\nADD(1,(2))", "1 + ( 2 )"},
      {"#define ADD(a,b) a+b\nADD((1),2)", "( 1 ) + 2"},
      {"#define ADD(a,b) a+b\nADD(f(1,2),3)", "f ( 1 , 2 ) + 3"},
      {"#define STR(x) #x\nSTR(a b)", "\"ab\""},
      {"#define STR(x) #x\nSTR(12)", "\"12\""},
      {"#define CAT(a,b) a##b\nCAT(x,1)", "x1"},
      {"#define CAT(a,b) a##b\nCAT(x,y)", "xy"},
      {"#define CAT3(a,b,c) a##b##c\nCAT3(p,q,2)", "pq2"},
      {"#define JOIN(a,b) a##b\nJOIN(\"ab\",\"cd\")", "\"abcd\""},
      {"#define X 1\n#define Y X+X\nY", "1 + 1"},
      {"#define CAT(a,b) a##b\n#define xy 5\nCAT(x,y)", "5"},
      {"#define F(x) [x]\n#define G F\nG(3)", "[ 3 ]"},
      {"#define ONE 1\n#undef ONE\nONE", "ONE"},
      {"#define A(x) x\nA(  \n  7 )", "7"},
      {"#define LONG a \\\n b\nLONG c", "a b c"},
      {"#define E()x\nE", "x"},
      {"a #define B 2\n B", "a 2"},
  };
  for (const auto& c : cases) {
    host.ClearPrints();
    EXPECT_EQ(Texts(c.text), c.expected) << c.text;
    // Checked for each case, since a wrong expansion could still happen to give the right text.
    EXPECT_EQ(Errors(), "") << c.text;
  }
  auto r = Run("#define STR(x) #x\nSTR(a b)");
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].type, TOKEN_STRING);
  r = Run("#define CAT(a,b) a##b\nCAT(x,1)");
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].type, TOKEN_NAME);
  // A pasted token is classified afresh: x1 is a name, and its subtype is its new length, 2.
  EXPECT_EQ(r.tokens[0].subtype, 2);
}

TEST_F(BotLibPrecomp, Conditions) {
  // Directives in a skipped block are not carried out, so its #error, its missing include and its
  // division by zero stay silent. Nested conditions are still followed: the inner #if 1 under #if
  // 0 stays skipped, and its #endif does not close the outer block. A skipped string does not join
  // the one after the block.
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"#if 1\nA\n#elif 1\nB\n#endif", "A B"},  // earlier branches are not consulted
      {"#if 0\nA\n#else\nB\n#endif", "B"},
      {"#if 1\nA\n#else\nB\n#endif", "A"},
      {"#if 0\nA\n#elif 1\nB\n#else\nC\n#endif", "B"},
      {"#if 2+3*4 == 14\nyes\n#endif", "yes"},
      {"#if (2+3)*4 == 20 && !0\nyes\n#endif", "yes"},
      {"#define D\n#ifdef D\nin\n#endif\n#ifndef D\nout\n#endif", "in"},
      {"#ifdef NOPE\nin\n#else\nout\n#endif", "out"},
      {"#if defined(D) || defined E\nno\n#else\nyes\n#endif", "yes"},
      {"#if 0\n#if 1\nA\n#endif\nB\n#endif\nC", "C"},
      {"#if 0\n#error never\n#line 5\n#pragma x\n#include \"none.h\"\n#define Q(x) #x\n#frob\n#endif\nok", "ok"},
      {"#if 0\n$evalint(1/0)\n#endif\nok", "ok"},
      {"#if 0\n\"skipped\"\n#endif\n\"kept\"", "\"kept\""},
  };
  for (const auto& c : cases) {
    host.ClearPrints();
    const auto r = Run(c.text);
    EXPECT_EQ(r.texts, c.expected) << c.text;
    // The texts alone cannot show whether reading finished or stopped at a fault, and atEnd does.
    EXPECT_TRUE(r.atEnd) << c.text;
    EXPECT_EQ(Errors(), "") << c.text;
  }
}

TEST_F(BotLibPrecomp, EvaluationResults) {
  // A negative result comes out as two tokens, a minus and the magnitude. Division cuts towards
  // zero, so -7/2 is -3 and -7%3 is -1. Integers have 64 bits: (1<<62)*2 wraps to the lowest
  // value. Float results are written with two decimals. #eval ends with its line, while $evalint
  // reads to its closing parenthesis and may span lines.
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"#eval 3-5", "- 2"},
      {"#eval 1 ? 2 : 3", "2"},
      {"#eval 0 ? 2 : 3", "3"},
      {"#eval 7/2", "3"},
      {"#eval -7/2", "- 3"},
      {"#eval -7%3", "- 1"},
      {"#eval 1<<40", "1099511627776"},
      {"#eval 2147483647+1", "2147483648"},
      {"#eval ((1<<62)*2)", "- 9223372036854775808"},  // 64 bits, wrapping
      {"#eval (1<<63)/-1", "- 9223372036854775808"},  // no trap
      {"#eval (1<<63)%-1", "0"},
      {"#eval -16>>2", "- 4"},
      {"#eval ~0", "- 1"},
      {"#eval !5 + !0", "1"},
      {"#eval 6&3|8^1", "11"},
      {"#eval 3 > 2 == 1 < 2", "1"},
      {"$evalint(2*(3+4))", "14"},
      {"$evalint(\n1 +\n2)", "3"},
      {"#evalfloat 1.5*3", "4.50"},
      {"#evalfloat 0.5-2", "- 1.50"},
      {"#evalfloat 1/0.5", "2.00"},  // a fraction is no zero divisor
      {"$evalfloat(7/2)", "3.50"},
      {"#define N 4\n#eval N*N", "16"},
  };
  for (const auto& c : cases) {
    host.ClearPrints();
    EXPECT_EQ(Texts(c.text), c.expected) << c.text;
    EXPECT_EQ(Errors(), "") << c.text;
  }
  const auto r = Run("#eval 3-5");
  ASSERT_EQ(r.tokens.size(), 2u);
  EXPECT_EQ(r.tokens[0].type, TOKEN_PUNCT);
  EXPECT_EQ(r.tokens[0].subtype, P_SUB);
  EXPECT_EQ(r.tokens[1].subtype, 0x3008);
  // The sign lives in the minus token alone, so both number fields hold the plain 2.
  EXPECT_EQ(r.tokens[1].intValue, 2u);
  EXPECT_EQ(r.tokens[1].floatValue, 2.0f);
  const auto f = Run("#evalfloat 2.25");
  ASSERT_EQ(f.tokens.size(), 1u);
  EXPECT_EQ(f.tokens[0].subtype, 0x2808);
  EXPECT_EQ(f.tokens[0].floatValue, 2.25f);
  // A float result fills the integer field too, with the fraction cut off: 2.25 gives 2.
  EXPECT_EQ(f.tokens[0].intValue, 2u);
}

TEST_F(BotLibPrecomp, ExpressionErrors) {
  // One evaluator serves all these directives, so #evalfloat 1/0.0 reports a division by zero in
  // #if/#elif as well.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"#if 10/0", "divide by zero in #if/#elif\n"},
      {"#if 10%0", "divide by zero in #if/#elif\n"},
      {"#evalfloat 1/0.0", "divide by zero in #if/#elif\n"},
      {"#if", "no value after #if/#elif"},
      {"#if FOO", "can't evaluate FOO, not defined"},
      {"#if \"s\"", "can't evaluate \"s\""},
      {"#if 1 2", "syntax error in #if/#elif"},
      {"#if (1", "too many ( in #if/#elif"},
      {"#if 1)", "too many ) in #if/#elsif"},
      {"#if 1 +", "trailing operator in #if/#elif"},
      {"#if 1 * * 2", "operator * after operator in #if/#elif"},
      {"#if 1 = 2", "invalid operator = in #if/#elif"},
      {"#if -(1)", "misplaced minus sign in #if/#elif"},
      {"#if 1 !", "! or ~ after value in #if/#elif"},
      {"#if defined", "defined without name in #if/#elif"},
      {"#if defined(X", "defined without ) in #if/#elif"},
      {"#if 1 : 2", ": without ? in #if/#elif"},
      {"#evalfloat 4 >> 1", "illigal operator >> on floating point operands\n"},
      {"$evalint 1", "no leading ( after $evalint/$evalfloat"},
      {"$evalint(", "nothing to evaluate"},
  };
  // (A directive's line is read up to the next line's first token, so an error there names
  // that next line: the cases end with their directive.)
  for (const auto& c : cases) {
    host.ClearPrints();
    Run(c.text);
    // The whole output is compared, so each case must give one message and no more. Where the
    // table's text ends with a newline the message brings its own, and the one added here comes on
    // top.
    EXPECT_EQ(Errors(), std::string("file test.c, line 1: ") + c.error + "\n") << c.text;
  }
  // At most 64 values and 64 operators.
  std::string many = "#if 0";
  // The first 0 and 70 further terms make 71 values, past the limit of 64.
  for (int i = 0; i < 70; i++) {
    many += "+1";
  }
  host.ClearPrints();
  Run(many);
  EXPECT_EQ(Errors(), "file test.c, line 1: out of value space\n\n");
}

TEST_F(BotLibPrecomp, DirectiveErrors) {
  // The level belongs to the case: a fault that merely gets a warning, such as a redefinition,
  // must not turn up as an error. #error shows just the first token after it, so "stop here" is
  // reported as "stop".
  struct {
    const char* text;
    const char* message;
    int level;
  } cases[] = {
      {"#endif", "misplaced #endif", BOTLIB_PRINT_ERROR},
      {"#else", "misplaced #else", BOTLIB_PRINT_ERROR},
      {"#if 1\n#else\n#else\n#endif", "#else after #else", BOTLIB_PRINT_ERROR},
      {"#if 1\n#else\n#elif 1\n#endif", "misplaced #elif", BOTLIB_PRINT_ERROR},
      {"#line 3", "#line directive not supported", BOTLIB_PRINT_ERROR},
      {"#error stop here", "#error directive: stop", BOTLIB_PRINT_ERROR},
      {"#pragma once\nx", "#pragma directive not supported", BOTLIB_PRINT_WARNING},
      {"#frob", "unknown precompiler directive frob", BOTLIB_PRINT_ERROR},
      {"$frob", "unknown precompiler directive frob", BOTLIB_PRINT_ERROR},
      {"#", "found # without name", BOTLIB_PRINT_ERROR},
      {"#\nx", "found # at end of line", BOTLIB_PRINT_ERROR},
      {"#define", "#define without name", BOTLIB_PRINT_ERROR},
      {"#define 3 x", "expected name after #define, found 3", BOTLIB_PRINT_ERROR},
      {"#define F(", "expected define parameter", BOTLIB_PRINT_ERROR},
      {"#define F(a", "define parameters not terminated", BOTLIB_PRINT_ERROR},
      {"#define F(a;", "define not terminated", BOTLIB_PRINT_ERROR},
      {"#define F(1)", "invalid define parameter", BOTLIB_PRINT_ERROR},
      {"#define F(a,a)", "two the same define parameters", BOTLIB_PRINT_ERROR},
      {"#define F ## a", "define with misplaced ##", BOTLIB_PRINT_ERROR},
      {"#define F a ##", "define with misplaced ##", BOTLIB_PRINT_ERROR},
      {"#define F a F b\nF", "recursive define (removed recursion)", BOTLIB_PRINT_ERROR},
      {"#define A 1\n#define A 2", "redefinition of A", BOTLIB_PRINT_WARNING},
      {"#undef", "undef without name", BOTLIB_PRINT_ERROR},
      {"#undef 4", "expected name, found 4", BOTLIB_PRINT_ERROR},
      {"#ifdef", "#ifdef without name", BOTLIB_PRINT_ERROR},
      {"#ifndef 5", "expected name after #ifndef, found 5", BOTLIB_PRINT_ERROR},
      {"#if 1\nx", "missing #endif", BOTLIB_PRINT_WARNING},
      {"#define F(a) a\nF", "define F missing parms", BOTLIB_PRINT_ERROR},
      {"#define F(a) a\nF(1,2)", "define F has too many parms", BOTLIB_PRINT_WARNING},
      {"#define F(a) a\nF(1", "define F incomplete", BOTLIB_PRINT_ERROR},
      {"#define F(a,b) a\nF(1)", "too few define parms", BOTLIB_PRINT_WARNING},
      {"#define F(a,b) a\nF(,1)", "too many comma's", BOTLIB_PRINT_WARNING},
      {"#define S(x) # y\nS(1)", "stringizing operator without define parameter", BOTLIB_PRINT_WARNING},
      {"#include", "#include without file name", BOTLIB_PRINT_ERROR},
      {"#include 5", "#include without file name", BOTLIB_PRINT_ERROR},
      {"#include \"none.h\"", "file none.h not found", BOTLIB_PRINT_ERROR},
      {"#include <none.h", "#include missing trailing >", BOTLIB_PRINT_WARNING},
      {"#include <>", "#include without file name between < >", BOTLIB_PRINT_ERROR},
  };
  for (const auto& c : cases) {
    host.ClearPrints();
    Run(c.text);
    // Searches instead of comparing everything, because one bad script may print more than one
    // message. The colon before and the newline after pin down the full message, whatever file and
    // line it names.
    EXPECT_NE(host.PrintedAt(c.level).find(std::string(": ") + c.message + "\n"), std::string::npos)
        << c.text << "\n" << host.Printed();
  }
  // A #define whose body is empty ends the read where it is used.
  const auto r = Run("#define EMPTY\na EMPTY b");
  EXPECT_EQ(r.texts, "a");
  EXPECT_FALSE(r.atEnd);
}

TEST_F(BotLibPrecomp, StringsJoinAcrossExpansions) {
  // (A string right after a define's line would join the define's last string: the lexer
  // joins strings across lines.)
  EXPECT_EQ(Texts("#define S \"b\"\nx \"a\" S \"c\" x"), "x \"abc\" x");
  EXPECT_EQ(Errors(), "");
  const std::string half(510, 'x');
  host.ClearPrints();
  // 510 + 510 characters join into 1022 with the quotes; one more does not fit.
  EXPECT_EQ(Run("#define S \"" + half + "\"\nx \"" + half + "\" S").tokens.size(), 2u);
  EXPECT_EQ(Errors(), "");
  const auto r = Run("#define S \"" + half + "x\"\nx \"" + half + "\" S");
  // One token, the x before the string: the string of 511 + 510 + 2 = 1023 characters is refused
  // as a whole, not cut.
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(Errors(), "file test.c, line 2: string longer than MAX_TOKEN 1024\n\n");
}

TEST_F(BotLibPrecomp, LongStringRunsDoNotRecurse) {
  // A long run of strings that only the precompiler can join: each comes from a define.
  std::string text = "#define E \"\"\n";
  for (int i = 0; i < 200000; i++) {
    text += "E ";
  }
  const auto r = Run(text + "end");
  // All 200000 empty strings fold into one. Joining them with a nested call for each would need
  // stack in step with the length of the run.
  EXPECT_EQ(r.texts, "\"\" end");
}

// ---- faults fixed

TEST_F(BotLibPrecomp, DefinesThatExpandEachOtherStop) {
  // The cases fail in different ways if nothing stops them: the first goes round for ever, the
  // second adds tokens each round, and the third doubles them, so 20 rounds would already mean
  // about a million. The last one goes round through parameters.
  for (const char* text : {"#define A B\n#define B A\nA x", "#define A B y\n#define B A z\nA",
                           "#define A B B\n#define B A A\nA", "#define F(x) G(x)\n#define G(x) F(x)\nF(1)"}) {
    host.ClearPrints();
    const auto r = Run(text);
    EXPECT_NE(Errors().find("recursive define\n"), std::string::npos) << text;
    // The exact count is left open. The bound shows that expansion stops early even where each
    // round doubles the tokens.
    EXPECT_LT(r.tokens.size(), 2000u) << text;
  }
  // The same inside an #if line.
  host.ClearPrints();
  Run("#define A B\n#define B A\n#if A\n#endif");
  EXPECT_NE(Errors().find("recursive define\n"), std::string::npos);
  // Deep but finite nesting still expands.
  std::string nested = "#define F(x) x\n";
  std::string call = "1";
  // Wraps the call from the inside out: after two turns it is F(F(1)), after the loop it is 100
  // levels deep. The guard against recursion must not take this for a define that expands itself.
  for (int i = 0; i < 100; i++) {
    call = "F(" + call + ")";
  }
  host.ClearPrints();
  EXPECT_EQ(Texts(nested + call), "1");
  EXPECT_EQ(Errors(), "");
}

TEST_F(BotLibPrecomp, PastingPastATokenFails) {
  const std::string a(600, 'a');
  const std::string b(600, 'b');
  host.ClearPrints();
  const auto r = Run("#define CAT(x,y) x##y\nCAT(" + a + "," + b + ") after");
  // The failed paste ends the read, so not even the word after it comes out.
  EXPECT_EQ(r.tokens.size(), 0u);
  // The message quotes the long names, so just its start is compared: 33 characters of fixed text
  // and the first 20 letters make 53.
  EXPECT_EQ(Errors().substr(0, 53), "file test.c, line 2: can't merge " + a.substr(0, 20));
  // 1023 characters still paste.
  host.ClearPrints();
  // 1000 + 23 = 1023 characters, which with the closing 0 fill a token of 1024.
  const auto ok = Run("#define CAT(x,y) x##y\nCAT(" + std::string(1000, 'a') + "," + std::string(23, 'b') + ")");
  ASSERT_EQ(ok.tokens.size(), 1u);
  EXPECT_EQ(strlen(ok.tokens[0].text), 1023u);
  // Stringizing past a token fails too.
  host.ClearPrints();
  // The two quotes count: 1022 letters become 1024 characters, which leaves no room for the
  // closing 0.
  Run("#define S(x) #x\nS(" + std::string(1022, 'c') + ")");
  EXPECT_EQ(Errors(), "file test.c, line 2: can't stringize tokens\n");
  host.ClearPrints();
  // Two numbers do not paste, though a name and a number do, as CAT(x,1) shows above.
  Run("#define CAT(x,y) x##y\nCAT(1,2)");
  EXPECT_EQ(Errors(), "file test.c, line 2: can't merge 1 with 2\n");
}

// ---- includes, defines from text, builtins

TEST_F(BotLibPrecomp, Includes) {
  // b.h lies at the top, not in inc, so an include is found without the folder of the file that
  // names it.
  host.files["inc/a.h"] = "from_a\n#include \"b.h\"\nafter_b";
  host.files["b.h"] = "#if 1\nfrom_b";  // its open condition ends with it
  host.files["sub/c.h"] = "from_c";
  host.files["self.h"] = "s1\n#include \"self.h\"\ns2";
  host.ClearPrints();
  // Separators are brought into one form before the lookup: two backslashes in the script find
  // inc/a.h, and the double slash further down finds sub/c.h.
  EXPECT_EQ(Texts("#include \"inc\\\\a.h\"\nmain"), "from_a from_b after_b main");
  // A condition cannot reach past the file that opened it. The open #if is dropped with a warning
  // when b.h ends, and after_b is read as usual.
  EXPECT_EQ(Warnings(), "file b.h, line 2: missing #endif\n");
  EXPECT_EQ(Texts("#include <sub/c.h>\nx"), "from_c x");
  EXPECT_EQ(Texts("#include \"sub//c.h\""), "from_c");
  host.ClearPrints();
  // The second include of self.h is refused, but the first goes on, so s2 still arrives.
  EXPECT_EQ(Texts("#include \"self.h\"\nend"), "s1 s2 end");
  EXPECT_EQ(Errors(), "file self.h, line 2: self.h recursively included\n");
  // A failing include abandons what it opened and the reader below carries on.
  host.files["bad.h"] = "#if 1\nok @ lost";
  host.ClearPrints();
  const auto r = Run("#include \"bad.h\"\nnext");
  // The @ cannot be read, so the rest of bad.h, with lost in it, is given up. The token before it
  // is kept, and next comes from the main text.
  EXPECT_EQ(r.texts, "ok next");
  EXPECT_NE(Warnings().find("missing #endif"), std::string::npos);
}

TEST_F(BotLibPrecomp, GlobalDefinesReachLaterSources) {
  // The text is what would follow #define on a line, with or without parameters. It applies to
  // sources loaded afterwards, and each Texts call below loads a new one.
  EXPECT_EQ(Precomp_AddGlobalDefine("LEVEL 3"), 1);
  EXPECT_EQ(Precomp_AddGlobalDefine("TWICE(x) x x"), 1);
  EXPECT_EQ(Texts("LEVEL TWICE(a)"), "3 a a");
  // A newer definition of a name replaces the older one.
  EXPECT_EQ(Precomp_AddGlobalDefine("LEVEL 4"), 1);
  EXPECT_EQ(Texts("LEVEL"), "4");
  host.ClearPrints();
  EXPECT_EQ(Precomp_AddGlobalDefine("9 bad"), 0);
  // A define given as text has no file of its own, so its errors name *extern.
  EXPECT_NE(Errors().find("file *extern, line 1: expected name after #define, found 9"), std::string::npos);
  EXPECT_EQ(Precomp_RemoveGlobalDefine("LEVEL"), 1);
  // The second removal finds nothing, so LEVEL 4 took the place of LEVEL 3 and did not merely hide
  // it.
  EXPECT_EQ(Precomp_RemoveGlobalDefine("LEVEL"), 0);
  EXPECT_EQ(Texts("LEVEL"), "LEVEL");
  Precomp_RemoveAllGlobalDefines();
  EXPECT_EQ(Texts("TWICE(a)"), "TWICE ( a )");

  precomp_source_t* source = Precomp_LoadSourceMemory("ONLY", 4, "one.c");
  // A define can still be added after loading, as long as the name has not been read yet. It
  // belongs to this source alone.
  EXPECT_EQ(Precomp_AddDefineToSource(source, "ONLY here"), 1);
  lex_token_t token;
  ASSERT_EQ(Precomp_ReadToken(source, &token), 1);
  EXPECT_STREQ(token.text, "here");
  Precomp_FreeSource(source);
}

TEST_F(BotLibPrecomp, Builtins) {
  // The second argument switches the builtins on. The script has its names on the second line, so
  // __LINE__ must give 2.
  const auto r = Run("a\n__LINE__ __FILE__ __DATE__ __TIME__", true);
  // Five tokens, so the quoted date and time, though next to each other, are not joined.
  ASSERT_EQ(r.tokens.size(), 5u);
  EXPECT_STREQ(r.tokens[1].text, "2");
  EXPECT_EQ(r.tokens[1].type, TOKEN_NUMBER);
  EXPECT_EQ(r.tokens[1].intValue, 2u);
  EXPECT_STREQ(r.tokens[2].text, "test.c");
  const std::string date = r.tokens[3].text;
  // The values change from run to run, so just the shape is checked. Eleven characters and two
  // quotes make 13, and the opening quote shifts every position by one: the blanks stand at 4 and
  // 7.
  ASSERT_EQ(date.size(), 13u) << date;  // "Mmm dd yyyy"
  EXPECT_EQ(date[0], '"');
  EXPECT_EQ(date[4], ' ');
  EXPECT_EQ(date[7], ' ');
  const std::string time = r.tokens[4].text;
  // Eight characters and two quotes make 10, with the colons at 3 and 6.
  ASSERT_EQ(time.size(), 10u) << time;  // "hh:mm:ss"
  EXPECT_EQ(time[3], ':');
  EXPECT_EQ(time[6], ':');
  host.ClearPrints();
  Run("#define __LINE__ 5", true);
  EXPECT_EQ(Errors(), "file test.c, line 1: can't redefine __LINE__\n");
  host.ClearPrints();
  // Removing a builtin is a warning, whereas defining one anew is an error.
  Run("#undef __FILE__", true);
  EXPECT_EQ(Warnings(), "file test.c, line 1: can't undef __FILE__\n");
  // Without the builtins the names are plain.
  EXPECT_EQ(Texts("__LINE__"), "__LINE__");
}

TEST_F(BotLibPrecomp, CheckingReaders) {
  // The length is passed by hand and must match the text, which has 15 characters.
  precomp_source_t* source = Precomp_LoadSourceMemory("{ 12 name } x y", 15, "r.c");
  EXPECT_EQ(Precomp_ExpectTokenString(source, "{"), 1);
  lex_token_t token;
  // As in the lexer, a failed check leaves the token in place, so 12 is still there for the next
  // call.
  EXPECT_EQ(Precomp_CheckTokenType(source, TOKEN_NAME, 0, &token), 0);
  EXPECT_EQ(Precomp_ExpectTokenType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token), 1);
  EXPECT_EQ(Precomp_CheckTokenString(source, "}"), 0);
  EXPECT_EQ(Precomp_ExpectAnyToken(source, &token), 1);
  EXPECT_STREQ(token.text, "name");
  // The name was already consumed by the call before. Put back, it can be checked again by type.
  Precomp_UnreadLastToken(source);
  EXPECT_EQ(Precomp_CheckTokenType(source, TOKEN_NAME, 0, &token), 1);
  host.ClearPrints();
  EXPECT_EQ(Precomp_ExpectTokenType(source, TOKEN_PUNCT, P_BRACEOPEN, &token), 0);
  EXPECT_EQ(Errors(), "file r.c, line 1: found }\n");
  // Skips x and consumes y, so the expect below meets the end of the source.
  EXPECT_EQ(Precomp_SkipUntilString(source, "y"), 1);
  host.ClearPrints();
  EXPECT_EQ(Precomp_ExpectTokenString(source, "z"), 0);
  EXPECT_EQ(Errors(), "file r.c, line 1: couldn't find expected z\n");
  Precomp_FreeSource(source);
}

// ---- handles for the host's modules

TEST_F(BotLibPrecomp, HandlesOneToSixtyThree) {
  host.files["menu.txt"] = "menu \"Main Menu\" { item 3 }";
  std::vector<int> handles;
  // The same file may be open many times, each with its own handle. Handles count from 1, which
  // leaves 0 free to mean failure.
  for (int i = 0; i < 63; i++) {
    handles.push_back(api->Precomp_OpenSourceHandle("menu.txt"));
    EXPECT_EQ(handles.back(), i + 1);
  }
  EXPECT_EQ(api->Precomp_OpenSourceHandle("menu.txt"), 0) << "the 64th open finds no handle";
  EXPECT_EQ(api->Precomp_CloseSourceHandle(17), 1);
  EXPECT_EQ(api->Precomp_CloseSourceHandle(17), 0);
  EXPECT_EQ(api->Precomp_OpenSourceHandle("menu.txt"), 17) << "the lowest free handle";
  EXPECT_EQ(api->Precomp_OpenSourceHandle("missing.txt"), 0);
  // Numbers outside 1 to 63 are refused with 0, below the range as well as above it.
  for (int bad : {0, -1, 64, 1000}) {
    EXPECT_EQ(api->Precomp_CloseSourceHandle(bad), 0);
  }

  precomp_hosttoken_t token;
  ASSERT_EQ(api->Precomp_ReadHandleToken(1, &token), 1);
  EXPECT_STREQ(token.text, "menu");
  EXPECT_EQ(token.type, TOKEN_NAME);
  ASSERT_EQ(api->Precomp_ReadHandleToken(1, &token), 1);
  EXPECT_STREQ(token.text, "Main Menu") << "strings come without quotes";
  EXPECT_EQ(token.type, TOKEN_STRING);
  // Steps over the brace and the word item to reach the number.
  api->Precomp_ReadHandleToken(1, &token);
  api->Precomp_ReadHandleToken(1, &token);
  ASSERT_EQ(api->Precomp_ReadHandleToken(1, &token), 1);
  EXPECT_EQ(token.type, TOKEN_NUMBER);
  EXPECT_EQ(token.intValue, 3);
  EXPECT_EQ(token.floatValue, 3.0f);
  EXPECT_EQ(token.subtype, NUMBER_DECIMAL | NUMBER_INTEGER);
  char file[PRECOMP_HANDLE_FILENAME];
  // Starts at a value no line has, so the check below fails if the call does not write it.
  int line = -1;
  EXPECT_EQ(api->Precomp_HandleFileAndLine(1, file, &line), 1);
  EXPECT_STREQ(file, "menu.txt");
  EXPECT_EQ(line, 1);
  ASSERT_EQ(api->Precomp_ReadHandleToken(1, &token), 1);
  // The closing brace was the last token. From here the read returns 0, the same answer an
  // unusable handle gives.
  EXPECT_EQ(api->Precomp_ReadHandleToken(1, &token), 0);
  EXPECT_EQ(api->Precomp_ReadHandleToken(64, &token), 0);
}

TEST_F(BotLibPrecomp, HandlesIgnoreTheBaseFolder) {
  host.files["ui/main.menu"] = "#define TITLE \"Start\"\nTITLE";
  Lex_SetBaseFolder("botfiles");
  const int handle = api->Precomp_OpenSourceHandle("ui/main.menu");
  // The name is used as it stands: with botfiles in front of it, nothing in the host would match.
  // Scripts loaded through Lex_LoadFile do get the folder.
  ASSERT_EQ(handle, 1);
  precomp_hosttoken_t token;
  ASSERT_EQ(api->Precomp_ReadHandleToken(handle, &token), 1);
  EXPECT_STREQ(token.text, "Start");
  // A global define reaches what the module reads.
  EXPECT_EQ(api->Precomp_AddGlobalDefine("WIDE 640"), 1);
  host.files["w.menu"] = "WIDE";
  const int second = api->Precomp_OpenSourceHandle("w.menu");
  ASSERT_EQ(api->Precomp_ReadHandleToken(second, &token), 1);
  EXPECT_STREQ(token.text, "640");
}

TEST_F(BotLibPrecomp, DefineHashFunction) {
  // h = sum of c * (i + 119); bucket = (h ^ h >> 10 ^ h >> 20) & 1023.
  EXPECT_EQ(Precomp_NameHash("A"), ((65 * 119) ^ ((65 * 119) >> 10)) & 1023);
  int32_t h = 0;
  const char* name = "\xE9xyz";
  for (int i = 0; name[i]; i++) {
    // Characters count as signed, so byte E9 is -23 and adds -2737, where an unsigned reading
    // would add 27727. The cast fixes this for platforms whose plain char is unsigned. The sum is
    // 41188, which lands in bucket 204.
    h += static_cast<int8_t>(name[i]) * (i + 119);
  }
  EXPECT_EQ(Precomp_NameHash(name), (h ^ (h >> 10) ^ (h >> 20)) & 1023);
}

}  // namespace
}  // namespace test
