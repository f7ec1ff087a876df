// The navigation's parts among themselves: the world, the entity links, the map entities
// and world traces, the point and trace queries, the movement physics and prediction, the
// debug lines, and the preparation steps built elsewhere (standing in until then).
#pragma once

#include "botlib/aas_world.h"

// ---- entities and area links
void AAS_InvalidateAllEntities();
// Call AAS_InvalidateAllEntities before a round of updates and this after it: AAS_UpdateEntity
// sets the valid flag again, so just the entities that were not reported lose their links.
void AAS_UnlinkStaleEntities();
// Forgets the lists without returning their links, which stay taken until AAS_InitLinkHeap threads
// the pool anew. To give links back, use AAS_UnlinkEntityAreas.
void AAS_ClearEntityLinks();
// Reads max_aaslinks only when there is no pool yet, so a new value takes effect after
// AAS_FreeLinkHeap.
void AAS_InitLinkHeap();
// Links held by entity records and area lists lie inside the freed block, so these lists must be
// unlinked or cleared before anything follows them again.
void AAS_FreeLinkHeap();
// Needs a loaded world with at least one area; otherwise the array stays null and AAS_LinkEntity
// refuses to link.
void AAS_InitAreaEntityLists();
// Frees the list heads but not the links, which still belong to the entity records and can be
// unlinked later.
void AAS_FreeAreaEntityLists();
// Null when the pool is empty, so each caller has to test the result.
aas_link_t* AAS_AllocLink();
// The link must already be out of its area and entity lists, because clearing it loses the
// neighbours that would have to be joined.
void AAS_FreeLink(aas_link_t* link);
// The caller owns the returned list and gives it back through AAS_UnlinkEntityAreas. Null can mean
// no navigation, no area touched or an empty pool.
aas_link_t* AAS_LinkEntity(const float absmins[3], const float absmaxs[3], int entNum);
aas_link_t* AAS_LinkEntityForPresence(const float absmins[3], const float absmaxs[3], int entNum, int presenceType);
// Pass the head of the list: starting at a later link would leave the earlier ones pointing at
// freed links.
void AAS_UnlinkEntityAreas(aas_link_t* areas);
// The array must have room for maxAreas numbers. Areas come without duplicates but in no useful
// order, and a return equal to maxAreas may mean that more were left out.
int AAS_AreasInBox(const float absmins[3], const float absmaxs[3], int* areas, int maxAreas);
// Bit 1 stands for the front and bit 2 for the back, matching children 0 and 1 of a node.
int AAS_BoxPlaneSides(const float absmins[3], const float absmaxs[3], const aas_plane_t* plane);
// The box is relative to the player's origin; add a position to get world bounds.
void AAS_PresenceTypeBoundingBox(int presenceType, float mins[3], float maxs[3]);
// Fills info in every case, with zeros on failure. An entity in range but not currently valid
// returns its last known data, so test info.valid.
void AAS_EntityInfo(int entNum, aas_entinfo_t* info);
// Gives the zero vector for a number out of range, which looks the same as an entity standing at
// the map's origin.
void AAS_EntityOrigin(int entNum, float origin[3]);
int AAS_EntityModelindex(int entNum);
int AAS_EntityType(int entNum);
// Returns the same value as AAS_EntityModelindex, but gives 0 without a message before the world
// is initialized.
int AAS_EntityModelNum(int entNum);
// Leaves mins and maxs unwritten on failure and returns nothing, so preset them if the number may
// be bad.
void AAS_EntitySize(int entNum, float mins[3], float maxs[3]);
// Returns 1 with the origin filled, or 0 with it untouched.
int AAS_MoverOriginByModel(int modelIndex, float origin[3]);
// Walk the entities by passing back each result until 0 comes. Starting from 0 skips entity 0, and
// a later 0 can only mean the end, since any entity found has a higher number than the one passed.
int AAS_NextValidEntity(int entNum);
// Returns 0 when no entity of the model is close enough.
int AAS_NearestEntityOfModel(const float point[3], int modelIndex);
struct aas_entitymapdata_t {
  float origin[3];
  float angles[3];
  // The bounds in world space, the entity's mins and maxs added to its origin. The angles are not
  // applied again.
  float absmins[3];
  float absmaxs[3];
  int solid;
  int modelNum;  // the model index - 1
};
// Returns the same number it stores in modelNum. There is no failure result, so entNum must be a
// valid index.
int AAS_EntityMapData(int entNum, aas_entitymapdata_t* out);

