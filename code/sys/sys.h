// The operating-system layer: entry point, exits, signals, the system console's colour
// writer, the clock, secure random bytes, user folders, directory listings and native
// module loading.
#pragma once

#include "common/shared.h"

NO_RETURN void Sys_EngineMain(int argc, char** argv);
void Sys_CheckVersionArg(int argc, char** argv);
// Joins arguments 1..argc-1, each followed by a blank, into a 1024-byte line (cut at 1023).
void Sys_JoinArguments(int argc, char** argv, char* line, int size);
void Sys_TrackAppFocus();
void Sys_StartUp();

NO_RETURN void Sys_ExitProcess(int status);
NO_RETURN void Sys_QuitProgram();
NO_RETURN void Sys_FatalExit(const char* format, ...) PRINTF_LIKE(1, 2);
void Sys_OutputText(const char* text);
void Sys_WarnText(const char* format, ...) PRINTF_LIKE(1, 2);
void Sys_PrintAnsi(const char* text);

void Sys_SetExePath(const char* path);
const char* Sys_ExePath();
void Sys_SetInstallDir(const char* path);
const char* Sys_InstallDir();
const char* Sys_ReadConsoleLine();

// Signals: the handler and its installation; SIGTERM asks the main loop for an orderly quit.
void Sys_InstallSignalHandlers();
void Sys_OnSignal(int signal);
bool Sys_TerminationRequested();
NO_RETURN void Sys_FinishTermination();

int Sys_ClockMsec();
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
void* Sys_LoadDll(const char* name, char* pathOut, vmmainfn_t* entryOut, syscallfn_t systemCall);
void Sys_UnloadDll(void* handle);
