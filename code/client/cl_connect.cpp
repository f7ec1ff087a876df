// Finding and joining a server: the `connect` and `reconnect` commands, the challenge and
// connect requests repeated every 3000 ms until the server answers, the remote console, and
// the message-of-the-day query to the update server.
#include <cstring>

#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/print.h"

namespace {

constexpr int UPDATE_SERVER_PORT = 27951;
constexpr int RCON_PACKET_SIZE = 1024;

}  // namespace

// Ends any local server and the present connection, resolves the address and sets the state from
// which CL_CheckForResend sends the first request; nothing is sent to the game server here. An
// unknown address option only warns, and the name is then resolved with either family.
void CL_ConnectCommand() {
  const int count = Cmd_ArgumentCount();
  if (count != 2 && count != 3) {
    Com_Print("usage: connect [-4|-6] server\n");
    return;
  }
  netaddrtype_t family = ADDR_ANYFAMILY;
  char server[256];
  if (count == 3) {
    const char* option = Cmd_Argument(1);
    if (!strcmp(option, "-4")) {
      family = ADDR_IPV4;
    } else if (!strcmp(option, "-6")) {
      family = ADDR_IPV6;
    } else {
      Com_Print("warning: only -4 or -6 as address type understood.\n");
    }
    Cmd_CopyArgument(2, server, sizeof(server));
  } else {
    Cmd_CopyArgument(1, server, sizeof(server));
  }

  Cvar_SetForced("ui_singlePlayerActive", "0");
  CL_QueryUpdateServer();
  clconn.serverMessage[0] = '\0';
  // The hook may be unset, so it is tested before the call. Joining "localhost" shuts a running
  // local server down at once.
  if (com_svRunning && com_svRunning->valueInt && !strcmp(server, "localhost") && cl_serverHooks.shutdownServer) {
    cl_serverHooks.shutdownServer("Server quit");
  }
  // A local server ends with the next frame of its own.
  Cvar_SetForced("sv_killserver", "1");
  if (cl_serverHooks.runServerFrame) {
    cl_serverHooks.runServerFrame(0);
  }
  // The old connection is ended before its server name and address are overwritten below.
  CL_DisconnectFromServer(true);
  CON_ForceClosed();

  Y_strncpyz(cls.serverName, server, sizeof(cls.serverName));
  if (!NET_TextToAdr(cls.serverName, &clconn.serverAddress, family)) {
    Com_Print("Bad server address\n");
    cls.state = CLST_DISCONNECTED;
    return;
  }
  // Port 0 means the text named none. The field holds the port with its bytes swapped, hence the
  // conversion of the default.
  if (clconn.serverAddress.port == 0) {
    clconn.serverAddress.port = Com_SwapBytes16(PORT_SERVER);
  }
  char resolved[NET_ADDRESS_TEXT_SIZE];
  Y_strncpyz(resolved, NET_AdrToTextWithPort(clconn.serverAddress), sizeof(resolved));
  Com_Print("%s resolved to %s\n", cls.serverName, resolved);
  // With this cvar set the digest is computed with the resolved address and port, so it depends on
  // the server; otherwise no address goes into it.
  if (cl_guidServerUniq->valueInt) {
    CL_RefreshIdentityDigest(resolved, static_cast<int>(strlen(resolved)));
  } else {
    CL_RefreshIdentityDigest(nullptr, 0);
  }

  // A loopback server needs no challenge, so the first step is skipped and the connect request
  // goes out directly.
  cls.state = NET_AdrIsLoopback(clconn.serverAddress) ? CLST_CHALLENGING : CLST_CONNECTING;
  CL_SetKeyCatchers(0);
  // Far enough in the past that the next check sends at once: at a real time of 500 the difference
  // is 100499, well over the 3000 ms wait.
  clconn.connectStartTime = -99999;
  clconn.connectPacketCount = 0;
  Cvar_SetForced("cl_currentServerAddress", server);
}

namespace {

// Sends the user info with the protocol, yport and challenge added. The protocol values are set on
// a local copy, so the cvars stay untouched.
void SendConnectRequest() {
  char info[MAX_INFO_STRING];
  Y_strncpyz(info, Cvar_CollectInfo(CVF_USER_INFO), sizeof(info));
  Info_SetValueForKey(info, "protocol", Com_TempFormat("%i", PROTOCOL_VERSION));
  Info_SetValueForKey(info, "yport", Com_TempFormat("%i", net_yport ? net_yport->valueInt : 0));
  Info_SetValueForKey(info, "challenge", Com_TempFormat("%i", clconn.challenge));
  // "connect " and the quoted info string, without a terminating zero.
  uint8_t request[MAX_INFO_STRING + 16];
  const int infoLength = static_cast<int>(strlen(info));
  memcpy(request, "connect \"", 9);
  memcpy(request + 9, info, infoLength);
  request[9 + infoLength] = '"';
  // The 9 bytes of the opening word and quote plus the closing quote make 10: an info string of
  // 200 characters gives 210 bytes.
  NET_SendOutOfBandData(SIDE_CLIENT, clconn.serverAddress, request, infoLength + 10);
  // The request has just carried the current user info, so the mark that it changed is dropped.
  cvar_changedFlags &= ~CVF_USER_INFO;
}

}  // namespace

