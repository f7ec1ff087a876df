// Navigation entities: the record of each entity the game reports, the areas it is linked
// into (through a pool of links with an intrusive free list), the presence boxes, and the
// lookups on entity records.
#include <cmath>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"
#include "shared/records.h"

namespace {

// Slots for the node walk in AAS_LinkEntity, whose overflow test refuses a push that would fill
// the last one, so at most 126 nodes wait at once.
constexpr int LINK_STACK = 127;

// Compares exactly, with no tolerance, so in AAS_UpdateEntity even a tiny move counts as a change
// and causes a relink.
bool SameVector(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The message must hold exactly one %d, which receives entNum. With maxEntities at 0 every number
// is refused, so callers never index an empty array.
bool EntityInRange(int entNum, const char* message) {
  if (entNum < 0 || entNum >= aasworld.maxEntities) {
    BotLib_Print(BOTLIB_PRINT_FATAL, message, entNum);
    return false;
  }
  return true;
}

}  // namespace

// ---- presence boxes

void AAS_PresenceTypeBoundingBox(int presenceType, float mins[3], float maxs[3]) {
  // Both boxes share these mins; only the top differs, 32 standing and 8 crouched, which makes
  // them 56 and 32 units high.
  static const float normalMins[3] = {-15, -15, -24};
  static const float normalMaxs[3] = {15, 15, 32};
  static const float crouchMaxs[3] = {15, 15, 8};
  if (presenceType == PRESENCE_NORMAL) {
    memcpy(mins, normalMins, sizeof(normalMins));
    memcpy(maxs, normalMaxs, sizeof(normalMaxs));
    return;
  }
  // An unknown type is reported but still gets the crouch box below, so callers can rely on mins
  // and maxs being filled.
  if (presenceType != PRESENCE_CROUCH) {
    BotLib_Print(BOTLIB_PRINT_FATAL, "AAS_PresenceTypeBoundingBox: unknown presence type\n");
  }
  memcpy(mins, normalMins, sizeof(normalMins));
  memcpy(maxs, crouchMaxs, sizeof(crouchMaxs));
}

// ---- the link pool

// The pool lives as long as the library is set up; a size below 2 cannot be threaded into
// a free list and is raised to 2.
void AAS_InitLinkHeap() {
  // The block is allocated once and kept. A later call skips this part and only threads the same
  // links into a fresh free list.
  if (!aasworld.linkHeap) {
    int size = static_cast<int>(BotLibVar_RegisterValue("max_aaslinks", "6144"));
    if (size < 2) {
      size = 2;
    }
    aasworld.linkHeapSize = size;
    aasworld.linkHeap = static_cast<aas_link_t*>(BotMem_HunkAllocCleared(size * static_cast<int>(sizeof(aas_link_t))));
  }
  aas_link_t* heap = aasworld.linkHeap;
  const int size = aasworld.linkHeapSize;
  // Chains the links in array order through prevEntity and nextEntity, the fields that hold an
  // area's entity list while a link is in use. Any link still in use is wiped here, so pointers to
  // it must be dropped around this call.
  for (int i = 0; i < size; i++) {
    heap[i] = {};
    heap[i].prevEntity = i > 0 ? &heap[i - 1] : nullptr;
    heap[i].nextEntity = i + 1 < size ? &heap[i + 1] : nullptr;
  }
  aasworld.freeLinks = heap;
  aasworld.numFreeLinks = size;
}

void AAS_FreeLinkHeap() {
  if (aasworld.linkHeap) {
    BotMem_Free(aasworld.linkHeap);
  }
  aasworld.linkHeap = nullptr;
  aasworld.linkHeapSize = 0;
  aasworld.freeLinks = nullptr;
  aasworld.numFreeLinks = 0;
}

aas_link_t* AAS_AllocLink() {
  // Pops the head of the free list. The new head loses its prevEntity, and the link is cleared
  // before it is handed out, so it carries no trace of the free list.
  aas_link_t* link = aasworld.freeLinks;
  if (!link) {
    if (bl_state.developer) {
      BotLib_Print(BOTLIB_PRINT_FATAL, "empty aas link heap\n");
    }
    return nullptr;
  }
  aasworld.freeLinks = link->nextEntity;
  if (aasworld.freeLinks) {
    aasworld.freeLinks->prevEntity = nullptr;
  }
  aasworld.numFreeLinks--;
  *link = {};
  return link;
}

void AAS_FreeLink(aas_link_t* link) {
  *link = {};
  // Pushes the link at the front, so it is the next one handed out.
  link->nextEntity = aasworld.freeLinks;
  if (aasworld.freeLinks) {
    aasworld.freeLinks->prevEntity = link;
  }
  aasworld.freeLinks = link;
  aasworld.numFreeLinks++;
}

void AAS_InitAreaEntityLists() {
  // Releasing the old array first lets this run again for a new world, whose number of areas may
  // differ. The new array is cleared, so each area starts with an empty list.
  AAS_FreeAreaEntityLists();
  if (aasworld.loaded && aasworld.numAreas > 0) {
    aasworld.areaEntities = static_cast<aas_link_t**>(
        BotMem_AllocCleared(aasworld.numAreas * static_cast<int>(sizeof(aas_link_t*))));
  }
}

void AAS_FreeAreaEntityLists() {
  if (aasworld.areaEntities) {
    BotMem_Free(aasworld.areaEntities);
  }
  aasworld.areaEntities = nullptr;
}

// ---- linking

int AAS_BoxPlaneSides(const float absmins[3], const float absmaxs[3], const aas_plane_t* plane) {
  // Picks the box corner farthest along the normal and the one farthest against it; if these two
  // lie on the same side, so does the whole box. For normal (0,0,1), dist 0 and a box from z -24
  // to 32, the distances are 32 and -24, giving 3.
  float along[3];
  float against[3];
  for (int i = 0; i < 3; i++) {
    const bool negative = plane->normal[i] < 0;
    along[i] = negative ? absmins[i] : absmaxs[i];
    against[i] = negative ? absmaxs[i] : absmins[i];
  }
  const float dist1 = plane->normal[0] * along[0] + plane->normal[1] * along[1] + plane->normal[2] * along[2] - plane->dist;
  const float dist2 =
      plane->normal[0] * against[0] + plane->normal[1] * against[1] + plane->normal[2] * against[2] - plane->dist;
  int sides = 0;
  // Touching counts as front only: a box whose bottom lies exactly on the plane has dist2 at 0 and
  // yields 1, not 3.
  if (dist1 >= 0) {
    sides = 1;
  }
  if (dist2 < 0) {
    sides |= 2;
  }
  return sides;
}

// Walks the node tree from the root with its own stack and adds a link for each area the box
// reaches. Each link sits in two lists at once: the entity's areas, through nextArea and prevArea,
// and the area's entities, through nextEntity and prevEntity.
aas_link_t* AAS_LinkEntity(const float absmins[3], const float absmaxs[3], int entNum) {
  if (!aasworld.loaded || !aasworld.areaEntities) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_LinkEntity: aas not loaded\n");
    return nullptr;
  }
  aas_link_t* areas = nullptr;
  int stack[LINK_STACK];
  int depth = 0;
  stack[depth++] = 1;
  while (depth > 0) {
    const int nodeNum = stack[depth - 1];
    if (nodeNum < 0) {
      const int area = -nodeNum;
      depth--;
      // The tree can lead to the same area through several leaves. Searching the area's list for
      // entNum keeps the entity from being linked there twice.
      const aas_link_t* existing = aasworld.areaEntities[area];
      while (existing && existing->entNum != entNum) {
        existing = existing->nextEntity;
      }
      if (existing) {
        continue;
      }
      aas_link_t* link = AAS_AllocLink();
      // When the pool runs dry the links made so far are returned, still properly threaded, so the
      // caller can unlink them as usual.
      if (!link) {
        return areas;
      }
      link->entNum = entNum;
      link->areaNum = area;
      link->nextArea = areas;
      if (areas) {
        areas->prevArea = link;
      }
      areas = link;
      link->nextEntity = aasworld.areaEntities[area];
      if (link->nextEntity) {
        link->nextEntity->prevEntity = link;
      }
      aasworld.areaEntities[area] = link;
      continue;
    }
    // Child 0 is solid space and has no area to link.
    if (nodeNum == 0) {
      depth--;
      continue;
    }
    const aas_node_t& node = aasworld.nodes[nodeNum];
    const int sides = AAS_BoxPlaneSides(absmins, absmaxs, &aasworld.planes[node.planeNum]);
    // The front child overwrites the current node's slot and the back child goes on top, so the
    // back side is visited first. If only the back is touched, the slot is given up and then
    // reused for that child.
    if (sides & 1) {
      stack[depth - 1] = node.children[0];
    } else {
      depth--;
    }
    if (sides & 2) {
      if (depth + 1 >= LINK_STACK) {
        BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_LinkEntity: stack overflow\n");
        return areas;
      }
      stack[depth++] = node.children[1];
    }
  }
  return areas;
}