// ---- map entities and world traces
void AAS_MapTrace(botlib_trace_t* result, const float start[3], const float mins[3], const float maxs[3],
                  const float end[3], int passEntity, int contentMask);
int AAS_MapPointContents(const float point[3]);
int AAS_MapEntityTrace(int entNum, const float start[3], const float mins[3], const float maxs[3],
                       const float end[3], int contentMask, botlib_trace_t* trace);
int AAS_MapInPVS(const float p1[3], const float p2[3]);
int AAS_MapInPHS(const float p1[3], const float p2[3]);
// AAS_UpdateEntity passes null for origin because it needs only the bounds.
void AAS_MapModelBounds(int model, const float angles[3], float mins[3], float maxs[3], float origin[3]);
// The list is opaque to the entity code, which sets its own pointer to null after each call so the
// list is not released twice.
void AAS_MapUnlinkLeaves(void* links);
void* AAS_MapLinkLeaves(const float absmins[3], const float absmaxs[3], int entNum, int model);
int AAS_MapBoxEntities(const float absmins[3], const float absmaxs[3], int* list, int maxCount);
int AAS_MapQueryNone();
int AAS_LoadMapEntities();
void AAS_FreeMapEntities();
void AAS_DumpMapData();
int AAS_NextMapEntity(int entity);
int AAS_MapEntityInRange(int entity);
int AAS_MapEntityValue(int entity, const char* key, char* value, int size);
int AAS_MapEntityVector(int entity, const char* key, float v[3]);
int AAS_MapEntityFloat(int entity, const char* key, float* value);
int AAS_MapEntityInt(int entity, const char* key, int* value);

// ---- point, trace and face queries
int AAS_PointAreaNum(const float point[3]);
// A float[3] parameter is also just a pointer in C++, so the compiler checks the length in neither
// form; pass three floats.
int AAS_ReachAreaIndexOfPoint(const float* point);
int AAS_AreaCluster(int area);
int AAS_AreaPresenceType(int area);
int AAS_PresenceAtPoint(const float point[3]);
aas_boxtrace_t AAS_TraceBoundingBox(const float start[3], const float end[3], int presenceType, int passEntity);
// The points parameter points to rows of three floats, so a float[n][3] array can be passed
// directly.
int AAS_TraceAreas(const float start[3], const float end[3], int* areas, float (*points)[3], int maxAreas);
int AAS_AreaEntityHit(int area, const float start[3], const float end[3], int presenceType, int passEntity,
                      aas_boxtrace_t* result);
int AAS_AreaInfo(int area, aas_areadesc_t* info);
int AAS_WithinFaceEdges(const aas_face_t* face, const float normal[3], const float point[3], float epsilon);
int AAS_PointWithinFace(int faceNum, const float point[3], float epsilon);
const aas_face_t* AAS_GroundFaceUnder(int area, const float point[3]);
const aas_face_t* AAS_FaceAtTraceEnd(const aas_boxtrace_t* trace);
void AAS_PlaneOfFace(int faceNum, float normal[3], float* dist);
const aas_plane_t* AAS_PlaneOfNum(int planeNum);
float AAS_BoxPlaneOffset(const float normal[3], const float mins[3], const float maxs[3], int side);
int AAS_AreaReachability(int area);

// ---- movement physics and prediction
struct aas_physsettings_t {
  float gravityDirection[3];
  float friction, stopSpeed, gravity, waterFriction, waterGravity;
  float maxVelocity, maxWalkVelocity, maxCrouchVelocity, maxSwimVelocity;
  float walkAccelerate, airAccelerate, swimAccelerate;
  float maxStep, maxSteepness, maxWaterJump, maxBarrier, jumpVel, fallDelta5, fallDelta10;
  float rsWaterJump, rsTeleport, rsBarrierJump, rsStartCrouch, rsStartGrapple, rsStartWalkOffLedge;
  float rsStartJump, rsRocketJump, rsBfgJump, rsJumpPad, rsAirControlledJumpPad, rsFuncBob;
  float rsStartElevator, rsFallDamage5, rsFallDamage10, rsMaxFallHeight, rsMaxJumpFallHeight;
};
// One shared instance, so a change to it is seen by all code that reads it.
extern aas_physsettings_t aassettings;

