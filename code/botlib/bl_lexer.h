// The script lexer: C-like text in, tokens out (strings, literals, numbers, names and
// punctuation), with C comments, escapes and the joining of adjacent strings. Every bot
// config file and the level's entity text are read through it, mostly below the
// precompiler.
#pragma once

#include <cstdint>

#include "shared/botlib_records.h"
#include "common/shared.h"

constexpr int MAX_TOKEN = 1024;
constexpr int LEX_PATH_CHARS = 64;  // base folder and loaded paths keep 63 characters

// Script flags.
constexpr int LEX_NO_ERRORS = 0x1;
constexpr int LEX_NO_WARNINGS = 0x2;
constexpr int LEX_NO_STRING_JOIN = 0x4;
constexpr int LEX_NO_ESCAPES = 0x8;
constexpr int LEX_PRIMITIVE = 0x10;

// Punctuation numbers used by the precompiler (their place in the default table).
enum punctnum_t : int {
  P_RSHIFT_ASSIGN = 1, P_LSHIFT_ASSIGN, P_PARMS, P_PRECOMPMERGE, P_LOGIC_AND, P_LOGIC_OR,
  P_LOGIC_GEQ, P_LOGIC_LEQ, P_LOGIC_EQ, P_LOGIC_UNEQ, P_MUL_ASSIGN, P_DIV_ASSIGN,
  P_MOD_ASSIGN, P_ADD_ASSIGN, P_SUB_ASSIGN, P_INC, P_DEC, P_BIN_AND_ASSIGN, P_BIN_OR_ASSIGN,
  P_BIN_XOR_ASSIGN, P_RSHIFT, P_LSHIFT, P_POINTERREF, P_CPP1, P_CPP2, P_MUL, P_DIV, P_MOD,
  P_ADD, P_SUB, P_ASSIGN, P_BIN_AND, P_BIN_OR, P_BIN_XOR, P_BIN_NOT, P_LOGIC_NOT,
  P_LOGIC_GREATER, P_LOGIC_LESS, P_REF, P_COMMA, P_SEMICOLON, P_COLON, P_QUESTIONMARK,
  P_PARENTHESESOPEN, P_PARENTHESESCLOSE, P_BRACEOPEN, P_BRACECLOSE, P_SQBRACKETOPEN,
  P_SQBRACKETCLOSE, P_BACKSLASH, P_PRECOMP, P_DOLLAR,
};

struct lex_punct_t {
  const char* text;
  int number;
};

struct lex_token_t {
  char text[MAX_TOKEN];  // strings and literals keep their quotes
  int type;  // TOKEN_ type, 0 for a primitive token
  int subtype;  // length for strings, literals and names; NUMBER_ bits; punctuation number
  uint32_t intValue;
  float floatValue;
  const char* whiteSpaceStart;  // the white space and comments before the token
  const char* whiteSpaceEnd;
  int line;
  int linesCrossed;
  int expansionDepth;  // how many define expansions made this token (0 from a script)
  lex_token_t* next;
};

// The punctuations of a table by first character, longest first: those beginning with c are
// sorted[first[c]] .. sorted[first[c] + count[c] - 1].
struct lex_punctchains_t {
  int first[256];
  int count[256];
  const lex_punct_t** sorted;  // in the same block, after the record
};

struct lex_script_t {
  char name[1024];
  char* buffer;  // NUL-terminated, in the same block right after the record
  const char* pos;
  const char* end;
  const char* lastPos;
  const char* whiteSpaceStart;
  const char* whiteSpaceEnd;
  int length;
  int line;
  int lastLine;
  int tokenAvailable;
  int flags;
  const lex_punct_t* punctuations;
  lex_punctchains_t* chains;
  lex_token_t token;  // the most recent token
  lex_script_t* next;
};

// Copies a token's fields and the used part of its text.
void Lex_CopyToken(lex_token_t* dest, const lex_token_t* src);

lex_script_t* Lex_LoadFile(const char* name);
lex_script_t* Lex_LoadMemory(const char* text, int length, const char* name);
void Lex_Free(lex_script_t* script);
void Lex_SetBaseFolder(const char* folder);
const char* Lex_BaseFolder();
// A table ends with an entry without text; null sets the default table.
void Lex_SetPunctuations(lex_script_t* script, const lex_punct_t* table);
void Lex_SetFlags(lex_script_t* script, int flags);
int Lex_GetFlags(const lex_script_t* script);
void Lex_Reset(lex_script_t* script);

int Lex_ReadToken(lex_script_t* script, lex_token_t* token);
void Lex_UnreadLast(lex_script_t* script);
void Lex_UnreadToken(lex_script_t* script, const lex_token_t* token);
int Lex_ExpectString(lex_script_t* script, const char* text);
int Lex_ExpectType(lex_script_t* script, int type, int subtype, lex_token_t* token);
int Lex_ExpectAny(lex_script_t* script, lex_token_t* token);
int Lex_CheckString(lex_script_t* script, const char* text);
int Lex_CheckType(lex_script_t* script, int type, int subtype, lex_token_t* token);
int Lex_SkipUntilString(lex_script_t* script, const char* text);
int Lex_SkipToString(lex_script_t* script, const char* text);
float Lex_ReadSignedFloat(lex_script_t* script);
int Lex_ReadSignedInt(lex_script_t* script);
int Lex_ReadCharLiteral(lex_script_t* script, lex_token_t* token);
void Lex_StripDoubleQuotes(char* text);
void Lex_StripSingleQuotes(char* text);
const char* Lex_PunctuationText(const lex_script_t* script, int number);
int Lex_AtEnd(const lex_script_t* script);
int Lex_LinesCrossed(const lex_script_t* script);
int Lex_NextWhiteSpaceChar(lex_script_t* script);
void Lex_Error(const lex_script_t* script, const char* format, ...) PRINTF_LIKE(2, 3);
void Lex_Warning(const lex_script_t* script, const char* format, ...) PRINTF_LIKE(2, 3);

// The words of a type and of number bits, for "expected ..." messages.
const char* Lex_TypeWord(int type);
void Lex_NumberWords(int bits, char* out, int size);
