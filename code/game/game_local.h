/* The server-side game module of the demo game: what its files share. A small real game:
   players spawn at the level's spawn points, walk, jump and fall as boxes that collide
   through the engine's traces, and chat; doors in the level open and close on their own;
   bots stand in for players and walk in circles. The same sources run as bytecode and as a
   native library, and give the same results in both (the math that is not plain float
   arithmetic goes through the engine). */
#ifndef GAME_LOCAL_H
#define GAME_LOCAL_H

#include <stdarg.h>
#include <stddef.h>

#include "botlib_records.h"
#include "game_api.h"
#include "game_format.h"
#include "yvm_module.h"

/* ---- the engine services the module uses */
YVM_SYSCALL_VOID(GTRAP_PRINT, trap_Print, (const char* text), text)
YVM_SYSCALL_VOID(GTRAP_ERROR, trap_Error, (const char* text), text)
YVM_SYSCALL(GTRAP_CVAR_READ_INTEGER, int, trap_CvarInteger, (const char* name), name)
YVM_SYSCALL(GTRAP_CMD_ARGUMENT_COUNT, int, trap_ArgumentCount, (void))
YVM_SYSCALL_VOID(GTRAP_CMD_COPY_ARGUMENT, trap_Argument, (int n, char* buffer, int size), n, buffer, size)
YVM_SYSCALL_VOID(GTRAP_SET_GAME_ENTITY_ARRAYS, trap_SetArrays,
                 (void* entities, int count, int entitySize, void* players, int playerSize), entities, count,
                 entitySize, players, playerSize)
YVM_SYSCALL_VOID(GTRAP_GAME_DROP_CLIENT, trap_DropClient, (int client, const char* reason), client, reason)
YVM_SYSCALL_VOID(GTRAP_GAME_SERVER_COMMAND, trap_ServerCommand, (int client, const char* text), client, text)
YVM_SYSCALL_VOID(GTRAP_SET_CONFIGSTRING, trap_SetConfigstring, (int index, const char* text), index, text)
YVM_SYSCALL_VOID(GTRAP_GET_USERINFO, trap_GetUserinfo, (int client, char* buffer, int size), client, buffer, size)
YVM_SYSCALL_VOID(GTRAP_SET_USERINFO, trap_SetUserinfo, (int client, const char* text), client, text)
YVM_SYSCALL_VOID(GTRAP_SET_BRUSH_MODEL, trap_SetBrushModel, (gentityhead_t * entity, const char* name), entity, name)
YVM_SYSCALL_VOID(GTRAP_TRACE, trap_Trace,
                 (traceresult_t * result, const float* start, const float* mins, const float* maxs, const float* end,
                  int passEntity, int contentMask),
                 result, start, mins, maxs, end, passEntity, contentMask)
YVM_SYSCALL_VOID(GTRAP_SET_ENTITY_PORTAL_STATE, trap_SetPortalState, (gentityhead_t * entity, int open), entity, open)
YVM_SYSCALL_VOID(GTRAP_LINK_ENTITY, trap_LinkEntity, (gentityhead_t * entity), entity)
YVM_SYSCALL_VOID(GTRAP_UNLINK_ENTITY, trap_UnlinkEntity, (gentityhead_t * entity), entity)
YVM_SYSCALL(GTRAP_ENTITIES_IN_BOX, int, trap_EntitiesInBox, (const float* mins, const float* maxs, int* list, int maximum),
            mins, maxs, list, maximum)
YVM_SYSCALL(GTRAP_BOT_TAKE_CLIENT_SLOT, int, trap_BotTakeClientSlot, (void))
YVM_SYSCALL_VOID(GTRAP_GET_USERCMD, trap_GetUsercmd, (int client, usercommand_t* command), client, command)
YVM_SYSCALL(GTRAP_NEXT_ENTITY_TOKEN, int, trap_NextEntityToken, (char* buffer, int size), buffer, size)
YVM_SYSCALL(GTRAP_SIN, float, trap_Sin, (float angle), angle)
YVM_SYSCALL(GTRAP_COS, float, trap_Cos, (float angle), angle)
YVM_SYSCALL(GTRAP_SQRT, float, trap_Sqrt, (float x), x)
YVM_SYSCALL(GTRAP_BOT_LIB_SETUP, int, trap_BotLibSetup, (void))
YVM_SYSCALL(GTRAP_BOT_LIB_SHUTDOWN, int, trap_BotLibShutdown, (void))
YVM_SYSCALL(GTRAP_BOT_NEXT_CONSOLE_MESSAGE, int, trap_BotNextConsoleMessage, (int client, char* buffer, int size),
            client, buffer, size)
