// World sectors: a small tree over the level that sorts the game's linked entities by where
// they stand, so that box queries, traces and point contents test only the entities near
// them; and the links into the level's areas and clusters that snapshot culling reads.
//
// Each node keeps its entities as a dense table of world boxes and numbers in link order,
// newest last, walked from the newest: the order of a list that every link pushes in front
// of. A query reads boxes from the table (the box the link computed) instead of from each
// entity in the game's memory, column by column and four records at a time, so that the
// walk stays in a few cache lines and takes one well-predicted branch per four records.
#include <immintrin.h>

#include <cstring>

#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "common/lib/mathlib.h"
#include "common/print.h"
#include "server/sv_local.h"

// Four records of a node's table, by column. Records past the table's count, and unlinked
// ones until the table is compacted, hold an empty box (which no query box meets unless it
// reaches infinity) and the number -1.
constexpr int SECTOR_BLOCK = 4;
struct alignas(16) sectorblock_t {
  float minX[SECTOR_BLOCK], minY[SECTOR_BLOCK], minZ[SECTOR_BLOCK];
  float maxX[SECTOR_BLOCK], maxY[SECTOR_BLOCK], maxZ[SECTOR_BLOCK];
  int32_t number[SECTOR_BLOCK];
};
struct sectortable_t {
  sectorblock_t blocks[MAX_GENTITIES / SECTOR_BLOCK];

  int32_t& Number(int i) { return blocks[i / SECTOR_BLOCK].number[i % SECTOR_BLOCK]; }
  void Set(int i, const float* mins, const float* maxs, int32_t number) {
    sectorblock_t& b = blocks[i / SECTOR_BLOCK];
    const int j = i % SECTOR_BLOCK;
    b.minX[j] = mins[0];
    b.minY[j] = mins[1];
    b.minZ[j] = mins[2];
    b.maxX[j] = maxs[0];
    b.maxY[j] = maxs[1];
    b.maxZ[j] = maxs[2];
    b.number[j] = number;
  }
  void Clear(int i) {
    const float inf = __builtin_inff();
    const float empty0[3] = {inf, inf, inf}, empty1[3] = {-inf, -inf, -inf};
    Set(i, empty0, empty1, -1);
  }
  void Move(int from, int to) {
    const sectorblock_t& b = blocks[from / SECTOR_BLOCK];
    const int j = from % SECTOR_BLOCK;
    const float mins[3] = {b.minX[j], b.minY[j], b.minZ[j]};
    const float maxs[3] = {b.maxX[j], b.maxY[j], b.maxZ[j]};
    Set(to, mins, maxs, b.number[j]);
  }
};

struct worldsector_t {
  int32_t axis;  // 0 = x, 1 = y, -1 = leaf node
  float dist;
  worldsector_t* children[2];  // 0: above dist, 1: below
  sectortable_t* entities;     // link order, newest last
  int32_t entityCount;         // records in use, unlinked ones included
  int32_t linkedCount;
};

namespace {

constexpr int SECTOR_DEPTH = 4;
constexpr int SECTOR_RECORDS = 64;
constexpr int SECTOR_NODES = 31;  // a tree of depth 4 uses the first 31 records
constexpr int MAX_LINK_LEAFS = 128;
constexpr int SOLID_BMODEL = 0xffffff;
constexpr int CONTENTS_SOLID = 0x1;

worldsector_t sectors[SECTOR_RECORDS];
sectortable_t sectorTables[SECTOR_NODES];
}  // namespace

int sv_sectorEntityTests;

