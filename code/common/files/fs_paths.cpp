// Operating-system paths under the home and base roots, folder creation, and the name
// checks and comparisons that every other part of the filesystem applies.
#include <sys/stat.h>

#include <cstring>

#include "common/cvar.h"
#include "common/error.h"
#include "common/files/fs_local.h"
#include "common/print.h"
#include "common/lib/text.h"

fsmount_t* fs_searchList;
char fs_currentGame[FS_NAME_SIZE];
cvarrec_t* fs_debug;
cvarrec_t* fs_basepath;
cvarrec_t* fs_basegame;
cvarrec_t* fs_homepath;
cvarrec_t* fs_gamedir;

namespace {

int FoldForPath(int c) {
  if (c >= 'a' && c <= 'z') {
    return c - ('a' - 'A');
  }
  if (c == '\\' || c == ':') {
    return '/';
  }
  return c;
}

// Puts count bytes of text after the used bytes of out, as far as they fit with room for
// the terminator (out holds capacity bytes).
void AppendCut(char* out, size_t capacity, size_t* used, const char* text, size_t count) {
  const size_t room = capacity - 1 - *used;
  const size_t taken = count < room ? count : room;
  memcpy(out + *used, text, taken);
  *used += taken;
}

// game and name joined as "/game/name" with '/' for every separator, then put after base;
// whatever does not fit is cut off, and then the result is false. Every lookup builds paths,
// so this copies instead of formatting.
bool JoinPath(char* out, int size, const char* base, const char* game, const char* name) {
  if (size <= 0) {
    return false;
  }
  char tail[FS_NAME_SIZE];
  const size_t gameLength = strlen(game);
  const size_t nameLength = strlen(name);
  size_t tailUsed = 0;
  AppendCut(tail, sizeof(tail), &tailUsed, "/", 1);
  AppendCut(tail, sizeof(tail), &tailUsed, game, gameLength);
  AppendCut(tail, sizeof(tail), &tailUsed, "/", 1);
  AppendCut(tail, sizeof(tail), &tailUsed, name, nameLength);
  for (size_t i = 0; i < tailUsed; i++) {
    if (tail[i] == '\\') {
      tail[i] = '/';
    }
  }
  const size_t baseLength = strlen(base);
  size_t used = 0;
  AppendCut(out, static_cast<size_t>(size), &used, base, baseLength);
  AppendCut(out, static_cast<size_t>(size), &used, tail, tailUsed);
  out[used] = '\0';
  return 2 + gameLength + nameLength < sizeof(tail) && baseLength + tailUsed < static_cast<size_t>(size);
}

}  // namespace

bool FS_IsRunning() { return fs_searchList != nullptr; }

void FS_CheckRunning() {
  if (!fs_searchList) {
    Com_RaiseError(ERRC_FATAL, "Filesystem call made without initialization\n");
  }
}

bool FS_DebugOn() { return fs_debug && fs_debug->valueInt; }

namespace {

const char* CurrentGame() { return fs_currentGame[0] ? fs_currentGame : BASEGAME; }

}  // namespace

const char* FS_GameFolder() {
  const char* game = Cvar_ReadString("fs_game");
  return game[0] && FS_IsPlainName(game) ? game : CurrentGame();
}

bool FS_BuildOSPath(char* out, int size, const char* base, const char* game, const char* name) {
  return JoinPath(out, size, base, game && game[0] ? game : CurrentGame(), name);
}

bool FS_BuildRootPath(char* out, int size, const char* base, const char* name) {
  if (!JoinPath(out, size, base, name, "")) {
    return false;
  }
  const size_t length = strlen(out);
  if (length && out[length - 1] == '/') {
    out[length - 1] = '\0';
  }
  return true;
}

const char* FS_MakeOSPath(const char* base, const char* game, const char* name) {
  static char paths[2][FS_NAME_SIZE];
  static int next;
  char* path = paths[next];
  next ^= 1;
  if (!FS_BuildOSPath(path, FS_NAME_SIZE, base, game, name)) {
    Com_Print("FS_MakeOSPath: path cut to %d characters: %s\n", FS_NAME_SIZE - 1, path);
  }
  return path;
}

int FS_EnsurePath(const char* osPath) {
  if (strstr(osPath, "..") || strstr(osPath, "::")) {
    Com_Print("WARNING: refusing to create relative path \"%s\"\n", osPath);
    return 1;
  }
  char partial[FS_NAME_SIZE];
  Y_strncpyz(partial, osPath, sizeof(partial));
  for (char* p = partial + 1; *p; p++) {
    if (*p == '/') {
      *p = '\0';
      mkdir(partial, 0777);  // an existing folder is no failure; the open that follows tells
      *p = '/';
    }
  }
  return 0;
}

int FS_PathsDiffer(const char* a, const char* b) { return FS_PathOrder(a, b) != 0; }

int FS_PathOrder(const char* a, const char* b) {
  for (;; a++, b++) {
    const int ca = FoldForPath(static_cast<unsigned char>(*a));
    const int cb = FoldForPath(static_cast<unsigned char>(*b));
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
    if (!ca) {
      return 0;
    }
  }
}

int FS_HasDotDotPath(const char* text) { return strstr(text, "../") || strstr(text, "..\\") ? 1 : 0; }

// One pass for both pairs: every lookup asks this first.
bool FS_HasUnsafePath(const char* name) {
  for (; name[0]; name++) {
    if (name[0] == name[1] && (name[0] == '.' || name[0] == ':')) {
      return true;
    }
  }
  return false;
}

bool FS_IsPlainName(const char* name) {
  if (!name || !name[0] || !strcmp(name, ".") || !strcmp(name, "..")) {
    return false;
  }
  if (strlen(name) >= FS_NAME_SIZE) {
    return false;
  }
  for (const char* p = name; *p; p++) {
    if (*p == '/' || *p == '\\' || *p == ':' || static_cast<unsigned char>(*p) < ' ') {
      return false;
    }
  }
  return true;
}

bool FS_EndsWithNoCase(const char* text, const char* suffix) {
  const size_t textLength = strlen(text);
  const size_t suffixLength = strlen(suffix);
  return textLength >= suffixLength && !Y_CompareNoCase(text + textLength - suffixLength, suffix);
}
