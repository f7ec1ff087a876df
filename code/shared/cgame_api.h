/* The client-game module's interface: the engine's calls into it and its system calls. C11
   and C++ alike. System-call numbers are plain decimal macros so that a module can declare
   its calls with them. */
#ifndef SHARED_CGAME_API_H
#define SHARED_CGAME_API_H

#include "client_records.h"
#include "records.h"
#include "render_records.h"
#include "service_records.h"

/* The engine's calls into the module. */
enum {
  CGCALL_INIT = 0,               /* server message sequence, last executed server command, client number */
  CGCALL_SHUTDOWN = 1,
  CGCALL_CONSOLE_COMMAND = 2,    /* -> non-zero when the module took the tokenized command */
  CGCALL_DRAW_ACTIVE_FRAME = 3,  /* drawing time, stereo view (0 centre, 1 left, 2 right), demo playback flag */
  CGCALL_CROSSHAIR_PLAYER = 4,   /* -> client number 0-63 under the crosshair, else none */
  CGCALL_LAST_ATTACKER = 5,      /* -> client number 0-63, else none */
  CGCALL_KEY_EVENT = 6,          /* key code, down flag */
  CGCALL_MOUSE_EVENT = 7,        /* dx, dy */
  CGCALL_EVENT_HANDLING = 8      /* 0 */
};

/* A snapshot as the module receives it (CGTRAP_SNAPSHOT). */
enum { CGAME_SNAPSHOT_ENTITIES = 256 };
typedef struct cgamesnapshot_t {
  int32_t snapshotFlags; /* SNAPF_* */
  int32_t ping;          /* milliseconds */
  int32_t serverTime;    /* milliseconds */
  uint8_t areamask[32];
  plrstate_t playerState;
  int32_t entityCount; /* at most CGAME_SNAPSHOT_ENTITIES */
  entstate_t entities[CGAME_SNAPSHOT_ENTITIES];
  int32_t serverCommandCount; /* the module's own; the engine leaves it */
  int32_t commandSequence;    /* server command sequence when the snapshot was parsed */
} cgamesnapshot_t;
SHARED_ASSERT(sizeof(cgamesnapshot_t) == 53772, "cgamesnapshot_t is filled in the module's memory");
SHARED_ASSERT(offsetof(cgamesnapshot_t, playerState) == 44 && offsetof(cgamesnapshot_t, entityCount) == 512 &&
                  offsetof(cgamesnapshot_t, entities) == 516 && offsetof(cgamesnapshot_t, serverCommandCount) == 53764 &&
                  offsetof(cgamesnapshot_t, commandSequence) == 53768,
              "cgamesnapshot_t field offsets");

/* System calls, by number; the numbers not listed are refused. Floats travel as their bit
   patterns, float results too. */
