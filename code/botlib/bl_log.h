// The library's own log file "botlib.log", written with the C runtime (the only file the
// library does not open through the host). It is opened only when the library variable
// log is set.
#pragma once

#include <cstdio>

#include "common/shared.h"

void BotLog_Open(const char* path);
void BotLog_Close();
void BotLog_Shutdown();
void BotLog_Print(const char* format, ...) PRINTF_LIKE(1, 2);
// "<line>   hh:mm:ss:cc   " with totals (not modulo 60) of the library's log time, the
// text, and "\r\n".
void BotLog_PrintStamped(const char* format, ...) PRINTF_LIKE(1, 2);
FILE* BotLog_FileHandle();
void BotLog_Flush();
