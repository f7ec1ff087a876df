// The reachability computation's parts among themselves: travel types, the temporary link
// lists and their pool, the geometry measures and area tests the creators share, and the
// creators themselves (pairs of areas, ledges, map entities, weapons).
#pragma once

#include <cstdint>

#include "botlib/aas_local.h"

// Travel types (the low 24 bits of a reachability's travel type word).
constexpr int TRAVEL_INVALID = 1;
constexpr int TRAVEL_WALK = 2;
constexpr int TRAVEL_CROUCH = 3;
constexpr int TRAVEL_BARRIERJUMP = 4;
constexpr int TRAVEL_JUMP = 5;
constexpr int TRAVEL_LADDER = 6;
constexpr int TRAVEL_WALKOFFLEDGE = 7;
constexpr int TRAVEL_SWIM = 8;
constexpr int TRAVEL_WATERJUMP = 9;
constexpr int TRAVEL_TELEPORT = 10;
constexpr int TRAVEL_ELEVATOR = 11;
constexpr int TRAVEL_ROCKETJUMP = 12;
constexpr int TRAVEL_DVKJUMP = 13;
constexpr int TRAVEL_GRAPPLEHOOK = 14;
constexpr int TRAVEL_JUMPPAD = 18;
constexpr int TRAVEL_FUNCBOB = 19;
constexpr uint32_t TRAVELTYPE_MASK = 0xFFFFFF;
constexpr uint32_t TRAVELFLAG_NOTTEAM1 = 0x1000000;
constexpr uint32_t TRAVELFLAG_NOTTEAM2 = 0x2000000;

// The travel-flag bit of a reachability's travel type word (its team bits ignored): what
// routing and the movement test against a caller's allowed travel; 0x1 for the types
// nothing makes (0, 20 to 31) and for any type above 31.
int AAS_TravelTypeToFlag(uint32_t travelType);

// Area flag of a weapon-jump target.
constexpr int AREA_WEAPONJUMP = 0x2000;

// Map contents bits of the host's point contents.
constexpr int MAPCONTENTS_SOLID = 0x1;
constexpr int MAPCONTENTS_LAVA = 0x8;
constexpr int MAPCONTENTS_SLIME = 0x10;
constexpr int MAPCONTENTS_WATER = 0x20;
constexpr int MAPCONTENTS_LIQUID = MAPCONTENTS_LAVA | MAPCONTENTS_SLIME | MAPCONTENTS_WATER;
constexpr int MAPSURF_SKY = 0x4;

constexpr int AAS_MAX_REACHABILITYSIZE = 65536;

// A reachability while it is being computed: the stored record's fields, and the next link
// of its source area's list.
struct aas_reachlink_t {
  int32_t areaNum;
  int32_t faceNum;
  int32_t edgeNum;
  float start[3];
  float end[3];
  uint32_t travelType;
  uint16_t travelTime;
  aas_reachlink_t* next;
};

// ---- the pool and the per-area lists (aas_reach.cpp)
extern aas_reachlink_t** areaReachLinks;  // one list head per area while computing
void AAS_InitReachLinkPool();
void AAS_FreeReachLinkPool();
aas_reachlink_t* AAS_AllocReachLink();
void AAS_ReleaseReachLink(aas_reachlink_t* link);
int AAS_ReachLinksInUse();
int AAS_ReachLinkExists(int area1, int area2);
void AAS_StoreReachLinks();
// A link from the pool filled with these fields (the time clamped), or null when the pool
// is empty.
aas_reachlink_t* AAS_NewReachLink(int target, int face, int edge, const float start[3], const float end[3],
                                  uint32_t type, float time);
// Pushes a filled link at the head of its source area's list.
void AAS_AddReachLink(int area, aas_reachlink_t* link);
// A computed travel time as the 16-bit field holds it: truncated toward zero and kept
// within 0..65535 (NaN counts as the slowest), never wrapped.
uint16_t AAS_ReachTime(float hundredths);
// A measure truncated into an int field (a model number, a height, a speed): NaN gives 0
// and values past the int range stop at its ends, where a plain conversion is undefined.
int AAS_TruncateInt(float value);
// The model number of a brush entity's "*N" key, 0 when the key is empty.
int AAS_ModelNumber(const char* model);

