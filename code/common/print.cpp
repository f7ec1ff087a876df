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
// Set while a text goes to the log: whatever the write itself prints stays out of it.
bool logWriting = false;

// With `logfile` 1 the log is buffered here rather than by the C library, so that a crash
// signal can still write what is held (the OS layer writes it with a plain write call).
constexpr int LOG_BUFFER_SIZE = 8192;
char logBuffer[LOG_BUFFER_SIZE];
volatile int logBuffered = 0;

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
    // Every write reaches the file at once; `logfile` 1 buffers in logBuffer instead.
    FS_MakeUnbuffered(logFile);
    FS_QuietWrites(logFile);
    logBuffered = 0;
    Sys_SetPendingLog(fileno(FS_FileForHandle(logFile)), logBuffer, &logBuffered);
    Com_Print("logfile opened on %s\n", asctime(local));
  } else {
    Com_Print("Opening yconsole.log failed!\n");
    Cvar_SetNumber("logfile", 0);
  }
  logOpening = false;
}

bool WriteToLog(const char* text, int length) { return FS_Write(text, length, logFile) == length; }

bool FlushLogBuffer() {
  const int held = logBuffered;
  logBuffered = 0;
  return held == 0 || WriteToLog(logBuffer, held);
}

void CloseLog() {
  Sys_SetPendingLog(-1, nullptr, nullptr);
  FS_CloseHandle(logFile);
  logFile = 0;
  logBuffered = 0;
}

// A log that cannot be written (a full disk) is closed and said so once, on standard error
// only: printing it would come back here.
void ReportLogFailure() {
  char message[MAX_STRING_CHARS];
  Com_sprintf(message, sizeof(message), "Com_Print: writing yconsole.log failed (%s); the log is closed\n",
              strerror(FS_WriteError(logFile)));
  Con_WriteStdout(message);
}

void GiveUpLog() {
  ReportLogFailure();
  CloseLog();
  Cvar_SetNumber("logfile", 0);
}

void AppendToLog(const char* text) {
  if (logWriting) {
    return;
  }
  logWriting = true;
  const int length = static_cast<int>(strlen(text));
  bool written = true;
  if (com_logfile->valueInt > 1) {
    written = FlushLogBuffer() && WriteToLog(text, length);
  } else if (logBuffered + length <= LOG_BUFFER_SIZE) {
    memcpy(logBuffer + logBuffered, text, static_cast<size_t>(length));
    logBuffered = logBuffered + length;
  } else {
    written = FlushLogBuffer();
    if (written && length > LOG_BUFFER_SIZE / 2) {
      written = WriteToLog(text, length);
    } else if (written) {
      memcpy(logBuffer, text, static_cast<size_t>(length));
      logBuffered = length;
    }
  }
  logWriting = false;
  if (!written) {
    GiveUpLog();
  }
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
      AppendToLog(text);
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
  if (!logFile) {
    return;
  }
  if (!FlushLogBuffer()) {
    ReportLogFailure();
  }
  CloseLog();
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
