// The connectionless side of the server in process: the rate limits at their edges, the
// challenge slots, the handshake's slot choice for the local player, a reused slot giving
// back what it held, and the gamestate (its layout, and a drop instead of a cut one).
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "common/common.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/msg/delta.h"
#include "common/msg/huffman.h"
#include "sv_fixture.h"

using svtest::ServerTest;

namespace {

netaddress_t Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 27960) {
  netaddress_t address = {};
  address.addrType = ADDR_IPV4;
  address.ipv4[0] = a;
  address.ipv4[1] = b;
  address.ipv4[2] = c;
  address.ipv4[3] = d;
  address.port = htons(port);
  return address;
}

netaddress_t Loopback() {
  netaddress_t address = {};
  address.addrType = ADDR_LOOPBACK;
  return address;
}

// Hands the server a connectionless datagram: the marker and the text, the connect request
// coded from byte 12 the way a client sends it.
void Deliver(const netaddress_t& from, const std::string& text) {
  static uint8_t data[NET_MAX_DATAGRAM];
  memset(data, 0xFF, 4);
  memcpy(data + 4, text.data(), text.size());
  msg_t message = {};
  message.data = data;
  message.maxsize = sizeof(data);
  message.size = 4 + static_cast<int>(text.size());
  if (text.rfind("connect", 0) == 0) {
    ASSERT_TRUE(Huffman_CompressMessage(&message, 12));
  }
  SV_ConnectionlessPacket(from, &message);
}

// The connectionless replies that went to the local client, as texts after the marker.
std::vector<std::string> LoopbackReplies() {
  std::vector<std::string> replies;
  static uint8_t data[NET_MAX_DATAGRAM];
  msg_t message;
  MSG_InitRawBuffer(&message, data, sizeof(data));
  netaddress_t from;
  while (NET_ReadLoopback(SIDE_CLIENT, &from, &message)) {
    replies.emplace_back(reinterpret_cast<char*>(data) + 4, static_cast<size_t>(message.size - 4));
  }
  return replies;
}

class RateLimit : public ::testing::Test {
 protected:
  ratelimit_t limit_;
  void SetUp() override { SV_RateLimitInit(&limit_, 20, 100); }
  int Answered(const netaddress_t& from, int count, int now) {
    int answered = 0;
    for (int i = 0; i < count; i++) answered += SV_RateLimitSource(&limit_, from, now);
    return answered;
  }
};

TEST_F(RateLimit, OneSourceGetsItsBurstThenItsRate) {
  const netaddress_t a = Ipv4(192, 0, 2, 1);
  struct Step {
    int now;
    int asked;
    int answered;
  } steps[] = {
      {1000, 50, 20},  // a burst of twenty
      {1050, 5, 0},    // half a token: nothing yet
      {1100, 5, 1},    // one more every 100 ms
      {1350, 5, 2},    // whole tokens only; the half stays for later
      {1400, 5, 1},
      {9000, 50, 20},  // a long pause fills the bucket, no more
      {8000, 5, 0},    // a clock that went back gives nothing
      {8100, 5, 1},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Answered(a, step.asked, step.now), step.answered) << "at " << step.now;
  }
  // The port does not make another source; another address does.
  netaddress_t samePlace = a;
  samePlace.port = htons(1);
  EXPECT_EQ(Answered(samePlace, 5, 8100), 0);
  EXPECT_EQ(Answered(Ipv4(192, 0, 2, 2), 25, 8100), 20);
  netaddress_t six = {};
  six.addrType = ADDR_IPV6;
  six.ipv6[15] = 1;
  EXPECT_EQ(Answered(six, 25, 8100), 20);
}

TEST_F(RateLimit, AFlooderStaysLimitedWhileThousandsOfOthersAskOnce) {
  const netaddress_t flooder = Ipv4(198, 51, 100, 9);
  int flooderAnswers = 0;
  int others = 0;
  for (int tick = 0; tick < 10000; tick++) {
    const int now = tick;  // one millisecond a tick: ten seconds in all
    flooderAnswers += SV_RateLimitSource(&limit_, flooder, now);
    others += SV_RateLimitSource(&limit_, Ipv4(10, static_cast<uint8_t>(tick >> 8), static_cast<uint8_t>(tick), 1), now);
  }
  // Twenty at once and ten a second for ten seconds.
  EXPECT_LE(flooderAnswers, 20 + 100 + 1);
  EXPECT_GE(flooderAnswers, 100);
  EXPECT_EQ(others, 10000);
}

