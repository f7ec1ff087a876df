// The navigation file "maps/<name>.aas": its 124-byte header, the 14 lumps and their
// little-endian records, pinned to the sizes the file holds. Reading checks every offset,
// length and index before the world is used; writing always makes version 5.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char AAS_IDENT[4] = {'E', 'A', 'A', 'S'};
constexpr int AAS_VERSION_PLAIN = 4;
constexpr int AAS_VERSION = 5;  // the header scrambled
constexpr int AAS_LUMPS = 14;
constexpr int AAS_HEADER_SIZE = 124;
// Version 5 headers: byte 8 + i is XORed with the low 8 bits of i times this.
constexpr int AAS_HEADER_SCRAMBLE = 119;

enum aaslump_t : int {
  AASLUMP_BBOXES = 0,
  AASLUMP_VERTEXES,
  AASLUMP_PLANES,
  AASLUMP_EDGES,
  AASLUMP_EDGEINDEX,
  AASLUMP_FACES,
  AASLUMP_FACEINDEX,
  AASLUMP_AREAS,
  AASLUMP_AREASETTINGS,
  AASLUMP_REACHABILITY,
  AASLUMP_NODES,
  AASLUMP_PORTALS,
  AASLUMP_PORTALINDEX,
  AASLUMP_CLUSTERS,
};

struct aas_lumpentry_t {
  int32_t offset;
  int32_t length;
};

struct aas_header_t {
  char ident[4];
  int32_t version;
  int32_t checksum;
  aas_lumpentry_t lumps[AAS_LUMPS];
};
static_assert(sizeof(aas_header_t) == AAS_HEADER_SIZE);

struct aas_bbox_t {
  int32_t words[8];  // carried unchanged
};
static_assert(sizeof(aas_bbox_t) == 32);

struct aas_vertex_t {
  float v[3];
};
static_assert(sizeof(aas_vertex_t) == 12);

// Planes come in pairs: plane n ^ 1 is plane n facing the other way.
struct aas_plane_t {
  float normal[3];
  float dist;
  int32_t type;  // 0..2 along an axis, 3 any other
};
static_assert(sizeof(aas_plane_t) == 20);

struct aas_edge_t {
  int32_t v[2];
};
static_assert(sizeof(aas_edge_t) == 8);

// Face flags.
constexpr int FACE_SOLID = 0x1;
constexpr int FACE_LADDER = 0x2;
constexpr int FACE_GROUND = 0x4;

struct aas_face_t {
  int32_t planeNum;
  int32_t flags;
  int32_t numEdges;
  int32_t firstEdge;  // into the edge index; a negative entry walks the edge backwards
  int32_t frontArea;  // on the plane's normal side
  int32_t backArea;  // 0 is solid
};
static_assert(sizeof(aas_face_t) == 24);

struct aas_area_t {
  int32_t areaNum;
  int32_t numFaces;
  int32_t firstFace;  // into the face index; a negative entry: the area is behind the face
  float mins[3];
  float maxs[3];
  float center[3];
};
static_assert(sizeof(aas_area_t) == 48);

// Area contents.
constexpr int AREACONTENTS_WATER = 0x1;
constexpr int AREACONTENTS_LAVA = 0x2;
constexpr int AREACONTENTS_SLIME = 0x4;
constexpr int AREACONTENTS_CLUSTERPORTAL = 0x8;
constexpr int AREACONTENTS_TELEPORTAL = 0x10;
constexpr int AREACONTENTS_ROUTEPORTAL = 0x20;
constexpr int AREACONTENTS_TELEPORTER = 0x40;
constexpr int AREACONTENTS_JUMPPAD = 0x80;
constexpr int AREACONTENTS_DONOTENTER = 0x100;
constexpr int AREACONTENTS_VIEWPORTAL = 0x200;
// Area flags.
constexpr int AREA_GROUNDED = 0x1;
constexpr int AREA_LADDER = 0x2;
constexpr int AREA_LIQUID = 0x4;
// Presence types.
constexpr int PRESENCE_NONE = 1;
constexpr int PRESENCE_NORMAL = 2;
constexpr int PRESENCE_CROUCH = 4;

struct aas_areasettings_t {
  int32_t contents;
  int32_t areaFlags;
  int32_t presenceType;
  int32_t cluster;  // > 0 a cluster, -p the area is portal p, 0 none
  int32_t clusterAreaNum;
  int32_t numReachableAreas;
  int32_t firstReachableArea;
};
static_assert(sizeof(aas_areasettings_t) == 28);

struct aas_reach_t {
  int32_t areaNum;  // the target area
  int32_t faceNum;
  int32_t edgeNum;
  float start[3];
  float end[3];
  uint32_t travelType;  // bits 0..23 the type, 24..31 flags
  uint16_t travelTime;
  uint16_t pad;
};
static_assert(sizeof(aas_reach_t) == 44);
static_assert(offsetof(aas_reach_t, travelType) == 36 && offsetof(aas_reach_t, travelTime) == 40);

// A child above 0 is a node, below 0 the area -child, 0 solid. Node 1 is the root.
struct aas_node_t {
  int32_t planeNum;
  int32_t children[2];  // front, back
};
static_assert(sizeof(aas_node_t) == 12);

struct aas_portal_t {
  int32_t areaNum;
  int32_t frontCluster;
  int32_t backCluster;
  int32_t clusterAreaNum[2];  // in the front cluster, in the back cluster
};
static_assert(sizeof(aas_portal_t) == 20);

struct aas_cluster_t {
  int32_t numAreas;
  int32_t numReachabilityAreas;
  int32_t numPortals;
  int32_t firstPortal;  // into the portal index
};
static_assert(sizeof(aas_cluster_t) == 16);

// The byte size of one record of each lump, in lump order.
extern const int aasLumpRecordSize[AAS_LUMPS];
// The lump's name in messages.
extern const char* const aasLumpName[AAS_LUMPS];

// XORs the 116 bytes from header byte 8 on by position (the same call restores them).
void AAS_ScrambleHeader(uint8_t* header, int length);
// 0 or an error code 4..7.
int AAS_ReadNavFile(const char* path);
// 1 written; 0 after a failed open or write (reported).
int AAS_WriteNavFile(const char* path);
void AAS_FreeLumps();
void AAS_SwapLumps();
// Every index and count inside its lump, as many settings as areas, node 1 present and the
// node tree free of cycles; reports the first fault naming its lump.
bool AAS_ValidateWorld(const char* path);
