// In-game traffic in process: the payload scrambling against fixed bytes, the windows the
// client's acknowledgements must fall in, the move key made from the client's spelling of
// the acknowledged command, the entity set of a snapshot (send rules, areas, visibility,
// portals), the delta base a snapshot may use, the message rate and interval, and messages
// that wait behind the fragments of a long one.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bspgen/bsp_presets.h"
#include "collision/cm.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/msg/delta.h"
#include "common/net/netchan.h"
#include "sv_fixture.h"

using svtest::ServerTest;

namespace {

constexpr int kClcMoves = 2;
constexpr int kClcEnd = 5;

netaddress_t Internet() {
  netaddress_t address = {};
  address.addrType = ADDR_IPV4;
  const uint8_t far[4] = {198, 51, 100, 7};
  memcpy(address.ipv4, far, 4);
  address.port = htons(27960);
  return address;
}

netaddress_t Loopback() {
  netaddress_t address = {};
  address.addrType = ADDR_LOOPBACK;
  return address;
}

class Traffic : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    com_dedicated = Cvar_Get("dedicated", "0", 0);
    StartClients(4);
    ring_.assign(64, entstate_t{});
    svs.snapshotEntities = ring_.data();
    svs.numSnapshotEntities = static_cast<int>(ring_.size());
  }
  void TearDown() override {
    Cvar_SetForced("timescale", "1");
    Cvar_SetForced("sv_maxRate", "0");
    Cvar_SetForced("sv_minRate", "0");
    Cvar_SetForced("sv_fps", "20");
    ServerTest::TearDown();
  }
  svclient_t& Slot(int n) { return svs.clients[n]; }

  // A client message after the channel header: the three acknowledgements, then what body
  // writes, then the end record.
  template <class Body>
  msg_t ClientMessage(int serverId, int messageAck, int commandAck, Body body) {
    MSG_InitBuffer(&message_, buffer_, sizeof(buffer_));
    MSG_WriteInt32(&message_, serverId);
    MSG_WriteInt32(&message_, messageAck);
    MSG_WriteInt32(&message_, commandAck);
    body(&message_);
    MSG_WriteUInt8(&message_, kClcEnd);
    MSG_StartReading(&message_);
    return message_;
  }
  msg_t ClientMessage(int serverId, int messageAck, int commandAck) {
    return ClientMessage(serverId, messageAck, commandAck, [](msg_t*) {});
  }

  // The entity numbers of the slot's current frame, from the shared ring.
  std::vector<int> FrameEntities(const svclient_t& c) {
    const clientframe_t& frame = c.snapshotFrames[c.channel.outSequence & PACKET_MASK];
    std::vector<int> numbers;
    for (int i = 0; i < frame.entityCount; i++)
      numbers.push_back(svs.snapshotEntities[(frame.firstEntity + i) % svs.numSnapshotEntities].entityNum);
    return numbers;
  }

  std::vector<entstate_t> ring_;
  uint8_t buffer_[MAX_MSGLEN];
  msg_t message_;
};