TEST_F(RateLimit, TheTotalBucketCountsEverySource) {
  ratelimit_t total;
  SV_RateLimitInit(&total, 10, 200);
  int answered = 0;
  for (int i = 0; i < 100; i++) answered += SV_RateLimitTotal(&total, 500);
  EXPECT_EQ(answered, 10);
  EXPECT_TRUE(SV_RateLimitTotal(&total, 700));
  EXPECT_FALSE(SV_RateLimitTotal(&total, 799));
}

class Connection : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    com_dedicated = Cvar_Get("dedicated", "1", 0);
    Cvar_SetForced("sv_querySourceRate", "0");
    Cvar_SetForced("sv_queryRate", "0");
    Netchan_RegisterCvars(0x1234);
    UseHostEntities(MAX_CLIENTS + 8);
    StartClients(4);
    sv.state = LEVEL_RUNNING;
    LoopbackReplies();
  }
  std::string ConnectText(const std::string& name) {
    return "connect \"\\name\\" + name + "\\protocol\\68\\challenge\\0\\yport\\77\"";
  }
};

TEST_F(Connection, ChallengesStayWithTheirAddressAndTheOldestSlotIsReused) {
  svs.time = 100;
  Deliver(Ipv4(192, 0, 2, 1, 5000), "getchallenge");
  const challengeslot_t* first = nullptr;
  for (const challengeslot_t& slot : svs.challenges) {
    if (slot.address.addrType == ADDR_IPV4) first = &slot;
  }
  ASSERT_NE(first, nullptr);
  const int32_t challenge = first->challenge;
  svs.time = 200;
  Deliver(Ipv4(192, 0, 2, 1, 5000), "getchallenge");
  EXPECT_EQ(first->challenge, challenge);
  EXPECT_EQ(first->createdTime, 100);
  EXPECT_EQ(first->answeredTime, 200);

  // 1023 more sources fill the slots; the next one takes the oldest, which is the first.
  for (int i = 0; i < MAX_CHALLENGES - 1; i++) {
    svs.time = 300 + i;
    Deliver(Ipv4(198, 18, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)), "getchallenge");
  }
  EXPECT_EQ(first->address.ipv4[0], 192);
  svs.time = 5000;
  Deliver(Ipv4(203, 0, 113, 1), "getchallenge");
  EXPECT_EQ(first->address.ipv4[0], 203);
  EXPECT_EQ(first->createdTime, 5000);
  // Challenges come from the random source, not the clock: a run of them is not a sequence.
  int distinct = 0;
  for (int i = 1; i < MAX_CHALLENGES; i++) distinct += svs.challenges[i].challenge != svs.challenges[i - 1].challenge;
  EXPECT_GT(distinct, MAX_CHALLENGES - 4);
}

TEST_F(Connection, AFullListenServerRefusesTheHostInsteadOfEnding) {
  for (int i = 0; i < 4; i++) {
    svs.clients[i].state = CS_ACTIVE;
    svs.clients[i].channel.remote = Ipv4(192, 0, 2, static_cast<uint8_t>(10 + i));
  }
  Deliver(Loopback(), ConnectText("Host"));
  EXPECT_EQ(LoopbackReplies(), (std::vector<std::string>{"print\nserver is full on local connect\n"}));
  for (int i = 0; i < 4; i++) EXPECT_EQ(svs.clients[i].state, CS_ACTIVE);

  // With only bots in the way the host takes the last one's place.
  for (int i = 0; i < 4; i++) svs.clients[i].channel.remote.addrType = ADDR_BOT;
  Deliver(Loopback(), ConnectText("Host"));
  EXPECT_EQ(LoopbackReplies(), (std::vector<std::string>{"connectResponse"}));
  EXPECT_EQ(svs.clients[3].state, CS_CONNECTED);
  EXPECT_STREQ(svs.clients[3].name, "Host");
  EXPECT_EQ(svs.clients[3].channel.remote.addrType, ADDR_LOOPBACK);
  EXPECT_EQ(svs.clients[3].channel.yport, 77);
}

