// The hunk: level and module lifetime memory stacked from both ends of one area, with
// temporary blocks freed last-in-first-out.
#pragma once

#include "common/shared.h"

enum hunkpref_t : int {
  HUNKPREF_HIGH = 0,
  HUNKPREF_LOW = 1,
  HUNKPREF_ANY = 2,
};

constexpr uint32_t HUNK_TEMP_MAGIC = 0x89537892;
constexpr uint32_t HUNK_FREED_MAGIC = 0x89537893;
constexpr size_t HUNK_ALIGN = 32;       // base alignment and permanent-block rounding
constexpr size_t HUNK_TEMP_ROUNDING = 16;
constexpr int HUNK_DEFAULT_MEGS = 64;
constexpr int HUNK_MIN_MEGS = 56;
constexpr int HUNK_DEDICATED_MIN_MEGS = 1;

// One end of the hunk, in bytes from that end.
struct hunkend_t {
  size_t mark;           // permanent use recorded by Hunk_RecordMarks
  size_t permanent;      // permanent allocations
  size_t temp;           // permanent plus outstanding temporary blocks
  size_t tempHighwater;  // the largest temp since the last clear
};

// The header in front of every temporary block.
struct hunktempheader_t {
  uint32_t magic;
  uint32_t reserved;
  uint64_t size;  // the whole block, header included
};
static_assert(sizeof(hunktempheader_t) == HUNK_TEMP_ROUNDING, "temporary blocks stay 16-byte aligned");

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
void Hunk_ChooseTempEnd();
// For tests: clears the hunk and gives its area back, as before Hunk_Start.
void Hunk_ResetForTests();

// For the memory report and tests: the area's size (0 before Hunk_Start) and its two ends.
size_t Hunk_Size();
const hunkend_t& Hunk_LowEnd();
const hunkend_t& Hunk_HighEnd();
bool Hunk_LowIsPermanent();
