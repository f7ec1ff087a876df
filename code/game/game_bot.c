/* The game's side of the bot library: its library variables taken from the server's cvars,
   set-up and shutdown with the game (kept over a restart: the library's level memory cannot
   be taken again while the level runs), the map load, each frame's start and entity
   updates, a script of the game's own read through the precompiler's source handles, and
   what the navigation answers about the level, printed once it is ready: places, traces, a
   prediction, and the routes between the first two spawn points (times, walks, detour
   goals, and the route with the doorway on the way taken out and put back). */
#include "game_local.h"

#define MOVER_TYPE 4        /* what the library takes for a moving brush */
#define STOP_ON_GROUND 0x1  /* a prediction's stop at the first ground contact */
/* The travel the game's bots may use: walking, crouching, jumps, ladders, ledges, swimming,
   teleporters, elevators, jump pads, bobbing platforms, through air and water. */
#define BOT_TRAVEL 0x11C0FBE
#define CLUSTER_PORTAL_CONTENTS 0x8 /* the area contents of a doorway between clusters */

static int setUp;
/* Whether the level came with navigation: without it the library answers every entity
   update with a complaint, so the game sends none. */
static int navigation;
static int reported; /* 1 the level reported, 2 the doorway too */
static int doorway;  /* the doorway on the route between the first two spawn points */

static void CopyCvar(const char* cvar, const char* variable) {
  char value[256];
  value[0] = '\0';
  trap_CvarString(cvar, value, sizeof(value));
  trap_BotLibSetVariable(variable, value);
}

/* A number with two decimals, as the game's printing has no floats. */
static const char* Fixed(float value, char* out, int size) {
  const int hundredths = (int)(value * 100.0f + (value < 0 ? -0.5f : 0.5f));
  const int whole = hundredths / 100;
  const int part = hundredths % 100 < 0 ? -(hundredths % 100) : hundredths % 100;
  Game_Format(out, size, "%s%d.%02d", hundredths < 0 && whole == 0 ? "-" : "", whole, part);
  return out;
}

static const char* Vector(const float* v, char* out, int size) {
  char a[16], b[16], c[16];
  Game_Format(out, size, "%s %s %s", Fixed(v[0], a, sizeof(a)), Fixed(v[1], b, sizeof(b)), Fixed(v[2], c, sizeof(c)));
  return out;
}

/* Every token of the game's bot script, with a define handed over first. */
static void ReadScript(void) {
  trap_PC_AddGlobalDefine("YAGAME_LEVEL 2");
  const int handle = trap_PC_LoadSource("scripts/bots.txt");
  if (!handle) {
    Game_Printf("bot script: scripts/bots.txt not found\n");
    return;
  }
  char text[512];
  text[0] = '\0';
  precomp_hosttoken_t token;
  while (trap_PC_ReadToken(handle, &token)) {
    const int used = Text_Length(text);
    Game_Format(text + used, (int)sizeof(text) - used, "%s[%s]", used ? " " : "", token.text);
  }
  char file[PRECOMP_HANDLE_FILENAME];
  int line = 0;
  trap_PC_SourceFileAndLine(handle, file, &line);
  trap_PC_FreeSource(handle);
  Game_Printf("bot script: %s\n", text);
  Game_Printf("bot script: %s stopped at line %d\n", file, line);
}

int Bot_Setup(int restart) {
  setUp = 0;
  reported = 0;
  doorway = 0;
  navigation = 0;
  if (restart) {
    char flag[8];
    flag[0] = '\0';
    trap_BotLibReadVariable("yagame_setup", flag, sizeof(flag));
    setUp = flag[0] == '1';
    flag[0] = '\0';
    trap_BotLibReadVariable("yagame_navigation", flag, sizeof(flag));
    navigation = flag[0] == '1';
    return setUp;
  }
  CopyCvar("sv_maxclients", "maxclients");
  char entities[16];
  Game_Format(entities, sizeof(entities), "%d", MAX_GENTITIES);
  trap_BotLibSetVariable("maxentities", entities);
  CopyCvar("sv_mapChecksum", "sv_mapChecksum");
  CopyCvar("fs_homepath", "homedir");
  CopyCvar("fs_game", "gamedir");
  CopyCvar("logfile", "log");
  CopyCvar("bot_developer", "bot_developer");
  /* How the navigation is prepared: reachabilities and clusters computed again even when
     the file brings them, the file written, optimised first, the route cache saved. */
  CopyCvar("bot_forcereachability", "forcereachability");
  CopyCvar("bot_forceclustering", "forceclustering");
  CopyCvar("bot_forcewrite", "forcewrite");
  CopyCvar("bot_aasoptimize", "aasoptimize");
  if (trap_BotLibSetup() != 0) {
    return 0;
  }
  trap_BotLibSetVariable("yagame_setup", "1");
  setUp = 1;
  char map[64];
  map[0] = '\0';
  trap_CvarString("mapname", map, sizeof(map));
  const int code = trap_BotLoadMap(map);
  if (code) {
    Game_Printf("bot: no navigation for %s (%d)\n", map, code);
  }
  navigation = code == 0;
  trap_BotLibSetVariable("yagame_navigation", navigation ? "1" : "0");
  ReadScript();
  return 1;
}

