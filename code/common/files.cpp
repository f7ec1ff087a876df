// The filesystem. (Interim: loose files in the base and home game folders only, until the
// search paths, pk3 archives and pure lists land.)
#include "files.h"

#include <sys/stat.h>

#include <cstdio>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/hunk.h"
#include "common/print.h"
#include "common/text.h"
#include "sys/sys.h"

namespace {

// Slot 0 is never given out, because handle 0 means no file; that leaves 63 usable handles.
constexpr int MAX_FILE_HANDLES = 64;
FILE* handles[MAX_FILE_HANDLES];
bool running;

struct searchfolder_t {
  char base[MAX_OSPATH];
  char game[MAX_YPATH];
};
// Order is priority: lookups run from the last folder added to the first, so later folders
// override earlier ones.
searchfolder_t folders[8];
int folderCount;

// An empty base path is skipped, and so is any folder beyond the eighth.
void AddFolder(const char* base, const char* game) {
  if (folderCount < 8 && base[0]) {
    Y_strncpyz(folders[folderCount].base, base, MAX_OSPATH);
    Y_strncpyz(folders[folderCount].game, game, MAX_YPATH);
    folderCount++;
  }
}

void MountGame(const char* game) {
  const char* basePath = Cvar_ReadString("fs_basepath");
  const char* homePath = Cvar_ReadString("fs_homepath");
  AddFolder(basePath, game);
  // The home folder is added after the base folder so that its files win. When both paths are the
  // same, it is left out and not searched twice.
  if (homePath[0] && Y_CompareNoCase(homePath, basePath)) {
    AddFolder(homePath, game);
  }
}

// Only finds a slot and does not reserve it: the caller must store its FILE* there before asking
// for another.
fshandle_t FreeHandle() {
  for (int i = 1; i < MAX_FILE_HANDLES; i++) {
    if (!handles[i]) return i;
  }
  Com_RaiseError(ERRC_DROP, "FS_HandleForFile: none free");
}

// Creates each folder on the way to a file but not the last component: "/a/b/c.cfg" makes "/a" and
// then "/a/b". The scan starts at the second character so that a leading slash is not cut down to
// an empty path.
bool EnsurePath(const char* path) {
  char partial[MAX_OSPATH * 2];
  Y_strncpyz(partial, path, sizeof(partial));
  for (char* p = partial + 1; *p; p++) {
    if (*p == '/') {
      *p = '\0';
      if (mkdir(partial, 0777) != 0 && errno != EEXIST) return false;
      *p = '/';
    }
  }
  return true;
}

}  // namespace

bool FS_IsRunning() { return running; }

const char* FS_GameFolder() {
  const char* game = Cvar_ReadString("fs_game");
  return game[0] ? game : "basekv";
}

// Results alternate between two static buffers, so a returned path lasts only until the second
// call after it. A null or empty game means the current game folder.
const char* FS_MakeOSPath(const char* base, const char* game, const char* name) {
  static char paths[2][MAX_OSPATH * 2];
  static int next;
  char* path = paths[next];
  next ^= 1;
  Com_sprintf(path, sizeof(paths[0]), "%s/%s/%s", base, game && game[0] ? game : FS_GameFolder(), name);
  return path;
}

void FS_Start() {
  Com_ApplyStartupSets("fs_basepath");
  Com_ApplyStartupSets("fs_homepath");
  Com_ApplyStartupSets("fs_game");

  Com_Print("----- FS_Startup -----\n");
  Cvar_Get("fs_debug", "0", 0);
  // Registered before fs_homepath because its value is the fallback there when the system names no
  // user folder.
  const char* basePath = Cvar_Get("fs_basepath", Sys_InstallDir(), CVF_WRITE_PROTECTED)->valueText;
  Cvar_Get("fs_basegame", "", CVF_WRITE_PROTECTED);
  const char* userDir = Sys_UserDataDir();
  Cvar_Get("fs_homepath", userDir && userDir[0] ? userDir : basePath, CVF_WRITE_PROTECTED);
  cvarrec_t* game = Cvar_Get("fs_game", "", CVF_WRITE_PROTECTED | CVF_SYSTEM_INFO);

  // Rebuilds the list from nothing, with "basekv" first so that a game named by fs_game overrides
  // it.
  folderCount = 0;
  MountGame("basekv");
  if (game->valueText[0] && Y_CompareNoCase(game->valueText, "basekv")) {
    MountGame(game->valueText);
  }
  Com_Print("Current search path:\n");
  for (int i = folderCount - 1; i >= 0; i--) {
    Com_Print("%s/%s\n", folders[i].base, folders[i].game);
  }
  game->changed = 0;
  Com_Print("----------------------\n");
  Com_Print("%d files in pk3 files\n", 0);
  running = true;

  const bool standalone = Cvar_ReadInteger("com_standalone") && game->valueText[0] &&
                          Y_CompareNoCase(game->valueText, "basekv") && Y_CompareNoCase(game->valueText, "expansion");
  if (!standalone) {
    Com_RaiseError(ERRC_FATAL, "You need to install Kelvor in order to play");
  }
  // With a null buffer this only asks for the length. A missing file gives -1 and an empty one 0,
  // and both count as failure.
  if (FS_ReadFile("default.cfg", nullptr) <= 0) {
    Com_RaiseError(ERRC_FATAL, "Couldn't load default.cfg");
  }
}

