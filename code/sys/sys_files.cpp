// Directory listings for the filesystem: plain listings by extension or of folders, sorted
// in descending byte order, and filtered listings that walk a tree.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <strings.h>

#include "sys/sys.h"
#include "sys/sys_local.h"

namespace {

constexpr int MAX_FOUND_FILES = 4095;

bool IsFolder(const char* folder, const dirent* entry) {
  if (entry->d_type == DT_DIR) {
    return true;
  }
  // Some filesystems report no type, and a link reports only itself. Both go on to stat, which
  // follows links, so a link to a folder counts as a folder.
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
    return false;
  }
  char path[MAX_OSPATH * 2];
  Sys_FormatBounded(path, sizeof(path), "%s/%s", folder, entry->d_name);
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Compares the bare end of the name, ignoring case: "cfg" accepts "mycfg" as well as "my.cfg", and
// an empty extension accepts every name.
bool HasExtension(const char* name, const char* extension) {
  const size_t nameLen = strlen(name);
  const size_t extLen = strlen(extension);
  return nameLen >= extLen && strcasecmp(name + nameLen - extLen, extension) == 0;
}

// True when a sorts after b. Names equal over the shorter length order by length, so the
// result does not depend on the order the folder was read in.
bool NameAfter(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    if (*a != *b) {
      return static_cast<unsigned char>(*a) > static_cast<unsigned char>(*b);
    }
  }
  // Equal names give false; the sort in Sys_ListDirectory would otherwise swap them forever.
  return *a != '\0';
}

// Walks depth first: base stays fixed while subFolder grows, and list and count are shared by all
// levels. A folder that cannot be opened adds nothing.
void CollectMatchingFiles(const char* base, const char* subFolder, const char* filter, char** list, int* count) {
  if (*count > MAX_FOUND_FILES - 1) {
    return;
  }
  char search[MAX_OSPATH * 2];
  if (subFolder[0]) {
    Sys_FormatBounded(search, sizeof(search), "%s/%s", base, subFolder);
  } else {
    Sys_FormatBounded(search, sizeof(search), "%s", base);
  }
  DIR* dir = opendir(search);
  if (!dir) {
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    // Entering "." or ".." would walk the same folders again.
    if (IsFolder(search, entry) && strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) {
      char deeper[MAX_OSPATH * 2];
      if (subFolder[0]) {
        Sys_FormatBounded(deeper, sizeof(deeper), "%s/%s", subFolder, entry->d_name);
      } else {
        Sys_FormatBounded(deeper, sizeof(deeper), "%s", entry->d_name);
      }
      CollectMatchingFiles(base, deeper, filter, list, count);
    }
    // The deeper call may have filled the list.
    if (*count > MAX_FOUND_FILES - 1) {
      break;
    }
    char relative[MAX_OSPATH * 2];
    // With an empty subFolder the path starts with a slash, so the filter sees "/a.cfg" at the top
    // but "maps/a.cfg" one level down.
    Sys_FormatBounded(relative, sizeof(relative), "%s/%s", subFolder, entry->d_name);
    if (sys_hooks.matchPath && sys_hooks.matchPath(filter, relative)) {
      list[(*count)++] = Sys_CopyText(relative);
    }
  }
  closedir(dir);
}

}  // namespace

char** Sys_ListDirectory(const char* folder, const char* extension, const char* filter, int* count, bool wantFolders) {
  char* found[MAX_FOUND_FILES + 1];
  int n = 0;

  // A filtered listing ignores extension and wantFolders.
  if (filter) {
    CollectMatchingFiles(folder, "", filter, found, &n);
  } else {
    if (!extension) {
      extension = "";
    }
    if (!strcmp(extension, "/")) {
      extension = "";
      wantFolders = true;
    }
    if (DIR* dir = opendir(folder)) {
      while (const dirent* entry = readdir(dir)) {
        // A listing of folders with no extension also holds "." and "..".
        if (IsFolder(folder, entry) != wantFolders || !HasExtension(entry->d_name, extension)) {
          continue;
        }
        found[n++] = Sys_CopyText(entry->d_name);
        if (n == MAX_FOUND_FILES) {
          break;
        }
      }
      closedir(dir);
    }
  }

  *count = n;
  // An empty result is null with a count of 0, which Sys_FreeDirectoryList accepts.
  if (n == 0) {
    return nullptr;
  }
  auto** list = static_cast<char**>(Sys_AllocateBlock((n + 1) * sizeof(char*)));
  memcpy(list, found, n * sizeof(char*));
  // Sys_FreeDirectoryList finds the end by this null.
  list[n] = nullptr;

  if (!filter) {
    // Passes repeat until one makes no swap: a, c, b becomes c, a, b and then c, b, a in the first
    // pass, and the second ends it. Filtered lists keep the order of the walk.
    bool swapped = true;
    while (swapped) {
      swapped = false;
      for (int i = 1; i < n; i++) {
        if (NameAfter(list[i], list[i - 1])) {
          char* held = list[i - 1];
          list[i - 1] = list[i];
          list[i] = held;
          swapped = true;
        }
      }
    }
  }
  return list;
}

void Sys_FreeDirectoryList(char** list) {
  if (!list) {
    return;
  }
  for (char** p = list; *p; p++) {
    Sys_ReleaseBlock(*p);
  }
  Sys_ReleaseBlock(list);
}
