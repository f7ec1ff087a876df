// Every datagram that reaches the client: sequenced ones go through the channel to the
// parser; connectionless ones carry one text command. Replies that could steer the
// connection or reach the screen are taken only from the server being joined, or from an
// address the client asked something lately; anyone else's are ignored.
#include <cstdlib>
#include <cstring>

#include "client/cl_browser.h"
#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/lib/endian.h"
#include "common/lib/text.h"
#include "common/print.h"

namespace {

// Sorts each incoming packet by its first four bytes: -1 marks a text command, anything else
// belongs to the open channel. Two of the commands drive the join, as challengeResponse moves the
// client from CLST_CONNECTING to CLST_CHALLENGING, and connectResponse opens the channel and sets
// CLST_CONNECTED, from which point sequenced packets are parsed. A small ring of queried
// addresses, filled through CL_NoteQueriedAddress, decides along with the server's address whose
// print and echo are answered.
constexpr int QUERIED_ADDRESSES = 16;
constexpr int DISCONNECT_QUIET_MSEC = 3000;

// The newest queried addresses; queriedNext is the slot the next one takes.
netaddress_t queried[QUERIED_ADDRESSES];
// Grows to 16 and stays there, while queriedNext keeps wrapping; it bounds the search to slots
// that have been filled.
int queriedUsed;
int queriedNext;

// realTime of the packet before the one being handled.
int previousPacketTime;

bool FromServer(const netaddress_t& from) {
  return cls.state >= CLST_CONNECTING && NET_CompareBaseAdr(from, clconn.serverAddress);
}

// The server matches on its base address alone, but a queried address must match in its port as
// well.
bool Trusted(const netaddress_t& from) { return FromServer(from) || CL_WasQueried(from); }

void ChallengeResponse(const netaddress_t& from) {
  if (cls.state != CLST_CONNECTING) {
    Com_DevPrint("Unwanted challenge response received.  Ignored.\n");
    return;
  }
  // Only the host being joined may move the connection; its reply may come from another port.
  if (!NET_CompareBaseAdr(from, clconn.serverAddress)) {
    Com_DevPrint("challengeResponse from a different address.  Ignored.\n");
    return;
  }
  clconn.challenge = atoi(Cmd_Argument(1));
  clconn.connectPacketCount = 0;
  // A time far in the past, so that any wait measured from it has already run out.
  clconn.connectStartTime = -99999;
  // Takes over the port the reply came from, so what is sent to serverAddress next goes there.
  clconn.serverAddress = from;
  cls.state = CLST_CHALLENGING;
  Com_DevPrint("challengeResponse: %d\n", clconn.challenge);
}

void ConnectResponse(const netaddress_t& from) {
  if (cls.state >= CLST_CONNECTED) {
    Com_Print("Dup connect received.  Ignored.\n");
    return;
  }
  if (cls.state != CLST_CHALLENGING) {
    Com_Print("connectResponse packet while not connecting.  Ignored.\n");
    return;
  }
  if (!NET_CompareBaseAdr(from, clconn.serverAddress)) {
    Com_Print("connectResponse from a different address.  Ignored.\n");
    // Copied out before the second conversion, so the message does not need two returned texts to
    // be valid at once.
    char sender[NET_ADDRESS_TEXT_SIZE];
    Y_strncpyz(sender, NET_AdrToTextWithPort(from), sizeof(sender));
    Com_Print("%s should have been %s\n", sender, NET_AdrToTextWithPort(clconn.serverAddress));
    return;
  }
  // Binds the channel to this exact address and port; CL_HandlePacket later drops sequenced
  // packets from any other.
  Netchan_Open(SIDE_CLIENT, &clconn.channel, from, net_yport ? net_yport->valueInt : 0);
  cls.state = CLST_CONNECTED;
  clconn.lastPacketSentTime = -9999;
}

void DisconnectReply(const netaddress_t& from) {
  if (cls.state < CLST_CONNECTING || !NET_CompareAdrAndPort(from, clconn.channel.remote)) {
    return;
  }
  // A forged "disconnect" arriving while the server talks is ignored.
  if (Com_ClockDelta(cls.realTime, previousPacketTime) < DISCONNECT_QUIET_MSEC) {
    return;
  }
  const char* reason = "Server disconnected for unknown reason\n";
  Com_Print("%s", reason);
  Cvar_SetForced("com_errorMessage", reason);
  CL_DisconnectFromServer(true);
}

void PrintReply(const netaddress_t& from, msg_t* message) {
  if (!Trusted(from)) {
    return;
  }
  const char* text = MSG_ReadText(message);
  Y_strncpyz(clconn.serverMessage, text, sizeof(clconn.serverMessage));
  // Passed as an argument and not as the format, so percent signs in the server's text print as
  // they are.
  Com_Print("%s", clconn.serverMessage);
}

}  // namespace

