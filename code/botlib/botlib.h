/* The bot library's only doors: the table of 22 engine services it is lent when the server
   binds it (botlib_host_t), and the record of 134 operations it hands back (botlib_api_t:
   the navigation, elementary-action and AI tables, then the 13 top-level operations). Slot
   order is fixed: the server forwards the game module's bot system calls slot by slot. */
#ifndef BOTLIB_H
#define BOTLIB_H

#include "shared/botlib_records.h"

/* Lays down the C interface through which an engine and its bot library call each other by tables
   of function pointers. BotLibBindHost comes first: it takes the host table with a version number
   and answers the record through which the engine then calls the library. The AI operations name
   characters and chat, goal, move and weapon states by plain ints instead of pointers. Vectors
   travel as three floats, and larger results go into records or buffers the caller supplies. Size
   checks stop the build when the number of slots in a table changes. */
#define BOTLIB_API_VERSION 2

/* Print levels of the host's print operation. */
#define BOTLIB_PRINT_MESSAGE 1
#define BOTLIB_PRINT_WARNING 2
/* Also the level at which Precomp_CheckOpenSourceHandles reports a script that was left open. */
#define BOTLIB_PRINT_ERROR 3
#define BOTLIB_PRINT_FATAL 4 /* printed only: the library carries on */
#define BOTLIB_PRINT_EXIT 5  /* the host raises a drop error; the library never uses it */

/* Results of the top-level operations (0 is success). */
#define BOTLIB_ERR_NOT_SETUP 1
#define BOTLIB_ERR_BAD_ENTITY 2
#define BOTLIB_ERR_NO_AAS 3
#define BOTLIB_ERR_AAS_OPEN 4
#define BOTLIB_ERR_AAS_IDENT 5
#define BOTLIB_ERR_AAS_VERSION 6
#define BOTLIB_ERR_AAS_LUMP 7
#define BOTLIB_ERR_CHAT 8
#define BOTLIB_ERR_GOAL 9
#define BOTLIB_ERR_ITEMCONFIG 10
#define BOTLIB_ERR_WEAPONSTATE 11
#define BOTLIB_ERR_WEAPONCONFIG 12

#if defined(__GNUC__)
/* Lets the compiler check arguments against the format string. Both numbers are positions counted
   from 1: in Print the level is 1, the format 2 and the first variable argument 3, hence
   BOTLIB_PRINTF(2, 3). */
#define BOTLIB_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
/* Elsewhere the macro expands to nothing, so the declarations still compile, without the check. */
#define BOTLIB_PRINTF(fmt, first)
#endif

/* What the host's trace operations fill. */
typedef struct botlib_trace_t {
  /* Flags are int32_t rather than bool, which keeps their size the same in C and C++. */
  int32_t allSolid;
  int32_t startSolid;
  float fraction;
  float end[3];
  float planeNormal[3];
  float planeDist;
  uint8_t planeType;
  uint8_t planeSignBits;
  /* Fills the two single bytes before it up to a full word, so the next float starts at 44 without
     hidden padding. */
  uint8_t planePad[2];
  float reservedFloat;  /* set to 0 by the host */
  int32_t reservedWord;  /* set to 0 by the host */
  /* What the record held before the trace is still here afterwards, so comparing two records byte
     by byte is meaningless unless both were cleared first. */
  uint8_t reservedBytes[16];  /* left as they were */
  int32_t reservedContents;  /* left as it was */
  int32_t surfaceFlags;
  int32_t reservedTail;  /* set to 0 by the host */
  int32_t entity;  /* 1022 the world, 1023 nothing hit */
} botlib_trace_t;
/* The sum runs 12 bytes of flags and fraction, 12 of end (24), 12 of planeNormal (36), 4 of
   planeDist (40), 4 single bytes (44), 8 of reserved words (52), 16 of reserved bytes (68), then
   four words: 84. */
SHARED_ASSERT(sizeof(botlib_trace_t) == 84, "botlib_trace_t is 84 bytes");
/* The size alone would not reveal two members of equal size trading places, so some offsets are
   pinned as well. */
SHARED_ASSERT(offsetof(botlib_trace_t, planeNormal) == 24, "botlib_trace_t.planeNormal");
SHARED_ASSERT(offsetof(botlib_trace_t, reservedFloat) == 44, "botlib_trace_t.reservedFloat");
SHARED_ASSERT(offsetof(botlib_trace_t, surfaceFlags) == 72, "botlib_trace_t.surfaceFlags");
SHARED_ASSERT(offsetof(botlib_trace_t, entity) == 80, "botlib_trace_t.entity");

