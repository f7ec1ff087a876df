// Listings over the search list: the files of a folder (or those matching a pattern) from
// paks and game folders, the mod list, and file-name completion for the console.
#include <algorithm>
#include <cstring>

#include "common/cvar.h"
#include "common/files/fs_local.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "sys/sys.h"

namespace {

constexpr int MOD_DESCRIPTION_SIZE = 48;

// Names gathered without duplicates (compared without case), at most FS_MAX_LISTED.
struct namelist_t {
  char* names[FS_MAX_LISTED + 1];
  int count;
  void Add(const char* name) {
    if (count >= FS_MAX_LISTED) {
      return;
    }
    for (int i = 0; i < count; i++) {
      if (!Y_CompareNoCase(names[i], name)) {
        return;
      }
    }
    names[count++] = Z_DupString(name);
  }
};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The number of separators in the first length characters, and the index of the last one.
void MeasurePath(const char* path, int length, int* depth, int* cut) {
  *depth = 0;
  *cut = 0;
  for (int i = 0; i < length; i++) {
    if (IsSeparator(path[i])) {
      ++*depth;
      *cut = i;
    }
  }
}

bool FolderHasPaks(const char* base, const char* folder) {
  char path[FS_NAME_SIZE];
  if (!FS_BuildRootPath(path, sizeof(path), base, folder)) {
    return false;
  }
  int count = 0;
  char** paks = Sys_ListDirectory(path, ".pk3", nullptr, &count, false);
  Sys_FreeDirectoryList(paks);
  return count > 0;
}

void ModDescription(const char* folder, char* description) {
  char name[FS_NAME_SIZE];
  snprintf(name, sizeof(name), "%s/description.txt", folder);
  fshandle_t handle = 0;
  const int length = FS_SV_FOpenFileRead(name, &handle);
  int got = 0;
  if (length > 0) {
    got = FS_Read(description, length < MOD_DESCRIPTION_SIZE ? length : MOD_DESCRIPTION_SIZE, handle);
  }
  if (handle) {
    FS_CloseHandle(handle);
  }
  if (got > 0) {
    description[got] = '\0';
  } else {
    Y_strncpyz(description, folder, MOD_DESCRIPTION_SIZE + 1);
  }
}

void StripExtension(char* name) {
  char* dot = strrchr(name, '.');
  if (dot && !strchr(dot, '/')) {
    *dot = '\0';
  }
}

}  // namespace

char** FS_ListFiltered(const char* path, const char* extension, const char* filter, int* count) {
  FS_CheckRunning();
  *count = 0;
  // A listing names files to its caller, so it stays inside the game folders as opens do.
  if (!path || FS_HasUnsafePath(path)) {
    return nullptr;
  }
  if (!extension) {
    extension = "";
  }
  int pathLength = static_cast<int>(strlen(path));
  if (pathLength && IsSeparator(path[pathLength - 1])) {
    pathLength--;
  }
  int pathDepth = 0;
  int pathCut = 0;
  MeasurePath(path, pathLength, &pathDepth, &pathCut);

  auto* list = static_cast<namelist_t*>(Z_Malloc(sizeof(namelist_t)));
  for (const fsmount_t* m = fs_searchList; m; m = m->next) {
    if (const fspak_t* pak = m->pak) {
      if (!FS_PakAllowed(pak)) {
        continue;
      }
      for (int i = 0; i < pak->entryCount; i++) {
        const char* name = pak->entries[i].name;
        if (filter) {
          if (Com_WildcardMatchPath(filter, name, false)) {
            list->Add(name);
          }
          continue;
        }
        const int length = static_cast<int>(strlen(name));
        int depth = 0;
        int cut = 0;
        MeasurePath(name, length, &depth, &cut);
        if (depth - pathDepth > 2 || cut < pathLength || Y_CompareNoCaseN(name, path, pathLength) ||
            (pathLength && !IsSeparator(name[pathLength])) || !FS_EndsWithNoCase(name, extension)) {
          continue;
        }
        list->Add(pathLength ? name + pathLength + 1 : name);
      }
    } else if (fs_serverPakCount == 0) {
      char folderPath[FS_NAME_SIZE];
      if (!FS_BuildOSPath(folderPath, sizeof(folderPath), m->folder->basePath, m->folder->gameFolder, path)) {
        continue;
      }
      int found = 0;
      char** names = Sys_ListDirectory(folderPath, extension, filter, &found, false);
      for (int i = 0; i < found; i++) {
        list->Add(names[i]);
      }
      Sys_FreeDirectoryList(names);
    }
  }

  char** result = nullptr;
  if (list->count) {
    result = static_cast<char**>(Z_Malloc((list->count + 1) * sizeof(char*)));
    memcpy(result, list->names, list->count * sizeof(char*));
    result[list->count] = nullptr;
    *count = list->count;
  }
  Z_Free(list);
  return result;
}

