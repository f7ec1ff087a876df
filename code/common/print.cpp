// Com_Print and what it feeds: the in-game console, the system console on standard error,
// the console-log ring kept for the fatal-error path, and the optional log file; and the
// system output (Sys_OutputText) that the text takes to the ring and the system console.
#include "common/print.h"


#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/hooks.h"
#include "common/lib/text.h"
#include "sys/sys.h"

namespace {

char* captureBuffer = nullptr;
int captureSize = 0;
printflush_t captureFlush = nullptr;

fshandle_t logFile = 0;
bool logOpening = false;

char ring[CONLOG_SIZE];
int ringHead = 0;
int ringTail = 0;

void CaptureText(const char* text) {
  const size_t held = strlen(captureBuffer);
  const size_t len = strlen(text);
  if (held > 0 && len + held > static_cast<size_t>(captureSize - 1)) {
    captureFlush(captureBuffer);
    captureBuffer[0] = '\0';
  }
  // A text longer than the whole buffer goes out in pieces rather than being cut.
  while (strlen(text) > static_cast<size_t>(captureSize - 1)) {
    Y_strncpyz(captureBuffer, text, captureSize);
    captureFlush(captureBuffer);
    captureBuffer[0] = '\0';
    text += captureSize - 1;
  }
  Y_strcat(captureBuffer, captureSize, text);
}

void OpenLogFile() {
  if (!FS_IsRunning() || logOpening) {
    return;
  }
  logOpening = true;
  const time_t now = time(nullptr);
  const struct tm* local = localtime(&now);
  logFile = FS_FOpenFileWrite("yconsole.log");
  if (logFile) {
    Com_Print("logfile opened on %s\n", asctime(local));
    if (com_logfile && com_logfile->valueInt > 1) {
      FS_MakeUnbuffered(logFile);
    }
  } else {
    Com_Print("Opening yconsole.log failed!\n");
    Cvar_SetNumber("logfile", 0);
  }
  logOpening = false;
}

void PrintText(const char* text) {
  if (captureBuffer) {
    CaptureText(text);
    return;
  }
  if (com_hooks.consolePrint) {
    com_hooks.consolePrint(text);
  }
  Sys_OutputText(text);

  if (com_logfile && com_logfile->valueInt) {
    if (!logFile) {
      OpenLogFile();
      if (!logFile) {
        return;
      }
    }
    if (FS_IsRunning()) {
      FS_Write(text, static_cast<int>(strlen(text)), logFile);
    }
  }
}

void PrintFormatted(const char* format, va_list args) {
  char text[MAX_PRINT_MSG];
  vsnprintf(text, sizeof(text), format, args);
  PrintText(text);
}

}  // namespace

void Com_Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintFormatted(format, args);
  va_end(args);
}

void Com_DevPrint(const char* format, ...) {
  if (!com_developer || !com_developer->valueInt) {
    return;
  }
  va_list args;
  va_start(args, format);
  PrintFormatted(format, args);
  va_end(args);
}

void Com_BeginPrintCapture(char* buffer, int size, printflush_t flush) {
  if (!buffer || size <= 0 || !flush) {
    return;
  }
  captureBuffer = buffer;
  captureSize = size;
  captureFlush = flush;
  captureBuffer[0] = '\0';
}

void Com_EndPrintCapture() {
  if (captureFlush) {
    captureFlush(captureBuffer);
  }
  captureBuffer = nullptr;
  captureSize = 0;
  captureFlush = nullptr;
}

void Com_CloseLogFile() {
  if (logFile) {
    FS_CloseHandle(logFile);
    logFile = 0;
  }
}

int ConLog_Used() { return ringHead >= ringTail ? ringHead - ringTail : ringHead - ringTail + CONLOG_SIZE; }

int ConLog_Free() { return ringHead < ringTail ? ringTail - ringHead - 1 : ringTail - ringHead + CONLOG_SIZE - 1; }

int ConLog_Append(const char* text) {
  const int len = static_cast<int>(strlen(text));
  // Make room by dropping whole lines from the oldest end.
  while (ConLog_Free() < len && ConLog_Used() > 0) {
    while (ConLog_Used() > 0) {
      const char c = ring[ringTail];
      ringTail = (ringTail + 1) % CONLOG_SIZE;
      if (c == '\n' || ConLog_Used() < 2) {
        break;
      }
    }
  }
  if (ConLog_Free() < len) {
    return 0;
  }
  const int first = len < CONLOG_SIZE - ringHead ? len : CONLOG_SIZE - ringHead;
  memcpy(ring + ringHead, text, first);
  memcpy(ring, text + first, len - first);
  ringHead = (ringHead + len) % CONLOG_SIZE;
  return len;
}

int ConLog_Take(char* buffer, int n) {
  const int used = ConLog_Used();
  const int m = n < used ? n : used;
  const int first = m < CONLOG_SIZE - ringTail ? m : CONLOG_SIZE - ringTail;
  memcpy(buffer, ring + ringTail, first);
  memcpy(buffer + first, ring, m - first);
  ringTail = (ringTail + m) % CONLOG_SIZE;
  return m;
}

void ConLog_Clear() { ringHead = ringTail = 0; }

void Con_WriteStdout(const char* text) {
  if (com_ansiColor && com_ansiColor->valueInt) {
    Sys_PrintAnsi(text);
    return;
  }
  Sys_WriteStderr(text, strlen(text));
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
