// The command buffer's line splitting, waits and limits, the tokenizer, the command table
// and the built-in commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/print.h"
#include "support/engine_fixture.h"
#include "common/files/game_folder.h"

namespace {

// Lines that reached the "rec" command, as the tokenizer saw them.
std::vector<std::string> recorded;

// Keeps the raw line and not the arguments, so tests see the quotes, blanks and length exactly as
// the buffer cut them.
void RecordLine() { recorded.push_back(Cmd_RawLine()); }

// Every test starts with an empty buffer, the "rec" command in place and nothing recorded. The
// record is a global because command handlers are plain functions without arguments.
class CommandBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    Cbuf_Setup();
    Cmd_AddCommand("rec", RecordLine);
    recorded.clear();
  }
};

std::vector<std::string> Tokens(const char* text, bool keepQuotes) {
  if (keepQuotes) {
    Cmd_TokenizeKeepQuotes(text);
  } else {
    Cmd_Tokenize(text);
  }
  std::vector<std::string> out;
  for (int i = 0; i < Cmd_ArgumentCount(); i++) {
    // Copied into strings, so that a later tokenizer call cannot change a result still being
    // compared.
    out.push_back(Cmd_Argument(i));
  }
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(CommandBuffer, SplitsLinesAtSeparatorsOutsideQuotes) {
  const struct {
    const char* text;
    Lines lines;
  } cases[] = {
      {"rec a;rec b", {"rec a", "rec b"}},
      {"rec \"x;y\";rec z\n", {"rec \"x;y\"", "rec z"}},
      {"rec a\nrec b\rrec c", {"rec a", "rec b", "rec c"}},
      // Line breaks end a line even inside quotes.
      {"rec \"a\nrec b\"", {"rec \"a", "rec b\""}},
      // After an odd number of quotes a ';' no longer ends the line.
      {"rec \"a;rec b", {"rec \"a;rec b"}},
      {";;\n\r;", {}},
  };
  for (const auto& c : cases) {
    recorded.clear();
    Cbuf_AddText(c.text);
    Cbuf_ExecutePending();
    // Separators with nothing between them run no command, which is why the last case records
    // nothing.
    EXPECT_EQ(recorded, c.lines) << c.text;
    EXPECT_EQ(Cbuf_PendingLength(), 0);
  }
}

TEST_F(CommandBuffer, OverlongLineIsCutAndItsTailNeverRuns) {
  // A chat line whose text, past the cut, looks like a command of its own.
  std::string line = "rec " + std::string(1019, 'a') + "rec evil " + std::string(900, 'b');
  // "rec " and 1019 letters make exactly 1023 characters, so the cut falls right before "rec
  // evil". If the rest were taken as a new line, it would run as a command. It has to be skipped
  // up to the line break.
  test::PrintCapture capture;
  Cbuf_AddText((line + "\nrec after\n").c_str());
  Cbuf_ExecutePending();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], line.substr(0, 1023));
  EXPECT_EQ(recorded[1], "rec after");
  EXPECT_NE(capture.Text().find("cut to 1023"), std::string::npos);

  // The same at the very end of the buffer, without a terminator.
  recorded.clear();
  Cbuf_AddText(line.c_str());
  Cbuf_ExecutePending();
  // With no line break to stop at, the skipping ends with the buffer and must leave nothing
  // pending.
  EXPECT_EQ(recorded, Lines{line.substr(0, 1023)});
  EXPECT_EQ(Cbuf_PendingLength(), 0);
}

TEST_F(CommandBuffer, WaitPausesWholePasses) {
  // "wait 3" ends the first pass and leaves the next two empty, so "rec 2" runs in the fourth. A
  // bare "wait" counts as 1 and puts "rec 3" into the fifth.
  Cbuf_AddText("rec 1;wait 3;rec 2;wait;rec 3\n");
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, Lines{"rec 1"});
  Cbuf_ExecutePending();
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, Lines{"rec 1"});
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, (Lines{"rec 1", "rec 2"}));
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, (Lines{"rec 1", "rec 2", "rec 3"}));
}

