// OS services: the millisecond clock, secure random bytes, the login name, the per-user
// data folder, the memory test, path helpers, the standard-input wait and CPU features.
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sys/sys.h"
#include "sys/sys_local.h"

namespace {

// Cleared means the next Sys_ClockMsec call stores clockBase afresh; clockBase is not read for a
// result before that.
bool clockStarted = false;
timespec clockBase;

char userDataDir[MAX_OSPATH];
// Sys_LoginName, Sys_CurrentDir, Sys_PathParent and Sys_PathLeaf return pointers into these
// buffers, so a second call of the same function overwrites the first result; copy it to keep
// both.
char loginName[MAX_STRING_CHARS];
char currentDir[MAX_OSPATH];
char pathParent[MAX_OSPATH];
char pathLeaf[MAX_OSPATH];

bool ReadUrandom(unsigned char* out, size_t length) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  size_t got = 0;
  while (got < length) {
    const ssize_t n = read(fd, out + got, length - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero is end of file: without this exit the loop would spin forever.
    if (n <= 0) {
      close(fd);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

}  // namespace

void Sys_ResetForTests() {
  clockStarted = false;
  userDataDir[0] = '\0';
}

// Counts from the first call, which returns 0. The monotonic clock keeps changes of the wall-clock
// time out of the result.
int Sys_ClockMsec() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!clockStarted) {
    clockBase = now;
    clockStarted = true;
  }
  // The nanosecond part may be negative and still sums correctly: from 1.9 s to 3.1 s gives 2000 -
  // 800 = 1200.
  const long long ms = (now.tv_sec - clockBase.tv_sec) * 1000LL + (now.tv_nsec - clockBase.tv_nsec) / 1000000;
  return static_cast<int>(ms);
}

bool Sys_SecureRandom(void* buffer, int length) {
  if (length <= 0) {
    return true;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  const size_t want = static_cast<size_t>(length);
  while (got < want) {
    const ssize_t n = getrandom(out + got, want - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // Bytes already received stay; the fallback fills only the rest.
      return ReadUrandom(out + got, want - got);
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

const char* Sys_LoginName() {
  const passwd* entry = getpwuid(geteuid());
  // USER is consulted only when the account entry or its name is missing; an empty name from
  // either source becomes "player".
  const char* name = entry && entry->pw_name ? entry->pw_name : getenv("USER");
  Sys_CopyBounded(loginName, name && name[0] ? name : "player", sizeof(loginName));
  return loginName;
}

const char* Sys_UserDataDir() {
  if (userDataDir[0]) {
    return userDataDir;
  }
  char base[MAX_OSPATH];
  const char* xdg = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  // A relative XDG_DATA_HOME is ignored and HOME decides.
  if (xdg && xdg[0] == '/') {
    Sys_CopyBounded(base, xdg, sizeof(base));
  } else if (home && home[0]) {
    Sys_FormatBounded(base, sizeof(base), "%s/.local/share", home);
  } else {
    Sys_Print("Unable to detect the user data folder\n");
    return nullptr;
  }
  // Create the parents first: a fresh account may have no ~/.local/share yet.
  for (char* p = base + 1; *p; p++) {
    // Each slash is briefly turned into the end of the string, so "/home/a/.local/share" makes
    // "/home", "/home/a" and "/home/a/.local"; the call after the loop makes the last folder.
    // Results are ignored because existing parents fail with EEXIST.
    if (*p == '/') {
      *p = '\0';
      mkdir(base, 0700);
      *p = '/';
    }
  }
  mkdir(base, 0700);
  Sys_FormatBounded(userDataDir, sizeof(userDataDir), "%s/Kelvor", base);
  if (mkdir(userDataDir, 0700) != 0 && errno != EEXIST) {
    Sys_Print("Unable to create directory \"%s\"\n", userDataDir);
    return nullptr;
  }
  return userDataDir;
}

bool Sys_IsLowMemoryMachine() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) {
    return false;
  }
  // The limit is 96 MiB, inclusive: 24576 pages of 4096 bytes still count as low memory. Widening
  // before multiplying avoids overflow where long has 32 bits.
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize) <= 0x6000000ULL;
}

void Sys_RoundVector(vec3f_t v) {
  for (int i = 0; i < 3; i++) {
    // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
    // 4.
    v[i] = rintf(v[i]);
  }
}

const char* Sys_CurrentDir() {
  if (!getcwd(currentDir, sizeof(currentDir))) {
    currentDir[0] = '\0';
  }
  return currentDir;
}

const char* Sys_PathParent(const char* path) {
  Sys_CopyBounded(pathParent, path, sizeof(pathParent));
  char* last = strrchr(pathParent, '/');
  // "/usr/lib" gives "/usr", while "/usr" and "usr" both give an empty string.
  if (!last || last == pathParent) {
    pathParent[0] = '\0';
  } else {
    *last = '\0';
  }
  return pathParent;
}

const char* Sys_PathLeaf(const char* path) {
  Sys_CopyBounded(pathLeaf, path, sizeof(pathLeaf));
  size_t len = strlen(pathLeaf);
  // Trailing slashes go first, so "/a/b//" gives "b"; "/" leaves an empty string.
  while (len > 0 && pathLeaf[len - 1] == '/') {
    pathLeaf[--len] = '\0';
  }
  const char* last = strrchr(pathLeaf, '/');
  return last ? last + 1 : pathLeaf;
}

int Sys_FileModTime(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) {
    return -1;
  }
  return static_cast<int>(info.st_mtime);
}

// Returns 1 when input, a hang-up or an error is pending, 0 on timeout and -1 on failure,
// including a signal's interruption. A negative msec waits without limit.
int Sys_WaitForStdin(int msec) {
  pollfd fd = {STDIN_FILENO, POLLIN, 0};
  return poll(&fd, 1, msec < 0 ? -1 : msec);
}

int Sys_CpuFeatureBits() {
  int bits = 0;
  if (SDL_HasRDTSC()) bits |= 1;
  if (SDL_HasMMX()) bits |= 2;
  if (SDL_HasMMXExt()) bits |= 4;
  if (SDL_Has3DNow()) bits |= 8;
  if (SDL_Has3DNowExt()) bits |= 16;
  if (SDL_HasSSE()) bits |= 32;
  if (SDL_HasSSE2()) bits |= 64;
  if (SDL_HasAltiVec()) bits |= 128;
  return bits;
}

void Sys_Sleep(int msec) {
  // A negative value cast to Uint32 would become a delay of weeks.
  if (msec > 0) {
    SDL_Delay(static_cast<Uint32>(msec));
  }
}
