// The reachability computation: the link pool and the per-area link lists, the driver that
// tries every ordered pair of areas over many library frames (each call kept to a budget of
// areas, milliseconds and a tenth of a percent of progress), the last step with the ledge-
// and entity-based creators, and the storing of the lists into the reachability array.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "botlib/aas_reach.h"
#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"

// Links are collected in one list per source area, with the heads held here by area number, and
// are finally flattened into aasworld.reachability. They are taken from a fixed pool by
// AAS_NewReachLink and join a list through AAS_AddReachLink. aasworld.reachabilityProgress is the
// state of the work: the next source area while below numAreas, then two closing steps, and
// numAreas + 2 when done. AAS_InitReachabilityCalc comes first, then AAS_ContinueReachabilityCalc
// is called until it returns 0.
aas_reachlink_t** areaReachLinks;

namespace {

aas_reachlink_t* reachLinkHeap;
// Unused links, chained through the same next field that the area lists use, so a link can be in
// only one of them at a time.
aas_reachlink_t* freeReachLinks;
// Sizes the array in AAS_StoreReachLinks, so each link taken or released must be counted.
int reachLinksInUse;

int areasPerCall;
int callBudgetMsec;
int lastProgress;  // tenths of a percent
// Read once when a computation is set up; changing the library variable later does not affect a
// run in progress.
int makeGrappleReaches;

void FreeAreaLists() {
  if (areaReachLinks) {
    BotMem_Free(areaReachLinks);
    areaReachLinks = nullptr;
  }
}

// The pair loop for source area i: the creators in their order, then the weapon creators.
void ProcessSourceArea(int i) {
  const int contents = aasworld.areaSettings[i].contents;
  for (int j = 1; j < aasworld.numAreas; j++) {
    if (i == j) {
      continue;
    }
    if ((contents & AREACONTENTS_TELEPORTER) &&
        !(aasworld.areaSettings[j].contents & (AREACONTENTS_TELEPORTER | AREACONTENTS_JUMPPAD))) {
      continue;
    }
    if (AAS_ReachLinkExists(i, j)) {
      continue;
    }
    // The first creator to succeed ends the pair, so the order is a preference, and a jump is
    // tried only when these four all fail.
    if (AAS_CreateSwimReach(i, j) || AAS_CreateEqualFloorReach(i, j) || AAS_CreateStepBarrierLedgeReach(i, j) ||
        AAS_CreateLadderReach(i, j)) {
      continue;
    }
    AAS_CreateJumpReach(i, j);
  }
  if (contents & (AREACONTENTS_TELEPORTER | AREACONTENTS_JUMPPAD)) {
    return;
  }
  // A second pass, so that weapon and grapple links are tried only for pairs that the whole first
  // pass left without a link.
  for (int j = 1; j < aasworld.numAreas; j++) {
    if (i == j || AAS_ReachLinkExists(i, j)) {
      continue;
    }
    if (makeGrappleReaches) {
      AAS_CreateGrappleReaches(i, j);
    }
    AAS_CreateWeaponJumpReach(i, j);
  }
}

void RunLastStep() {
  for (int i = 1; i < aasworld.numAreas; i++) {
    if (!(aasworld.areaSettings[i].contents & AREACONTENTS_JUMPPAD)) {
      AAS_CreateLedgeDropReaches(i);
    }
  }
  AAS_CreateJumpPadReaches();
  AAS_CreateTeleporterReaches();
  AAS_CreateElevatorReaches();
  AAS_CreateBobbingReaches();
  // Must come before the next two calls, which free the links and the list heads it reads and
  // reset the link count it uses for the size.
  AAS_StoreReachLinks();
  AAS_FreeReachLinkPool();
  FreeAreaLists();
}

int Progress() {
  // The product is formed in 64 bits because it could overflow an int on a large map. At 5 of 5000
  // areas the result is 1, a tenth of a percent.
  return static_cast<int>(static_cast<int64_t>(aasworld.reachabilityProgress) * 1000 / aasworld.numAreas);
}

}  // namespace

int AAS_TravelTypeToFlag(uint32_t travelType) {
  // One flag a type, by type number; 0x40 belongs to no type and bobbing stands apart.
  static constexpr int flags[32] = {
      0x1,     0x1,     0x2,     0x4,     0x8,     0x10,      0x20,    0x80,    0x100,   0x200,   0x400,
      0x800,   0x1000,  0x2000,  0x4000,  0x8000,  0x10000,   0x20000, 0x40000, 0x1000000, 0x1, 0x1,
      0x1,     0x1,     0x1,     0x1,     0x1,     0x1,       0x1,     0x1,     0x1,     0x1,
  };
  const uint32_t type = travelType & TRAVELTYPE_MASK;
  // Types past the end of the table get 0x1, the same flag as type 0.
  return type < 32 ? flags[type] : 0x1;
}

