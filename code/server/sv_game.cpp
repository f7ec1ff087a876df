// The game module host: creating, starting, restarting and stopping the server-side game
// module, the game's entity and player arrays that the server reads in place, and the
// engine services behind the game's system calls that belong to no other part.
#include <cstdlib>
#include <cstring>

#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/files/files.h"
#include "common/lib/info.h"
#include "common/lib/parse.h"
#include "common/lib/text.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "server/sv_local.h"

vm_t* gvm;

namespace {

int botsEnabled;  // bot_enable as it was when the module was created

void ForgetGameArrays() {
  sv.gameEntities = nullptr;
  sv.gameEntitySize = 0;
  sv.gameEntityCount = 0;
  sv.gamePlayers = nullptr;
  sv.gamePlayerSize = 0;
}

// The host address of a module array, refused (drop error) unless it lies wholly inside the
// module's image on a 4-byte boundary.
uint8_t* GameArray(intptr_t address, int64_t bytes, const char* what) {
  // The module whose system call this is; called from the host itself, the addresses are
  // host addresses.
  vm_t* vm = VM_CurrentModule();
  if (!address) {
    Com_RaiseError(ERRC_DROP, "SV_SetGameEntityArrays: no %s array", what);
  }
  if (!VM_RangeInImage(vm, address, static_cast<intptr_t>(bytes))) {
    Com_RaiseError(ERRC_DROP, "SV_SetGameEntityArrays: the %s array (%lld bytes) lies outside the module", what,
                   static_cast<long long>(bytes));
  }
  // Native modules (and the server's own callers) pass host addresses.
  auto* host = vm && !vm->vmMainFn ? static_cast<uint8_t*>(VM_HostPointerFor(vm, address))
                                   : reinterpret_cast<uint8_t*>(address);
  if (reinterpret_cast<uintptr_t>(host) % 4) {
    Com_RaiseError(ERRC_DROP, "SV_SetGameEntityArrays: the %s array is not on a 4-byte boundary", what);
  }
  return host;
}

}  // namespace

bool SV_BotsEnabled() { return botsEnabled != 0; }

void SV_ResetGameForTests() {
  gvm = nullptr;
  botsEnabled = 0;
}

void SV_CreateGameModule() {
  botsEnabled = Cvar_Get("bot_enable", "1", CVF_LATCHED)->valueInt;
  gvm = VM_Create("yagame", SV_GameSystemCall, Cvar_ReadInteger("vm_game"), GTRAP_SQRT);
  if (!gvm) {
    Com_RaiseError(ERRC_FATAL, "VM_Create on game failed");
  }
  SV_StartGameModule(0);
}

void SV_StartGameModule(int restart) {
  sv.entityTextCursor = CM_GetEntityString();
  for (int i = 0; i < svs.clientCount; i++) {
    svs.clients[i].gameEntity = nullptr;
  }
  // A restarted module may live at a new address: its arrays are given again by its init.
  ForgetGameArrays();
  VM_Call(gvm, 0, sv.time, Com_EventClock(), restart);
}

void SV_RestartGameModule() {
  if (!gvm) {
    return;
  }
  VM_Call(gvm, 1, 1);
  gvm = VM_Restart(gvm);
  if (!gvm) {
    Com_RaiseError(ERRC_FATAL, "VM_Restart on game failed");
  }
  SV_StartGameModule(1);
}

void SV_ShutdownGameVM() {
  if (!gvm) {
    return;
  }
  VM_Call(gvm, 1, 0);
  VM_Free(gvm);
  gvm = nullptr;
  ForgetGameArrays();
  FS_CloseOwnedHandles(FSOWNER_GAME);
}

int SV_GameConsoleCommand() {
  if (sv.state != LEVEL_RUNNING || !gvm) {
    return 0;
  }
  return static_cast<int>(VM_Call(gvm, 9));
}

bool SV_TryGameCommand() { return SV_GameConsoleCommand() != 0; }

