// The client channel's scrambling: the running-key rule against bytes worked out by hand
// from the rule, which payloads stay plain, and both directions' keys as the server derives
// them.
#include <cstring>

#include "client/session_fixture.h"
#include "common/lib/text.h"

namespace {

std::vector<uint8_t> Mixed(std::vector<uint8_t> data, int start, int key, const char* text) {
  Netchan_XorPayload(data.data(), start, static_cast<int>(data.size()), key, text);
  return data;
}

std::vector<uint8_t> Counting(int n) {
  std::vector<uint8_t> bytes(n);
  for (int i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(ChannelScrambling, TheRunningKeyAgainstWorkedBytes) {
  // '%' and bytes above 127 count as '.'; the text starts again after its end.
  EXPECT_EQ(Mixed(Counting(24), 4, 0x5A, "say 100%\xe9ok"), Hex("000102032dee94d5eb8ab9e4cd127a9de310335067062b76"));
  // An empty text leaves the key as it starts.
  EXPECT_EQ(Mixed(Counting(16), 12, 0x3C, ""), Hex("000102030405060708090a0b30313233"));
  // With one character the key repeats every four bytes.
  EXPECT_EQ(Mixed(Counting(20), 12, 0x11, "x"), Hex("000102030405060708090a0b6594ef1e7988f302"));
  // Only the key's low byte counts, and mixing twice restores the bytes.
  EXPECT_EQ(Mixed(Counting(20), 12, 0x7711, "x"), Hex("000102030405060708090a0b6594ef1e7988f302"));
  EXPECT_EQ(Mixed(Mixed(Counting(30), 5, 0x42, "cs 3 abc"), 5, 0x42, "cs 3 abc"), Counting(30));
}

class ClientChannel : public cltest::SessionTest {};

TEST_F(ClientChannel, ShortMessagesTravelPlainLongOnesScrambled) {
  JoinLoopback(0x0BADF00D);
  uint8_t data[MAX_MSGLEN];
  msg_t message;
  MSG_InitBuffer(&message, data, sizeof(data));
  MSG_WriteInt32(&message, 0);
  MSG_WriteInt32(&message, 0);
  MSG_WriteInt32(&message, 0);
  std::vector<uint8_t> plain;
  {
    msg_t copy = message;
    MSG_WriteUInt8(&copy, 5);
    plain.assign(copy.data, copy.data + copy.size);
  }
  ASSERT_LE(plain.size(), 12u);
  CL_ChannelTransmit(&clconn.channel, &message);
  std::vector<uint8_t> datagram;
  ASSERT_TRUE(TakeClientDatagram(&datagram));
  EXPECT_EQ(std::vector<uint8_t>(datagram.begin() + 6, datagram.end()), plain);

  // A longer one is scrambled from byte 12 with the challenge, the server identifier, the
  // message acknowledge and the server command the reliable acknowledge names.
  Y_strncpyz(clconn.serverCommands[70 & 63], "cs 5 \"%\xff\"", SERVER_COMMAND_CHARS);
  MSG_InitBuffer(&message, data, sizeof(data));
  MSG_WriteInt32(&message, 77);
  MSG_WriteInt32(&message, 300);
  MSG_WriteInt32(&message, 70);
  MSG_WriteString(&message, "a reliable command's text, long enough to scramble");
  msg_t copy = message;
  MSG_WriteUInt8(&copy, 5);
  plain.assign(copy.data, copy.data + copy.size);
  CL_ChannelTransmit(&clconn.channel, &message);
  ASSERT_TRUE(TakeClientDatagram(&datagram));
  const std::vector<uint8_t> sent(datagram.begin() + 6, datagram.end());
  EXPECT_EQ(sent, Mixed(plain, 12, 0x0BADF00D ^ 77 ^ 300, clconn.serverCommands[70 & 63]));
  EXPECT_NE(sent, plain);
  // What the server reads back (the fixture unscrambles its way).
  EXPECT_EQ(ClientPayload(datagram), plain);
}

TEST_F(ClientChannel, ServerMessagesAreUnscrambledWithTheAcknowledgedCommand) {
  JoinLoopback(0x600D);
  CL_QueueReliableCommand("userinfo \"\\name\\percent%\"");
  // The server acknowledges command 1 and scrambles with its text; the client parses the
  // server command that follows only if both ends agree.
  cltest::ServerMessage message(1);
  message.Byte(5).Int32(1).Text("print \"agreed\"").Byte(8);
  SendFromServer(message);
  EXPECT_STREQ(clconn.serverCommands[1], "print \"agreed\"");
  EXPECT_EQ(clconn.reliableAcknowledge, 1);
}

}  // namespace
