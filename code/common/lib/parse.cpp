// The script tokenizer. Characters are taken as unsigned bytes, so only control characters
// and blanks separate tokens; cursors never move past a text's terminator.
#include "common/lib/parse.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/error.h"
#include "common/print.h"
#include "common/lib/text.h"

namespace {

// Com_ReadToken overwrites this on each call, so a caller that needs a token after reading the
// next one must copy it first.
char token[MAX_TOKEN_CHARS];
char scriptName[MAX_TOKEN_CHARS];
int scriptLine;

// The terminator counts as blank too, so loops over non-blank characters stop at the end of the
// text. Without the cast, bytes above 127 would be negative where char is signed and would split
// tokens.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool StartsLineComment(const char* p) { return p[0] == '/' && p[1] == '/'; }
bool StartsBlockComment(const char* p) { return p[0] == '/' && p[1] == '*'; }

// Past the "*/" that closes the block comment starting at p, or at the end of the text.
const char* SkipBlockComment(const char* p) {
  p += 2;
  while (*p && !(p[0] == '*' && p[1] == '/')) {
    p++;
  }
  return *p ? p + 2 : p;
}

// At the newline that ends the line comment starting at p, or at the end of the text.
const char* SkipLineComment(const char* p) {
  // The newline itself is left unread so that Com_SkipBlanks counts it and reports the line as
  // crossed.
  while (*p && *p != '\n') {
    p++;
  }
  return p;
}

void PrintScriptLine(const char* kind, const char* format, va_list args) {
  char text[MAX_PRINT_MSG];
  vsnprintf(text, sizeof(text), format, args);
  Com_Print("%s: %s, line %d: %s\n", kind, scriptName, scriptLine, text);
}

}  // namespace

void Com_StartParseState(const char* name) {
  Y_strncpyz(scriptName, name, sizeof(scriptName));
  scriptLine = 0;
}

int Com_ParseLine() { return scriptLine; }

void Com_ScriptError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintScriptLine("ERROR", format, args);
  va_end(args);
}

void Com_ScriptWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintScriptLine("WARNING", format, args);
  va_end(args);
}

const char* Com_SkipBlanks(const char* text, bool* crossedLine) {
  while (IsBlank(*text)) {
    // IsBlank accepts the terminator, so the end of the text has to be caught here before the
    // pointer advances.
    if (!*text) {
      return nullptr;
    }
    if (*text == '\n') {
      scriptLine++;
      *crossedLine = true;
    }
    text++;
  }
  return text;
}

const char* Com_ReadToken(const char** cursor, bool allowLineBreaks) {
  token[0] = '\0';
  const char* data = *cursor;
  // A cursor that an earlier call set to null stays null, so reading on after the end keeps giving
  // empty tokens.
  if (!data) {
    return token;
  }

  // Lives outside the loop so that a newline seen before a comment still counts once the comment
  // is skipped.
  bool crossedLine = false;
  for (;;) {
    data = Com_SkipBlanks(data, &crossedLine);
    if (!data) {
      *cursor = nullptr;
      return token;
    }
    // The newline is already consumed here. Reading "a\nb" without line breaks gives "a", then an
    // empty token, then "b" on the third call.
    if (crossedLine && !allowLineBreaks) {
      *cursor = data;
      return token;
    }
    if (StartsLineComment(data)) {
      data = SkipLineComment(data);
    } else if (StartsBlockComment(data)) {
      data = SkipBlockComment(data);
    } else {
      break;
    }
  }

  int length = 0;
  if (*data == '"') {
    data++;
    while (*data && *data != '"') {
      // Characters beyond the buffer are dropped but still consumed, so the cursor ends after the
      // whole token.
      if (length < MAX_TOKEN_CHARS - 1) {
        token[length++] = *data;
      }
      data++;
    }
    if (*data == '"') {
      data++;
    }
  } else {
    // Only a blank ends an unquoted token: "a//b" is one token, and "(1" is not split, so brackets
    // need blanks around them to satisfy MatchToken.
    while (!IsBlank(*data)) {
      if (length < MAX_TOKEN_CHARS - 1) {
        token[length++] = *data;
      }
      data++;
    }
  }
  token[length] = '\0';
  *cursor = data;
  return token;
}

const char* Com_ReadTokenAnyLine(const char** cursor) { return Com_ReadToken(cursor, true); }

