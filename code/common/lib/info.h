// Info strings: the engine's key-value records ("\key1\value1\key2\value2"), ordinary ones
// of at most 1023 characters and big ones of at most 8191. Keys and values never hold a
// backslash, a semicolon or a double quote (nor a line break), so an info string can travel
// inside one quoted command argument.
#pragma once

#include "common/shared.h"

// The value of key (case-blind), or the empty text. Two results stay valid together.
const char* Info_ValueForKey(const char* info, const char* key);
// Reads the next pair into buffers of the given sizes (longer texts are cut) and moves the
// cursor to the backslash after the value, or to the end of the text.
void Info_ReadPair(const char** cursor, char* key, int keySize, char* value, int valueSize);
// Remove the first pair whose key matches exactly (case-sensitive).
void Info_RemoveKey(char* info, const char* key);
void Info_RemoveKey_Big(char* info, const char* key);
// Set a pair (an empty value removes it). The ordinary setter puts the new pair first, the
// big setter appends it; a pair that would not fit leaves the string as it was.
void Info_SetValueForKey(char* info, const char* key, const char* value);
void Info_SetBigValueForKey(char* info, const char* key, const char* value);
bool Info_IsValid(const char* text);
void Info_PrintPairs(const char* info);
