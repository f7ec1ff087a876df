// Whole-file operations on the home path: writing a buffer out, copying, renaming (with a
// copy when the rename fails), deleting, and existence tests.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cvar.h"
#include "common/error.h"
#include "common/files/fs_local.h"
#include "common/print.h"
#include "common/lib/text.h"

namespace {

// Works on files under the home path: a name is checked, turned into an OS path of limited length
// and handed to the C library. The functions with SV or Root in their names start at the home path
// itself, the others in its current game folder. FS_WriteFile goes through a handle, while the
// rest act on the path directly and take no slot. FS_Copyfiles differs in taking finished OS
// paths, and it serves as the fallback when a rename fails.
bool FileOpens(const char* osPath) {
  FILE* file = fopen(osPath, "rb");
  if (!file) {
    return false;
  }
  fclose(file);
  return true;
}

// Renames one OS path to another, copying when the rename itself fails (another device).
// The source goes only once its copy is made.
bool RenameOrCopy(const char* from, const char* to) {
  if (rename(from, to) == 0) {
    return true;
  }
  if (!FS_Copyfiles(from, to)) {
    return false;
  }
  remove(from);
  return true;
}

}  // namespace

// A null argument is fatal, but a failed open is only printed. The open empties an existing file
// before the new data is written; where the old contents must survive a failure, write under
// another name and use FS_ReplaceFile.
void FS_WriteFile(const char* name, const void* buffer, int size) {
  FS_CheckRunning();
  if (!name || !buffer) {
    Com_RaiseError(ERRC_FATAL, "FS_WriteFile: NULL parameter");
  }
  const fshandle_t handle = FS_FOpenFileWrite(name);
  if (!handle) {
    Com_Print("Failed to open %s\n", name);
    return;
  }
  FS_Write(buffer, size, handle);
  FS_CloseHandle(handle);
}

// Holds the whole source in memory before it touches the target. A source or target that cannot be
// opened gives false, while a short read or write is a fatal error.
bool FS_Copyfiles(const char* fromOSPath, const char* toOSPath) {
  Com_Print("copy %s to %s\n", fromOSPath, toOSPath);
  if (strstr(fromOSPath, "journal.dat") || strstr(fromOSPath, "journaldata.dat")) {
    Com_Print("Ignoring journal files\n");
    return false;
  }
  FILE* from = fopen(fromOSPath, "rb");
  if (!from) {
    return false;
  }
  fseeko(from, 0, SEEK_END);
  const off_t length = ftello(from);
  fseeko(from, 0, SEEK_SET);
  if (length < 0) {
    fclose(from);
    return false;
  }
  // An empty file still asks for one byte, because malloc(0) may return null and null counts as a
  // failure below.
  void* data = malloc(length ? static_cast<size_t>(length) : 1);
  if (!data || fread(data, 1, static_cast<size_t>(length), from) != static_cast<size_t>(length)) {
    // Everything is released first, because Com_RaiseError does not come back here.
    free(data);
    fclose(from);
    Com_RaiseError(ERRC_FATAL, "Short read in FS_Copyfiles()\n");
  }
  fclose(from);
  if (FS_EnsurePath(toOSPath)) {
    free(data);
    return false;
  }
  FILE* to = fopen(toOSPath, "wb");
  if (!to) {
    free(data);
    return false;
  }
  const bool written = fwrite(data, 1, static_cast<size_t>(length), to) == static_cast<size_t>(length);
  fclose(to);
  free(data);
  if (!written) {
    Com_RaiseError(ERRC_FATAL, "Short write in FS_Copyfiles()\n");
  }
  return true;
}

void FS_SV_Rename(const char* from, const char* to) {
  FS_CheckRunning();
  FS_ClearOutput();
  char fromPath[FS_NAME_SIZE];
  char toPath[FS_NAME_SIZE];
  // Both names must pass before either file is touched.
  if (FS_HasUnsafePath(from) || FS_HasUnsafePath(to) ||
      !FS_BuildRootPath(fromPath, sizeof(fromPath), fs_homepath->valueText, from) ||
      !FS_BuildRootPath(toPath, sizeof(toPath), fs_homepath->valueText, to)) {
    Com_Print("WARNING: refusing to rename %s to %s\n", from, to);
    return;
  }
  if (FS_DebugOn()) {
    Com_Print("FS_SV_Rename: %s --> %s\n", fromPath, toPath);
  }
  RenameOrCopy(fromPath, toPath);
}