namespace {

int sectorsUsed;
bool tablesReady;  // every record of the tables has been cleared once

worldsector_t* BuildSectorNode(int depth, const vec3f_t mins, const vec3f_t maxs) {
  worldsector_t* node = &sectors[sectorsUsed];
  node->entities = &sectorTables[sectorsUsed];
  sectorsUsed++;
  if (depth == SECTOR_DEPTH) {
    node->axis = -1;
    node->children[0] = node->children[1] = nullptr;
    return node;
  }
  vec3f_t size;
  Math_SubtractVectors(maxs, mins, size);
  node->axis = size[0] > size[1] ? 0 : 1;
  node->dist = 0.5f * (maxs[node->axis] + mins[node->axis]);

  vec3f_t mins1, maxs1, mins2, maxs2;
  Math_CopyVector(mins, mins1);
  Math_CopyVector(mins, mins2);
  Math_CopyVector(maxs, maxs1);
  Math_CopyVector(maxs, maxs2);
  maxs1[node->axis] = mins2[node->axis] = node->dist;
  node->children[0] = BuildSectorNode(depth + 1, mins2, maxs2);
  node->children[1] = BuildSectorNode(depth + 1, mins1, maxs1);
  return node;
}

int PackedSolid(const gentityhead_t* entity) {
  if (entity->isBrushModel) {
    return SOLID_BMODEL;
  }
  if (!(entity->contentFlags & (CONTENTS_SOLID | CONTF_BODY))) {
    return 0;
  }
  // Truncated toward zero, then held to 1..255 (a NaN counts as the low end).
  auto clamp = [](float value) {
    if (!(value >= 1)) {
      return 1;
    }
    return value >= 255 ? 255 : static_cast<int>(value);
  };
  const int x = clamp(entity->boundsMax[0]);
  const int zDown = clamp(-entity->boundsMin[2]);
  const int zUp = clamp(entity->boundsMax[2] + 32);
  return zUp << 16 | zDown << 8 | x;
}

// Closes the gaps that unlinks left, keeping the order of the linked records.
void CompactSector(worldsector_t* node) {
  sectortable_t* t = node->entities;
  int kept = 0;
  for (int i = 0; i < node->entityCount; i++) {
    if (t->Number(i) < 0) {
      continue;
    }
    t->Move(i, kept);
    sv.serverEntities[t->Number(kept)].sectorSlot = kept;
    kept++;
  }
  for (int i = kept; i < node->entityCount; i++) {
    t->Clear(i);
  }
  node->entityCount = kept;
}

bool OrientationIsSet(const gentityhead_t* entity) {
  return entity->orientation[0] != 0 || entity->orientation[1] != 0 || entity->orientation[2] != 0;
}

struct areaquery_t {
  const float* mins;
  const float* maxs;
  int* list;
  int count;
  int maxCount;
};

// Bit j set when record j of the block is not outside the query box (a box with a NaN
// corner is not outside, as with the tests one by one).
unsigned BlockHits(const sectorblock_t& b, const __m128 mins[3], const __m128 maxs[3]) {
  __m128 inside = _mm_cmpngt_ps(_mm_load_ps(b.minX), maxs[0]);
  inside = _mm_and_ps(inside, _mm_cmpngt_ps(_mm_load_ps(b.minY), maxs[1]));
  inside = _mm_and_ps(inside, _mm_cmpngt_ps(_mm_load_ps(b.minZ), maxs[2]));
  inside = _mm_and_ps(inside, _mm_cmpnlt_ps(_mm_load_ps(b.maxX), mins[0]));
  inside = _mm_and_ps(inside, _mm_cmpnlt_ps(_mm_load_ps(b.maxY), mins[1]));
  inside = _mm_and_ps(inside, _mm_cmpnlt_ps(_mm_load_ps(b.maxZ), mins[2]));
  return static_cast<unsigned>(_mm_movemask_ps(inside));
}

void AreaEntities(const worldsector_t* node, areaquery_t* query) {
  const float* mins = query->mins;
  const float* maxs = query->maxs;
  const __m128 wideMins[3] = {_mm_set1_ps(mins[0]), _mm_set1_ps(mins[1]), _mm_set1_ps(mins[2])};
  const __m128 wideMaxs[3] = {_mm_set1_ps(maxs[0]), _mm_set1_ps(maxs[1]), _mm_set1_ps(maxs[2])};
  for (;;) {
    sv_sectorEntityTests += node->linkedCount;
    const sectortable_t* t = node->entities;
    for (int block = (node->entityCount - 1) / SECTOR_BLOCK; block >= 0; block--) {
      const sectorblock_t& b = t->blocks[block];
      unsigned hits = BlockHits(b, wideMins, wideMaxs);
      while (hits) {
        const int j = 31 - __builtin_clz(hits);
        hits &= ~(1u << j);
        if (b.number[j] < 0) {
          continue;  // an empty record, met by a query box that reaches infinity
        }
        if (query->count == query->maxCount) {
          Com_Print("SV_AreaEntities: MAXCOUNT\n");
          return;
        }
        query->list[query->count++] = b.number[j];
      }
    }
    if (node->axis == -1) {
      return;
    }
    if (maxs[node->axis] > node->dist) {
      AreaEntities(node->children[0], query);
    }
    if (!(mins[node->axis] < node->dist)) {
      return;
    }
    node = node->children[1];
  }
}

struct clipmove_t {
  vec3f_t boxMins;  // the whole move, 1 unit larger on each side
  vec3f_t boxMaxs;
  const float* mins;
  const float* maxs;
  vec3f_t start;
  vec3f_t end;
  traceresult_t result;
  int passEntity;
  int contentMask;
  int capsule;
};

// The trace of the move against one entity's clip model, placed where the entity stands.
void TraceEntity(traceresult_t* trace, const float* start, const float* end, const float* mins, const float* maxs,
                 const gentityhead_t* entity, int contentMask, int capsule) {
  const cmhandle_t model = SV_EntityClipHandle(entity);
  const float* angles = entity->isBrushModel ? entity->orientation : zeroVector;
  CM_TraceBoxTransformed(trace, start, end, mins, maxs, model, contentMask, entity->position, angles, capsule);
}

void ClipToTouchingEntities(clipmove_t* clip) {
  int touched[MAX_GENTITIES];
  const int count = SV_EntitiesInBox(clip->boxMins, clip->boxMaxs, touched, MAX_GENTITIES);

  // A pass entity that names no game entity (the world, say) has no owner.
  int passOwner = -1;
  if (clip->passEntity != ENTNUM_NONE && clip->passEntity >= 0 && clip->passEntity < sv.gameEntityCount) {
    passOwner = SV_GameEntityAt(clip->passEntity)->ownerEntity;
    if (passOwner == ENTNUM_NONE) {
      passOwner = -1;
    }
  }

  for (int i = 0; i < count; i++) {
    if (clip->result.wholeInSolid) {
      return;
    }
    const gentityhead_t* touch = SV_GameEntityAt(touched[i]);
    if (clip->passEntity != ENTNUM_NONE) {
      if (touched[i] == clip->passEntity || touch->ownerEntity == clip->passEntity ||
          touch->ownerEntity == passOwner) {
        continue;
      }
    }
    if (!(touch->contentFlags & clip->contentMask)) {
      continue;
    }

    traceresult_t trace;
    TraceEntity(&trace, clip->start, clip->end, clip->mins, clip->maxs, touch, clip->contentMask, clip->capsule);
    if (trace.wholeInSolid) {
      clip->result.wholeInSolid = 1;
      trace.hitEntity = touch->sharedState.entityNum;
    } else if (trace.beganInSolid) {
      clip->result.beganInSolid = 1;
      trace.hitEntity = touch->sharedState.entityNum;
    }
    if (trace.hitFraction < clip->result.hitFraction) {
      const int beganInSolid = clip->result.beganInSolid;
      clip->result = trace;
      clip->result.hitEntity = touch->sharedState.entityNum;
      clip->result.beganInSolid |= beganInSolid;
    }
  }
}

}  // namespace