#define CGTRAP_PRINT 0
#define CGTRAP_ERROR 1
#define CGTRAP_MILLISECONDS 2
#define CGTRAP_BIND_CVAR_MIRROR 3
#define CGTRAP_UPDATE_CVAR_MIRROR 4
#define CGTRAP_CVAR_SET 5
#define CGTRAP_CVAR_TEXT 6
#define CGTRAP_ARGUMENT_COUNT 7
#define CGTRAP_ARGUMENT 8
#define CGTRAP_JOINED_ARGUMENTS 9
#define CGTRAP_FILE_OPEN 10
#define CGTRAP_FILE_READ 11
#define CGTRAP_FILE_WRITE 12
#define CGTRAP_FILE_CLOSE 13
#define CGTRAP_ADD_COMMAND_TEXT 14
#define CGTRAP_ADD_COMMAND 15
#define CGTRAP_SEND_RELIABLE_COMMAND 16
#define CGTRAP_UPDATE_SCREEN 17
#define CGTRAP_LOAD_COLLISION_MAP 18
#define CGTRAP_INLINE_MODEL_COUNT 19
#define CGTRAP_INLINE_MODEL 20
#define CGTRAP_TEMP_BOX_MODEL 22
#define CGTRAP_POINT_CONTENTS 23
#define CGTRAP_TRANSFORMED_POINT_CONTENTS 24
#define CGTRAP_BOX_TRACE 25
#define CGTRAP_TRANSFORMED_BOX_TRACE 26
#define CGTRAP_MARK_DECAL_FRAGMENTS 27
#define CGTRAP_PLAY_SOUND 28
#define CGTRAP_PLAY_LOCAL_SOUND 29
#define CGTRAP_RESET_LOOPING_SOUNDS 30
#define CGTRAP_SET_LOOPING_SOUND 31
#define CGTRAP_SET_SOUND_ORIGIN 32
#define CGTRAP_SET_LISTENER 33
#define CGTRAP_REGISTER_SOUND 34
#define CGTRAP_PLAY_BACKGROUND_TRACK 35
#define CGTRAP_LOAD_WORLD_MAP 36
#define CGTRAP_REGISTER_MODEL 37
#define CGTRAP_REGISTER_SKIN 38
#define CGTRAP_REGISTER_SHADER 39
#define CGTRAP_CLEAR_SCENE 40
#define CGTRAP_ADD_ENTITY 41
#define CGTRAP_ADD_POLYGON 42
#define CGTRAP_ADD_LIGHT 43
#define CGTRAP_RENDER_SCENE 44
#define CGTRAP_SET_COLOR 45
#define CGTRAP_DRAW_PICTURE 46
#define CGTRAP_MODEL_BOUNDS 47
#define CGTRAP_INTERPOLATE_TAG 48
#define CGTRAP_GFX_CONFIG 49
#define CGTRAP_GAME_STATE 50
#define CGTRAP_CURRENT_SNAPSHOT_NUMBER 51
#define CGTRAP_SNAPSHOT 52
#define CGTRAP_SERVER_COMMAND 53
#define CGTRAP_CURRENT_COMMAND_NUMBER 54
#define CGTRAP_USER_COMMAND 55
#define CGTRAP_SET_USER_COMMAND_VALUE 56
#define CGTRAP_REGISTER_SHADER_UNMIPPED 57
#define CGTRAP_HUNK_BYTES_LEFT 58
#define CGTRAP_REGISTER_FONT 59
#define CGTRAP_KEY_IS_DOWN 60
#define CGTRAP_GET_KEY_CATCHERS 61
#define CGTRAP_SET_KEY_CATCHERS 62
#define CGTRAP_KEY_FOR_BINDING 63
#define CGTRAP_PRECOMP_ADD_DEFINE 64
#define CGTRAP_PRECOMP_OPEN 65
#define CGTRAP_PRECOMP_CLOSE 66
#define CGTRAP_PRECOMP_READ_TOKEN 67
#define CGTRAP_PRECOMP_FILE_AND_LINE 68
#define CGTRAP_END_BACKGROUND_TRACK 69
#define CGTRAP_LOCAL_TIME 70
#define CGTRAP_ROUND_VECTOR 71
#define CGTRAP_REMOVE_COMMAND 72
#define CGTRAP_LIGHT_AT_POINT 73
#define CGTRAP_PLAY_CINEMATIC 74
#define CGTRAP_STOP_CINEMATIC 75
#define CGTRAP_RUN_CINEMATIC 76
#define CGTRAP_DRAW_CINEMATIC 77
#define CGTRAP_PLACE_CINEMATIC 78
#define CGTRAP_REMAP_SHADER 79
#define CGTRAP_SET_REAL_LOOPING_SOUND 80
#define CGTRAP_END_LOOPING_SOUND 81
#define CGTRAP_TEMP_CAPSULE_MODEL 82
#define CGTRAP_CAPSULE_TRACE 83
#define CGTRAP_TRANSFORMED_CAPSULE_TRACE 84
#define CGTRAP_ADD_ADDITIVE_LIGHT 85
#define CGTRAP_NEXT_ENTITY_TOKEN 86
#define CGTRAP_ADD_POLYGONS 87
#define CGTRAP_POINTS_IN_PVS 88
#define CGTRAP_FILE_SEEK 89
#define CGTRAP_FILL_MEMORY 100
#define CGTRAP_COPY_MEMORY 101
#define CGTRAP_COPY_TEXT 102
#define CGTRAP_SINE 103
#define CGTRAP_COSINE 104
#define CGTRAP_ARC_TANGENT2 105
#define CGTRAP_SQUARE_ROOT 106
#define CGTRAP_FLOOR 107
#define CGTRAP_CEILING 108
#define CGTRAP_ARC_COSINE 111
#define CGTRAP_LAST 111

#endif