// Starts at depth 0, so the opening brace must still be unread; if the first token is anything
// else, just that token is skipped. A block left open ends when the cursor becomes null.
void Com_SkipBracedBlock(const char** cursor) {
  int depth = 0;
  do {
    const char* t = Com_ReadTokenAnyLine(cursor);
    if (t[0] && !t[1]) {
      if (t[0] == '{') {
        depth++;
      } else if (t[0] == '}') {
        depth--;
      }
    }
  } while (depth > 0 && *cursor);
}

void Com_SkipToNextLine(const char** cursor) {
  const char* p = *cursor;
  if (!p) {
    return;
  }
  // At the end of the text the cursor rests on the terminator rather than becoming null; the next
  // token read makes it null.
  while (*p) {
    if (*p++ == '\n') {
      scriptLine++;
      break;
    }
  }
  *cursor = p;
}

int Com_CompactScript(char* text) {
  char* out = text;
  const char* in = text;
  bool pendingBlank = false;
  bool pendingNewline = false;
  while (*in) {
    if (StartsLineComment(in)) {
      in = SkipLineComment(in);
    } else if (StartsBlockComment(in)) {
      in = SkipBlockComment(in);
    } else if (*in == '\n' || *in == '\r') {
      pendingNewline = true;
      in++;
    } else if (*in == ' ' || *in == '\t') {
      pendingBlank = true;
      in++;
    } else {
      // A separator is pending only after input that wrote nothing, so out stays behind in.
      if (pendingNewline) {
        *out++ = '\n';
      } else if (pendingBlank) {
        *out++ = ' ';
      }
      pendingNewline = false;
      pendingBlank = false;
      // Quoted text is copied whole, which keeps its blanks and comment marks from being collapsed
      // or removed.
      if (*in == '"') {
        *out++ = *in++;
        while (*in && *in != '"') {
          *out++ = *in++;
        }
        if (*in == '"') {
          *out++ = *in++;
        }
      } else {
        *out++ = *in++;
      }
    }
  }
  *out = '\0';
  return static_cast<int>(out - text);
}

void MatchToken(const char** cursor, const char* expected) {
  const char* t = Com_ReadTokenAnyLine(cursor);
  if (strcmp(t, expected) != 0) {
    Com_RaiseError(ERRC_DROP, "MatchToken: %s != %s", t, expected);
  }
}

void Com_ReadFloatRow(const char** cursor, int n, float* out) {
  MatchToken(cursor, "(");
  for (int i = 0; i < n; i++) {
    // Text that is not a number is stored as 0, since atof reports no error.
    out[i] = static_cast<float>(atof(Com_ReadTokenAnyLine(cursor)));
  }
  MatchToken(cursor, ")");
}

void Com_ReadFloatGrid(const char** cursor, int rows, int n, float* out) {
  MatchToken(cursor, "(");
  for (int i = 0; i < rows; i++) {
    // Rows are packed without gaps: with n = 3, row 1 starts at out[3].
    Com_ReadFloatRow(cursor, n, out + i * n);
  }
  MatchToken(cursor, ")");
}

void Com_ReadFloatCube(const char** cursor, int planes, int rows, int n, float* out) {
  MatchToken(cursor, "(");
  for (int i = 0; i < planes; i++) {
    // Each plane takes rows * n floats, so with 3 by 3 planes, plane 1 starts at out[9].
    Com_ReadFloatGrid(cursor, rows, n, out + i * rows * n);
  }
  MatchToken(cursor, ")");
}

// strchr also finds a set's own terminator, so without the test of c, Com_SkipSetChars would run
// past the end of its text.
bool Com_CharInSet(int c, const char* set) { return c && strchr(set, c) != nullptr; }

const char* Com_SkipSetChars(const char* text, const char* set) {
  while (Com_CharInSet(*text, set)) {
    text++;
  }
  return text;
}

// Returns the position after the n-th run of set characters, a run counting once whatever its
// length: "a  b c" with n = 2 and a blank as the set gives "c". If the text ends before n runs are
// found, the original pointer comes back.
const char* Com_SkipSeparatedFields(const char* text, int n, const char* set) {
  const char* p = text;
  for (int runs = 0; runs < n;) {
    if (!*p) {
      return text;
    }
    if (Com_CharInSet(*p, set)) {
      runs++;
      p = Com_SkipSetChars(p, set);
    } else {
      p++;
    }
  }
  return p;
}
