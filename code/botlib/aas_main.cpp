// The navigation's library-level steps: set-up and shutdown, loading a map's navigation
// file, the start of a frame with its step of preparation that ends in "AAS initialized.",
// the library time, and a few shared utilities.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"
#include "common/lib/text.h"

// Shared by the navigation's files and moved along in a fixed order: AAS_InitWorld sizes the
// entity table, AAS_LoadLevel clears initialized and reads the level, then AAS_BeginFrame drives
// AAS_ContinuePreparation until initialized or preparationFailed is set. AAS_ExitWorld zeroes it
// all.
aasworld_t aasworld;

// Null before AAS_InitWorld and after AAS_ExitWorld, which is why AAS_BeginFrame tests the pointer
// before the value.
static botlib_var_t* saveRoutingCache;

// Text beyond 1023 characters is cut. The result is passed on as an argument to "%s", so a percent
// sign in a map name is not read as a format again.
void AAS_ReportFatal(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  BotLib_Print(BOTLIB_PRINT_FATAL, "%s", text);
}

int AAS_IsLoaded() { return aasworld.loaded; }

int AAS_IsInitialized() { return aasworld.initialized; }

void AAS_MarkInitialized() {
  aasworld.initialized = 1;
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "AAS initialized.\n");
}

float AAS_CurrentTime() { return aasworld.time; }

// Works on the endless line, so the result may lie outside the segment: start (0,0,0), end
// (10,0,0) and point (15,4,0) give along 15 and the result (15,0,0). If start and end coincide,
// dir stays zero and the result is start.
void AAS_ProjectPointOnLine(const float point[3], const float start[3], const float end[3], float result[3]) {
  float dir[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  if (length > 0) {
    for (float& d : dir) {
      d /= length;
    }
  }
  const float along = (point[0] - start[0]) * dir[0] + (point[1] - start[1]) * dir[1] + (point[2] - start[2]) * dir[2];
  for (int i = 0; i < 3; i++) {
    result[i] = start[i] + dir[i] * along;
  }
}

// May run again without AAS_ExitWorld, since the old entity table is freed before the new one is
// allocated. A negative maxentities counts as 0.
int AAS_InitWorld() {
  aasworld.maxClients = static_cast<int>(BotLibVar_RegisterValue("maxclients", "128"));
  aasworld.maxEntities = static_cast<int>(BotLibVar_RegisterValue("maxentities", "1024"));
  saveRoutingCache = BotLibVar_Register("saveroutingcache", "0");
  if (aasworld.entities) {
    BotMem_Free(aasworld.entities);
  }
  aasworld.entities = static_cast<aas_entrecord_t*>(BotMem_HunkAllocCleared(
      static_cast<int>(sizeof(aas_entrecord_t)) * std::max(aasworld.maxEntities, 0)));
  AAS_InvalidateAllEntities();
  aasworld.frameCount = 0;
  return 0;
}

void AAS_ExitWorld() {
  AAS_ShutdownDetourGoals();
  AAS_DumpMapData();
  AAS_ShutdownRouting();
  AAS_ShutdownReachabilityCalc();
  AAS_FreeLinkHeap();
  AAS_FreeAreaEntityLists();
  AAS_FreeLumps();
  if (aasworld.entities) {
    BotMem_Free(aasworld.entities);
  }
  for (char*& text : aasworld.configStrings) {
    if (text) {
      BotMem_Free(text);
    }
  }
  // Comes after the frees, because the entity table and the configuration strings are reached
  // through pointers held here. It also clears loaded, initialized and indexesSetup.
  memset(&aasworld, 0, sizeof(aasworld));
  saveRoutingCache = nullptr;
  AAS_ResetDebugLines();
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "AAS shutdown.\n");
}

// On an error loaded ends as 0, which keeps AAS_ContinuePreparation idle. The map name and the map
// entities have been replaced by then, while fileName changes only after a successful read.
static int LoadLevelFiles(const char* map) {
  snprintf(aasworld.mapName, sizeof(aasworld.mapName), "%s", map);
  AAS_ClearEntityLinks();
  AAS_LoadMapEntities();
  // A name too long for a game path names no file (cut, it could name another one).
  char path[AAS_PATH_CHARS];
  // The literal's size is 10 with its terminating zero, so the longest accepted name fills path
  // exactly.
  if (strlen(map) > sizeof(path) - sizeof("maps/.aas")) {
    AAS_ReportFatal("can't open maps/%s.aas\n", map);
    aasworld.loaded = 0;
    return BOTLIB_ERR_AAS_OPEN;
  }
  snprintf(path, sizeof(path), "maps/%s.aas", map);
  const int code = AAS_ReadNavFile(path);
  if (code) {
    aasworld.loaded = 0;
    return code;
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "loaded %s\n", path);
  snprintf(aasworld.fileName, sizeof(aasworld.fileName), "%s", path);
  return 0;
}

