// Text helpers that the command, cvar and line-editing code needs before the shared text
// and info-string library provides them. (Interim: each function here has the behaviour of
// the library function named in its comment; once the library lands, callers switch to it
// and this file goes.)
#pragma once

#include "shared.h"

// Com_WildcardMatch: '*' runs, '?' and '[...]' sets; a filter matches every name that
// begins with what it describes.
bool Interim_WildcardMatch(const char* filter, const char* name, bool caseSensitive);

// Com_TruncateMiddle: a text of more than 64 characters becomes its first 28, " ... " and
// its last 29; dest holds 64 bytes.
void Interim_TruncateMiddle(char* dest, const char* src);

// Com_SkipSeparatedFields: the position after the n-th run of set characters, or the
// text's start when the text ends first.
const char* Interim_SkipSeparatedFields(const char* text, int n, const char* set);

// Info_SetValueForKey (new pair in front, 1024-byte string) and Info_SetBigValueForKey
// (new pair at the end, 8192-byte string).
void Interim_InfoSetValueForKey(char* info, const char* key, const char* value);
void Interim_InfoSetBigValueForKey(char* info, const char* key, const char* value);
