// The library's memory: blocks from the host's zone (freed one by one) or hunk (freed with
// the level), told apart by a marker word in the 16 bytes before each block, so that every
// block stays 16-byte aligned and freeing a hunk block is harmless.
#pragma once

constexpr unsigned BOTMEM_HEAP_MARKER = 0x12345678;
constexpr unsigned BOTMEM_HUNK_MARKER = 0x87654321;
constexpr int BOTMEM_HEADER_SIZE = 16;

void* BotMem_Alloc(int size);  // null when the host gives none or the size is impossible
void* BotMem_AllocCleared(int size);
void* BotMem_HunkAlloc(int size);
void* BotMem_HunkAllocCleared(int size);
void BotMem_Free(void* block);
int BotMem_Available();
void BotMem_PrintUsage();
void BotMem_DumpBlocks();
