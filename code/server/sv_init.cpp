// The server's lifetime: its cvars registered once at engine start-up, the first start of a
// server (client slots, snapshot ring), the spawn of a level, changes of the slot count, and
// the shutdown with its final message to the clients.
#include <cstring>

#include "collision/cm.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/net/net.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "server/sv_local.h"

// Brings a server up, loads levels into it and takes it down. svs holds what outlasts a level,
// such as the client slots, while sv belongs to one level and is zeroed by SV_ClearLevel.
// SV_InitServer has to run first, because the rest reads the cvar pointers it fills. SV_SpawnLevel
// then calls SV_Startup if no server is running, or SV_ResizeClientArray if the slot count
// changed, and builds the level in a fixed order. SV_ShutdownServer releases both records.
svstatic_t svs;
svlevel_t sv;

// These pointers are null until SV_InitServer fills them from the serverCvars table.
cvarrec_t* sv_fps;
cvarrec_t* sv_timeout;
cvarrec_t* sv_zombietime;
cvarrec_t* sv_rconPassword;
cvarrec_t* sv_privatePassword;
cvarrec_t* sv_maxclients;
cvarrec_t* sv_privateClients;
cvarrec_t* sv_hostname;
cvarrec_t* sv_master[MAX_MASTER_SERVERS];
cvarrec_t* sv_reconnectlimit;
cvarrec_t* sv_showloss;
cvarrec_t* sv_padPackets;
cvarrec_t* sv_killserver;
cvarrec_t* sv_mapname;
cvarrec_t* sv_mapChecksum;
cvarrec_t* sv_serverid;
cvarrec_t* sv_minRate;
cvarrec_t* sv_maxRate;
cvarrec_t* sv_minPing;
cvarrec_t* sv_maxPing;
cvarrec_t* sv_gametype;
cvarrec_t* sv_pure;
cvarrec_t* sv_floodProtect;
cvarrec_t* sv_lanForceRate;
cvarrec_t* sv_allowDownload;
cvarrec_t* sv_dlURL;
cvarrec_t* sv_cheats;

