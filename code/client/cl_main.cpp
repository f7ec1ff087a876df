// The client's records, start-up and shutdown, and the start of the renderer, sound and UI
// around level changes. (The frame and the connection are not built yet: their entry points
// do nothing.)
#include "client/client.h"
#include "client/cl_local.h"

#include <cstdio>
#include <cstring>

#include "client/cl_cinematic.h"
#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_screen.h"
#include "client/snd_api.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/print.h"

clstatic_t cls;
clgame_t cl;
clconnection_t clconn;
int32_t cl_connectedToCheatServer;
int32_t cl_connectedToPureServer;

namespace {

bool ClientRunning() { return com_clRunning && com_clRunning->valueInt; }

}  // namespace

void CL_InitClient() {
  // A dedicated server runs no client: no window, GL or audio.
  if (com_dedicated && com_dedicated->valueInt) {
    return;
  }
  Com_Print("----- Client Initialization -----\n");
  memset(&cl, 0, sizeof(cl));
  cls.state = CLST_DISCONNECTED;
  cls.realTime = 0;
  CON_Startup();
  Cmd_AddCommand("cinematic", CIN_PlayCinematicCommand);
  Cmd_AddCommand("video", CL_VideoCommand);
  Cmd_AddCommand("stopvideo", CL_StopVideoCommand);
  CL_LoadRendererInterface();
  SCR_RegisterScreen();
  S_SetCaptureHooks(CL_AviIsRecording, CL_AviAppendAudio);
  Cvar_SetForced("cl_running", "1");
  Com_Print("----- Client Initialization Complete -----\n");
}

void CL_StartSubsystems(int rendererOnly) {
  if (!ClientRunning()) {
    return;
  }
  if (!cls.rendererStarted) {
    cls.rendererStarted = 1;
    CL_StartRenderer();
  }
  if (rendererOnly) {
    return;
  }
  if (!cls.soundStarted) {
    cls.soundStarted = 1;
    S_InitSoundSystem();
  }
  if (!cls.soundRegistered) {
    cls.soundRegistered = 1;
    S_PrepareRegistration();
  }
  if (!cls.uiStarted) {
    cls.uiStarted = 1;
    CL_StartUI();
  }
}

void CL_Shutdown() {
  if (!ClientRunning()) {
    return;
  }
  static bool shuttingDown = false;
  Com_Print("----- CL_Shutdown -----\n");
  if (shuttingDown) {
    fputs("recursive shutdown\n", stdout);
    return;
  }
  shuttingDown = true;
  CL_CloseCGame();
  S_ShutdownSoundSystem();
  if (CL_RendererLoaded()) {
    cls.renderer.shutdown(1);
  }
  cls.renderer = renderexports_t{};
  CL_CloseUI();
  Cvar_SetForced("cl_running", "0");
  memset(&cls, 0, sizeof(cls));
  CL_SetKeyCatchers(0);
  Com_Print("-----------------------\n");
  shuttingDown = false;
}

void CL_DisconnectFromServer(bool) {}
void CL_ResetMemory() {}
void CL_RunClientFrame(int) {}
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
