// The two operation tables exchanged with the bot library: the 22 services the server lends
// it (botlib_host_t) and the 134 operations it hands back (botlib_api_t), with the records
// that cross between them. The server never calls the library by name: the engine's top
// layer hands it the library's binding entry (SV_SetBotLibraryEntry).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/shared.h"

// Passed as the version when the library is bound, and a library that refuses it returns null
// instead of its operations. The size checks below see added or dropped slots but not two that
// have changed places, so they do not replace this number.
constexpr int BOTLIB_API_VERSION = 2;

// The underlying type is fixed as int to match the level parameter of Print, to which these values
// convert without a cast. They start at 1, so 0 is not a level.
enum botprintlevel_t : int {
  BOTLIB_PRINT_MESSAGE = 1,
  BOTLIB_PRINT_WARNING = 2,
  BOTLIB_PRINT_ERROR = 3,
  BOTLIB_PRINT_FATAL = 4,
  BOTLIB_PRINT_EXIT = 5,
};

// A trace as the library reads it; the host fills it from the server's trace.
struct botlib_trace_t {
  // A full 32-bit word rather than a bool, because the library reads the record by fixed offsets:
  // this one is at 0 and startSolid at 4.
  int32_t allSolid;
  int32_t startSolid;
  float fraction;
  float endPoint[3];
  // Starts at offset 24, after two flags, the fraction and three floats: 4 + 4 + 4 + 12.
  float planeNormal[3];
  float planeDist;
  uint8_t planeType;
  uint8_t planeSignBits;
  // Fills the two bytes after planeType and planeSignBits, at offsets 40 and 41, so that expDist
  // falls on 44, a multiple of 4.
  uint8_t planePad[2];
  float expDist;        // set to 0
  int32_t sideNumber;   // set to 0
  // The host does not write these 16 bytes, so after a trace they hold whatever the caller's
  // record held before.
  uint8_t surfaceName[16];  // left as it was
  int32_t surfaceValue;     // left as it was
  // Follows surfaceValue at offset 72 and, unlike its two neighbours, is filled or cleared by no
  // fixed rule noted here; its place is pinned by the check below.
  int32_t surfaceFlags;
  int32_t contents;  // set to 0
  int32_t entityNum;
};
// Adds up as 44 bytes up to expDist, 8 for expDist and sideNumber, 24 for the surface and 8 for
// contents and entityNum.
static_assert(sizeof(botlib_trace_t) == 84);
// The total alone would miss members that trade places, so the start of each group is pinned as
// well. Two neighbours of equal size inside a group, such as allSolid and startSolid, could still
// be swapped unnoticed.
static_assert(offsetof(botlib_trace_t, planeNormal) == 24 && offsetof(botlib_trace_t, expDist) == 44 &&
              offsetof(botlib_trace_t, surfaceName) == 52 && offsetof(botlib_trace_t, surfaceFlags) == 72 &&
              offsetof(botlib_trace_t, entityNum) == 80);

// Records the game module passes through to the library by pointer, of the sizes it reads.
struct aas_entinfo_t { uint8_t bytes[140]; };
// Being plain bytes, these records have a size but no readable fields, and an alignment of 1. The
// size is what the argument conversion checks against the module's memory, so it must equal what
// the library reads or writes.
struct aas_areadesc_t { uint8_t bytes[52]; };
// Passed first to AAS_SimulateClientMove, ahead of the inputs of the simulation.
struct aas_movepredict_t { uint8_t bytes[84]; };
struct aas_routewalk_t { uint8_t bytes[36]; };
// Passed as an array, so its size is also the element size in the length rules: a maximum of 7
// goals needs 7 * 24 = 168 bytes.
struct aas_detourgoal_t { uint8_t bytes[24]; };
// The one record of this group whose pointer may be null when the game calls.
struct bot_entupdate_t { uint8_t bytes[112]; };
struct precomp_hosttoken_t { uint8_t bytes[1040]; };
struct bot_input_t { uint8_t bytes[40]; };