namespace {

// Each hook may be null and is tested before its call, so a process without a client part can
// leave them unset.
svclienthooks_t clientHooks;

// The host name of the product's master server; nothing answers there yet.
constexpr const char* MASTER_SERVER_NAME = "master.kelvor.invalid";

struct servercvar_t {
  cvarrec_t** cvar;  // null for a cvar the server only registers
  const char* name;
  const char* defaultValue;
  int flags;
};
// The flags decide what clients see: CVF_SERVER_INFO entries are collected into the CS_SERVERINFO
// configstring and CVF_SYSTEM_INFO entries into CS_SYSTEMINFO. SV_RunServerFrame publishes a
// string again when one of its cvars changes.
const servercvar_t serverCvars[] = {
    {nullptr, "dmflags", "0", CVF_SERVER_INFO},
    {nullptr, "fraglimit", "20", CVF_SERVER_INFO},
    {nullptr, "timelimit", "0", CVF_SERVER_INFO},
    {&sv_gametype, "g_gametype", "0", CVF_SERVER_INFO | CVF_LATCHED},
    {nullptr, "sv_keywords", "", CVF_SERVER_INFO},
    {nullptr, "protocol", "68", CVF_SERVER_INFO | CVF_READ_ONLY},
    {&sv_mapname, "mapname", "nomap", CVF_SERVER_INFO | CVF_READ_ONLY},
    {&sv_privateClients, "sv_privateClients", "0", CVF_SERVER_INFO},
    {&sv_hostname, "sv_hostname", "noname", CVF_SERVER_INFO | CVF_CONFIG},
    {&sv_maxclients, "sv_maxclients", "8", CVF_SERVER_INFO | CVF_LATCHED},
    {&sv_minRate, "sv_minRate", "0", CVF_SERVER_INFO | CVF_CONFIG},
    {&sv_maxRate, "sv_maxRate", "0", CVF_SERVER_INFO | CVF_CONFIG},
    {&sv_minPing, "sv_minPing", "0", CVF_SERVER_INFO | CVF_CONFIG},
    {&sv_maxPing, "sv_maxPing", "0", CVF_SERVER_INFO | CVF_CONFIG},
    {&sv_floodProtect, "sv_floodProtect", "1", CVF_SERVER_INFO | CVF_CONFIG},
    {&sv_cheats, "sv_cheats", "1", CVF_SYSTEM_INFO | CVF_READ_ONLY},
    {&sv_serverid, "sv_serverid", "0", CVF_SYSTEM_INFO | CVF_READ_ONLY},
    {&sv_pure, "sv_pure", "1", CVF_SYSTEM_INFO},
    {nullptr, "sv_paks", "", CVF_SYSTEM_INFO | CVF_READ_ONLY},
    {nullptr, "sv_pakNames", "", CVF_SYSTEM_INFO | CVF_READ_ONLY},
    {nullptr, "sv_referencedPaks", "", CVF_SYSTEM_INFO | CVF_READ_ONLY},
    {nullptr, "sv_referencedPakNames", "", CVF_SYSTEM_INFO | CVF_READ_ONLY},
    // Credentials are never written to the config file, shown or handed to a module.
    {&sv_rconPassword, "rconPassword", "", CVF_TEMPORARY | CVF_SECRET},
    {&sv_privatePassword, "sv_privatePassword", "", CVF_TEMPORARY | CVF_SECRET},
    {&sv_fps, "sv_fps", "20", CVF_TEMPORARY},
    {&sv_timeout, "sv_timeout", "200", CVF_TEMPORARY},
    {&sv_zombietime, "sv_zombietime", "2", CVF_TEMPORARY},
    {nullptr, "nextmap", "", CVF_TEMPORARY},
    {&sv_allowDownload, "sv_allowDownload", "0", CVF_SERVER_INFO},
    {&sv_dlURL, "sv_dlURL", "", CVF_SERVER_INFO | CVF_CONFIG},
    {&sv_master[0], "sv_master1", MASTER_SERVER_NAME, 0},
    {&sv_master[1], "sv_master2", "", CVF_CONFIG},
    {&sv_master[2], "sv_master3", "", CVF_CONFIG},
    {&sv_master[3], "sv_master4", "", CVF_CONFIG},
    {&sv_master[4], "sv_master5", "", CVF_CONFIG},
    {&sv_reconnectlimit, "sv_reconnectlimit", "3", 0},
    {&sv_showloss, "sv_showloss", "0", 0},
    {&sv_padPackets, "sv_padPackets", "0", 0},
    {&sv_killserver, "sv_killserver", "0", 0},
    {&sv_mapChecksum, "sv_mapChecksum", "", CVF_READ_ONLY},
    {&sv_lanForceRate, "sv_lanForceRate", "1", CVF_CONFIG},
};

// Eight slots make a ring of 16384 entities on a dedicated server and 2048 otherwise.
int SnapshotEntitiesPerSlot() { return com_dedicated && com_dedicated->valueInt ? 2048 : 256; }

void ClampMaxClientsFrom(int minimum, int maximum) {
  sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
  sv_maxclients->changed = 0;
  if (sv_maxclients->valueInt < minimum) {
    Cvar_SetForced("sv_maxclients", Com_TempFormat("%i", minimum));
  } else if (sv_maxclients->valueInt > maximum) {
    Cvar_SetForced("sv_maxclients", Com_TempFormat("%i", maximum));
  }
  // Cleared a second time because forcing a value can mark the cvar changed again, which would
  // send the next spawn into SV_ResizeClientArray.
  sv_maxclients->changed = 0;
}

void FreeClientArray() {
  if (!svs.clients) {
    return;
  }
  // What the slots own has to go first, while the array still holds the pointers to it.
  for (int i = 0; i < svs.clientCount; i++) {
    SV_FreeSlotResources(&svs.clients[i]);
  }
  Z_Free(svs.clients);
  svs.clients = nullptr;
  svs.clientCount = 0;
}

// A game frame during a spawn or restart: the game and the bots run, both clocks move on.
void SettleFrame() {
  // The game runs at the current time and the clocks move afterwards, the reverse of the loop in
  // SV_RunServerFrame. The four calls in a spawn move both clocks on by 400 ms.
  VM_Call(gvm, 8, sv.time);
  SV_BotRunAIFrame(sv.time);
  sv.time += 100;
  svs.time += 100;
}

// A random 32-bit value from the secure source; a server that cannot draw one does not start.
int32_t SecureRandomWord(const char* what) {
  uint32_t word = 0;
  if (!Com_RandomBytes(&word, sizeof(word))) {
    Com_RaiseError(ERRC_DROP, "%s: no secure random source", what);
  }
  return static_cast<int32_t>(word);
}

void SendFinalMessagePass(const char* reason) {
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state < CS_CONNECTED) {
      continue;
    }
    // The loopback client gets no disconnect text, since SV_ShutdownServer ends it through the
    // disconnectLocal hook, but it is still sent a snapshot.
    if (client->channel.remote.addrType != ADDR_LOOPBACK) {
      SV_SendReliableCommand(client, "print \"%s\n\"\n", reason);
      SV_SendReliableCommand(client, "disconnect \"%s\"", reason);
    }
    client->nextSendTime = -1;
    SV_SendSnapshot(client);
  }
}

