// The lexer's core: loading scripts from the host's files or from memory, the punctuation
// chains, white space and comments, and reading one token of each kind.
#include "botlib/bl_lexer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"

static const lex_punct_t defaultPunctuations[] = {
    {">>=", P_RSHIFT_ASSIGN}, {"<<=", P_LSHIFT_ASSIGN}, {"...", P_PARMS},
    {"##", P_PRECOMPMERGE},   {"&&", P_LOGIC_AND},      {"||", P_LOGIC_OR},
    {">=", P_LOGIC_GEQ},      {"<=", P_LOGIC_LEQ},      {"==", P_LOGIC_EQ},
    {"!=", P_LOGIC_UNEQ},     {"*=", P_MUL_ASSIGN},     {"/=", P_DIV_ASSIGN},
    {"%=", P_MOD_ASSIGN},     {"+=", P_ADD_ASSIGN},     {"-=", P_SUB_ASSIGN},
    {"++", P_INC},            {"--", P_DEC},            {"&=", P_BIN_AND_ASSIGN},
    {"|=", P_BIN_OR_ASSIGN},  {"^=", P_BIN_XOR_ASSIGN}, {">>", P_RSHIFT},
    {"<<", P_LSHIFT},         {"->", P_POINTERREF},     {"::", P_CPP1},
    {".*", P_CPP2},           {"*", P_MUL},             {"/", P_DIV},
    {"%", P_MOD},             {"+", P_ADD},             {"-", P_SUB},
    {"=", P_ASSIGN},          {"&", P_BIN_AND},         {"|", P_BIN_OR},
    {"^", P_BIN_XOR},         {"~", P_BIN_NOT},         {"!", P_LOGIC_NOT},
    {">", P_LOGIC_GREATER},   {"<", P_LOGIC_LESS},      {".", P_REF},
    {",", P_COMMA},           {";", P_SEMICOLON},       {":", P_COLON},
    {"?", P_QUESTIONMARK},    {"(", P_PARENTHESESOPEN}, {")", P_PARENTHESESCLOSE},
    {"{", P_BRACEOPEN},       {"}", P_BRACECLOSE},      {"[", P_SQBRACKETOPEN},
    {"]", P_SQBRACKETCLOSE},  {"\\", P_BACKSLASH},      {"#", P_PRECOMP},
    {"$", P_DOLLAR},          {nullptr, 0},
};

static char baseFolder[LEX_PATH_CHARS];

void Lex_CopyToken(lex_token_t* dest, const lex_token_t* src) {
  const size_t used = strlen(src->text) + 1;
  memcpy(dest->text, src->text, used);
  dest->type = src->type;
  dest->subtype = src->subtype;
  dest->intValue = src->intValue;
  dest->floatValue = src->floatValue;
  dest->whiteSpaceStart = src->whiteSpaceStart;
  dest->whiteSpaceEnd = src->whiteSpaceEnd;
  dest->line = src->line;
  dest->linesCrossed = src->linesCrossed;
  dest->expansionDepth = src->expansionDepth;
  dest->next = src->next;
}

static void Report(const lex_script_t* script, int level, const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  BotLib_Print(level, "file %s, line %d: %s\n", script->name, script->line, text);
}

void Lex_Error(const lex_script_t* script, const char* format, ...) {
  if (script->flags & LEX_NO_ERRORS) {
    return;
  }
  va_list args;
  va_start(args, format);
  Report(script, BOTLIB_PRINT_ERROR, format, args);
  va_end(args);
}

void Lex_Warning(const lex_script_t* script, const char* format, ...) {
  if (script->flags & LEX_NO_WARNINGS) {
    return;
  }
  va_list args;
  va_start(args, format);
  Report(script, BOTLIB_PRINT_WARNING, format, args);
  va_end(args);
}

// ---- loading

void Lex_SetBaseFolder(const char* folder) { snprintf(baseFolder, sizeof(baseFolder), "%s", folder); }

const char* Lex_BaseFolder() { return baseFolder; }

