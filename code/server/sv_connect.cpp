// The connection handshake that fills a client slot (the connectionless "connect"
// request), and the gamestate that primes a connected slot.
#include <cstdlib>
#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/msg/delta.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "server/sv_local.h"

namespace {

constexpr int svc_configstring = 3;
constexpr int svc_baseline = 4;
constexpr int svc_gamestate = 2;
constexpr int svc_EOF = 8;

void Refuse(const netaddress_t& to, const char* text) { NET_SendOutOfBandText(SIDE_SERVER, to, "print\n%s", text); }

// The slot a connect from this source and yport would take over, null when none.
svclient_t* SlotOfSource(const netaddress_t& from, int yport) {
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state == CS_FREE || !NET_CompareBaseAdr(from, client->channel.remote)) {
      continue;
    }
    if ((client->channel.yport & 0xFFFF) == yport || client->channel.remote.port == from.port) {
      return client;
    }
  }
  return nullptr;
}

// The challenge a remote source must hold: the slot's index, -1 when refused (the reply is
// sent here).
int CheckChallenge(const netaddress_t& from, int challenge) {
  for (int i = 0; i < MAX_CHALLENGES; i++) {
    challengeslot_t* slot = &svs.challenges[i];
    if (!NET_CompareAdrAndPort(slot->address, from) || slot->challenge != challenge) {
      continue;
    }
    const int ping = svs.time - slot->answeredTime;
    Com_Print("Client %i connecting with %i challenge ping\n", i, ping);
    slot->used = 1;
    if (NET_AdrIsLan(from)) {
      return i;
    }
    if (sv_minPing->valueInt && ping < sv_minPing->valueInt) {
      Refuse(from, "Server is for high pings only\n");
      Com_DevPrint("Client %i rejected on a too low ping\n", i);
      slot->address.port = 0;  // it can never match again
      return -1;
    }
    if (sv_maxPing->valueInt && ping > sv_maxPing->valueInt) {
      Refuse(from, "Server is for low pings only\n");
      Com_DevPrint("Client %i rejected on a too high ping\n", i);
      return -1;
    }
    return i;
  }
  Refuse(from, "No or bad challenge for address.\n");
  return -1;
}

// A free slot for a new connection, null when the server is full (the reply is sent here).
svclient_t* FreeSlot(const netaddress_t& from, const char* userinfo) {
  const char* password = Info_ValueForKey(userinfo, "password");
  int start = strcmp(password, sv_privatePassword->valueText) ? sv_privateClients->valueInt : 0;
  if (start < 0) {
    start = 0;
  }
  const int count = svs.clientCount;
  for (int i = start; i < count; i++) {
    if (svs.clients[i].state == CS_FREE) {
      return &svs.clients[i];
    }
  }
  if (from.addrType != ADDR_LOOPBACK) {
    Refuse(from, "Server is full.\n");
    Com_DevPrint("Rejected a connection.\n");
    return nullptr;
  }
  // The local player takes the place of a bot when only bots are in the way.
  int bots = 0;
  for (int i = start; i < count; i++) {
    if (svs.clients[i].channel.remote.addrType == ADDR_BOT) {
      bots++;
    }
  }
  if (count > start && bots == count - start) {
    svclient_t* last = &svs.clients[count - 1];
    SV_DropClientSlot(last, "only bots on server");
    return last;
  }
  // Remote players fill the slots: the host is refused like them instead of ending the
  // process.
  Com_Print("server is full on local connect\n");
  Refuse(from, "server is full on local connect\n");
  return nullptr;
}

void BecomeHeartbeatDue() {
  int connected = 0;
  for (int i = 0; i < svs.clientCount; i++) {
    if (svs.clients[i].state >= CS_CONNECTED) {
      connected++;
    }
  }
  if (connected == 1 || connected == sv_maxclients->valueInt) {
    svs.heartbeatDueTime = -9999999;
  }
}

}  // namespace

void SV_WarnOpenPrivateSlots() {
  // A connect without a "password" key counts as knowing an empty password.
  if (sv_privateClients->valueInt > 0 && !sv_privatePassword->valueText[0]) {
    Com_Print("WARNING: sv_privateClients is set without sv_privatePassword: anyone may take the private slots\n");
  }
}

