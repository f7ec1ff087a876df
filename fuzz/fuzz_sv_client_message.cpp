// Arbitrary channel payloads from a connected client: the acknowledgements, reliable
// commands (the server's own command table included), the pure test, user-command batches
// and the record loop. Byte 0 holds flags: bit 0 scrambles the payload the way a client
// would, so the parser sees the input's bytes, else the server's unscrambling turns them into
// others; bit 1 turns the pure test on; bit 2 makes the slot active instead of primed.
#include <cstddef>
#include <cstdint>

#include "fuzz_server_setup.h"

namespace {

uint8_t datagram[NET_MAX_DATAGRAM];

// What a client does to its payload before sending: the key from the values at its start.
void ScrambleAsClient(const svclient_t* client, uint8_t* payload, int size) {
  msg_t m = {};
  m.data = payload;
  m.maxsize = size;
  m.size = size;
  MSG_StartReading(&m);
  const int serverId = MSG_ReadInt32(&m);
  const int messageAck = MSG_ReadInt32(&m);
  const int commandAck = MSG_ReadInt32(&m);
  Netchan_XorPayload(payload, 12, size, (client->challenge ^ serverId ^ messageAck) & 0xFF,
                client->commandRing[commandAck & (MAX_RELIABLE_COMMANDS - 1)]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    fuzz::StartServer();
  }
  if (!size) return 0;
  const uint8_t flags = data[0];
  Cvar_SetForced("sv_pure", flags & 2 ? "1" : "0");
  svclient_t* client = fuzz::FreshSlot(flags & 4 ? CS_ACTIVE : CS_PRIMED);
  svs.time += 50;

  const size_t payload = size - 1 < sizeof(datagram) - 6 ? size - 1 : sizeof(datagram) - 6;
  datagram[0] = 1;  // sequence 1
  datagram[1] = datagram[2] = datagram[3] = 0;
  datagram[4] = fuzz::kYport & 0xFF;
  datagram[5] = fuzz::kYport >> 8;
  memcpy(datagram + 6, data + 1, payload);
  if (flags & 1) ScrambleAsClient(client, datagram + 6, static_cast<int>(payload));
  msg_t message = {};
  message.data = datagram;
  message.maxsize = sizeof(datagram);
  message.size = static_cast<int>(6 + payload);
  const netaddress_t from = fuzz::ClientAddress();
  Com_WithRecoveryPoint([&] { SV_PacketEvent(&from, &message); });

  // The acknowledgements the server took stay inside what it could have sent.
  fuzz::Check(client->lastAckedMessage >= 0 && client->lastAckedMessage < client->channel.outSequence);
  fuzz::Check(client->commandAcknowledge <= client->commandSequence);
  fuzz::Check(client->deltaBaseMessage < client->channel.outSequence);
  fuzz::Check(client->state >= CS_FREE && client->state <= CS_ACTIVE);
  return 0;
}
