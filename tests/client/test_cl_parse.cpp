// Server messages as the client parses them: the end rules, server commands, the game state
// with its limits, snapshots with their delta rules and entity merges, and the drop errors
// that name a bad message. Messages are built with the engine's own message writer.
#include <cstring>
#include <functional>

#include "client/session_fixture.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/print.h"

namespace {

using cltest::ServerMessage;

class ServerMessages : public cltest::SessionTest {
 protected:
  // Parses a message as if it were server message `sequence`; the level of the error it
  // raised (-1 for none) and its text.
  int Parse(ServerMessage& message, int sequence, std::string* error = nullptr) {
    clconn.serverMessageSequence = sequence;
    return ErrorOf([&] { CL_ParseServerMessage(message.ForParsing()); }, error);
  }
  static entstate_t Entity(int number, float x) {
    entstate_t entity{};
    entity.entityNum = number;
    entity.pos.trBase[0] = x;
    entity.eType = 1;
    return entity;
  }
  // The entity numbers and x positions of the current snapshot.
  static std::vector<std::pair<int, float>> SnapshotEntities() {
    std::vector<std::pair<int, float>> out;
    for (int i = 0; i < cl.snap.entityCount; i++) {
      const entstate_t& e = cl.parseEntities[(cl.snap.firstEntity + i) & (PARSE_ENTITY_RING - 1)];
      out.emplace_back(e.entityNum, e.pos.trBase[0]);
    }
    return out;
  }
  plrstate_t player_{};
};

TEST_F(ServerMessages, TheEndOfAMessage) {
  const std::vector<int> cases[] = {
      {8},
      {8, 9, 8},
      {8, 1, 1},  // what follows a plain end is never read
      {1, 10, 8},
  };
  for (const std::vector<int>& bytes : cases) {
    ServerMessage message;
    for (int byte : bytes) message.Byte(byte);
    EXPECT_EQ(Parse(message, 3), -1);
  }
  // 8, 9 and then an operation goes on with it.
  ServerMessage message;
  message.Byte(8).Byte(9).Snapshot(1000, 0, 0, player_).Byte(8);
  EXPECT_EQ(Parse(message, 5), -1);
  EXPECT_EQ(cl.snap.messageNum, 5);
  EXPECT_EQ(cl.snap.serverTime, 1000);
}

TEST_F(ServerMessages, BadMessagesAreDropErrorsThatSayWhy) {
  struct badcase_t {
    std::vector<int> bytes;
    const char* error;
  };
  const badcase_t cases[] = {
      {{11}, "CL_ParseServerMessage: Illegible server message\n"},
      {{0}, "CL_ParseServerMessage: Illegible server message\n"},
      {{}, "CL_ParseServerMessage: read past end of server message"},
      {{1, 1}, "CL_ParseServerMessage: read past end of server message"},
      {{2, 0, 0, 0, 0, 5}, "CL_ParseGamestate: bad command byte"},
  };
  for (const badcase_t& c : cases) {
    ServerMessage message;
    for (int byte : c.bytes) message.Byte(byte);
    std::string error;
    EXPECT_EQ(Parse(message, 3, &error), ERRC_DROP);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(ServerMessages, ServerCommandsKeepOnlyNewerSequences) {
  ServerMessage message;
  message.Byte(5).Int32(4).Text("print \"four\"").Byte(5).Int32(3).Text("old").Byte(5).Int32(4).Text("again");
  message.Byte(5).Int32(69).Text("wrapped").Byte(8);
  EXPECT_EQ(Parse(message, 1), -1);
  EXPECT_EQ(clconn.serverCommandSequence, 69);
  EXPECT_STREQ(clconn.serverCommands[4], "print \"four\"");
  EXPECT_STREQ(clconn.serverCommands[69 & 63], "wrapped");
}

TEST_F(ServerMessages, AReliableAcknowledgeOutsideTheWindowMeansAll) {
  for (int i = 0; i < 70; i++) {
    CL_QueueReliableCommand("say x");
    clconn.reliableAcknowledge = clconn.reliableSequence;
  }
  clconn.reliableAcknowledge = 60;
  for (int ack : {69, 6, 5, 100, -1}) {
    ServerMessage message(ack);
    message.Byte(8);
    EXPECT_EQ(Parse(message, 1), -1);
    // Within 64 of the sequence the server's word is taken; outside it, everything is.
    EXPECT_EQ(clconn.reliableAcknowledge, ack >= 6 && ack <= 70 ? ack : 70) << ack;
  }
}

TEST_F(ServerMessages, ASnapshotWithoutABaseIsComplete) {
  player_.commandTime = 900;
  player_.origin[0] = 12;
  const entstate_t a = Entity(3, 10), b = Entity(9, 20);
  ServerMessage message;
  message.Snapshot(1000, 0, SNAPF_NOT_ACTIVE, player_, {{nullptr, &a}, {nullptr, &b}}).Byte(8);
  EXPECT_EQ(Parse(message, 7), -1);
  EXPECT_TRUE(cl.snap.valid);
  EXPECT_EQ(cl.snap.deltaBaseMessage, -1);
  EXPECT_EQ(cl.snap.snapshotFlags, SNAPF_NOT_ACTIVE);
  EXPECT_EQ(cl.snap.playerState.origin[0], 12);
  EXPECT_EQ(cl.snapshots[7].messageNum, 7);
  EXPECT_TRUE(cl.newSnapshots);
  EXPECT_EQ(SnapshotEntities(), (std::vector<std::pair<int, float>>{{3, 10}, {9, 20}}));
}

TEST_F(ServerMessages, ADeltaSnapshotMergesItsBase) {
  const entstate_t a = Entity(3, 10), b = Entity(9, 20), c = Entity(12, 30);
  ServerMessage first;
  first.Snapshot(1000, 0, 0, player_, {{nullptr, &a}, {nullptr, &b}, {nullptr, &c}}).Byte(8);
  ASSERT_EQ(Parse(first, 10), -1);
  // Against message 10: entity 3 unchanged, 9 moves, 12 goes, 15 comes from its baseline,
  // 20 from a baseline the game state gave.
  cl.entityBaselines[20] = Entity(20, 77);
  const entstate_t moved = Entity(9, 25), added = Entity(15, 40);
  const entstate_t fromBaseline = Entity(20, 78);
  plrstate_t player = player_;
  player.origin[1] = 5;
  ServerMessage second;
  second.Snapshot(1050, 2, 0, player,
                  {{&b, &moved}, {&c, nullptr}, {nullptr, &added}, {&cl.entityBaselines[20], &fromBaseline}},
                  &player_)
      .Byte(8);
  ASSERT_EQ(Parse(second, 12), -1);
  EXPECT_TRUE(cl.snap.valid);
  EXPECT_EQ(cl.snap.deltaBaseMessage, 10);
  EXPECT_EQ(cl.snap.playerState.origin[1], 5);
  EXPECT_EQ(SnapshotEntities(), (std::vector<std::pair<int, float>>{{3, 10}, {9, 25}, {15, 40}, {20, 78}}));
  EXPECT_FALSE(cl.snapshots[11].valid);  // skipped between the two
}

TEST_F(ServerMessages, UnusableDeltaBasesDropTheSnapshot) {
  ServerMessage base;
  base.Snapshot(1000, 0, 0, player_).Byte(8);
  ASSERT_EQ(Parse(base, 10), -1);
  struct deltacase_t {
    int sequence;
    int distance;
    int entityCounterJump;
    const char* printed;
  };
  const deltacase_t cases[] = {
      {15, 4, 0, "Delta from invalid frame (not supposed to happen!).\n"},  // message 11 never came
      {74, 32, 0, "Delta frame too old.\n"},  // slot 42 & 31 holds message 10
      {11, 1, PARSE_ENTITY_RING, "Delta parseEntitiesNum too old.\n"},  // the ring was overwritten
  };
  for (const deltacase_t& c : cases) {
    cl.parseEntitiesNum += c.entityCounterJump;
    test::PrintCapture capture;
    ServerMessage message;
    message.Snapshot(1100, c.distance, 0, player_).Byte(8);
    EXPECT_EQ(Parse(message, c.sequence), -1);
    EXPECT_EQ(cl.snap.messageNum, 10) << c.printed;  // the snapshot was read to its end and dropped
    EXPECT_NE(capture.Text().find(c.printed), std::string::npos);
  }
}

TEST_F(ServerMessages, SkippedMessagesCannotBeBases) {
  ServerMessage first;
  first.Snapshot(1000, 0, 0, player_).Byte(8);
  ASSERT_EQ(Parse(first, 10), -1);
  for (int i = 0; i < SNAPSHOT_RING; i++) {
    cl.snapshots[i].valid = 1;
  }
  ServerMessage next;
  next.Snapshot(2000, 0, 0, player_).Byte(8);
  ASSERT_EQ(Parse(next, 50), -1);
  for (int m = 19; m < 50; m++) {
    EXPECT_FALSE(cl.snapshots[m & 31].valid) << m;
  }
  EXPECT_TRUE(cl.snapshots[50 & 31].valid);
}

TEST_F(ServerMessages, SequencesAtTheEndsOfTheRange) {
  // A demo file or a hostile server can set any sequence: far jumps either way clear the
  // ring at most once, and a distance reaching below the lowest sequence means no base.
  struct jump_t {
    int from;
    int to;
    int distance;
  };
  const jump_t jumps[] = {
      {INT32_MIN + 5, INT32_MAX, 0},
      {INT32_MAX, INT32_MIN, 0},
      {12, INT32_MIN + 12, 20},
      {-40, 40, 0},
  };
  for (const jump_t& j : jumps) {
    ServerMessage first;
    first.Snapshot(1000, 0, 0, player_).Byte(8);
    ASSERT_EQ(Parse(first, j.from), -1) << j.from;
    for (int i = 0; i < SNAPSHOT_RING; i++) {
      cl.snapshots[i].valid = 1;
    }
    ServerMessage next;
    next.Snapshot(2000, j.distance, 0, player_).Byte(8);
    ASSERT_EQ(Parse(next, j.to), -1) << j.to;
    EXPECT_EQ(cl.snap.messageNum, j.to);
    EXPECT_TRUE(cl.snap.valid) << j.to;
    const bool forward = static_cast<int64_t>(j.to) > j.from;
    for (int i = 0; i < SNAPSHOT_RING; i++) {
      // Going forward every older slot is cleared; going back none is.
      EXPECT_EQ(cl.snapshots[i].valid != 0, !forward || i == (j.to & (SNAPSHOT_RING - 1))) << j.to << " " << i;
    }
  }
}

TEST_F(ServerMessages, SnapshotLimitsAndEnds) {
  std::string error;
  ServerMessage areas;
  areas.Byte(7).Int32(1).Byte(0).Byte(0).Byte(33);
  EXPECT_EQ(Parse(areas, 2, &error), ERRC_DROP);
  EXPECT_EQ(error, "CL_ParseSnapshot: Invalid size 33 for areamask.");

  ServerMessage full;
  full.Byte(7).Int32(1).Byte(0).Byte(0).Byte(32);
  for (int i = 0; i < 32; i++) full.Byte(0xA0 + i);
  MSG_WritePlayerStateDelta(full.Msg(), nullptr, &player_);
  full.Bits(ENTNUM_NONE, 10).Byte(8);
  EXPECT_EQ(Parse(full, 3), -1);
  EXPECT_EQ(cl.snap.areamask[31], 0xA0 + 31);

  // The entity list runs past the end of the message.
  ServerMessage cut;
  cut.Byte(7).Int32(1).Byte(0).Byte(0).Byte(0);
  MSG_WritePlayerStateDelta(cut.Msg(), nullptr, &player_);
  const entstate_t a = Entity(3, 10);
  MSG_WriteDeltaEntity(cut.Msg(), nullptr, &a, true);
  EXPECT_EQ(Parse(cut, 4, &error), ERRC_DROP);
  EXPECT_EQ(error, "CL_ParsePacketEntities: end of message");
}

TEST_F(ServerMessages, ThePingComesFromThePacketThatCarriedTheCommand) {
  clconn.channel.outSequence = 40;
  cl.packets[39 & 31] = {0, 1200, 5000};
  cl.packets[38 & 31] = {0, 1100, 4950};
  cl.packets[37 & 31] = {0, 1000, 4900};
  cls.realTime = 5030;
  player_.commandTime = 1150;
  ServerMessage message;
  message.Snapshot(1300, 0, 0, player_).Byte(8);
  ASSERT_EQ(Parse(message, 2), -1);
  EXPECT_EQ(cl.snap.ping, 5030 - 4950);
}

TEST_F(ServerMessages, ASnapshotClearsThePauseChange) {
  Cvar_SetForced("cl_paused", "1");
  ASSERT_TRUE(com_clPaused->changed);
  ServerMessage message;
  message.Snapshot(1000, 0, 0, player_).Byte(8);
  ASSERT_EQ(Parse(message, 2), -1);
  EXPECT_FALSE(com_clPaused->changed);
  EXPECT_EQ(com_clPaused->valueInt, 1);
}

TEST_F(ServerMessages, GameStateLimits) {
  struct statecase_t {
    std::function<void(ServerMessage&)> body;
    const char* error;
  };
  // 15999 characters with terminators fill the packed text after its leading empty string.
  const std::string half(7999, 'f');
  const statecase_t cases[] = {
      {[](ServerMessage& m) { m.Byte(3).Int16(1024).BigText("x"); }, "configstring > MAX_CONFIGSTRINGS"},
      {[](ServerMessage& m) { m.Byte(3).Int16(-1).BigText("x"); }, "configstring > MAX_CONFIGSTRINGS"},
      {[](ServerMessage& m) { m.Byte(4).Bits(1024, 11); }, "CL_ParseGamestate: bad command byte"},
      {[&](ServerMessage& m) { m.Byte(3).Int16(5).BigText(half).Byte(3).Int16(6).BigText(half).Byte(3).Int16(7).BigText("x"); },
       "MAX_GAMESTATE_CHARS exceeded"},
  };
  for (const statecase_t& c : cases) {
    ServerMessage message;
    message.Byte(2).Int32(0);
    c.body(message);
    message.Byte(8).Int32(0).Int32(0).Byte(8);
    std::string error;
    EXPECT_EQ(Parse(message, 1, &error), ERRC_DROP);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
