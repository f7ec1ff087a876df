// The client-game module host: loading and closing the module, its entry calls, and the
// server commands, snapshots and user commands it fetches (with the re-assembly of
// configuration strings too long for one server command).
#include <cstdio>
#include <cstring>

#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "shared/cgame_api.h"
#include "sys/sys.h"

namespace {

// Everything here turns on one module handle. Starting the game creates it and moves the client
// from loading to primed; key, mouse, command and draw calls then enter the module through it. In
// the other direction, numbered server commands, snapshots and user commands are read out of
// rings: a number beyond the newest raises an error, one too old is refused, and the rest are
// masked to a slot.
vm_t* cgvm;
// A configuration string collected from "bcs0", "bcs1" and "bcs2" pieces.
char bigConfigString[BIG_INFO_STRING];

// The sum must stay below the buffer size, not equal it, to leave room for the terminator. The
// unbounded strcat calls rely on this test and on the error not returning.
void AppendPiece(const char* piece, const char* tail) {
  if (strlen(bigConfigString) + strlen(piece) + strlen(tail) >= BIG_INFO_STRING) {
    Com_RaiseError(ERRC_DROP, "bcs exceeded BIG_INFO_STRING");
  }
  strcat(bigConfigString, piece);
  strcat(bigConfigString, tail);
}

// Tokenizes and handles one server command; 1 when the module is to see it.
int ExecuteServerCommand(const char* text) {
  for (;;) {
    Cmd_Tokenize(text);
    const char* name = Cmd_Argument(0);
    if (!strcmp(name, "disconnect")) {
      if (Cmd_ArgumentCount() >= 2) {
        Com_RaiseError(ERRC_SERVER_CLOSED, "Server disconnected - %s", Cmd_Argument(1));
      }
      Com_RaiseError(ERRC_SERVER_CLOSED, "Server disconnected\n");
    }
    // The first piece restarts the buffer and leaves the quote open; the last one closes it.
    // Pieces "ab", "cd" and "ef" for string 5 become: cs 5 "abcdef". The pieces themselves return
    // 0, so the module sees just the joined command.
    if (!strcmp(name, "bcs0")) {
      Com_sprintf(bigConfigString, sizeof(bigConfigString), "cs %s \"%s", Cmd_Argument(1), Cmd_Argument(2));
      return 0;
    }
    if (!strcmp(name, "bcs1")) {
      AppendPiece(Cmd_Argument(2), "");
      return 0;
    }
    if (!strcmp(name, "bcs2")) {
      AppendPiece(Cmd_Argument(2), "\"");
      // The collected text is the command now (normally a "cs"); the tokenizer copies it.
      text = bigConfigString;
      continue;
    }
    if (!strcmp(name, "cs")) {
      CL_SetConfigString();
      // Setting the string tokenized other texts: the module must see this command again.
      Cmd_Tokenize(text);
      return 1;
    }
    if (!strcmp(name, "map_restart")) {
      CON_ForgetNotifyTimes();
      // The command number is left alone, so CL_GetUserCmd still accepts earlier numbers but hands
      // out zeroed commands for them.
      memset(cl.commands, 0, sizeof(cl.commands));
      return 1;
    }
    if (!strcmp(name, "clientLevelShot")) {
      // Without a local server the command is swallowed and no shot is queued.
      if (!Cvar_ReadInteger("sv_running")) {
        return 0;
      }
      CON_ForceClosed();
      // The shot is queued behind four waits, not taken here, because the module has yet to see
      // this command.
      Cbuf_AddText("wait ; wait ; wait ; wait ; screenshot levelshot\n");
      return 1;
    }
    return 1;
  }
}

}  // namespace

vm_t* CL_CGameModule() { return cgvm; }