TEST_F(CommandBuffer, OverflowDropsTheWholeNewText) {
  test::PrintCapture capture;
  // The filler is all separators, so it takes up room without running anything. Ten bytes remain,
  // but the pending text may reach CBUF_SIZE - 1 at most. Text that does not fit is refused whole,
  // since half a line could be a different command.
  const std::string big(CBUF_SIZE - 10, ';');
  Cbuf_AddText(big.c_str());
  Cbuf_AddText("rec 12345\n");  // would fill the buffer to its capacity
  Cbuf_InsertText("rec 123456");  // with its '\n' one byte more than fits
  EXPECT_EQ(Cbuf_PendingLength(), CBUF_SIZE - 10);
  Cbuf_InsertText("rec 1234");  // fits with its '\n'
  EXPECT_EQ(Cbuf_PendingLength(), CBUF_SIZE - 1);
  EXPECT_EQ(capture.Text(), "Cbuf_AddText: overflow\nCbuf_InsertText overflowed\n");
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, Lines{"rec 1234"});
}

TEST_F(CommandBuffer, InsertedTextRunsBeforeWhatWasQueued) {
  Cbuf_AddText("rec last\n");
  Cbuf_InsertText("rec first");
  // Inserted text goes to the very front, so the later insert runs first. It needs no line break
  // of its own, unlike appended text, which is taken as it is.
  Cbuf_ExecuteText(EXEC_INSERT, "rec zero");
  Cbuf_ExecuteText(EXEC_LATER, "rec later\n");
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, (Lines{"rec zero", "rec first", "rec last", "rec later"}));
  // Runs within the call, without passing through the buffer.
  Cbuf_ExecuteText(EXEC_NOW, "rec now");
  EXPECT_EQ(recorded.back(), "rec now");
}