void Lex_SetPunctuations(lex_script_t* script, const lex_punct_t* table) {
  if (!table) {
    table = defaultPunctuations;
  }
  int total = 0;
  while (table[total].text) {
    total++;
  }
  if (script->chains) {
    BotMem_Free(script->chains);
  }
  lex_punctchains_t* chains = static_cast<lex_punctchains_t*>(
      BotMem_AllocCleared(static_cast<int>(sizeof(lex_punctchains_t) + total * sizeof(lex_punct_t*))));
  chains->sorted = reinterpret_cast<const lex_punct_t**>(chains + 1);
  // Count per first character, then place each entry into its character's run keeping the
  // run sorted by length (longest first; equal lengths stay in table order).
  for (int i = 0; i < total; i++) {
    chains->count[static_cast<unsigned char>(table[i].text[0])]++;
  }
  int start = 0;
  for (int c = 0; c < 256; c++) {
    chains->first[c] = start;
    start += chains->count[c];
  }
  int placed[256] = {};
  for (int i = 0; i < total; i++) {
    const lex_punct_t* p = &table[i];
    const int c = static_cast<unsigned char>(p->text[0]);
    const lex_punct_t** run = chains->sorted + chains->first[c];
    int at = placed[c]++;
    const size_t length = strlen(p->text);
    while (at > 0 && strlen(run[at - 1]->text) < length) {
      run[at] = run[at - 1];
      at--;
    }
    run[at] = p;
  }
  script->chains = chains;
  script->punctuations = table;
}

static lex_script_t* NewScript(const char* name, int length) {
  if (length < 0 || static_cast<size_t>(length) > 0x7fffffff - sizeof(lex_script_t) - 1) {
    return nullptr;
  }
  lex_script_t* script = static_cast<lex_script_t*>(
      BotMem_AllocCleared(static_cast<int>(sizeof(lex_script_t) + length + 1)));
  if (!script) {
    return nullptr;
  }
  snprintf(script->name, sizeof(script->name), "%s", name);
  script->buffer = reinterpret_cast<char*>(script + 1);
  script->length = length;
  script->pos = script->buffer;
  script->lastPos = script->buffer;
  script->end = script->buffer + length;
  script->line = 1;
  script->lastLine = 1;
  Lex_SetPunctuations(script, nullptr);
  return script;
}

lex_script_t* Lex_LoadFile(const char* name) {
  // A path longer than a game path cannot name a file; cutting it could name another one.
  char path[LEX_PATH_CHARS];
  const size_t folderLength = strlen(baseFolder);
  const size_t nameLength = strlen(name);
  if (folderLength + (folderLength ? 1 : 0) + nameLength >= sizeof(path)) {
    return nullptr;
  }
  if (folderLength) {
    memcpy(path, baseFolder, folderLength);
    path[folderLength] = '/';
    memcpy(path + folderLength + 1, name, nameLength + 1);
  } else {
    memcpy(path, name, nameLength + 1);
  }
  int handle = 0;
  const int length = bl_host.FileOpen(path, &handle, 0);
  if (!handle) {
    return nullptr;
  }
  lex_script_t* script = NewScript(name, length);
  if (!script) {
    bl_host.FileClose(handle);
    return nullptr;
  }
  const int got = length > 0 ? bl_host.FileRead(script->buffer, length, handle) : 0;
  bl_host.FileClose(handle);
  if (got >= 0 && got < length) {
    script->end = script->buffer + got;
    script->length = got;
  }
  return script;
}

lex_script_t* Lex_LoadMemory(const char* text, int length, const char* name) {
  lex_script_t* script = NewScript(name, length);
  if (script && length > 0) {
    memcpy(script->buffer, text, static_cast<size_t>(length));
  }
  return script;
}

void Lex_Free(lex_script_t* script) {
  if (script->chains) {
    BotMem_Free(script->chains);
  }
  BotMem_Free(script);
}

void Lex_SetFlags(lex_script_t* script, int flags) { script->flags = flags; }

int Lex_GetFlags(const lex_script_t* script) { return script->flags; }

void Lex_Reset(lex_script_t* script) {
  script->pos = script->buffer;
  script->lastPos = script->buffer;
  script->whiteSpaceStart = nullptr;
  script->whiteSpaceEnd = nullptr;
  script->line = 1;
  script->lastLine = 1;
  script->tokenAvailable = 0;
}

// ---- white space

static bool IsWhite(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u <= ' ' || u >= 0x80;
}

