// What happens to a client slot outside the connection handshake: dropping it, applying its
// user info, activating it, and running its client commands and user commands.
#include <cstdlib>
#include <cstring>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/common.h"
#include "common/files/files.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "server/sv_local.h"

namespace {

// Changes a client slot's state and passes what the client asks on to the game. Text commands
// enter at SV_RunClientCommand, which serves the words in clientCommands itself and offers others
// to the game module; moves enter at SV_RunUserCommand. SV_ApplyUserinfo turns the stored user
// info into the slot's name, rate and snapshot interval, both at connect and on a "userinfo"
// command. SV_DropClientSlot leaves the slot as CS_ZOMBIE, which callers can test to learn that
// the client is gone.
void UserinfoCommand(svclient_t* client) {
  Y_strncpyz(client->userinfo, Cmd_Argument(1), sizeof(client->userinfo));
  SV_ApplyUserinfo(client);
  if (gvm) {
    VM_Call(gvm, 4, SV_ClientNumber(client));
  }
}

void DisconnectCommand(svclient_t* client) { SV_DropClientSlot(client, "disconnected"); }

// With both cleared the client counts as not having answered, so on a pure server SV_ReadUserMoves
// resends the gamestate to it once it is active.
void ResetPureCommand(svclient_t* client) { client->pureVerified = client->pureAnswered = 0; }

struct clientcommand_t {
  const char* name;
  void (*handler)(svclient_t* client);
};
const clientcommand_t clientCommands[] = {
    {"userinfo", UserinfoCommand},       {"disconnect", DisconnectCommand},
    {"cp", SV_PureChecksumCommand},      {"vdr", ResetPureCommand},
    {"download", SV_DownloadCommand},    {"nextdl", SV_NextDownloadCommand},
    {"stopdl", SV_StopDownloadCommand},  {"donedl", SV_DownloadDoneCommand},
};

// The address as the "ip" user info key shows it.
const char* AddressText(const svclient_t* client) {
  return client->channel.remote.addrType == ADDR_LOOPBACK ? "localhost" : NET_AdrToText(client->channel.remote);
}

}  // namespace

int SV_ClientNumber(const svclient_t* client) { return static_cast<int>(client - svs.clients); }

// The connect handshake calls this before it zeroes the slot, which would lose track of what is
// released here.
void SV_FreeSlotResources(svclient_t* client) {
  SV_FreeClientDownload(client);
  SV_FreeSendQueue(client);
}

void SV_SetClientName(svclient_t* client, const char* name) {
  // Names reach the server's console and log: a peer's control characters must not act there.
  Y_strncpyz(client->name, name, sizeof(client->name));
  for (char* p = client->name; *p; p++) {
    // The cast keeps bytes above 127, which would be negative, and so below ' ', where char is
    // signed.
    if (static_cast<uint8_t>(*p) < ' ' || *p == 127) {
      *p = '.';
    }
  }
}

void SV_DropClientSlot(svclient_t* client, const char* reason) {
  // A second drop would announce the departure and call the game again.
  if (client->state == CS_ZOMBIE) {
    return;
  }
  const bool isBot = client->channel.remote.addrType == ADDR_BOT;
  if (!isBot) {
    for (challengeslot_t& challenge : svs.challenges) {
      if (NET_CompareAdrAndPort(challenge.address, client->channel.remote)) {
        challenge.used = 0;
        break;
      }
    }
  }
  SV_FreeClientDownload(client);

  SV_SendReliableCommand(nullptr, "print \"%s^7 %s\n\"", client->name, reason);
  const int number = SV_ClientNumber(client);
  if (gvm) {
    VM_Call(gvm, 5, number);
  }
  SV_SendReliableCommand(client, "disconnect \"%s\"", reason);
  if (isBot) {
    SV_BotFreeClient(number);
  }
  SV_SetUserinfo(number, "");
  Com_DevPrint("Going to CS_ZOMBIE for %s\n", client->name);
  // Not CS_FREE: FreeSlot in the connect handshake passes over the slot while it is a zombie.
  client->state = CS_ZOMBIE;

  for (int i = 0; i < svs.clientCount; i++) {
    if (svs.clients[i].state >= CS_CONNECTED) {
      return;
    }
  }
  svs.heartbeatDueTime = -9999999;
}

