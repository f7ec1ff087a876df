// Splitting the command line into start-up lines, and what start-up does with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "support/engine_fixture.h"

namespace {

// Checks how a command line is cut into start-up lines and how the engine then uses them: skipping
// the user config, applying set lines and queuing commands. Split copies the text into a static
// buffer, at most 1023 characters of it, has the engine cut it there and returns the lines as
// strings. The engine keeps its line list afterwards, so many tests call Split only for that
// effect, and each call replaces the list before.
std::vector<std::string> Split(const std::string& text) {
  static char line[1024];
  snprintf(line, sizeof(line), "%s", text.c_str());
  Com_SplitStartupLine(line);
  std::vector<std::string> lines;
  for (int i = 0; i < Com_StartupLineCount(); i++) {
    lines.emplace_back(Com_StartupLine(i));
  }
  return lines;
}

}  // namespace

TEST(StartupLines, Splitting) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // A '+' inside quotes does not split, but a line break does even there. A leading '+' leaves an
  // empty first line.
  const Case cases[] = {
      {"+set fs_game mod +map q ", {"", "set fs_game mod ", "map q "}},
      {"", {""}},
      {"echo \"a+b\"+quit", {"echo \"a+b\"", "quit"}},
      {"echo \"a\nb\"", {"echo \"a", "b\""}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"++", {"", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.text), c.lines) << c.text;
  }
}

TEST(StartupLines, PlusSignsBeyondTheLastLineStayInIt) {
  std::string text;
  for (int i = 0; i < 40; i++) {
    text += "+" + std::to_string(i);
  }
  const std::vector<std::string> lines = Split(text);
  ASSERT_EQ(lines.size(), 32u);
  // The text before the first '+' is line 1, so line 32 begins after the 31st '+'.
  EXPECT_EQ(lines[0], "");
  // The empty first line shifts the rest by one: index 30 holds the text numbered 29.
  EXPECT_EQ(lines[30], "29");
  EXPECT_EQ(lines[31], "30+31+32+33+34+35+36+37+38+39");
}

TEST(StartupLines, SafeSkipsTheUserConfigAndIsBlanked) {
  test::StartCoreServices();
  Split("+set a 1+SAFE+cvar_restart");
  EXPECT_TRUE(Com_SkipUserConfig());
  // Index 0 is the empty text before the first '+', so "SAFE", matched in any case, is at 2.
  EXPECT_STREQ(Com_StartupLine(2), "");
  // Only the first such line is blanked.
  EXPECT_STREQ(Com_StartupLine(3), "cvar_restart");
  Split("+set a 1+map x");
  EXPECT_FALSE(Com_SkipUserConfig());
}

TEST(StartupLines, ApplyingSetLines) {
  test::StartCoreServices();
  Split("+set alpha one two+Set beta 2+set gamma 3+seta delta 4");
  // Given a name, only that cvar's line is applied; alpha must wait for the call with null.
  Com_ApplyStartupSets("gamma");
  EXPECT_EQ(Cvar_Lookup("alpha"), nullptr);
  EXPECT_STREQ(Cvar_ReadString("gamma"), "3");
  Com_ApplyStartupSets(nullptr);
  // Only the first word of the value, only the exact word "set".
  EXPECT_STREQ(Cvar_ReadString("alpha"), "one");
  EXPECT_EQ(Cvar_Lookup("beta"), nullptr);
  EXPECT_EQ(Cvar_Lookup("delta"), nullptr);
  EXPECT_TRUE(Cvar_ReadFlags("alpha") & CVF_USER_CREATED);
}

TEST(StartupLines, SetLinesLeaveRegisteredCvarsTheirOwners) {
  test::StartCoreServices();
  Cvar_Get("owned", "default", CVF_CONFIG);
  Split("+set owned mine");
  Com_ApplyStartupSets(nullptr);
  EXPECT_STREQ(Cvar_ReadString("owned"), "mine");
  EXPECT_FALSE(Cvar_ReadFlags("owned") & CVF_USER_CREATED);
}

TEST(StartupLines, QueuingTellsWhetherAnythingButSetLinesCame) {
  test::StartCoreServices();
  // Here seta and SETU count as set lines too, although Com_ApplyStartupSets passes over seta.
  Split("+set a 1+seta b 2+SETU c 3");
  EXPECT_FALSE(Com_QueueStartupLines());
  Split("+set a 1+map x");
  EXPECT_TRUE(Com_QueueStartupLines());
  Split("");
  EXPECT_FALSE(Com_QueueStartupLines());
}
