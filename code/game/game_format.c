/* Formatted text for the demo game's modules, which have no C library to lean on: %d %i %u
   %x %c %s and %%, with a field width and zero padding. Shared by all three modules. */
#include "game_format.h"

/* Formats text into a caller's buffer of fixed size. Game_FormatV walks the format and sends every
   character through Put, which stores what fits but counts them all, so a returned length of size
   or more means the text was cut. Game_Format and Game_PrintV wrap it. */
typedef struct {
  char* out;
  int size;
  int length;
} textbuffer_t;

static void Put(textbuffer_t* b, char c) {
  if (b->length < b->size - 1) b->out[b->length] = c;
  b->length++;
}

static void PutPadded(textbuffer_t* b, const char* text, int length, int width, char pad) {
  for (int i = length; i < width; i++) Put(b, pad);
  for (int i = 0; i < length; i++) Put(b, text[i]);
}

int Game_FormatV(char* out, int size, const char* format, va_list args) {
  textbuffer_t b = {out, size, 0};
  for (const char* f = format; *f; f++) {
    if (*f != '%') {
      Put(&b, *f);
      continue;
    }
    f++;
    /* The 0 of %05d sets the pad and is then read again as a leading digit of the width, where it
       adds nothing. */
    const char pad = *f == '0' ? '0' : ' ';
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    char digits[16];
    int count = 0;
    switch (*f) {
      case 'd':
      case 'i':
      case 'u':
      case 'x': {
        const int value = va_arg(args, int);
        const int negative = (*f == 'd' || *f == 'i') && value < 0;
        /* Negated as unsigned, so that -2147483648, which has no positive int, still gives
           2147483648. */
        unsigned u = negative ? 0u - (unsigned)value : (unsigned)value;
        const unsigned base = *f == 'x' ? 16u : 10u;
        char reversed[16];
        /* Runs at least once, so zero prints as "0". */
        do {
          reversed[count++] = "0123456789abcdef"[u % base];
          u /= base;
        } while (u);
        int n = 0;
        if (negative) digits[n++] = '-';
        while (count) digits[n++] = reversed[--count];
        PutPadded(&b, digits, n, width, pad);
        break;
      }
      case 'c':
        digits[0] = (char)va_arg(args, int);
        PutPadded(&b, digits, 1, width, pad);
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (!text) text = "(null)";
        int length = 0;
        while (text[length]) length++;
        PutPadded(&b, text, length, width, ' ');
        break;
      }
      case '\0':
        /* A lone % ends the format: stepping back lets the loop's own f++ land on the terminator
           instead of past it. */
        f--;
        break;
      /* Handles %% and prints an unknown letter as itself, taking no argument. */
      default:
        Put(&b, *f);
        break;
    }
  }
  /* With size 8 and length 20 the terminator goes to index 7. */
  if (size > 0) out[b.length < size ? b.length : size - 1] = '\0';
  return b.length;
}

int Game_Format(char* out, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = Game_FormatV(out, size, format, args);
  va_end(args);
  return length;
}

void Game_PrintV(void (*print)(const char* text), const char* format, va_list args) {
  char text[1024];
  Game_FormatV(text, sizeof(text), format, args);
  print(text);
}
