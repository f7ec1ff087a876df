// The operator's console commands: starting and restarting levels, kicking players, the
// player and settings listings, console chat, a forced heartbeat and stopping the server;
// also the registration of the ban and sector commands, and the player lookups they share.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "server/sv_local.h"

namespace {

// Turns console words into work on the level and the client slots. SV_AddOperatorCommands
// registers the beforeSay table, and a handler then reads its words from the parsed command line
// through Cmd_Argument. Kicks and the user info listing find their client through
// SV_PlayerByHandle or SV_PlayerBySlot, which print their own message on a miss, and a kick ends
// in SV_DropClientSlot. MapCommand starts a level through SV_SpawnLevel, while MapRestartCommand
// keeps the level and its clients where it can and reloads just the game module.
bool ServerRunning() { return com_svRunning && com_svRunning->valueInt; }

bool NotRunning() {
  if (ServerRunning()) {
    return false;
  }
  Com_Print("Server is not running.\n");
  return true;
}

// A sign, blank or point makes this false, so "-1" can match a player's name but is not taken as a
// slot number.
bool AllDigits(const char* text) {
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') {
      return false;
    }
  }
  return true;
}

// A slot number read from digits: values past int's range count as that end of the range.
int SlotNumber(const char* text) {
  // strtol itself stops at the ends of long. Where long is 64 bits, 4294967297 would become 1 in
  // the cast and pick slot 1; held at INT_MAX it fails the callers' range tests instead.
  const long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) {
    return INT_MAX;
  }
  return static_cast<int>(value);
}

void DropKicked(svclient_t* client) {
  SV_DropClientSlot(client, "was kicked");
  // The lastmsg column of StatusCommand counts from this stamp, so a kicked slot shows the time
  // since the kick.
  client->lastHeardTime = svs.time;
}

void KickClient(svclient_t* client) {
  if (client->channel.remote.addrType == ADDR_LOOPBACK) {
    SV_SendReliableCommand(nullptr, "print \"%s\"", "Cannot kick host player\n");
    return;
  }
  DropKicked(client);
}

// What both kick commands ask first: a running server and one argument.
bool ReadyToKick(const char* usage) {
  if (NotRunning()) {
    return false;
  }
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("%s", usage);
    return false;
  }
  return true;
}

void KickCommand() {
  if (!ReadyToKick("Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n")) {
    return;
  }
  // The lookup comes first, so a player who is really named "all" is kicked alone. On a miss it
  // has already printed a message, hence the silent return below for other words.
  svclient_t* client = SV_PlayerByHandle();
  if (client) {
    KickClient(client);
    return;
  }
  const bool all = !Y_CompareNoCase(Cmd_Argument(1), "all");
  const bool allBots = !Y_CompareNoCase(Cmd_Argument(1), "allbots");
  if (!all && !allBots) {
    return;
  }
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* other = &svs.clients[i];
    if (other->state == CS_FREE) {
      continue;
    }
    const int type = other->channel.remote.addrType;
    // "all" takes bots too but spares the host, who plays through loopback.
    if ((all && type != ADDR_LOOPBACK) || (allBots && type == ADDR_BOT)) {
      DropKicked(other);
    }
  }
}

void ClientKickCommand() {
  if (!ReadyToKick("Usage: kicknum <client number>\n")) {
    return;
  }
  svclient_t* client = SV_PlayerBySlot();
  if (client) {
    KickClient(client);
  }
}

void PrintPadding(int count) {
  for (int i = 0; i < count; i++) {
    Com_Print(" ");
  }
}