bool FS_Rename(const char* from, const char* to) {
  FS_CheckRunning();
  FS_ClearOutput();
  char fromPath[FS_NAME_SIZE];
  char toPath[FS_NAME_SIZE];
  const char* home = fs_homepath->valueText;
  if (FS_HasUnsafePath(from) || FS_HasUnsafePath(to) ||
      !FS_BuildOSPath(fromPath, sizeof(fromPath), home, nullptr, from) ||
      !FS_BuildOSPath(toPath, sizeof(toPath), home, nullptr, to)) {
    Com_Print("WARNING: refusing to rename %s to %s\n", from, to);
    return false;
  }
  if (FS_DebugOn()) {
    Com_Print("FS_Rename: %s --> %s\n", fromPath, toPath);
  }
  return RenameOrCopy(fromPath, toPath);
}

bool FS_ReplaceFile(const char* from, const char* to) {
  FS_CheckRunning();
  char fromPath[FS_NAME_SIZE];
  char toPath[FS_NAME_SIZE];
  const char* home = fs_homepath->valueText;
  if (FS_HasUnsafePath(from) || FS_HasUnsafePath(to) ||
      !FS_BuildOSPath(fromPath, sizeof(fromPath), home, nullptr, from) ||
      !FS_BuildOSPath(toPath, sizeof(toPath), home, nullptr, to)) {
    // No system call has failed at this point, so errno is set by hand; after the rename below it
    // is the system's own.
    errno = EINVAL;
    return false;
  }
  if (FS_DebugOn()) {
    Com_Print("FS_ReplaceFile: %s --> %s\n", fromPath, toPath);
  }
  return rename(fromPath, toPath) == 0;
}

bool FS_HomeFileUnreadable(const char* name) {
  FS_CheckRunning();
  char path[FS_NAME_SIZE];
  if (!name || FS_HasUnsafePath(name) || !FS_BuildOSPath(path, sizeof(path), fs_homepath->valueText, nullptr, name)) {
    return false;
  }
  struct stat entry;
  // lstat looks at the entry itself, so a link that leads nowhere still counts as present; the
  // stat below then fails and it is reported as unreadable. Only ENOENT and ENOTDIR mean that
  // nothing is there.
  if (lstat(path, &entry) != 0) {
    return errno != ENOENT && errno != ENOTDIR;
  }
  // Not opened unless it is a plain file: a pipe would block the open.
  if (stat(path, &entry) != 0 || !S_ISREG(entry.st_mode)) {
    return true;
  }
  FILE* file = fopen(path, "rb");
  if (!file) {
    return true;
  }
  char chunk[4096];
  // A short chunk means the end or an error, and ferror tells which. A 10000-byte file gives 4096,
  // 4096 and 1808 bytes.
  while (fread(chunk, 1, sizeof(chunk), file) == sizeof(chunk)) {
  }
  const bool failed = ferror(file) != 0;
  fclose(file);
  return failed;
}

// Nothing is reported back, whether the name was refused or the file was not there.
void FS_DeleteFile(const char* name) {
  FS_CheckRunning();
  char path[FS_NAME_SIZE];
  if (name && !FS_HasUnsafePath(name) &&
      FS_BuildOSPath(path, sizeof(path), fs_homepath->valueText, nullptr, name)) {
    remove(path);
  }
}

void FS_SV_DeleteFile(const char* name) {
  FS_CheckRunning();
  char path[FS_NAME_SIZE];
  if (name && !FS_HasUnsafePath(name) && FS_BuildRootPath(path, sizeof(path), fs_homepath->valueText, name)) {
    remove(path);
  }
}

// Existence is tested by opening for reading, so a file that is there but may not be read counts
// as missing.
int FS_HomeFileExists(const char* name) {
  FS_CheckRunning();
  char path[FS_NAME_SIZE];
  return !FS_HasUnsafePath(name) &&
         FS_BuildOSPath(path, sizeof(path), fs_homepath->valueText, nullptr, name) && FileOpens(path);
}

int FS_HomeRootFileExists(const char* name) {
  FS_CheckRunning();
  char path[FS_NAME_SIZE];
  return !FS_HasUnsafePath(name) && FS_BuildRootPath(path, sizeof(path), fs_homepath->valueText, name) &&
         FileOpens(path);
}
