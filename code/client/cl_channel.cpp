// The client's side of its channel to the server: every outgoing message ends with the end
// byte and has its payload scrambled; every complete incoming one is unscrambled before it
// is parsed. The keys come from values both ends hold: the challenge, the sequences in the
// message and the text of a reliable command each side kept.
#include "client/cl_local.h"

namespace {

constexpr int clc_end = 5;
// A client message keeps its server identifier and both acknowledgements plain.
constexpr int CLIENT_PLAIN_BYTES = 12;
// A server message keeps its reliable acknowledge plain.
constexpr int SERVER_PLAIN_BYTES = 4;

// The three int32 at the start of an outgoing message, read without moving its cursor.
void PeekHeader(msg_t* message, int* serverId, int* messageAck, int* reliableAck) {
  const int readPos = message->readPos;
  const int bitPos = message->bitPos;
  const int rawMode = message->rawMode;
  message->readPos = 0;
  message->bitPos = 0;
  message->rawMode = 0;
  *serverId = MSG_ReadInt32(message);
  *messageAck = MSG_ReadInt32(message);
  *reliableAck = MSG_ReadInt32(message);
  message->readPos = readPos;
  message->bitPos = bitPos;
  message->rawMode = rawMode;
}

void ScrambleOutgoing(msg_t* message) {
  if (message->size <= CLIENT_PLAIN_BYTES) {
    return;
  }
  int serverId = 0;
  int messageAck = 0;
  int reliableAck = 0;
  PeekHeader(message, &serverId, &messageAck, &reliableAck);
  const int key = clconn.challenge ^ serverId ^ messageAck;
  const char* text = clconn.serverCommands[reliableAck & (SERVER_COMMAND_RING - 1)];
  Netchan_XorPayload(message->data, CLIENT_PLAIN_BYTES, message->size, key, text);
}

void UnscrambleIncoming(msg_t* message) {
  const int readPos = message->readPos;
  const int bitPos = message->bitPos;
  const int rawMode = message->rawMode;
  MSG_SetBitMode(message);
  const int reliableAck = MSG_ReadInt32(message);
  message->readPos = readPos;
  message->bitPos = bitPos;
  message->rawMode = rawMode;
  // The low byte of the channel sequence, the datagram's first byte.
  const int key = clconn.challenge ^ message->data[0];
  const char* text = clconn.reliableCommands[reliableAck & (RELIABLE_COMMAND_RING - 1)];
  Netchan_XorPayload(message->data, readPos + SERVER_PLAIN_BYTES, message->size, key, text);
}

}  // namespace

void CL_ChannelTransmit(netchannel_t* channel, msg_t* message) {
  MSG_WriteUInt8(message, clc_end);
  ScrambleOutgoing(message);
  Netchan_Transmit(channel, message->size, message->data);
}

void CL_ChannelSendFragment(netchannel_t* channel) { Netchan_TransmitNextFragment(channel); }

int CL_ChannelAccept(netchannel_t* channel, msg_t* message) {
  if (!Netchan_AcceptPacket(channel, message)) {
    return 0;
  }
  UnscrambleIncoming(message);
  return 1;
}