// Offers every client kept from the previous level to the newly created game module, which knows
// none of them and may refuse.
void ReconnectClients(int killBots) {
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state < CS_CONNECTED) {
      continue;
    }
    const bool isBot = client->channel.remote.addrType == ADDR_BOT;
    if (isBot && killBots) {
      SV_DropClientSlot(client, "");
      continue;
    }
    // The game answers 0 to accept, or the address of its refusal text. That address belongs to
    // the module, so it must go through SV_GameText before the host reads it.
    const intptr_t refusal = VM_Call(gvm, 2, i, 0, isBot ? 1 : 0);
    if (refusal) {
      SV_DropClientSlot(client, SV_GameText(refusal));
      continue;
    }
    // A bot has no remote side to load the level and enter it, so it is put into play here. A
    // human goes back to CS_CONNECTED and has to enter again.
    if (isBot) {
      client->state = CS_ACTIVE;
      client->gameEntity = SV_GameEntityAt(i);
      client->gameEntity->sharedState.entityNum = i;
      // No earlier message can serve as a delta base, because the old level's snapshots are gone.
      client->deltaBaseMessage = -1;
      client->nextSendTime = svs.time;
      VM_Call(gvm, 3, i);
    } else {
      client->state = CS_CONNECTED;
    }
  }
}

}  // namespace

// The struct is copied, so the caller's need not outlive the call; null removes the hooks.
void SV_SetClientHooks(const svclienthooks_t* hooks) { clientHooks = hooks ? *hooks : svclienthooks_t{}; }

void SV_ResetForTests() {
  memset(&svs, 0, sizeof(svs));
  memset(&sv, 0, sizeof(sv));
  clientHooks = svclienthooks_t{};
  for (const servercvar_t& entry : serverCvars) {
    if (entry.cvar) {
      *entry.cvar = nullptr;
    }
  }
  SV_ResetWorldForTests();
  SV_ResetGameForTests();
  SV_ResetBotsForTests();
  SV_ResetBansForTests();
  SV_ResetCommandsForTests();
  SV_ResetConnectionlessForTests();
}

