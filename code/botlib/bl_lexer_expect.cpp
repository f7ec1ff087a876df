// The lexer's checking readers: expecting or checking a text or a token type, skipping,
// signed numbers and quote stripping.
#include <cstdio>
#include <cstring>

#include "botlib/bl_lexer.h"

// Layers yes-or-no readers over Lex_ReadToken, returning 1 on a match and 0 otherwise. The
// expecting readers report a mismatch through Lex_Error and leave the token consumed, while the
// checking ones move the script back so the same text can be read again. The signed number readers
// are built on the expecting ones and give 0 on failure, which a caller can't tell from a real
// zero. The quote strippers work on plain text in place and need no script.
const char* Lex_TypeWord(int type) {
  switch (type) {
    case TOKEN_STRING: return "string";
    case TOKEN_LITERAL: return "literal";
    case TOKEN_NUMBER: return "number";
    case TOKEN_NAME: return "name";
    case TOKEN_PUNCT: return "punctuation";
    default: return "unknown";
  }
}

// The bases exclude each other, so the first bit found names it; the other words add up. Decimal
// and integer bits give "decimal integer", while integer alone gives " integer" with its leading
// space. Text too long for size is cut.
void Lex_NumberWords(int bits, char* out, int size) {
  const char* base = "";
  if (bits & NUMBER_DECIMAL) {
    base = "decimal";
  } else if (bits & NUMBER_HEX) {
    base = "hex";
  } else if (bits & NUMBER_OCTAL) {
    base = "octal";
  } else if (bits & NUMBER_BINARY) {
    base = "binary";
  }
  snprintf(out, static_cast<size_t>(size), "%s%s%s%s%s", base, bits & NUMBER_LONG ? " long" : "",
           bits & NUMBER_UNSIGNED ? " unsigned" : "", bits & NUMBER_FLOAT ? " float" : "",
           bits & NUMBER_INTEGER ? " integer" : "");
}

// The comparison is exact and includes case. String tokens keep their quotes, so a quoted word
// doesn't match the same word given bare.
int Lex_ExpectString(lex_script_t* script, const char* text) {
  lex_token_t token;
  if (!Lex_ReadToken(script, &token)) {
    Lex_Error(script, "couldn't find expected %s", text);
    return 0;
  }
  if (strcmp(token.text, text)) {
    Lex_Error(script, "expected %s, found %s", text, token.text);
    return 0;
  }
  return 1;
}

// What subtype means depends on the type: required bits for a number, an exact number for
// punctuation, and nothing for strings, literals and names. The token is filled in even when the
// type turns out wrong.
int Lex_ExpectType(lex_script_t* script, int type, int subtype, lex_token_t* token) {
  if (!Lex_ReadToken(script, token)) {
    Lex_Error(script, "couldn't read expected token");
    return 0;
  }
  if (token->type != type) {
    Lex_Error(script, "expected a %s, found %s", Lex_TypeWord(type), token->text);
    return 0;
  }
  // All the requested bits must be present but extra ones are allowed, so a subtype of 0 accepts
  // any number.
  if (token->type == TOKEN_NUMBER && (token->subtype & subtype) != subtype) {
    char words[128];
    Lex_NumberWords(subtype, words, sizeof(words));
    Lex_Error(script, "expected %s, found %s", words, token->text);
    return 0;
  }
  if (token->type == TOKEN_PUNCT) {
    if (subtype < 0) {
      Lex_Error(script, "BUG: wrong punctuation subtype");
      return 0;
    }
    if (token->subtype != subtype) {
      Lex_Error(script, "expected %s, found %s", Lex_PunctuationText(script, subtype), token->text);
      return 0;
    }
  }
  return 1;
}

int Lex_ExpectAny(lex_script_t* script, lex_token_t* token) {
  if (!Lex_ReadToken(script, token)) {
    Lex_Error(script, "couldn't read expected token");
    return 0;
  }
  return 1;
}

// Undoes one read only, by returning to the position and line kept in lastPos and lastLine. The
// token is then lexed again from the text.
static void StepBack(lex_script_t* script) {
  script->pos = script->lastPos;
  script->line = script->lastLine;
}

