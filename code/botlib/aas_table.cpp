// The navigation table of the operation record, slot by slot.
#include "botlib/aas_local.h"
#include "botlib/bl_local.h"

void BotLib_FillAASTable(botlib_aas_api_t* aas) {
  aas->AAS_EntityInfo = AAS_EntityInfo;
  aas->AAS_IsInitialized = AAS_IsInitialized;
  aas->AAS_PresenceTypeBoundingBox = AAS_PresenceTypeBoundingBox;
  aas->AAS_CurrentTime = AAS_CurrentTime;
  aas->AAS_PointAreaNum = AAS_PointAreaNum;
  aas->AAS_ReachAreaIndexOfPoint = AAS_ReachAreaIndexOfPoint;
  aas->AAS_TraceAreas = AAS_TraceAreas;
  aas->AAS_AreasInBox = AAS_AreasInBox;
  aas->AAS_AreaInfo = AAS_AreaInfo;
  aas->AAS_MapPointContents = AAS_MapPointContents;
  aas->AAS_NextMapEntity = AAS_NextMapEntity;
  aas->AAS_MapEntityValue = AAS_MapEntityValue;
  aas->AAS_MapEntityVector = AAS_MapEntityVector;
  aas->AAS_MapEntityFloat = AAS_MapEntityFloat;
  aas->AAS_MapEntityInt = AAS_MapEntityInt;
  aas->AAS_AreaReachability = AAS_AreaReachability;
  aas->AAS_RouteTravelTime = AAS_RouteTravelTime;
  aas->AAS_EnableRoutingArea = AAS_EnableRoutingArea;
  aas->AAS_WalkRoute = AAS_WalkRoute;
  aas->AAS_FindDetourGoals = AAS_FindDetourGoals;
  aas->AAS_InLiquid = AAS_InLiquid;
  aas->AAS_SimulateClientMove = AAS_SimulateClientMove;
}
