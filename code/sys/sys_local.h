// The OS layer's own helpers: printing and zone blocks through what the layers above lend
// it (sys_hooks, with plain fallbacks until they do), and bounded texts.
#pragma once

#include <cstddef>

#include "common/shared.h"

void Sys_Print(const char* format, ...) PRINTF_LIKE(1, 2);
// A zero-filled main-zone block, a small-zone copy of a text, and freeing either.
void* Sys_AllocateBlock(size_t size);
char* Sys_CopyText(const char* text);
void Sys_ReleaseBlock(void* block);
// Copies at most size - 1 characters and zero-fills the rest of dest.
void Sys_CopyBounded(char* dest, const char* src, size_t size);
// Formats into dest, cut to fit, warning like the engine's bounded formatter when it did not.
void Sys_FormatBounded(char* dest, size_t size, const char* format, ...) PRINTF_LIKE(3, 4);