aas_link_t* AAS_LinkEntityForPresence(const float absmins[3], const float absmaxs[3], int entNum, int presenceType) {
  float mins[3];
  float maxs[3];
  AAS_PresenceTypeBoundingBox(presenceType, mins, maxs);
  // Grows the box by the presence box mirrored, so it covers every origin at which a player box
  // would touch the entity. An entity from z 0 to 10 with the normal box becomes -32 to 34: 0 - 32
  // below and 10 + 24 above.
  const float low[3] = {absmins[0] - maxs[0], absmins[1] - maxs[1], absmins[2] - maxs[2]};
  const float high[3] = {absmaxs[0] - mins[0], absmaxs[1] - mins[1], absmaxs[2] - mins[2]};
  return AAS_LinkEntity(low, high, entNum);
}

void AAS_UnlinkEntityAreas(aas_link_t* areas) {
  for (aas_link_t* link = areas; link;) {
    // Must be read before AAS_FreeLink, which clears the link and reuses its fields for the free
    // list.
    aas_link_t* next = link->nextArea;
    // A link with no prevEntity is the head of its area's list, so the area's head pointer has to
    // move on. The array may already have been freed, in which case there is no head to update.
    if (link->prevEntity) {
      link->prevEntity->nextEntity = link->nextEntity;
    } else if (aasworld.areaEntities) {
      aasworld.areaEntities[link->areaNum] = link->nextEntity;
    }
    if (link->nextEntity) {
      link->nextEntity->prevEntity = link->prevEntity;
    }
    AAS_FreeLink(link);
    link = next;
  }
}