// Filled in by the server and handed over at binding. The slots are found by position and carry no
// context pointer, so each function behind them has to reach its own state by other means.
struct botlib_host_t {
  // Takes its values after the format as printf does, so the compiler cannot check them through
  // this pointer.
  void (*Print)(int level, const char* format, ...);
  void (*Trace)(botlib_trace_t* out, const float* start, const float* mins, const float* maxs, const float* end,
                int passEntity, int contentMask);
  // Has exactly the same parameter types as Trace, so assigning the two the wrong way round would
  // compile without a word.
  void (*EntityTrace)(botlib_trace_t* out, const float* start, const float* mins, const float* maxs,
                      const float* end, int entityNum, int contentMask);
  int (*PointContents)(const float* point);
  int (*InPVS)(const float* point1, const float* point2);
  const char* (*EntityString)();
  // The model and angles go in; the three pointers without const are results, so each must have
  // room for three floats.
  void (*ModelBounds)(int model, const float* angles, float* mins, float* maxs, float* origin);
  void (*ClientCommand)(int client, const char* text);
  // Blocks from here go back through ZoneFree, the one release function for memory in this table.
  void* (*ZoneAlloc)(int size);
  void (*ZoneFree)(void* block);
  int (*ZoneAvailable)();
  // No slot gives this memory back, so the library cannot return a single hunk block through the
  // table.
  void* (*HunkAlloc)(int size);
  // The handle comes back through the pointer, separately from the int result. The other file
  // calls then take it by value.
  int (*FileOpen)(const char* path, fshandle_t* handle, int mode);
  int (*FileRead)(void* buffer, int length, fshandle_t handle);
  int (*FileWrite)(const void* buffer, int length, fshandle_t handle);
  void (*FileClose)(fshandle_t handle);
  int (*FileSeek)(fshandle_t handle, int offset, int origin);
  // Returns the number by which ShowDebugLine and DeleteDebugLine know the line.
  int (*CreateDebugLine)();
  void (*DeleteDebugLine)(int line);
  void (*ShowDebugLine)(int line, const float* start, const float* end, int colour);
  // Points to rows of three floats, and count is the number of rows: 4 corners are 12 floats, or
  // 48 bytes.
  int (*CreateDebugPolygon)(int colour, int count, const float (*points)[3]);
  void (*DeleteDebugPolygon)(int polygon);
};
// Holds because every member is one function pointer. It catches a slot added or lost, though not
// a change of order.
static_assert(sizeof(botlib_host_t) == 22 * sizeof(void*));

// These signatures do more than describe the library: the game's calls are converted by the
// parameter types written here. Changing int to float or dropping a pointer's type changes how the
// argument is read and checked.
struct botlib_aas_api_t {
  void (*AAS_EntityInfo)(int entity, aas_entinfo_t* info);
  int (*AAS_IsInitialized)();
  void (*AAS_PresenceTypeBoundingBox)(int presence, float* mins, float* maxs);
  float (*AAS_CurrentTime)();
  int (*AAS_PointAreaNum)(const float* point);
  int (*AAS_ReachAreaIndexOfPoint)(const float* point);
  // One maximum limits both arrays. The points may be null when only the areas are wanted.
  int (*AAS_TraceAreas)(const float* start, const float* end, int* areas, float (*points)[3], int maximum);
  int (*AAS_AreasInBox)(const float* mins, const float* maxs, int* areas, int maximum);
  int (*AAS_AreaInfo)(int area, aas_areadesc_t* info);
  int (*AAS_MapPointContents)(const float* point);
  int (*AAS_NextMapEntity)(int entity);
  // The size bounds value, the output; key is an ordinary finished text.
  int (*AAS_MapEntityValue)(int entity, const char* key, char* value, int size);
  int (*AAS_MapEntityVector)(int entity, const char* key, float* vector);
  // Has the same type as AAS_MapEntityVector but writes a single float, a difference the type
  // cannot show, so it needs its own length rule.
  int (*AAS_MapEntityFloat)(int entity, const char* key, float* value);
  int (*AAS_MapEntityInt)(int entity, const char* key, int* value);
  int (*AAS_AreaReachability)(int area);
  int (*AAS_RouteTravelTime)(int area, const float* origin, int goalArea, int travelFlags);
  int (*AAS_EnableRoutingArea)(int area, int enable);
  int (*AAS_WalkRoute)(aas_routewalk_t* walk, int area, const float* origin, int goalArea, int travelFlags,
                       int maxAreas, int maxTime, int stopEvents, int stopContents, int stopTravelFlags,
                       int stopArea);
  // The maximum counts goals, not bytes, and is followed by kinds, so it is argument 7 rather than
  // the last.
  int (*AAS_FindDetourGoals)(const float* origin, int area, const float* goalOrigin, int goalArea,
                             int travelFlags, aas_detourgoal_t* goals, int maximum, int kinds);
  int (*AAS_InLiquid)(const float* origin);
  // The widest slot in these tables, with 13 parameters. frameTime is a lone float among integers,
  // so its place in the list matters: an integer read there would be taken as float bits.
  int (*AAS_SimulateClientMove)(aas_movepredict_t* move, int entity, const float* origin, int presence,
                                int onGround, const float* velocity, const float* commandMove, int commandFrames,
                                int maxFrames, float frameTime, int stopEvents, int stopArea, int visualise);
};
// 22 pointers, or 176 bytes where a pointer has 8.
static_assert(sizeof(botlib_aas_api_t) == 22 * sizeof(void*));

