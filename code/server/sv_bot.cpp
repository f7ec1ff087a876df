// The bot library's host: the 22 services the server lends the library, its cvars, binding
// and setting it up, client slots for bots, the console messages and snapshot entities bots
// read, the library's debug lines and polygons, and the game's bot AI frame.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/mathlib.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "botlib/botlib.h"
#include "server/sv_local.h"

namespace {

// Connects the bot library to the server in both directions. Initialization allocates the debug
// polygons, fills a table of callbacks and hands it to the library's entry, which returns the
// function table used for setup, shutdown and tests. The callbacks pass traces, memory, files and
// commands on to the engine, converting results where the types differ. Bots occupy ordinary
// client slots, and their messages and visible entities are read straight from the client's
// records. Cvars must be registered before the polygons are drawn, and the library bound before it
// is set up.
constexpr int MAX_DEBUG_POLYGON_POINTS = 128;

// One slot of the debug table. A slot with inUse at 0 can be taken again, whatever its other
// fields still hold.
struct botdebugpoly_t {
  int32_t inUse;
  int32_t color;
  int32_t numPoints;
  float points[MAX_DEBUG_POLYGON_POINTS][3];
};

// Zone memory owned here, debugPolygonCount entries long, or null when there are none. Index 0 is
// never used, because 0 is the answer for "no polygon".
botdebugpoly_t* debugPolygons;
int debugPolygonCount;
// Static because the library is given its address and not a local copy.
botlib_host_t hostTable;
botlib_api_t* library;
// Chosen before SV_BotInitBotLib runs; changing it later has no effect on a library already bound.
botlib_api_t* (*libraryEntry)(int version, const botlib_host_t* host) = BotLibBindHost;

cvarrec_t* bot_debug;
cvarrec_t* bot_groundonly;
cvarrec_t* bot_reachability;

struct botcvar_t {
  const char* name;
  const char* defaultValue;
  int flags;
};
// Registered in one loop by SV_BotRegisterCvars. Three of them are looked up there again to keep
// their records, with the defaults repeated, so a changed default must be changed in both places.
const botcvar_t botCvars[] = {
    {"bot_enable", "1", 0},
    {"bot_developer", "0", CVF_CHEAT},
    {"bot_debug", "0", CVF_CHEAT},
    {"bot_maxdebugpolys", "2", 0},
    {"bot_groundonly", "1", 0},
    {"bot_reachability", "0", 0},
    {"bot_visualizejumppads", "0", CVF_CHEAT},
    {"bot_forceclustering", "0", 0},
    {"bot_forcereachability", "0", 0},
    {"bot_forcewrite", "0", 0},
    {"bot_aasoptimize", "0", 0},
    {"bot_saveroutingcache", "0", 0},
    {"bot_thinktime", "100", CVF_CHEAT},
    {"bot_reloadcharacters", "0", 0},
    {"bot_testichat", "0", 0},
    {"bot_testrchat", "0", 0},
    {"bot_testsolid", "0", CVF_CHEAT},
    {"bot_testclusters", "0", CVF_CHEAT},
    {"bot_fastchat", "0", 0},
    {"bot_nochat", "0", 0},
    {"bot_pause", "0", CVF_CHEAT},
    {"bot_report", "0", CVF_CHEAT},
    {"bot_grapple", "0", 0},
    {"bot_rocketjump", "1", 0},
    {"bot_challenge", "0", 0},
    {"bot_minplayers", "0", 0},
    {"bot_interbreedchar", "", CVF_CHEAT},
    {"bot_interbreedbots", "10", CVF_CHEAT},
    {"bot_interbreedcycle", "20", CVF_CHEAT},
    {"bot_interbreedwrite", "", CVF_CHEAT},
};

// ---- the host services

void Bot_Print(int level, const char* format, ...) PRINTF_LIKE(2, 3);
// Formats the text once, cut to 2047 characters, and then picks a prefix by level. The result is
// passed on as an argument to "%s", so a percent sign in it isn't interpreted a second time.
void Bot_Print(int level, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  switch (level) {
    case BOTLIB_PRINT_MESSAGE:
      Com_Print("%s", text);
      break;
    case BOTLIB_PRINT_WARNING:
      Com_Print("^3Warning: %s", text);
      break;
    case BOTLIB_PRINT_ERROR:
      Com_Print("^1Error: %s", text);
      break;
    case BOTLIB_PRINT_FATAL:
      Com_Print("^1Fatal: %s", text);
      break;
    case BOTLIB_PRINT_EXIT:
      // This level doesn't just print: it raises a drop error.
      Com_RaiseError(ERRC_DROP, "^1Exit: %s", text);
    default:
      Com_Print("unknown print type\n");
      break;
  }
}

// Copies the engine's trace into the library's own layout field by field, as the two structures
// differ.
void ConvertTrace(botlib_trace_t* out, const traceresult_t& trace) {
  // The untouched words keep what the library left there; the rest is filled or zeroed.
  out->allSolid = trace.wholeInSolid;
  out->startSolid = trace.beganInSolid;
  out->fraction = trace.hitFraction;
  Math_CopyVector(trace.stopPoint, out->end);
  Math_CopyVector(trace.hitPlane.normal, out->planeNormal);
  out->planeDist = trace.hitPlane.dist;
  out->planeType = trace.hitPlane.axisType;
  out->planeSignBits = trace.hitPlane.signBits;
  out->planePad[0] = out->planePad[1] = 0;
  out->reservedFloat = 0;
  out->reservedWord = 0;
  out->surfaceFlags = trace.hitSurfaceFlags;
  out->reservedTail = 0;
  out->entity = trace.hitEntity;
}

void Bot_Trace(botlib_trace_t* out, const float* start, const float* mins, const float* maxs, const float* end,
               int passEntity, int contentMask) {
  traceresult_t trace;
  SV_Trace(&trace, start, mins, maxs, end, passEntity, contentMask, 0);
  ConvertTrace(out, trace);
}

// Like Bot_Trace, but clips against the one given entity and not the whole world.
void Bot_EntityTrace(botlib_trace_t* out, const float* start, const float* mins, const float* maxs, const float* end,
                     int entityNum, int contentMask) {
  traceresult_t trace;
  SV_TraceAgainstEntity(&trace, start, mins, maxs, end, entityNum, contentMask, 0);
  ConvertTrace(out, trace);
}

int Bot_PointContents(const float* point) { return SV_PointContents(point, -1); }

int Bot_InPVS(const float* point1, const float* point2) { return SV_PointsVisible(point1, point2); }

const char* Bot_EntityString() { return CM_GetEntityString(); }

void Bot_ModelBounds(int model, const float* angles, float* mins, float* maxs, float* origin) {
  vec3f_t low, high;
  CM_GetModelBounds(CM_InlineModel(model), low, high);
  // Bounds are aligned to the axes, so for a rotated model they are replaced by a cube reaching
  // the model's radius on every side, which holds the model at any angle. Null angles count as no
  // rotation.
  if (angles && (angles[0] != 0 || angles[1] != 0 || angles[2] != 0)) {
    const float radius = Math_BoundsRadius(low, high);
    for (int i = 0; i < 3; i++) {
      low[i] = -radius;
      high[i] = radius;
    }
  }
  // Each output is optional; the origin, when asked for, is always zero.
  if (mins) {
    Math_CopyVector(low, mins);
  }
  if (maxs) {
    Math_CopyVector(high, maxs);
  }
  if (origin) {
    origin[0] = origin[1] = origin[2] = 0;
  }
}

void Bot_ClientCommand(int client, const char* text) {
  // The number comes from the library and indexes the client array, so a bad one raises a drop
  // error before any access.
  if (client < 0 || client >= svs.clientCount) {
    Com_RaiseError(ERRC_DROP, "SV_Bot_ClientCommand: bad clientNum: %i", client);
  }
  SV_RunClientCommand(&svs.clients[client], text, true);
}

// A negative size is treated as 0, since converting it to size_t would ask for an enormous block.
// The tag marks the block as the bot library's.
void* Bot_ZoneAlloc(int size) { return Z_TagMalloc(static_cast<size_t>(size < 0 ? 0 : size), MEMTAG_BOTLIB); }

void Bot_ZoneFree(void* block) { Z_Free(block); }

int Bot_ZoneAvailable() { return Z_BytesAvailable(); }

void* Bot_HunkAlloc(int size) {
  // Hunk memory is refused once marks are set, so the library has to make these allocations before
  // that point.
  if (Hunk_HasMarks()) {
    Com_RaiseError(ERRC_DROP, "SV_Bot_HunkAlloc: Alloc with marks already set\n");
  }
  return Hunk_Alloc(static_cast<size_t>(size < 0 ? 0 : size), HUNKPREF_HIGH);
}

// Opens under the engine's ownership, as the library is not a game module with handles of its own.
int Bot_FileOpen(const char* path, fshandle_t* handle, int mode) {
  return FSH_FOpenFile(path, handle, mode, FSOWNER_ENGINE);
}

int Bot_FileRead(void* buffer, int length, fshandle_t handle) { return FS_ReadUnstreamed(buffer, length, handle); }

int Bot_FileWrite(const void* buffer, int length, fshandle_t handle) { return FS_Write(buffer, length, handle); }

void Bot_FileClose(fshandle_t handle) { FS_CloseHandle(handle); }

int Bot_FileSeek(fshandle_t handle, int offset, int origin) { return FS_Seek(handle, offset, origin); }

// Fills a slot and marks it taken. A negative count or null points gives an empty polygon that
// still occupies its slot, which is how Bot_CreateDebugLine reserves one. More than 128 points are
// cut to 128.
void StorePolygon(botdebugpoly_t* polygon, int colour, int count, const float (*points)[3]) {
  // The drawing reads numPoints entries, so no more than the table holds are kept.
  if (count < 0 || !points) {
    count = 0;
  }
  if (count > MAX_DEBUG_POLYGON_POINTS) {
    count = MAX_DEBUG_POLYGON_POINTS;
  }
  polygon->color = colour;
  polygon->numPoints = count;
  if (count) {
    memcpy(polygon->points, points, static_cast<size_t>(count) * sizeof(polygon->points[0]));
  }
  polygon->inUse = 1;
}

// A line is a polygon slot reserved empty; Bot_ShowDebugLine gives it its shape later. Returns 0
// when no slot is free.
int Bot_CreateDebugLine() { return SV_Bot_CreateDebugPolygon(0, 0, nullptr); }

void Bot_DeleteDebugLine(int line) { SV_Bot_DeleteDebugPolygon(line); }

// Draws the line as a flat strip 4 units wide. From (0,0,0) to (10,0,0) the side vector is
// (0,-1,0), and the corners are (0,-2,0), (0,2,0), (10,2,0) and (10,-2,0).
void Bot_ShowDebugLine(int line, const float* start, const float* end, int colour) {
  // Slot 0 is never handed out; numbers outside the table name nothing.
  if (!debugPolygons || line <= 0 || line >= debugPolygonCount) {
    return;
  }
  vec3f_t dir, side;
  Math_SubtractVectors(end, start, dir);
  Math_NormalizeVector(dir);
  // A nearly vertical line has almost no horizontal part to turn by 90 degrees, so the x axis
  // serves as its side.
  if (dir[2] > 0.99f || dir[2] < -0.99f) {
    side[0] = 1;
    side[1] = side[2] = 0;
  } else {
    side[0] = dir[1];
    side[1] = -dir[0];
    side[2] = 0;
  }
  Math_NormalizeVector(side);
  float points[4][3];
  // The corners run around the outline; taking both ends in the same side order would make the
  // strip cross itself.
  Math_AddScaled(start, 2, side, points[0]);
  Math_AddScaled(start, -2, side, points[1]);
  Math_AddScaled(end, -2, side, points[2]);
  Math_AddScaled(end, 2, side, points[3]);
  StorePolygon(&debugPolygons[line], colour, 4, points);
}

void FillHostTable() {
  hostTable.Print = Bot_Print;
  hostTable.Trace = Bot_Trace;
  hostTable.EntityTrace = Bot_EntityTrace;
  hostTable.PointContents = Bot_PointContents;
  hostTable.InPVS = Bot_InPVS;
  hostTable.EntityString = Bot_EntityString;
  hostTable.ModelBounds = Bot_ModelBounds;
  hostTable.ClientCommand = Bot_ClientCommand;
  hostTable.ZoneAlloc = Bot_ZoneAlloc;
  hostTable.ZoneFree = Bot_ZoneFree;
  hostTable.ZoneAvailable = Bot_ZoneAvailable;
  hostTable.HunkAlloc = Bot_HunkAlloc;
  hostTable.FileOpen = Bot_FileOpen;
  hostTable.FileRead = Bot_FileRead;
  hostTable.FileWrite = Bot_FileWrite;
  hostTable.FileClose = Bot_FileClose;
  hostTable.FileSeek = Bot_FileSeek;
  hostTable.DebugLineCreate = Bot_CreateDebugLine;
  hostTable.DebugLineDelete = Bot_DeleteDebugLine;
  hostTable.DebugLineShow = Bot_ShowDebugLine;
  hostTable.DebugPolygonCreate = SV_Bot_CreateDebugPolygon;
  hostTable.DebugPolygonDelete = SV_Bot_DeleteDebugPolygon;
}

// Can be called with nothing allocated. Pointer and count are reset together, since the other
// functions use the count as the bound of the table.
void FreeDebugPolygons() {
  if (debugPolygons) {
    Z_Free(debugPolygons);
  }
  debugPolygons = nullptr;
  debugPolygonCount = 0;
}

// Turns a client number into its record or raises a drop error that names the calling function.
svclient_t* BotClient(int client, const char* call) {
  if (client < 0 || client >= svs.clientCount) {
    Com_RaiseError(ERRC_DROP, "%s: bad clientNum: %i", call, client);
  }
  return &svs.clients[client];
}

}  // namespace

