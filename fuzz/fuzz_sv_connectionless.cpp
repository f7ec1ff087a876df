// Connectionless datagrams from arbitrary sources to a running server: challenge, info and
// status queries, connect requests (expanded from their adaptive code from byte 12 on),
// remote-console lines and everything else. Byte 0 picks the source (local, an IPv4 or IPv6
// address from the next bytes, or a bot's), the rest follows the four-byte marker. The
// slots are emptied before each input so that every input can reach a free one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/zone.h"
#include "common/net/netchan.h"
#include "fuzz_support.h"
#include "server/sv_local.h"

namespace {

constexpr int kSlots = 4;
std::vector<gentityhead_t> entities(MAX_CLIENTS + 4);
std::vector<plrstate_t> players(MAX_CLIENTS);
uint8_t datagram[NET_MAX_DATAGRAM];

void StartEngine() {
  test::StartModuleServices();
  test::DiscardPrints();
  com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  Netchan_RegisterCvars(0x1234);
  SV_InitServer();
  Cbuf_Setup();
  Cvar_SetForced("sv_maxclients", "4");
  Cvar_SetForced("sv_privateClients", "1");
  Cvar_SetForced("sv_minPing", "1");
  Cvar_SetForced("sv_maxPing", "400");
  svs.clients = static_cast<svclient_t*>(Z_Malloc(kSlots * sizeof(svclient_t)));
  svs.clientCount = kSlots;
  for (size_t i = 0; i < entities.size(); i++) entities[i].sharedState.entityNum = static_cast<int>(i);
  SV_SetGameEntityArrays(reinterpret_cast<intptr_t>(entities.data()), static_cast<int>(entities.size()),
                         sizeof(gentityhead_t), reinterpret_cast<intptr_t>(players.data()), sizeof(plrstate_t));
  sv.state = LEVEL_RUNNING;
}

netaddress_t Source(const uint8_t* data, size_t size, size_t* used) {
  netaddress_t from = {};
  const uint8_t kind = size ? data[0] : 0;
  *used = 1;
  switch (kind % 4) {
    case 0:
      from.addrType = ADDR_LOOPBACK;
      break;
    case 1:
      from.addrType = ADDR_IPV4;
      for (int i = 0; i < 4 && *used < size; i++) from.ipv4[i] = data[(*used)++];
      from.port = static_cast<uint16_t>(kind * 257);
      break;
    case 2:
      from.addrType = ADDR_IPV6;
      from.ipv6[0] = 0xFE;
      from.ipv6[1] = 0x80;
      from.ipv6[15] = kind;
      break;
    default:
      from.addrType = ADDR_BOT;
      break;
  }
  if (*used > size) *used = size;
  return from;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    StartEngine();
  }
  for (int i = 0; i < kSlots; i++) {
    SV_FreeSlotResources(&svs.clients[i]);
    memset(&svs.clients[i], 0, sizeof(svs.clients[i]));
  }
  svs.time += 1000;
  Cvar_SetForced("sv_querySourceRate", size && data[0] & 0x80 ? "10" : "0");

  size_t used = 0;
  const netaddress_t from = Source(data, size, &used);
  const size_t payload = size - used < sizeof(datagram) - 4 ? size - used : sizeof(datagram) - 4;
  memset(datagram, 0xFF, 4);
  memcpy(datagram + 4, data + used, payload);
  msg_t message = {};
  message.data = datagram;
  message.maxsize = sizeof(datagram);
  message.size = static_cast<int>(4 + payload);
  Com_WithRecoveryPoint([&] { SV_ConnectionlessPacket(from, &message); });

  // Whatever happened, the slots are sound: known states, names without control bytes.
  for (int i = 0; i < kSlots; i++) {
    const svclient_t& slot = svs.clients[i];
    fuzz::Check(slot.state >= CS_FREE && slot.state <= CS_ACTIVE);
    for (const char* p = slot.name; *p; p++) fuzz::Check(static_cast<uint8_t>(*p) >= ' ');
  }
  netaddress_t sender;
  msg_t drain;
  static uint8_t reply[NET_MAX_DATAGRAM];
  MSG_InitRawBuffer(&drain, reply, sizeof(reply));
  while (NET_ReadLoopback(SIDE_CLIENT, &sender, &drain)) {
    fuzz::Check(drain.size >= 4 && !memcmp(reply, "\xff\xff\xff\xff", 4));
  }
  return 0;
}
