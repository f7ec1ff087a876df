// The virtual filesystem: file handles and raw files under the home and base paths, the
// search list of game folders and pk3 archives, listings, whole-file loads, and the
// pure-server lists with the pak references they are checked against.
#pragma once

#include <cstdio>

#include "common/shared.h"
#include "shared/service_records.h"

// Who opened a handle. Module system calls pass raw handle numbers, so each host checks
// that a handle is its module's own before it reads, writes, seeks or closes it.
enum fsowner_t : int {
  FSOWNER_ENGINE = 0,
  FSOWNER_GAME = 1,
  FSOWNER_CGAME = 2,
  FSOWNER_UI = 3,
};

// Which kinds of file a pak has served.
enum pakref_t : int {
  PAKREF_GENERAL = 1,
  PAKREF_UI = 2,
  PAKREF_CGAME = 4,
  PAKREF_GAME = 8,
};

#define BASEGAME "basekv"

// ---- running state and paths
bool FS_IsRunning();
// The mod folder fs_game names, or else the current game folder (the one mounted last;
// the base folder before any mount).
const char* FS_GameFolder();
// base + "/" + game (the current game folder when null or empty) + "/" + name, with every
// separator as '/'. Two result buffers are used in turn; longer paths are cut (with a
// warning), which the opens below refuse instead of using.
const char* FS_MakeOSPath(const char* base, const char* game, const char* name);
// Creates the folders of an OS path; refuses (1) paths holding ".." or "::", else 0.
int FS_EnsurePath(const char* osPath);
// 0 when the names are equal with 'a'-'z' folded and '\\' and ':' taken as '/', else 1.
int FS_PathsDiffer(const char* a, const char* b);
// Ordering with the same folding.
int FS_PathOrder(const char* a, const char* b);
// 1 when the text holds "../" or "..\\".
int FS_HasDotDotPath(const char* text);
// True for one plain folder or file name: not empty, not "." or "..", no '/', '\\' or ':'
// and no control characters.
bool FS_IsPlainName(const char* name);

// ---- handles and raw files
fshandle_t FS_HandleForFile();
FILE* FS_FileForHandle(fshandle_t handle);
// Length, or -1 with handle 0. With a null handle: 1 when the file exists anywhere in the
// search list, else 0. ownReader gives a pk3 member its own archive reader.
int FS_FOpenFileRead(const char* name, fshandle_t* handle, bool ownReader);
fshandle_t FS_FOpenFileWrite(const char* name);
fshandle_t FS_FOpenFileAppend(const char* name);
fshandle_t FS_SV_FOpenFileWrite(const char* name);
int FS_SV_FOpenFileRead(const char* name, fshandle_t* handle);
// The open a module asks for. Writes refuse native libraries and archives.
int FSH_FOpenFile(const char* name, fshandle_t* handle, int mode, int owner);
// True when the handle is open and was opened for that owner.
bool FS_HandleOwnedBy(fshandle_t handle, int owner);
// Closes every handle of an owner (a module that is shut down).
void FS_CloseOwnedHandles(int owner);

int FS_Read(void* buffer, int length, fshandle_t handle);
int FS_ReadUnstreamed(void* buffer, int length, fshandle_t handle);
int FS_Write(const void* buffer, int length, fshandle_t handle);
// Formats at most 4095 characters and writes them.
void FS_Printf(fshandle_t handle, const char* format, ...) PRINTF_LIKE(2, 3);
int FS_Seek(fshandle_t handle, int offset, int origin);
int FS_GetPosition(fshandle_t handle);
int FS_StreamLength(fshandle_t handle);
void FS_FlushHandle(fshandle_t handle);
void FS_MakeUnbuffered(fshandle_t handle);
// Failed writes on the handle are not printed; the first one's errno is kept for
// FS_WriteError (0 while every write went through).
void FS_QuietWrites(fshandle_t handle);
int FS_WriteError(fshandle_t handle);
void FS_CloseHandle(fshandle_t handle);

void FS_WriteFile(const char* name, const void* buffer, int size);
// True when the copy was made.
bool FS_Copyfiles(const char* fromOSPath, const char* toOSPath);
// Renames (or, across devices, copies and removes); true when the file is in its new place,
// and a source whose copy failed is kept.
bool FS_Rename(const char* from, const char* to);
void FS_SV_Rename(const char* from, const char* to);
// Puts a file of the home path's game folder in place of another in one step, never by
// copying, so that the old file stays whole when it fails; false with errno set.
bool FS_ReplaceFile(const char* from, const char* to);
// True when {home path}/{game folder}/{name} is there (any kind of entry) but cannot be
// read from start to end.
bool FS_HomeFileUnreadable(const char* name);
void FS_DeleteFile(const char* name);
// Deletes {home path}/{name}, outside the game folder.
void FS_SV_DeleteFile(const char* name);
int FS_HomeFileExists(const char* name);
int FS_HomeRootFileExists(const char* name);
// True when {home path}/{name} opens as a pak with the reader the search list mounts with.
bool FS_SV_OpensAsPak(const char* name);

// The sound system's "clear the output" for the opens that may stall (appends, server
// reads, renames); the client installs it, so a dedicated server links no sound.
void FS_SetOutputClearHook(void (*clear)());

// ---- search list, paks, listings
void FS_Startup(const char* gameName);
// The first start, from the common start-up.
void FS_Start();
void FS_Unmount();
// For tests: unmounts and forgets the game folder and the fs_ cvars, as before FS_Start.
void FS_ResetForTests();
void FS_CheckBasePaks();
int FS_NameHash(const char* name, int tableSize);
// 1 when the text (folder "/" pak name) names pak0 to pak8 of that folder.
int FS_IsBasePak(const char* pak, const char* folder);
int FS_LocateInPak(const char* name, int* pureChecksum);

char** FS_ListFiltered(const char* path, const char* extension, const char* filter, int* count);
char** FS_FileList(const char* path, const char* extension, int* count);
void FS_ReleaseFileList(char** list);
int FS_FillFileList(const char* path, const char* extension, char* buffer, int size);
int FS_BuildModList(char* buffer, int size);
void FS_SortNames(char** names, int count);
// Calls the callback with every file of the folder that has the extension.
void FS_CompleteFileName(const char* folder, const char* extension, bool stripExtension, void (*callback)(const char* name));

// ---- pure-server lists and pak references
void FS_SetServerLoadedList(const char* checksums, const char* names);
void FS_SetServerReferencedList(const char* checksums, const char* names);
void FS_ApplyServerOrder();
const char* FS_LoadedChecksumList();
const char* FS_LoadedPureList();
const char* FS_LoadedNameList();
const char* FS_ReferencedChecksumList();
const char* FS_ReferencedNameList();
const char* FS_ReferencedPureList();
void FS_ClearReferenceFlags(int flags);
int FS_ListMissingPaks(char* buffer, int size, bool downloadForm);

// ---- whole files and restarts
// Length, or -1 when missing or unreadable. With a buffer pointer the file comes in a
// temporary hunk block of length + 1 bytes, NUL-terminated, freed with FS_FreeFile in the
// reverse order of loading.
int FS_ReadFile(const char* name, void** buffer);
void FS_FreeFile(void* buffer);
int FS_BuffersOutstanding();
void FS_Reload(int32_t checksumFeed);
int FS_ReloadIfChanged(int32_t checksumFeed);