// Each slot takes the client number first, so the game's argument 1 is the client throughout this
// table.
struct botlib_action_api_t {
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
  void (*BotActMove)(int client, const float* direction, float speed);
  void (*BotActView)(int client, const float* angles);
  void (*BotActFinishFrame)(int client, float thinkTime);
  // Writes the frame into the caller's 40-byte record, whereas BotActFinishFrame takes the same
  // first two parameters and hands nothing back.
  void (*BotActFetchFrame)(int client, float thinkTime, bot_input_t* input);
  void (*BotActClearFrame)(int client);
};
static_assert(sizeof(botlib_action_api_t) == 24 * sizeof(void*));

// Records whose layout is the library's own; the server only passes their addresses.
using botrecord_t = void;

// Chat, goal, move and weapon states are all named by plain ints. The compiler therefore cannot
// tell one kind of handle from another, and a mix-up of two would compile.
struct botlib_ai_api_t {
  int (*BotAcquireCharacter)(const char* file, float skill);
  void (*BotReleaseCharacter)(int character);
  // The float result goes back to the game as its bits, unlike the int result of
  // BotGetCharacteristicInt, so the return type here must be the true one.
  float (*BotGetCharacteristicFloat)(int character, int index);
  float (*BotClampCharacteristicFloat)(int character, int index, float minimum, float maximum);
  int (*BotGetCharacteristicInt)(int character, int index);
  int (*BotClampCharacteristicInt)(int character, int index, int minimum, int maximum);
  void (*BotCopyCharacteristicString)(int character, int index, char* buffer, int size);
  int (*BotNewChatState)();
  void (*BotDeleteChatState)(int chat);
  void (*BotAddConsoleMessage)(int chat, int type, const char* text);
  void (*BotDropConsoleMessage)(int chat, int handle);
  // The message is a void pointer, so no size can be taken from its type; what the caller must
  // provide is set by the library.
  int (*BotPeekConsoleMessage)(int chat, botrecord_t* message);
  int (*BotCountConsoleMessages)(int chat);
  // The eight variables are arguments 4 to 11, and unused ones may be null. The list has a fixed
  // length, so the unused ones are still passed.
  void (*BotComposeInitialChat)(int chat, const char* type, int context, const char* var0, const char* var1,
                                const char* var2, const char* var3, const char* var4, const char* var5,
                                const char* var6, const char* var7);
  int (*BotCountInitialChats)(int chat, const char* type);
  // The second context moves the variables one place on from those of BotComposeInitialChat, to
  // arguments 5 to 12.
  int (*BotComposeReplyChat)(int chat, const char* message, int matchContext, int synonymContext,
                             const char* var0, const char* var1, const char* var2, const char* var3,
                             const char* var4, const char* var5, const char* var6, const char* var7);
  int (*BotPendingChatLength)(int chat);
  void (*BotSendPendingChat)(int chat, int client, int sendMode);
  void (*BotTakePendingChat)(int chat, char* buffer, int size);
  int (*BotSubstringIndex)(const char* text, const char* substring, int caseSensitive);
  int (*BotMatchAgainstTemplates)(const char* message, botrecord_t* match, int context);
  void (*BotMatchVariable)(botrecord_t* match, int variable, char* buffer, int size);
  // The text is rewritten in place and no size is passed, so it must already be a finished string.
  void (*BotCollapseWhiteSpace)(char* text);
  void (*BotSubstituteSynonyms)(char* text, int context);
  int (*BotAttachChatFile)(int chat, const char* file, const char* name);
  void (*BotAssignChatGender)(int chat, int gender);
  void (*BotAssignChatName)(int chat, const char* name, int client);
  void (*BotClearGoalState)(int goals);
  void (*BotAvoidListClear)(int goals);
  void (*BotAvoidListRemove)(int goals, int number);
  void (*BotGoalStackPush)(int goals, botrecord_t* goal);
  void (*BotGoalStackPop)(int goals);
  void (*BotGoalStackClear)(int goals);
  void (*BotAvoidListLog)(int goals);
  void (*BotGoalStackLog)(int goals);
  void (*BotLevelItemName)(int item, char* buffer, int size);
  int (*BotGoalStackTop)(int goals, botrecord_t* goal);
  int (*BotGoalStackSecond)(int goals, botrecord_t* goal);
  int (*BotPickLongTermItemGoal)(int goals, const float* origin, int* inventory, int travelFlags);
  int (*BotPickNearbyItemGoal)(int goals, const float* origin, int* inventory, int travelFlags,
                               botrecord_t* longTermGoal, float maxTime);
  int (*BotOverlapsGoal)(const float* origin, botrecord_t* goal);
  int (*BotItemGoalSeenEmpty)(int viewer, const float* eye, const float* viewAngles, botrecord_t* goal);
  int (*BotFindLevelItemGoal)(int previous, const char* name, botrecord_t* goal);
  int (*BotNthCampSpotGoal)(int n, botrecord_t* goal);
  int (*BotFindMapLocationGoal)(const char* name, botrecord_t* goal);
  float (*BotAvoidListTimeLeft)(int goals, int number);
  void (*BotAvoidListSet)(int goals, int number, float seconds);
  void (*BotBuildLevelItems)();
  void (*BotRefreshEntityItems)();
  int (*BotReadItemWeights)(int goals, const char* file);
  void (*BotDropItemWeights)(int goals);
  void (*BotInterbreedItemWeights)(int parent1, int parent2, int child);
  void (*BotSaveItemWeights)(int goals, const char* file);
  void (*BotMutateItemWeights)(int goals, float range);
  int (*BotNewGoalState)(int client);
  void (*BotDeleteGoalState)(int goals);
  void (*BotClearMoveState)(int move);
  // The result record comes first, ahead of the move state, unlike the slots around it that begin
  // with the handle.
  void (*BotTravelTowardGoal)(botrecord_t* result, int move, botrecord_t* goal, int travelFlags);
  int (*BotHeadInDirection)(int move, const float* direction, float speed, int moveType);
  void (*BotClearAvoidReaches)(int move);
  void (*BotClearLastAvoidReach)(int move);
  int (*BotLocateRoutingArea)(const float* origin, int client);
  int (*BotFindLookAheadPoint)(int move, botrecord_t* goal, int travelFlags, float distance, float* target);
  int (*BotFindRoutePointVisibleToGoal)(const float* origin, int area, botrecord_t* goal, int travelFlags,
                                        float* target);
  int (*BotNewMoveState)();
  void (*BotDeleteMoveState)(int move);
  void (*BotSyncMoveState)(int move, botrecord_t* body);
  void (*BotMarkAvoidSpot)(int move, const float* origin, float radius, int type);
  int (*BotPickFightWeapon)(int weapons, int* inventory);
  void (*BotCopyWeaponInfo)(int weapons, int weapon, botrecord_t* info);
  int (*BotReadWeaponWeights)(int weapons, const char* file);
  int (*BotNewWeaponState)();
  void (*BotDeleteWeaponState)(int weapons);
  void (*BotClearWeaponState)(int weapons);
  // The count gives the number of rankings, so 8 of them take 8 * 4 = 32 bytes. The three
  // selections come back through the last pointers, one int each.
  int (*GeneticParentsAndChildSelection)(int count, float* rankings, int* parent1, int* parent2, int* child);
};
static_assert(sizeof(botlib_ai_api_t) == 75 * sizeof(void*));