// A null map changes nothing and returns 0. Routing is shut down here but set up again only in
// AAS_ContinuePreparation, once the clusters exist.
int AAS_LoadLevel(const char* map) {
  if (!map) {
    return 0;
  }
  aasworld.initialized = 0;
  AAS_ShutdownRouting();
  if (const int code = LoadLevelFiles(map)) {
    return code;
  }
  AAS_ReadPhysicsSettings();
  AAS_InitLinkHeap();
  AAS_InitAreaEntityLists();
  AAS_InitReachabilityCalc();
  AAS_InitDetourGoals();
  return 0;
}

// Runs a developer hook once when its library variable is set, and clears the variable.
static void RunOnRequest(const char* name, void (*hook)()) {
  if (BotLibVar_Value(name)) {
    hook();
    BotLibVar_Set(name, "0");
  }
}

int AAS_BeginFrame(float time) {
  aasworld.time = time;
  AAS_UnlinkStaleEntities();
  AAS_InvalidateAllEntities();
  AAS_ContinuePreparation(time);
  if (bl_state.developer) {
    RunOnRequest("showcacheupdates", AAS_PrintRoutingStats);
    RunOnRequest("showmemoryusage", BotMem_PrintUsage);
    RunOnRequest("memorydump", BotMem_DumpBlocks);
  }
  // Needs no developer mode, unlike the hooks above. Clearing the variable makes one request write
  // one file.
  if (saveRoutingCache && saveRoutingCache->value) {
    AAS_WriteRouteCacheFile();
    BotLibVar_Set("saveroutingcache", "0");
  }
  aasworld.frameCount++;
  return 0;
}

// While AAS_ContinueReachabilityCalc returns nonzero, the rest waits for a later frame. Clusters,
// the optional optimisation, the write and routing then follow in one call. Routing comes after
// the optimisation because that replaces and renumbers the arrays.
void AAS_ContinuePreparation(float) {
  if (!aasworld.loaded || aasworld.initialized || aasworld.preparationFailed) {
    return;
  }
  if (AAS_ContinueReachabilityCalc()) {
    return;
  }
  if (!AAS_BuildClusters()) {
    // Remembered so that later frames do not try to build the clusters again.
    aasworld.preparationFailed = 1;
    return;
  }
  if (aasworld.saveFile || BotLibVar_Value("forcewrite")) {
    if (BotLibVar_RegisterValue("aasoptimize", "0")) {
      AAS_OptimizeNavigationData();
    }
    // A failed write is only reported; preparation goes on with the data in memory.
    if (AAS_WriteNavFile(aasworld.fileName)) {
      BotLib_Print(BOTLIB_PRINT_MESSAGE, "%s written succesfully\n", aasworld.fileName);
    } else {
      BotLib_Print(BOTLIB_PRINT_ERROR, "couldn't write %s\n", aasworld.fileName);
    }
  }
  AAS_SetupRouting();
  AAS_MarkInitialized();
}

// ---- the configuration-string index table

const char* ModelFromIndex(int index) {
  if (!aasworld.indexesSetup) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "%s: index %d not setup\n", "ModelFromIndex", index);
    return "";
  }
  if (index < 0 || index >= AAS_MODEL_INDEXES) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "%s: index %d out of range\n", "ModelFromIndex", index);
    return "";
  }
  const char* text = aasworld.configStrings[AAS_MODEL_INDEX_BASE + index];
  if (!text) {
    // Index 0 without a text stays silent, since 0 is also what IndexFromModel returns for a name
    // it does not find.
    if (index) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "%s: reference to unused index %d\n", "ModelFromIndex", index);
    }
    return "";
  }
  return text;
}

// Ignores case and returns the lowest matching index. A result of 0 can mean not set up, not found
// or a match at 0.
int IndexFromModel(const char* name) {
  if (!aasworld.indexesSetup) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "%s: index not setup \"%s\"\n", "IndexFromModel", name);
    return 0;
  }
  for (int i = 0; i < AAS_MODEL_INDEXES; i++) {
    const char* text = aasworld.configStrings[AAS_MODEL_INDEX_BASE + i];
    if (text && !Y_CompareNoCase(text, name)) {
      return i;
    }
  }
  return 0;
}

// Stores copies, so the caller keeps its own texts. A null entry below count empties its slot,
// while slots from count on keep their earlier text.
void AAS_SetIndexTable(int count, const char* const* texts) {
  for (int i = 0; i < count && i < AAS_MAX_CONFIGSTRINGS; i++) {
    if (aasworld.configStrings[i]) {
      BotMem_Free(aasworld.configStrings[i]);
      aasworld.configStrings[i] = nullptr;
    }
    if (texts[i]) {
      const size_t length = strlen(texts[i]);
      aasworld.configStrings[i] = static_cast<char*>(BotMem_Alloc(static_cast<int>(length + 1)));
      memcpy(aasworld.configStrings[i], texts[i], length + 1);
    }
  }
  aasworld.indexesSetup = 1;
}