void CL_InitCGame() {
  const int start = Sys_ClockMsec();
  CON_ForceClosed();
  Com_sprintf(cl.mapName, sizeof(cl.mapName), "maps/%s.bsp",
              Info_ValueForKey(CL_ConfigString(CFGSTR_SERVERINFO), "mapname"));
  // On a pure server the user's vm_cgame choice is ignored.
  const int mode = cl_connectedToPureServer ? VMMODE_COMPILED : Cvar_ReadInteger("vm_cgame");
  cgvm = VM_Create("cgame", CL_ServeCGameTrap, mode, CGTRAP_SQUARE_ROOT);
  if (!cgvm) {
    Com_RaiseError(ERRC_DROP, "VM_Create on cgame failed");
  }
  // The state is set before the init call so that anything the module triggers while starting sees
  // a loading client; primed follows once init returns.
  cls.state = CLST_LOADING;
  VM_Call(cgvm, CGCALL_INIT, clconn.serverMessageSequence, clconn.lastExecutedServerCommand, clconn.clientNum);
  if (!clconn.demoPlaying && !cl_connectedToCheatServer) {
    Cvar_ResetCheatVars();
  }
  cls.state = CLST_PRIMED;
  Com_Print("CL_InitCGame: %5.2f seconds\n", (Sys_ClockMsec() - start) / 1000.0);
  cls.renderer.finishRegistration();
  if (!Sys_IsLowMemoryMachine()) {
    Com_TouchMemory();
  }
  CON_ForgetNotifyTimes();
}

void CL_CloseCGame() {
  // Clears one bit, so other holders of the keys keep theirs.
  CL_SetKeyCatchers(CL_GetKeyCatchers() & ~CATCH_CGAME);
  cls.cgameStarted = 0;
  CL_CloseModule(&cgvm, CGCALL_SHUTDOWN, FSOWNER_CGAME);
}

bool CL_CGameConsoleCommand() { return cgvm && VM_Call(cgvm, CGCALL_CONSOLE_COMMAND) != 0; }

bool CL_TryCGameCommand() { return CL_CGameConsoleCommand(); }

namespace {

// The range is tested at full width before narrowing, so a large answer cannot wrap into a valid
// player: 63 stays 63, while 64 and -5 give -1.
int PlayerOrNone(intptr_t answer) { return answer >= 0 && answer < 64 ? static_cast<int>(answer) : -1; }

}  // namespace

int CL_CGameCrosshairPlayer() { return cgvm ? PlayerOrNone(VM_Call(cgvm, CGCALL_CROSSHAIR_PLAYER)) : -1; }
int CL_CGameLastAttacker() { return cgvm ? PlayerOrNone(VM_Call(cgvm, CGCALL_LAST_ATTACKER)) : -1; }

void CL_CGameKeyEvent(int key, bool down) {
  if (cgvm) {
    VM_Call(cgvm, CGCALL_KEY_EVENT, key, down);
  }
}

void CL_CGameMouseEvent(int dx, int dy) {
  if (cgvm) {
    VM_Call(cgvm, CGCALL_MOUSE_EVENT, dx, dy);
  }
}

void CL_CGameEventHandling() {
  if (cgvm) {
    VM_Call(cgvm, CGCALL_EVENT_HANDLING, 0);
  }
}

void CL_DrawCGameFrame(int stereoView) {
  // A module must already be loaded, as the handle is not tested here, and cl.cgameTime must be
  // set for this frame.
  VM_Call(cgvm, CGCALL_DRAW_ACTIVE_FRAME, cl.cgameTime, stereoView, clconn.demoPlaying);
  VM_SetDebugLevel(0);
}