TEST_F(Connection, AReusedSlotGivesBackItsDownloadAndQueuedMessages) {
  Deliver(Loopback(), ConnectText("Before"));
  ASSERT_EQ(LoopbackReplies(), (std::vector<std::string>{"connectResponse"}));
  svclient_t& slot = svs.clients[0];
  ASSERT_EQ(slot.state, CS_CONNECTED);
  for (int i = 0; i < MAX_DOWNLOAD_WINDOW; i++) slot.blockBuffers[i] = static_cast<uint8_t*>(Z_Malloc(2048));
  Y_strncpyz(slot.downloadFile, "kvdemo/extra.pk3", sizeof(slot.downloadFile));
  for (int i = 0; i < 2; i++) {
    auto* entry = static_cast<svqueuedmessage_t*>(Z_Malloc(sizeof(svqueuedmessage_t)));
    entry->next = slot.sendQueueHead;
    slot.sendQueueHead = entry;
    if (!slot.sendQueueTail) slot.sendQueueTail = entry;
  }
  slot.connectTime = -100000;  // long enough ago for a reconnect
  Deliver(Loopback(), ConnectText("After"));
  EXPECT_EQ(LoopbackReplies(), (std::vector<std::string>{"connectResponse"}));
  EXPECT_STREQ(slot.name, "After");
  EXPECT_EQ(slot.sendQueueHead, nullptr);
  for (uint8_t* block : slot.blockBuffers) EXPECT_EQ(block, nullptr);
  EXPECT_STREQ(slot.downloadFile, "");
  // The blocks and messages went back to the zone; leak detection checks the rest.
}

TEST_F(Connection, TheGamestateHoldsTheTextsBaselinesSlotAndFeedInOrder) {
  sv.checksumBase = 0x5EED;
  for (char*& text : sv.configstrings) text = Z_DupString("");
  Z_Free(sv.configstrings[7]);
  sv.configstrings[7] = Z_DupString("seven");
  sv.serverEntities[70].baseline.entityNum = 70;
  sv.serverEntities[70].baseline.modelindex = 3;
  svclient_t& c = svs.clients[2];
  c.state = CS_CONNECTED;
  Netchan_Open(SIDE_SERVER, &c.channel, Loopback(), 0);
  c.channel.outSequence = 5;
  c.lastCommandSequence = 9;
  c.commandSequence = 4;
  c.commandAcknowledge = 4;
  SV_SendClientGameState(&c);
  EXPECT_EQ(c.state, CS_PRIMED);
  EXPECT_EQ(c.gamestateMessage, 5);

  static uint8_t data[NET_MAX_DATAGRAM];
  msg_t m;
  MSG_InitRawBuffer(&m, data, sizeof(data));
  netaddress_t from;
  ASSERT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &m), 1);
  MSG_StartReadingRaw(&m);
  EXPECT_EQ(MSG_ReadInt32(&m), 5);  // the channel's sequence
  // The payload after the reliable acknowledge is scrambled; undo it as the client does.
  Netchan_XorPayload(data + 4, 4, m.size - 4, (5 ^ c.challenge) & 0xFF, "");
  MSG_SetBitMode(&m);
  EXPECT_EQ(MSG_ReadInt32(&m), 9);
  EXPECT_EQ(MSG_ReadUInt8(&m), 2);
  EXPECT_EQ(MSG_ReadInt32(&m), 4);
  EXPECT_EQ(MSG_ReadUInt8(&m), 3);
  EXPECT_EQ(MSG_ReadInt16(&m), 7);
  EXPECT_STREQ(MSG_ReadBigText(&m), "seven");
  EXPECT_EQ(MSG_ReadUInt8(&m), 4);
  EXPECT_EQ(MSG_ReadNBits(&m, GENTITYNUM_BITS), 70);
  entstate_t zero = {}, baseline;
  MSG_ReadEntityDelta(&m, &zero, &baseline, 70);
  EXPECT_EQ(baseline.modelindex, 3);
  EXPECT_EQ(MSG_ReadUInt8(&m), 8);
  EXPECT_EQ(MSG_ReadInt32(&m), 2);
  EXPECT_EQ(MSG_ReadInt32(&m), 0x5EED);
  EXPECT_EQ(MSG_ReadUInt8(&m), 8);  // the channel's end byte
  EXPECT_EQ(m.readPos, m.size);
}

TEST_F(Connection, AGamestateTooLargeForAMessageDropsTheClient) {
  for (char*& text : sv.configstrings) text = Z_DupString("");
  const std::string big(8000, 'x');
  for (int i = 2; i < 5; i++) {
    Z_Free(sv.configstrings[i]);
    sv.configstrings[i] = Z_DupString(big.c_str());
  }
  svclient_t& c = svs.clients[1];
  c.state = CS_CONNECTED;
  c.channel.remote = Loopback();
  Y_strncpyz(c.name, "Big", sizeof(c.name));
  test::PrintCapture capture;
  SV_SendClientGameState(&c);
  EXPECT_EQ(c.state, CS_ZOMBIE);
  EXPECT_STREQ(c.commandRing[c.commandSequence & 63], "disconnect \"gamestate too large\"");
  EXPECT_NE(capture.Text().find("WARNING: the gamestate for Big does not fit in a message\n"), std::string::npos);
  EXPECT_TRUE(LoopbackReplies().empty());
}

}  // namespace