int Lex_CheckString(lex_script_t* script, const char* text) {
  lex_token_t token;
  if (!Lex_ReadToken(script, &token)) {
    return 0;
  }
  if (!strcmp(token.text, text)) {
    return 1;
  }
  StepBack(script);
  return 0;
}

// Reads into a local token first, so the caller's token is untouched unless the check succeeds.
int Lex_CheckType(lex_script_t* script, int type, int subtype, lex_token_t* token) {
  lex_token_t read;
  if (!Lex_ReadToken(script, &read)) {
    return 0;
  }
  if (read.type == type && (read.subtype & subtype) == subtype) {
    Lex_CopyToken(token, &read);
    return 1;
  }
  StepBack(script);
  return 0;
}

// Consumes the matching token too, so the next read starts after it. Without a match the script is
// read to its end.
int Lex_SkipUntilString(lex_script_t* script, const char* text) {
  lex_token_t token;
  while (Lex_ReadToken(script, &token)) {
    if (!strcmp(token.text, text)) {
      return 1;
    }
  }
  return 0;
}

// Searches raw characters instead of tokens, so it also matches inside longer words and comments.
// On success pos stays at the first character of the match, unlike Lex_SkipUntilString.
int Lex_SkipToString(lex_script_t* script, const char* text) {
  const size_t length = strlen(text);
  while (script->pos < script->end) {
    const unsigned char c = static_cast<unsigned char>(*script->pos);
    // White space and bytes from 0x80 up are passed over without comparing, so a text that begins
    // with one is never found. Newlines must be counted here because no token read does it.
    if (c && (c <= ' ' || c >= 0x80)) {
      if (c == '\n') {
        script->line++;
      }
      script->pos++;
      continue;
    }
    if (!c) {
      return 0;
    }
    if (!strncmp(script->pos, text, length)) {
      return 1;
    }
    script->pos++;
  }
  return 0;
}

float Lex_ReadSignedFloat(lex_script_t* script) {
  lex_token_t token;
  if (!Lex_ExpectAny(script, &token)) {
    return 0;
  }
  float sign = 1;
  // The minus sign arrives as a token of its own, so the number has to be read as a second token.
  if (!strcmp(token.text, "-")) {
    if (!Lex_ExpectType(script, TOKEN_NUMBER, 0, &token)) {
      return 0;
    }
    sign = -1;
  } else if (token.type != TOKEN_NUMBER) {
    Lex_Error(script, "expected float value, found %s\n", token.text);
    return 0;
  }
  return sign * token.floatValue;
}

int Lex_ReadSignedInt(lex_script_t* script) {
  lex_token_t token;
  if (!Lex_ExpectAny(script, &token)) {
    return 0;
  }
  int sign = 1;
  if (!strcmp(token.text, "-")) {
    if (!Lex_ExpectType(script, TOKEN_NUMBER, NUMBER_INTEGER, &token)) {
      return 0;
    }
    sign = -1;
  } else if (token.type != TOKEN_NUMBER) {
    Lex_Error(script, "expected integer value, found %s\n", token.text);
    return 0;
  }
  // Multiplying as unsigned makes the sign wrap instead of overflowing: for -5, 0xFFFFFFFF * 5
  // leaves 0xFFFFFFFB, which converts to -5.
  return static_cast<int>(static_cast<uint32_t>(sign) * token.intValue);
}

static void StripQuotes(char* text, char quote) {
  if (text[0] == quote) {
    // The length taken before the move equals the remaining characters plus the terminator, so the
    // NUL moves along.
    memmove(text, text + 1, strlen(text));
  }
  const size_t length = strlen(text);
  // A text that was a single quote is empty by now; the length test keeps the index from going
  // below zero.
  if (length && text[length - 1] == quote) {
    text[length - 1] = '\0';
  }
}

void Lex_StripDoubleQuotes(char* text) { StripQuotes(text, '"'); }

void Lex_StripSingleQuotes(char* text) { StripQuotes(text, '\''); }
