// Trace and point-test counters that the frame prints with com_showtrace.
#include "collision/cm.h"

int cm_traceCount;
int cm_brushTraceCount;
int cm_patchTraceCount;
int cm_pointTestCount;