// Skips white space and comments; false when the text ends first.
static bool ReadWhiteSpace(lex_script_t* s) {
  for (;;) {
    while (IsWhite(*s->pos)) {
      if (!*s->pos) {
        return false;
      }
      if (*s->pos == '\n') {
        s->line++;
      }
      s->pos++;
    }
    if (s->pos[0] == '/' && s->pos[1] == '/') {
      s->pos += 2;
      while (*s->pos != '\n') {
        if (!*s->pos) {
          return false;
        }
        s->pos++;
      }
      continue;
    }
    if (s->pos[0] == '/' && s->pos[1] == '*') {
      s->pos += 2;
      while (!(s->pos[0] == '*' && s->pos[1] == '/')) {
        if (!*s->pos) {
          return false;
        }
        if (*s->pos == '\n') {
          s->line++;
        }
        s->pos++;
      }
      s->pos += 2;
      continue;
    }
    return true;
  }
}

// ---- strings and literals

static int EscapeLetterValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  return -1;
}

// Reads the escape at the backslash under the read position. Values above 255 saturate
// while they are summed, so a long run cannot overflow, and then become 255.
static void ReadEscape(lex_script_t* s, char* out) {
  s->pos++;
  int value;
  switch (*s->pos) {
    case '\\': value = '\\'; break;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'v': value = '\v'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'a': value = '\a'; break;
    case '\'': value = '\''; break;
    case '"': value = '"'; break;
    case '?': value = '?'; break;
    case 'x':
      value = 0;
      for (s->pos++; EscapeLetterValue(*s->pos) >= 0; s->pos++) {
        value = std::min(value * 16 + EscapeLetterValue(*s->pos), 256);
      }
      s->pos--;
      break;
    default:
      if (*s->pos >= '0' && *s->pos <= '9') {
        value = 0;
        for (; *s->pos >= '0' && *s->pos <= '9'; s->pos++) {
          value = std::min(value * 10 + (*s->pos - '0'), 256);
        }
        s->pos--;
        break;
      }
      Lex_Error(s, "unknown escape char");
      *out = 0;
      return;
  }
  s->pos++;
  if (value > 255) {
    Lex_Warning(s, "too large value in escape character");
    value = 255;
  }
  *out = static_cast<char>(value);
}

static int ReadString(lex_script_t* s, lex_token_t* token, char quote) {
  token->type = quote == '"' ? TOKEN_STRING : TOKEN_LITERAL;
  int length = 0;
  token->text[length++] = *s->pos++;
  for (;;) {
    if (length >= MAX_TOKEN - 2) {
      Lex_Error(s, "string longer than MAX_TOKEN = %d", MAX_TOKEN);
      return 0;
    }
    const char c = *s->pos;
    if (c == '\\' && !(s->flags & LEX_NO_ESCAPES)) {
      ReadEscape(s, &token->text[length++]);
    } else if (c == quote) {
      s->pos++;
      if (s->flags & LEX_NO_STRING_JOIN) {
        break;
      }
      const char* afterQuote = s->pos;
      const int lineAfterQuote = s->line;
      if (ReadWhiteSpace(s) && *s->pos == quote) {
        s->pos++;
        continue;
      }
      s->pos = afterQuote;
      s->line = lineAfterQuote;
      break;
    } else if (c == '\0') {
      token->text[length] = '\0';
      Lex_Error(s, "missing trailing quote");
      return 0;
    } else if (c == '\n') {
      token->text[length] = '\0';
      Lex_Error(s, "newline inside string %s", token->text);
      return 0;
    } else {
      token->text[length++] = *s->pos++;
    }
  }
  token->text[length++] = quote;
  token->text[length] = '\0';
  token->subtype = length;
  return 1;
}

// ---- names, numbers, primitives

static bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static int ReadName(lex_script_t* s, lex_token_t* token) {
  token->type = TOKEN_NAME;
  int length = 0;
  do {
    if (length >= MAX_TOKEN - 1) {
      token->text[length] = '\0';
      Lex_Error(s, "name longer than MAX_TOKEN = %d", MAX_TOKEN);
      return 0;
    }
    token->text[length++] = *s->pos++;
  } while (IsNameChar(*s->pos));
  token->text[length] = '\0';
  token->subtype = length;
  return 1;
}