gentityhead_t* SV_GameEntityAt(int number) {
  if (number < 0 || number >= sv.gameEntityCount) {
    Com_RaiseError(ERRC_DROP, "SV_GameEntityAt: bad entity number %i", number);
  }
  return reinterpret_cast<gentityhead_t*>(sv.gameEntities + static_cast<int64_t>(number) * sv.gameEntitySize);
}

plrstate_t* SV_GamePlayerAt(int client) {
  if (!sv.gamePlayers || client < 0 || client >= svs.clientCount) {
    Com_RaiseError(ERRC_DROP, "SV_GamePlayerAt: bad client number %i", client);
  }
  return reinterpret_cast<plrstate_t*>(sv.gamePlayers + static_cast<int64_t>(client) * sv.gamePlayerSize);
}

serverentity_t* SV_SvEntityForGentity(const gentityhead_t* entity) {
  // A number past the game's own array would make later lookups of it read outside that array.
  if (!entity || entity->sharedState.entityNum < 0 || entity->sharedState.entityNum >= MAX_GENTITIES ||
      entity->sharedState.entityNum >= sv.gameEntityCount) {
    Com_RaiseError(ERRC_DROP, "SV_SvEntityForGentity: bad gEnt");
  }
  return &sv.serverEntities[entity->sharedState.entityNum];
}

int SV_GameEntityNumber(const serverentity_t* entity) { return static_cast<int>(entity - sv.serverEntities); }

gentityhead_t* SV_GameEntityForServerEntity(const serverentity_t* entity) {
  return SV_GameEntityAt(SV_GameEntityNumber(entity));
}

void SV_SetGameEntityArrays(intptr_t entities, int count, int entitySize, intptr_t players, int playerSize) {
  ForgetGameArrays();
  if (count < 0 || count > MAX_GENTITIES) {
    Com_RaiseError(ERRC_DROP, "SV_SetGameEntityArrays: %i entities (at most %i)", count, MAX_GENTITIES);
  }
  if (entitySize < static_cast<int>(sizeof(gentityhead_t)) || entitySize % 4) {
    Com_RaiseError(ERRC_DROP, "SV_SetGameEntityArrays: entity size %i (at least %i, a multiple of 4)", entitySize,
                   static_cast<int>(sizeof(gentityhead_t)));
  }
  if (playerSize < static_cast<int>(sizeof(plrstate_t)) || playerSize % 4) {
    Com_RaiseError(ERRC_DROP, "SV_SetGameEntityArrays: player size %i (at least %i, a multiple of 4)", playerSize,
                   static_cast<int>(sizeof(plrstate_t)));
  }
  uint8_t* entityBase = GameArray(entities, static_cast<int64_t>(count) * entitySize, "entity");
  uint8_t* playerBase = GameArray(players, static_cast<int64_t>(svs.clientCount) * playerSize, "player");
  sv.gameEntities = entityBase;
  sv.gameEntitySize = entitySize;
  sv.gameEntityCount = count;
  sv.gamePlayers = playerBase;
  sv.gamePlayerSize = playerSize;
}

void SV_SetBrushModel(gentityhead_t* entity, const char* name) {
  if (!name) {
    Com_RaiseError(ERRC_DROP, "SV_SetBrushModel: NULL");
  }
  if (name[0] != '*') {
    Com_RaiseError(ERRC_DROP, "SV_SetBrushModel: %s isn't a brush model", name);
  }
  entity->sharedState.modelindex = atoi(name + 1);
  const cmhandle_t model = CM_InlineModel(entity->sharedState.modelindex);
  CM_GetModelBounds(model, entity->boundsMin, entity->boundsMax);
  entity->isBrushModel = 1;
  entity->contentFlags = -1;
  SV_LinkEntity(entity);
}

