// The script tokenizer of shader, skin and entity texts: tokens with line counting and
// comments, braced blocks, bracketed float matrices, in-place compaction, and character
// sets. (Console command lines have their own tokenizer, Cmd_Tokenize.)
#pragma once

#include "common/shared.h"

constexpr int MAX_TOKEN_CHARS = 1024;  // a token keeps at most 1023 characters

// The parse state names the script and counts its lines for error and warning lines.
void Com_StartParseState(const char* name);
int Com_ParseLine();
void Com_ScriptError(const char* format, ...) PRINTF_LIKE(1, 2);
void Com_ScriptWarning(const char* format, ...) PRINTF_LIKE(1, 2);

// The next token of *cursor (in a buffer shared by every call). Without line breaks, a
// newline before the next token gives the empty token and leaves the cursor on that token.
// At the end of the text the token is empty and *cursor becomes null.
const char* Com_ReadToken(const char** cursor, bool allowLineBreaks);
const char* Com_ReadTokenAnyLine(const char** cursor);
// Skips characters below '!', counting newlines and setting *crossedLine at each; null at
// the end of the text.
const char* Com_SkipBlanks(const char* text, bool* crossedLine);
void Com_SkipBracedBlock(const char** cursor);
void Com_SkipToNextLine(const char** cursor);
// Rewrites the text in place without comments and with blank runs collapsed; returns its
// new length.
int Com_CompactScript(char* text);

// Reads a token and ends the game (ERRC_DROP) when it is not the expected one.
void MatchToken(const char** cursor, const char* expected);
void Com_ReadFloatRow(const char** cursor, int n, float* out);
void Com_ReadFloatGrid(const char** cursor, int rows, int n, float* out);
void Com_ReadFloatCube(const char** cursor, int planes, int rows, int n, float* out);

const char* Com_SkipSetChars(const char* text, const char* set);
const char* Com_SkipSeparatedFields(const char* text, int n, const char* set);
bool Com_CharInSet(int c, const char* set);
