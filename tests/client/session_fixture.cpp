/*
 * Plays the server to a real client inside one process. SetUp brings up the filesystem, the cgame
 * and ui modules and the client, and hooks both packet directions. What the client sends ends up
 * in serverInbox, through the hook or drained from the loopback queue, and tests take it from
 * there oldest first. Going the other way, a ServerMessage is scrambled, sent through
 * serverChannel_ and handed to CL_HandlePacket. JoinLoopback has to run before SendFromServer or
 * ClientPayload, since it opens that channel and sets the challenge both use in their keys.
 */
#include "client/session_fixture.h"

#include <cstring>

#include "client/cl_keys.h"
#include "collision/cm.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/hooks.h"
#include "common/lib/endian.h"
#include "common/net/net.h"
#include "common/vm/vm.h"
#include "support/services.h"

#include <fstream>
#include <iterator>

namespace cltest {

namespace {

const std::string kGameData = TAZU_BINARY_DIR "/gamedata";
// Given both to the client's network set-up and to the server's end of the channel, so the two
// ends agree.
constexpr int kYport = 0x1234;

// What the client sent to the loopback server, collected also while the event loop runs.
std::vector<std::vector<uint8_t>> serverInbox;

void CollectServerPacket(const netaddress_t*, msg_t* message) {
  serverInbox.emplace_back(message->data, message->data + message->size);
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadBuilt(const std::string& relative) {
  std::ifstream in(kGameData + "/kvdemo/" + relative, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The acknowledge must be the first value in the message: SendFromServer reads it back from there
// to choose the command its key runs along.
ServerMessage::ServerMessage(int reliableAck) {
  MSG_InitBuffer(&msg_, data_, sizeof(data_));
  MSG_WriteInt32(&msg_, reliableAck);
}

ServerMessage& ServerMessage::Byte(int value) {
  MSG_WriteUInt8(&msg_, value);
  return *this;
}

ServerMessage& ServerMessage::Int16(int value) {
  MSG_WriteInt16(&msg_, value);
  return *this;
}

ServerMessage& ServerMessage::Int32(int value) {
  MSG_WriteInt32(&msg_, value);
  return *this;
}

ServerMessage& ServerMessage::Text(const std::string& text) {
  MSG_WriteString(&msg_, text.c_str());
  return *this;
}

ServerMessage& ServerMessage::BigText(const std::string& text) {
  MSG_WriteBigInfoString(&msg_, text.c_str());
  return *this;
}

ServerMessage& ServerMessage::Bits(int value, int width) {
  MSG_WriteBits(&msg_, value, width);
  return *this;
}

ServerMessage& ServerMessage::Snapshot(int serverTime, int deltaDistance, int flags, const plrstate_t& player,
                                       const std::vector<EntityDelta>& entities, const plrstate_t* playerFrom) {
  Byte(7).Int32(serverTime).Byte(deltaDistance).Byte(flags).Byte(0);
  MSG_WritePlayerStateDelta(&msg_, playerFrom, &player);
  for (const EntityDelta& entity : entities) {
    MSG_WriteDeltaEntity(&msg_, entity.from, entity.to, true);
  }
  // The entity list carries no count; this number ends it, also when the list is empty.
  return Bits(ENTNUM_NONE, GENTITYNUM_BITS);
}

// The pointer leads into this object, so the message must outlive the parse.
msg_t* ServerMessage::ForParsing() {
  MSG_StartReading(&msg_);
  return &msg_;
}

void SessionTest::SetUp() {
  ClientTest::SetUp();
  // The inbox is shared by the whole process; datagrams left by an earlier test would otherwise be
  // taken as this one's.
  serverInbox.clear();
  setenv("XDG_DATA_HOME", (home_.Path() + "/xdg").c_str(), 1);
  // The services start as a dedicated server's; this process plays a client.
  com_dedicated = Cvar_Get("dedicated", "0", CVF_LATCHED);
  Cvar_SetForced("dedicated", "0");
  com_clRunning = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
  com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_clPaused = Cvar_Get("cl_paused", "0", CVF_READ_ONLY);
  com_svPaused = Cvar_Get("sv_paused", "0", CVF_READ_ONLY);
  Cvar_Get("fs_basepath", "", 0);
  Cvar_Get("fs_homepath", "", 0);
  Cvar_Get("fs_game", "", 0);
  Cvar_Get("fs_basegame", "", 0);
  Cvar_Get("com_standalone", "0", 0);
  // Registered first, then forced, so the values hold whatever these cvars contained before. They
  // must be in place before FS_Startup runs.
  Cvar_SetForced("fs_basepath", kGameData.c_str());
  Cvar_SetForced("fs_homepath", home_.Path().c_str());
  Cvar_SetForced("fs_game", "kvdemo");
  Cvar_SetForced("fs_basegame", "");
  Cvar_SetForced("com_standalone", "1");
  FS_Startup(BASEGAME);
  CM_ResetMap();
  for (const char* name : {"cgame", "ui"}) {
    test::PutModuleFile(std::string("vm/") + name + ".yvm", ReadBuilt(std::string("vm/") + name + ".yvm"));
  }
  Cvar_Get("vm_cgame", "2", 0);
  Cvar_Get("vm_ui", "2", 0);
  Cvar_SetForced("vm_cgame", "1");
  Cvar_SetForced("vm_ui", "1");
  Cvar_Get("s_initsound", "0", 0);
  Cvar_SetForced("s_initsound", "0");
  Netchan_RegisterCvars(kYport);
  CL_ClearKeys();
  com_hooks.clientPacket = CL_HandlePacket;
  com_hooks.serverPacket = CollectServerPacket;
  // The error path's calls into the client, as the start-up fills them.
  com_hooks.disconnectClient = CL_DisconnectFromServer;
  com_hooks.unhandledCommand = CL_PassCommandToServer;
  CL_InitClient();
  Cvar_SetForced("cl_motd", "0");
}

void SessionTest::TearDown() {
  CL_Shutdown();
  CL_CloseCGame();
  CL_CloseUI();
  CM_ResetMap();
  CL_ClearKeys();
  test::ClearModuleFiles();
  // A test may have stopped the filesystem itself.
  if (FS_IsRunning()) {
    FS_Unmount();
  }
  ClientTest::TearDown();
}

netaddress_t SessionTest::Loopback() const {
  netaddress_t address{};
  address.addrType = ADDR_LOOPBACK;
  return address;
}

netaddress_t SessionTest::Address(const std::string& text) const {
  netaddress_t address{};
  NET_TextToAdr(text.c_str(), &address, ADDR_ANYFAMILY);
  return address;
}

bool SessionTest::TakeClientDatagram(std::vector<uint8_t>* datagram) {
  uint8_t buffer[NET_MAX_DATAGRAM];
  msg_t message;
  MSG_InitRawBuffer(&message, buffer, sizeof(buffer));
  netaddress_t from;
  // Adding behind what the hook already collected keeps the older datagrams first. Each one is
  // copied because the loop reuses a single buffer.
  while (NET_ReadLoopback(SIDE_SERVER, &from, &message)) {
    serverInbox.emplace_back(message.data, message.data + message.size);
  }
  if (serverInbox.empty()) {
    return false;
  }
  *datagram = serverInbox.front();
  serverInbox.erase(serverInbox.begin());
  return true;
}

std::vector<std::vector<uint8_t>> SessionTest::TakeClientDatagrams() {
  std::vector<std::vector<uint8_t>> all;
  std::vector<uint8_t> one;
  while (TakeClientDatagram(&one)) {
    all.push_back(one);
  }
  return all;
}

// The caller keeps the datagram within NET_MAX_DATAGRAM bytes. The size is set by hand because
// memcpy goes past the message writer.
void SessionTest::Deliver(const std::vector<uint8_t>& datagram, const netaddress_t& from) {
  static uint8_t buffer[NET_MAX_DATAGRAM];
  msg_t message;
  MSG_InitRawBuffer(&message, buffer, sizeof(buffer));
  memcpy(buffer, datagram.data(), datagram.size());
  message.size = static_cast<int>(datagram.size());
  CL_HandlePacket(&from, &message);
}

void SessionTest::DeliverText(const std::string& text, const netaddress_t& from) {
  // Four 0xFF bytes in front mark a packet that belongs to no channel. The text follows without a
  // terminator, so "connectResponse" makes 19 bytes.
  std::vector<uint8_t> datagram(4 + text.size(), 0xFF);
  if (!text.empty()) {
    memcpy(datagram.data() + 4, text.data(), text.size());
  }
  Deliver(datagram, from);
}

void SessionTest::JoinLoopback(int challenge) {
  Cmd_ExecuteLine("connect localhost");
  EXPECT_EQ(cls.state, CLST_CHALLENGING);
  // Setting the challenge directly replaces the server's challenge reply. The fixture keeps the
  // same number, because both directions mix it into their keys.
  clconn.challenge = challenge;
  serverChallenge_ = challenge;
  DeliverText("connectResponse", Loopback());
  EXPECT_EQ(cls.state, CLST_CONNECTED);
  Netchan_Open(SIDE_SERVER, &serverChannel_, Loopback(), kYport);
  // Drops what the client sent while connecting, so a test starts with an empty inbox.
  TakeClientDatagrams();
}

// Appends the end byte and scrambles the data in place, so a message can be sent only once.
void SessionTest::SendFromServer(ServerMessage& message) {
  msg_t* msg = message.Msg();
  MSG_WriteUInt8(msg, 8);  // the channel's end byte
  // The server's key: the sequence this message goes out with and the challenge, run along
  // the client's last command that the server executed.
  msg_t peek = *msg;
  // The copy has its own read position over the same bytes, so reading the acknowledge leaves msg
  // itself untouched.
  MSG_StartReading(&peek);
  const int acknowledge = MSG_ReadInt32(&peek);
  // The commands sit in a ring of 64: acknowledge 65 finds slot 1.
  const char* lastCommand = clconn.reliableCommands[acknowledge & 63];
  Netchan_XorPayload(msg->data, 4, msg->size, serverChannel_.outSequence ^ serverChallenge_, lastCommand);
  Netchan_Transmit(&serverChannel_, msg->size, msg->data);
  uint8_t buffer[NET_MAX_DATAGRAM];
  msg_t datagram;
  MSG_InitRawBuffer(&datagram, buffer, sizeof(buffer));
  netaddress_t from;
  while (NET_ReadLoopback(SIDE_CLIENT, &from, &datagram)) {
    Deliver(std::vector<uint8_t>(datagram.data, datagram.data + datagram.size), from);
  }
}

std::vector<uint8_t> SessionTest::ClientPayload(const std::vector<uint8_t>& datagram) {
  std::vector<uint8_t> payload(datagram.begin() + 6, datagram.end());  // sequence and yport
  msg_t msg;
  MSG_InitBuffer(&msg, payload.data(), static_cast<int>(payload.size()));
  msg.size = static_cast<int>(payload.size());
  MSG_StartReading(&msg);
  const int serverId = MSG_ReadInt32(&msg);
  const int messageAck = MSG_ReadInt32(&msg);
  const int reliableAck = MSG_ReadInt32(&msg);
  // XOR undoes itself, so the key the client used restores the bytes. The key needs the three
  // integers read above, which is why the first 12 bytes are left out of it.
  Netchan_XorPayload(payload.data(), 12, static_cast<int>(payload.size()), serverChallenge_ ^ serverId ^ messageAck,
                     clconn.serverCommands[reliableAck & 63]);
  return payload;
}

void SessionTest::SendGamestate(const std::string& serverInfo, const std::string& systemInfo, int clientNum,
                                int checksumFeed) {
  ServerMessage message(clconn.reliableSequence);
  message.Byte(2).Int32(0);
  message.Byte(3).Int16(0).BigText(serverInfo);
  message.Byte(3).Int16(1).BigText(systemInfo);
  // This 8 closes the list of strings inside the game state; SendFromServer adds another 8 that
  // ends the whole message.
  message.Byte(8).Int32(clientNum).Int32(checksumFeed);
  SendFromServer(message);
}

}  // namespace cltest
