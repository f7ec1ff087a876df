// Reliable server commands and configstrings: the 64-command ring and its overflow, the
// broadcast print, configstrings sent whole or in pieces by their length, held for primed
// slots, and the game's access to user info.
#include <string>

#include "common/common.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "sv_fixture.h"

using svtest::ServerTest;

namespace {

// Sends commands and configstrings to four client slots, named P0 to P3, and checks what lands in
// each slot's command ring. Tests set a slot's state by hand, since the state decides whether a
// text is queued, held back or ignored, then read the ring through Pending. Nothing here
// acknowledges commands by itself: they pile up between commandAcknowledge and commandSequence
// until a test or a drop moves the acknowledge forward. Configstrings end up in the same ring, as
// one command or several, so they share its order and its limit.
class Reliable : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    StartClients(4);
    for (int i = 0; i < 4; i++) Y_strncpyz(svs.clients[i].name, ("P" + std::to_string(i)).c_str(), 32);
  }
  // The commands the slot has not had acknowledged, oldest first.
  std::vector<std::string> Pending(int slot) {
    const svclient_t& c = svs.clients[slot];
    std::vector<std::string> texts;
    // Sequences grow without wrapping and the low six bits pick the ring entry, so 75 lands on the
    // entry of 11. The walk is right only while at most 64 commands are pending.
    for (int s = c.commandAcknowledge + 1; s <= c.commandSequence; s++) texts.push_back(c.commandRing[s & 63]);
    return texts;
  }
};

TEST_F(Reliable, CommandsReachOnlyPrimedAndActiveSlotsInOrder) {
  svs.clients[0].state = CS_CONNECTED;
  svs.clients[1].state = CS_PRIMED;
  svs.clients[2].state = CS_ACTIVE;
  // A null client means a broadcast. The connected slot is passed over, and the command is not
  // kept for it to receive later.
  SV_SendReliableCommand(nullptr, "print \"one\n\"");
  SV_SendReliableCommand(&svs.clients[2], "cs %i \"%s\"\n", 5, "x");
  EXPECT_TRUE(Pending(0).empty());
  EXPECT_EQ(Pending(1), (std::vector<std::string>{"print \"one\n\""}));
  EXPECT_EQ(Pending(2), (std::vector<std::string>{"print \"one\n\"", "cs 5 \"x\"\n"}));
  EXPECT_EQ(svs.clients[2].commandSequence, 2);  // the first command has sequence 1

  // Longer than 1022 characters after formatting: dropped without a word.
  SV_SendReliableCommand(&svs.clients[2], "%s", std::string(1023, 'a').c_str());
  SV_SendReliableCommand(&svs.clients[2], "%s", std::string(1022, 'b').c_str());
  // Two commands from before plus the one of 1022 characters; the longer one did not even use up a
  // sequence number.
  EXPECT_EQ(Pending(2).size(), 3u);
  EXPECT_EQ(Pending(2).back().size(), 1022u);
}

TEST_F(Reliable, ADedicatedServerPrintsWhatItBroadcasts) {
  Cvar_SetForced("dedicated", "1");
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  test::PrintCapture capture;
  SV_SendReliableCommand(nullptr, "print \"two\nlines\n\"");
  SV_SendReliableCommand(nullptr, "chat \"not printed\"");
  // Line breaks are printed as a backslash and an n, which keeps the broadcast on one console
  // line. The chat command leaves no output, as only print commands are echoed.
  EXPECT_EQ(capture.Text(), "broadcast: print \"two\\nlines\\n\"\n");
}