void SVC_DirectConnect(netaddress_t from) {
  Com_DevPrint("SVC_DirectConnect ()\n");
  if ((from.addrType == ADDR_IPV4 || from.addrType == ADDR_IPV6) && SV_AddressMatchesBanList(from, 0)) {
    Refuse(from, "You are banned from this server.\n");
    return;
  }

  char userinfo[MAX_INFO_STRING];
  Y_strncpyz(userinfo, Cmd_Argument(1), sizeof(userinfo));
  const int version = atoi(Info_ValueForKey(userinfo, "protocol"));
  if (version != PROTOCOL_VERSION) {
    NET_SendOutOfBandText(SIDE_SERVER, from, "print\nServer uses protocol version %i.\n", PROTOCOL_VERSION);
    Com_DevPrint("    rejected connect from version %i\n", version);
    return;
  }
  const int challenge = atoi(Info_ValueForKey(userinfo, "challenge"));
  // The port tag travels as 16 bits; any other spelling of the same 16 bits is that tag.
  const int yport = atoi(Info_ValueForKey(userinfo, "yport")) & 0xFFFF;

  svclient_t* previous = SlotOfSource(from, yport);
  if (previous && svs.time - previous->connectTime < sv_reconnectlimit->valueInt * 1000) {
    Com_DevPrint("%s:reconnect rejected : too soon\n", NET_AdrToTextWithPort(from));
    return;
  }

  const char* ip = from.addrType == ADDR_LOOPBACK ? "localhost" : NET_AdrToText(from);
  if (strlen(ip) + strlen(userinfo) + 4 >= MAX_INFO_STRING) {
    Refuse(from, "Userinfo string length exceeded.  Try removing setu cvars from your config.\n");
    return;
  }
  Info_SetValueForKey(userinfo, "ip", ip);

  if (from.addrType != ADDR_LOOPBACK && CheckChallenge(from, challenge) < 0) {
    return;
  }

  svclient_t* client = SlotOfSource(from, yport);
  if (client) {
    Com_Print("%s:reconnect\n", NET_AdrToTextWithPort(from));
  } else {
    client = FreeSlot(from, userinfo);
    if (!client) {
      return;
    }
  }

  // A reused slot gives back what its last occupant held before it is wiped.
  SV_FreeSlotResources(client);
  memset(client, 0, sizeof(*client));
  const int number = SV_ClientNumber(client);
  client->gameEntity = sv.gameEntities && number < sv.gameEntityCount ? SV_GameEntityAt(number) : nullptr;
  client->challenge = challenge;
  Netchan_Open(SIDE_SERVER, &client->channel, from, yport);
  Y_strncpyz(client->userinfo, userinfo, sizeof(client->userinfo));

  if (gvm) {
    const intptr_t refusal = VM_Call(gvm, 2, number, 1, 0);
    if (refusal) {
      const char* text = SV_GameText(refusal);
      NET_SendOutOfBandText(SIDE_SERVER, from, "print\n%s\n", text);
      Com_DevPrint("Game rejected a connection: %s.\n", text);
      return;
    }
  }

  SV_ApplyUserinfo(client);
  if (client->state == CS_ZOMBIE) {
    return;
  }
  NET_SendOutOfBandText(SIDE_SERVER, from, "connectResponse");
  Com_DevPrint("Going from CS_FREE to CS_CONNECTED for %s\n", client->name);
  client->state = CS_CONNECTED;
  client->nextSendTime = svs.time;
  client->lastHeardTime = svs.time;
  client->connectTime = svs.time;
  client->gamestateMessage = -1;
  BecomeHeartbeatDue();
}

void SV_SendClientGameState(svclient_t* client) {
  Com_DevPrint("SV_SendClientGameState() for %s\n", client->name);
  Com_DevPrint("Going from CS_CONNECTED to CS_PRIMED for %s\n", client->name);
  client->state = CS_PRIMED;
  client->pureVerified = 0;
  client->pureAnswered = 0;
  client->gamestateMessage = client->channel.outSequence;

  static uint8_t buffer[MAX_MSGLEN];
  msg_t message;
  MSG_InitBuffer(&message, buffer, sizeof(buffer));
  MSG_WriteInt32(&message, client->lastCommandSequence);
  SV_WriteReliableCommands(client, &message);

  MSG_WriteUInt8(&message, svc_gamestate);
  MSG_WriteInt32(&message, client->commandSequence);
  for (int index = 0; index < MAX_CONFIGSTRINGS; index++) {
    const char* text = sv.configstrings[index];
    if (text && text[0]) {
      MSG_WriteUInt8(&message, svc_configstring);
      MSG_WriteInt16(&message, index);
      MSG_WriteBigInfoString(&message, text);
    }
  }
  static const entstate_t nothing = {};
  for (int number = 0; number < MAX_GENTITIES; number++) {
    const entstate_t* baseline = &sv.serverEntities[number].baseline;
    if (baseline->entityNum) {
      MSG_WriteUInt8(&message, svc_baseline);
      MSG_WriteDeltaEntity(&message, &nothing, baseline, true);
    }
  }
  MSG_WriteUInt8(&message, svc_EOF);
  MSG_WriteInt32(&message, SV_ClientNumber(client));
  MSG_WriteInt32(&message, sv.checksumBase);

  // A cut gamestate would leave the client with half a level: it is not sent at all. The
  // channel's end byte needs room too.
  if (message.hasOverflowed || message.maxsize - message.size < 4) {
    Com_Print("WARNING: the gamestate for %s does not fit in a message\n", client->name);
    SV_DropClientSlot(client, "gamestate too large");
    return;
  }
  SV_SendMessageAndSchedule(&message, client);
}
