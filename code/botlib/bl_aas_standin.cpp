// Stand-ins for the navigation until it is built: set-up, map load and frame start succeed,
// the library time is kept, and every navigation slot gives its "nothing loaded" answer.
#include <cstring>

#include "botlib/bl_local.h"

static float aasTime;

int AAS_InitWorld() { return 0; }
void AAS_ExitWorld() { aasTime = 0; }
int AAS_LoadLevel(const char*) { return 0; }

int AAS_BeginFrame(float time) {
  aasTime = time;
  return 0;
}

int AAS_UpdateEntity(int, const bot_entupdate_t*) {
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "AAS_UpdateEntity: not loaded\n");
  return BOTLIB_ERR_NO_AAS;
}

static void EntityInfo(int, aas_entinfo_t* info) {
  BotLib_Print(BOTLIB_PRINT_FATAL, "AAS_EntityInfo: aasworld not initialized\n");
  memset(info, 0, sizeof(*info));
}

static int IsInitialized() { return 0; }

static void PresenceTypeBoundingBox(int presenceType, float mins[3], float maxs[3]) {
  if (presenceType != 2 && presenceType != 4) {
    BotLib_Print(BOTLIB_PRINT_FATAL, "AAS_PresenceTypeBoundingBox: unknown presence type\n");
  }
  const float top = presenceType == 2 ? 32 : 8;
  const float low[3] = {-15, -15, -24};
  const float high[3] = {15, 15, top};
  memcpy(mins, low, sizeof(low));
  memcpy(maxs, high, sizeof(high));
}

static float CurrentTime() { return aasTime; }

static int PointAreaNum(const float*) {
  BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_PointAreaNum: aas not loaded\n");
  return 0;
}

static int ReachAreaIndexOfPoint(const float*) { return 0; }

static int TraceAreas(const float*, const float*, int* areas, float (*)[3], int maxAreas) {
  if (maxAreas > 0) {
    areas[0] = 0;
  }
  return 0;
}

static int AreasInBox(const float*, const float*, int*, int) {
  BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_LinkEntity: aas not loaded\n");
  return 0;
}

static int AreaInfo(int area, aas_areadesc_t* info) {
  if (!info) {
    return 0;
  }
  BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_AreaInfo: areanum %d out of range\n", area);
  return 0;
}

static int MapPointContents(const float point[3]) { return bl_host.PointContents(point); }

static int NextMapEntity(int) { return 0; }

static int MapEntityValue(int, const char*, char* value, int size) {
  if (size > 0) {
    value[0] = '\0';
  }
  return 0;
}

static int MapEntityVector(int, const char*, float v[3]) {
  v[0] = v[1] = v[2] = 0;
  return 0;
}

static int MapEntityFloat(int, const char*, float* value) {
  *value = 0;
  return 0;
}

static int MapEntityInt(int, const char*, int* value) {
  *value = 0;
  return 0;
}

static int AreaReachability(int) { return 0; }
static int RouteTravelTime(int, const float*, int, int) { return 0; }
static int EnableRoutingArea(int, int) { return 0; }
static int WalkRoute(aas_routewalk_t*, int, const float*, int, int, int, int, int, int, int, int) { return 0; }
static int FindDetourGoals(const float*, int, const float*, int, int, aas_detourgoal_t*, int, int) { return 0; }

static int InLiquid(const float origin[3]) {
  const float below[3] = {origin[0], origin[1], origin[2] - 2};
  return (bl_host.PointContents(below) & 0x38) ? 1 : 0;
}

static int SimulateClientMove(aas_movepredict_t* move, int, const float*, int, int, const float*, const float*,
                              int, int, float, int, int, int) {
  memset(move, 0, sizeof(*move));
  return 0;
}

void BotLib_FillAASTable(botlib_aas_api_t* aas) {
  aas->AAS_EntityInfo = EntityInfo;
  aas->AAS_IsInitialized = IsInitialized;
  aas->AAS_PresenceTypeBoundingBox = PresenceTypeBoundingBox;
  aas->AAS_CurrentTime = CurrentTime;
  aas->AAS_PointAreaNum = PointAreaNum;
  aas->AAS_ReachAreaIndexOfPoint = ReachAreaIndexOfPoint;
  aas->AAS_TraceAreas = TraceAreas;
  aas->AAS_AreasInBox = AreasInBox;
  aas->AAS_AreaInfo = AreaInfo;
  aas->AAS_MapPointContents = MapPointContents;
  aas->AAS_NextMapEntity = NextMapEntity;
  aas->AAS_MapEntityValue = MapEntityValue;
  aas->AAS_MapEntityVector = MapEntityVector;
  aas->AAS_MapEntityFloat = MapEntityFloat;
  aas->AAS_MapEntityInt = MapEntityInt;
  aas->AAS_AreaReachability = AreaReachability;
  aas->AAS_RouteTravelTime = RouteTravelTime;
  aas->AAS_EnableRoutingArea = EnableRoutingArea;
  aas->AAS_WalkRoute = WalkRoute;
  aas->AAS_FindDetourGoals = FindDetourGoals;
  aas->AAS_InLiquid = InLiquid;
  aas->AAS_SimulateClientMove = SimulateClientMove;
}
