/* A byte-driven state machine: a tokenizer for a small command language run over a generated
   text, one table lookup and one state switch per byte, counting what it finds. */
#include "cpu_programs.h"

/* Generates a text from a fixed seed, sorts bytes into classes through a table, and tokenizes the
   text four times. MakeText must run first, as it fills both the text and the class table. Each
   byte is handled by the current state, and a byte that ends a word, a number or a lone slash is
   handled again as the start of the next token. The counts and a running value form the checksum. */
enum { SPACE, LETTER, DIGIT, QUOTE, SLASH, NEWLINE, OTHER };
enum { START, WORD, NUMBER, STRING, MAYBE_COMMENT, COMMENT };

#define TEXT 32768
static unsigned char text[TEXT];
static unsigned char classOf[256];

static void MakeText(void) {
  static const char* const pieces[] = {"set ", "name ", "\"player one\" ", "// a remark\n", "42 ", "bind ",
                                       "x ", "1024\n", "\"quoted // not a comment\"\n", "+attack ", "; ", "/ "};
  unsigned seed = 3;
  int at = 0;
  /* The text is filled to the last byte, so the final piece may be cut short and no terminator
     follows. */
  while (at < TEXT) {
    seed = seed * 1103515245u + 12345u;
    const char* piece = pieces[(seed >> 16) % 12];
    while (*piece && at < TEXT) text[at++] = (unsigned char)*piece++;
  }
  for (int c = 0; c < 256; c++) {
    classOf[c] = OTHER;
    if (c == ' ' || c == '\t' || c == '\r') classOf[c] = SPACE;
    /* Counting '+' as a letter makes "+attack" a single word. */
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '+') classOf[c] = LETTER;
    if (c >= '0' && c <= '9') classOf[c] = DIGIT;
  }
  classOf['"'] = QUOTE;
  classOf['/'] = SLASH;
  classOf['\n'] = NEWLINE;
}

int CpuLexerProgram(void) {
  MakeText();
  int words = 0, numbers = 0, strings = 0, comments = 0, lines = 0, others = 0;
  unsigned hash = 0, value = 0;
  for (int pass = 0; pass < 4; pass++) {
    /* Each pass starts outside any token, but counts and value carry over. A token still open at
       the last byte is not counted. */
    int state = START;
    for (int i = 0; i < TEXT; i++) {
      const int c = text[i];
      const int k = classOf[c];
      switch (state) {
        case START:
        start:
          switch (k) {
            case LETTER: state = WORD; hash = (unsigned)c; break;
            case DIGIT: state = NUMBER; value = (unsigned)(c - '0'); break;
            case QUOTE: state = STRING; break;
            case SLASH: state = MAYBE_COMMENT; break;
            case NEWLINE: lines++; break;
            case SPACE: break;
            default: others++; break;
          }
          break;
        case WORD:
          if (k == LETTER || k == DIGIT) {
            hash = hash * 31u + (unsigned)c;
          } else {
            words++;
            value ^= hash;
            state = START;
            /* The ending byte is not part of the word, so it goes through the START cases at once
               instead of being lost. */
            goto start;
          }
          break;
        case NUMBER:
          if (k == DIGIT) {
            value = value * 10u + (unsigned)(c - '0');
          } else {
            /* Only the low byte is added: 42 adds 42, but 1024 adds 0. */
            numbers += (int)(value & 0xff);
            state = START;
            goto start;
          }
          break;
        case STRING:
          if (k == QUOTE) {
            strings++;
            state = START;
          } else if (k == NEWLINE) {
            /* A line end closes an open string without counting it as a string. */
            lines++;
            state = START;
          }
          break;
        case MAYBE_COMMENT:
          if (k == SLASH) {
            state = COMMENT;
          } else {
            /* A single slash counts as another character, and the byte after it is then handled
               afresh. */
            others++;
            state = START;
            goto start;
          }
          break;
        default:
          if (k == NEWLINE) {
            comments++;
            lines++;
            state = START;
          }
          break;
      }
    }
  }
  return (int)(value & 0xffff) + words * 3 + numbers * 5 + strings * 7 + comments * 11 + lines * 13 + others;
}