// Each stop event is a single bit, so several can be joined with |: hitting the ground or entering
// water is 0x1 | 0x4, which is 0x5.
constexpr int MOVESTOP_HITGROUND = 0x1;
constexpr int MOVESTOP_LEAVEGROUND = 0x2;
constexpr int MOVESTOP_ENTERWATER = 0x4;
constexpr int MOVESTOP_ENTERSLIME = 0x8;
constexpr int MOVESTOP_ENTERLAVA = 0x10;
constexpr int MOVESTOP_GROUNDDAMAGE = 0x20;
constexpr int MOVESTOP_GAP = 0x40;
constexpr int MOVESTOP_JUMPPAD = 0x80;
constexpr int MOVESTOP_TELEPORTER = 0x100;
constexpr int MOVESTOP_ENTERAREA = 0x200;
constexpr int MOVESTOP_GROUNDAREA = 0x400;
constexpr int MOVESTOP_HITBOX = 0x800;
constexpr int MOVESTOP_CLUSTERPORTAL = 0x1000;

void AAS_ReadPhysicsSettings();
int PredictMovement(aas_movepredict_t* move, int entNum, const float origin[3], int presenceType, int onGround,
                    const float velocity[3], const float cmdMove[3], int cmdFrames, int maxFrames,
                    float frameTime, int stopEvent, int stopArea, const float* stopMins, const float* stopMaxs,
                    int visualize);
// Has the parameters of PredictMovement without the stop box.
int AAS_SimulateClientMove(aas_movepredict_t* move, int entNum, const float origin[3], int presenceType,
                           int onGround, const float velocity[3], const float cmdMove[3], int cmdFrames,
                           int maxFrames, float frameTime, int stopEvent, int stopArea, int visualize);
// Takes a box in place of the stop event and stop area of AAS_SimulateClientMove.
int AAS_PredictMovementToBox(aas_movepredict_t* move, int entNum, const float origin[3], int presenceType,
                             int onGround, const float velocity[3], const float cmdMove[3], int cmdFrames,
                             int maxFrames, float frameTime, const float mins[3], const float maxs[3],
                             int visualize);
int AAS_InLiquid(const float origin[3]);
int AAS_StandingOnGround(const float origin[3], int presenceType, int passEntity);
int AAS_TouchingLadder(const float origin[3]);
int AAS_TraceToFloor(float origin[3], const float mins[3], const float maxs[3]);
int AAS_JumpHorizontalSpeed(float upSpeed, const float start[3], const float end[3], float* speed);
float AAS_WeaponJumpUpSpeed(const float origin[3], float radiusDamage);
float AAS_RocketJumpUpSpeed(const float origin[3]);
void AAS_RunupPointForJump(const aas_reach_t* reach, float point[3]);

// ---- debug lines
constexpr int MAX_DEBUGLINES = 1024;
void AAS_DrawDebugLine(const float start[3], const float end[3], int color);
void AAS_DrawPermanentLine(const float start[3], const float end[3], int color);
void AAS_ResetDebugLines();

// ---- preparation, routing and detours
void AAS_InitReachabilityCalc();
int AAS_ContinueReachabilityCalc();
void AAS_ShutdownReachabilityCalc();
// 0 when the areas could not be clustered: the level then stays without navigation.
int AAS_BuildClusters();
void AAS_OptimizeNavigationData();
void AAS_SetupRouting();
void AAS_ShutdownRouting();
void AAS_WriteRouteCacheFile();
void AAS_PrintRoutingStats();
void AAS_InitDetourGoals();
void AAS_ShutdownDetourGoals();
// 1 with the time (hundredths of a second) and the first reachability to take, 0 no route.
int AAS_AreaTravelTimeToGoalArea(int area, const float* origin, int goalArea, int travelFlags, int* time, int* reach);
int AAS_RouteTravelTime(int area, const float* origin, int goalArea, int travelFlags);
int AAS_TravelFlagsOfArea(int area);
int AAS_InAreaTravelTime(int area, const float from[3], const float to[3]);
// Returns nothing, so a caller gets no result to test for a bad number.
void AAS_ReachabilityByNumber(int number, aas_reach_t* reach);
int AAS_NextAreaReachability(int area, int number);
int AAS_NextReachabilityOfModel(int number, int model);
int AAS_EnableRoutingArea(int area, int enable);
int AAS_WalkRoute(aas_routewalk_t* result, int area, const float origin[3], int goalArea, int travelFlags,
                  int maxAreas, int maxTime, int stopEvent, int stopContents, int stopTravelFlags, int stopArea);
int AAS_FindDetourGoals(const float origin[3], int area, const float goalOrigin[3], int goalArea, int travelFlags,
                        aas_detourgoal_t* goals, int maxGoals, int kinds);