void SV_InitServer() {
  SV_AddOperatorCommands();
  for (const servercvar_t& entry : serverCvars) {
    cvarrec_t* cvar = Cvar_Get(entry.name, entry.defaultValue, entry.flags);
    if (entry.cvar) {
      *entry.cvar = cvar;
    }
  }
  SV_RegisterQueryCvars();
  SV_BotRegisterCvars();
  SV_BotInitBotLib();
  Cbuf_AddText("rehashbans\n");
}

void SV_ClampMaxClients(int minimum) { ClampMaxClientsFrom(minimum, MAX_CLIENTS); }

void SV_Startup() {
  // A second start would overwrite svs.clients and lose the old array. SV_ShutdownServer zeroes
  // the flag.
  if (svs.initialized) {
    Com_RaiseError(ERRC_FATAL, "SV_Startup: svs.initialized");
  }
  SV_ClampMaxClients(1);
  const int count = sv_maxclients->valueInt;
  svs.clients = static_cast<svclient_t*>(Z_Malloc(static_cast<size_t>(count) * sizeof(svclient_t)));
  svs.clientCount = count;
  // Only the size is set here; SV_SpawnLevel allocates the ring, because its Hunk_Clear would drop
  // one made earlier.
  svs.numSnapshotEntities = count * SnapshotEntitiesPerSlot();
  svs.initialized = 1;
  // A leftover kill request would shut the new server down in its first frame.
  if (sv_killserver->valueInt) {
    Cvar_SetForced("sv_killserver", "0");
  }
  Cvar_SetForced("sv_running", "1");
  NET_JoinMulticast6();
}

void SV_ResizeClientArray() {
  const int oldCount = svs.clientCount;
  // One more than the highest occupied index: if slot 9 is in use, at least 10 slots remain even
  // when 4 are asked for, because a client's index must not change.
  int needed = 1;
  for (int i = 0; i < oldCount; i++) {
    if (svs.clients[i].state >= CS_CONNECTED) {
      needed = i + 1;
    }
  }
  // The latched value comes in here; it may not cut off an occupied slot.
  sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
  sv_maxclients->changed = 0;
  if (sv_maxclients->valueInt < needed) {
    Cvar_SetForced("sv_maxclients", Com_TempFormat("%i", needed));
  } else if (sv_maxclients->valueInt > MAX_CLIENTS) {
    Cvar_SetForced("sv_maxclients", Com_TempFormat("%i", MAX_CLIENTS));
  }
  sv_maxclients->changed = 0;
  const int newCount = sv_maxclients->valueInt;
  if (newCount == oldCount) {
    return;
  }

  // Room for the first needed slots is enough, since no slot from that index on is connected; the
  // copy below therefore stays inside the block.
  auto* saved = static_cast<svclient_t*>(Hunk_AllocateTempMemory(static_cast<size_t>(needed) * sizeof(svclient_t)));
  for (int i = 0; i < oldCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state >= CS_CONNECTED) {
      memcpy(&saved[i], client, sizeof(svclient_t));
    } else {
      // Not carried over: what the slot owns goes with it.
      SV_FreeSlotResources(client);
      if (i < needed) {
        memset(&saved[i], 0, sizeof(svclient_t));
      }
    }
  }
  Z_Free(svs.clients);
  svs.clients = static_cast<svclient_t*>(Z_Malloc(static_cast<size_t>(newCount) * sizeof(svclient_t)));
  // Zombies and free slots are not copied, so they come back as unused slots of the new array.
  for (int i = 0; i < needed; i++) {
    if (saved[i].state > CS_ZOMBIE) {
      memcpy(&svs.clients[i], &saved[i], sizeof(svclient_t));
    }
  }
  Hunk_FreeTempMemory(saved);
  svs.clientCount = newCount;
  // The ring size follows the slot count; SV_SpawnLevel resizes before it allocates the ring.
  svs.numSnapshotEntities = newCount * SnapshotEntitiesPerSlot();
}