void StatusCommand() {
  if (NotRunning()) {
    return;
  }
  Com_Print("map: %s\n", sv_mapname->valueText);
  Com_Print("num score ping name            lastmsg address               yport rate\n");
  Com_Print("--- ----- ---- --------------- ------- --------------------- ----- -----\n");
  for (int i = 0; i < svs.clientCount; i++) {
    const svclient_t* client = &svs.clients[i];
    if (client->state == CS_FREE) {
      continue;
    }
    Com_Print("%3i ", i);
    Com_Print("%5i ", sv.gamePlayers ? SV_GamePlayerAt(i)->persistant[0] : 0);
    if (client->state == CS_CONNECTED) {
      Com_Print("CNCT ");
    } else if (client->state == CS_ZOMBIE) {
      Com_Print("ZMBI ");
    } else {
      Com_Print("%4i ", client->ping < 9999 ? client->ping : 9999);
    }
    Com_Print("%s", client->name);
    Com_Print("^7");
    // The name column is 15 wide plus a blank. Colour codes count as characters here: "^1Bob" gets
    // 16 - 5 = 11 blanks. A longer name gets none and pushes the row to the right.
    PrintPadding(16 - static_cast<int>(strlen(client->name)));
    Com_Print("%7i ", svs.time - client->lastHeardTime);
    const char* address = NET_AdrToText(client->channel.remote);
    Com_Print("%s", address);
    PrintPadding(22 - static_cast<int>(strlen(address)));
    Com_Print("%5i", client->channel.yport);
    Com_Print(" %5i", client->rate);
    Com_Print("\n");
  }
  Com_Print("\n");
}

void SayCommand() {
  if (NotRunning()) {
    return;
  }
  if (Cmd_ArgumentCount() < 2) {
    return;
  }
  char joined[MAX_STRING_CHARS];
  Y_strncpyz(joined, Cmd_JoinArguments(), sizeof(joined));
  const char* body = joined;
  if (joined[0] == '"') {
    const size_t length = strlen(joined);
    // A lone quote has length 1: nothing is cut and the body is empty.
    if (length > 1) {
      joined[length - 1] = '\0';
    }
    body = joined + 1;
  }
  char text[1024];
  Com_sprintf(text, sizeof(text), "console: %s", body);
  SV_SendReliableCommand(nullptr, "chat \"%s\n\"", text);
}

void ServerInfoCommand() {
  Com_Print("Server info settings:\n");
  Info_PrintPairs(Cvar_CollectInfo(CVF_SERVER_INFO));
}

void SystemInfoCommand() {
  Com_Print("System info settings:\n");
  Info_PrintPairs(Cvar_CollectBigInfo(CVF_SYSTEM_INFO));
}

void DumpUserCommand() {
  if (NotRunning()) {
    return;
  }
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("Usage: info <userid>\n");
    return;
  }
  const svclient_t* client = SV_PlayerByHandle();
  if (!client) {
    return;
  }
  Com_Print("userinfo\n");
  Com_Print("--------\n");
  Info_PrintPairs(client->userinfo);
}

void KillServerCommand() { SV_ShutdownServer("killserver"); }

void MapCommand() {
  char mapName[MAX_YPATH];
  Y_strncpyz(mapName, Cmd_Argument(1), sizeof(mapName));
  char path[MAX_YPATH];
  Com_sprintf(path, sizeof(path), "maps/%s.bsp", mapName);
  // The null buffer asks just whether the file is there. Testing before the settings change means
  // a mistyped name leaves the running level as it was.
  if (FS_ReadFile(path, nullptr) < 0) {
    Com_Print("Can't find map %s\n", path);
    return;
  }

  Cvar_Get("g_gametype", "0", CVF_SERVER_INFO | CVF_USER_INFO | CVF_LATCHED);
  const char* command = Cmd_Argument(0);
  bool cheats;
  bool killBots;
  // The command word picks the mode: map gives no cheats and passes 0 to SV_SpawnLevel, devmap
  // gives cheats and 1, spmap no cheats and 1, spdevmap cheats and 1.
  if (!Y_CompareNoCaseN(command, "sp", 2)) {
    Cvar_SetForced("g_gametype", "2");
    Cvar_SetForced("g_doWarmup", "0");
    Cvar_SetChecked("sv_maxclients", "8");
    cheats = !Y_CompareNoCase(command, "spdevmap");
    killBots = true;
  } else {
    cheats = !Y_CompareNoCase(command, "devmap");
    killBots = cheats;
    // Game type 2 is what the sp commands force, so map and devmap take it back to 0; other types
    // stay.
    if (Cvar_ReadInteger("g_gametype") == 2) {
      Cvar_SetForced("g_gametype", "0");
    }
  }
  SV_SpawnLevel(mapName, killBots ? 1 : 0);
  // Written for either value, so a plain map takes back the cheats an earlier devmap turned on.
  Cvar_SetForced("sv_cheats", cheats ? "1" : "0");
}

