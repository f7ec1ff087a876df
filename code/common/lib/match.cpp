// Finding texts, the wildcard matcher of file lists and console completion, and the text
// hash that keys user commands on the wire.
#include <cctype>
#include <cstring>
#include <initializer_list>

#include "common/lib/text.h"

namespace {

int Upper(char c) { return toupper(static_cast<unsigned char>(c)); }

bool SameChar(char a, char b, bool caseSensitive) { return caseSensitive ? a == b : Upper(a) == Upper(b); }

// The first place in text where the length characters of run occur, or null.
const char* FindRun(const char* text, const char* run, size_t length, bool caseSensitive) {
  const size_t textLength = strlen(text);
  if (length > textLength) {
    return nullptr;
  }
  for (size_t i = 0; i + length <= textLength; i++) {
    size_t j = 0;
    while (j < length && SameChar(text[i + j], run[j], caseSensitive)) {
      j++;
    }
    if (j == length) {
      return text + i;
    }
  }
  return nullptr;
}

// One member character of a set: "]]" stands for ']'. Returns the filter characters used.
int ReadSetChar(const char* p, char* c) {
  if (p[0] == ']' && p[1] == ']') {
    *c = ']';
    return 2;
  }
  *c = p[0];
  return 1;
}

bool InRange(char c, char low, char high, bool caseSensitive) {
  if (caseSensitive) {
    const auto u = static_cast<unsigned char>(c);
    return u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high);
  }
  return Upper(c) >= Upper(low) && Upper(c) <= Upper(high);
}

// Matches the set that starts at filter (just after its '[') against c. Sets *end to the
// filter character after the set's closing ']' (or to the end of the filter).
bool MatchSet(const char* filter, char c, bool caseSensitive, const char** end) {
  bool found = false;
  const char* f = filter;
  while (*f && !(f[0] == ']' && f[1] != ']')) {
    char low;
    const char* after = f + ReadSetChar(f, &low);
    // "x-y" is a range when y exists and is not the set's closing ']'.
    if (after[0] == '-' && after[1] && (after[1] != ']' || after[2] == ']')) {
      char high;
      const int used = ReadSetChar(after + 1, &high);
      found = found || InRange(c, low, high, caseSensitive);
      f = after + 1 + used;
    } else {
      found = found || SameChar(c, low, caseSensitive);
      f = after;
    }
  }
  *end = *f ? f + 1 : f;
  return found;
}

}  // namespace

const char* Com_FindSubText(const char* text, const char* find, bool caseSensitive) {
  return FindRun(text, find, strlen(find), caseSensitive);
}

bool Com_WildcardMatch(const char* filter, const char* name, bool caseSensitive) {
  while (*filter) {
    if (*filter == '*') {
      filter++;
      const size_t run = strcspn(filter, "*?");
      if (run) {
        const char* found = FindRun(name, filter, run, caseSensitive);
        if (!found) {
          return false;
        }
        name = found + run;
        filter += run;
      }
      continue;
    }
    // Every other filter element takes one name character, which must be there.
    if (!*name) {
      return false;
    }
    if (*filter == '?') {
      filter++;
    } else if (*filter == '[') {
      filter += filter[1] == '[' ? 2 : 1;
      if (!MatchSet(filter, *name, caseSensitive, &filter)) {
        return false;
      }
    } else {
      if (!SameChar(*filter, *name, caseSensitive)) {
        return false;
      }
      filter++;
    }
    name++;
  }
  return true;
}

bool Com_WildcardMatchPath(const char* filter, const char* name, bool caseSensitive) {
  char filterPath[MAX_YPATH];
  char namePath[MAX_YPATH];
  Y_strncpyz(filterPath, filter, sizeof(filterPath));
  Y_strncpyz(namePath, name, sizeof(namePath));
  for (char* text : {filterPath, namePath}) {
    for (char* p = text; *p; p++) {
      if (*p == ':' || *p == '\\') {
        *p = '/';
      }
    }
  }
  return Com_WildcardMatch(filterPath, namePath, caseSensitive);
}

int Com_HashText(const char* text, int n) {
  // Characters count as signed: peers compute the same sum from the same bytes.
  uint32_t sum = 0;
  for (int i = 0; i < n && text[i]; i++) {
    sum += static_cast<uint32_t>(i + 119) * static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
  }
  const auto hash = static_cast<int32_t>(sum);
  return hash ^ (hash >> 10) ^ (hash >> 20);
}
