// Bounded copies, comparisons with the engine's a..z case folding, colour escapes and
// formatting into bounded and temporary buffers.
#include "common/lib/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "common/print.h"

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
  // Like strncpy, the rest of the buffer is zero-filled; memmove keeps overlapping
  // copies (a text moved within its own buffer) well defined.
  const size_t capacity = static_cast<size_t>(size) - 1;
  // Reads at most size - 1 characters of src, so a longer text is cut silently: size 4 and
  // "abcdef" give "abc" and a terminator.
  const size_t length = strnlen(src, capacity);
  memmove(dest, src, length);
  memset(dest + length, 0, static_cast<size_t>(size) - length);
}

void Y_strcat(char* dest, int size, const char* src) {
  // size is that of the whole buffer, not the room left. The search stops there, so a buffer
  // without a terminator gives held == size and is refused below.
  const size_t held = size > 0 ? strnlen(dest, static_cast<size_t>(size)) : 0;
  if (static_cast<int>(held) >= size) {
    Com_RaiseError(ERRC_FATAL, "Y_strcat: already overflowed");
  }
  Y_strncpyz(dest + held, src, size - static_cast<int>(held));
}

namespace {

// Folding upwards affects order as well as equality: '_' lies between 'Z' and 'a', so it sorts
// after every letter in the case-blind comparisons.
int FoldUpper(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

int CompareBounded(const char* a, const char* b, int n, bool fold) {
  // Null sorts before any text, and two nulls are equal.
  if (!a) {
    return b ? -1 : 0;
  }
  if (!b) {
    return 1;
  }
  for (int i = 0; i < n; i++) {
    // The explicit sign fixes the order on every platform: bytes above 127 sort before ASCII.
    int ca = static_cast<signed char>(a[i]);
    int cb = static_cast<signed char>(b[i]);
    if (fold) {
      ca = FoldUpper(ca);
      cb = FoldUpper(cb);
    }
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
    // Both characters are equal at this point, so a zero means both texts ended together and
    // nothing past them may be read.
    if (!ca) {
      break;
    }
  }
  return 0;
}

}  // namespace

int Y_CompareNoCaseN(const char* a, const char* b, int n) { return CompareBounded(a, b, n, true); }

int Y_CompareN(const char* a, const char* b, int n) { return CompareBounded(a, b, n, false); }

int Y_CompareNoCase(const char* a, const char* b) {
  // Unlike the bounded forms, a null on either side gives -1, even when both are null, so null
  // never compares as equal.
  if (!a || !b) {
    return -1;
  }
  return Y_CompareNoCaseN(a, b, 99999);
}

char* Y_ToLower(char* text) {
  // tolower follows the C locale, unlike FoldUpper, and needs the unsigned cast because negative
  // char values are undefined for it.
  for (char* p = text; *p; p++) {
    *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  }
  return text;
}

char* Y_ToUpper(char* text) {
  for (char* p = text; *p; p++) {
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  }
  return text;
}

const char* Y_FindNoCase(const char* text, const char* find) {
  if (!text || !find) {
    return nullptr;
  }
  const size_t length = strlen(find);
  for (const char* p = text;; p++) {
    // Comparing before testing for the end lets an empty find match at once, even in an empty
    // text.
    if (!Y_CompareNoCaseN(p, find, static_cast<int>(length))) {
      return p;
    }
    if (!*p) {
      return nullptr;
    }
  }
}

const char* Y_FindLastChar(const char* text, int c) { return strrchr(text, c); }

int Y_CharCount(const char* text, int c) {
  int count = 0;
  for (const char* p = text; *p; p++) {
    if (*p == static_cast<char>(c)) {
      count++;
    }
  }
  return count;
}

bool Y_IsLower(int c) { return c >= 'a' && c <= 'z'; }
bool Y_IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool Y_IsAlpha(int c) { return Y_IsLower(c) || Y_IsUpper(c); }
bool Y_IsPrintable(int c) { return c >= ' ' && c <= '~'; }

// p[1] is read only after a '^', so it is at worst the terminator. In "^^1" the first '^' is plain
// text and the second starts an escape.
bool Y_IsColorEscape(const char* p) { return p[0] == '^' && (Y_IsAlpha(p[1]) || (p[1] >= '0' && p[1] <= '9')); }

int Y_PrintableLength(const char* text) {
  if (!text) {
    return 0;
  }
  int length = 0;
  for (const char* p = text; *p;) {
    if (Y_IsColorEscape(p)) {
      p += 2;
      continue;
    }
    length++;
    p++;
  }
  return length;
}

// Works in place, as out never overtakes in. Characters outside ' '..'~', such as tabs and
// newlines, go as well: "^1Red^7!" becomes "Red!".
char* Y_StripColorCodes(char* text) {
  char* out = text;
  for (const char* in = text; *in;) {
    if (Y_IsColorEscape(in)) {
      in += 2;
      continue;
    }
    if (Y_IsPrintable(*in)) {
      *out++ = *in;
    }
    in++;
  }
  *out = '\0';
  return text;
}

void Com_sprintf(char* dest, int size, const char* format, ...) {
  // Formatting into a separate buffer first lets dest itself be one of the arguments.
  char work[FORMAT_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(work, sizeof(work), format, args);
  va_end(args);
  if (length < 0) {
    work[0] = '\0';
  }
  if (length >= FORMAT_BUFFER_SIZE) {
    Com_RaiseError(ERRC_FATAL, "Com_sprintf: overflowed bigbuffer");
  }
  // Too long for dest is only reported, and the copy below cuts the text; too long for the work
  // buffer is fatal above.
  if (length >= size) {
    Com_Print("Com_sprintf: overflow of %i in %i\n", length, size);
  }
  Y_strncpyz(dest, work, size);
}

const char* Com_TempFormat(const char* format, ...) {
  static char buffers[2][FORMAT_BUFFER_SIZE];
  static int next = 0;
  char* buffer = buffers[next];
  // Alternating the buffers lets two results serve in one expression; output beyond a buffer is
  // cut by vsnprintf.
  next ^= 1;
  va_list args;
  va_start(args, format);
  if (vsnprintf(buffer, FORMAT_BUFFER_SIZE, format, args) < 0) {
    buffer[0] = '\0';
  }
  va_end(args);
  return buffer;
}

void Com_TruncateMiddle(char* dest, const char* src) {
  constexpr size_t HEAD = 28;
  constexpr size_t TAIL = 29;
  constexpr char MIDDLE[] = " ... ";
  // Null pointers take this branch too, leaving Y_strncpyz to raise the error.
  if (!dest || !src || strlen(src) <= static_cast<size_t>(TRUNCATED_FIELD_SIZE)) {
    Y_strncpyz(dest, src, TRUNCATED_FIELD_SIZE);
    return;
  }
  const size_t length = strlen(src);
  memcpy(dest, src, HEAD);
  memcpy(dest + HEAD, MIDDLE, sizeof(MIDDLE) - 1);
  // 28 + 5 + 29 characters and the terminator fill 63 of the 64 bytes. A 100-character text keeps
  // characters 0 to 27 and 71 to 99. These memcpy calls need src and dest not to overlap.
  memcpy(dest + HEAD + sizeof(MIDDLE) - 1, src + length - TAIL, TAIL);
  dest[HEAD + sizeof(MIDDLE) - 1 + TAIL] = '\0';
}
