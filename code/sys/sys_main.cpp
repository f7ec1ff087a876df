// The engine's main: the checks made before anything runs, the command line, the endless
// main loop with focus tracking, the OS layer's start-up, and the ways the process ends.
#include <SDL.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/net/net.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "sys/sys.h"

namespace {

char exePath[MAX_OSPATH];
char installDir[MAX_OSPATH];

void InputRestartCommand() {
  IN_ShutdownDevices();
  IN_Init();
}

void WriteAll(int fd, const char* text, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, text, len);
    if (n <= 0) {
      return;
    }
    text += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

void Sys_SetExePath(const char* path) { Y_strncpyz(exePath, path, sizeof(exePath)); }
const char* Sys_ExePath() { return exePath; }
void Sys_SetInstallDir(const char* path) { Y_strncpyz(installDir, path, sizeof(installDir)); }
const char* Sys_InstallDir() { return installDir[0] ? installDir : Sys_CurrentDir(); }
const char* Sys_ReadConsoleLine() { return Con_ReadStdin(); }

void Sys_CheckVersionArg(int argc, char** argv) {
  if (argc == 2 && (!strcmp(argv[1], "--version") || !strcmp(argv[1], "-v"))) {
    printf(PRODUCT_VERSION " client (%s)\n", BUILD_DATE);
    fflush(stdout);
    Sys_ExitProcess(0);
  }
}

void Sys_JoinArguments(int argc, char** argv, char* line, int size) {
  memset(line, 0, size);
  for (int i = 1; i < argc; i++) {
    Y_strcat(line, size, argv[i]);
    Y_strcat(line, size, " ");
  }
}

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

void Sys_ExitProcess(int status) {
  Con_StopStdout();
  SDL_Quit();
  fflush(stdout);
  fflush(stderr);
  exit(status);
}

void Sys_QuitProgram() {
  CL_Shutdown();
  Sys_ExitProcess(0);
}

void Sys_FatalExit(const char* format, ...) {
  char message[MAX_STRING_CHARS];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  CL_Shutdown();
  // No message box here: the message goes to the system console, which already holds the
  // whole console log.
  WriteAll(STDERR_FILENO, message, strlen(message));
  WriteAll(STDERR_FILENO, "\n", 1);
  Sys_ExitProcess(1);
}

void Sys_OutputText(const char* text) {
  ConLog_Append(text);
  Con_WriteStdout(text);
}

void Sys_WarnText(const char* format, ...) {
  char text[MAX_STRING_CHARS];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  char line[MAX_STRING_CHARS + 16];
  snprintf(line, sizeof(line), "Warning: %s", text);
  Con_WriteStdout(line);
}

void Sys_PrintAnsi(const char* text) {
  static const int colorCodes[8] = {30, 31, 32, 33, 34, 36, 35, 0};
  char pending[4096];
  size_t held = 0;
  auto flush = [&]() {
    if (held > 0) {
      WriteAll(STDERR_FILENO, pending, held);
      held = 0;
    }
  };
  for (const char* p = text; *p; p++) {
    const bool isColor = p[0] == '^' && p[1] && (isalnum(static_cast<unsigned char>(p[1])) != 0);
    if (isColor || *p == '\n') {
      flush();
      if (*p == '\n') {
        WriteAll(STDERR_FILENO, "\033[0m\n", 5);
      } else {
        char escape[16];
        const int n = snprintf(escape, sizeof(escape), "\033[%dm", colorCodes[p[1] & 7]);
        WriteAll(STDERR_FILENO, escape, static_cast<size_t>(n));
        p++;
      }
      continue;
    }
    if (held >= sizeof(pending) - 1) {
      break;
    }
    pending[held++] = *p;
  }
  flush();
}
