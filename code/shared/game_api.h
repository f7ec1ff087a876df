/* The server-side game module's interface: the entry commands the engine calls it with (the
   command number, then the arguments listed), the leading part of every game entity that the
   server reads and writes in place, and the system-call numbers. System-call numbers are
   plain decimal macros so that a module can declare its calls with them; numbers not listed
   are refused. */
#ifndef SHARED_GAME_API_H
#define SHARED_GAME_API_H

#include "records.h"
#include "service_records.h"

enum gameentry_t {
  GAME_INIT = 0,                    /* level time, random seed, restart flag */
  GAME_SHUTDOWN = 1,                /* restart flag */
  GAME_CLIENT_CONNECT = 2,          /* client, first time, bot: 0 or a refusal text */
  GAME_CLIENT_BEGIN = 3,            /* client */
  GAME_CLIENT_USERINFO_CHANGED = 4, /* client */
  GAME_CLIENT_DISCONNECT = 5,       /* client */
  GAME_CLIENT_COMMAND = 6,          /* client; the command is in the tokenizer */
  GAME_CLIENT_THINK = 7,            /* client; the command is the slot's last user command */
  GAME_RUN_FRAME = 8,               /* level time */
  GAME_CONSOLE_COMMAND = 9,         /* non-zero when handled; the command is in the tokenizer */
  GAME_BOT_AI_FRAME = 10            /* time */
};

/* Server flags of a game entity (serverFlags). */
enum svflag_t {
  SVF_NEVER_SENT = 0x1,
  SVF_CLIENTMASK = 0x2,      /* sent to the clients whose bits are set in targetClient */
  SVF_IS_BOT = 0x8,
  SVF_SENT_TO_ALL = 0x20,    /* in every snapshot, whatever the view */
  SVF_VIEW_PORTAL = 0x40,    /* the view through origin2 is added */
  SVF_ONLY_TARGET = 0x100,   /* sent only to targetClient */
  SVF_SKIP_SERVERINFO = 0x200,
  SVF_USE_CAPSULE = 0x400,   /* collides as a capsule, not a box */
  SVF_EXCEPT_TARGET = 0x800  /* sent to everyone but targetClient */
};

/* The leading part of every game entity. The module keeps its entities in one array of
   records that begin with this (system call GTRAP_SET_GAME_ENTITY_ARRAYS). */
typedef struct gentityhead_t {
  entstate_t sharedState; /* the networked state */
  uint8_t reserved[208];  /* the module's own; the server never touches it */
  int32_t isLinked;       /* non-zero while linked into the world */
  int32_t linkCount;      /* counts the links */
  int32_t serverFlags;    /* SVF_ bits */
  int32_t targetClient;   /* a client for SVF_ONLY_TARGET and SVF_EXCEPT_TARGET, a mask for SVF_CLIENTMASK */
  int32_t isBrushModel;   /* collides with the inline model sharedState.modelindex */
  vec3f_t boundsMin;      /* the local box */
  vec3f_t boundsMax;
  int32_t contentFlags;   /* content bits; -1 for brush models */
  vec3f_t worldMin;       /* the absolute box, written by the link */
  vec3f_t worldMax;
  vec3f_t position;       /* origin and angles for linking and clipping */
  vec3f_t orientation;
  int32_t ownerEntity;    /* the owning entity's number */
} gentityhead_t;
SHARED_ASSERT(sizeof(gentityhead_t) == 516, "gentityhead_t is 516 bytes");
SHARED_ASSERT(offsetof(gentityhead_t, isLinked) == 416 && offsetof(gentityhead_t, serverFlags) == 424 &&
                  offsetof(gentityhead_t, boundsMin) == 436 && offsetof(gentityhead_t, contentFlags) == 460 &&
                  offsetof(gentityhead_t, worldMin) == 464 && offsetof(gentityhead_t, position) == 488 &&
                  offsetof(gentityhead_t, orientation) == 500 && offsetof(gentityhead_t, ownerEntity) == 512,
              "gentityhead_t field offsets");