TEST(Tokenizer, SplitsByBlanksQuotesAndComments) {
  // Each text is split twice. The first result treats quotes as grouping. In the second a quote is
  // an ordinary character, so blanks split inside it and "//" starts a comment there. Control
  // characters count as blanks, while 0x7f and 0xff belong to tokens. An empty pair of quotes
  // still makes a token when grouping.
  const struct {
    const char* text;
    std::vector<std::string> grouped;
    std::vector<std::string> keptQuotes;
  } cases[] = {
      {"a \"b c\" d", {"a", "b c", "d"}, {"a", "\"b", "c\"", "d"}},
      {"  a//b c", {"a"}, {"a"}},
      {"a /* x */ b/*y*/c", {"a", "b", "c"}, {"a", "b", "c"}},
      {"\"never closed x", {"never closed x"}, {"\"never", "closed", "x"}},
      {"a\"b\"c", {"a", "b", "c"}, {"a\"b\"c"}},
      {"\"a;b//c /*d\"", {"a;b//c /*d"}, {"\"a;b"}},
      {"/* open comment", {}, {}},
      {"\t\x01x\x7f\xff", {"x\x7f\xff"}, {"x\x7f\xff"}},
      {"\"\" e", {"", "e"}, {"\"\"", "e"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tokens(c.text, false), c.grouped) << c.text;
    EXPECT_EQ(Tokens(c.text, true), c.keptQuotes) << c.text;
  }
  Cmd_Tokenize(nullptr);
  EXPECT_EQ(Cmd_ArgumentCount(), 0);
}

TEST(Tokenizer, ArgumentAccessorsAndLimits) {
  Cmd_Tokenize("say  hello   there");
  EXPECT_STREQ(Cmd_Argument(5), "");
  EXPECT_STREQ(Cmd_Argument(-1), "");
  // Joining starts behind the command name and puts one blank between arguments whatever the line
  // had. A negative start is taken as 0, which brings the name back in.
  EXPECT_STREQ(Cmd_JoinArguments(), "hello there");
  EXPECT_STREQ(Cmd_JoinArgumentsFrom(-3), "say hello there");
  EXPECT_STREQ(Cmd_JoinArgumentsFrom(2), "there");
  EXPECT_STREQ(Cmd_RawLine(), "say  hello   there");
  char buffer[6];
  Cmd_CopyJoinedArguments(buffer, sizeof(buffer));
  // Six bytes hold "hello" and the terminating zero, and the rest is cut.
  EXPECT_STREQ(buffer, "hello");

  std::string many;
  for (int i = 0; i < 1100; i++) {
    many += "t ";
  }
  Cmd_Tokenize(many.c_str());
  // Tokens past the limit are ignored. Joining those that remain still exceeds its own result size
  // and stops at 1023 characters.
  EXPECT_EQ(Cmd_ArgumentCount(), MAX_STRING_TOKENS);
  EXPECT_EQ(std::string(Cmd_JoinArguments()).size(), 1023u);

  const std::string huge(20000, 'x');
  Cmd_Tokenize(huge.c_str());
  EXPECT_EQ(std::string(Cmd_RawLine()).size(), CMD_RAW_LINE_SIZE - 1u);
  // The line is cut before it is split, so its single token ends at the same length.
  EXPECT_EQ(std::string(Cmd_Argument(0)).size(), CMD_RAW_LINE_SIZE - 1u);
}

namespace {
int firstCalls, secondCalls;
void FirstHandler() { firstCalls++; }
void SecondHandler() { secondCalls++; }
}  // namespace

TEST_F(CommandBuffer, CommandTable) {
  Cmd_AddCommand("Twice", FirstHandler);
  test::PrintCapture capture;
  Cmd_AddCommand("Twice", SecondHandler);
  // Adding a known name without a handler is silent, so the message appears only for the second
  // call.
  Cmd_AddCommand("Twice", nullptr);
  EXPECT_EQ(capture.Text(), "Cmd_AddCommand: Twice already defined\n");
  // Lookups ignore case; duplicate checks do not.
  Cmd_AddCommand("twice", SecondHandler);
  Cmd_ExecuteLine("TWICE");
  // "Twice" and "twice" are now separate entries that both match "TWICE". Exactly one may run, and
  // the test leaves open which.
  EXPECT_EQ(secondCalls + firstCalls, 1);

  // The executed command moves to the front of the list.
  Cmd_ExecuteLine("rec moved");
  recorded.clear();
  // The lambda needs no capture because the record is a global, so it can be passed as a plain
  // function pointer.
  Cmd_VisitNames([](const char* name) { recorded.push_back(name); });
  EXPECT_EQ(recorded.at(0), "rec");

  Cmd_DeleteCommand("rec");
  Cmd_DeleteCommand("no such command");
  recorded.clear();
  Cmd_ExecuteLine("rec gone");
  EXPECT_TRUE(recorded.empty());
}

TEST_F(CommandBuffer, CommandWithoutHandlerFallsThroughToCvars) {
  Cvar_Get("hollow", "7", 0);
  Cmd_AddCommand("hollow", nullptr);
  test::PrintCapture capture;
  // The name is in the command table, but without a handler the line goes on to the cvars: alone
  // it prints the value, with an argument it sets it.
  Cmd_ExecuteLine("hollow");
  EXPECT_EQ(capture.Text(), "\"hollow\" is:\"7^7\", the default\n");
  Cmd_ExecuteLine("hollow 8");
  EXPECT_STREQ(Cvar_ReadString("hollow"), "8");
}

TEST_F(CommandBuffer, EchoCmdlistAndVstr) {
  test::PrintCapture capture;
  Cmd_ExecuteLine("echo  one \"two three\"");
  // Echo prints a blank after each argument, the last included. The quotes and the double blank
  // are gone, as it works from the tokens.
  EXPECT_EQ(capture.Text(), "one two three \n");

  Cvar_SetForced("script", "rec from vstr;rec again");
  // The text of the cvar goes in front of the waiting "rec after", and its ';' separates commands
  // as in typed text.
  Cbuf_AddText("vstr script\nrec after\n");
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, (Lines{"rec from vstr", "rec again", "rec after"}));

  test::PrintCapture listing;
  Cmd_ExecuteLine("cmdlist *EC");
  const std::string text = listing.Text();
  // The filter ignores case and need not reach the end of a name: "*EC" matches "echo" although
  // "ho" follows.
  for (const char* name : {"rec\n", "exec\n", "echo\n", "\n3 commands\n"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

TEST_F(CommandBuffer, ExecRunsScriptsBeforeTheRestOfTheBuffer) {
  test::GameFolder folder;
  folder.Write("first.cfg", "rec one\nexec second\nrec three");
  folder.Write("second.cfg", "rec two");
  test::PrintCapture capture;
  // A script is placed before what was queued, and a nested one before the rest of its parent. The
  // last lines of both files have no line break, yet they must not run together with the text that
  // follows them.
  Cbuf_AddText("exec first\nrec four\nexec missing.cfg\nexec\n");
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, (Lines{"rec one", "rec two", "rec three", "rec four"}));
  EXPECT_EQ(capture.Text(),
            "execing first\nexecing second\ncouldn't exec missing.cfg\nexec <filename> : execute a script file\n");
}

namespace {

// A script of n lines "rec <prefix> <i>" with padding, and the lines it records.
std::string NumberedScript(const std::string& prefix, int n, Lines* expected) {
  std::string text;
  for (int i = 0; i < n; i++) {
    const std::string line = "rec " + prefix + " " + std::to_string(i) + " " + std::string(40, 'x');
    text += line + "\n";
    // Lines are appended to what the caller already has, so two calls can build the expected
    // record of one script in halves.
    expected->push_back(line);
  }
  return text;
}

}  // namespace

TEST_F(CommandBuffer, ScriptsLargerThanTheBufferRunWholeAndInOrder) {
  test::GameFolder folder;
  Lines expected;
  // About 60 KB each, nested: the outer script execs the inner one half way through.
  std::string inner = NumberedScript("inner", 1000, &expected);
  Lines outerLines;
  std::string outer = NumberedScript("outer", 500, &outerLines);
  outer += "exec inner\n";
  std::string outerRest = NumberedScript("outer", 500, &outerLines);
  folder.Write("inner.cfg", inner);
  folder.Write("outer.cfg", outer + outerRest + "rec last line without a break");
  // The expected order is 500 outer lines, all 1000 inner ones, then the other 500. Both outer
  // halves number from 0 and read alike, so it is the inner block between them that shows the
  // place of the exec.
  Lines want(outerLines.begin(), outerLines.begin() + 500);
  want.insert(want.end(), expected.begin(), expected.end());
  want.insert(want.end(), outerLines.begin() + 500, outerLines.end());
  want.push_back("rec last line without a break");
  want.push_back("rec queued behind");
  // Makes sure that the script really is too big for the buffer, should CBUF_SIZE ever grow.
  ASSERT_GT(outer.size() + outerRest.size(), static_cast<size_t>(2 * CBUF_SIZE));

  test::PrintCapture capture;
  Cbuf_AddText("exec outer\nrec queued behind\n");
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, want);
  EXPECT_EQ(Cbuf_PendingLength(), 0);
  EXPECT_EQ(capture.Text(), "execing outer\nexecing inner\n");
}

TEST_F(CommandBuffer, AnOverlongLineInALargeScriptIsCutLikeAnyOther) {
  test::GameFolder folder;
  Lines expected;
  std::string text = NumberedScript("before", 400, &expected);
  const std::string longLine = "rec " + std::string(20000, 'a') + " rec evil";
  text += longLine + "\nrec after\n";
  folder.Write("long.cfg", text);
  test::PrintCapture capture;
  Cbuf_AddText("exec long\n");
  Cbuf_ExecutePending();
  // 400 lines before, the cut line and "rec after". A 403rd entry would mean that the tail with
  // "rec evil" had run.
  ASSERT_EQ(recorded.size(), 402u);
  EXPECT_EQ(Lines(recorded.begin(), recorded.begin() + 400), expected);
  EXPECT_EQ(recorded[400], longLine.substr(0, CMD_LINE_CHARS));
  EXPECT_EQ(recorded[401], "rec after");
}

TEST_F(CommandBuffer, NestedScriptsStopAtTheDepthLimitWithAMessage) {
  test::GameFolder folder;
  // Each run records one line and starts itself twice, so the number of scripts doubles with every
  // level.
  folder.Write("self.cfg", "rec in\nexec self\nexec self\n");
  const struct {
    const char* setup;
    const char* run;
    const char* refused;
  } cases[] = {
      {"set loop \"rec turn;vstr loop\"", "vstr loop", "loop"},
      {"", "exec self", "self.cfg"},
  };
  for (const auto& c : cases) {
    recorded.clear();
    Cmd_ExecuteLine(c.setup);
    test::PrintCapture capture;
    Cbuf_AddText(c.run);
    Cbuf_AddText("\nrec done\n");
    // A few frames' passes at most: the scripts that keep starting scripts come to an end.
    for (int pass = 0; pass < 1000 && Cbuf_PendingLength() > 0; pass++) {
      // One pass starts at most 256 scripts. The tree of 65535 therefore needs some 256 passes,
      // well below the limit of 1000.
      Cbuf_ExecutePending();
    }
    EXPECT_EQ(Cbuf_PendingLength(), 0) << c.run;
    ASSERT_FALSE(recorded.empty());
    // This line was queued behind the scripts, so its place at the end shows that they all
    // finished before it.
    EXPECT_EQ(recorded.back(), "rec done") << c.run;
    const std::string text = capture.Text();
    // The message names what was to be run: the cvar for vstr, the file with its extension for
    // exec.
    const std::string message = std::string("Cbuf_InsertScript: ") + c.refused +
                                " not run: scripts nested more than 16 deep\n";
    EXPECT_NE(text.find(message), std::string::npos) << c.run << ": " << text.substr(0, 300);
  }
  // The vstr loop runs 16 turns; the script that runs itself twice makes a tree 16 deep.
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "rec in"), (1 << 16) - 1);
}