void SV_SetBotLibraryEntry(botlib_api_t* (*entry)(int version, const botlib_host_t* host)) { libraryEntry = entry; }

botlib_api_t* SV_BotLibrary() { return library; }

// Drops the pointers without freeing the polygons; SV_ResetForTests leaves the memory to the reset
// of the core services.
void SV_ResetBotsForTests() {
  debugPolygons = nullptr;
  debugPolygonCount = 0;
  library = nullptr;
  libraryEntry = BotLibBindHost;
  hostTable = botlib_host_t{};
  bot_debug = bot_groundonly = bot_reachability = nullptr;
}

void SV_BotRegisterCvars() {
  for (const botcvar_t& cvar : botCvars) {
    Cvar_Get(cvar.name, cvar.defaultValue, cvar.flags);
  }
  bot_debug = Cvar_Get("bot_debug", "0", CVF_CHEAT);
  bot_groundonly = Cvar_Get("bot_groundonly", "1", 0);
  bot_reachability = Cvar_Get("bot_reachability", "0", 0);
}

// Can be run again: the old polygons are freed first and the table is sized anew from the cvar. As
// slot 0 is skipped, the default of 2 leaves one usable polygon; 0 or less leaves none.
void SV_BotInitBotLib() {
  FreeDebugPolygons();
  const int count = Cvar_ReadInteger("bot_maxdebugpolys");
  if (count > 0) {
    debugPolygonCount = count;
    debugPolygons = static_cast<botdebugpoly_t*>(Z_Malloc(static_cast<size_t>(count) * sizeof(botdebugpoly_t)));
    memset(debugPolygons, 0, static_cast<size_t>(count) * sizeof(botdebugpoly_t));
  }
  // The table must be complete before the entry gets it, as the library may call back from then
  // on. A null entry leaves the server without a library.
  FillHostTable();
  library = libraryEntry ? libraryEntry(BOTLIB_API_VERSION, &hostTable) : nullptr;
}

