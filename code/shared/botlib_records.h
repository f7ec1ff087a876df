/* The bot library's records that cross to the server-side game module: the entity update
   the game sends each frame, the navigation answers it reads back, the goal record and the
   precompiler's token. Plain C, fixed-width fields and no pointers, so that a bytecode
   module and a native one see the same bytes; every size and offset is pinned below. */
#ifndef SHARED_BOTLIB_RECORDS_H
#define SHARED_BOTLIB_RECORDS_H

#include "base.h"

/* The game's view of one entity, sent with BotUpdateEntity. */
typedef struct bot_entupdate_t {
  int32_t type;  /* the game's entity type: 4 is a mover */
  int32_t flags;
  float origin[3];
  float angles[3];
  float oldOrigin[3];
  float mins[3];  /* box relative to the origin, used when solid is 2 */
  float maxs[3];
  int32_t groundEntity;
  int32_t solid;  /* 2 a box, 3 a brush model */
  int32_t modelIndex;
  int32_t words[8];  /* passed through; words[5] is the weapon */
} bot_entupdate_t;
SHARED_ASSERT(sizeof(bot_entupdate_t) == 112, "bot_entupdate_t is 112 bytes");
SHARED_ASSERT(offsetof(bot_entupdate_t, origin) == 8, "bot_entupdate_t.origin");
SHARED_ASSERT(offsetof(bot_entupdate_t, groundEntity) == 68, "bot_entupdate_t.groundEntity");
SHARED_ASSERT(offsetof(bot_entupdate_t, words) == 80, "bot_entupdate_t.words");

/* The public part of the library's record of an entity. */
typedef struct aas_entinfo_t {
  int32_t valid;  /* updated since the last frame start */
  int32_t type;
  int32_t flags;
  float lastUpdateTime;
  float updateInterval;
  int32_t number;
  float origin[3];
  float angles[3];
  float oldOrigin[3];
  float previousOrigin[3];
  float mins[3];
  float maxs[3];
  int32_t groundEntity;
  int32_t solid;
  int32_t modelIndex;
  int32_t words[8];
} aas_entinfo_t;
SHARED_ASSERT(sizeof(aas_entinfo_t) == 140, "aas_entinfo_t is 140 bytes");
SHARED_ASSERT(offsetof(aas_entinfo_t, origin) == 24, "aas_entinfo_t.origin");
SHARED_ASSERT(offsetof(aas_entinfo_t, groundEntity) == 96, "aas_entinfo_t.groundEntity");
SHARED_ASSERT(offsetof(aas_entinfo_t, words) == 108, "aas_entinfo_t.words");

/* What a box trace through the navigation areas found. */
typedef struct aas_boxtrace_t {
  int32_t startSolid;  /* in solid, or in an area the presence type may not use */
  float fraction;
  float end[3];
  int32_t entity;  /* 0 when none was hit */
  int32_t lastArea;  /* the last usable area passed through */
  int32_t area;  /* the refusing area, else 0 */
  int32_t plane;  /* 0 when none was hit */
} aas_boxtrace_t;
SHARED_ASSERT(sizeof(aas_boxtrace_t) == 36, "aas_boxtrace_t is 36 bytes");

typedef struct aas_areadesc_t {
  int32_t contents;
  int32_t areaFlags;
  int32_t presenceType;
  int32_t cluster;
  float mins[3];
  float maxs[3];
  float center[3];
} aas_areadesc_t;
SHARED_ASSERT(sizeof(aas_areadesc_t) == 52, "aas_areadesc_t is 52 bytes");

/* The outcome of a predicted client move. */
typedef struct aas_movepredict_t {
  float end[3];
  int32_t endArea;
  float velocity[3];
  aas_boxtrace_t trace;
  int32_t presenceType;
  int32_t stopEvent;
  int32_t endContents;
  float time;
  int32_t frames;
} aas_movepredict_t;
SHARED_ASSERT(sizeof(aas_movepredict_t) == 84, "aas_movepredict_t is 84 bytes");
SHARED_ASSERT(offsetof(aas_movepredict_t, trace) == 28, "aas_movepredict_t.trace");
SHARED_ASSERT(offsetof(aas_movepredict_t, frames) == 80, "aas_movepredict_t.frames");

/* Stop events of a route walk. */
#define ROUTEWALK_NOROUTE 1
#define ROUTEWALK_TRAVELFLAGS 2
#define ROUTEWALK_CONTENTS 4
#define ROUTEWALK_AREA 8

/* Where following a route stopped. */
typedef struct aas_routewalk_t {
  float end[3];
  int32_t endArea;
  int32_t stopEvent;
  int32_t endContents;
  int32_t endTravelFlags;
  int32_t untouched;  /* the walk leaves it as the caller set it */
  int32_t time;
} aas_routewalk_t;
SHARED_ASSERT(sizeof(aas_routewalk_t) == 36, "aas_routewalk_t is 36 bytes");

/* The areas a detour goal may lie in. */
#define DETOUR_ALL 1
#define DETOUR_CLUSTERPORTALS 2
#define DETOUR_VIEWPORTALS 4

typedef struct aas_detourgoal_t {
  float origin[3];
  int32_t area;
  uint16_t startTravelTime;
  uint16_t goalTravelTime;
  uint16_t extraTravelTime;
  uint16_t spare;
} aas_detourgoal_t;
SHARED_ASSERT(sizeof(aas_detourgoal_t) == 24, "aas_detourgoal_t is 24 bytes");

/* A goal: a place, its area and box, and what it is. */
typedef struct ai_goal_t {
  float origin[3];
  int32_t area;
  float mins[3];  /* the goal box around the origin */
  float maxs[3];
  int32_t entity;
  int32_t number;  /* the level item number; 0 for other goals */
  int32_t flags;  /* GOALFLAG_ bits */
  int32_t itemInfo;
} ai_goal_t;
SHARED_ASSERT(sizeof(ai_goal_t) == 56, "ai_goal_t is 56 bytes");

#define GOALFLAG_ITEM 0x1
#define GOALFLAG_ROAM 0x2
#define GOALFLAG_DROPPED 0x4

/* One token of a precompiler source handle, as the modules read it. */
#define PRECOMP_TOKEN_TEXT 1024
typedef struct precomp_hosttoken_t {
  int32_t type;
  int32_t subtype;
  int32_t intValue;
  float floatValue;
  char text[PRECOMP_TOKEN_TEXT];
} precomp_hosttoken_t;
SHARED_ASSERT(sizeof(precomp_hosttoken_t) == 1040, "precomp_hosttoken_t is 1040 bytes");
SHARED_ASSERT(offsetof(precomp_hosttoken_t, text) == 16, "precomp_hosttoken_t.text");

/* Precomp_HandleFileAndLine writes at most this many bytes of file name (NUL included). */
#define PRECOMP_HANDLE_FILENAME 64

/* Token types of precomp_hosttoken_t.type. */
#define TOKEN_STRING 1
#define TOKEN_LITERAL 2
#define TOKEN_NUMBER 3
#define TOKEN_NAME 4
#define TOKEN_PUNCT 5

/* Bits of a number token's subtype. */
#define NUMBER_DECIMAL 0x8
#define NUMBER_HEX 0x100
#define NUMBER_OCTAL 0x200
#define NUMBER_BINARY 0x400
#define NUMBER_FLOAT 0x800
#define NUMBER_INTEGER 0x1000
#define NUMBER_LONG 0x2000
#define NUMBER_UNSIGNED 0x4000

#endif
