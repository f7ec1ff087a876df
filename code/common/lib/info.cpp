// Readers and writers of info strings. Info strings come from peers (user info, server
// info, status answers), so every reader stays within the text and its output buffers.
#include "common/lib/info.h"

#include <cstring>

#include "common/error.h"
#include "common/print.h"
#include "common/lib/text.h"

namespace {

// Characters a key or value may not hold: the separator, the command separator, the quote
// that would end a command argument, and line breaks that would end a command line.
constexpr char FORBIDDEN[] = {'\\', ';', '"', '\n', '\r'};

// Copies the text up to the next backslash or the end into out (cut to size - 1) and
// returns where it stopped.
const char* CopyField(const char* s, char* out, int size) {
  const char* end = s + strcspn(s, "\\");
  if (size > 0) {
    const size_t keep = static_cast<size_t>(end - s) < static_cast<size_t>(size - 1) ? static_cast<size_t>(end - s)
                                                                                    : static_cast<size_t>(size - 1);
    memcpy(out, s, keep);
    out[keep] = '\0';
  }
  return end;
}

void RemovePair(char* info, const char* key) {
  if (strchr(key, '\\')) {
    return;
  }
  const size_t keyLength = strlen(key);
  char* s = info;
  for (;;) {
    char* start = s;
    if (*s == '\\') {
      s++;
    }
    const char* pairKey = s;
    s += strcspn(s, "\\");
    if (!*s) {
      return;
    }
    const size_t pairKeyLength = static_cast<size_t>(s - pairKey);
    s++;
    s += strcspn(s, "\\");
    if (pairKeyLength == keyLength && !strncmp(pairKey, key, keyLength)) {
      memmove(start, s, strlen(s) + 1);
      return;
    }
    if (!*s) {
      return;
    }
  }
}

void SetPair(char* info, const char* key, const char* value, size_t limit, bool append, const char* tooLong) {
  if (strlen(info) >= limit) {
    Com_RaiseError(ERRC_DROP, "Info_SetValueForKey: oversize infostring");
  }
  if (!value) {
    value = "";
  }
  for (char c : FORBIDDEN) {
    if (strchr(key, c) || strchr(value, c)) {
      Com_Print("^3Can't use keys or values with a '%c': %s = %s\n", c, key, value);
      return;
    }
  }

  // The change is made on a copy, so that a pair that does not fit keeps the old one.
  char work[BIG_INFO_STRING];
  memcpy(work, info, strlen(info) + 1);
  RemovePair(work, key);
  const size_t held = strlen(work);
  if (!*value) {
    memcpy(info, work, held + 1);
    return;
  }
  const size_t keyLength = strlen(key);
  const size_t valueLength = strlen(value);
  const size_t pairLength = 2 + keyLength + valueLength;
  if (held + pairLength > limit - 1) {
    Com_Print("%s", tooLong);
    return;
  }

  char* pair = append ? info + held : info;
  if (!append) {
    memmove(info + pairLength, work, held + 1);
  } else {
    memcpy(info, work, held);
    info[held + pairLength] = '\0';
  }
  pair[0] = '\\';
  memcpy(pair + 1, key, keyLength);
  pair[1 + keyLength] = '\\';
  memcpy(pair + 2 + keyLength, value, valueLength);
}

}  // namespace

const char* Info_ValueForKey(const char* info, const char* key) {
  static char results[2][BIG_INFO_STRING];
  static int next = 0;
  if (!info || !key) {
    return "";
  }
  if (strlen(info) >= BIG_INFO_STRING) {
    Com_RaiseError(ERRC_DROP, "Info_ValueForKey: oversize infostring");
  }
  char* value = results[next];
  next ^= 1;

  const size_t keyLength = strlen(key);
  const char* s = info;
  if (*s == '\\') {
    s++;
  }
  for (;;) {
    const char* pairKey = s;
    s += strcspn(s, "\\");
    if (!*s) {
      return "";
    }
    const size_t pairKeyLength = static_cast<size_t>(s - pairKey);
    s = CopyField(s + 1, value, BIG_INFO_STRING);
    if (pairKeyLength == keyLength && !Y_CompareNoCaseN(pairKey, key, static_cast<int>(keyLength))) {
      return value;
    }
    if (!*s) {
      return "";
    }
    s++;
  }
}

void Info_ReadPair(const char** cursor, char* key, int keySize, char* value, int valueSize) {
  if (keySize > 0) {
    key[0] = '\0';
  }
  if (valueSize > 0) {
    value[0] = '\0';
  }
  const char* s = *cursor;
  if (!s) {
    return;
  }
  if (*s == '\\') {
    s++;
  }
  s = CopyField(s, key, keySize);
  if (*s) {
    s = CopyField(s + 1, value, valueSize);
  }
  *cursor = s;
}

void Info_RemoveKey(char* info, const char* key) {
  if (strlen(info) >= MAX_INFO_STRING) {
    Com_RaiseError(ERRC_DROP, "Info_RemoveKey: oversize infostring");
  }
  RemovePair(info, key);
}

void Info_RemoveKey_Big(char* info, const char* key) {
  if (strlen(info) >= BIG_INFO_STRING) {
    Com_RaiseError(ERRC_DROP, "Info_RemoveKey_Big: oversize infostring");
  }
  RemovePair(info, key);
}

void Info_SetValueForKey(char* info, const char* key, const char* value) {
  SetPair(info, key, value, MAX_INFO_STRING, false, "Info string length exceeded\n");
}

void Info_SetBigValueForKey(char* info, const char* key, const char* value) {
  SetPair(info, key, value, BIG_INFO_STRING, true, "BIG Info string length exceeded\n");
}

bool Info_IsValid(const char* text) { return !strchr(text, '"') && !strchr(text, ';'); }

void Info_PrintPairs(const char* info) {
  const char* s = info;
  if (*s == '\\') {
    s++;
  }
  while (*s) {
    const char* key = s;
    s += strcspn(s, "\\");
    Com_Print("%-20.*s", static_cast<int>(s - key), key);
    if (!*s) {
      Com_Print("MISSING VALUE\n");
      return;
    }
    const char* value = ++s;
    s += strcspn(s, "\\");
    Com_Print("%.*s\n", static_cast<int>(s - value), value);
    if (*s) {
      s++;
    }
  }
}
