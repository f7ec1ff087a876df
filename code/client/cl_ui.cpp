// The UI module host: starting and closing the module, its console commands, and the client
// state record it reads.
#include <cstring>

#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/vm/vm.h"
#include "shared/ui_api.h"

namespace {

// Null while no UI module is loaded. The calls below test it first, so they do nothing or answer
// false then.
vm_t* uivm;

}  // namespace

vm_t* CL_UIModule() { return uivm; }

void CL_StartUI() {
  // A pure server overrides the vm_ui setting and forces the compiled mode.
  const int mode = cl_connectedToPureServer ? VMMODE_COMPILED : Cvar_ReadInteger("vm_ui");
  uivm = VM_Create("ui", CL_UISystemCall, mode, UITRAP_SQUARE_ROOT);
  if (!uivm) {
    Com_RaiseError(ERRC_FATAL, "VM_Create on UI failed");
  }
  // The version is asked for before UICALL_INIT, so a module with an unknown interface never gets
  // to initialise. The older version is accepted as well.
  const intptr_t version = VM_Call(uivm, UICALL_API_VERSION);
  if (version != UI_API_VERSION && version != UI_API_VERSION_OLD) {
    Com_RaiseError(ERRC_DROP, "User Interface is version %d, expected %d", static_cast<int>(version), UI_API_VERSION);
  }
  // In game from the first connection request until the level is primed (2 is never entered).
  const int inGame = cls.state >= 2 && cls.state <= CLST_PRIMED;
  VM_Call(uivm, UICALL_INIT, inGame);
  if (!clconn.demoPlaying && !cl_connectedToCheatServer) {
    Cvar_ResetCheatVars();
  }
}

void CL_CloseUI() {
  // Only the UI's own bit is cleared; the console and other catchers keep the keyboard.
  CL_SetKeyCatchers(CL_GetKeyCatchers() & ~CATCH_UI);
  cls.uiStarted = 0;
  // FSOWNER_UI is the owner under which the module's system calls open files, so it must stay the
  // same in both places.
  CL_CloseModule(&uivm, UICALL_SHUTDOWN, FSOWNER_UI);
}

// False means that the command was not taken, either because the module declined it or because
// none is loaded.
bool CL_UIConsoleCommand() { return uivm && VM_Call(uivm, UICALL_CONSOLE_COMMAND, cls.realTime) != 0; }

bool CL_TryUICommand() { return CL_UIConsoleCommand(); }

void CL_UIKeyEvent(int key, bool down) {
  if (uivm) {
    VM_Call(uivm, UICALL_KEY_EVENT, key, down);
  }
}

void CL_UIMouseEvent(int dx, int dy) {
  if (uivm) {
    VM_Call(uivm, UICALL_MOUSE_EVENT, dx, dy);
  }
}

void CL_UIRefresh(int realTime) {
  if (uivm) {
    VM_Call(uivm, UICALL_REFRESH, realTime);
  }
}

bool CL_UIIsFullScreen() { return uivm && VM_Call(uivm, UICALL_IS_FULL_SCREEN) != 0; }

void CL_UISetActiveMenu(int menu) {
  if (uivm) {
    VM_Call(uivm, UICALL_SET_ACTIVE_MENU, menu);
  }
}

void CL_UIDrawConnectScreen(bool overlay) {
  if (uivm) {
    VM_Call(uivm, UICALL_DRAW_CONNECT_SCREEN, overlay);
  }
}

void CL_FillUIClientState(uiclientstate_t* state) {
  state->state = cls.state;
  state->connectPacketCount = clconn.connectPacketCount;
  state->clientNum = cl.snap.playerState.clientNum;
  // Each text is cut to the size of its field in the shared record and always terminated.
  Y_strncpyz(state->serverName, cls.serverName, sizeof(state->serverName));
  Y_strncpyz(state->motdText, cls.motdText, sizeof(state->motdText));
  Y_strncpyz(state->serverMessage, clconn.serverMessage, sizeof(state->serverMessage));
}