void SV_ApplyUserinfo(svclient_t* client) {
  SV_SetClientName(client, Info_ValueForKey(client->userinfo, "name"));

  if (NET_AdrIsLan(client->channel.remote) && com_dedicated->valueInt != 2 && sv_lanForceRate->valueInt == 1) {
    client->rate = 99999;
  } else {
    const char* rate = Info_ValueForKey(client->userinfo, "rate");
    if (rate[0]) {
      client->rate = atoi(rate);
      // "500" becomes 1000, "120000" becomes 90000, and text without a number reads as 0 and
      // becomes 1000.
      client->rate = client->rate < 1000 ? 1000 : client->rate > 90000 ? 90000 : client->rate;
    } else {
      client->rate = 3000;
    }
  }

  const char* handicap = Info_ValueForKey(client->userinfo, "handicap");
  if (handicap[0]) {
    const int value = atoi(handicap);
    // A value from 1 to 100 in at most four characters is kept; "00050" is too long and becomes
    // 100.
    if (value <= 0 || value > 100 || strlen(handicap) > 4) {
      Info_SetValueForKey(client->userinfo, "handicap", "100");
    }
  }

  const char* snaps = Info_ValueForKey(client->userinfo, "snaps");
  if (!snaps[0]) {
    client->snapshotInterval = 50;
  } else {
    int value = atoi(snaps);
    if (value < 1) {
      client->snapshotInterval = 1000;
    } else {
      if (value > sv_fps->valueInt) {
        value = sv_fps->valueInt;
      }
      // "40" with sv_fps at 20 is cut to 20 and gives 1000 / 20 = 50 ms. The inner test prevents a
      // division by zero when sv_fps is 0.
      client->snapshotInterval = 1000 / (value < 1 ? 1 : value);
    }
  }

  const char* ip = AddressText(client);
  const int oldLength = static_cast<int>(strlen(Info_ValueForKey(client->userinfo, "ip")));
  // The new value replaces the old one or, without an "ip" key, also brings four characters for
  // the key and its separators. A 200 character text gains "localhost" as 200 + 9 + 4 = 213, and
  // stays at 200 when that value is already in it.
  const int newLength = static_cast<int>(strlen(client->userinfo)) + static_cast<int>(strlen(ip)) -
                        (oldLength ? oldLength : -4);
  if (newLength >= MAX_INFO_STRING) {
    SV_DropClientSlot(client, "userinfo string length exceeded");
  } else {
    Info_SetValueForKey(client->userinfo, "ip", ip);
  }
}

void SV_ActivateClient(svclient_t* client, const usercommand_t* command) {
  Com_DevPrint("Going from CS_PRIMED to CS_ACTIVE for %s\n", client->name);
  client->state = CS_ACTIVE;
  SV_FlushPendingConfigstrings(client);
  const int number = SV_ClientNumber(client);
  client->gameEntity = SV_GameEntityAt(number);
  client->gameEntity->sharedState.entityNum = number;
  // No delta base yet: an acknowledgement from before the activation must not serve as one.
  client->deltaBaseMessage = -1;
  client->nextSendTime = svs.time;
  client->lastUserCommand = *command;
  if (gvm) {
    VM_Call(gvm, 3, number);
  }
}

void SV_RunClientCommand(svclient_t* client, const char* text, bool allowed) {
  Cmd_Tokenize(text);
  // These words run even when allowed is false, so flood protection does not hold up a download or
  // a disconnect.
  for (const clientcommand_t& command : clientCommands) {
    if (!strcmp(Cmd_Argument(0), command.name)) {
      command.handler(client);
      return;
    }
  }
  if (allowed) {
    if (sv.state == LEVEL_RUNNING && gvm) {
      VM_Call(gvm, 6, SV_ClientNumber(client));
    }
  } else {
    Com_DevPrint("client text ignored for %s: %s\n", client->name, Cmd_Argument(0));
  }
}

void SV_RunUserCommand(svclient_t* client, const usercommand_t* command) {
  client->lastUserCommand = *command;
  if (client->state == CS_ACTIVE && gvm) {
    VM_Call(gvm, 7, SV_ClientNumber(client));
  }
}
