// The script precompiler: a C-style preprocessor over the lexer (#include, #define with
// parameters, # and ##, conditional blocks with integer and float expressions, #eval and
// $evalint/$evalfloat). Every bot config file is read through it, and the game, client-game
// and UI modules read their own scripts through numbered source handles.
#pragma once

#include "botlib/bl_lexer.h"

constexpr int DEFINE_HASH_SIZE = 1024;
constexpr int MAX_DEFINE_PARMS = 128;
constexpr int MAX_SOURCE_HANDLES = 64;  // handles 1..63
// Expansions may nest this deep; deeper is taken for defines that expand each other.
constexpr int MAX_EXPANSION_DEPTH = 256;

constexpr int DEFINE_LOCKED = 0x1;

enum builtin_t : int {
  BUILTIN_NONE = 0,
  BUILTIN_LINE = 1,
  BUILTIN_FILE = 2,
  BUILTIN_DATE = 3,
  BUILTIN_TIME = 4,
};

enum condkind_t : int {
  COND_IF = 1,
  COND_ELSE = 2,
  COND_ELIF = 4,
  COND_IFDEF = 8,
  COND_IFNDEF = 16,
};

struct precomp_define_t {
  char* name;
  int flags;
  int builtin;
  int numParms;
  lex_token_t* parms;
  lex_token_t* tokens;
  precomp_define_t* next;  // global list
  precomp_define_t* hashNext;
};

struct precomp_cond_t {
  int kind;
  int skip;
  lex_script_t* script;  // the script that opened it
  precomp_cond_t* next;
};

struct precomp_source_t {
  char fileName[1024];  // at most 63 characters are kept
  char includePath[1024];
  const lex_punct_t* punctuations;
  lex_script_t* scripts;  // the current script first
  lex_token_t* tokens;  // pending tokens, read before any script text
  precomp_define_t** defineHash;
  precomp_cond_t* conditions;
  int skip;
  lex_token_t token;  // the most recent token returned
};

precomp_source_t* Precomp_LoadSourceFile(const char* name);
precomp_source_t* Precomp_LoadSourceMemory(const char* text, int length, const char* name);
void Precomp_FreeSource(precomp_source_t* source);
void Precomp_SetBaseFolder(const char* folder);
void Precomp_SetIncludePath(precomp_source_t* source, const char* path);
void Precomp_SetPunctuations(precomp_source_t* source, const lex_punct_t* table);

int Precomp_ReadToken(precomp_source_t* source, lex_token_t* token);
int Precomp_ExpectTokenString(precomp_source_t* source, const char* text);
int Precomp_ExpectTokenType(precomp_source_t* source, int type, int subtype, lex_token_t* token);
int Precomp_ExpectAnyToken(precomp_source_t* source, lex_token_t* token);
int Precomp_CheckTokenString(precomp_source_t* source, const char* text);
int Precomp_CheckTokenType(precomp_source_t* source, int type, int subtype, lex_token_t* token);
int Precomp_SkipUntilString(precomp_source_t* source, const char* text);
void Precomp_UnreadLastToken(precomp_source_t* source);
void Precomp_UnreadToken(precomp_source_t* source, const lex_token_t* token);
void Precomp_Error(const precomp_source_t* source, const char* format, ...) PRINTF_LIKE(2, 3);
void Precomp_Warning(const precomp_source_t* source, const char* format, ...) PRINTF_LIKE(2, 3);

int Precomp_AddGlobalDefine(const char* text);
precomp_define_t* Precomp_DefineFromText(const char* text);
int Precomp_AddDefineToSource(precomp_source_t* source, const char* text);
int Precomp_RemoveGlobalDefine(const char* name);
void Precomp_RemoveAllGlobalDefines();
void Precomp_AddBuiltinDefines(precomp_source_t* source);
void Precomp_LogDefineHash(precomp_define_t* const* hash);

int Precomp_OpenSourceHandle(const char* name);
int Precomp_CloseSourceHandle(int handle);
int Precomp_ReadHandleToken(int handle, precomp_hosttoken_t* token);
int Precomp_HandleFileAndLine(int handle, char* file, int* line);
void Precomp_CheckOpenSourceHandles();