void Bot_Shutdown(int restart) {
  if (setUp && !restart) {
    trap_BotLibShutdown();
  }
  setUp = 0;
}

static void UpdateEntities(void) {
  for (int i = 0; i < level.entityCount && i < MAX_GAME_ENTITIES; i++) {
    const gentity_t* entity = &g_entities[i];
    const gentityhead_t* head = &entity->head;
    if (!head->isLinked || (entity->kind != ENTITY_PLAYER && entity->kind != ENTITY_DOOR)) {
      trap_BotUpdateEntity(i, 0);
      continue;
    }
    bot_entupdate_t update;
    const bot_entupdate_t empty = {0};
    update = empty;
    update.type = entity->kind == ENTITY_DOOR ? MOVER_TYPE : 1;
    update.solid = head->isBrushModel ? 3 : 2;
    update.modelIndex = head->sharedState.modelindex;
    for (int k = 0; k < 3; k++) {
      update.origin[k] = head->position[k];
      update.oldOrigin[k] = head->position[k];
      update.angles[k] = head->orientation[k];
      update.mins[k] = head->boundsMin[k];
      update.maxs[k] = head->boundsMax[k];
    }
    trap_BotUpdateEntity(i, &update);
  }
}

/* The navigation's answers about the level: the first spawn point's area, the areas on
   the way to the second, the platform's record and the areas it touches, and a fall. */
static void Report(void) {
  char a[64], b[64], c[64];
  const float* spawn = level.spawnPoints[0];
  Game_Printf("bot: spawn point %s is in area %d\n", Vector(spawn, a, sizeof(a)), trap_AAS_PointAreaNum(spawn));
  if (level.spawnPointCount > 1) {
    int areas[16];
    float points[16][3];
    const int count = trap_AAS_TraceAreas(spawn, level.spawnPoints[1], areas, &points[0][0], 16);
    char list[128];
    list[0] = '\0';
    for (int i = 0; i < count; i++) {
      const int used = Text_Length(list);
      Game_Format(list + used, (int)sizeof(list) - used, " %d", areas[i]);
    }
    Game_Printf("bot: areas to spawn point %s:%s\n", Vector(level.spawnPoints[1], a, sizeof(a)), list);
  }
  for (int i = MAX_CLIENTS; i < level.entityCount; i++) {
    if (g_entities[i].kind != ENTITY_DOOR) continue;
    aas_entinfo_t info;
    trap_AAS_EntityInfo(i, &info);
    Game_Printf("bot: entity %d: valid %d type %d solid %d model %d at %s box %s to %s\n", info.number, info.valid,
                info.type, info.solid, info.modelIndex, Vector(info.origin, a, sizeof(a)),
                Vector(info.mins, b, sizeof(b)), Vector(info.maxs, c, sizeof(c)));
    /* The places a standing body touching the platform can have. */
    float mins[3], maxs[3];
    for (int k = 0; k < 3; k++) {
      mins[k] = info.origin[k] + info.mins[k] - (k == 2 ? 32.0f : 15.0f);
      maxs[k] = info.origin[k] + info.maxs[k] + (k == 2 ? 24.0f : 15.0f);
    }
    int areas[16];
    const int count = trap_AAS_AreasInBox(mins, maxs, areas, 16);
    char list[128];
    list[0] = '\0';
    for (int n = 0; n < count; n++) {
      const int used = Text_Length(list);
      Game_Format(list + used, (int)sizeof(list) - used, " %d", areas[n]);
    }
    Game_Printf("bot: the box %s to %s touches areas%s\n", Vector(mins, a, sizeof(a)), Vector(maxs, b, sizeof(b)),
                list);
    break;
  }
  const float start[3] = {spawn[0], spawn[1], spawn[2] + 100};
  const float still[3] = {0, 0, 0};
  aas_movepredict_t move;
  const int ok = trap_AAS_PredictClientMove(&move, -1, start, 2, 0, still, still, 0, 40, 0.1f, STOP_ON_GROUND, 0, 0);
  Game_Printf("bot: a fall from %s ends at %s in area %d after %d frames (result %d, event %d)\n",
              Vector(start, a, sizeof(a)), Vector(move.end, b, sizeof(b)), move.endArea, move.frames, ok,
              move.stopEvent);
}