/* The engine services lent to the library, in slot order. */
typedef struct botlib_host_t {
  /* Text from a script or map belongs in an argument for %s, not in the format itself, where a
     percent sign would be read as a conversion. */
  void (*Print)(int level, const char* format, ...) BOTLIB_PRINTF(2, 3);
  void (*Trace)(botlib_trace_t* result, const float start[3], const float mins[3], const float maxs[3],
                const float end[3], int passEntity, int contentMask);
  /* Has the same C type as Trace, so filling the two slots the wrong way round still compiles. The
     sixth argument differs in role: passEntity there, entity here. */
  void (*EntityTrace)(botlib_trace_t* result, const float start[3], const float mins[3],
                      const float maxs[3], const float end[3], int entity, int contentMask);
  int (*PointContents)(const float point[3]);
  int (*InPVS)(const float point1[3], const float point2[3]);
  const char* (*EntityString)(void);
  /* any of the outputs may be null */
  void (*ModelBounds)(int model, const float angles[3], float mins[3], float maxs[3], float origin[3]);
  void (*ClientCommand)(int client, const char* command);
  /* Callers need no null test. Unlike HunkAlloc, this slot promises no cleared memory, so set a
     block's contents before reading them. */
  void* (*ZoneAlloc)(int size);  /* never null: the host fails fatally instead */
  void (*ZoneFree)(void* block);
  int (*ZoneAvailable)(void);
  /* The table has no slot that frees a hunk block, and a pointer to one must not be kept past the
     end of the level. */
  void* (*HunkAlloc)(int size);  /* zero-filled, lives until the level ends */
  /* mode 0 read (answers the length; handle 0 when missing), 1 write */
  int (*FileOpen)(const char* path, int* handle, int mode);
  /* Length comes before handle, and both are ints, so the compiler does not notice when they are
     swapped. FileWrite uses the same order. */
  int (*FileRead)(void* buffer, int length, int handle);
  int (*FileWrite)(const void* buffer, int length, int handle);
  void (*FileClose)(int handle);
  /* Do not pass the C library's SEEK constants: there 0 usually means the start and 2 the end. */
  int (*FileSeek)(int handle, int offset, int origin);  /* origin 2 is from the start */
  /* Test for 0 before handing the number to DebugLineShow. */
  int (*DebugLineCreate)(void);  /* 0 when none is free */
  void (*DebugLineDelete)(int line);
  void (*DebugLineShow)(int line, const float start[3], const float end[3], int color);
  /* points leads to numPoints rows of three floats lying one after another: 4 points are 12
     floats. */
  int (*DebugPolygonCreate)(int color, int numPoints, const float (*points)[3]);
  void (*DebugPolygonDelete)(int polygon);
} botlib_host_t;
/* Function pointers of equal size make this a count of slots; it does not see a change of order.
   When the table's shape changes, BOTLIB_API_VERSION must change too, or a host built for the
   former layout would be accepted and its slots misread. */
SHARED_ASSERT(sizeof(botlib_host_t) == 22 * sizeof(void (*)(void)), "botlib_host_t has 22 slots");

/* Records of the AI tables, defined with the parts of the library that fill them. */
typedef struct ai_actionframe_t ai_actionframe_t;
/* Like its neighbours, an incomplete type here: enough to pass a pointer, but code that creates
   one or reads its members needs the full definition. */
typedef struct ai_consolemsg_t ai_consolemsg_t;
typedef struct ai_matchresult_t ai_matchresult_t;
typedef struct ai_moveoutcome_t ai_moveoutcome_t;
typedef struct ai_bodystate_t ai_bodystate_t;
typedef struct ai_weaponinfo_t ai_weaponinfo_t;