YVM_SYSCALL_VOID(GTRAP_RUN_USER_COMMAND_BOT, trap_BotUserCommand, (int client, const usercommand_t* command), client,
                 command)
YVM_SYSCALL_VOID(GTRAP_CVAR_COPY_STRING, trap_CvarString, (const char* name, char* buffer, int size), name, buffer,
                 size)
YVM_SYSCALL(GTRAP_BOT_LIB_SET_VARIABLE, int, trap_BotLibSetVariable, (const char* name, const char* value), name,
            value)
YVM_SYSCALL(GTRAP_BOT_LIB_READ_VARIABLE, int, trap_BotLibReadVariable, (const char* name, char* buffer, int size),
            name, buffer, size)
YVM_SYSCALL(GTRAP_PRECOMP_ADD_GLOBAL_DEFINE, int, trap_PC_AddGlobalDefine, (const char* text), text)
YVM_SYSCALL(GTRAP_BOT_START_FRAME, int, trap_BotStartFrame, (float time), time)
YVM_SYSCALL(GTRAP_BOT_LOAD_MAP, int, trap_BotLoadMap, (const char* map), map)
YVM_SYSCALL(GTRAP_BOT_UPDATE_ENTITY, int, trap_BotUpdateEntity, (int entity, const bot_entupdate_t* update), entity,
            update)
YVM_SYSCALL(GTRAP_AAS_AREAS_IN_BOX, int, trap_AAS_AreasInBox,
            (const float* mins, const float* maxs, int* areas, int maximum), mins, maxs, areas, maximum)
YVM_SYSCALL_VOID(GTRAP_AAS_ENTITY_INFO, trap_AAS_EntityInfo, (int entity, aas_entinfo_t* info), entity, info)
YVM_SYSCALL(GTRAP_AAS_IS_INITIALIZED, int, trap_AAS_Initialized, (void))
YVM_SYSCALL(GTRAP_AAS_POINT_AREA_NUM, int, trap_AAS_PointAreaNum, (const float* point), point)
YVM_SYSCALL(GTRAP_AAS_TRACE_AREAS, int, trap_AAS_TraceAreas,
            (const float* start, const float* end, int* areas, float* points, int maximum), start, end, areas,
            points, maximum)
YVM_SYSCALL(GTRAP_AAS_ROUTE_TRAVEL_TIME, int, trap_AAS_RouteTravelTime,
            (int area, const float* origin, int goal, int travelFlags), area, origin, goal, travelFlags)
YVM_SYSCALL(GTRAP_AAS_ENABLE_ROUTING_AREA, int, trap_AAS_EnableRoutingArea, (int area, int enable), area, enable)
YVM_SYSCALL(GTRAP_AAS_WALK_ROUTE, int, trap_AAS_WalkRoute,
            (aas_routewalk_t * result, int area, const float* origin, int goal, int travelFlags, int maxAreas,
             int maxTime, int stopEvent, int stopContents, int stopTravelFlags, int stopArea),
            result, area, origin, goal, travelFlags, maxAreas, maxTime, stopEvent, stopContents, stopTravelFlags,
            stopArea)
YVM_SYSCALL(GTRAP_AAS_FIND_DETOUR_GOALS, int, trap_AAS_FindDetourGoals,
            (const float* origin, int area, const float* goalOrigin, int goal, int travelFlags,
             aas_detourgoal_t* goals, int maxGoals, int kinds),
            origin, area, goalOrigin, goal, travelFlags, goals, maxGoals, kinds)
YVM_SYSCALL(GTRAP_AAS_SIMULATE_CLIENT_MOVE, int, trap_AAS_PredictClientMove,
            (aas_movepredict_t * move, int entity, const float* origin, int presence, int onGround,
             const float* velocity, const float* cmdMove, int cmdFrames, int maxFrames, float frameTime, int stopEvent,
             int stopArea, int visualize),
            move, entity, origin, presence, onGround, velocity, cmdMove, cmdFrames, maxFrames, frameTime, stopEvent,
            stopArea, visualize)