void SV_ClearSectorTree() {
  // Records past a table's count are kept empty, so only the ones in use need clearing
  // (all of them the first time).
  for (int n = 0; n < SECTOR_NODES; n++) {
    const int used = tablesReady ? sectors[n].entityCount : MAX_GENTITIES;
    for (int i = 0; i < used; i++) {
      sectorTables[n].Clear(i);
    }
  }
  tablesReady = true;
  memset(sectors, 0, sizeof(sectors));
  sectorsUsed = 0;
  vec3f_t mins, maxs;
  CM_GetModelBounds(CM_InlineModel(0), mins, maxs);
  BuildSectorNode(0, mins, maxs);
}

void SV_UnlinkEntity(gentityhead_t* entity) {
  serverentity_t* ent = SV_SvEntityForGentity(entity);
  entity->isLinked = 0;
  worldsector_t* sector = ent->worldSector;
  if (!sector) {
    return;
  }
  ent->worldSector = nullptr;
  const int number = SV_GameEntityNumber(ent);
  sectortable_t* t = sector->entities;
  if (ent->sectorSlot < 0 || ent->sectorSlot >= sector->entityCount || t->Number(ent->sectorSlot) != number) {
    Com_Print("WARNING: SV_UnlinkEntity: not found in worldSector\n");
    return;
  }
  t->Clear(ent->sectorSlot);
  sector->linkedCount--;
  // The newest records leave at once; gaps further in are closed once they outnumber the
  // linked records, keeping the order of the rest.
  while (sector->entityCount > 0 && t->Number(sector->entityCount - 1) < 0) {
    sector->entityCount--;
  }
  const int gaps = sector->entityCount - sector->linkedCount;
  if (gaps > 32 && gaps > sector->linkedCount) {
    CompactSector(sector);
  }
}