/* Engine services. */
#define GTRAP_PRINT 0
#define GTRAP_ERROR 1
#define GTRAP_CLOCK_MSEC 2
#define GTRAP_CVAR_BIND_MIRROR 3
#define GTRAP_CVAR_UPDATE 4
#define GTRAP_CVAR_SET_FORCED 5
#define GTRAP_CVAR_READ_INTEGER 6
#define GTRAP_CVAR_COPY_STRING 7
#define GTRAP_CMD_ARGUMENT_COUNT 8
#define GTRAP_CMD_COPY_ARGUMENT 9
#define GTRAP_FS_FOPEN_FILE 10
#define GTRAP_FS_READ_UNSTREAMED 11
#define GTRAP_FS_WRITE 12
#define GTRAP_FS_CLOSE_HANDLE 13
#define GTRAP_CBUF_EXECUTE_TEXT 14
#define GTRAP_SET_GAME_ENTITY_ARRAYS 15
#define GTRAP_GAME_DROP_CLIENT 16
#define GTRAP_GAME_SERVER_COMMAND 17
#define GTRAP_SET_CONFIGSTRING 18
#define GTRAP_GET_CONFIGSTRING 19
#define GTRAP_GET_USERINFO 20
#define GTRAP_SET_USERINFO 21
#define GTRAP_GET_SERVERINFO 22
#define GTRAP_SET_BRUSH_MODEL 23
#define GTRAP_TRACE 24
#define GTRAP_POINT_CONTENTS 25
#define GTRAP_POINTS_VISIBLE 26
#define GTRAP_POINTS_VISIBLE_IGNORING_PORTALS 27
#define GTRAP_SET_ENTITY_PORTAL_STATE 28
#define GTRAP_CM_AREAS_ARE_CONNECTED 29
#define GTRAP_LINK_ENTITY 30
#define GTRAP_UNLINK_ENTITY 31
#define GTRAP_ENTITIES_IN_BOX 32
#define GTRAP_ENTITY_TOUCHES_BOX 33
#define GTRAP_BOT_TAKE_CLIENT_SLOT 34
#define GTRAP_BOT_FREE_CLIENT 35
#define GTRAP_GET_USERCMD 36
#define GTRAP_NEXT_ENTITY_TOKEN 37
#define GTRAP_FS_FILL_FILE_LIST 38
#define GTRAP_CREATE_DEBUG_POLYGON 39
#define GTRAP_DELETE_DEBUG_POLYGON 40
#define GTRAP_LOCAL_TIME 41
#define GTRAP_ROUND_VECTOR 42
#define GTRAP_TRACE_CAPSULE 43
#define GTRAP_ENTITY_TOUCHES_BOX_CAPSULE 44
#define GTRAP_FS_SEEK 45

/* C library and math; floats and float results travel as their bit patterns. */
#define GTRAP_MEMSET 100
#define GTRAP_MEMCPY 101
#define GTRAP_STRNCPY 102
#define GTRAP_SIN 103
#define GTRAP_COS 104
#define GTRAP_ATAN2 105
#define GTRAP_SQRT 106
#define GTRAP_MATH_MULTIPLY_MATRIX3 107
#define GTRAP_MATH_ANGLES_TO_VECTORS 108
#define GTRAP_MATH_PERPENDICULAR_TO 109
#define GTRAP_FLOOR 110
#define GTRAP_CEIL 111

/* The bot host. */
#define GTRAP_BOT_LIB_SETUP 200
#define GTRAP_BOT_LIB_SHUTDOWN 201
#define GTRAP_BOT_LIB_SET_VARIABLE 202
#define GTRAP_BOT_LIB_READ_VARIABLE 203
#define GTRAP_PRECOMP_ADD_GLOBAL_DEFINE 204
#define GTRAP_BOT_START_FRAME 205
#define GTRAP_BOT_LOAD_MAP 206
#define GTRAP_BOT_UPDATE_ENTITY 207
#define GTRAP_BOT_LIB_TEST 208
#define GTRAP_BOT_SNAPSHOT_ENTITY 209
#define GTRAP_BOT_NEXT_CONSOLE_MESSAGE 210
#define GTRAP_RUN_USER_COMMAND_BOT 211