// ---- geometry measures and area tests (aas_reach_geometry.cpp)
void Vec_Copy(const float from[3], float to[3]);
void Vec_Midpoint(const float a[3], const float b[3], float out[3]);
float Vec_Distance(const float a[3], const float b[3]);
int Vec_IsBetween(const float p[3], const float a[3], const float b[3]);
float AAS_FaceSurfaceArea(const aas_face_t* face);
float AAS_AreaCubicVolume(int area);
float AAS_AreaFloorSurface(int area);
void AAS_FaceMidpoint(int faceNum, float out[3]);
int AAS_SafeFallHeight();
float AAS_FallImpact(float heightDifference);
float AAS_JumpApexHeight(float upSpeed);
float AAS_JumpReachDistance(float upSpeed);
float AAS_NearestEdgeSpan(const float A[3], const float B[3], const float C[3], const float D[3],
                          const aas_plane_t* plane1, const aas_plane_t* plane2, float bestStart1[3],
                          float bestEnd1[3], float bestStart2[3], float bestEnd2[3], float bestDist);
int AAS_TeamRestrictionFlags(int entity);
int AAS_IsCrouchOnlyArea(int area);
int AAS_IsLiquidArea(int area);
int AAS_IsGroundedArea(int area);
int AAS_IsLadderArea(int area);
int AAS_IsLavaArea(int area);
int AAS_IsSlimeArea(int area);
int AAS_IsClusterPortalArea(int area);
int AAS_IsTeleporterArea(int area);
int AAS_IsJumpPadArea(int area);
int AAS_IsDoNotEnterArea(int area);
// The face-index entry i of an area, and the face it names.
inline int AAS_AreaFaceEntry(const aas_area_t& area, int i) { return aasworld.faceIndex[area.firstFace + i]; }
inline const aas_face_t& AAS_FaceOfEntry(int entry) { return aasworld.faces[entry < 0 ? -entry : entry]; }
inline int AAS_FaceEdgeEntry(const aas_face_t& face, int i) { return aasworld.edgeIndex[face.firstEdge + i]; }
inline const aas_edge_t& AAS_EdgeOfEntry(int entry) { return aasworld.edges[entry < 0 ? -entry : entry]; }
inline const float* AAS_Vertex(int v) { return aasworld.vertexes[v].v; }

// ---- the creators
int AAS_CreateSwimReach(int area1, int area2);
int AAS_CreateEqualFloorReach(int area1, int area2);
int AAS_CreateStepBarrierLedgeReach(int area1, int area2);
void AAS_CreateLedgeDropReaches(int area);
int AAS_CreateJumpReach(int area1, int area2);
int AAS_CreateLadderReach(int area1, int area2);
void AAS_CreateTeleporterReaches();
void AAS_CreateElevatorReaches();
void AAS_CreateBobbingReaches();
aas_reachlink_t* AAS_MoverFaceLinks(const float points[4][3], int numPoints, const aas_plane_t* plane, int toward);
int AAS_ReadJumpPad(int entity, float start[3], float mins[3], float maxs[3], float velocity[3]);
// The areas a trigger_push entity's box touches, linked for the invalid entity -1, with its
// launch point and velocity; null (nothing left linked) when the entity is no trigger_push,
// cannot be read or touches no jump-pad area.
aas_link_t* AAS_LinkJumpPadTrigger(int entity, float start[3], float velocity[3]);
void AAS_CreateJumpPadReaches();
int AAS_CreateGrappleReaches(int area1, int area2);
int AAS_CreateWeaponJumpReach(int area1, int area2);
void AAS_MarkWeaponJumpAreas();

// ---- reachable areas (aas_reach_area.cpp)
int AAS_BestReachableArea(const float origin[3], const float mins[3], const float maxs[3], float goal[3]);
int AAS_BestLinkedArea(const aas_link_t* areas);
int AAS_JumpPadAreaForBox(const float origin[3], const float mins[3], const float maxs[3]);
