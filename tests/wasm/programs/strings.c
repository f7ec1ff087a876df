/* A freestanding program's own small C library: string functions and a formatted print with
   variable arguments, doubles among them. */
#include <stdarg.h>
#include <stddef.h>

#include "test_host.h"

/* Supplies the string functions a program without a C library needs, and a small printf-like
   formatter on top of them. Format and Print both hand their variable arguments to FormatV, which
   writes into a bounded buffer; Print then passes the finished line to the host. Run builds
   strings with the copying functions, compares formatted text with strcmp, and so depends on the
   earlier checks for the later ones to mean anything. */
size_t strlen(const char* s) {
  const char* p = s;
  while (*p) p++;
  return (size_t)(p - s);
}

char* strcpy(char* destination, const char* source) {
  char* d = destination;
  /* The assignment is the loop condition, so the terminator is copied before the loop ends. */
  while ((*d++ = *source++)) {
  }
  return destination;
}

int strcmp(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  /* Compares as unsigned char, so bytes above 127 sort after ASCII whether or not char is signed. */
  return (unsigned char)*a - (unsigned char)*b;
}

char* strchr(const char* s, int c) {
  for (; *s; s++) {
    if (*s == (char)c) return (char*)s;
  }
  /* Searching for 0 finds the terminator itself, as the standard function does. */
  return c ? NULL : (char*)s;
}

char* strcat(char* destination, const char* source) {
  /* The destination must have room for both strings and the terminator; nothing here checks it. */
  strcpy(destination + strlen(destination), source);
  return destination;
}

/* The formatter: %d %u %x %c %s %f (three decimals, computed in floats) %%, with an optional
   width and zero padding. Returns the length it wanted to write. */
static int FormatV(char* out, int size, const char* format, va_list args) {
  int length = 0;
/* Copies ch once because callers pass expressions with side effects, such as *text++, which must
   advance even when the buffer is full. length counts unstored characters too, and the last byte
   stays free for the terminator. */
#define PUT(ch)                                   \
  do {                                            \
    const char put_ = (ch);                       \
    if (length < size - 1) out[length] = put_;    \
    length++;                                     \
  } while (0)
  for (const char* f = format; *f; f++) {
    if (*f != '%') {
      PUT(*f);
      continue;
    }
    f++;
    /* Only looks at the zero; the width loop below consumes it as a leading digit, so "05" gives
       width 5. */
    const int zero = *f == '0';
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    /* Holds the output in reverse, as digits come out lowest first. The longest case is %f: three
       decimals, the point, ten digits and a sign, 15 in all. */
    char digits[32];
    int count = 0;
    const char* text = NULL;
    switch (*f) {
      case 'd':
      case 'u':
      case 'x': {
        const int value = va_arg(args, int);
        const int negative = *f == 'd' && value < 0;
        /* Negates in unsigned arithmetic, so the lowest int, which has no positive counterpart,
           still gives 2147483648. */
        unsigned u = negative ? 0u - (unsigned)value : (unsigned)value;
        const unsigned base = *f == 'x' ? 16u : 10u;
        /* Runs at least once, so that zero prints as "0". */
        do {
          digits[count++] = "0123456789abcdef"[u % base];
          u /= base;
        } while (u);
        if (negative) digits[count++] = '-';
        break;
      }
      case 'f': {
        /* Variable arguments promote float to double, so a double is what must be fetched. */
        float v = (float)va_arg(args, double);
        const int negative = v < 0.0f;
        if (negative) v = -v;
        int whole = (int)v;
        int thousandths = (int)((v - (float)whole) * 1000.0f + 0.5f);
        /* Rounding can reach a full unit: 1234.9995 gives 1000 thousandths, which carry over to
           print 1235.000. */
        if (thousandths >= 1000) {
          whole++;
          thousandths -= 1000;
        }
        /* Three digits regardless of value, so 0.05 keeps its inner zero and prints as .050. */
        for (int i = 0; i < 3; i++, thousandths /= 10) digits[count++] = (char)('0' + thousandths % 10);
        digits[count++] = '.';
        do {
          digits[count++] = (char)('0' + whole % 10);
          whole /= 10;
        } while (whole);
        if (negative) digits[count++] = '-';
        break;
      }
      case 'c':
        digits[count++] = (char)va_arg(args, int);
        break;
      case 's':
        text = va_arg(args, const char*);
        if (!text) text = "(null)";
        break;
      case '%':
        digits[count++] = '%';
        break;
      default:
        digits[count++] = '?';
        break;
    }
    const int shown = text ? (int)strlen(text) : count;
    /* Pads on the left only. The width is a minimum, so longer text is not cut. */
    for (int pad = shown; pad < width; pad++) PUT(zero ? '0' : ' ');
    if (text) {
      while (*text) PUT(*text++);
    } else {
      while (count) PUT(digits[--count]);
    }
    /* A format ending in a lone % leaves f on the terminator; without this break the loop's f++
       would step past it. */
    if (!*f) break;
  }
  /* A cut text ends in the last byte: with size 6, "truncated text" stores five characters, puts
     the terminator at index 5 and returns 14. */
  if (size > 0) out[length < size ? length : size - 1] = '\0';
  return length;
#undef PUT
}

static int Format(char* out, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = FormatV(out, size, format, args);
  va_end(args);
  return length;
}

static void Print(const char* format, ...) {
  /* Lines beyond 255 characters are cut, since FormatV's returned length is ignored. */
  char line[256];
  va_list args;
  va_start(args, format);
  FormatV(line, sizeof(line), format, args);
  va_end(args);
  host_print(line);
}

static intptr_t Run(int command, const intptr_t* arguments) {
  (void)arguments;
  if (command != 0) return -1;
  char buffer[64];
  strcpy(buffer, "game");
  strcat(buffer, "/module");
  CHECK("strlen", (int)strlen(buffer), 11);
  CHECK("strcmp equal", strcmp(buffer, "game/module"), 0);
  CHECK("strcmp order", strcmp("abc", "abd") < 0 && strcmp("b", "abc") > 0, 1);
  CHECK("strchr", (int)(strchr(buffer, '/') - buffer), 4);
  CHECK("strchr missing", strchr(buffer, 'z') == NULL, 1);

  char out[80];
  const int length = Format(out, sizeof(out), "%d|%u|%x|%05d|%c|%s|%8s|%%", -42, 3000000000u, 0xbeef, 42, 'Q',
                            buffer, "pad");
  host_print(out);
  host_print("\n");
  CHECK("format", strcmp(out, "-42|3000000000|beef|00042|Q|game/module|     pad|%"), 0);
  CHECK("format length", length, 50);
  Format(out, sizeof(out), "%f %f %f %f", 3.25, -0.5, (double)opaquef(1.0f / 3.0f), 1234.9995);
  CHECK("format floats", strcmp(out, "3.250 -0.500 0.333 1235.000"), 0);
  CHECK("truncated", Format(out, 6, "%s", "truncated text"), 14);
  CHECK("truncated text", strcmp(out, "trunc"), 0);
  Print("%s has %d entries, the first at %x; load %f\n", "table", opaque(12), 0x400, 0.75);
  return 0;
}

YVM_MAIN(Run)