uint16_t AAS_ReachTime(float hundredths) {
  // Converting a float outside the target's range is undefined, so the ends are clamped first; NaN
  // becomes the longest time. Inside the range the fraction is cut off: 120.9 gives 120.
  if (std::isnan(hundredths) || hundredths >= 65535.0f) {
    return 65535;
  }
  if (hundredths <= 0) {
    return 0;
  }
  return static_cast<uint16_t>(hundredths);
}

int AAS_TruncateInt(float value) {
  if (std::isnan(value)) {
    return 0;
  }
  // Floats of this size are 128 apart and this is the last one below 2^31, so it and everything
  // above become INT32_MAX.
  if (value >= 2147483520.0f) {
    return INT32_MAX;
  }
  if (value <= -2147483648.0f) {
    return INT32_MIN;
  }
  return static_cast<int>(value);
}

int AAS_ModelNumber(const char* model) {
  if (!model[0]) {
    return 0;
  }
  // Skips the first character, so "*12" gives 12. The clamp matters where long is wider than 32
  // bits.
  const long number = strtol(model + 1, nullptr, 10);
  return static_cast<int>(number < INT32_MIN ? INT32_MIN : number > INT32_MAX ? INT32_MAX : number);
}

// ---- the pool

void AAS_InitReachLinkPool() {
  AAS_FreeReachLinkPool();
  reachLinkHeap = static_cast<aas_reachlink_t*>(
      BotMem_AllocCleared(static_cast<int>(sizeof(aas_reachlink_t)) * AAS_MAX_REACHABILITYSIZE));
  freeReachLinks = nullptr;
  reachLinksInUse = 0;
  // Without a heap the free list stays empty, and AAS_AllocReachLink then returns null.
  if (!reachLinkHeap) {
    return;
  }
  // Built from the back, so links are handed out in address order from the first.
  for (int i = AAS_MAX_REACHABILITYSIZE - 1; i >= 0; i--) {
    reachLinkHeap[i].next = freeReachLinks;
    freeReachLinks = &reachLinkHeap[i];
  }
}

void AAS_FreeReachLinkPool() {
  if (reachLinkHeap) {
    BotMem_Free(reachLinkHeap);
  }
  reachLinkHeap = nullptr;
  freeReachLinks = nullptr;
  reachLinksInUse = 0;
}

aas_reachlink_t* AAS_AllocReachLink() {
  aas_reachlink_t* link = freeReachLinks;
  if (!link) {
    return nullptr;
  }
  // Reported when the last free link is taken, not on the failures after it, so a full pool does
  // not repeat the message for each further request.
  if (!link->next) {
    AAS_ReportFatal("AAS_MAX_REACHABILITYSIZE");
  }
  freeReachLinks = link->next;
  link->next = nullptr;
  reachLinksInUse++;
  return link;
}

// The link must already be out of its area list, because its next field is overwritten here.
void AAS_ReleaseReachLink(aas_reachlink_t* link) {
  // Free links are kept zeroed, as they were when the pool was allocated, so a reused one carries
  // no old values.
  memset(link, 0, sizeof(*link));
  link->next = freeReachLinks;
  freeReachLinks = link;
  reachLinksInUse--;
}

int AAS_ReachLinksInUse() { return reachLinksInUse; }

// The link is filled in but belongs to no list yet; the caller has to pass it to AAS_AddReachLink.
// Returns null when the pool is empty.
aas_reachlink_t* AAS_NewReachLink(int target, int face, int edge, const float start[3], const float end[3],
                                  uint32_t type, float time) {
  aas_reachlink_t* link = AAS_AllocReachLink();
  if (!link) {
    return nullptr;
  }
  link->areaNum = target;
  link->faceNum = face;
  link->edgeNum = edge;
  memcpy(link->start, start, sizeof(link->start));
  memcpy(link->end, end, sizeof(link->end));
  link->travelType = type;
  link->travelTime = AAS_ReachTime(time);
  return link;
}

void AAS_AddReachLink(int area, aas_reachlink_t* link) {
  // Added at the head, so the newest link of an area comes first, and AAS_StoreReachLinks keeps
  // that order.
  link->next = areaReachLinks[area];
  areaReachLinks[area] = link;
}

// Looks in one direction only: a link from area2 back to area1 does not count.
int AAS_ReachLinkExists(int area1, int area2) {
  if (!areaReachLinks) {
    return 0;
  }
  for (const aas_reachlink_t* link = areaReachLinks[area1]; link; link = link->next) {
    if (link->areaNum == area2) {
      return 1;
    }
  }
  return 0;
}

