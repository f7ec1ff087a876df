// Stand-ins for the navigation parts not built yet: routing and its cache, and detour
// goals. Each answers as it would with nothing to do; the routing queries find no route.
#include "botlib/aas_local.h"
#include "botlib/bl_libvar.h"

void AAS_SetupRouting() {}

void AAS_ShutdownRouting() {}

void AAS_WriteRouteCacheFile() {}

void AAS_PrintRoutingStats() {}

void AAS_InitDetourGoals() {}

void AAS_ShutdownDetourGoals() {}

int AAS_RouteTravelTime(int, const float*, int, int) { return 0; }

int AAS_EnableRoutingArea(int, int) { return 0; }

int AAS_WalkRoute(aas_routewalk_t*, int, const float*, int, int, int, int, int, int, int, int) { return 0; }

int AAS_FindDetourGoals(const float*, int, const float*, int, int, aas_detourgoal_t*, int, int) { return 0; }