// The value of a number token from its text: integers summed in 32 bits with wrap-around,
// floats like a library variable (one point switching to fractions; a second point ends).
static void NumberValue(lex_token_t* token) {
  const char* p = token->text;
  if (token->subtype & NUMBER_FLOAT) {
    double value = 0;
    double divisor = 0;
    bool secondPoint = false;
    for (; *p; p++) {
      if (*p == '.') {
        if (divisor != 0) {
          secondPoint = true;
          break;
        }
        divisor = 10;
      } else if (divisor == 0) {
        value = value * 10 + (*p - '0');
      } else {
        value += (*p - '0') / divisor;
        divisor *= 10;
      }
    }
    token->floatValue = static_cast<float>(value);
    if (secondPoint) {
      token->intValue = 0;
    } else {
      const double f = token->floatValue;
      token->intValue = f < 4294967296.0 ? static_cast<uint32_t>(f) : 0xFFFFFFFFu;
    }
    return;
  }
  uint32_t value = 0;
  if (token->subtype & NUMBER_HEX) {
    for (p += 2; *p; p++) {
      value = value * 16 + static_cast<uint32_t>(EscapeLetterValue(*p));
    }
  } else if (token->subtype & NUMBER_BINARY) {
    for (p += 2; *p; p++) {
      value = value * 2 + static_cast<uint32_t>(*p - '0');
    }
  } else if (token->subtype & NUMBER_OCTAL) {
    for (p += 1; *p; p++) {
      value = value * 8 + static_cast<uint32_t>(*p - '0');
    }
  } else {
    for (; *p; p++) {
      value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
  }
  token->intValue = value;
  token->floatValue = static_cast<float>(value);
}

static bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int ReadNumber(lex_script_t* s, lex_token_t* token) {
  token->type = TOKEN_NUMBER;
  int length = 0;
  const char c0 = s->pos[0];
  const char c1 = s->pos[1];
  if (c0 == '0' && (c1 == 'x' || c1 == 'X' || c1 == 'b' || c1 == 'B')) {
    const bool hex = c1 == 'x' || c1 == 'X';
    token->text[length++] = *s->pos++;
    token->text[length++] = *s->pos++;
    while (hex ? IsHexDigit(*s->pos) : (*s->pos == '0' || *s->pos == '1')) {
      token->text[length++] = *s->pos++;
      if (length >= MAX_TOKEN) {
        token->text[MAX_TOKEN - 1] = '\0';
        Lex_Error(s, hex ? "hexadecimal number longer than MAX_TOKEN = %d"
                         : "binary number longer than MAX_TOKEN = %d",
                  MAX_TOKEN);
        return 0;
      }
    }
    token->subtype = hex ? NUMBER_HEX : NUMBER_BINARY;
  } else {
    bool octal = c0 == '0';
    bool point = false;
    for (;;) {
      const char c = *s->pos;
      if (c == '.') {
        point = true;
      } else if (c == '8' || c == '9') {
        octal = false;
      } else if (c < '0' || c > '9') {
        break;
      }
      token->text[length++] = *s->pos++;
      if (length >= MAX_TOKEN - 1) {
        token->text[length] = '\0';
        Lex_Error(s, "number longer than MAX_TOKEN = %d", MAX_TOKEN);
        return 0;
      }
    }
    token->subtype = (octal ? NUMBER_OCTAL : NUMBER_DECIMAL) | (point ? NUMBER_FLOAT : 0);
  }
  token->text[length] = '\0';
  for (int i = 0; i < 2; i++) {
    const char c = *s->pos;
    if ((c == 'l' || c == 'L') && !(token->subtype & NUMBER_LONG)) {
      token->subtype |= NUMBER_LONG;
      s->pos++;
    } else if ((c == 'u' || c == 'U') && !(token->subtype & (NUMBER_UNSIGNED | NUMBER_FLOAT))) {
      token->subtype |= NUMBER_UNSIGNED;
      s->pos++;
    }
  }
  NumberValue(token);
  if (!(token->subtype & NUMBER_FLOAT)) {
    token->subtype |= NUMBER_INTEGER;
  }
  return 1;
}

// A primitive runs up to white space or a semicolon; a semicolon where a primitive begins
// is a token of its own (an empty token there would never move the read position on).
static int ReadPrimitive(lex_script_t* s, lex_token_t* token) {
  int length = 0;
  if (*s->pos == ';') {
    token->text[length++] = *s->pos++;
  } else {
    while (!IsWhite(*s->pos) && *s->pos != ';') {
      if (length >= MAX_TOKEN - 1) {
        token->text[length] = '\0';
        Lex_Error(s, "primitive token longer than MAX_TOKEN = %d", MAX_TOKEN);
        return 0;
      }
      token->text[length++] = *s->pos++;
    }
  }
  token->text[length] = '\0';
  token->type = 0;
  return 1;
}

static int ReadPunctuation(lex_script_t* s, lex_token_t* token) {
  const int c = static_cast<unsigned char>(*s->pos);
  const lex_punct_t* const* run = s->chains->sorted + s->chains->first[c];
  for (int i = 0; i < s->chains->count[c]; i++) {
    const lex_punct_t* p = run[i];
    const size_t length = strlen(p->text);
    if (s->pos + length <= s->end && !strncmp(s->pos, p->text, length)) {
      memcpy(token->text, p->text, length + 1);
      s->pos += length;
      token->type = TOKEN_PUNCT;
      token->subtype = p->number;
      return 1;
    }
  }
  return 0;
}

// ---- the token reader

int Lex_ReadToken(lex_script_t* s, lex_token_t* token) {
  if (s->tokenAvailable) {
    s->tokenAvailable = 0;
    Lex_CopyToken(token, &s->token);
    return 1;
  }
  s->lastPos = s->pos;
  s->lastLine = s->line;
  token->text[0] = '\0';
  token->type = 0;
  token->subtype = 0;
  token->intValue = 0;
  token->floatValue = 0;
  token->expansionDepth = 0;
  token->next = nullptr;
  s->whiteSpaceStart = s->pos;
  token->whiteSpaceStart = s->pos;
  if (!ReadWhiteSpace(s)) {
    return 0;
  }
  s->whiteSpaceEnd = s->pos;
  token->whiteSpaceEnd = s->pos;
  token->line = s->line;
  token->linesCrossed = s->line - s->lastLine;

  const char c = *s->pos;
  int ok;
  if (c == '"' || c == '\'') {
    ok = ReadString(s, token, c);
  } else if ((c >= '0' && c <= '9') || (c == '.' && s->pos[1] >= '0' && s->pos[1] <= '9')) {
    ok = ReadNumber(s, token);
  } else if (s->flags & LEX_PRIMITIVE) {
    ok = ReadPrimitive(s, token);
  } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
    ok = ReadName(s, token);
  } else if (ReadPunctuation(s, token)) {
    ok = 1;
  } else {
    Lex_Error(s, "can't read token");
    return 0;
  }
  if (!ok) {
    return 0;
  }
  Lex_CopyToken(&s->token, token);
  return 1;
}

