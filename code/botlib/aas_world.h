// The navigation world `aasworld` that every navigation part works on: the loaded file's
// lumps, the preparation state, the entity records and their area links.
#pragma once

#include "botlib/aas_file.h"
#include "botlib/botlib.h"
#include "common/shared.h"

constexpr int AAS_PATH_CHARS = 64;
constexpr int AAS_MAX_CONFIGSTRINGS = 1024;
constexpr int AAS_MODEL_INDEX_BASE = 96;  // the 256 model names among the config strings
constexpr int AAS_MODEL_INDEXES = 256;

// One entity in one area: in the area's list of entities and in the entity's list of areas.
struct aas_link_t {
  int entNum;
  int areaNum;
  aas_link_t* nextEntity;  // in the area's list (free links are threaded through these)
  aas_link_t* prevEntity;
  aas_link_t* nextArea;  // in the entity's list
  aas_link_t* prevArea;
};

struct aas_entrecord_t {
  aas_entinfo_t info;
  aas_link_t* areas;
  void* leaves;  // map leaves: always empty
};

struct aasworld_t {
  int loaded;
  int initialized;
  int preparationFailed;  // clustering failed: the level stays without navigation
  int saveFile;
  int mapChecksum;
  float time;
  int frameCount;
  char fileName[AAS_PATH_CHARS];
  char mapName[AAS_PATH_CHARS];

  int numBBoxes;
  aas_bbox_t* bboxes;
  int numVertexes;
  aas_vertex_t* vertexes;
  int numPlanes;
  aas_plane_t* planes;
  int numEdges;
  aas_edge_t* edges;
  int edgeIndexSize;
  int32_t* edgeIndex;
  int numFaces;
  aas_face_t* faces;
  int faceIndexSize;
  int32_t* faceIndex;
  int numAreas;
  aas_area_t* areas;
  int numAreaSettings;
  aas_areasettings_t* areaSettings;
  int reachabilitySize;
  aas_reach_t* reachability;
  int numNodes;
  aas_node_t* nodes;
  int numPortals;
  aas_portal_t* portals;
  int portalIndexSize;
  int32_t* portalIndex;
  int numClusters;
  aas_cluster_t* clusters;

  int reachabilityProgress;  // the reachability computation's counter

  aas_link_t* linkHeap;
  int linkHeapSize;
  aas_link_t* freeLinks;
  int numFreeLinks;
  aas_link_t** areaEntities;  // one list head per area

  int maxEntities;
  int maxClients;
  aas_entrecord_t* entities;

  char* configStrings[AAS_MAX_CONFIGSTRINGS];
  int indexesSetup;
};

extern aasworld_t aasworld;

// Prints at the fatal level (the library carries on).
void AAS_ReportFatal(const char* format, ...) PRINTF_LIKE(1, 2);
int AAS_IsLoaded();
int AAS_IsInitialized();
void AAS_MarkInitialized();
float AAS_CurrentTime();
void AAS_ProjectPointOnLine(const float point[3], const float start[3], const float end[3], float result[3]);
void AAS_ContinuePreparation(float time);
const char* ModelFromIndex(int index);
int IndexFromModel(const char* name);
void AAS_SetIndexTable(int count, const char* const* texts);