typedef struct botlib_aas_api_t {
  void (*AAS_EntityInfo)(int entnum, aas_entinfo_t* info);
  int (*AAS_IsInitialized)(void);
  /* Without const, mins and maxs are outputs here; AAS_AreasInBox takes the same names as const
     inputs. */
  void (*AAS_PresenceTypeBoundingBox)(int presenceType, float mins[3], float maxs[3]);
  float (*AAS_CurrentTime)(void);
  int (*AAS_PointAreaNum)(const float point[3]);
  /* To the compiler this is the type of AAS_PointAreaNum, since [3] on a parameter is dropped and
     leaves a bare pointer. The two slots can be swapped without an error. */
  int (*AAS_ReachAreaIndexOfPoint)(const float* point);
  int (*AAS_TraceAreas)(const float start[3], const float end[3], int* areas, float (*points)[3],
                        int maxAreas);
  int (*AAS_AreasInBox)(const float mins[3], const float maxs[3], int* areas, int maxAreas);
  int (*AAS_AreaInfo)(int area, aas_areadesc_t* info);
  int (*AAS_MapPointContents)(const float point[3]);
  int (*AAS_NextMapEntity)(int entity);
  /* Text needs the buffer's size beside it; the vector, float and int forms that follow write
     outputs of fixed size and take none. */
  int (*AAS_MapEntityValue)(int entity, const char* key, char* value, int size);
  int (*AAS_MapEntityVector)(int entity, const char* key, float v[3]);
  int (*AAS_MapEntityFloat)(int entity, const char* key, float* value);
  int (*AAS_MapEntityInt)(int entity, const char* key, int* value);
  int (*AAS_AreaReachability)(int area);
  int (*AAS_RouteTravelTime)(int area, const float* origin, int goalArea, int travelFlags);
  int (*AAS_EnableRoutingArea)(int area, int enable);
  /* From goalArea on, eight ints follow one another and the compiler accepts them in any order, so
     compare each call with this list. */
  int (*AAS_WalkRoute)(aas_routewalk_t* result, int area, const float origin[3], int goalArea,
                       int travelFlags, int maxAreas, int maxTime, int stopEvent, int stopContents,
                       int stopTravelFlags, int stopArea);
  int (*AAS_FindDetourGoals)(const float origin[3], int area, const float goalOrigin[3], int goalArea,
                             int travelFlags, aas_detourgoal_t* goals, int maxGoals, int kinds);
  int (*AAS_InLiquid)(const float origin[3]);
  /* frameTime is a float among ints and converts silently: a 0.1 passed one place too early would
     become a maxFrames of 0. */
  int (*AAS_SimulateClientMove)(aas_movepredict_t* move, int entnum, const float origin[3],
                                int presenceType, int onGround, const float velocity[3],
                                const float cmdMove[3], int cmdFrames, int maxFrames, float frameTime,
                                int stopEvent, int stopArea, int visualize);
} botlib_aas_api_t;
SHARED_ASSERT(sizeof(botlib_aas_api_t) == 22 * sizeof(void (*)(void)), "botlib_aas_api_t has 22 slots");

/* Fifteen of these slots share the type void (int client), so neither the compiler nor the size
   check notices two that are swapped. An initializer by position must follow this order exactly. */
typedef struct botlib_action_api_t {
  void (*BotActCommand)(int client, const char* command);
  void (*BotActSayAll)(int client, const char* text);
  void (*BotActSayTeam)(int client, const char* text);
  void (*BotActAddFlags)(int client, int flags);
  void (*BotActGesture)(int client);
  void (*BotActTalk)(int client);
  void (*BotActAttack)(int client);
  void (*BotActUse)(int client);
  void (*BotActRespawn)(int client);
  void (*BotActMoveUp)(int client);
  void (*BotActMoveDown)(int client);
  void (*BotActMoveForward)(int client);
  void (*BotActMoveBack)(int client);
  void (*BotActMoveLeft)(int client);
  void (*BotActMoveRight)(int client);
  void (*BotActCrouch)(int client);
  void (*BotActSelectWeapon)(int client, int weapon);
  void (*BotActJump)(int client);
  void (*BotActDelayedJump)(int client);
  void (*BotActMove)(int client, const float direction[3], float speed);
  void (*BotActView)(int client, const float angles[3]);
  void (*BotActFinishFrame)(int client, float thinkTime);
  void (*BotActFetchFrame)(int client, float thinkTime, ai_actionframe_t* frame);
  void (*BotActClearFrame)(int client);
} botlib_action_api_t;
SHARED_ASSERT(sizeof(botlib_action_api_t) == 24 * sizeof(void (*)(void)), "botlib_action_api_t has 24 slots");

/* Every kind of state number is an int, so a moveState passed where a goalState belongs compiles
   without complaint. */
