// The game state's configuration strings: appending while a game state is built, reading one
// by index, replacing one when a "cs" server command reaches the client-game module, and
// applying the server's system info.
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/print.h"

void CL_AppendConfigString(gamestate_t* state, int index, const char* text) {
  const int length = static_cast<int>(strlen(text));
  if (state->textUsed + length + 1 > MAX_GAMESTATE_CHARS) {
    Com_RaiseError(ERRC_DROP, "MAX_GAMESTATE_CHARS exceeded");
  }
  state->textOffsets[index] = state->textUsed;
  memcpy(state->packedText + state->textUsed, text, static_cast<size_t>(length) + 1);
  state->textUsed += length + 1;
}

const char* CL_ConfigString(int index) {
  const gamestate_t& state = cl.gameState;
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    return "";
  }
  const int offset = state.textOffsets[index];
  // Offsets come from the game state's own packing; an offset outside the text reads empty.
  if (offset <= 0 || offset >= MAX_GAMESTATE_CHARS) {
    return "";
  }
  return state.packedText + offset;
}

void CL_SetConfigString() {
  const int index = atoi(Cmd_Argument(1));
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    Com_RaiseError(ERRC_DROP, "configstring > MAX_CONFIGSTRINGS");
  }
  const char* text = Cmd_JoinArgumentsFrom(2);
  if (!strcmp(CL_ConfigString(index), text)) {
    return;
  }
  // Rebuild the packed text from a copy, with the new string in its place.
  static gamestate_t previous;
  previous = cl.gameState;
  memset(&cl.gameState, 0, sizeof(cl.gameState));
  cl.gameState.textUsed = 1;
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    const char* string = i == index ? text : previous.packedText + previous.textOffsets[i];
    if (i != index && (previous.textOffsets[i] <= 0 || previous.textOffsets[i] >= MAX_GAMESTATE_CHARS)) {
      continue;
    }
    if (string[0]) {
      CL_AppendConfigString(&cl.gameState, i, string);
    }
  }
  if (index == CFGSTR_SYSTEMINFO) {
    CL_ReadSystemInfo();
  }
}

void CL_ReadSystemInfo() {
  const char* info = CL_ConfigString(CFGSTR_SYSTEMINFO);
  cl.serverId = atoi(Info_ValueForKey(info, "sv_serverid"));
  if (clconn.demoPlaying) {
    return;
  }
  cl_connectedToCheatServer = atoi(Info_ValueForKey(info, "sv_cheats"));
  if (!cl_connectedToCheatServer) {
    Cvar_ResetCheatVars();
  }
  FS_SetServerLoadedList(Info_ValueForKey(info, "sv_paks"), Info_ValueForKey(info, "sv_pakNames"));
  FS_SetServerReferencedList(Info_ValueForKey(info, "sv_referencedPaks"), Info_ValueForKey(info, "sv_referencedPakNames"));

  bool gameSent = false;
  int skipped = 0;
  const char* cursor = info;
  char key[BIG_INFO_STRING];
  char value[BIG_INFO_STRING];
  while (*cursor) {
    Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
    if (!key[0]) {
      break;
    }
    if (!Y_CompareNoCase(key, "fs_game")) {
      // The server names one game folder, never a path.
      if (value[0] && !FS_IsPlainName(value)) {
        Com_Print("^3WARNING: Server sent invalid fs_game value %s\n", value);
        continue;
      }
      gameSent = true;
    }
    const int flags = Cvar_ReadFlags(key);
    if (flags == -1) {
      if (Cvar_SlotsUsed() >= MAX_CVARS - SERVER_CVAR_RESERVE) {
        skipped++;
        continue;
      }
      Cvar_Get(key, value, CVF_SET_BY_SERVER | CVF_READ_ONLY);
    } else if (flags & (CVF_SYSTEM_INFO | CVF_SET_BY_SERVER)) {
      Cvar_SetForced(key, value);
    } else {
      Com_Print("^3WARNING: server is not allowed to set %s=%s\n", key, value);
    }
  }
  if (skipped) {
    Com_Print("^3WARNING: server cvars not created, too many cvars: %i\n", skipped);
  }
  if (!gameSent && Cvar_ReadString("fs_game")[0]) {
    Cvar_SetForced("fs_game", "");
  }
  cl_connectedToPureServer = Cvar_ReadInteger("sv_pure");
}
