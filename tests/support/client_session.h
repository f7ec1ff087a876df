// A client joined to a server end that this program plays over the loopback channel, for
// fuzz targets and benchmarks (no test framework): the filesystem on the demo game folder
// with a scratch home, the renderer the caller names, no sound, and server messages framed
// and scrambled the way the server sends them. Header only: each user is one program.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/client.h"
#include "collision/cm.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/hooks.h"
#include "common/msg/msg.h"
#include "common/net/net.h"
#include "common/net/netchan.h"
#include "renderer/renderer_api.h"
#include "support/services.h"

namespace test {

class LoopbackSession {
 public:
  static constexpr int kYport = 0x1234;
  static constexpr int kChallenge = 0x5A5A5A5A;

  LoopbackSession() {
    char pattern[] = "/tmp/tazu-session-XXXXXX";
    home_ = mkdtemp(pattern) ? pattern : "/tmp";
  }

  ~LoopbackSession() {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // The scratch home folder, which the caller may fill before Start.
  const std::string& Home() const { return home_; }

  // Starts the services and the client on `gamedata` (a folder holding the demo game), the
  // scratch home folder and the renderer of that entry point.
  void Start(const std::string& gamedata, rendererentryfn_t renderer) {
    setenv("XDG_DATA_HOME", (home_ + "/xdg").c_str(), 1);
    StartModuleServices(64);
    if (!getenv("SESSION_VERBOSE")) DiscardPrints();
    // The services start as a dedicated server's; this program plays a client.
    com_dedicated = Cvar_Get("dedicated", "0", CVF_LATCHED);
    Cvar_SetForced("dedicated", "0");
    com_clRunning = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
    com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
    com_clPaused = Cvar_Get("cl_paused", "0", CVF_READ_ONLY);
    com_svPaused = Cvar_Get("sv_paused", "0", CVF_READ_ONLY);
    com_developer = Cvar_Get("developer", "0", 0);
    Cvar_Get("timescale", "1", 0);
    const char* const settings[][2] = {{"fs_basepath", gamedata.c_str()}, {"fs_homepath", home_.c_str()},
                                       {"fs_game", "kvdemo"},           {"fs_basegame", ""},
                                       {"com_standalone", "1"},         {"vm_cgame", "1"},
                                       {"vm_ui", "1"},                  {"s_initsound", "0"}};
    for (const auto& setting : settings) {
      Cvar_Get(setting[0], "", 0);
      Cvar_SetForced(setting[0], setting[1]);
    }
    FS_Startup(BASEGAME);
    CM_ResetMap();
    // The module loader of these services reads modules from memory: hand it the built ones.
    for (const char* name : {"vm/cgame.yvm", "vm/ui.yvm"}) {
      std::ifstream in(gamedata + "/kvdemo/" + name, std::ios::binary);
      PutModuleFile(name, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    Netchan_RegisterCvars(kYport);
    CL_ClearKeys();
    com_hooks.clientPacket = CL_HandlePacket;
    com_hooks.disconnectClient = CL_DisconnectFromServer;
    com_hooks.unhandledCommand = CL_PassCommandToServer;
    CL_SetRendererEntry(renderer);
    CL_InitClient();
    Cvar_SetForced("cl_motd", "0");
  }

  // The client at CLST_CONNECTED on the loopback channel, its packets so far thrown away.
  void Join() {
    Cmd_ExecuteLine("connect localhost");
    clconn.challenge = kChallenge;
    DeliverText("connectResponse");
    memset(&server_, 0, sizeof(server_));
    netaddress_t loopback{};
    loopback.addrType = ADDR_LOOPBACK;
    Netchan_Open(SIDE_SERVER, &server_, loopback, kYport);
    DrainClient();
  }

  // An empty server message: the reliable acknowledge the client expects.
  void BeginMessage(msg_t* message, uint8_t* data, int size) {
    MSG_InitBuffer(message, data, size);
    MSG_WriteInt32(message, clconn.reliableSequence);
  }

  // Ends, scrambles and sends a message begun with BeginMessage, and hands the datagrams to
  // the client.
  void SendFromServer(msg_t* message) {
    MSG_WriteUInt8(message, 8);  // the end of the message
    const char* lastCommand = clconn.reliableCommands[clconn.reliableSequence & (RELIABLE_COMMAND_RING - 1)];
    Netchan_XorPayload(message->data, 4, message->size, server_.outSequence ^ kChallenge, lastCommand);
    Netchan_Transmit(&server_, message->size, message->data);
    uint8_t buffer[NET_MAX_DATAGRAM];
    msg_t datagram;
    MSG_InitRawBuffer(&datagram, buffer, sizeof(buffer));
    netaddress_t from;
    while (NET_ReadLoopback(SIDE_CLIENT, &from, &datagram)) {
      CL_HandlePacket(&from, &datagram);
      MSG_InitRawBuffer(&datagram, buffer, sizeof(buffer));
    }
  }

  // A game state of the demo level: server info, system info, client 0.
  void SendGamestate() {
    uint8_t data[MAX_MSGLEN];
    msg_t message;
    BeginMessage(&message, data, sizeof(data));
    MSG_WriteUInt8(&message, 2);
    MSG_WriteInt32(&message, clconn.serverCommandSequence);
    MSG_WriteUInt8(&message, 3);
    MSG_WriteInt16(&message, 0);
    MSG_WriteBigInfoString(&message, "\\mapname\\arena1\\sv_hostname\\session");
    MSG_WriteUInt8(&message, 3);
    MSG_WriteInt16(&message, 1);
    MSG_WriteBigInfoString(&message, "\\sv_serverid\\77\\sv_cheats\\0\\sv_pure\\0\\fs_game\\kvdemo");
    MSG_WriteUInt8(&message, 8);
    MSG_WriteInt32(&message, 0);       // client number
    MSG_WriteInt32(&message, 0x1357);  // checksum feed
    SendFromServer(&message);
  }

  // Throws away what the client sent to the server.
  void DrainClient() {
    uint8_t buffer[NET_MAX_DATAGRAM];
    msg_t message;
    MSG_InitRawBuffer(&message, buffer, sizeof(buffer));
    netaddress_t from;
    while (NET_ReadLoopback(SIDE_SERVER, &from, &message)) {
      MSG_InitRawBuffer(&message, buffer, sizeof(buffer));
    }
  }

  void DeliverText(const char* text) {
    uint8_t buffer[NET_MAX_DATAGRAM];
    msg_t message;
    MSG_InitRawBuffer(&message, buffer, sizeof(buffer));
    memset(buffer, 0xFF, 4);
    const int length = static_cast<int>(strlen(text));
    memcpy(buffer + 4, text, length);
    message.size = 4 + length;
    netaddress_t loopback{};
    loopback.addrType = ADDR_LOOPBACK;
    CL_HandlePacket(&loopback, &message);
  }

  netchannel_t* ServerChannel() { return &server_; }

 private:
  std::string home_;
  netchannel_t server_{};
};

}  // namespace test