/* Bot library: navigation. */
#define GTRAP_AAS_ENABLE_ROUTING_AREA 300
#define GTRAP_AAS_AREAS_IN_BOX 301
#define GTRAP_AAS_AREA_INFO 302
#define GTRAP_AAS_ENTITY_INFO 303
#define GTRAP_AAS_IS_INITIALIZED 304
#define GTRAP_AAS_PRESENCE_TYPE_BOUNDING_BOX 305
#define GTRAP_AAS_CURRENT_TIME 306
#define GTRAP_AAS_POINT_AREA_NUM 307
#define GTRAP_AAS_TRACE_AREAS 308
#define GTRAP_AAS_MAP_POINT_CONTENTS 309
#define GTRAP_AAS_NEXT_MAP_ENTITY 310
#define GTRAP_AAS_MAP_ENTITY_VALUE 311
#define GTRAP_AAS_MAP_ENTITY_VECTOR 312
#define GTRAP_AAS_MAP_ENTITY_FLOAT 313
#define GTRAP_AAS_MAP_ENTITY_INT 314
#define GTRAP_AAS_AREA_REACHABILITY 315
#define GTRAP_AAS_ROUTE_TRAVEL_TIME 316
#define GTRAP_AAS_IN_LIQUID 317
#define GTRAP_AAS_SIMULATE_CLIENT_MOVE 318

/* Bot library: elementary actions. */
#define GTRAP_BOT_ACT_SAY_ALL 400
#define GTRAP_BOT_ACT_SAY_TEAM 401
#define GTRAP_BOT_ACT_COMMAND 402
#define GTRAP_BOT_ACT_ADD_FLAGS 403
#define GTRAP_BOT_ACT_GESTURE 404
#define GTRAP_BOT_ACT_TALK 405
#define GTRAP_BOT_ACT_ATTACK 406
#define GTRAP_BOT_ACT_USE 407
#define GTRAP_BOT_ACT_RESPAWN 408
#define GTRAP_BOT_ACT_CROUCH 409
#define GTRAP_BOT_ACT_MOVE_UP 410
#define GTRAP_BOT_ACT_MOVE_DOWN 411
#define GTRAP_BOT_ACT_MOVE_FORWARD 412
#define GTRAP_BOT_ACT_MOVE_BACK 413
#define GTRAP_BOT_ACT_MOVE_LEFT 414
#define GTRAP_BOT_ACT_MOVE_RIGHT 415
#define GTRAP_BOT_ACT_SELECT_WEAPON 416
#define GTRAP_BOT_ACT_JUMP 417
#define GTRAP_BOT_ACT_DELAYED_JUMP 418
#define GTRAP_BOT_ACT_MOVE 419
#define GTRAP_BOT_ACT_VIEW 420
#define GTRAP_BOT_ACT_FINISH_FRAME 421
#define GTRAP_BOT_ACT_FETCH_FRAME 422
#define GTRAP_BOT_ACT_CLEAR_FRAME 423

