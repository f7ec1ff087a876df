// A client's channel as the server drives it: the running-key scrambling of every message
// payload in both directions, sending (with the queue of messages that wait behind the
// fragments of an earlier one) and accepting a client's packets.
#include <cstring>

#include "common/memory/zone.h"
#include "common/print.h"
#include "server/sv_local.h"

namespace {

constexpr int svc_EOF = 8;
constexpr int SERVER_PLAIN_BYTES = 4;   // the reliable acknowledge at the front stays plain
constexpr int CLIENT_PLAIN_BYTES = 12;  // serverId and the two acknowledges stay plain

// The reliable acknowledge a client packet carries selects a ring entry before anything
// checks it: only its low bits may index the ring.
const char* RingEntry(const svclient_t* client, int sequence) {
  return client->commandRing[sequence & (MAX_RELIABLE_COMMANDS - 1)];
}

void TransmitScrambled(svclient_t* client, msg_t* message) {
  SV_ScrambleOutgoing(client, message);
  Netchan_Transmit(&client->channel, message->size, message->data);
}

}  // namespace

void SV_ScrambleOutgoing(svclient_t* client, msg_t* message) {
  if (message->size < SERVER_PLAIN_BYTES) {
    return;
  }
  const int key = (client->channel.outSequence ^ client->challenge) & 0xFF;
  Netchan_XorPayload(message->data, SERVER_PLAIN_BYTES, message->size, key, client->lastCommandText);
}

void SV_UnscrambleIncoming(svclient_t* client, msg_t* message) {
  const int readPos = message->readPos;
  const int bitPos = message->bitPos;
  const int rawMode = message->rawMode;
  MSG_SetBitMode(message);
  const int serverId = MSG_ReadInt32(message);
  const int messageAck = MSG_ReadInt32(message);
  const int reliableAck = MSG_ReadInt32(message);
  message->readPos = readPos;
  message->bitPos = bitPos;
  message->rawMode = rawMode;

  const int key = (client->challenge ^ serverId ^ messageAck) & 0xFF;
  Netchan_XorPayload(message->data, readPos + CLIENT_PLAIN_BYTES, message->size, key, RingEntry(client, reliableAck));
}

int SV_AcceptClientPacket(svclient_t* client, msg_t* message) {
  if (!Netchan_AcceptPacket(&client->channel, message)) {
    return 0;
  }
  SV_UnscrambleIncoming(client, message);
  return 1;
}

void SV_Netchan_Transmit(svclient_t* client, msg_t* message) {
  MSG_WriteUInt8(message, svc_EOF);
  if (!client->channel.hasUnsentFragments) {
    TransmitScrambled(client, message);
    return;
  }
  Com_DevPrint("#462 SV_Netchan_Transmit: unsent fragments, stacked\n");
  auto* entry = static_cast<svqueuedmessage_t*>(Z_Malloc(sizeof(svqueuedmessage_t)));
  MSG_Copy(&entry->message, entry->data, sizeof(entry->data), message);
  entry->next = nullptr;
  if (client->sendQueueTail) {
    client->sendQueueTail->next = entry;
  } else {
    client->sendQueueHead = entry;
  }
  client->sendQueueTail = entry;
  Netchan_TransmitNextFragment(&client->channel);
}

void SV_Netchan_TransmitNextFragment(svclient_t* client) {
  Netchan_TransmitNextFragment(&client->channel);
  if (client->channel.hasUnsentFragments) {
    return;
  }
  svqueuedmessage_t* entry = client->sendQueueHead;
  if (!entry) {
    return;
  }
  Com_DevPrint("#462 Netchan_TransmitNextFragment: popping a queued message for transmit\n");
  // Scrambled now, with the sequence it goes out under.
  TransmitScrambled(client, &entry->message);
  client->sendQueueHead = entry->next;
  if (client->sendQueueHead) {
    Com_DevPrint("#462 Netchan_TransmitNextFragment: remaining queued message\n");
  } else {
    Com_DevPrint("#462 Netchan_TransmitNextFragment: emptied queue\n");
    client->sendQueueTail = nullptr;
  }
  Z_Free(entry);
}
