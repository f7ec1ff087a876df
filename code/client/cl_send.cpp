// Sending to the server: each frame one user command is built and, when the pacing allows,
// one packet goes out with the acknowledgements, every reliable command the server has not
// acknowledged and the last user commands, keyed against the server's last command.
#include "client/cl_local.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/msg/delta.h"
#include "common/print.h"

namespace {

// These numbers go out as a single byte in front of each block of the packet, so they must match
// what the server reads.
constexpr int clc_userMoves = 2;
constexpr int clc_userMovesNoDelta = 3;
constexpr int clc_reliableCommand = 4;
// While a download runs, packets go out at most every 50 ms, about 20 a second.
constexpr int DOWNLOAD_PACKET_MSEC = 50;
constexpr int IDLE_PACKET_MSEC = 1000;

// Tests any cvar for a non-zero value; one that is not registered yet counts as off.
bool Paused(const cvarrec_t* cvar) { return cvar && cvar->valueInt; }

void ShowSend(const char* text) {
  if (cl_showSend->valueInt) {
    Com_Print("%s", text);
  }
}

// Clamps a cvar into its range, saying so in the cvar.
int ClampedSetting(cvarrec_t* cvar, int low, int high) {
  if (cvar->valueInt < low) {
    Cvar_SetForced(cvar->name, Com_TempFormat("%i", low));
  } else if (cvar->valueInt > high) {
    Cvar_SetForced(cvar->name, Com_TempFormat("%i", high));
  }
  return cvar->valueInt;
}

// The tests run in order of precedence: the download gap comes before the loopback and LAN
// exemption, so it holds even for a local server.
bool ReadyToSend() {
  if (clconn.demoPlaying || cls.state == CLST_CINEMATIC) {
    return false;
  }
  const int sinceLast = Com_ClockDelta(cls.realTime, clconn.lastPacketSentTime);
  const bool downloading = clconn.downloadTempName[0] != '\0';
  if (downloading && sinceLast < DOWNLOAD_PACKET_MSEC) {
    return false;
  }
  // Outside the primed and active states there are no user commands to deliver, so one packet a
  // second is enough unless a download is running.
  if (cls.state != CLST_ACTIVE && cls.state != CLST_PRIMED && !downloading && sinceLast < IDLE_PACKET_MSEC) {
    return false;
  }
  const netaddress_t& server = clconn.channel.remote;
  if (server.addrType == ADDR_LOOPBACK || (cl_lanForcePackets->valueInt && NET_AdrIsLan(server))) {
    return true;
  }
  // The lower bound of 15 also keeps the division below away from zero. A setting of 30 gives a
  // gap of 1000 / 30 = 33 ms, and 125 gives 8 ms.
  const int maxPackets = ClampedSetting(cl_maxpackets, 15, 125);
  const clpacket_t& previous = cl.packets[(clconn.channel.outSequence - 1) & (PACKET_RECORD_RING - 1)];
  return Com_ClockDelta(cls.realTime, previous.realTime) >= 1000 / maxPackets;
}

void WriteUserCommands(msg_t* message) {
  const int duplicates = ClampedSetting(cl_packetdup, 0, 5);
  // With cl_packetdup 1 and outSequence 50 this is packet 48. If it recorded command 200 and the
  // newest is 206, commands 201 to 206 are sent, including those packet 49 already carried, so one
  // lost packet costs no input.
  const clpacket_t& since = cl.packets[(clconn.channel.outSequence - 1 - duplicates) & (PACKET_RECORD_RING - 1)];
  int count = cl.commandNumber - since.commandNumber;
  if (count > MAX_PACKET_USERCMDS) {
    count = MAX_PACKET_USERCMDS;
    Com_Print("MAX_PACKET_USERCMDS\n");
  }
  static const usercommand_t nothing = {};
  // The first command is written as a difference from an all-zero command, and each later one from
  // the command before it.
  const usercommand_t* previous = &nothing;
  if (count >= 1) {
    if (cl_showSend->valueInt) {
      Com_Print("(%i)", count);
    }
    const bool noDelta = cl_nodelta->valueInt || !cl.snap.valid || clconn.demoWaiting ||
                         clconn.serverMessageSequence != cl.snap.messageNum;
    MSG_WriteUInt8(message, noDelta ? clc_userMovesNoDelta : clc_userMoves);
    MSG_WriteUInt8(message, count);
    const char* lastCommand = clconn.serverCommands[clconn.serverCommandSequence & (SERVER_COMMAND_RING - 1)];
    // Both sequence numbers used here also went out in the packet's header, so the two must not
    // change between writing the header and this line.
    const int key = clconn.checksumFeed ^ clconn.serverMessageSequence ^ Com_HashText(lastCommand, 32);
    for (int i = 0; i < count; i++) {
      const usercommand_t* command = &cl.commands[(cl.commandNumber - count + i + 1) & (USER_COMMAND_RING - 1)];
      MSG_WriteUserCmdKeyed(message, key, previous, command);
      previous = command;
    }
  }
  // Recorded even when no command was written, since the pacing and the duplicate count of later
  // packets read this slot. With no commands, serverTime is 0, from the all-zero command.
  clpacket_t& record = cl.packets[clconn.channel.outSequence & (PACKET_RECORD_RING - 1)];
  record.realTime = cls.realTime;
  record.serverTime = previous->cmdTime;
  record.commandNumber = cl.commandNumber;
}

}  // namespace

void CL_BuildAndSendPacket() {
  if (clconn.demoPlaying || cls.state == CLST_CINEMATIC) {
    return;
  }
  static uint8_t data[MAX_MSGLEN];
  msg_t message;
  MSG_InitBuffer(&message, data, sizeof(data));
  MSG_WriteInt32(&message, cl.serverId);
  MSG_WriteInt32(&message, clconn.serverMessageSequence);
  MSG_WriteInt32(&message, clconn.serverCommandSequence);
  // With 10 acknowledged and 12 the newest, commands 11 and 12 are written, oldest first, and
  // again in every packet until acknowledged.
  for (int i = clconn.reliableAcknowledge + 1; i <= clconn.reliableSequence; i++) {
    MSG_WriteUInt8(&message, clc_reliableCommand);
    MSG_WriteInt32(&message, i);
    MSG_WriteString(&message, clconn.reliableCommands[i & (RELIABLE_COMMAND_RING - 1)]);
  }
  WriteUserCommands(&message);
  clconn.lastPacketSentTime = cls.realTime;
  if (cl_showSend->valueInt) {
    Com_Print("%i ", message.size);
  }
  CL_ChannelTransmit(&clconn.channel, &message);
  while (clconn.channel.hasUnsentFragments) {
    Com_DevPrint("WARNING: #462 unsent fragments (not supposed to happen!)\n");
    CL_ChannelSendFragment(&clconn.channel);
  }
}

void CL_SendCommands() {
  if (cls.state < CLST_CONNECTED) {
    return;
  }
  if (Paused(com_svRunning) && Paused(com_svPaused) && Paused(com_clPaused)) {
    return;
  }
  // The command is built before the pacing test, so frames that send nothing still add theirs to
  // the ring for the next packet.
  if (cls.state >= CLST_PRIMED) {
    CL_BuildUserCommand();
  }
  if (!ReadyToSend()) {
    ShowSend(". ");
    return;
  }
  CL_BuildAndSendPacket();
}
