// The hunk: level and module lifetime memory stacked from both ends of one area, with
// temporary blocks freed last-in-first-out.
#pragma once

#include "shared.h"

enum hunkpref_t : int {
  HUNKPREF_HIGH = 0,
  HUNKPREF_LOW = 1,
  HUNKPREF_ANY = 2,
};

void Hunk_Start();
void* Hunk_Alloc(size_t size, int preference);
void* Hunk_AllocateTempMemory(size_t size);
void Hunk_FreeTempMemory(void* pointer);
void Hunk_DropTemp();
void Hunk_Clear();
int Hunk_BytesLeft();
void Hunk_RecordMarks();
void Hunk_RewindToMarks();
bool Hunk_HasMarks();