TEST_F(Reliable, TheSixtyFifthPendingCommandDropsTheSlotAndOverwritesNothing) {
  svclient_t& c = svs.clients[1];
  c.state = CS_ACTIVE;
  c.commandAcknowledge = 10;
  c.commandSequence = 10;
  // Sequences 11 to 74 fill all 64 entries. Number 75 would fall on entry 11 (75 & 63), which
  // still holds the unacknowledged cmd 0, so the slot is dropped instead.
  for (int i = 0; i < 64; i++) SV_SendReliableCommand(&c, "cmd %d", i);
  EXPECT_EQ(c.state, CS_ACTIVE);  // 64 pending are still stored
  EXPECT_EQ(c.commandSequence, 74);
  test::PrintCapture capture;
  SV_SendReliableCommand(&c, "one too many");
  const std::string text = capture.Text();
  // The list has to come first in the output, ahead of anything the drop itself prints.
  EXPECT_EQ(text.find("===== pending server commands =====\n"), 0u) << text;
  EXPECT_NE(text.find("cmd    11: cmd 0\n"), std::string::npos);
  EXPECT_NE(text.find("cmd    74: cmd 63\n"), std::string::npos);
  EXPECT_NE(text.find("cmd    75: one too many\n"), std::string::npos);
  EXPECT_EQ(c.state, CS_ZOMBIE);
  // The unacknowledged ring was given up; the drop's own commands follow alone, and the new
  // text was never stored.
  const std::vector<std::string> pending = Pending(1);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0], "print \"P1^7 Server command overflow\n\"");
  EXPECT_EQ(pending[1], "disconnect \"Server command overflow\"");
}

TEST_F(Reliable, ConfigstringsGoWholeOrInPiecesByLength) {
  sv.state = LEVEL_RUNNING;
  svs.clients[2].state = CS_ACTIVE;
  struct Case {
    int length;
    std::vector<std::string> words;
    std::vector<int> pieces;
  };
  // Up to 999 characters go in one cs command. Longer texts are cut every 999: bcs0 opens, bcs1
  // carries any middle pieces and bcs2 closes. 1998 divides evenly into two full pieces with no
  // empty third, while 1999 needs a bcs1 and leaves one character for bcs2.
  const Case cases[] = {
      {999, {"cs"}, {999}},
      {1000, {"bcs0", "bcs2"}, {999, 1}},
      {1998, {"bcs0", "bcs2"}, {999, 999}},
      {1999, {"bcs0", "bcs1", "bcs2"}, {999, 999, 1}},
      {2997, {"bcs0", "bcs1", "bcs2"}, {999, 999, 999}},
  };
  int index = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    svclient_t& slot = svs.clients[2];
    // Acknowledging everything so far leaves only this case's commands in Pending.
    slot.commandAcknowledge = slot.commandSequence;
    std::string text;
    // 999 is not a multiple of 26, so the second piece starts at l and not at a; pieces lost,
    // repeated or swapped would show in the joined text.
    for (int i = 0; i < c.length; i++) text += static_cast<char>('a' + i % 26);
    SV_SetConfigstring(index, text.c_str());
    const std::vector<std::string> sent = Pending(2);
    // This must stop the test on a mismatch, because the loop below indexes the expected words and
    // pieces by the number sent.
    ASSERT_EQ(sent.size(), c.words.size());
    std::string joined;
    for (size_t i = 0; i < sent.size(); i++) {
      const std::string head = c.words[i] + " " + std::to_string(index) + " \"";
      ASSERT_EQ(sent[i].substr(0, head.size()), head);
      // Cuts off the head and the closing quote and line break. A full bcs piece with a two-digit
      // index is 9 + 999 + 2 = 1010 characters, within the 1022 a command may have.
      const std::string piece = sent[i].substr(head.size(), sent[i].size() - head.size() - 2);
      EXPECT_EQ(static_cast<int>(piece.size()), c.pieces[i]);
      EXPECT_EQ(sent[i].substr(sent[i].size() - 2), "\"\n");
      joined += piece;
    }
    EXPECT_EQ(joined, text);
    index++;
  }
}

