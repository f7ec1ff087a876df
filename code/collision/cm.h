// The collision model's public face.
#pragma once

#include "common/shared.h"

// Counters that `com_showtrace` prints and resets each frame.
extern int cm_traceCount;
extern int cm_brushTraceCount;
extern int cm_patchTraceCount;
extern int cm_pointTestCount;
