/* Texts, numbers and info strings: the module has no C library of its own. */
#include "game_local.h"

int Text_Length(const char* text) {
  int n = 0;
  while (text[n]) n++;
  return n;
}

int Text_Compare(const char* a, const char* b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return (unsigned char)*a - (unsigned char)*b;
}

void Text_Copy(char* out, int size, const char* text) {
  int n = 0;
  for (; n < size - 1 && text[n]; n++) out[n] = text[n];
  if (size > 0) out[n] = '\0';
}

int Text_ToInt(const char* text) {
  int sign = 1;
  int value = 0;
  while (*text == ' ') text++;
  if (*text == '-') {
    sign = -1;
    text++;
  }
  while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
  return sign * value;
}

/* Numbers like "-256", "12.5": reads up to count of them, returns how many it read. */
int Text_ReadFloats(const char* text, float* out, int count) {
  int read = 0;
  while (read < count) {
    while (*text == ' ') text++;
    if (!*text) break;
    float sign = 1;
    if (*text == '-') {
      sign = -1;
      text++;
    }
    float value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10 + (float)(*text++ - '0');
    if (*text == '.') {
      text++;
      float scale = 0.1f;
      while (*text >= '0' && *text <= '9') {
        value += scale * (float)(*text++ - '0');
        scale *= 0.1f;
      }
    }
    out[read++] = sign * value;
    while (*text && *text != ' ') text++;
  }
  return read;
}

/* The value of a key of "\key\value\key\value" (case matters), or the empty text. */
void Info_Value(const char* info, const char* key, char* out, int size) {
  out[0] = '\0';
  const char* p = info;
  while (*p == '\\') {
    p++;
    const char* k = p;
    while (*p && *p != '\\') p++;
    const int keyLength = (int)(p - k);
    if (*p != '\\') return;
    p++;
    const char* v = p;
    while (*p && *p != '\\') p++;
    if (keyLength == Text_Length(key)) {
      int same = 1;
      for (int i = 0; i < keyLength; i++) same &= k[i] == key[i];
      if (same) {
        int n = 0;
        for (; n < size - 1 && v + n < p; n++) out[n] = v[n];
        out[n] = '\0';
        return;
      }
    }
  }
}
