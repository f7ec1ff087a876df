// Bounded text, comparisons with the engine's case folding, formatting and path helpers.
#include "text.h"

#include <fnmatch.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "common/print.h"

// Copies, compares and formats text in bounded buffers and takes paths apart. Y_strcat and
// Com_sprintf both finish in Y_strncpyz, which cuts a text that does not fit, terminates the
// result and raises a fatal error for a null pointer or a size below 1. The formatters work in
// static buffers, so calls from several threads must not overlap.
void Y_strncpyz(char* dest, const char* src, int size) {
  if (!dest) {
    Com_RaiseError(ERRC_FATAL, "Y_strncpyz: NULL dest");
  }
  if (!src) {
    Com_RaiseError(ERRC_FATAL, "Y_strncpyz: NULL src");
  }
  if (size < 1) {
    Com_RaiseError(ERRC_FATAL, "Y_strncpyz: destsize < 1");
  }
  strncpy(dest, src, static_cast<size_t>(size - 1));
  dest[size - 1] = '\0';
}

void Y_strcat(char* dest, int size, const char* src) {
  const int len = static_cast<int>(strlen(dest));
  if (len >= size) {
    Com_RaiseError(ERRC_FATAL, "Y_strcat: already overflowed");
  }
  // With size 8 and "abcde" in dest, 3 bytes remain: two more characters and the terminator.
  Y_strncpyz(dest + len, src, size - len);
}

namespace {

int FoldUpper(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

int CompareImpl(const char* a, const char* b, int n, bool fold) {
  // Null sorts before any text and equals another null. Y_CompareNoCase differs: it answers -1 if
  // either is null, even both.
  if (!a) {
    return b ? -1 : 0;
  }
  if (!b) {
    return 1;
  }
  for (int i = 0; i < n; i++) {
    // Read as signed, bytes above 127 are negative and sort before all ASCII characters.
    int ca = static_cast<signed char>(a[i]);
    int cb = static_cast<signed char>(b[i]);
    if (fold) {
      ca = FoldUpper(ca);
      cb = FoldUpper(cb);
    }
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
    if (!ca) {
      break;
    }
  }
  return 0;
}

}  // namespace

int Y_CompareNoCaseN(const char* a, const char* b, int n) { return CompareImpl(a, b, n, true); }
int Y_CompareN(const char* a, const char* b, int n) { return CompareImpl(a, b, n, false); }
int Y_CompareNoCase(const char* a, const char* b) {
  if (!a || !b) {
    return -1;
  }
  return Y_CompareNoCaseN(a, b, 99999);
}

void Com_sprintf(char* dest, int size, const char* format, ...) {
  // The text is built here before dest is touched, so dest may itself be one of the arguments.
  static char big[32000];
  va_list args;
  va_start(args, format);
  const int len = vsnprintf(big, sizeof(big), format, args);
  va_end(args);
  if (len >= static_cast<int>(sizeof(big))) {
    Com_RaiseError(ERRC_FATAL, "Com_sprintf: overflowed bigbuffer");
  }
  if (len >= size) {
    Com_Print("Com_sprintf: overflow of %i in %i\n", len, size);
  }
  Y_strncpyz(dest, big, size);
}

const char* Com_TempFormat(const char* format, ...) {
  // Two buffers used in turn keep a result intact through one further call; the call after that
  // overwrites it.
  static char buffers[2][32000];
  static int next = 0;
  char* buffer = buffers[next];
  next ^= 1;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffers[0]), format, args);
  va_end(args);
  return buffer;
}

bool Com_WildcardMatchPath(const char* pattern, const char* text, bool caseSensitive) {
  // Without FNM_PATHNAME a star also matches slashes, so "*.cfg" matches "a/b.cfg".
  return fnmatch(pattern, text, caseSensitive ? 0 : FNM_CASEFOLD) == 0;
}

const char* Com_PathExtension(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* start = slash ? slash + 1 : path;
  const char* dot = strrchr(start, '.');
  // Only a dot after the last slash counts, and not one that opens the whole path: "a.b/c" and
  // ".cfg" both give the empty text at the path's end.
  if (!dot || dot == path) {
    return path + strlen(path);
  }
  return dot + 1;
}

void Com_EnsureExtension(char* path, int size, const char* extension) {
  const char* slash = strrchr(path, '/');
  const char* dot = strrchr(slash ? slash + 1 : path, '.');
  if (dot && dot != path) {
    return;
  }
  char base[MAX_YPATH];
  Y_strncpyz(base, path, sizeof(base));
  // The extension is appended as given, so it must bring its own dot.
  Com_sprintf(path, size, "%s%s", base, extension);
}
