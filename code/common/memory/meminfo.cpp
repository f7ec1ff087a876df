// The "meminfo" report: the hunk's two ends, then the main zone's blocks by owner and the
// small zone's use, with any broken link in the main zone's ring reported on the way.
#include <cstdint>

#include "common/cmd.h"
#include "common/memory/hunk.h"
#include "common/print.h"
#include "common/memory/zone.h"

namespace {

void PrintHunkEnd(const hunkend_t& end, const char* name) {
  Com_Print("%8zu %s mark\n", end.mark, name);
  Com_Print("%8zu %s permanent\n", end.permanent, name);
  // The temp figure already includes the permanent bytes, so the line appears only while temporary
  // blocks are outstanding at this end.
  if (end.temp != end.permanent) {
    Com_Print("%8zu %s temp\n", end.temp, name);
  }
  Com_Print("%8zu %s tempHighwater\n", end.tempHighwater, name);
  Com_Print("\n");
}

// The highwater is measured from the end of the hunk, permanent bytes included, so those come off:
// 5000 against 3000 permanent gives 2000. Permanent use can outgrow an old highwater, and the test
// then gives 0 where the unsigned subtraction would wrap.
size_t UnusedHighwater(const hunkend_t& end) {
  return end.tempHighwater > end.permanent ? end.tempHighwater - end.permanent : 0;
}

}  // namespace

void Com_PrintMemoryReport() {
  const bool listBlocks = Cmd_ArgumentCount() > 1;
  size_t zoneBytes = 0;
  int zoneBlocks = 0;
  size_t botlibBytes = 0;
  size_t rendererBytes = 0;
  // A zone not yet started is null; its totals then stay 0 and the report still prints.
  if (z_mainZone) {
    for (const zoneblock_t* block = z_mainZone->blocklist.next; block != &z_mainZone->blocklist;
         block = block->next) {
      if (listBlocks) {
        Com_Print("block:%p    size:%7zu    tag:%3i\n", static_cast<const void*>(block), block->size, block->tag);
      }
      if (block->tag != MEMTAG_FREE) {
        // Sizes are whole blocks, so a 100-byte request counts as at least 144: 32 of header and 4
        // of trailer make 136, rounded up to 16.
        zoneBytes += block->size;
        zoneBlocks++;
        if (block->tag == MEMTAG_BOTLIB) {
          botlibBytes += block->size;
        } else if (block->tag == MEMTAG_RENDERER) {
          rendererBytes += block->size;
        }
      }
      // Faults are printed and the walk goes on, where Z_CheckHeap raises a fatal error at the
      // first. One block can show several: 5 prints texts 0 and 2.
      const int faults = Z_LinkFaults(z_mainZone, block);
      for (int i = 0; i < ZONE_LINK_FAULT_COUNT; i++) {
        if (faults & (1 << i)) {
          Com_Print("ERROR: %s", ZONE_LINK_FAULTS[i]);
        }
      }
    }
  }

  size_t smallBytes = 0;
  if (z_smallZone) {
    for (const zoneblock_t* block = z_smallZone->blocklist.next; block != &z_smallZone->blocklist;
         block = block->next) {
      if (block->tag != MEMTAG_FREE) {
        smallBytes += block->size;
      }
    }
  }

  const hunkend_t& low = Hunk_LowEnd();
  const hunkend_t& high = Hunk_HighEnd();
  Com_Print("%8zu bytes total hunk\n", Hunk_Size());
  Com_Print("%8zu bytes total zone\n", z_mainZone ? z_mainZone->size : 0);
  Com_Print("\n");
  PrintHunkEnd(low, "low");
  PrintHunkEnd(high, "high");
  Com_Print("%8zu total hunk in use\n", low.permanent + high.permanent);
  Com_Print("%8zu unused highwater\n", UnusedHighwater(low) + UnusedHighwater(high));
  Com_Print("\n");
  Com_Print("%8zu bytes in %i zone blocks\n", zoneBytes, zoneBlocks);
  Com_Print("        %8zu bytes in dynamic botlib\n", botlibBytes);
  Com_Print("        %8zu bytes in dynamic renderer\n", rendererBytes);
  // Both subtotals were added from blocks also counted in zoneBytes, so this cannot go below zero.
  Com_Print("        %8zu bytes in dynamic other\n", zoneBytes - (botlibBytes + rendererBytes));
  Com_Print("        %8zu bytes in small Zone memory\n", smallBytes);
}
