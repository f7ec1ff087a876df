// The operating-system layer, the engine's bottom layer: exits, signals, the system
// console, the clock, secure random bytes, user folders, directory listings and native
// module loading. It calls nothing above it; what it needs from there is lent to it in
// sys_hooks at start-up.
#pragma once

#include <cstddef>

#include "common/shared.h"

// What the layers above lend the OS layer. An empty entry falls back to the plain C
// library (standard error, malloc) or, for the shutdown steps, to nothing.
struct syshooks_t {
  // Messages of the OS layer go through the engine's print path.
  void (*print)(const char* text);
  // Directory lists are a zero-filled main-zone array of small-zone texts; clipboard
  // copies are main-zone blocks. release frees either.
  void* (*allocate)(size_t size);
  char* (*copyText)(const char* text);
  void (*release)(void* block);
  // The filter of filtered listings (case-insensitive, '/' separated); without one a
  // filtered listing finds nothing.
  bool (*matchPath)(const char* filter, const char* path);
  // The client's shutdown, run by Sys_QuitProgram and Sys_FatalExit before they exit.
  void (*shutdownClient)();
  // What a caught signal shuts down (the client, then the server) before the exit.
  void (*shutdownOnSignal)();
};
extern syshooks_t sys_hooks;

void Sys_CheckVersionArg(int argc, char** argv);
// Joins arguments 1..argc-1, each followed by a blank, into a 1024-byte line (cut at 1023).
void Sys_JoinArguments(int argc, char** argv, char* line, int size);

NO_RETURN void Sys_ExitProcess(int status);
NO_RETURN void Sys_QuitProgram();
NO_RETURN void Sys_FatalExit(const char* format, ...) PRINTF_LIKE(1, 2);
void Sys_PrintAnsi(const char* text);

void Sys_SetExePath(const char* path);
const char* Sys_ExePath();
void Sys_SetInstallDir(const char* path);
const char* Sys_InstallDir();
const char* Sys_ReadConsoleLine();

// The system console: standard error (standard output carries only the version line).
// Nothing to start or stop on this platform, and no typed lines.
// Writes all of text to standard error (short writes are retried).
void Sys_WriteStderr(const char* text, size_t length);
void Con_StartStdout();
void Con_StopStdout();
const char* Con_ReadStdin();

// Signals: the handler and its installation; SIGTERM asks the main loop for an orderly quit.
void Sys_InstallSignalHandlers();
// Bytes of the console log not yet in its file (fd), which the crash path and the exit
// write out with a plain write call: used is read at that moment. A fd of -1 forgets them.
void Sys_SetPendingLog(int fd, const char* bytes, const volatile int* used);
void Sys_WritePendingLog();
void Sys_OnSignal(int signal);
bool Sys_TerminationRequested();
NO_RETURN void Sys_FinishTermination();

int Sys_ClockMsec();
// For tests: the clock starts again at its next read, and the user data folder is looked for
// again.
void Sys_ResetForTests();
bool Sys_SecureRandom(void* buffer, int length);
const char* Sys_LoginName();
const char* Sys_UserDataDir();
char* Sys_ReadClipboard();
bool Sys_IsLowMemoryMachine();
void Sys_RoundVector(vec3f_t v);
const char* Sys_CurrentDir();
const char* Sys_PathParent(const char* path);
const char* Sys_PathLeaf(const char* path);
int Sys_FileModTime(const char* path);
int Sys_WaitForStdin(int msec);
int Sys_CpuFeatureBits();
void Sys_Sleep(int msec);

char** Sys_ListDirectory(const char* folder, const char* extension, const char* filter, int* count, bool wantFolders);
void Sys_FreeDirectoryList(char** list);

// A native module's entry: the command number and ten arguments.
using vmmainfn_t = intptr_t (*)(int command, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                intptr_t, intptr_t, intptr_t, intptr_t);
using syscallfn_t = intptr_t (*)(intptr_t number, ...);
// Loads the native module at path (the caller picks the folder); pathOut gets the path (at
// most MAX_YPATH - 1 characters), entryOut its vmMain, and dllEntry is given systemCall.
void* Sys_LoadDll(const char* name, const char* path, char* pathOut, vmmainfn_t* entryOut, syscallfn_t systemCall);
void Sys_UnloadDll(void* handle);