int AAS_AreasInBox(const float absmins[3], const float absmaxs[3], int* areas, int maxAreas) {
  if (maxAreas <= 0) {
    return 0;
  }
  // Borrows the entity linking for a plain box query. Entity number -1 matches no real entity, so
  // the duplicate test cannot skip an area because an entity is already there.
  aas_link_t* links = AAS_LinkEntity(absmins, absmaxs, -1);
  int count = 0;
  for (const aas_link_t* link = links; link && count < maxAreas; link = link->nextArea) {
    areas[count++] = link->areaNum;
  }
  // Gives back all links, also those beyond maxAreas that were not copied out.
  AAS_UnlinkEntityAreas(links);
  return count;
}

// ---- entity records

void AAS_InvalidateAllEntities() {
  for (int i = 0; i < aasworld.maxEntities && aasworld.entities; i++) {
    aasworld.entities[i].info.valid = 0;
    aasworld.entities[i].info.number = i;
  }
}

// Takes entities whose valid flag is 0 out of the area and leaf lists; their other data stays in
// the record.
void AAS_UnlinkStaleEntities() {
  for (int i = 0; i < aasworld.maxEntities && aasworld.entities; i++) {
    aas_entrecord_t& ent = aasworld.entities[i];
    if (!ent.info.valid) {
      AAS_UnlinkEntityAreas(ent.areas);
      ent.areas = nullptr;
      AAS_MapUnlinkLeaves(ent.leaves);
      ent.leaves = nullptr;
    }
  }
}