// The three tables are held by value, so one record carries everything and a slot is reached with
// a single pointer to it. It also means that a slot added to an inner table moves all that follow
// it, including the top-level ones.
struct botlib_api_t {
  botlib_aas_api_t aas;
  botlib_action_api_t action;
  botlib_ai_api_t ai;
  int (*BotLibInitialize)();
  int (*BotLibShutdown)();
  int (*BotLibSetVariable)(const char* name, const char* value);
  // The size is argument 3 and bounds the buffer in argument 2, which the library fills.
  int (*BotLibReadVariable)(const char* name, char* buffer, int size);
  int (*Precomp_AddGlobalDefine)(const char* definition);
  int (*Precomp_OpenSourceHandle)(const char* file);
  int (*Precomp_CloseSourceHandle)(int handle);
  int (*Precomp_ReadHandleToken)(int handle, precomp_hosttoken_t* token);
  int (*Precomp_HandleFileAndLine)(int handle, char* file, int* line);
  int (*BotStartFrame)(float time);
  int (*BotLoadMap)(const char* map);
  int (*BotUpdateEntity)(int entity, bot_entupdate_t* update);
  // Text, origin and angles may each be null; parameter is a plain number.
  int (*BotLibTest)(int parameter, char* text, float* origin, float* angles);
};
// The parts add up as 22 + 24 + 75 slots in the nested tables and 13 of the record's own.
static_assert(sizeof(botlib_api_t) == 134 * sizeof(void*));

// The library's one entry point: binds the host table and returns the operation record, or
// null when it refuses the version.
using botlibbind_t = botlib_api_t* (*)(int version, botlib_host_t* host);