/* The routes between the first two spawn points: both ways, walked, and the detour goals.
   Asks for the routing statistics and, with bot_saveroutingcache set, the route cache file
   once these routes are cached (both come with the next frame). Answers the doorway the
   walk passes, 0 for none. */
static int ReportRoutes(void) {
  char a[64];
  const float* from = level.spawnPoints[0];
  const float* to = level.spawnPoints[1];
  const int start = trap_AAS_PointAreaNum(from);
  const int goal = trap_AAS_PointAreaNum(to);
  Game_Printf("bot: route time from area %d to area %d: %d, back: %d\n", start, goal,
              trap_AAS_RouteTravelTime(start, 0, goal, BOT_TRAVEL), trap_AAS_RouteTravelTime(goal, 0, start, BOT_TRAVEL));
  aas_routewalk_t walk;
  int ok = trap_AAS_WalkRoute(&walk, start, from, goal, BOT_TRAVEL, 0, 0, 0, 0, 0, 0);
  Game_Printf("bot: route walk to area %d: result %d, stop event %d, end area %d, time %d\n", goal, ok, walk.stopEvent,
              walk.endArea, walk.time);
  ok = trap_AAS_WalkRoute(&walk, start, from, goal, BOT_TRAVEL, 0, 0, ROUTEWALK_CONTENTS, CLUSTER_PORTAL_CONTENTS, 0,
                          0);
  Game_Printf("bot: route walk to the first doorway: result %d, stop event %d, end area %d, time %d\n", ok,
              walk.stopEvent, walk.endArea, walk.time);
  aas_detourgoal_t goals[4];
  const int count = trap_AAS_FindDetourGoals(from, start, to, goal, BOT_TRAVEL, goals, 4, DETOUR_ALL);
  Game_Printf("bot: %d detour goals beside a direct route of %d\n", count,
              trap_AAS_RouteTravelTime(start, from, goal, BOT_TRAVEL));
  for (int i = 0; i < count; i++) {
    Game_Printf("bot: detour goal in area %d at %s: start time %d, goal time %d, extra time %d\n", goals[i].area,
                Vector(goals[i].origin, a, sizeof(a)), goals[i].startTravelTime, goals[i].goalTravelTime,
                goals[i].extraTravelTime);
  }
  trap_BotLibSetVariable("showcacheupdates", "1");
  if (trap_CvarInteger("bot_saveroutingcache")) {
    trap_BotLibSetVariable("saveroutingcache", "1");
  }
  return walk.stopEvent == ROUTEWALK_CONTENTS ? walk.endArea : 0;
}

/* The route with the doorway taken out of routing, and with it put back. */
static void ReportDoorway(int doorway) {
  const int start = trap_AAS_PointAreaNum(level.spawnPoints[0]);
  const int goal = trap_AAS_PointAreaNum(level.spawnPoints[1]);
  const int before = trap_AAS_RouteTravelTime(start, 0, goal, BOT_TRAVEL);
  const int wasEnabled = trap_AAS_EnableRoutingArea(doorway, 0);
  const int closed = trap_AAS_RouteTravelTime(start, 0, goal, BOT_TRAVEL);
  const int wasEnabledAgain = trap_AAS_EnableRoutingArea(doorway, 1);
  const int open = trap_AAS_RouteTravelTime(start, 0, goal, BOT_TRAVEL);
  Game_Printf("bot: doorway area %d: route time %d; disabled (enabled before %d): %d; enabled again (enabled before "
              "%d): %d\n",
              doorway, before, wasEnabled, closed, wasEnabledAgain, open);
}

void Bot_Frame(int time) {
  if (!setUp) {
    return;
  }
  trap_BotStartFrame((float)time / 1000.0f);
  if (navigation) {
    UpdateEntities();
  }
  if (reported == 1) {
    reported = 2;
    if (doorway) {
      ReportDoorway(doorway);
    }
  }
  if (!reported && trap_AAS_Initialized()) {
    reported = 1;
    Report();
    doorway = level.spawnPointCount > 1 ? ReportRoutes() : 0;
  }
}