TEST_F(Reliable, ConfigstringChangesWaitForPrimedSlotsAndTheRunningLevel) {
  svs.clients[1].state = CS_PRIMED;
  svs.clients[2].state = CS_ACTIVE;
  sv.state = LEVEL_LOADING;
  // The text is stored without being sent while the level loads. A restart in place also runs in
  // the loading state but with its clients still there, so the restarting flag lets changes
  // through.
  SV_SetConfigstring(7, "while loading");
  EXPECT_TRUE(Pending(2).empty());
  sv.restarting = 1;
  SV_SetConfigstring(7, "restarting");
  EXPECT_EQ(Pending(2), (std::vector<std::string>{"cs 7 \"restarting\"\n"}));
  sv.restarting = 0;
  sv.state = LEVEL_RUNNING;
  SV_SetConfigstring(7, "restarting");  // the same text again: nothing
  EXPECT_EQ(Pending(2).size(), 1u);
  // Set in falling order, so that the flush below shows it goes by index and not by time of
  // change.
  SV_SetConfigstring(30, "b");
  SV_SetConfigstring(20, "a");
  EXPECT_TRUE(Pending(1).empty());
  EXPECT_EQ(svs.clients[1].configstringPending[20], 1);

  // The primed slot gets them when it enters, in index order.
  UseHostEntities(8);
  const usercommand_t none = {};
  SV_ActivateClient(&svs.clients[1], &none);
  // What is held for a slot is a flag for each index, not the text, so index 7 arrives once, with
  // its latest value, however often it changed.
  EXPECT_EQ(Pending(1), (std::vector<std::string>{"cs 7 \"restarting\"\n", "cs 20 \"a\"\n", "cs 30 \"b\"\n"}));
  EXPECT_EQ(svs.clients[1].configstringPending[20], 0);

  // A slot whose entity skips the server info is not sent configstring 0, and keeps it pending.
  Entity(2)->serverFlags = SVF_SKIP_SERVERINFO;
  svs.clients[2].gameEntity = Entity(2);
  const size_t before = Pending(2).size();
  SV_SetConfigstring(0, "\\sv_hostname\\x");
  EXPECT_EQ(Pending(2).size(), before);
  svs.clients[3].state = CS_PRIMED;
  // The slot has no entity yet, so the change is marked as pending. The flag is looked at only in
  // the flush, which passes over index 0 and leaves its mark set.
  SV_SetConfigstring(0, "\\sv_hostname\\y");
  svs.clients[3].gameEntity = Entity(3);
  Entity(3)->serverFlags = SVF_SKIP_SERVERINFO;
  SV_FlushPendingConfigstrings(&svs.clients[3]);
  EXPECT_EQ(svs.clients[3].configstringPending[0], 1);
}

TEST_F(Reliable, ConfigstringAndUserinfoAccessorsCheckTheirArguments) {
  char buffer[16];
  EXPECT_EQ(DropMessage([] { SV_SetConfigstring(1024, "x"); }), "SV_SetConfigstring: bad index 1024\n");
  EXPECT_EQ(DropMessage([&] { SV_GetConfigstring(0, buffer, 0); }), "SV_GetConfigstring: bufferSize == 0");
  EXPECT_EQ(DropMessage([&] { SV_GetConfigstring(-1, buffer, 16); }), "SV_GetConfigstring: bad index -1\n");
  SV_GetConfigstring(40, buffer, 16);  // never set
  EXPECT_STREQ(buffer, "");
  // Four slots were started, so 4 is the first index past the end.
  EXPECT_EQ(DropMessage([] { SV_SetUserinfo(4, ""); }), "SV_SetUserinfo: bad index 4\n");
  EXPECT_EQ(DropMessage([&] { SV_GetUserinfo(0, buffer, -1); }), "SV_GetUserinfo: bufferSize == -1");
  EXPECT_EQ(DropMessage([&] { SV_GetUserinfo(9, buffer, 16); }), "SV_GetUserinfo: bad index 9\n");

  // The name is taken from the user info and cut to 31 characters, which with the terminator fill
  // the 32 bytes of the field.
  std::string longName = "\\name\\" + std::string(40, 'n');
  SV_SetUserinfo(3, longName.c_str());
  EXPECT_EQ(std::string(svs.clients[3].name), std::string(31, 'n'));
  // Null counts as an empty user info, and the name taken from the old one is cleared with it.
  SV_SetUserinfo(3, nullptr);
  EXPECT_STREQ(svs.clients[3].userinfo, "");
  EXPECT_STREQ(svs.clients[3].name, "");
}

}  // namespace
