// The virtual filesystem: search paths over game folders and pk3 archives, file handles,
// whole-file loads and the pure-server lists.
#pragma once

#include "shared.h"

bool FS_IsRunning();
void FS_Start();
void FS_Unmount();

fshandle_t FS_FOpenFileWrite(const char* name);
int FS_FOpenFileRead(const char* name, fshandle_t* handle, bool uniqueFile);
int FS_Read(void* buffer, int length, fshandle_t handle);
int FS_Write(const void* buffer, int length, fshandle_t handle);
void FS_CloseHandle(fshandle_t handle);
void FS_MakeUnbuffered(fshandle_t handle);
void FS_Printf(fshandle_t handle, const char* format, ...) PRINTF_LIKE(2, 3);

int FS_ReadFile(const char* name, void** buffer);
void FS_FreeFile(void* buffer);
bool FS_BuffersOutstanding();

void FS_Rename(const char* from, const char* to);
void FS_SV_Rename(const char* from, const char* to);
// Calls the callback with every file of the folder that has the extension.
void FS_CompleteFileName(const char* folder, const char* extension, bool stripExtension, void (*callback)(const char* name));

void FS_SetServerLoadedList(const char* checksums, const char* names);
// The game folder in use: fs_game, or the base folder when that is empty.
const char* FS_GameFolder();
const char* FS_MakeOSPath(const char* base, const char* game, const char* name);
