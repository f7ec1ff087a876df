// Tab completion of edit lines: command and cvar names, the argument rules of the set
// family, ';' and "bind", and the fields that completion leaves alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/editline.h"
#include "common/hooks.h"
#include "support/engine_fixture.h"

namespace {

void Nothing() {}

// The names share prefixes of different lengths, so a short text can match one name, several
// commands, or commands and cvars together. The field is a member, so a test can look at it after
// Complete has returned the listing.
class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    for (const char* name : {"zq_alpha", "zq_alpine", "zq_beta"}) {
      Cmd_AddCommand(name, Nothing);
    }
    Cvar_Get("zq_alps", "snow", 0);
    Cvar_Get("zqv_one", "1", 0);
    Cvar_Get("zqv_two", std::string(100, 'w').c_str(), 0);
  }

  // Completes the text; returns the printed listing.
  std::string Complete(const char* text) {
    EditLine_Clear(&field);
    strcpy(field.text, text);
    // The cursor goes to the end, as if the text had just been typed.
    field.cursor = static_cast<int>(strlen(text));
    test::PrintCapture capture;
    EditLine_Complete(&field);
    return capture.Text();
  }

  editline_t field{};
};

}  // namespace

TEST_F(Completion, OneMatchCompletesWithABlank) {
  EXPECT_EQ(Complete("cvarl"), "");
  EXPECT_STREQ(field.text, "\\cvarlist ");
  // The backslash, the 8 letters of cvarlist and the blank make 10.
  EXPECT_EQ(field.cursor, 10);
  // A leading slash becomes a backslash, and the typed capitals give way to the name as
  // registered.
  EXPECT_EQ(Complete("/zq_BE"), "");
  EXPECT_STREQ(field.text, "\\zq_beta ");
}

TEST_F(Completion, SeveralMatchesExtendToTheCommonPrefixAndAreListed) {
  // The completed line is echoed first, then the commands, newest first, then the cvars with their
  // values. All three names begin with zq_alp, so the field grows up to there and gets no blank.
  EXPECT_EQ(Complete("zq_a"),
            "]\\zq_alp\n"
            "    zq_alpine\n"
            "    zq_alpha\n"
            "    zq_alps = \"snow\"\n");
  EXPECT_STREQ(field.text, "\\zq_alp");
  EXPECT_EQ(field.cursor, 7);
}

TEST_F(Completion, SetFamilyCompletesCvarsOnlyAndShowsValues) {
  const std::string listing = Complete("set zq");
  // zq_alps and zqv_one have just "zq" in common, so nothing can be added.
  EXPECT_STREQ(field.text, "\\set zq");  // commands zq_* are not offered
  EXPECT_EQ(listing.find("zq_alpha"), std::string::npos);
  EXPECT_NE(listing.find("    zq_alps = \"snow\"\n"), std::string::npos);
  EXPECT_NE(listing.find("    zqv_one = \"1\"\n"), std::string::npos);
  // A long value is shown cut in the middle.
  EXPECT_NE(listing.find("    zqv_two = \"" + std::string(28, 'w') + " ... " + std::string(29, 'w') + "\"\n"),
            std::string::npos);

  Complete("toggle zqv_o");
  EXPECT_STREQ(field.text, "\\toggle zqv_one ");
}

TEST_F(Completion, SemicolonAndBindStartANewCommand) {
  // Completion works on the part after the semicolon. For bind it starts at the word after the
  // key, and for rcon at the word after the command.
  Complete("echo hi;cvarl");
  EXPECT_STREQ(field.text, "\\echo hi;cvarlist ");
  Complete("bind x cvar_r");
  EXPECT_STREQ(field.text, "\\bind x cvar_restart ");
  Complete("rcon zq_be");
  EXPECT_STREQ(field.text, "\\rcon zq_beta ");
}

namespace {
// Plays the client's part. ENTER and ESCAPE both begin with E, but "ESC" fits just one of them.
void ThreeKeyNames(void (*callback)(const char* name)) {
  for (const char* name : {"ENTER", "ESCAPE", "F1"}) {
    callback(name);
  }
}
}  // namespace

TEST_F(Completion, BindCompletesTheKeyNamesTheClientHasGiven) {
  Complete("bind ESC");
  EXPECT_STREQ(field.text, "\\bind ESC");  // no client: no key names
  com_hooks.forEachKeyName = ThreeKeyNames;
  Complete("bind ESC");
  EXPECT_STREQ(field.text, "\\bind ESCAPE ");
  // The hooks are global, so they are emptied again for the tests that expect no client.
  com_hooks = comhooks_t{};
}

TEST_F(Completion, LeavesFieldsWithoutWorkUnchanged) {
  for (const char* text : {"", "\\", "/", "nothing_matches_this", "echo some", "set a b c"}) {
    const std::string listing = Complete(text);
    EXPECT_EQ(listing, "") << text;
  }
  EXPECT_STREQ(field.text, "\\set a b c");  // only the command mark was added

  // No room for the leading backslash: nothing changes.
  const std::string full(255, 'c');
  // 255 characters fill the text buffer up to its terminator, so the mark would push out the last
  // one.
  Complete(full.c_str());
  EXPECT_EQ(std::string(field.text), full);
  EXPECT_EQ(field.cursor, 255);
}

TEST(EditLine, ClearKeepsTheVisibleWidth) {
  editline_t field{};
  field.visibleWidth = 30;
  field.cursor = 3;
  field.scroll = 2;
  strcpy(field.text, "abc");
  EditLine_Clear(&field);
  // The width belongs to the display, not to the text, so clearing leaves it alone.
  EXPECT_EQ(field.visibleWidth, 30);
  EXPECT_EQ(field.cursor, 0);
  EXPECT_EQ(field.scroll, 0);
  EXPECT_STREQ(field.text, "");
}