void AAS_ClearEntityLinks() {
  for (int i = 0; i < aasworld.maxEntities && aasworld.entities; i++) {
    aasworld.entities[i].areas = nullptr;
    aasworld.entities[i].leaves = nullptr;
  }
}

int AAS_UpdateEntity(int entNum, const bot_entupdate_t* update) {
  if (!aasworld.loaded) {
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "AAS_UpdateEntity: not loaded\n");
    return BOTLIB_ERR_NO_AAS;
  }
  aas_entrecord_t& ent = aasworld.entities[entNum];
  // A null update only removes the entity from the lists; its info is left as it was.
  if (!update) {
    AAS_UnlinkEntityAreas(ent.areas);
    AAS_MapUnlinkLeaves(ent.leaves);
    ent.areas = nullptr;
    ent.leaves = nullptr;
    return 0;
  }
  aas_entinfo_t& info = ent.info;
  const float now = AAS_CurrentTime();
  // Has to come before lastUpdateTime is overwritten, as it measures the time since the previous
  // update.
  info.updateInterval = now - info.lastUpdateTime;
  info.type = update->type;
  info.flags = update->flags;
  info.lastUpdateTime = now;
  // info.origin still holds the last update's position here; the new one is stored further down,
  // once it has been compared.
  memcpy(info.previousOrigin, info.origin, sizeof(info.origin));
  memcpy(info.oldOrigin, update->oldOrigin, sizeof(info.oldOrigin));
  info.groundEntity = update->groundEntity;
  info.solid = update->solid;
  info.modelIndex = update->modelIndex;
  memcpy(info.words, update->words, sizeof(info.words));
  info.number = entNum;
  info.valid = 1;

  // The first frame after set-up relinks everything.
  bool relink = aasworld.frameCount == 1;
  // With solid 3 the bounds come from the model and depend on the angles, so a turn forces a
  // relink. With solid 2 the bounds come from the update, so a changed box forces it and the
  // angles are just stored. Other values leave the stored bounds and angles alone.
  if (info.solid == 3) {
    if (!SameVector(update->angles, info.angles)) {
      memcpy(info.angles, update->angles, sizeof(info.angles));
      relink = true;
    }
    AAS_MapModelBounds(info.modelIndex, info.angles, info.mins, info.maxs, nullptr);
  } else if (info.solid == 2) {
    if (!SameVector(update->mins, info.mins) || !SameVector(update->maxs, info.maxs)) {
      memcpy(info.mins, update->mins, sizeof(info.mins));
      memcpy(info.maxs, update->maxs, sizeof(info.maxs));
      relink = true;
    }
    memcpy(info.angles, update->angles, sizeof(info.angles));
  }
  if (!SameVector(update->origin, info.origin)) {
    memcpy(info.origin, update->origin, sizeof(info.origin));
    relink = true;
  }
  // An entity that did not change keeps its links, which saves the tree walk. The world entity is
  // never linked.
  if (!relink || entNum == ENTNUM_WORLD) {
    return 0;
  }
  const float absmins[3] = {info.origin[0] + info.mins[0], info.origin[1] + info.mins[1], info.origin[2] + info.mins[2]};
  const float absmaxs[3] = {info.origin[0] + info.maxs[0], info.origin[1] + info.maxs[1], info.origin[2] + info.maxs[2]};
  // The old links must go first: AAS_LinkEntity skips areas that already hold this entity, so
  // areas common to the old and new place would be missing from the new list.
  AAS_UnlinkEntityAreas(ent.areas);
  ent.areas = AAS_LinkEntityForPresence(absmins, absmaxs, entNum, PRESENCE_NORMAL);
  AAS_MapUnlinkLeaves(ent.leaves);
  ent.leaves = nullptr;
  return 0;
}

void AAS_EntityInfo(int entNum, aas_entinfo_t* info) {
  if (!aasworld.initialized) {
    BotLib_Print(BOTLIB_PRINT_FATAL, "AAS_EntityInfo: aasworld not initialized\n");
    memset(info, 0, sizeof(*info));
    return;
  }
  if (!EntityInRange(entNum, "AAS_EntityInfo: entnum %d out of range\n")) {
    memset(info, 0, sizeof(*info));
    return;
  }
  *info = aasworld.entities[entNum].info;
}