typedef struct botlib_ai_api_t {
  /* characters */
  int (*BotAcquireCharacter)(const char* file, float skill);
  void (*BotReleaseCharacter)(int character);
  float (*BotGetCharacteristicFloat)(int character, int index);
  /* The limits are floats here and ints in the Int form, where a limit of 0.5 would be cut to 0. */
  float (*BotClampCharacteristicFloat)(int character, int index, float min, float max);
  int (*BotGetCharacteristicInt)(int character, int index);
  int (*BotClampCharacteristicInt)(int character, int index, int min, int max);
  void (*BotCopyCharacteristicString)(int character, int index, char* buffer, int size);
  /* chat */
  int (*BotNewChatState)(void);
  void (*BotDeleteChatState)(int chatState);
  void (*BotAddConsoleMessage)(int chatState, int type, const char* message);
  void (*BotDropConsoleMessage)(int chatState, int handle);
  int (*BotPeekConsoleMessage)(int chatState, ai_consolemsg_t* message);
  int (*BotCountConsoleMessages)(int chatState);
  /* A call through a function pointer has no default arguments, so all eight variables must be
     written out, even when the text uses fewer. */
  void (*BotComposeInitialChat)(int chatState, const char* type, int context, const char* var0,
                                const char* var1, const char* var2, const char* var3, const char* var4,
                                const char* var5, const char* var6, const char* var7);
  int (*BotCountInitialChats)(int chatState, const char* type);
  /* The two contexts are neighbouring ints: the one for matching comes first, the one for synonyms
     second. */
  int (*BotComposeReplyChat)(int chatState, const char* message, int matchContext, int synonymContext,
                             const char* var0, const char* var1, const char* var2, const char* var3,
                             const char* var4, const char* var5, const char* var6, const char* var7);
  int (*BotPendingChatLength)(int chatState);
  void (*BotSendPendingChat)(int chatState, int client, int sendTo);
  void (*BotTakePendingChat)(int chatState, char* buffer, int size);
  int (*BotSubstringIndex)(const char* text, const char* part, int caseSensitive);
  int (*BotMatchAgainstTemplates)(const char* message, ai_matchresult_t* match, int context);
  void (*BotMatchVariable)(ai_matchresult_t* match, int variable, char* buffer, int size);
  /* The text is not const and no size is passed, so give it a writable buffer, not a string
     literal. */
  void (*BotCollapseWhiteSpace)(char* text);
  void (*BotSubstituteSynonyms)(char* text, int context);
  int (*BotAttachChatFile)(int chatState, const char* chatFile, const char* chatName);
  void (*BotAssignChatGender)(int chatState, int gender);
  void (*BotAssignChatName)(int chatState, const char* name, int client);
  /* goals */
  void (*BotClearGoalState)(int goalState);
  void (*BotAvoidListClear)(int goalState);
  void (*BotAvoidListRemove)(int goalState, int number);
  void (*BotGoalStackPush)(int goalState, const ai_goal_t* goal);
  void (*BotGoalStackPop)(int goalState);
  void (*BotGoalStackClear)(int goalState);
  void (*BotAvoidListLog)(int goalState);
  void (*BotGoalStackLog)(int goalState);
  void (*BotLevelItemName)(int item, char* buffer, int size);
  int (*BotGoalStackTop)(int goalState, ai_goal_t* goal);
  /* Same type as BotGoalStackTop, so again only the position tells the two slots apart. */
  int (*BotGoalStackSecond)(int goalState, ai_goal_t* goal);
  /* No length comes with inventory; caller and library must agree on how many entries it has. */
  int (*BotPickLongTermItemGoal)(int goalState, const float origin[3], const int* inventory, int travelFlags);
  int (*BotPickNearbyItemGoal)(int goalState, const float origin[3], const int* inventory, int travelFlags,
                               const ai_goal_t* longTermGoal, float maxTime);
  int (*BotOverlapsGoal)(const float origin[3], const ai_goal_t* goal);
  int (*BotItemGoalSeenEmpty)(int viewer, const float eye[3], const float viewAngles[3], const ai_goal_t* goal);
  int (*BotFindLevelItemGoal)(int previous, const char* name, ai_goal_t* goal);
  int (*BotNthCampSpotGoal)(int n, ai_goal_t* goal);
  int (*BotFindMapLocationGoal)(const char* name, ai_goal_t* goal);
  float (*BotAvoidListTimeLeft)(int goalState, int number);
  void (*BotAvoidListSet)(int goalState, int number, float seconds);
  void (*BotBuildLevelItems)(void);
  void (*BotRefreshEntityItems)(void);
  int (*BotReadItemWeights)(int goalState, const char* file);
  void (*BotDropItemWeights)(int goalState);
  void (*BotInterbreedItemWeights)(int parent1, int parent2, int child);
  void (*BotSaveItemWeights)(int goalState, const char* file);
  void (*BotMutateItemWeights)(int goalState, float range);
  int (*BotNewGoalState)(int client);
  void (*BotDeleteGoalState)(int goalState);
  /* movement */
  void (*BotClearMoveState)(int moveState);
  /* Returns nothing itself: the outcome goes into the record passed first, whereas
     BotFindLookAheadPoint takes its output last. */
  void (*BotTravelTowardGoal)(ai_moveoutcome_t* result, int moveState, const ai_goal_t* goal, int travelFlags);
  int (*BotHeadInDirection)(int moveState, const float direction[3], float speed, int type);
  void (*BotClearAvoidReaches)(int moveState);
  void (*BotClearLastAvoidReach)(int moveState);
  int (*BotLocateRoutingArea)(const float origin[3], int client);
  /* The missing const marks target as the output. It is a bare pointer, so the caller must provide
     room for three floats. */
  int (*BotFindLookAheadPoint)(int moveState, const ai_goal_t* goal, int travelFlags, float distance,
                               float target[3]);
  int (*BotFindRoutePointVisibleToGoal)(const float origin[3], int area, const ai_goal_t* goal,
                                        int travelFlags, float target[3]);
  int (*BotNewMoveState)(void);
  void (*BotDeleteMoveState)(int moveState);
  void (*BotSyncMoveState)(int moveState, const ai_bodystate_t* body);
  void (*BotMarkAvoidSpot)(int moveState, const float origin[3], float radius, int type);
  /* weapons */
  int (*BotPickFightWeapon)(int weaponState, const int* inventory);
  void (*BotCopyWeaponInfo)(int weaponState, int weapon, ai_weaponinfo_t* info);
  int (*BotReadWeaponWeights)(int weaponState, const char* file);
  int (*BotNewWeaponState)(void);
  void (*BotDeleteWeaponState)(int weaponState);
  void (*BotClearWeaponState)(int weaponState);
  /* genetic selection */
  int (*GeneticParentsAndChildSelection)(int count, const float* rankings, int* parent1, int* parent2,
                                         int* child);
} botlib_ai_api_t;
/* A new AI operation raises this count and the 134 of botlib_api_t together. */
SHARED_ASSERT(sizeof(botlib_ai_api_t) == 75 * sizeof(void (*)(void)), "botlib_ai_api_t has 75 slots");