namespace {

// True when the second point's cluster is in the first point's visible set (or the level
// has none); a point in no cluster is seen from nowhere.
bool ClustersSee(int leaf1, int leaf2) {
  const uint8_t* row = CM_GetClusterVis(CM_LeafCluster(leaf1));
  const int cluster2 = CM_LeafCluster(leaf2);
  if (!row) {
    return true;
  }
  if (cluster2 < 0 || cluster2 >= CM_ClusterCount()) {
    return false;
  }
  return (row[cluster2 >> 3] & (1 << (cluster2 & 7))) != 0;
}

}  // namespace

int SV_PointsVisible(const vec3f_t p1, const vec3f_t p2) {
  const int leaf1 = CM_LeafAtPoint(p1);
  const int leaf2 = CM_LeafAtPoint(p2);
  if (!ClustersSee(leaf1, leaf2)) {
    return 0;
  }
  return CM_AreasAreConnected(CM_LeafArea(leaf1), CM_LeafArea(leaf2)) ? 1 : 0;
}

int SV_PointsVisibleIgnoringPortals(const vec3f_t p1, const vec3f_t p2) {
  return ClustersSee(CM_LeafAtPoint(p1), CM_LeafAtPoint(p2)) ? 1 : 0;
}

void SV_SetEntityPortalState(gentityhead_t* entity, int open) {
  const serverentity_t* ent = SV_SvEntityForGentity(entity);
  if (ent->secondArea == -1) {
    return;
  }
  CM_AdjustAreaPortalState(ent->firstArea, ent->secondArea, open != 0);
}

int SV_EntityTouchesBox(const vec3f_t mins, const vec3f_t maxs, const gentityhead_t* entity, int capsule) {
  const vec3f_t origin = {0, 0, 0};
  const cmhandle_t model = SV_EntityClipHandle(entity);
  traceresult_t trace;
  CM_TraceBoxTransformed(&trace, origin, origin, mins, maxs, model, -1, entity->position, entity->orientation,
                         capsule);
  return trace.beganInSolid;
}

void SV_GetUsercmd(int client, usercommand_t* out) {
  if (client < 0 || client >= svs.clientCount) {
    Com_RaiseError(ERRC_DROP, "SV_GetUsercmd: bad clientNum:%i", client);
  }
  *out = svs.clients[client].lastUserCommand;
}

int SV_NextEntityToken(char* buffer, int size) {
  const char* token = Com_ReadTokenAnyLine(&sv.entityTextCursor);
  Y_strncpyz(buffer, token, size);
  return !sv.entityTextCursor && !token[0] ? 0 : 1;
}

void SV_GameDropClient(int client, const char* reason) {
  if (client < 0 || client >= svs.clientCount) {
    return;
  }
  // A free slot has nobody to drop (dropping it would make a zombie of an empty slot).
  if (svs.clients[client].state == CS_FREE) {
    return;
  }
  SV_DropClientSlot(&svs.clients[client], reason);
}

void SV_GameServerCommand(int client, const char* text) {
  if (client == -1) {
    SV_SendReliableCommand(nullptr, "%s", text);
  } else if (client >= 0 && client < svs.clientCount) {
    SV_SendReliableCommand(&svs.clients[client], "%s", text);
  }
}

void SV_GetServerinfo(char* buffer, int size) {
  if (size < 1) {
    Com_RaiseError(ERRC_DROP, "SV_GetServerinfo: bufferSize == %i", size);
  }
  Y_strncpyz(buffer, Cvar_CollectInfo(CVF_SERVER_INFO), size);
}

const char* SV_GameText(intptr_t address) {
  if (!gvm || gvm->vmMainFn) {
    return reinterpret_cast<const char*>(address);
  }
  const auto* text = static_cast<const uint8_t*>(VM_HostPointerFor(gvm, address));
  if (!memchr(text, 0, static_cast<size_t>(gvm->dataImage + gvm->imageSize - text))) {
    Com_RaiseError(ERRC_DROP, "SV_GameText: the game's text runs past its image");
  }
  return reinterpret_cast<const char*>(text);
}