// Disabled bots are not an error and give 0; a library that was never bound gives -1. Otherwise
// the result is the library's own.
int SV_BotLibSetup() {
  if (!SV_BotsEnabled()) {
    return 0;
  }
  if (!library) {
    Com_Print("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
    return -1;
  }
  return library->BotLibInitialize();
}

int SV_BotLibShutdown() { return library ? library->BotLibShutdown() : -1; }

// Claims the first free client slot and returns its number, or -1 when the server is full. Slot
// number and entity number are the same, so slot 3 gets game entity 3.
int SV_BotTakeClientSlot() {
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state != CS_FREE) {
      continue;
    }
    gentityhead_t* entity = SV_GameEntityAt(i);
    entity->sharedState.entityNum = i;
    client->gameEntity = entity;
    client->state = CS_ACTIVE;
    client->lastHeardTime = svs.time;
    // The bot has no network peer; with this type SV_AddressMatchesBanList never matches it.
    client->channel.remote.addrType = ADDR_BOT;
    client->rate = 16384;
    return i;
  }
  return -1;
}

void SV_BotFreeClient(int number) {
  if (number < 0 || number >= svs.clientCount) {
    Com_RaiseError(ERRC_DROP, "SV_BotFreeClient: bad clientNum: %i", number);
  }
  svclient_t* client = &svs.clients[number];
  client->state = CS_FREE;
  client->name[0] = '\0';
  // The slot may have no entity yet. Only the bot flag is cleared, so the other server flags stay
  // as they were.
  if (client->gameEntity) {
    client->gameEntity->serverFlags &= ~SVF_IS_BOT;
  }
}

