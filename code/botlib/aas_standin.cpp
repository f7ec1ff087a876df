// Stand-ins for the navigation parts not built yet: detour goals, which find none.
#include "botlib/aas_local.h"

void AAS_InitDetourGoals() {}

void AAS_ShutdownDetourGoals() {}

int AAS_FindDetourGoals(const float*, int, const float*, int, int, aas_detourgoal_t*, int, int) { return 0; }