// A game frame of a restart in place: the game runs, both clocks move on.
void RestartFrame() {
  VM_Call(gvm, 8, sv.time);
  sv.time += 100;
  svs.time += 100;
}

void MapRestartCommand() {
  // A restart takes the frame's start time as the new server id. Equal values mean this frame
  // already has its start, and another restart would reuse the id that tells old client messages
  // from new ones.
  if (com_frameStartTime == sv.serverId) {
    return;
  }
  if (NotRunning()) {
    return;
  }
  if (sv.pendingRestartTime) {
    return;
  }
  const int delay = Cmd_ArgumentCount() > 1 ? atoi(Cmd_Argument(1)) : 5;
  // With g_doWarmup off, a delay just books the restart: map_restart 10 at level time 60000 stores
  // 70000 and publishes it in CS_WARMUP. While that stands, the test above ignores further
  // requests. No argument means 5 seconds, and 0 restarts at once.
  if (delay && !Cvar_ReadInteger("g_doWarmup")) {
    sv.pendingRestartTime = sv.time + delay * 1000;
    SV_SetConfigstring(CS_WARMUP, Com_TempFormat("%i", sv.pendingRestartTime));
    return;
  }

  // The restart further down keeps the client slots as they are, so a changed client limit or game
  // type gets a full level start instead. The name is copied so that it does not hang on the
  // cvar's own text.
  if (sv_maxclients->changed || sv_gametype->changed) {
    Com_Print("variable change -- restarting.\n");
    char mapName[MAX_YPATH];
    Y_strncpyz(mapName, sv_mapname->valueText, sizeof(mapName));
    SV_SpawnLevel(mapName, 0);
    return;
  }

  svs.generationFlag ^= SNAPF_SERVER_GENERATION;
  // Saved before serverId changes: SV_ReadClientMessage ignores messages whose id lies from the
  // old one up to the new, which clients still send until they learn of the restart.
  sv.previousServerId = sv.serverId;
  sv.serverId = com_frameStartTime;
  Cvar_SetForced("sv_serverid", Com_TempFormat("%i", sv.serverId));
  sv.state = LEVEL_LOADING;
  sv.restarting = 1;
  SV_RestartGameModule();
  for (int i = 0; i < 3; i++) {
    RestartFrame();
  }
  sv.state = LEVEL_RUNNING;
  sv.restarting = 0;

  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state < CS_CONNECTED) {
      continue;
    }
    SV_SendReliableCommand(client, "map_restart\n");
    const bool isBot = client->channel.remote.addrType == ADDR_BOT;
    // The reloaded game must accept the client again; a nonzero answer is a refusal whose text
    // SV_GameText fetches. The 0 after the client number is 1 in the connect handshake.
    const intptr_t refusal = VM_Call(gvm, 2, i, 0, isBot ? 1 : 0);
    if (refusal) {
      SV_DropClientSlot(client, SV_GameText(refusal));
      Com_Print("SV_MapRestart_f(%d): dropped client %i - denied!\n", delay, i);
      continue;
    }
    // A copy, because SV_ActivateClient writes the very field this would otherwise point to.
    const usercommand_t command = client->lastUserCommand;
    SV_ActivateClient(client, &command);
  }
  RestartFrame();
}