void AAS_StoreReachLinks() {
  if (aasworld.reachability) {
    BotMem_Free(aasworld.reachability);
  }
  // The 10 extra entries leave room for entry 0, which holds no link.
  aasworld.reachability = static_cast<aas_reach_t*>(
      BotMem_AllocCleared(static_cast<int>(sizeof(aas_reach_t)) * (reachLinksInUse + 10)));
  aasworld.reachabilitySize = 1;
  for (int a = 0; a < aasworld.numAreas; a++) {
    aas_areasettings_t& settings = aasworld.areaSettings[a];
    // Each area's links lie side by side from here on. If area 1 has 3 links and area 2 has 2,
    // they start at 1 and 4, and the size ends at 6 when no other area has links.
    settings.firstReachableArea = aasworld.reachabilitySize;
    settings.numReachableAreas = 0;
    for (const aas_reachlink_t* link = areaReachLinks ? areaReachLinks[a] : nullptr; link; link = link->next) {
      aas_reach_t& reach = aasworld.reachability[settings.firstReachableArea + settings.numReachableAreas];
      reach.areaNum = link->areaNum;
      reach.faceNum = link->faceNum;
      reach.edgeNum = link->edgeNum;
      memcpy(reach.start, link->start, sizeof(reach.start));
      memcpy(reach.end, link->end, sizeof(reach.end));
      reach.travelType = link->travelType;
      reach.travelTime = link->travelTime;
      settings.numReachableAreas++;
    }
    aasworld.reachabilitySize += settings.numReachableAreas;
  }
}

// ---- the driver

void AAS_InitReachabilityCalc() {
  AAS_ShutdownReachabilityCalc();
  if (!aasworld.loaded) {
    return;
  }
  // Reachability that is already present is kept unless the variable forces a new run; setting the
  // progress to its final value makes AAS_ContinueReachabilityCalc return 0 at once.
  if (aasworld.reachabilitySize && !static_cast<int>(BotLibVar_Value("forcereachability"))) {
    aasworld.reachabilityProgress = aasworld.numAreas + 2;
    return;
  }
  makeGrappleReaches = static_cast<int>(BotLibVar_Value("grapplereach"));
  aasworld.saveFile = 1;
  aasworld.reachabilityProgress = 1;
  AAS_InitReachLinkPool();
  FreeAreaLists();
  areaReachLinks = static_cast<aas_reachlink_t**>(
      BotMem_AllocCleared(static_cast<int>(sizeof(aas_reachlink_t*)) * aasworld.numAreas));
  AAS_MarkWeaponJumpAreas();
}

int AAS_ContinueReachabilityCalc() {
  if (!aasworld.loaded || aasworld.reachabilityProgress >= aasworld.numAreas + 2) {
    return 0;
  }
  if (aasworld.reachabilityProgress == 1) {
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "calculating reachability...\n");
    areasPerCall = 2000;
    callBudgetMsec = 1000;
    lastProgress = 0;
  }
  // Fixed before the loop, since the loop itself advances the progress.
  const int stop = aasworld.reachabilityProgress + areasPerCall;
  const int started = BotLib_ClockMsec();
  for (int i = aasworld.reachabilityProgress; i < aasworld.numAreas && i < stop; i++) {
    // Advanced before the work and the early exits, so a break resumes with the next area and a
    // skipped one is not visited again.
    aasworld.reachabilityProgress++;
    const int contents = aasworld.areaSettings[i].contents;
    // Jump pad areas get their links from AAS_CreateJumpPadReaches in the last step.
    if (contents & AREACONTENTS_JUMPPAD) {
      continue;
    }
    ProcessSourceArea(i);
    if (contents & (AREACONTENTS_TELEPORTER | AREACONTENTS_JUMPPAD)) {
      continue;
    }
    if (BotLib_ClockMsec() - started > callBudgetMsec) {
      break;
    }
    // Leaves the loop as soon as the displayed figure would change, so the caller gets control
    // back and the new value is printed.
    if (Progress() > lastProgress) {
      break;
    }
  }
  // Only announces the storing and returns; the long last step runs on the next call, after the
  // message is out.
  if (aasworld.reachabilityProgress == aasworld.numAreas) {
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "\r%6.1f%%", 100.0);
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "\nplease wait while storing reachability...\n");
    aasworld.reachabilityProgress++;
    return 1;
  }
  // The progress moves to numAreas + 2 here, so this call still returns 1 and the next one returns
  // 0.
  if (aasworld.reachabilityProgress == aasworld.numAreas + 1) {
    RunLastStep();
    aasworld.reachabilityProgress++;
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "calculating clusters...\n");
    return 1;
  }
  lastProgress = Progress();
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "\r%6.1f%%", lastProgress / 10.0);
  return 1;
}

// Forgets a computation left half done (a new map load or shutdown).
void AAS_ShutdownReachabilityCalc() {
  AAS_FreeReachLinkPool();
  FreeAreaLists();
}