char** FS_FileList(const char* path, const char* extension, int* count) {
  return FS_ListFiltered(path, extension, nullptr, count);
}

void FS_ReleaseFileList(char** list) {
  FS_CheckRunning();
  if (!list) {
    return;
  }
  for (char** p = list; *p; p++) {
    Z_Free(*p);
  }
  Z_Free(list);
}

int FS_FillFileList(const char* path, const char* extension, char* buffer, int size) {
  if (!Y_CompareNoCase(path, "$modlist")) {
    return FS_BuildModList(buffer, size);
  }
  int count = 0;
  char** names = FS_FileList(path, extension, &count);
  int total = 0;
  int copied = 0;
  for (int i = 0; i < count; i++) {
    const int length = static_cast<int>(strlen(names[i]));
    if (total + length + 2 >= size) {
      break;
    }
    memcpy(buffer + total, names[i], static_cast<size_t>(length) + 1);
    total += length + 1;
    copied++;
  }
  FS_ReleaseFileList(names);
  return copied;
}

int FS_BuildModList(char* buffer, int size) {
  int homeCount = 0;
  int baseCount = 0;
  char** home = Sys_ListDirectory(fs_homepath->valueText, "/", nullptr, &homeCount, true);
  char** base = Sys_ListDirectory(fs_basepath->valueText, "/", nullptr, &baseCount, true);
  auto* folders = static_cast<namelist_t*>(Z_Malloc(sizeof(namelist_t)));
  for (int i = 0; i < homeCount; i++) folders->Add(home[i]);
  for (int i = 0; i < baseCount; i++) folders->Add(base[i]);
  Sys_FreeDirectoryList(home);
  Sys_FreeDirectoryList(base);

  int total = 0;
  int mods = 0;
  for (int i = 0; i < folders->count; i++) {
    const char* name = folders->names[i];
    if (!Y_CompareNoCase(name, BASEGAME) || name[0] == '.') {
      continue;
    }
    if (!FolderHasPaks(fs_basepath->valueText, name) && !FolderHasPaks(fs_homepath->valueText, name)) {
      continue;
    }
    char description[MOD_DESCRIPTION_SIZE + 1];
    ModDescription(name, description);
    const int nameLength = static_cast<int>(strlen(name));
    const int descriptionLength = static_cast<int>(strlen(description));
    if (total + nameLength + descriptionLength + 4 >= size) {
      break;
    }
    memcpy(buffer + total, name, static_cast<size_t>(nameLength) + 1);
    total += nameLength + 1;
    memcpy(buffer + total, description, static_cast<size_t>(descriptionLength) + 1);
    total += descriptionLength + 1;
    mods++;
  }
  for (int i = 0; i < folders->count; i++) Z_Free(folders->names[i]);
  Z_Free(folders);
  return mods;
}

void FS_SortNames(char** names, int count) {
  if (names && count > 1) {
    std::stable_sort(names, names + count, [](const char* a, const char* b) { return FS_PathOrder(a, b) < 0; });
  }
}

void FS_CompleteFileName(const char* folder, const char* extension, bool stripExtension,
                         void (*callback)(const char* name)) {
  int count = 0;
  char** names = FS_ListFiltered(folder, extension, nullptr, &count);
  FS_SortNames(names, count);
  for (int i = 0; i < count; i++) {
    char name[MAX_STRING_CHARS];
    Y_strncpyz(name, names[i], sizeof(name));
    for (char* p = name; *p; p++) {
      if (*p == '\\' || *p == ':') {
        *p = '/';
      }
    }
    if (stripExtension) {
      StripExtension(name);
    }
    callback(name);
  }
  FS_ReleaseFileList(names);
}