typedef struct botlib_api_t {
  /* The three tables are held by value, not by pointer, so the record is one flat run of slots.
     They take 22 + 24 + 75 = 121 of them, which puts BotLibInitialize at index 121 counted from 0;
     a slot added to any table moves everything behind it. */
  botlib_aas_api_t aas;
  botlib_action_api_t action;
  botlib_ai_api_t ai;
  int (*BotLibInitialize)(void);
  int (*BotLibShutdown)(void);
  int (*BotLibSetVariable)(const char* name, const char* value);
  int (*BotLibReadVariable)(const char* name, char* buffer, int size);
  int (*Precomp_AddGlobalDefine)(const char* text);
  /* Answers a handle from 1 up, or 0 when no slot is free or the script fails to load. The handle
     operations use 0 for failure, the reverse of the BOTLIB_ERR results. */
  int (*Precomp_OpenSourceHandle)(const char* file);
  /* Every opened handle needs this call, or its slot stays taken. It answers 0 for a number that
     is not open. */
  int (*Precomp_CloseSourceHandle)(int handle);
  /* Answers 0 for a bad handle as well as for a failed read, but only the failed read clears the
     token; with a bad handle it is left untouched. */
  int (*Precomp_ReadHandleToken)(int handle, precomp_hosttoken_t* token);
  /* the file name takes at most PRECOMP_HANDLE_FILENAME bytes */
  int (*Precomp_HandleFileAndLine)(int handle, char* file, int* line);
  int (*BotStartFrame)(float time);
  int (*BotLoadMap)(const char* map);
  int (*BotUpdateEntity)(int entity, const bot_entupdate_t* update);  /* null unlinks */
  int (*BotLibTest)(int flags, const char* text, const float origin[3], const float angles[3]);
} botlib_api_t;
/* The three tables' 121 slots plus the 13 top-level operations. */
SHARED_ASSERT(sizeof(botlib_api_t) == 134 * sizeof(void (*)(void)), "botlib_api_t has 134 slots");

#ifdef __cplusplus
extern "C" {
#endif

/* The library's single entry point: copies the host table and answers the operation record,
   or null (after an error print) when the version is not BOTLIB_API_VERSION. */
botlib_api_t* BotLibBindHost(int version, const botlib_host_t* host);

#ifdef __cplusplus
}
#endif

#endif