int CL_GetServerCommand(int number) {
  // 64-bit arithmetic: the number comes from the module and may be anything.
  const int64_t wanted = number;
  // If the ring held 64 and the newest were 100, command 36 would be gone, since 100 shares its
  // slot, and 37 would be the oldest left.
  if (wanted <= static_cast<int64_t>(clconn.serverCommandSequence) - SERVER_COMMAND_RING) {
    if (clconn.demoPlaying) {
      return 0;
    }
    Com_RaiseError(ERRC_DROP, "CL_GetServerCommand: a reliable command was cycled out");
  }
  if (wanted > clconn.serverCommandSequence) {
    Com_RaiseError(ERRC_DROP, "CL_GetServerCommand: requested a command not received");
  }
  // Recorded before the command runs, so one that is hidden from the module or raises an error
  // still counts as executed.
  clconn.lastExecutedServerCommand = number;
  // Masking picks the right slot only while the ring size is a power of two.
  const char* text = clconn.serverCommands[number & (SERVER_COMMAND_RING - 1)];
  Com_DevPrint("serverCommand: %i : %s\n", number, text);
  return ExecuteServerCommand(text);
}

int CL_GetSnapshot(int number, void* out) {
  if (number > cl.snap.messageNum) {
    Com_RaiseError(ERRC_DROP, "CL_GetSnapshot: snapshotNumber > cl.snap.messageNum");
  }
  // The subtraction is widened because a very negative number would overflow an int.
  if (static_cast<int64_t>(cl.snap.messageNum) - number >= SNAPSHOT_RING) {
    return 0;
  }
  const clientsnap_t& snap = cl.snapshots[number & (SNAPSHOT_RING - 1)];
  // A snapshot can outlive its entities, which sit in a separate shared ring; once its first
  // entity may be overwritten, the whole snapshot is refused.
  if (!snap.valid || static_cast<int64_t>(cl.parseEntitiesNum) - snap.firstEntity >= PARSE_ENTITY_RING) {
    return 0;
  }
  // Written field by field into module memory: only the fields the engine fills change.
  auto* bytes = static_cast<uint8_t*>(out);
  auto put = [bytes](size_t offset, const void* source, size_t length) { memcpy(bytes + offset, source, length); };
  put(offsetof(cgamesnapshot_t, snapshotFlags), &snap.snapshotFlags, sizeof(int32_t));
  put(offsetof(cgamesnapshot_t, ping), &snap.ping, sizeof(int32_t));
  put(offsetof(cgamesnapshot_t, serverTime), &snap.serverTime, sizeof(int32_t));
  put(offsetof(cgamesnapshot_t, areamask), snap.areamask, sizeof(snap.areamask));
  put(offsetof(cgamesnapshot_t, playerState), &snap.playerState, sizeof(plrstate_t));
  put(offsetof(cgamesnapshot_t, commandSequence), &snap.commandSequence, sizeof(int32_t));
  int32_t count = snap.entityCount;
  if (count > CGAME_SNAPSHOT_ENTITIES) {
    Com_DevPrint("CL_GetSnapshot: truncated %i entities to %i\n", count, CGAME_SNAPSHOT_ENTITIES);
    count = CGAME_SNAPSHOT_ENTITIES;
  }
  // Clamped before it is stored, so the count the module reads matches the entities copied below.
  count = count < 0 ? 0 : count;
  put(offsetof(cgamesnapshot_t, entityCount), &count, sizeof(int32_t));
  for (int i = 0; i < count; i++) {
    // A snapshot's entities may run past the ring's end, so each index is wrapped separately.
    const entstate_t& entity = cl.parseEntities[(snap.firstEntity + i) & (PARSE_ENTITY_RING - 1)];
    put(offsetof(cgamesnapshot_t, entities) + static_cast<size_t>(i) * sizeof(entstate_t), &entity,
        sizeof(entstate_t));
  }
  return 1;
}

int CL_GetUserCmd(int number, usercommand_t* out) {
  if (number > cl.commandNumber) {
    Com_RaiseError(ERRC_DROP, "CL_GetUserCmd: %i >= %i", number, cl.commandNumber);
  }
  // With a ring of 64 and newest command 70, number 6 returns 0 and leaves the output untouched,
  // while 7 is still copied.
  if (static_cast<int64_t>(cl.commandNumber) - number >= USER_COMMAND_RING) {
    return 0;
  }
  memcpy(out, &cl.commands[number & (USER_COMMAND_RING - 1)], sizeof(usercommand_t));
  return 1;
}