// The configstrings are zone blocks owned by sv, so they are freed before the memset wipes their
// pointers. The memset also returns sv.time to 0, while svs.time runs on.
void SV_ClearLevel() {
  for (char*& text : sv.configstrings) {
    if (text) {
      Z_Free(text);
    }
    text = nullptr;
  }
  memset(&sv, 0, sizeof(sv));
}

void SV_SpawnLevel(const char* mapName, int killBots) {
  // The name may live in a cvar or the tokenizer that the spawn changes.
  char name[MAX_YPATH];
  Y_strncpyz(name, mapName, sizeof(name));

  // The old game gets its shutdown call while its map and the hunk are still in place.
  SV_ShutdownGameVM();
  Com_Print("------ Server Initialization ------\n");
  Com_Print("Server: %s\n", name);

  // The first two hooks run before Hunk_Clear so that the client side can let go of what it holds
  // there; the renderer starts again only once the hunk is empty.
  if (clientHooks.prepareMapLoad) {
    clientHooks.prepareMapLoad();
  }
  if (clientHooks.stopSubsystems) {
    clientHooks.stopSubsystems();
  }
  Hunk_Clear();
  if (clientHooks.restartRenderer) {
    clientHooks.restartRenderer();
  }
  CM_ResetMap();

  // A running server keeps its slots, which is how clients stay connected through a level change.
  if (!com_svRunning->valueInt) {
    SV_Startup();
  } else if (sv_maxclients->changed) {
    SV_ResizeClientArray();
  }
  FS_ClearReferenceFlags(0);

  // These sizes depend on the slot count settled above, and the blocks last until the next
  // Hunk_Clear.
  svs.numSnapshotStates = SV_SnapshotStateCount(svs.numSnapshotEntities);
  svs.snapshotEntities = static_cast<entstate_t*>(
      Hunk_Alloc(static_cast<size_t>(svs.numSnapshotStates) * sizeof(entstate_t), HUNKPREF_HIGH));
  svs.snapshotMarks = static_cast<snapshotmark_t*>(
      Hunk_Alloc(static_cast<size_t>(svs.numSnapshotEntities) * sizeof(snapshotmark_t), HUNKPREF_HIGH));
  SV_ForgetWrittenStates();
  // The bit flips with every spawn, so snapshots of the new level can be told from those of the
  // one before.
  svs.generationFlag ^= SNAPF_SERVER_GENERATION;
  svs.nextSnapshotEntities = 0;

  Cvar_SetForced("nextmap", "map_restart 0");

  // This must come before SV_ClearLevel, which zeroes the sv.time being saved.
  for (int i = 0; i < svs.clientCount; i++) {
    if (svs.clients[i].state >= CS_CONNECTED) {
      svs.clients[i].timeOffset = sv.time;
    }
  }

  SV_ClearLevel();
  // Every entry holds an allocated string, even if empty, so later code can read and free it
  // without a null case.
  for (char*& text : sv.configstrings) {
    text = Z_DupString("");
  }
  Cvar_SetForced("cl_paused", "0");

  const int clock = Com_EventClock();
  // If no random word can be drawn, the spawn ends here with a drop error, after the old level is
  // gone and before the new map is loaded.
  sv.checksumBase = SecureRandomWord("SV_SpawnLevel") ^ clock;
  FS_Reload(sv.checksumBase);

  char path[MAX_YPATH];
  Com_sprintf(path, sizeof(path), "maps/%s.bsp", name);
  int checksum = 0;
  CM_LoadMap(path, false, &checksum);
  Cvar_SetForced("mapname", name);
  Cvar_SetForced("sv_mapChecksum", Com_TempFormat("%i", checksum));

  sv.serverId = sv.previousServerId = sv.feedServerId = com_frameStartTime;
  Cvar_SetForced("sv_serverid", Com_TempFormat("%i", sv.serverId));

  SV_ClearSectorTree();
  // SV_GameConsoleCommand turns commands away until the state becomes LEVEL_RUNNING at the end.
  sv.state = LEVEL_LOADING;

  SV_CreateGameModule();
  sv_gametype->changed = 0;

  // Three frames, 300 ms of game time, let entities spawn and come to rest before the baselines
  // are taken from them.
  for (int i = 0; i < 3; i++) {
    SettleFrame();
  }
  SV_BuildBaselines();
  ReconnectClients(killBots);
  SettleFrame();

  if (sv_pure->valueInt) {
    const char* paks = FS_LoadedChecksumList();
    if (!paks[0]) {
      Com_Print("WARNING: sv_pure set but no PK3 files loaded\n");
    }
    Cvar_SetForced("sv_paks", paks);
    Cvar_SetForced("sv_pakNames", FS_LoadedNameList());
    if (com_dedicated->valueInt) {
      SV_TouchClientGameModule();
    }
  } else {
    Cvar_SetForced("sv_paks", "");
    Cvar_SetForced("sv_pakNames", "");
  }
  // Read only now, after the loading and SV_TouchClientGameModule have marked the paks they used;
  // the marks were cleared earlier in this spawn.
  Cvar_SetForced("sv_referencedPaks", FS_ReferencedChecksumList());
  Cvar_SetForced("sv_referencedPakNames", FS_ReferencedNameList());

  static char systemInfo[16384];
  Y_strncpyz(systemInfo, Cvar_CollectBigInfo(CVF_SYSTEM_INFO), sizeof(systemInfo));
  SV_SetConfigstring(CS_SYSTEMINFO, systemInfo);
  // The string was just published, so the flag is dropped to keep the first frame from sending it
  // again.
  cvar_changedFlags &= ~CVF_SYSTEM_INFO;
  SV_SetConfigstring(CS_SERVERINFO, Cvar_CollectInfo(CVF_SERVER_INFO));
  cvar_changedFlags &= ~CVF_SERVER_INFO;

  sv.state = LEVEL_RUNNING;
  SV_WarnOpenPrivateSlots();
  // A due time far in the past makes the next SV_SendHeartbeats send at once.
  svs.heartbeatDueTime = -9999999;
  Hunk_RecordMarks();
  Com_Print("-----------------------------------\n");
}