// Goes to the connected server if there is one, otherwise to the address in rconAddress. An
// address that does not resolve ends the command without sending.
void CL_RconCommand() {
  if (!rconPassword->valueText[0]) {
    Com_Print("You must set 'rconpassword' before\nissuing an rcon command.\n");
    return;
  }
  netaddress_t target;
  if (cls.state >= CLST_CONNECTED) {
    target = clconn.channel.remote;
  } else {
    if (!rconAddress->valueText[0]) {
      Com_Print("You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands\n");
      return;
    }
    if (!NET_TextToAdr(rconAddress->valueText, &target, ADDR_ANYFAMILY)) {
      return;
    }
    if (target.port == 0) {
      target.port = Com_SwapBytes16(PORT_SERVER);
    }
  }
  // Built and sent here only: the datagram holds the password and is never printed.
  char packet[RCON_PACKET_SIZE];
  // Four 0xFF bytes mark a datagram that belongs to no connection; the command text follows them.
  memset(packet, 0xFF, 4);
  packet[4] = '\0';
  const char* line = Cmd_RawLine();
  // Skips the 5 characters of "rcon " in the raw line, which keeps the user's quotes and spacing:
  // "rcon status" sends "status". A line with nothing after the name sends an empty command.
  const char* command = strlen(line) > 5 ? line + 5 : "";
  Com_sprintf(packet + 4, sizeof(packet) - 4, "rcon %s %s", rconPassword->valueText, command);
  CL_NoteQueriedAddress(target);
  // The length is the 4 marker bytes, the text and its terminating zero: 25 for a text of 20
  // characters.
  NET_DispatchPacket(SIDE_CLIENT, static_cast<int>(strlen(packet + 4)) + 4 + 1, packet, target);
}

// Queues a new connect command with the name as it was typed, so the address is resolved again.
void CL_ReconnectCommand() {
  if (cls.serverName[0] && strcmp(cls.serverName, "localhost") != 0) {
    Cvar_SetForced("ui_singlePlayerActive", "0");
    Cbuf_AddText(Com_TempFormat("connect %s\n", cls.serverName));
    return;
  }
  Com_Print("Can't reconnect to localhost.\n");
}

// Meant to be called repeatedly: it does nothing outside the two joining states or before the wait
// is over, then sends the one request that fits the state and restarts the wait.
void CL_CheckForResend() {
  if (clconn.demoPlaying || (cls.state != CLST_CONNECTING && cls.state != CLST_CHALLENGING)) {
    return;
  }
  if (Com_ClockDelta(cls.realTime, clconn.connectStartTime) < RESEND_MSEC) {
    return;
  }
  clconn.connectStartTime = cls.realTime;
  clconn.connectPacketCount++;
  if (cls.state == CLST_CONNECTING) {
    NET_SendOutOfBandText(SIDE_CLIENT, clconn.serverAddress, "getchallenge");
  } else {
    SendConnectRequest();
  }
}

// A failure here only prints a message and returns, so CL_ConnectCommand carries on joining its
// server.
void CL_QueryUpdateServer() {
  if (!cl_motd->valueInt) {
    return;
  }
  const char* host = cl_motdServer->valueText;
  Com_Print("Resolving %s\n", host);
  if (!NET_TextToAdr(host, &cls.updateServer, ADDR_IPV4)) {
    Com_Print("Couldn't resolve address\n");
    return;
  }
  // 27951 is 0x6D2F, stored as 0x2F6D; the print below uses the unswapped constant.
  cls.updateServer.port = Com_SwapBytes16(UPDATE_SERVER_PORT);
  const uint8_t* ip = cls.updateServer.ipv4;
  Com_Print("%s resolved to %i.%i.%i.%i:%i\n", host, ip[0], ip[1], ip[2], ip[3], UPDATE_SERVER_PORT);

  // The challenge proves that a reply answers this query, so it comes from the secure source.
  int32_t random = 0;
  if (!Com_RandomBytes(&random, sizeof(random))) {
    Com_Print("No secure random source: the message of the day is not asked for\n");
    return;
  }
  // Kept as text, since the reply's challenge is compared with it as a string.
  Com_sprintf(cls.updateChallenge, sizeof(cls.updateChallenge), "%i", random ^ Com_EventClock());
  char info[MAX_INFO_STRING];
  info[0] = '\0';
  Info_SetValueForKey(info, "challenge", cls.updateChallenge);
  Info_SetValueForKey(info, "renderer", cls.gfxConfig.rendererText);
  Info_SetValueForKey(info, "version", Cvar_ReadString("version"));
  NET_SendOutOfBandText(SIDE_CLIENT, cls.updateServer, "getmotd \"%s\"\n", info);
}

// A reply counts only when a query has been made, the sender's address and port are those of the
// update server and the challenge matches; others are dropped silently.
void CL_HandleMotdReply(const netaddress_t& from) {
  if (!cls.updateChallenge[0] || !NET_CompareAdrAndPort(from, cls.updateServer)) {
    return;
  }
  const char* info = Cmd_Argument(1);
  if (strcmp(Info_ValueForKey(info, "challenge"), cls.updateChallenge) != 0) {
    return;
  }
  // The whole info string is kept here, while the cvar gets only the message itself.
  Y_strncpyz(cls.motdText, info, sizeof(cls.motdText));
  Cvar_SetForced("cl_motdString", Info_ValueForKey(info, "motd"));
}