// Hands over one pending server command per call and returns 1, or 0 when there is none. Reading
// also acknowledges the command, as no network client does so for a bot, and refreshes the time it
// was last heard from.
int SV_BotNextConsoleMessage(int number, char* out, int size) {
  svclient_t* client = BotClient(number, "SV_BotNextConsoleMessage");
  client->lastHeardTime = svs.time;
  if (client->commandAcknowledge == client->commandSequence) {
    return 0;
  }
  // Advanced before reading, since the acknowledged number is the last one consumed. The mask
  // wraps it into the ring and needs a power-of-two size: with 64 entries, command 65 is in slot
  // 1. An empty entry is used up too, but returns 0.
  client->commandAcknowledge++;
  const char* text = client->commandRing[client->commandAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
  if (!text[0]) {
    return 0;
  }
  Y_strncpyz(out, text, size);
  return 1;
}

// Returns the entity number at the given position in the client's current snapshot, or -1 past its
// end, so a caller can count up from 0 until it gets -1.
int SV_BotSnapshotEntity(int number, int index) {
  const svclient_t* client = BotClient(number, "SV_BotSnapshotEntity");
  const clientframe_t* frame = &client->snapshotFrames[client->channel.outSequence & PACKET_MASK];
  if (index < 0 || index >= frame->entityCount || !svs.snapshotEntities || svs.numSnapshotEntities <= 0) {
    return -1;
  }
  // Snapshot entities lie in a shared ring: with 1024 entries, first 1000 and index 30 give slot
  // 6. The sum is taken in 64 bits so that a large first index can't overflow. The marks, when
  // present, are read in place of the full entities.
  const int64_t slot = (static_cast<int64_t>(frame->firstEntity) + index) % svs.numSnapshotEntities;
  return svs.snapshotMarks ? svs.snapshotMarks[slot].entityNum : svs.snapshotEntities[slot].entityNum;
}

// Does nothing while bots are off or no game module is loaded.
void SV_BotRunAIFrame(int time) {
  if (SV_BotsEnabled() && gvm) {
    VM_Call(gvm, 10, time);
  }
}

// Takes the first free slot from 1 up. A result of 0 means the table is missing or full, and
// deleting or showing 0 is ignored, so callers may pass it on unchecked.
int SV_Bot_CreateDebugPolygon(int colour, int count, const float (*points)[3]) {
  if (!debugPolygons) {
    return 0;
  }
  for (int i = 1; i < debugPolygonCount; i++) {
    if (!debugPolygons[i].inUse) {
      StorePolygon(&debugPolygons[i], colour, count, points);
      return i;
    }
  }
  return 0;
}

void SV_Bot_DeleteDebugPolygon(int polygon) {
  if (!debugPolygons || polygon <= 0 || polygon >= debugPolygonCount) {
    return;
  }
  // Only the mark is cleared; the old points stay until StorePolygon overwrites them.
  debugPolygons[polygon].inUse = 0;
}

// First lets the library run its test from the position and view of client 0, then draws the
// polygons in use, so shapes made during the test appear in the same call. Polygons are drawn even
// when the test is skipped.
void SV_DrawBotDebugPolygons(void (*draw)(int colour, int count, const float (*points)[3]), int) {
  if (!debugPolygons) {
    return;
  }
  if (SV_BotsEnabled() && bot_debug->valueInt && library && svs.clients) {
    const svclient_t* host = &svs.clients[0];
    // Bits for the library's test: 1 for client 0's button bit 0, 2 for reachability and 4 for
    // ground only. With the button up and both cvars on, the value is 6.
    int flags = 0;
    if (host->lastUserCommand.buttonBits & 1) {
      flags |= 1;
    }
    if (bot_reachability->valueInt) {
      flags |= 2;
    }
    if (bot_groundonly->valueInt) {
      flags |= 4;
    }
    library->BotLibSetVariable("bot_highlightarea", Cvar_ReadString("bot_highlightarea"));
    if (host->gameEntity) {
      library->BotLibTest(flags, nullptr, host->gameEntity->position, host->gameEntity->orientation);
    }
  }
  for (int i = 1; i < debugPolygonCount; i++) {
    if (debugPolygons[i].inUse) {
      draw(debugPolygons[i].color, debugPolygons[i].numPoints, debugPolygons[i].points);
    }
  }
}
