// Bounded text, comparison with the engine's own case folding, formatting into bounded and
// temporary buffers, and path helpers.
#pragma once

#include "shared.h"

void Y_strncpyz(char* dest, const char* src, int size);
void Y_strcat(char* dest, int size, const char* src);
int Y_CompareNoCaseN(const char* a, const char* b, int n);
int Y_CompareN(const char* a, const char* b, int n);
int Y_CompareNoCase(const char* a, const char* b);

void Com_sprintf(char* dest, int size, const char* format, ...) PRINTF_LIKE(3, 4);
const char* Com_TempFormat(const char* format, ...) PRINTF_LIKE(1, 2);

bool Com_WildcardMatchPath(const char* pattern, const char* text, bool caseSensitive);

const char* Com_PathExtension(const char* path);
void Com_EnsureExtension(char* path, int size, const char* extension);
