// Finding a zone's first fit without walking its block ring: a bitmap of where free blocks
// start and, over groups of the bitmap, the largest free block starting in each. It answers
// exactly what the walk from the rover answers.
#pragma once

#include "common/memory/zone.h"

// Forgets what was known of the zone: its area now holds one free block (Z_ResetZone).
void ZFit_Reset(zonehead_t* zone);
// The block is free with its current size (newly freed, split off, or grown by a merge).
void ZFit_MarkFree(zonehead_t* zone, const zoneblock_t* block);
// The block no longer starts a free block (handed out, or merged into the one before it).
void ZFit_MarkGone(zonehead_t* zone, const zoneblock_t* block);
// The first free block of at least size bytes in address order from the zone's rover on,
// wrapping round at the end of the zone; null when none is large enough.
zoneblock_t* ZFit_FirstFit(zonehead_t* zone, size_t size);
