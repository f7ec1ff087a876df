// The engine's main: the checks made before anything runs, the command line, the start-up,
// and the endless main loop with focus tracking; and the OS layer's part of the start-up.
#include <SDL.h>

#include <cstring>

#include "client/client.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/frame/frame.h"
#include "common/net/net.h"
#include "common/print.h"
#include "sys/sys.h"

namespace {

// Input lives in the window: without one (a dedicated server) there is nothing to restart,
// and starting input there would be a fatal error.
void InputRestartCommand() {
  IN_ShutdownDevices();
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    IN_Init();
  }
}

}  // namespace

void Sys_EngineMain(int argc, char** argv) {
  char commandLine[MAX_STRING_CHARS];
  memset(commandLine, 0, sizeof(commandLine));

  const SDL_version* linked = SDL_Linked_Version();
  if (linked->major * 1000 + linked->minor * 100 + linked->patch < 1207) {
    Sys_OutputText("SDL version 1.2.7 or greater required\n");
    Sys_ExitProcess(1);
  }

  Sys_CheckVersionArg(argc, argv);

  Sys_SetExePath(Sys_PathParent(argv[0]));
  Sys_SetInstallDir(Sys_ExePath());

  Sys_JoinArguments(argc, argv, commandLine, sizeof(commandLine));

  Com_StartUp(commandLine);
  NET_Startup();
  Con_StartStdout();
  Sys_InstallSignalHandlers();

  for (;;) {
    if (Sys_TerminationRequested()) {
      Sys_FinishTermination();
    }
    Sys_TrackAppFocus();
    IN_RunInputFrame();
    Com_RunFrame();
  }
}

void Sys_TrackAppFocus() {
  const Uint8 state = SDL_GetAppState();
  int sleepMsec = 0;
  if (!(state & (SDL_APPMOUSEFOCUS | SDL_APPINPUTFOCUS))) {
    Cvar_SetNumber("com_unfocused", 1);
    sleepMsec += 16;
  } else {
    Cvar_SetNumber("com_unfocused", 0);
  }
  if (!(state & SDL_APPACTIVE)) {
    Cvar_SetNumber("com_minimized", 1);
    sleepMsec += 32;
  } else {
    Cvar_SetNumber("com_minimized", 0);
  }
  if (!(com_dedicated && com_dedicated->valueInt) && sleepMsec > 0) {
    SDL_Delay(sleepMsec);
  }
}

void Sys_StartUp() {
  Cmd_AddCommand("in_restart", InputRestartCommand);
  Cvar_SetForced("arch", PLATFORM_ARCH);
  Cvar_SetForced("username", Sys_LoginName());
}