/* Bot library: AI, the rest of navigation and the script precompiler. */
#define GTRAP_BOT_ACQUIRE_CHARACTER 500
#define GTRAP_BOT_RELEASE_CHARACTER 501
#define GTRAP_BOT_GET_CHARACTERISTIC_FLOAT 502
#define GTRAP_BOT_CLAMP_CHARACTERISTIC_FLOAT 503
#define GTRAP_BOT_GET_CHARACTERISTIC_INT 504
#define GTRAP_BOT_CLAMP_CHARACTERISTIC_INT 505
#define GTRAP_BOT_COPY_CHARACTERISTIC_STRING 506
#define GTRAP_BOT_NEW_CHAT_STATE 507
#define GTRAP_BOT_DELETE_CHAT_STATE 508
#define GTRAP_BOT_ADD_CONSOLE_MESSAGE 509
#define GTRAP_BOT_DROP_CONSOLE_MESSAGE 510
#define GTRAP_BOT_PEEK_CONSOLE_MESSAGE 511
#define GTRAP_BOT_COUNT_CONSOLE_MESSAGES 512
#define GTRAP_BOT_COMPOSE_INITIAL_CHAT 513
#define GTRAP_BOT_COMPOSE_REPLY_CHAT 514
#define GTRAP_BOT_PENDING_CHAT_LENGTH 515
#define GTRAP_BOT_SEND_PENDING_CHAT 516
#define GTRAP_BOT_SUBSTRING_INDEX 517
#define GTRAP_BOT_MATCH_AGAINST_TEMPLATES 518
#define GTRAP_BOT_MATCH_VARIABLE 519
#define GTRAP_BOT_COLLAPSE_WHITE_SPACE 520
#define GTRAP_BOT_SUBSTITUTE_SYNONYMS 521
#define GTRAP_BOT_ATTACH_CHAT_FILE 522
#define GTRAP_BOT_ASSIGN_CHAT_GENDER 523
#define GTRAP_BOT_ASSIGN_CHAT_NAME 524
#define GTRAP_BOT_CLEAR_GOAL_STATE 525
#define GTRAP_BOT_AVOID_LIST_CLEAR 526
#define GTRAP_BOT_GOAL_STACK_PUSH 527
#define GTRAP_BOT_GOAL_STACK_POP 528
#define GTRAP_BOT_GOAL_STACK_CLEAR 529
#define GTRAP_BOT_AVOID_LIST_LOG 530
#define GTRAP_BOT_GOAL_STACK_LOG 531
#define GTRAP_BOT_LEVEL_ITEM_NAME 532
#define GTRAP_BOT_GOAL_STACK_TOP 533
#define GTRAP_BOT_GOAL_STACK_SECOND 534
#define GTRAP_BOT_PICK_LONG_TERM_ITEM_GOAL 535
#define GTRAP_BOT_PICK_NEARBY_ITEM_GOAL 536
#define GTRAP_BOT_OVERLAPS_GOAL 537
#define GTRAP_BOT_ITEM_GOAL_SEEN_EMPTY 538
#define GTRAP_BOT_FIND_LEVEL_ITEM_GOAL 539
#define GTRAP_BOT_AVOID_LIST_TIME_LEFT 540
#define GTRAP_BOT_BUILD_LEVEL_ITEMS 541
#define GTRAP_BOT_REFRESH_ENTITY_ITEMS 542
#define GTRAP_BOT_READ_ITEM_WEIGHTS 543
#define GTRAP_BOT_DROP_ITEM_WEIGHTS 544
#define GTRAP_BOT_SAVE_ITEM_WEIGHTS 545
#define GTRAP_BOT_NEW_GOAL_STATE 546
#define GTRAP_BOT_DELETE_GOAL_STATE 547
#define GTRAP_BOT_CLEAR_MOVE_STATE 548
#define GTRAP_BOT_TRAVEL_TOWARD_GOAL 549
#define GTRAP_BOT_HEAD_IN_DIRECTION 550
#define GTRAP_BOT_CLEAR_AVOID_REACHES 551
#define GTRAP_BOT_CLEAR_LAST_AVOID_REACH 552
#define GTRAP_BOT_LOCATE_ROUTING_AREA 553
#define GTRAP_BOT_FIND_LOOK_AHEAD_POINT 554
#define GTRAP_BOT_NEW_MOVE_STATE 555
#define GTRAP_BOT_DELETE_MOVE_STATE 556
#define GTRAP_BOT_SYNC_MOVE_STATE 557
#define GTRAP_BOT_PICK_FIGHT_WEAPON 558
#define GTRAP_BOT_COPY_WEAPON_INFO 559
#define GTRAP_BOT_READ_WEAPON_WEIGHTS 560
#define GTRAP_BOT_NEW_WEAPON_STATE 561
#define GTRAP_BOT_DELETE_WEAPON_STATE 562
#define GTRAP_BOT_CLEAR_WEAPON_STATE 563
#define GTRAP_GENETIC_PARENTS_AND_CHILD_SELECTION 564
#define GTRAP_BOT_INTERBREED_ITEM_WEIGHTS 565
#define GTRAP_BOT_MUTATE_ITEM_WEIGHTS 566
#define GTRAP_BOT_NTH_CAMP_SPOT_GOAL 567
#define GTRAP_BOT_FIND_MAP_LOCATION_GOAL 568
#define GTRAP_BOT_COUNT_INITIAL_CHATS 569
#define GTRAP_BOT_TAKE_PENDING_CHAT 570
#define GTRAP_BOT_AVOID_LIST_REMOVE 571
#define GTRAP_BOT_FIND_ROUTE_POINT_VISIBLE_TO_GOAL 572
#define GTRAP_BOT_AVOID_LIST_SET 573
#define GTRAP_BOT_MARK_AVOID_SPOT 574
#define GTRAP_AAS_FIND_DETOUR_GOALS 575
#define GTRAP_AAS_WALK_ROUTE 576
#define GTRAP_AAS_REACH_AREA_INDEX_OF_POINT 577
#define GTRAP_PRECOMP_OPEN_SOURCE_HANDLE 578
#define GTRAP_PRECOMP_CLOSE_SOURCE_HANDLE 579
#define GTRAP_PRECOMP_READ_HANDLE_TOKEN 580
#define GTRAP_PRECOMP_HANDLE_FILE_AND_LINE 581

#endif