TEST_F(Traffic, ScramblingMatchesFixedBytesAndUndoesItself) {
  struct Case {
    int start;
    int key;
    const char* text;
    std::vector<uint8_t> expected;
  };
  // Worked out by a separately written implementation; the first text holds '%' and a byte
  // above 127 (both count as '.') and is shorter than the data, so it starts over.
  const Case cases[] = {
      {4, 0x5a, "cs 5 \"100%\xe9\"", {0x00, 0x01, 0x02, 0x03, 0x3d, 0xda, 0xf9, 0x92, 0xbd, 0xf8, 0xca, 0xab,
                                      0x9c, 0xc1, 0xec, 0xa9, 0xd5, 0x32, 0x11, 0x7a, 0x5d, 0x18, 0x2a, 0x4b}},
      {12, 0x33, "ab", {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
                        0x5e, 0x9b, 0xf9, 0x3c, 0x42, 0x87, 0xe5, 0x20, 0x46, 0x83, 0xe1, 0x24}},
      {4, 0x77, "", {0x00, 0x01, 0x02, 0x03, 0x73, 0x72, 0x71, 0x70, 0x7f, 0x7e, 0x7d, 0x7c,
                     0x7b, 0x7a, 0x79, 0x78, 0x67, 0x66, 0x65, 0x64, 0x63, 0x62, 0x61, 0x60}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(24);
    for (int i = 0; i < 24; i++) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    Netchan_XorPayload(data.data(), c.start, 24, c.key, c.text);
    EXPECT_EQ(data, c.expected) << c.text;
    Netchan_XorPayload(data.data(), c.start, 24, c.key, c.text);
    for (int i = 0; i < 24; i++) EXPECT_EQ(data[static_cast<size_t>(i)], i);
  }
}

TEST_F(Traffic, BothDirectionsUseTheirKeysAndLeaveShortMessagesPlain) {
  svclient_t& c = Slot(0);
  c.challenge = 0x1234AB;
  c.channel.outSequence = 0x2C1;
  Y_strncpyz(c.lastCommandText, "say %hi\xff", sizeof(c.lastCommandText));
  uint8_t plain[40];
  for (int i = 0; i < 40; i++) plain[i] = static_cast<uint8_t>(i * 7);

  // Server to client: from byte 4, keyed by the low bytes of sequence and challenge.
  uint8_t data[40];
  memcpy(data, plain, sizeof(data));
  msg_t out = {};
  out.data = data;
  out.maxsize = out.size = 40;
  SV_ScrambleOutgoing(&c, &out);
  EXPECT_EQ(memcmp(data, plain, 4), 0);
  EXPECT_NE(memcmp(data + 4, plain + 4, 36), 0);
  Netchan_XorPayload(data, 4, 40, (0x2C1 ^ 0x1234AB) & 0xFF, "say .hi.");
  EXPECT_EQ(memcmp(data, plain, 40), 0);
  out.size = 3;
  SV_ScrambleOutgoing(&c, &out);
  EXPECT_EQ(memcmp(data, plain, 40), 0);

  // Client to server: from byte 12 after the channel header, keyed by the challenge, the
  // serverId and the message acknowledge, with the text of the acknowledged command; an
  // acknowledge far outside the ring still picks one of its entries.
  for (const int commandAck : {5, -59, 0x7FFFFFC5}) {
    Y_strncpyz(c.commandRing[commandAck & 63], "print \"50%\"", MAX_STRING_CHARS);
    msg_t m = ClientMessage(0x4455, 0x2C0, commandAck);
    const int size = m.size;
    std::vector<uint8_t> sent(m.data, m.data + size);
    Netchan_XorPayload(buffer_, 12, size, (0x1234AB ^ 0x4455 ^ 0x2C0) & 0xFF, "print \"50.\"");
    msg_t in = {};
    in.data = buffer_;
    in.maxsize = in.size = size;
    SV_UnscrambleIncoming(&c, &in);
    EXPECT_EQ(std::vector<uint8_t>(buffer_, buffer_ + size), sent) << commandAck;
    c.commandRing[commandAck & 63][0] = '\0';
  }
}

TEST_F(Traffic, AcknowledgementsOutsideTheirWindowsAreIgnored) {
  svclient_t& c = Slot(1);
  c.state = CS_ACTIVE;
  c.channel.outSequence = 40;
  struct Case {
    int messageAck;
    int commandAck;
    int lastAcked;
    int commandAcknowledge;
  };
  // Start: lastAckedMessage 30, commandAcknowledge 95, commandSequence 100.
  const Case cases[] = {
      {39, 97, 39, 97},      // both in their windows
      {40, 97, 30, 95},      // a message never sent: the whole packet is ignored
      {-1, 97, 30, 95},      // negative
      {39, 101, 39, 95},     // commands never queued
      {39, 36, 39, 36},      // the oldest the ring still holds
      {39, 35, 39, 100},     // older than that: everything counts as acknowledged
      {39, -70, 39, 100},
  };
  for (const Case& k : cases) {
    c.lastAckedMessage = 30;
    c.commandAcknowledge = 95;
    c.commandSequence = 100;
    msg_t m = ClientMessage(sv.serverId, k.messageAck, k.commandAck);
    SV_ReadClientMessage(&c, &m);
    EXPECT_EQ(c.lastAckedMessage, k.lastAcked) << k.messageAck << " " << k.commandAck;
    EXPECT_EQ(c.commandAcknowledge, k.commandAcknowledge) << k.messageAck << " " << k.commandAck;
  }
}

TEST_F(Traffic, TheMoveKeyUsesTheAcknowledgedCommandAsTheClientReadsIt) {
  svclient_t& c = Slot(2);
  c.state = CS_ACTIVE;
  c.channel.outSequence = 12;
  c.commandSequence = 7;
  sv.checksumBase = 0x600D;
  Cvar_SetForced("sv_pure", "0");
  // The client's reader turned '%' and the byte above 127 into '.'.
  Y_strncpyz(c.commandRing[7], "print \"100%\xe9 sure\"", MAX_STRING_CHARS);
  struct Case {
    const char* keyText;
    bool understood;
  };
  const Case cases[] = {{"print \"100.. sure\"", true}, {"print \"100%\xe9 sure\"", false}};
  for (const Case& k : cases) {
    c.lastUserCommand = {};
    msg_t m = ClientMessage(sv.serverId, 11, 7, [&](msg_t* msg) {
      MSG_WriteUInt8(msg, kClcMoves);
      MSG_WriteUInt8(msg, 1);
      usercommand_t zero = {}, move = {};
      move.cmdTime = 500;
      move.moveForward = 127;
      move.aimAngles[1] = 0x1234;
      MSG_WriteUserCmdKeyed(msg, sv.checksumBase ^ 11 ^ Com_HashText(k.keyText, 32), &zero, &move);
    });
    SV_ReadClientMessage(&c, &m);
    EXPECT_EQ(c.lastUserCommand.cmdTime, 500);
    EXPECT_EQ(c.lastUserCommand.moveForward == 127 && c.lastUserCommand.aimAngles[1] == 0x1234, k.understood)
        << k.keyText;
  }
}

class Snapshots : public Traffic {
 protected:
  void SetUp() override {
    Traffic::SetUp();
    // Rooms 128 wide along x, room i from 128 (i - 1) to 128 i, cluster i, area i / 8; each
    // room sees its neighbours.
    std::vector<int> areas;
    for (int i = 0; i < 24; i++) areas.push_back(i / 8);
    LoadLevel(bspgen::RoomsLevel(24, areas, true));
    UseHostEntities(40);
    ring_.assign(1024, entstate_t{});
    svs.snapshotEntities = ring_.data();
    svs.numSnapshotEntities = static_cast<int>(ring_.size());
  }
  void Place(int number, int room, int flags = 0, int target = 0) {
    const vec3f_t at = {128.0f * static_cast<float>(room) - 64, 0, 40}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
    PlaceBox(number, at, mins, maxs);
    Entity(number)->serverFlags = flags;
    Entity(number)->targetClient = target;
  }
  // Slot n views from the middle of a room through game entity n.
  svclient_t& Viewer(int n, int room) {
    svclient_t& c = Slot(n);
    c.state = CS_ACTIVE;
    c.gameEntity = Entity(n);
    players_[static_cast<size_t>(n)].clientNum = n;
    players_[static_cast<size_t>(n)].origin[0] = 128.0f * static_cast<float>(room) - 64;
    players_[static_cast<size_t>(n)].origin[2] = 8;
    players_[static_cast<size_t>(n)].viewheight = 26;
    Place(n, room);
    return c;
  }
};

TEST_F(Snapshots, TheEntitySetFollowsSendRulesAreasVisibilityAndPortals) {
  svclient_t& viewer = Viewer(0, 7);  // area 0, sees rooms 6 and 8
  Viewer(1, 6);                       // another player beside it
  Place(10, 6);
  Place(11, 5);                                     // not in view
  Place(12, 8);                                     // in view, but behind a closed area portal
  Place(13, 20, SVF_SENT_TO_ALL);                   // far away, sent anyway
  Place(14, 6, SVF_NEVER_SENT);
  Place(15, 6, SVF_ONLY_TARGET, 0);
  Place(16, 6, SVF_ONLY_TARGET, 1);
  Place(17, 6, SVF_EXCEPT_TARGET, 0);
  Place(18, 6, SVF_EXCEPT_TARGET, 1);
  Place(19, 6, SVF_CLIENTMASK, 1 << 0);
  Place(20, 6, SVF_CLIENTMASK, 1 << 3);
  // Touching rooms 0..19: clusters 0..15 listed, 19 kept as the overflow. Room 7's
  // neighbours are in the list; the second viewer below sees it only through the overflow.
  const vec3f_t spanMin = {-100, -8, -8}, spanMax = {2400, 8, 8}, origin = {0, 0, 40};
  PlaceBox(21, origin, spanMin, spanMax);
  // A portal in view looking into room 21, where entity 23 stands.
  Place(22, 6, SVF_VIEW_PORTAL);
  Entity(22)->sharedState.origin2[0] = 128 * 21 - 64;
  Entity(22)->sharedState.origin2[2] = 40;
  Place(23, 21);
  Place(24, 23);  // beyond what the portal's room sees

  SV_BuildSnapshot(&viewer);
  EXPECT_EQ(FrameEntities(viewer), (std::vector<int>{1, 10, 13, 15, 18, 19, 21, 22, 23}));
  const clientframe_t& frame = viewer.snapshotFrames[viewer.channel.outSequence & PACKET_MASK];
  // Areas 0 (the viewer's) and 2 (the portal's) can be seen; the mask marks the others.
  EXPECT_EQ(frame.areaMask[0], 0xFF & ~0x5);

  // Opening the portal between areas 0 and 1 shows entity 12.
  CM_AdjustAreaPortalState(0, 1, true);
  viewer.channel.outSequence++;
  SV_BuildSnapshot(&viewer);
  EXPECT_EQ(FrameEntities(viewer), (std::vector<int>{1, 10, 12, 13, 15, 18, 19, 21, 22, 23}));
  CM_AdjustAreaPortalState(0, 1, false);

  // A portal with a range shows its view only from within that range.
  Entity(22)->sharedState.generic1 = 100;
  viewer.channel.outSequence++;
  SV_BuildSnapshot(&viewer);
  EXPECT_EQ(FrameEntities(viewer), (std::vector<int>{1, 10, 13, 15, 18, 19, 21, 22}));
  Entity(22)->sharedState.generic1 = 200;
  viewer.channel.outSequence++;
  SV_BuildSnapshot(&viewer);
  EXPECT_EQ(FrameEntities(viewer), (std::vector<int>{1, 10, 13, 15, 18, 19, 21, 22, 23}));

  // From room 18 (area 2) only the overflow range 15..19 holds a cluster in view.
  svclient_t& far = Viewer(2, 18);
  SV_BuildSnapshot(&far);
  EXPECT_EQ(FrameEntities(far), (std::vector<int>{13, 21}));
}

TEST_F(Snapshots, AClientMaskCannotNameViewersFromThirtyTwoOn) {
  UseHostEntities(40);
  StartClients(40);
  svclient_t& viewer = Viewer(33, 7);
  Place(10, 6, SVF_CLIENTMASK, -1);
  EXPECT_EQ(DropMessage([&] { SV_BuildSnapshot(&viewer); }), "SVF_CLIENTMASK: cientNum > 32\n");
}

TEST_F(Snapshots, DeltasComeOnlyFromAcknowledgedFramesTheRingStillHolds) {
  svclient_t& c = Viewer(0, 7);
  Place(10, 6);
  c.channel.outSequence = 100;
  for (int sequence = 60; sequence < 100; sequence++) {
    c.channel.outSequence = sequence;
    SV_BuildSnapshot(&c);
  }
  c.channel.outSequence = 100;
  SV_BuildSnapshot(&c);
  struct Case {
    int base;
    int state;
    int ringSize;
    int generation;
    int held;
    int distance;
    int flags;
  };
  const Case cases[] = {
      {99, CS_ACTIVE, 1024, 0, 0, 1, 0},  {72, CS_ACTIVE, 1024, 0, 0, 28, 0}, {71, CS_ACTIVE, 1024, 0, 0, 0, 0},
      {-1, CS_ACTIVE, 1024, 0, 0, 0, 0},  {0, CS_ACTIVE, 1024, 0, 0, 0, 0},   {99, CS_PRIMED, 1024, 0, 0, 0, 2},
      {90, CS_ACTIVE, 10, 0, 0, 0, 0},  // the ring has been written over since frame 90
      {99, CS_ACTIVE, 10, 0, 0, 1, 0},
      {99, CS_ACTIVE, 1024, 4, 1, 1, 5},  // the spawn's generation bit and a rate-held client
  };
  for (const Case& k : cases) {
    c.deltaBaseMessage = k.base;
    c.state = k.state;
    svs.numSnapshotEntities = k.ringSize;
    svs.generationFlag = k.generation;
    c.rateHeld = k.held;
    uint8_t data[MAX_MSGLEN];
    msg_t m;
    MSG_InitBuffer(&m, data, sizeof(data));
    SV_WriteSnapshotMessage(&c, &m);
    MSG_StartReading(&m);
    EXPECT_EQ(MSG_ReadUInt8(&m), 7);
    EXPECT_EQ(MSG_ReadInt32(&m), sv.time);
    EXPECT_EQ(MSG_ReadUInt8(&m), k.distance) << k.base << " " << k.ringSize;
    EXPECT_EQ(MSG_ReadUInt8(&m), k.flags) << k.base;
  }
}

TEST_F(Snapshots, DeltasCodedOnceForAllClientsAreTheBitsEachWouldGetAlone) {
  std::vector<snapshotmark_t> marks(ring_.size());
  svclient_t* viewers[3] = {&Viewer(0, 7), &Viewer(1, 7), &Viewer(2, 6)};
  for (int e = 10; e < 30; e++) Place(e, 6 + e % 3);
  SV_BuildBaselines();
  for (int frame = 1; frame <= 6; frame++) {
    // Some entities move, some change in many fields, some stay, one leaves and comes back.
    for (int e = 10; e < 30; e++) {
      entstate_t& s = Entity(e)->sharedState;
      if (e % 4 == 0) s.origin[0] += static_cast<float>(frame);
      if (e % 5 == 0) {
        s.legsAnim = frame;
        s.angles[1] = static_cast<float>(frame * 10);
        s.time = frame * 50;
        s.solid = frame * 77;
      }
    }
    Entity(25)->isLinked = frame % 3 != 0;
    for (svclient_t* c : viewers) {
      // Viewer 2 acknowledges only every other message; viewer 1 starts a frame later.
      c->channel.outSequence = frame;
      c->deltaBaseMessage = c == viewers[2] ? frame - 1 - (frame % 2) : frame - 1;
      if (c == viewers[1] && frame == 1) c->deltaBaseMessage = -1;
      svs.snapshotMarks = marks.data();
      SV_BuildSnapshot(c);
      auto tally = [] {
        int64_t sum = 0;
        for (int32_t n : changeVectorTally) sum += n;
        return sum;
      };
      const int64_t before = tally();
      uint8_t kept[MAX_MSGLEN], alone[MAX_MSGLEN];
      msg_t a, b;
      MSG_InitBuffer(&a, kept, sizeof(kept));
      SV_WriteSnapshotMessage(c, &a);
      const int64_t between = tally();
      svs.snapshotMarks = nullptr;
      MSG_InitBuffer(&b, alone, sizeof(alone));
      SV_WriteSnapshotMessage(c, &b);
      ASSERT_EQ(a.bitPos, b.bitPos) << "frame " << frame;
      EXPECT_EQ(std::vector<uint8_t>(kept, kept + a.size), std::vector<uint8_t>(alone, alone + b.size))
          << "frame " << frame;
      EXPECT_EQ(between - before, tally() - between) << "every delta counted once either way";
      EXPECT_GT(a.bitPos, 200);
    }
  }
}

TEST_F(Snapshots, StatesSharedBetweenClientsCodeAsAPlainRingOfCopies) {
  // The server's ring (marks, and states shared between clients within reach, deltas of
  // entity chunks seen alike copied whole) against a ring holding a copy of every state per
  // client, run side by side over enough frames to wrap both rings several times; every
  // message must come out byte for byte the same and count the same change vectors.
  constexpr int kRing = 480;
  constexpr int kStates = 560;
  std::vector<entstate_t> shared(kStates), copies(kRing);
  std::vector<snapshotmark_t> marks(kRing);
  int sharedNext = 0, copiesNext = 0;
  SV_ForgetWrittenStates();
  UseHostEntities(160);
  svclient_t* viewers[3] = {&Viewer(0, 7), &Viewer(1, 7), &Viewer(2, 6)};
  std::vector<std::vector<clientframe_t>> copyFrames(3, std::vector<clientframe_t>(PACKET_BACKUP));
  std::vector<int> seen;
  for (int e = 10; e < 140; e++)
    if (e < 30 || (e >= 70 && e < 90) || e >= 130) seen.push_back(e);
  for (int e : seen) Place(e, 6 + e % 3);
  SV_BuildBaselines();
  int pointedElsewhere = 0;
  for (int frame = 1; frame <= 16; frame++) {
    for (int e : seen) {
      entstate_t& s = Entity(e)->sharedState;
      if (e % 4 == 0) s.origin[0] += static_cast<float>(frame);
      if (e % 5 == 0 && frame % 4 != 0) s.legsAnim = frame;
      if (e >= 130 && frame % 5 == 0) s.angles[1] = static_cast<float>(frame);
    }
    Entity(25)->isLinked = frame % 3 != 0;
    Entity(75)->isLinked = frame % 4 != 1;
    SV_BeginSnapshotPass();
    for (size_t v = 0; v < 3; v++) {
      svclient_t* c = viewers[v];
      c->channel.outSequence = frame;
      c->deltaBaseMessage = v == 2 ? frame - 1 - (frame % 2) : frame - 1;
      uint8_t kept[MAX_MSGLEN], plain[MAX_MSGLEN];
      msg_t a, b;
      auto tally = [] {
        int64_t sum = 0;
        for (int32_t n : changeVectorTally) sum += n;
        return sum;
      };
      // Builds and writes c's snapshot in one of the two rings.
      auto snapshot = [&](entstate_t* states, snapshotmark_t* kept, int* next, uint8_t* data, msg_t* m) {
        svs.snapshotEntities = states;
        svs.numSnapshotStates = kStates;
        svs.snapshotMarks = kept;
        svs.numSnapshotEntities = kRing;
        svs.nextSnapshotEntities = *next;
        SV_BuildSnapshot(c);
        *next = svs.nextSnapshotEntities;
        MSG_InitBuffer(m, data, MAX_MSGLEN);
        SV_WriteSnapshotMessage(c, m);
      };
      const int64_t before = tally();
      snapshot(shared.data(), marks.data(), &sharedNext, kept, &a);
      const int64_t between = tally();
      const clientframe_t& built = c->snapshotFrames[frame & PACKET_MASK];
      for (int i = 0; i < built.entityCount; i++) {
        const int index = built.firstEntity + i;
        const snapshotmark_t& mark = marks[static_cast<size_t>(index % kRing)];
        EXPECT_EQ(memcmp(&shared[static_cast<size_t>(mark.stateSlot)], &Entity(mark.entityNum)->sharedState,
                         sizeof(entstate_t)),
                  0);
        pointedElsewhere += mark.stateSlot != index % kStates;
      }

      std::swap_ranges(c->snapshotFrames, c->snapshotFrames + PACKET_BACKUP, copyFrames[v].begin());
      snapshot(copies.data(), nullptr, &copiesNext, plain, &b);
      std::swap_ranges(c->snapshotFrames, c->snapshotFrames + PACKET_BACKUP, copyFrames[v].begin());

      // Every frame the ring still holds finds the states the copies hold.
      ASSERT_EQ(sharedNext, copiesNext);
      for (const clientframe_t& past : c->snapshotFrames) {
        if (past.entityCount == 0 || past.firstEntity <= sharedNext - kRing) continue;
        for (int i = 0; i < past.entityCount; i++) {
          const size_t at = static_cast<size_t>((past.firstEntity + i) % kRing);
          ASSERT_EQ(memcmp(&shared[static_cast<size_t>(marks[at].stateSlot)], &copies[at], sizeof(entstate_t)), 0)
              << "frame " << frame << " viewer " << v;
        }
      }
      EXPECT_EQ(between - before, tally() - between) << "every delta counted once either way";
      ASSERT_EQ(a.bitPos, b.bitPos) << "frame " << frame << " viewer " << v;
      EXPECT_EQ(std::vector<uint8_t>(kept, kept + a.size), std::vector<uint8_t>(plain, plain + b.size))
          << "frame " << frame << " viewer " << v;
      EXPECT_GT(a.bitPos, 200);
    }
    SV_EndSnapshotPass();
  }
  EXPECT_GT(sharedNext, 3 * kRing);
  EXPECT_GT(pointedElsewhere, sharedNext / 2) << "most marks share a state written for another client";
  svs.snapshotEntities = ring_.data();
  svs.snapshotMarks = nullptr;
  svs.numSnapshotStates = 0;
}

TEST_F(Traffic, RateDelayTable) {
  struct Case {
    int rate;
    const char* maxRate;
    const char* minRate;
    const char* timescale;
    int size;
    int delay;
  };
  const Case cases[] = {
      {3000, "0", "0", "1", 2000, 516},      // counted as 1500 bytes
      {3000, "0", "0", "1", 1500, 516},     {3000, "0", "0", "1", 100, 49},
      {25000, "0", "0", "1", 100, 5},        // (100 + 48) * 1000 / 25000, truncated
      {25000, "0", "0", "2", 100, 10},       // the quotient is scaled, not the bytes
      {25000, "0", "0", "0.5", 100, 2},
      {25000, "8000", "0", "1", 1000, 131},  // the operator's ceiling
      {25000, "500", "0", "1", 1000, 1048},  // a ceiling below 1000 is raised to 1000
      {1000, "0", "5000", "1", 1000, 209},   // the operator's floor
      {1000, "0", "10", "1", 1000, 1048},
  };
  for (const Case& k : cases) {
    Cvar_SetForced("sv_maxRate", k.maxRate);
    Cvar_SetForced("sv_minRate", k.minRate);
    Cvar_SetForced("timescale", k.timescale);
    Slot(0).rate = k.rate;
    EXPECT_EQ(SV_RateDelay(&Slot(0), k.size), k.delay) << k.rate << " " << k.maxRate << " " << k.minRate;
  }
  EXPECT_STREQ(Cvar_ReadString("sv_minRate"), "1000");
}

TEST_F(Traffic, RateAndIntervalFromTheUserInfo) {
  struct Case {
    const char* userinfo;
    const char* fps;
    netaddress_t from;
    int rate;
    int interval;
  };
  netaddress_t lan = Internet();
  const uint8_t near[4] = {192, 168, 1, 9};
  memcpy(lan.ipv4, near, 4);
  const Case cases[] = {
      {"\\name\\a", "20", Internet(), 3000, 50},
      {"\\rate\\25000\\snaps\\10", "20", Internet(), 25000, 100},
      {"\\rate\\500\\snaps\\0", "20", Internet(), 1000, 1000},
      {"\\rate\\100000\\snaps\\-3", "20", Internet(), 90000, 1000},
      {"\\rate\\8000\\snaps\\40", "20", Internet(), 8000, 50},  // no more often than the server runs
      {"\\rate\\8000\\snaps\\30", "30", Internet(), 8000, 33},
      {"\\rate\\8000\\snaps\\3", "20", Internet(), 8000, 333},
      {"\\rate\\8000", "20", lan, 99999, 50},  // the local network is never held back
  };
  Cvar_SetForced("sv_lanForceRate", "1");
  for (const Case& k : cases) {
    Cvar_SetForced("sv_fps", k.fps);
    svclient_t& c = Slot(0);
    c.channel.remote = k.from;
    Y_strncpyz(c.userinfo, k.userinfo, sizeof(c.userinfo));
    SV_ApplyUserinfo(&c);
    EXPECT_EQ(c.rate, k.rate) << k.userinfo;
    EXPECT_EQ(c.snapshotInterval, k.interval) << k.userinfo;
  }
}

TEST_F(Traffic, TheNextMessageWaitsForTheRateOrTheInterval) {
  struct Case {
    int rate;
    int interval;
    int state;
    bool downloading;
    const char* timescale;
    netaddress_t to;
    int size;
    int wait;
    int held;
  };
  const Case cases[] = {
      {25000, 50, CS_ACTIVE, false, "1", Internet(), 100, 50, 0},   // the interval rules
      {3000, 50, CS_ACTIVE, false, "1", Internet(), 600, 216, 1},   // the rate rules
      {3000, 50, CS_ACTIVE, false, "2", Internet(), 600, 864, 1},   // scaled in the delay and again after
      {25000, 50, CS_ACTIVE, false, "2", Internet(), 100, 200, 0},  // the interval scaled twice
      {25000, 50, CS_PRIMED, false, "1", Internet(), 100, 1000, 0},  // not yet playing: a second
      {25000, 50, CS_PRIMED, true, "1", Internet(), 100, 50, 0},     // unless it downloads
      {3000, 50, CS_ACTIVE, false, "1", Loopback(), 1400, 50, 0},   // 1000 / sv_fps in process
  };
  for (const Case& k : cases) {
    Cvar_SetForced("timescale", k.timescale);
    svclient_t& c = Slot(0);
    c.rate = k.rate;
    c.snapshotInterval = k.interval;
    c.state = k.state;
    c.rateHeld = 0;
    Y_strncpyz(c.downloadFile, k.downloading ? "kvdemo/x.pk3" : "", sizeof(c.downloadFile));
    Netchan_Open(SIDE_SERVER, &c.channel, k.to, 0);
    svs.time = 5000;
    uint8_t data[MAX_MSGLEN];
    msg_t m;
    MSG_InitRawBuffer(&m, data, sizeof(data));
    for (int i = 0; i < k.size - 1; i++) MSG_WriteUInt8(&m, 0);
    ASSERT_EQ(m.size + 1, k.size);
    SV_SendMessageAndSchedule(&m, &c);
    EXPECT_EQ(c.nextSendTime - 5000, k.wait) << k.rate << " " << k.timescale << " " << k.state;
    EXPECT_EQ(c.rateHeld, k.held) << k.rate;
    c.downloadFile[0] = '\0';
  }
}

TEST_F(Traffic, AMessageMadeWhileFragmentsGoOutWaitsAndLeavesWithItsOwnSequence) {
  uint8_t data[NET_MAX_DATAGRAM];
  msg_t m;
  MSG_InitRawBuffer(&m, data, sizeof(data));
  netaddress_t from;
  while (NET_ReadLoopback(SIDE_CLIENT, &from, &m)) {
  }
  svclient_t& c = Slot(0);
  c.challenge = 0x77;
  Netchan_Open(SIDE_SERVER, &c.channel, Loopback(), 0);
  Y_strncpyz(c.lastCommandText, "nextdl 3", sizeof(c.lastCommandText));
  auto send = [&](int length, uint8_t fill) {
    uint8_t data[MAX_MSGLEN];
    msg_t m;
    MSG_InitRawBuffer(&m, data, sizeof(data));
    for (int i = 0; i < length; i++) MSG_WriteUInt8(&m, fill);
    SV_Netchan_Transmit(&c, &m);
  };
  send(3000, 0xAA);  // three fragments
  ASSERT_TRUE(c.channel.hasUnsentFragments);
  send(20, 0x55);
  ASSERT_NE(c.sendQueueHead, nullptr);
  // As the frame does it: the next fragment while some are left.
  while (c.channel.hasUnsentFragments) SV_Netchan_TransmitNextFragment(&c);
  EXPECT_EQ(c.sendQueueHead, nullptr);
  EXPECT_EQ(c.sendQueueTail, nullptr);

  // The datagrams as the client gets them: the fragments, then the queued message whole and
  // unscrambled with the sequence it carries.
  std::vector<std::pair<int, std::vector<uint8_t>>> whole;
  int fragments = 0;
  uint32_t fragmentSequence = 0;
  while (NET_ReadLoopback(SIDE_CLIENT, &from, &m)) {
    uint32_t sequence;
    memcpy(&sequence, data, 4);
    if (sequence & 0x80000000u) {
      fragmentSequence = sequence & 0x7FFFFFFFu;
      fragments++;
      continue;
    }
    Netchan_XorPayload(data + 4, 4, m.size - 4, (static_cast<int>(sequence) ^ c.challenge) & 0xFF, "nextdl 3");
    whole.emplace_back(static_cast<int>(sequence), std::vector<uint8_t>(data + 4, data + m.size));
  }
  EXPECT_EQ(fragments, 3);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].first, static_cast<int>(fragmentSequence) + 1);
  std::vector<uint8_t> expected(20, 0x55);
  expected.push_back(8);  // the end record
  EXPECT_EQ(whole[0].second, expected);
}

}  // namespace