void SV_LinkEntity(gentityhead_t* entity) {
  serverentity_t* ent = SV_SvEntityForGentity(entity);
  if (ent->worldSector) {
    SV_UnlinkEntity(entity);
  }

  entity->sharedState.solid = PackedSolid(entity);

  if (entity->isBrushModel && OrientationIsSet(entity)) {
    const float radius = Math_BoundsRadius(entity->boundsMin, entity->boundsMax);
    for (int i = 0; i < 3; i++) {
      entity->worldMin[i] = entity->position[i] - radius;
      entity->worldMax[i] = entity->position[i] + radius;
    }
  } else {
    Math_AddVectors(entity->position, entity->boundsMin, entity->worldMin);
    Math_AddVectors(entity->position, entity->boundsMax, entity->worldMax);
  }
  for (int i = 0; i < 3; i++) {
    entity->worldMin[i] -= 1;
    entity->worldMax[i] += 1;
  }

  ent->clusterCount = 0;
  ent->overflowCluster = 0;
  ent->firstArea = ent->secondArea = -1;

  int leafs[MAX_LINK_LEAFS];
  int lastLeaf = 0;
  const int count = CM_LeafsTouchingBox(entity->worldMin, entity->worldMax, leafs, MAX_LINK_LEAFS, &lastLeaf);
  if (!count) {
    return;
  }

  for (int i = 0; i < count; i++) {
    const int area = CM_LeafArea(leafs[i]);
    if (area == -1) {
      continue;
    }
    if (ent->firstArea == -1 || ent->firstArea == area) {
      ent->firstArea = area;
    } else {
      if (ent->secondArea != -1 && ent->secondArea != area && sv.state == LEVEL_LOADING) {
        Com_DevPrint("Object %i touching 3 areas at %f %f %f\n", entity->sharedState.entityNum, entity->worldMin[0],
                     entity->worldMin[1], entity->worldMin[2]);
      }
      ent->secondArea = area;
    }
  }

  int i = 0;
  for (; i < count; i++) {
    const int cluster = CM_LeafCluster(leafs[i]);
    if (cluster == -1) {
      continue;
    }
    ent->clusterList[ent->clusterCount++] = cluster;
    if (ent->clusterCount == MAX_CLUSTERS_PER_ENTITY) {
      break;
    }
  }
  if (i + 1 < count) {
    ent->overflowCluster = CM_LeafCluster(lastLeaf);
  }

  entity->linkCount++;

  worldsector_t* node = &sectors[0];
  while (node->axis != -1) {
    if (entity->worldMin[node->axis] > node->dist) {
      node = node->children[0];
    } else if (entity->worldMax[node->axis] < node->dist) {
      node = node->children[1];
    } else {
      break;
    }
  }
  if (node->entityCount == MAX_GENTITIES) {
    CompactSector(node);
  }
  sectortable_t* t = node->entities;
  const int slot = node->entityCount;
  t->Set(slot, entity->worldMin, entity->worldMax, SV_GameEntityNumber(ent));
  ent->worldSector = node;
  ent->sectorSlot = node->entityCount++;
  node->linkedCount++;
  entity->isLinked = 1;
}