void AAS_EntityOrigin(int entNum, float origin[3]) {
  if (!EntityInRange(entNum, "AAS_EntityOrigin: entnum %d out of range\n")) {
    origin[0] = origin[1] = origin[2] = 0;
    return;
  }
  memcpy(origin, aasworld.entities[entNum].info.origin, sizeof(float) * 3);
}

int AAS_EntityModelindex(int entNum) {
  if (!EntityInRange(entNum, "AAS_EntityModelindex: entnum %d out of range\n")) {
    return 0;
  }
  return aasworld.entities[entNum].info.modelIndex;
}

int AAS_EntityType(int entNum) {
  if (!aasworld.initialized) {
    return 0;
  }
  if (!EntityInRange(entNum, "AAS_EntityType: entnum %d out of range\n")) {
    return 0;
  }
  return aasworld.entities[entNum].info.type;
}

int AAS_EntityModelNum(int entNum) {
  if (!aasworld.initialized) {
    return 0;
  }
  if (!EntityInRange(entNum, "AAS_EntityModelNum: entnum %d out of range\n")) {
    return 0;
  }
  return aasworld.entities[entNum].info.modelIndex;
}

void AAS_EntitySize(int entNum, float mins[3], float maxs[3]) {
  if (!aasworld.initialized) {
    return;
  }
  if (!EntityInRange(entNum, "AAS_EntitySize: entnum %d out of range\n")) {
    return;
  }
  memcpy(mins, aasworld.entities[entNum].info.mins, sizeof(float) * 3);
  memcpy(maxs, aasworld.entities[entNum].info.maxs, sizeof(float) * 3);
}

int AAS_MoverOriginByModel(int modelIndex, float origin[3]) {
  for (int i = 0; i < aasworld.maxEntities && aasworld.entities; i++) {
    const aas_entinfo_t& info = aasworld.entities[i].info;
    // Type and model must both match; the lowest numbered match wins.
    if (info.type == 4 && info.modelIndex == modelIndex) {
      memcpy(origin, info.origin, sizeof(float) * 3);
      return 1;
    }
  }
  return 0;
}

int AAS_NextValidEntity(int entNum) {
  if (!aasworld.loaded) {
    return 0;
  }
  // A negative entNum starts at entity 0, any other at the one after it.
  for (int i = entNum < 0 ? 0 : entNum + 1; i < aasworld.maxEntities; i++) {
    if (aasworld.entities[i].info.valid) {
      return i;
    }
  }
  return 0;
}

int AAS_NearestEntityOfModel(const float point[3], int modelIndex) {
  float best = 99999;
  int bestEntity = 0;
  for (int i = 0; i < aasworld.maxEntities && aasworld.entities; i++) {
    const aas_entinfo_t& info = aasworld.entities[i].info;
    if (info.modelIndex != modelIndex) {
      continue;
    }
    const float d[3] = {info.origin[0] - point[0], info.origin[1] - point[1], info.origin[2] - point[2]};
    // Only the horizontal offsets are limited, to under 40 units on each axis; height counts just
    // in the distance. An offset of (30, -20, 100) passes with a distance of about 106, while (41,
    // 0, 0) is skipped.
    if (std::abs(static_cast<int>(d[0])) < 40 && std::abs(static_cast<int>(d[1])) < 40) {
      const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (dist < best) {
        best = dist;
        bestEntity = i;
      }
    }
  }
  return bestEntity;
}

int AAS_EntityMapData(int entNum, aas_entitymapdata_t* out) {
  const aas_entinfo_t& info = aasworld.entities[entNum].info;
  for (int i = 0; i < 3; i++) {
    out->origin[i] = info.origin[i];
    out->angles[i] = info.angles[i];
    out->absmins[i] = info.origin[i] + info.mins[i];
    out->absmaxs[i] = info.origin[i] + info.maxs[i];
  }
  out->solid = info.solid;
  // Model index 0 comes out as -1 here.
  out->modelNum = info.modelIndex - 1;
  return out->modelNum;
}