void CL_NoteQueriedAddress(const netaddress_t& address) {
  // A repeat takes no new slot and keeps its old place in the ring, so asking one host often does
  // not push out the others.
  if (CL_WasQueried(address)) {
    return;
  }
  // Once all 16 slots are full, the seventeenth address replaces the one in slot 0, the oldest.
  queried[queriedNext] = address;
  queriedNext = (queriedNext + 1) % QUERIED_ADDRESSES;
  if (queriedUsed < QUERIED_ADDRESSES) {
    queriedUsed++;
  }
}

bool CL_WasQueried(const netaddress_t& address) {
  for (int i = 0; i < queriedUsed; i++) {
    if (NET_CompareAdrAndPort(queried[i], address)) {
      return true;
    }
  }
  return false;
}

void CL_ForgetQueriedAddresses() {
  memset(queried, 0, sizeof(queried));
  queriedUsed = 0;
  queriedNext = 0;
  previousPacketTime = 0;
}

void CL_HandleOutOfBand(const netaddress_t* from, msg_t* message) {
  MSG_StartReadingRaw(message);
  // Steps over the -1 marker that CL_HandlePacket has already checked.
  MSG_ReadInt32(message);
  // Only the first line is split into arguments; the rest stays unread in the message for handlers
  // such as PrintReply.
  Cmd_Tokenize(MSG_ReadTextLine(message));
  const char* command = Cmd_Argument(0);
  Com_DevPrint("CL packet %s: %s\n", NET_AdrToTextWithPort(*from), command);

  if (!Y_CompareNoCase(command, "challengeResponse")) {
    ChallengeResponse(*from);
  } else if (!Y_CompareNoCase(command, "connectResponse")) {
    ConnectResponse(*from);
  } else if (!Y_CompareNoCase(command, "infoResponse")) {
    CL_HandleInfoResponse(*from, message);
  } else if (!Y_CompareNoCase(command, "statusResponse")) {
    CL_HandleStatusResponse(*from, message);
  } else if (!Y_CompareNoCase(command, "disconnect")) {
    DisconnectReply(*from);
  } else if (!Y_CompareNoCase(command, "echo")) {
    if (Trusted(*from)) {
      NET_SendOutOfBandText(SIDE_CLIENT, *from, "%s", Cmd_Argument(1));
    }
  } else if (!Y_CompareNoCase(command, "motd")) {
    CL_HandleMotdReply(*from);
  } else if (!Y_CompareNoCase(command, "print")) {
    PrintReply(*from, message);
  } else if (!strncmp(command, "getserversResponse", 18)) {
    // Matched on its first 18 characters only, the length of the name, so a command word with more
    // bytes attached still arrives here.
    CL_ServersResponsePacket(*from, message);
  } else {
    Com_DevPrint("Unknown connectionless packet command.\n");
  }
}

void CL_HandlePacket(const netaddress_t* from, msg_t* message) {
  // Must be saved before the next line overwrites it, or DisconnectReply could not tell how long
  // the line was quiet.
  previousPacketTime = clconn.lastPacketTime;
  clconn.lastPacketTime = cls.realTime;
  // The size test comes first, so a packet shorter than four bytes is never read as a marker.
  if (message->size >= 4 && LE_ReadInt32(message->data) == -1) {
    CL_HandleOutOfBand(from, message);
    return;
  }
  if (cls.state < CLST_CONNECTED) {
    return;
  }
  if (message->size < 4) {
    Com_Print("%s: Runt packet\n", NET_AdrToTextWithPort(*from));
    return;
  }
  if (!NET_CompareAdrAndPort(*from, clconn.channel.remote)) {
    Com_DevPrint("%s:sequenced packet without connection\n", NET_AdrToTextWithPort(*from));
    return;
  }
  if (!CL_ChannelAccept(&clconn.channel, message)) {
    return;
  }
  // ParseSnapshot uses this as the snapshot's message number and counts its delta base back from
  // it, so it must be set before parsing.
  clconn.serverMessageSequence = LE_ReadInt32(message->data);
  clconn.lastPacketTime = cls.realTime;
  // Noted now because parsing moves readPos on, and the demo record needs to know where the
  // channel header ended.
  const int headerBytes = message->readPos;
  CL_ParseServerMessage(message);
  // Tested after parsing: a snapshot without a delta base clears demoWaiting, so that very message
  // becomes the first one recorded.
  if (clconn.demoRecording && !clconn.demoWaiting) {
    CL_AppendDemoRecord(message, headerBytes);
  }
}
