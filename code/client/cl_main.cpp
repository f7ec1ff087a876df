// The client's frame and start-up. (Interim: the entry points only, until the client lands.)
#include "client/client.h"
#include "client/cl_local.h"

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/print.h"

clstatic_t cls;
clgame_t cl;
clconnection_t clconn;
int32_t cl_connectedToCheatServer;
int32_t cl_connectedToPureServer;

void CL_InitClient() {
  // A dedicated server runs no client: no window, GL or audio.
  if (com_dedicated && com_dedicated->valueInt) {
    return;
  }
}

void CL_Shutdown() {}
void CL_DisconnectFromServer(bool) {}
void CL_ResetMemory() {}
void CL_RunClientFrame(int) {}
void CL_StartSubsystems(int) {}
void CL_PrintToConsole(const char*) {}
void CL_RegisterKeyCommands() {}
void CL_WriteKeyBindings(fshandle_t) {}
void CL_ForEachKeyName(void (*)(const char*)) {}
void IN_RunInputFrame() {}
void IN_ShutdownDevices() {}
void IN_Init() {}
void CL_HandleKeyEvent(int, bool, unsigned) {}
void CL_HandleCharEvent(int) {}
void CL_HandleMouseMotion(int, int) {}
void CL_JoystickEvent(int, int) {}
void CL_HandlePacket(const netaddress_t*, msg_t*) {}

void CL_PassCommandToServer() {
  const char* name = Cmd_Argument(0);
  // Names starting with '-' are button releases with nothing bound; drop them silently.
  if (name[0] == '-') {
    return;
  }
  Com_Print("Unknown command \"%s^7\"\n", name);
}
