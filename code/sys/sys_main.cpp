// The OS layer's side of the engine's main: the version argument, the command line joined
// from the arguments, the executable and install folders, the system console, and the ways
// the process ends.
#include <SDL.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "sys/sys.h"
#include "sys/sys_local.h"

namespace {

char exePath[MAX_OSPATH];
char installDir[MAX_OSPATH];

void ShutDownClient() {
  if (sys_hooks.shutdownClient) {
    sys_hooks.shutdownClient();
  }
}

}  // namespace

void Sys_SetExePath(const char* path) { Sys_CopyBounded(exePath, path, sizeof(exePath)); }
const char* Sys_ExePath() { return exePath; }
void Sys_SetInstallDir(const char* path) { Sys_CopyBounded(installDir, path, sizeof(installDir)); }
const char* Sys_InstallDir() { return installDir[0] ? installDir : Sys_CurrentDir(); }
const char* Sys_ReadConsoleLine() { return Con_ReadStdin(); }

void Sys_WriteStderr(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDERR_FILENO, text, length);
    if (n <= 0) {
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void Con_StartStdout() {}
void Con_StopStdout() {}
const char* Con_ReadStdin() { return nullptr; }

void Sys_CheckVersionArg(int argc, char** argv) {
  if (argc == 2 && (!strcmp(argv[1], "--version") || !strcmp(argv[1], "-v"))) {
    printf(PRODUCT_VERSION " client (%s)\n", BUILD_DATE);
    fflush(stdout);
    Sys_ExitProcess(0);
  }
}

void Sys_JoinArguments(int argc, char** argv, char* line, int size) {
  memset(line, 0, size);
  // Each argument and its blank go in while room is left: a longer line is cut, not refused,
  // but not without a word either: a "+quit" cut off the end would leave a server running
  // that was meant to stop. The warning names the arguments from the first one cut.
  size_t held = 0;
  const size_t capacity = static_cast<size_t>(size) - 1;
  int firstCut = 0;
  for (int i = 1; i < argc; i++) {
    for (const char* piece : {static_cast<const char*>(argv[i]), " "}) {
      const size_t length = strnlen(piece, capacity - held);
      if (!firstCut && piece[length] != '\0') {
        firstCut = i;
      }
      memcpy(line + held, piece, length);
      held += length;
    }
  }
  if (!firstCut) {
    return;
  }
  char cut[MAX_STRING_CHARS];
  size_t used = 0;
  for (int i = firstCut; i < argc && used < sizeof(cut) - 1; i++) {
    for (const char* piece : {static_cast<const char*>(argv[i]), i + 1 < argc ? " " : ""}) {
      const size_t length = strnlen(piece, sizeof(cut) - 1 - used);
      memcpy(cut + used, piece, length);
      used += length;
    }
  }
  cut[used] = '\0';
  char warning[MAX_STRING_CHARS + 160];
  snprintf(warning, sizeof(warning),
           "WARNING: Sys_JoinArguments: the command line is longer than %i characters; cut from: %s%s\n", size - 1,
           cut, used >= sizeof(cut) - 1 ? "..." : "");
  Sys_WriteStderr(warning, strlen(warning));
}

void Sys_ExitProcess(int status) {
  Sys_WritePendingLog();
  Con_StopStdout();
  SDL_Quit();
  fflush(stdout);
  fflush(stderr);
  exit(status);
}

void Sys_QuitProgram() {
  ShutDownClient();
  Sys_ExitProcess(0);
}

void Sys_FatalExit(const char* format, ...) {
  char message[MAX_STRING_CHARS];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  ShutDownClient();
  // No message box here: the message goes to the system console, which already holds the
  // whole console log.
  Sys_WriteStderr(message, strlen(message));
  Sys_WriteStderr("\n", 1);
  Sys_ExitProcess(1);
}

void Sys_PrintAnsi(const char* text) {
  static const int colorCodes[8] = {30, 31, 32, 33, 34, 36, 35, 0};
  char pending[4096];
  size_t held = 0;
  auto flush = [&]() {
    if (held > 0) {
      Sys_WriteStderr(pending, held);
      held = 0;
    }
  };
  for (const char* p = text; *p; p++) {
    const bool isColor = p[0] == '^' && p[1] && (isalnum(static_cast<unsigned char>(p[1])) != 0);
    if (isColor || *p == '\n') {
      flush();
      if (*p == '\n') {
        Sys_WriteStderr("\033[0m\n", 5);
      } else {
        char escape[16];
        const int n = snprintf(escape, sizeof(escape), "\033[%dm", colorCodes[p[1] & 7]);
        Sys_WriteStderr(escape, static_cast<size_t>(n));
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