int SV_EntitiesInBox(const vec3f_t mins, const vec3f_t maxs, int* list, int maxCount) {
  areaquery_t query = {mins, maxs, list, 0, maxCount};
  if (sectorsUsed) {
    AreaEntities(&sectors[0], &query);
  }
  return query.count;
}

int SV_EntityClipHandle(const gentityhead_t* entity) {
  if (entity->isBrushModel) {
    return CM_InlineModel(entity->sharedState.modelindex);
  }
  return CM_MakeTempBoxModel(entity->boundsMin, entity->boundsMax, entity->serverFlags & SVF_USE_CAPSULE);
}

void SV_Trace(traceresult_t* result, const vec3f_t start, const vec3f_t mins, const vec3f_t maxs, const vec3f_t end,
              int passEntity, int contentMask, int capsule) {
  if (!mins) {
    mins = zeroVector;
  }
  if (!maxs) {
    maxs = zeroVector;
  }
  clipmove_t clip;
  memset(&clip, 0, sizeof(clip));

  CM_TraceBox(&clip.result, start, end, mins, maxs, 0, contentMask, capsule);
  clip.result.hitEntity = clip.result.hitFraction != 1.0f ? ENTNUM_WORLD : ENTNUM_NONE;
  if (clip.result.hitFraction == 0) {
    *result = clip.result;
    return;
  }

  clip.contentMask = contentMask;
  Math_CopyVector(start, clip.start);
  Math_CopyVector(end, clip.end);
  clip.mins = mins;
  clip.maxs = maxs;
  clip.passEntity = passEntity;
  clip.capsule = capsule;
  for (int i = 0; i < 3; i++) {
    if (end[i] > start[i]) {
      clip.boxMins[i] = clip.start[i] + clip.mins[i] - 1;
      clip.boxMaxs[i] = clip.end[i] + clip.maxs[i] + 1;
    } else {
      clip.boxMins[i] = clip.end[i] + clip.mins[i] - 1;
      clip.boxMaxs[i] = clip.start[i] + clip.maxs[i] + 1;
    }
  }
  ClipToTouchingEntities(&clip);
  *result = clip.result;
}

void SV_TraceAgainstEntity(traceresult_t* result, const vec3f_t start, const vec3f_t mins, const vec3f_t maxs,
                           const vec3f_t end, int entityNum, int contentMask, int capsule) {
  memset(result, 0, sizeof(*result));
  const gentityhead_t* entity = SV_GameEntityAt(entityNum);
  if (!(entity->contentFlags & contentMask)) {
    result->hitFraction = 1;
    return;
  }
  TraceEntity(result, start, end, mins ? mins : zeroVector, maxs ? maxs : zeroVector, entity, contentMask, capsule);
  if (result->hitFraction < 1) {
    result->hitEntity = entity->sharedState.entityNum;
  }
}

int SV_PointContents(const vec3f_t point, int passEntity) {
  int contents = CM_ContentsAtPoint(point, 0);
  int touched[MAX_GENTITIES];
  const int count = SV_EntitiesInBox(point, point, touched, MAX_GENTITIES);
  for (int i = 0; i < count; i++) {
    if (touched[i] == passEntity) {
      continue;
    }
    const gentityhead_t* hit = SV_GameEntityAt(touched[i]);
    contents |= CM_TransformedContentsAtPoint(point, SV_EntityClipHandle(hit), hit->sharedState.origin,
                                              hit->sharedState.angles);
  }
  return contents;
}

void SV_ResetWorldForTests() {
  memset(sectors, 0, sizeof(sectors));
  sectorsUsed = 0;
  tablesReady = false;
  sv_sectorEntityTests = 0;
}

void SV_SectorListCommand() {
  for (int i = 0; i < SECTOR_RECORDS; i++) {
    Com_Print("sector %i: %i entities\n", i, sectors[i].linkedCount);
  }
}