int Lex_ReadCharLiteral(lex_script_t* s, lex_token_t* token) {
  token->text[0] = '\0';
  token->type = TOKEN_LITERAL;
  token->subtype = 0;
  token->expansionDepth = 0;
  token->next = nullptr;
  if (!ReadWhiteSpace(s)) {
    Lex_Error(s, "couldn't read expected token");
    return 0;
  }
  token->line = s->line;
  if (*s->pos != '\'') {
    Lex_Error(s, "expected a literal, found %c", *s->pos);
    return 0;
  }
  token->text[0] = *s->pos++;
  if (!*s->pos) {
    Lex_Error(s, "end of file before trailing '");
    return 0;
  }
  char c;
  if (*s->pos == '\\') {
    ReadEscape(s, &c);
  } else {
    c = *s->pos++;
  }
  if (*s->pos != '\'') {
    Lex_Warning(s, "too many characters in literal, ignored");
    while (*s->pos && *s->pos != '\'' && *s->pos != '\n') {
      s->pos++;
    }
    if (*s->pos == '\'') {
      s->pos++;
    }
  } else {
    s->pos++;
  }
  token->text[1] = c;
  token->text[2] = '\'';
  token->text[3] = '\0';
  token->subtype = static_cast<unsigned char>(c);
  return 1;
}

void Lex_UnreadLast(lex_script_t* script) { script->tokenAvailable = 1; }

void Lex_UnreadToken(lex_script_t* script, const lex_token_t* token) {
  Lex_CopyToken(&script->token, token);
  script->tokenAvailable = 1;
}

int Lex_AtEnd(const lex_script_t* script) { return script->pos >= script->end; }

int Lex_LinesCrossed(const lex_script_t* script) { return script->line - script->lastLine; }

int Lex_NextWhiteSpaceChar(lex_script_t* script) {
  if (script->whiteSpaceStart && script->whiteSpaceStart < script->whiteSpaceEnd) {
    return static_cast<unsigned char>(*script->whiteSpaceStart++);
  }
  return 0;
}

const char* Lex_PunctuationText(const lex_script_t* script, int number) {
  for (const lex_punct_t* p = script->punctuations; p->text; p++) {
    if (p->number == number) {
      return p->text;
    }
  }
  return "unkown punctuation";
}
