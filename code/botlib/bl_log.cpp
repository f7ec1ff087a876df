// The bot log: one open file at most, its name, and a line counter for the stamped lines
// that only ever grows.
#include "botlib/bl_log.h"

#include <cstdarg>
#include <cstring>

#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"

// Sends formatted text to a single stream shared by the functions below. Opening depends on the
// library variable "log", and while no file is open the print calls quietly do nothing. Each print
// flushes at once, so the text has left the stdio buffer if the program stops abruptly.
static FILE* logFile;
static char logName[1024];
static int logLineCount;

void BotLog_Open(const char* path) {
  // Registering creates the variable as "0" when it is absent, so logging stays off until a
  // nonzero value is set before this call.
  if (!BotLibVar_RegisterValue("log", "0")) {
    return;
  }
  if (!path || !path[0]) {
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "openlog <filename>\n");
    return;
  }
  if (logFile) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "log file %s is already opened\n", logName);
    return;
  }
  // An existing file at the path is emptied. Binary mode leaves line endings as written, which is
  // why the stamped lines add their own "\r\n".
  logFile = fopen(path, "wb");
  if (!logFile) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "can't open the log file %s\n", path);
    return;
  }
  snprintf(logName, sizeof(logName), "%s", path);
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "Opened log %s\n", logName);
}

void BotLog_Close() {
  if (!logFile) {
    return;
  }
  if (fclose(logFile)) {
    // A failed close has still released the stream; the name stays for the message only.
    logFile = nullptr;
    BotLib_Print(BOTLIB_PRINT_ERROR, "can't close log file %s\n", logName);
    return;
  }
  logFile = nullptr;
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "Closed log %s\n", logName);
}

void BotLog_Shutdown() {
  if (logFile) {
    BotLog_Close();
  }
}

// Adds no line ending and leaves the line counter alone.
void BotLog_Print(const char* format, ...) {
  if (!logFile) {
    return;
  }
  va_list args;
  va_start(args, format);
  vfprintf(logFile, format, args);
  va_end(args);
  fflush(logFile);
}

void BotLog_PrintStamped(const char* format, ...) {
  if (!logFile) {
    return;
  }
  const float t = bl_state.logTime;
  fprintf(logFile, "%d   %02d:%02d:%02d:%02d   ", logLineCount, static_cast<int>(t / 3600),
          static_cast<int>(t / 60), static_cast<int>(t),
          static_cast<int>(t * 100) - static_cast<int>(t) * 100);
  va_list args;
  va_start(args, format);
  vfprintf(logFile, format, args);
  va_end(args);
  fprintf(logFile, "\r\n");
  // Counted after printing, so the first stamped line is number 0; reopening a log doesn't restart
  // the count.
  logLineCount++;
  fflush(logFile);
}

// Null while no log is open. The log keeps ownership, and the handle is invalid after
// BotLog_Close.
FILE* BotLog_FileHandle() { return logFile; }

void BotLog_Flush() {
  if (logFile) {
    fflush(logFile);
  }
}