struct operatorcommand_t {
  const char* name;
  cmdhandler_t handler;
};
// The four map words share MapCommand, which reads word 0 to tell them apart. "say" is registered
// separately because it depends on com_dedicated.
const operatorcommand_t beforeSay[] = {
    {"heartbeat", SV_HeartbeatCommand},
    {"kick", KickCommand},
    {"clientkick", ClientKickCommand},
    {"status", StatusCommand},
    {"serverinfo", ServerInfoCommand},
    {"systeminfo", SystemInfoCommand},
    {"dumpuser", DumpUserCommand},
    {"map_restart", MapRestartCommand},
    {"sectorlist", SV_SectorListCommand},
    {"map", MapCommand},
    {"devmap", MapCommand},
    {"spmap", MapCommand},
    {"spdevmap", MapCommand},
    {"killserver", KillServerCommand},
};

}  // namespace

void SV_HeartbeatCommand() { svs.heartbeatDueTime = -9999999; }

namespace {

// Argument 1 of a command that names a player, null (with nothing or a message printed)
// when there is none to look for.
const char* PlayerArgument() {
  // Silent, because the kick commands and DumpUserCommand have already reported a stopped server.
  if (!ServerRunning()) {
    return nullptr;
  }
  if (Cmd_ArgumentCount() < 2) {
    Com_Print("No player specified.\n");
    return nullptr;
  }
  return Cmd_Argument(1);
}

}  // namespace

svclient_t* SV_PlayerByHandle() {
  const char* handle = PlayerArgument();
  if (!handle) {
    return nullptr;
  }
  // Digits are tried as a slot first and then as a name, so a player named "7" is still found when
  // slot 7 is free or out of range. A zombie slot counts as taken.
  if (AllDigits(handle)) {
    const int number = SlotNumber(handle);
    if (number >= 0 && number < svs.clientCount && svs.clients[number].state != CS_FREE) {
      return &svs.clients[number];
    }
  }
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state == CS_FREE) {
      continue;
    }
    if (!Y_CompareNoCase(client->name, handle)) {
      return client;
    }
    char plain[64];
    Y_strncpyz(plain, client->name, sizeof(plain));
    Y_StripColorCodes(plain);
    // This second comparison lets "bob" find "^1Bob"; the first needs the colour codes typed as
    // well.
    if (!Y_CompareNoCase(plain, handle)) {
      return client;
    }
  }
  Com_Print("Player %s is not on the server\n", handle);
  return nullptr;
}

svclient_t* SV_PlayerBySlot() {
  const char* handle = PlayerArgument();
  if (!handle) {
    return nullptr;
  }
  if (!AllDigits(handle)) {
    Com_Print("Bad slot number: %s\n", handle);
    return nullptr;
  }
  const int number = SlotNumber(handle);
  // Numbers held at INT_MAX by SlotNumber are turned away here, before the index is used.
  if (number < 0 || number >= svs.clientCount) {
    Com_Print("Bad client slot: %i\n", number);
    return nullptr;
  }
  svclient_t* client = &svs.clients[number];
  if (client->state == CS_FREE) {
    Com_Print("Client %i is not active\n", number);
    return nullptr;
  }
  return client;
}

namespace {
bool commandsAdded;
}  // namespace

void SV_ResetCommandsForTests() { commandsAdded = false; }

void SV_AddOperatorCommands() {
  bool& added = commandsAdded;
  if (added) {
    return;
  }
  added = true;
  for (const operatorcommand_t& command : beforeSay) {
    Cmd_AddCommand(command.name, command.handler);
  }
  // Decided once, at registration: turning com_dedicated on later does not add the word.
  if (com_dedicated && com_dedicated->valueInt) {
    Cmd_AddCommand("say", SayCommand);
  }
  SV_AddBanCommands();
}
