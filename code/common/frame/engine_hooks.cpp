// The hooks through which the layers below reach the server and the client: filled once,
// as the first step of the start-up.
#include "client/client.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/frame/frame.h"
#include "common/hooks.h"
#include "server/server.h"
#include "sys/sys.h"

namespace {

bool IsSet(const cvarrec_t* cvar) { return cvar && cvar->valueInt; }

// A command that no handler and no cvar took goes to the client game, the server's game and
// the UI (each only while its side runs), and at last to the server as a client command.
void OfferUnhandledCommand() {
  if (IsSet(com_clRunning) && CL_TryCGameCommand()) {
    return;
  }
  if (IsSet(com_svRunning) && SV_TryGameCommand()) {
    return;
  }
  if (IsSet(com_clRunning) && CL_TryUICommand()) {
    return;
  }
  CL_PassCommandToServer();
}

void CloseHunkUsers() {
  CL_CloseCGame();
  CL_CloseUI();
  SV_ShutdownGameVM();
  CIN_StopAllCinematics();
}

// A server shut down in this process leaves the local client disconnected, without its main
// menu.
void DisconnectLocalClient() { CL_DisconnectFromServer(false); }

// The client's modules read their scripts with the bot library the server binds.
const botlib_api_t* BoundBotLibrary() { return SV_BotLibrary(); }
void RestartClientRenderer() { CL_StartSubsystems(1); }

void ShutDownOnSignal() {
  CL_Shutdown();
  SV_ShutdownServer("Signal caught");
}

}  // namespace

void Com_RegisterEngineHooks() {
  Com_LendServicesToSys();
  sys_hooks.shutdownClient = CL_Shutdown;
  sys_hooks.shutdownOnSignal = ShutDownOnSignal;

  com_hooks.shutdownServer = SV_ShutdownServer;
  com_hooks.shutdownClient = CL_Shutdown;
  com_hooks.disconnectClient = CL_DisconnectFromServer;
  com_hooks.resetClientMemory = CL_ResetMemory;
  com_hooks.closeHunkUsers = CloseHunkUsers;
  com_hooks.keyEvent = CL_HandleKeyEvent;
  com_hooks.charEvent = CL_HandleCharEvent;
  com_hooks.mouseEvent = CL_HandleMouseMotion;
  com_hooks.joystickEvent = CL_JoystickEvent;
  com_hooks.clientPacket = CL_HandlePacket;
  com_hooks.serverPacket = SV_PacketEvent;
  com_hooks.unhandledCommand = OfferUnhandledCommand;
  com_hooks.writeKeyBindings = CL_WriteKeyBindings;
  com_hooks.forEachKeyName = CL_ForEachKeyName;
  com_hooks.consolePrint = CL_PrintToConsole;
  CL_SetRendererEntry(R_GetInterface);
  CL_SetBotLibraryAccess(BoundBotLibrary);

  static const svclienthooks_t serverToClient = {CL_PrepareLocalMapLoad, CL_StopSubsystems, RestartClientRenderer,
                                                 DisconnectLocalClient};
  SV_SetClientHooks(&serverToClient);
  R_SetInputHooks(IN_Init, IN_ShutdownDevices);
  CL_SetServerHooks(clserverhooks_t{SV_ShutdownServer, SV_RunServerFrame});
}