// Opening the file marks the pak that holds it as referenced, which a dedicated server would not
// otherwise do because it does not run the client module. A missing file leaves the handle 0 and
// is no error.
void SV_TouchClientGameModule() {
  fshandle_t handle = 0;
  FS_FOpenFileRead("vm/cgame.yvm", &handle, false);
  if (handle) {
    FS_CloseHandle(handle);
  }
}

void SV_SendFinalMessage(const char* reason) {
  // Sent twice because datagrams can be lost and the server does not stay to resend them.
  SendFinalMessagePass(reason);
  SendFinalMessagePass(reason);
}

void SV_ShutdownServer(const char* reason) {
  if (!com_svRunning || !com_svRunning->valueInt) {
    return;
  }
  Com_Print("----- Server Shutdown (%s) -----\n", reason);
  NET_LeaveMulticastGroup();
  // After an error the clients get no farewell, as the state needed to build snapshots may be
  // broken.
  if (svs.clients && !Com_InError()) {
    SV_SendFinalMessage(reason);
  }
  SV_StopHeartbeats();
  // The game stops first, while the level and the slots it uses still exist. The slots are freed
  // before the memset, which would lose the array pointer and count.
  SV_ShutdownGameVM();
  SV_ClearLevel();
  FreeClientArray();
  memset(&svs, 0, sizeof(svs));
  Cvar_SetForced("sv_running", "0");
  Cvar_SetForced("ui_singlePlayerActive", "0");
  Com_Print("---------------------------\n");
  if (sv_killserver->valueInt != 2 && clientHooks.disconnectLocal) {
    clientHooks.disconnectLocal();
  }
}