YVM_SYSCALL(GTRAP_PRECOMP_OPEN_SOURCE_HANDLE, int, trap_PC_LoadSource, (const char* name), name)
YVM_SYSCALL(GTRAP_PRECOMP_CLOSE_SOURCE_HANDLE, int, trap_PC_FreeSource, (int handle), handle)
YVM_SYSCALL(GTRAP_PRECOMP_READ_HANDLE_TOKEN, int, trap_PC_ReadToken, (int handle, precomp_hosttoken_t* token), handle,
            token)
YVM_SYSCALL(GTRAP_PRECOMP_HANDLE_FILE_AND_LINE, int, trap_PC_SourceFileAndLine, (int handle, char* file, int* line),
            handle, file, line)

/* ---- limits and content bits */
#define MAX_CLIENTS 64
#define MAX_GAME_ENTITIES 256 /* clients first, then the level's entities */
#define MAX_SPAWN_POINTS 32
#define CONTENTS_SOLID 0x1
#define CONTENTS_BODY 0x2000000
#define MASK_PLAYERSOLID (CONTENTS_SOLID | CONTENTS_BODY)
#define CS_GAME_NAME 2 /* the configstring with the game's name */

enum { ENTITY_FREE = 0, ENTITY_PLAYER, ENTITY_SPAWN_POINT, ENTITY_DOOR, ENTITY_WORLD };
enum { DOOR_CLOSED = 0, DOOR_OPENING, DOOR_OPEN, DOOR_CLOSING };

/* A game entity: the head the engine reads, then the game's own fields. */
typedef struct gentity_t {
  gentityhead_t head;
  int kind; /* ENTITY_ */
  char name[32];
  /* players */
  int client;
  int onGround;
  /* doors: a move between two positions, waiting at each end */
  float closedAt[3];
  float openAt[3];
  int phase;          /* DOOR_ */
  int phaseStartTime; /* level time */
  int travelTime;     /* milliseconds of a move */
  int waitTime;       /* milliseconds at each end */
} gentity_t;

/* A player: the state the engine reads first, then the game's own fields. */
typedef struct gplayer_t {
  plrstate_t ps;
  int connected;
  int isBot;
  char name[32];
  int botYaw; /* the heading a bot walks, 1/65536 of a turn */
} gplayer_t;

typedef struct level_t {
  int time;
  int startTime;
  int entityCount; /* entities in use, clients included (MAX_CLIENTS at least) */
  int spawnPointCount;
  int nextSpawnPoint;
  float spawnPoints[MAX_SPAWN_POINTS][3];
  float spawnYaws[MAX_SPAWN_POINTS];
  int doorCount;
} level_t;

extern gentity_t g_entities[MAX_GAME_ENTITIES];
extern gplayer_t g_players[MAX_CLIENTS];
extern level_t level;

/* game_main.c */
void Game_SetArrays(void);
gentity_t* Game_SpawnEntity(void);

/* game_spawn.c: the level's entity text */
void Spawn_LevelEntities(void);
void Spawn_RunDoors(void);

/* game_client.c: players and bots */
const char* Client_Connect(int client, int firstTime, int isBot);
void Client_Begin(int client);
void Client_UserinfoChanged(int client);
void Client_Disconnect(int client);
void Client_Command(int client);
void Client_Think(int client);
int Client_AddBot(const char* name);
void Client_RunBots(int time);

/* game_bot.c: the bot library's side of the game */
int Bot_Setup(int restart);
void Bot_Shutdown(int restart);
void Bot_Frame(int time);

/* game_move.c: a player's box walking, jumping and falling */
void Move_Player(gentity_t* entity, gplayer_t* player, const usercommand_t* command);

/* game_text.c: texts, numbers and info strings */
int Text_Length(const char* text);
int Text_Compare(const char* a, const char* b);
void Text_Copy(char* out, int size, const char* text);
int Text_ToInt(const char* text);
int Text_ReadFloats(const char* text, float* out, int count);
void Info_Value(const char* info, const char* key, char* out, int size);

/* game_print.c: printed through the engine, formatted as game_format.c does. */
void Game_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Game_Broadcast(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
