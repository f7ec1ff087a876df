// The precompiler's parts among themselves: heap token copies, the source token layers,
// directives, defines and expression evaluation.
#pragma once

#include <cstdint>

#include "botlib/bl_precomp.h"

// A heap copy of a token; running out of memory is the engine's fatal "out of token space".
lex_token_t* Precomp_CopyToken(const lex_token_t* token);
void Precomp_FreeToken(lex_token_t* token);
void Precomp_FreeTokenList(lex_token_t* list);

// The layer below everything: pending tokens, then the script stack.
int Precomp_ReadSourceToken(precomp_source_t* source, lex_token_t* token);
void Precomp_UnreadSourceToken(precomp_source_t* source, const lex_token_t* token);
// A source token on the current line (a backslash continues it); 0 at the line's end.
int Precomp_ReadLineToken(precomp_source_t* source, lex_token_t* token);

int Precomp_ReadHashDirective(precomp_source_t* source);
int Precomp_ReadDollarDirective(precomp_source_t* source);

int Precomp_NameHash(const char* name);
precomp_define_t* Precomp_FindHashedDefine(precomp_define_t* const* hash, const char* name);
void Precomp_AddDefineToHash(precomp_define_t** hash, precomp_define_t* define);
void Precomp_FreeDefine(precomp_define_t* define);
// The place of a parameter among a define's parameters, -1 when it is none of them.
int Precomp_FindDefineParm(const precomp_define_t* define, const char* name);
int Precomp_Directive_define(precomp_source_t* source);
int Precomp_Directive_undef(precomp_source_t* source);
// Places the expansion of a define in front of the pending tokens: 0 when it fails or
// yields nothing.
int Precomp_ExpandDefineIntoSource(precomp_source_t* source, const lex_token_t* nameToken,
                                   precomp_define_t* define);
void Precomp_CopyGlobalDefines(precomp_source_t* source);

// Evaluates an expression (a token list): 1 with the results, 0 after an error message.
int Precomp_EvaluateTokens(precomp_source_t* source, const lex_token_t* tokens, int64_t* intValue,
                           double* floatValue, int integer);
