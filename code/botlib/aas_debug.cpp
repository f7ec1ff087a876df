// Debug lines the navigation shows through the host: a pool of 1024 host lines created on
// demand, each shown once and then kept, and permanent lines that are not recorded.
#include "botlib/aas_local.h"
#include "botlib/bl_local.h"

namespace {

struct debugline_t {
  int line;  // the host's line number, 0 before one was created
  int shown;
};

debugline_t pool[MAX_DEBUGLINES];

}  // namespace

// A host that has no line free answers 0: nothing is shown through it, and the slot tries
// again next time.
void AAS_DrawDebugLine(const float start[3], const float end[3], int color) {
  for (debugline_t& slot : pool) {
    if (!slot.line) {
      slot.line = bl_host.DebugLineCreate();
      slot.shown = 0;
      if (!slot.line) {
        return;
      }
    }
    if (!slot.shown) {
      bl_host.DebugLineShow(slot.line, start, end, color);
      slot.shown = 1;
      return;
    }
  }
}

void AAS_DrawPermanentLine(const float start[3], const float end[3], int color) {
  const int line = bl_host.DebugLineCreate();
  if (line) {
    bl_host.DebugLineShow(line, start, end, color);
  }
}

// The host's debug drawing is made anew with each server start, so its old line numbers
// are forgotten when the library shuts down.
void AAS_ResetDebugLines() {
  for (debugline_t& slot : pool) {
    slot = {};
  }
}
