// Com_RaiseError and its levels: the drop path back to the frame's recovery point, the
// fatal path out of the process, repeat escalation, and the developer commands that test
// them; also quitting and the engine's source of random bytes.
#include "common/error.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/events.h"
#include "common/files/files.h"
#include "common/hooks.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "common/vm/vm.h"
#include "sys/sys.h"

int com_recoveryDepth = 0;

namespace {

constexpr int ERROR_TEXT_SIZE = 4096;
char errorText[ERROR_TEXT_SIZE];
bool inError = false;
bool hadError = false;  // the clock starts at 0, so "no error yet" needs its own mark
int lastErrorTime = 0;
int repeatCount = 0;

void ShutDownServer(const char* reason) {
  if (com_hooks.shutdownServer) {
    com_hooks.shutdownServer(reason);
  }
}

void ShutDownClient() {
  if (com_hooks.shutdownClient) {
    com_hooks.shutdownClient();
  }
}

void CommonDropSteps() {
  if (com_hooks.disconnectClient) {
    com_hooks.disconnectClient(true);
  }
  VM_BeginForcedUnload();
  if (com_hooks.resetClientMemory) {
    com_hooks.resetClientMemory();
  }
  VM_EndForcedUnload();
  FS_SetServerLoadedList("", "");
}

}  // namespace

bool Com_InError() { return inError; }

void Com_ResetErrorHistory() {
  hadError = false;
  lastErrorTime = 0;
  repeatCount = 0;
}

void Com_RaiseError(int level, const char* format, ...) {
  const int raisedLevel = level;
  const bool cvarsReady = Cvar_Ready();
  if (cvarsReady && Cvar_ReadInteger("com_buildScript")) {
    level = ERRC_FATAL;
  }

  // A run of errors each within 100 ms of the one before is an endless drop loop.
  const int now = Sys_ClockMsec();
  if (hadError && now - lastErrorTime < 100) {
    if (++repeatCount > 3) {
      level = ERRC_FATAL;
    }
  } else {
    repeatCount = 0;
  }
  lastErrorTime = now;
  hadError = true;

  if (inError) {
    Sys_FatalExit("recursive error after: %s", errorText);
  }
  inError = true;

  va_list args;
  va_start(args, format);
  vsnprintf(errorText, sizeof(errorText), format, args);
  va_end(args);

  // Only now, with the error marked: recording it may itself fail (a full cvar table), and
  // that must end as a recursive error rather than recurse without end.
  if (cvarsReady) {
    char code[16];
    snprintf(code, sizeof(code), "%i", raisedLevel);
    Cvar_SetForced("com_errorCode", code);
    if (level != ERRC_USER_DISCONNECT) {
      Cvar_SetForced("com_errorMessage", errorText);
    }
  }

  // Without a recovery point (before start-up set one) nothing can catch the unwind.
  if (com_recoveryDepth == 0 && level != ERRC_FATAL) {
    level = ERRC_FATAL;
  }

  switch (level) {
    case ERRC_SERVER_CLOSED:
    case ERRC_USER_DISCONNECT:
      ShutDownServer("Server disconnected");
      CommonDropSteps();
      inError = false;
      throw ComErrorUnwind{level};
    case ERRC_DROP:
      Com_Print("********************\nERROR: %s\n********************\n", errorText);
      ShutDownServer(Com_TempFormat("Server crashed: %s", errorText));
      CommonDropSteps();
      inError = false;
      throw ComErrorUnwind{level};
    default:
      ShutDownClient();
      ShutDownServer(Com_TempFormat("Server fatal crashed: %s", errorText));
      Com_CloseLogAndJournal();
      Sys_FatalExit("%s", errorText);
  }
}

void Com_QuitCommand() {
  if (!inError) {
    ShutDownServer("Server quit");
    ShutDownClient();
    Com_CloseLogAndJournal();
    FS_Unmount();
  }
  Sys_QuitProgram();
}

void Com_ErrorCommand() {
  if (Cmd_ArgumentCount() > 1) {
    Com_RaiseError(ERRC_DROP, "Testing drop error");
  }
  Com_RaiseError(ERRC_FATAL, "Testing fatal error");
}

void Com_FreezeCommand() {
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("freeze <seconds>\n");
    return;
  }
  const float seconds = static_cast<float>(atof(Cmd_Argument(1)));
  const int start = Com_EventClock();
  while (Com_ClockDelta(Com_EventClock(), start) * 0.001f <= seconds) {
  }
}

void Com_CrashCommand() { raise(SIGSEGV); }

bool Com_RandomBytes(void* buffer, int length) {
  if (length <= 0) {
    return true;
  }
  if (Sys_SecureRandom(buffer, length)) {
    return true;
  }
  // A generator seeded from the calendar time would make keys and challenges guessable, so
  // there is no weak fallback: the caller refuses.
  Com_Print("Com_RandomBytes: no secure random source\n");
  return false;
}
