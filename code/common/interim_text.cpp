// Text helpers used before the shared text and info-string library provides them.
// (Interim: see interim_text.h.)
#include "interim_text.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "common/error.h"
#include "common/print.h"
#include "common/text.h"

namespace {

// Matches names against wildcard filters, shortens long text, skips separated fields and edits
// info strings, which are chains of \key\value pairs. A filter is walked left to right along with
// the name, with the text after '*' handed to a search and sets to MatchSet. Both info setters
// share one routine that edits a copy before writing back. Case is ignored by folding both sides
// to upper case.
int Fold(int c, bool caseSensitive) { return caseSensitive ? c : toupper(static_cast<unsigned char>(c)); }

const char* FindSubText(const char* text, const char* find, bool caseSensitive) {
  const size_t length = strlen(find);
  for (; *text; text++) {
    size_t i = 0;
    while (i < length && text[i] && Fold(text[i], caseSensitive) == Fold(find[i], caseSensitive)) {
      i++;
    }
    if (i == length) {
      return text;
    }
  }
  return nullptr;
}

// Matches one name character against the set that starts after '['; moves the filter
// past the closing ']'.
bool MatchSet(const char** filterCursor, int c, bool caseSensitive) {
  const char* f = *filterCursor;
  if (*f == '[') {
    f++;
  }
  c = Fold(c, caseSensitive);
  bool found = false;
  // A ']' ends the set unless it is doubled: in "a]]b]" the members are 'a', ']' and 'b'.
  while (*f && (*f != ']' || f[1] == ']')) {
    int low = *f;
    int step = 1;
    if (f[0] == ']') {
      step = 2;
    }
    int high = low;
    // A '-' makes a range only with an end after it: "a-z]" spans 'a' to 'z' and advances by 3,
    // while in "a-]" the '-' is an ordinary member.
    if (f[step] == '-' && f[step + 1] && (f[step + 1] != ']' || f[step + 2] == ']')) {
      high = f[step + 1];
      step += f[step + 1] == ']' ? 3 : 2;
    }
    if (c >= Fold(low, caseSensitive) && c <= Fold(high, caseSensitive)) {
      found = true;
    }
    f += step;
  }
  if (*f == ']') {
    f++;
  }
  *filterCursor = f;
  return found;
}

bool IsForbiddenInfoChar(const char* text, char c) { return text && strchr(text, c); }

void RemoveInfoKey(char* info, const char* key) {
  if (strchr(key, '\\')) {
    return;
  }
  char* s = info;
  while (*s) {
    char* pairStart = s;
    if (*s == '\\') {
      s++;
    }
    const char* keyStart = s;
    while (*s && *s != '\\') {
      s++;
    }
    const size_t keyLength = static_cast<size_t>(s - keyStart);
    if (!*s) {
      return;
    }
    s++;
    while (*s && *s != '\\') {
      s++;
    }
    // The length test keeps key "ab" from matching "abc". The move closes the gap, terminator
    // included: removing a from \a\1\b\2 leaves \b\2.
    if (keyLength == strlen(key) && !strncmp(keyStart, key, keyLength)) {
      memmove(pairStart, s, strlen(s) + 1);
      return;
    }
  }
}

void SetInfoPair(char* info, const char* key, const char* value, int limit, bool append, const char* oversize,
                 const char* exceeded) {
  if (static_cast<int>(strlen(info)) > limit) {
    Com_RaiseError(ERRC_DROP, "%s", oversize);
  }
  const char* shown = value ? value : "";
  for (const char c : {'\\', ';', '"'}) {
    if (IsForbiddenInfoChar(key, c) || IsForbiddenInfoChar(shown, c)) {
      Com_Print("^3Can't use keys or values with a '%c': %s = %s\n", c, key, shown);
      return;
    }
  }
  // Edits go to this copy, so the early return below leaves info as it was. It is static and
  // shared by all calls, so two must not overlap.
  static char work[BIG_INFO_STRING];
  Y_strncpyz(work, info, sizeof(work));
  RemoveInfoKey(work, key);
  // With an empty or null value the call only removes the key.
  if (shown[0]) {
    char pair[BIG_INFO_STRING];
    Com_sprintf(pair, limit + 1, "\\%s\\%s", key, shown);
    const int used = static_cast<int>(strlen(work));
    const int length = static_cast<int>(strlen(pair));
    if (used + length > limit) {
      // The old pair stays: a set that does not fit changes nothing.
      Com_Print("%s", exceeded);
      return;
    }
    if (append) {
      memcpy(work + used, pair, static_cast<size_t>(length) + 1);
    } else {
      // Setting a to 3 in \a\1\b\2 gives \a\3\b\2 here and \b\2\a\3 in the append branch. The old
      // pairs move up first, with their terminator, to make room.
      memmove(work + length, work, static_cast<size_t>(used) + 1);
      memcpy(work, pair, static_cast<size_t>(length));
    }
  }
  memcpy(info, work, strlen(work) + 1);
}

}  // namespace

bool Interim_WildcardMatch(const char* filter, const char* name, bool caseSensitive) {
  while (*filter) {
    if (*filter == '*') {
      filter++;
      char run[MAX_STRING_CHARS];
      int length = 0;
      while (*filter && *filter != '*' && *filter != '?' && length < MAX_STRING_CHARS - 1) {
        run[length++] = *filter++;
      }
      run[length] = '\0';
      // The text after '*' is taken at its first place in the rest of the name, with no
      // backtracking; a trailing '*' has no text to look for.
      if (length) {
        const char* found = FindSubText(name, run, caseSensitive);
        if (!found) {
          return false;
        }
        name = found + length;
      }
    } else if (*filter == '?') {
      if (!*name) {
        return false;
      }
      filter++;
      name++;
    } else if (*filter == '[') {
      filter++;
      if (!*name || !MatchSet(&filter, *name, caseSensitive)) {
        return false;
      }
      name++;
    } else {
      if (Fold(*filter, caseSensitive) != Fold(*name, caseSensitive)) {
        return false;
      }
      filter++;
      name++;
    }
  }
  return true;
}

void Interim_TruncateMiddle(char* dest, const char* src) {
  constexpr int FIELD = 64;
  const int length = static_cast<int>(strlen(src));
  if (length <= FIELD) {
    Y_strncpyz(dest, src, FIELD);
    return;
  }
  // 28 + 5 + 29 = 62 characters, with the terminator at index 62, fit the 64 bytes that dest must
  // have.
  memcpy(dest, src, 28);
  memcpy(dest + 28, " ... ", 5);
  memcpy(dest + 33, src + length - 29, 29);
  dest[62] = '\0';
}

const char* Interim_SkipSeparatedFields(const char* text, int n, const char* set) {
  const char* p = text;
  int runs = 0;
  while (*p) {
    if (!strchr(set, *p)) {
      p++;
      continue;
    }
    while (*p && strchr(set, *p)) {
      p++;
    }
    // With a space as the set and n = 2, "a  b c" gives "c", since adjoining separators count as
    // one run. Fewer than n runs give back the whole text.
    if (++runs == n) {
      return p;
    }
  }
  return text;
}

void Interim_InfoSetValueForKey(char* info, const char* key, const char* value) {
  SetInfoPair(info, key, value, MAX_INFO_STRING - 1, false, "Info_SetValueForKey: oversize infostring",
              "Info string length exceeded\n");
}

void Interim_InfoSetBigValueForKey(char* info, const char* key, const char* value) {
  SetInfoPair(info, key, value, BIG_INFO_STRING - 1, true, "Info_SetValueForKey: oversize infostring",
              "BIG Info string length exceeded\n");
}