// Closes whatever is still open, so handle numbers kept elsewhere stop being valid. Afterwards
// reads find no folder and writes are refused.
void FS_Unmount() {
  for (int i = 1; i < MAX_FILE_HANDLES; i++) {
    if (handles[i]) {
      fclose(handles[i]);
      handles[i] = nullptr;
    }
  }
  folderCount = 0;
  running = false;
}

// Writes go only to the current game's folder under the home path, and an existing file is emptied
// on opening.
fshandle_t FS_FOpenFileWrite(const char* name) {
  if (!running) {
    return 0;
  }
  const char* path = FS_MakeOSPath(Cvar_ReadString("fs_homepath"), FS_GameFolder(), name);
  if (!EnsurePath(path)) {
    return 0;
  }
  FILE* file = fopen(path, "wb");
  if (!file) {
    return 0;
  }
  const fshandle_t h = FreeHandle();
  handles[h] = file;
  return h;
}

// The first match from the end of the folder list wins. A null handle asks only for the length, so
// the file is closed again at once; -1 means no folder has it.
int FS_FOpenFileRead(const char* name, fshandle_t* handle, bool /*uniqueFile*/) {
  for (int i = folderCount - 1; i >= 0; i--) {
    const char* path = FS_MakeOSPath(folders[i].base, folders[i].game, name);
    FILE* file = fopen(path, "rb");
    if (!file) continue;
    fseek(file, 0, SEEK_END);
    const long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    if (handle) {
      *handle = FreeHandle();
      handles[*handle] = file;
    } else {
      fclose(file);
    }
    return static_cast<int>(length);
  }
  if (handle) *handle = 0;
  return -1;
}

int FS_Read(void* buffer, int length, fshandle_t handle) {
  // A bad or closed handle counts as 0 bytes read, so callers detect it by comparing the result
  // with the length they asked for.
  if (handle <= 0 || handle >= MAX_FILE_HANDLES || !handles[handle]) return 0;
  return static_cast<int>(fread(buffer, 1, static_cast<size_t>(length), handles[handle]));
}

int FS_Write(const void* buffer, int length, fshandle_t handle) {
  if (handle <= 0 || handle >= MAX_FILE_HANDLES || !handles[handle]) return 0;
  return static_cast<int>(fwrite(buffer, 1, static_cast<size_t>(length), handles[handle]));
}

void FS_Printf(fshandle_t handle, const char* format, ...) {
  char text[MAX_STRING_CHARS * 4];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Measures the text as stored: vsnprintf's own result would count characters cut off by the
  // buffer.
  FS_Write(text, static_cast<int>(strlen(text)), handle);
}

void FS_CloseHandle(fshandle_t handle) {
  if (handle <= 0 || handle >= MAX_FILE_HANDLES || !handles[handle]) return;
  fclose(handles[handle]);
  // The slot is free for reuse from here on, so a caller that keeps the old number could reach a
  // different file.
  handles[handle] = nullptr;
}

void FS_MakeUnbuffered(fshandle_t handle) {
  // setvbuf has to come before any other operation on the stream, so call this straight after
  // opening.
  if (handle > 0 && handle < MAX_FILE_HANDLES && handles[handle]) setvbuf(handles[handle], nullptr, _IONBF, 0);
}

int FS_ReadFile(const char* name, void** buffer) {
  fshandle_t h = 0;
  const int length = FS_FOpenFileRead(name, buffer ? &h : nullptr, true);
  if (!buffer || length < 0) {
    if (buffer) *buffer = nullptr;
    return length;
  }
  // The extra byte holds a terminator that the returned length leaves out: a 5-byte file takes 6
  // bytes. The caller gives the block back through FS_FreeFile.
  auto* data = static_cast<char*>(Hunk_AllocateTempMemory(static_cast<size_t>(length) + 1));
  const int got = FS_Read(data, length, h);
  FS_CloseHandle(h);
  // A short read is reported like a missing file, with a null buffer and -1, so callers never see
  // partial data.
  if (got != length) {
    Hunk_FreeTempMemory(data);
    *buffer = nullptr;
    return -1;
  }
  data[length] = '\0';
  *buffer = data;
  return length;
}

void FS_FreeFile(void* buffer) {
  if (buffer) Hunk_FreeTempMemory(buffer);
}

bool FS_BuffersOutstanding() { return false; }
void FS_SetServerLoadedList(const char*, const char*) {}

void FS_Rename(const char* from, const char* to) {
  const char* home = Cvar_ReadString("fs_homepath");
  char fromPath[MAX_OSPATH * 2];
  // The first path is copied out because FS_MakeOSPath reuses its static buffers.
  Y_strncpyz(fromPath, FS_MakeOSPath(home, FS_GameFolder(), from), sizeof(fromPath));
  rename(fromPath, FS_MakeOSPath(home, FS_GameFolder(), to));
}

void FS_SV_Rename(const char* from, const char* to) { FS_Rename(from, to); }
void FS_CompleteFileName(const char*, const char*, bool, void (*)(const char*)) {}