TEST_F(CommandBuffer, OnePassStartsABoundedNumberOfScripts) {
  test::GameFolder folder;
  folder.Write("self.cfg", "rec in\nexec self\nexec self\n");
  test::PrintCapture capture;
  // Counts every start since the capture began, so the second pass is expected to bring the total
  // to twice the limit.
  auto started = [&capture] {
    const std::string text = capture.Text();
    int count = 0;
    for (size_t at = text.find("execing self\n"); at != std::string::npos; at = text.find("execing self\n", at + 1)) {
      count++;
    }
    return count;
  };
  Cbuf_AddText("exec self\n");
  Cbuf_ExecutePending();
  EXPECT_GT(Cbuf_PendingLength(), 0);
  EXPECT_EQ(started(), MAX_SCRIPTS_PER_PASS);
  Cbuf_ExecutePending();
  EXPECT_EQ(started(), 2 * MAX_SCRIPTS_PER_PASS);
  // Reported once while the passes keep hitting the limit.
  const std::string text = capture.Text();
  const std::string message = "Cbuf_ExecutePending: 256 scripts started in one pass, the rest waits for the next\n";
  EXPECT_NE(text.find(message), std::string::npos);
  // The first and the last occurrence are the same one, so two passes at the limit gave a single
  // message.
  EXPECT_EQ(text.find(message), text.rfind(message));
  // Throws away the scripts still waiting, so they cannot run in a later test.
  Cbuf_Setup();
}
