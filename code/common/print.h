// The one print path: console, system console, the console-log ring and "yconsole.log";
// print capture for remote-console replies.
#pragma once

#include "common/shared.h"

constexpr int MAX_PRINT_MSG = 4096;

void Com_Print(const char* format, ...) PRINTF_LIKE(1, 2);
void Com_DevPrint(const char* format, ...) PRINTF_LIKE(1, 2);

using printflush_t = void (*)(char* buffer);
void Com_BeginPrintCapture(char* buffer, int size, printflush_t flush);
void Com_EndPrintCapture();

// The 32 KB ring of recent output, drained only by the fatal-error path.
constexpr int CONLOG_SIZE = 32768;
int ConLog_Used();
int ConLog_Free();
int ConLog_Append(const char* text);
int ConLog_Take(char* buffer, int n);
void ConLog_Clear();

// The log file handle, closed by quit and by a fatal error.
void Com_CloseLogFile();

// The system console's writer: standard error, in ANSI colours when com_ansiColor is set.
void Con_WriteStdout(const char* text);

// The system output of every printed text: the console-log ring, then the system console.
void Sys_OutputText(const char* text);
// "Warning: " and the text on the system console.
void Sys_WarnText(const char* format, ...) PRINTF_LIKE(1, 2);
