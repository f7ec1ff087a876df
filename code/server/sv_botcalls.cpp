// The game's calls into the bot library (202-208, 300-318 and 400-581): each forwards to a
// slot of the library's operation record, its arguments converted by the slot's own
// parameter types (module addresses checked and made host pointers, floats from their bits)
// and a float result returned as its bits.
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/error.h"
#include "common/lib/text.h"
#include "common/vm/vm.h"
#include "botlib/botlib.h"
#include "server/sv_local.h"
#include "server/sv_syscall_args.h"

using namespace svcall;

namespace {

// Pointer arguments that name arrays or sized buffers: the byte length is elementSize times
// the value of argument countArg (or elementSize alone when countArg is 0).
struct lengthrule_t {
  // Compared with the number that botCalls passes to Forward, so a rule takes effect only where
  // that row uses the same constant.
  int call;
  // Counted from 1, as Convert counts: ForwardWith adds 1 to the parameter's position, so the
  // slot's first parameter is argument 1.
  int arg;
  // Bytes per element, not the alignment, which Convert takes from the slot's parameter type. A
  // row of points is three floats, hence 12.
  int elementSize;
  // Also counted from 1, which leaves 0 free to mean that no argument carries the count.
  int countArg;
};
// A rule overrides what the pointer type alone would imply. Without one, a char buffer would be
// read as a finished text and an int array measured as a single int. With a maximum of 10,
// AAS_TraceAreas needs 10 * 4 = 40 bytes for the areas and 10 * 12 = 120 for the points, so its
// call has two rules sharing argument 5. A new slot that fills an array or a sized buffer needs a
// row here as well as one in botCalls.
constexpr lengthrule_t lengthRules[] = {
    {GTRAP_BOT_LIB_READ_VARIABLE, 2, 1, 3},  // buffer
    {GTRAP_AAS_AREAS_IN_BOX, 3, 4, 4},  // areas
    {GTRAP_AAS_TRACE_AREAS, 3, 4, 5},  // areas
    {GTRAP_AAS_TRACE_AREAS, 4, 12, 5},  // points
    {GTRAP_AAS_MAP_ENTITY_VALUE, 3, 1, 4},  // buffer
    {GTRAP_AAS_MAP_ENTITY_FLOAT, 3, 4, 0},  // one float
    {GTRAP_BOT_COPY_CHARACTERISTIC_STRING, 3, 1, 4},  // buffer
    {GTRAP_BOT_MATCH_VARIABLE, 3, 1, 4},  // buffer
    {GTRAP_BOT_LEVEL_ITEM_NAME, 2, 1, 3},  // buffer
    {GTRAP_GENETIC_PARENTS_AND_CHILD_SELECTION, 2, 4, 1},  // rankings
    {GTRAP_BOT_TAKE_PENDING_CHAT, 2, 1, 3},  // buffer
    {GTRAP_AAS_FIND_DETOUR_GOALS, 6, static_cast<int>(sizeof(aas_detourgoal_t)), 7},  // goals
};

// Pointer arguments the library accepts as null ("none"); every other one must name
// something.
struct nullablerule_t {
  // One call may have several rows here; Nullable accepts the argument if one of them covers it.
  int call;
  // First and last are both included and count from 1, so a single argument is written with the
  // same number twice.
  int firstArg;
  int lastArg;
};
// The ranges follow the parameter order in botlib_ai_api_t: the initial chat has three parameters
// before var0, so its eight variables are 4 to 11, while the reply chat has four and its variables
// are 5 to 12. Inserting a parameter in front of them means shifting the range here too.
constexpr nullablerule_t nullableRules[] = {
    {GTRAP_BOT_UPDATE_ENTITY, 2, 2},                 // no update unlinks the entity
    {GTRAP_BOT_LIB_TEST, 2, 4},                      // a test hook
    {GTRAP_AAS_TRACE_AREAS, 4, 4},                   // no points wanted
    {GTRAP_AAS_ROUTE_TRAVEL_TIME, 2, 2},             // no origin
    {GTRAP_AAS_REACH_AREA_INDEX_OF_POINT, 1, 1},     // no point: the total
    {GTRAP_BOT_COMPOSE_INITIAL_CHAT, 4, 11},         // unused chat variables
    {GTRAP_BOT_COMPOSE_REPLY_CHAT, 5, 12},
};

// A linear search that falls back to false, so a pointer is required unless a row says otherwise.
// For GTRAP_AAS_TRACE_AREAS argument 4 gives true, while argument 3, the areas, gives false.
bool Nullable(int call, int arg) {
  for (const nullablerule_t& rule : nullableRules) {
    if (rule.call == call && arg >= rule.firstArg && arg <= rule.lastArg) {
      return true;
    }
  }
  return false;
}

// Both call and argument must match, since one call can have rules for two of its pointers. The
// result points into the constant table and stays valid; null means the pointer's type decides the
// length.
const lengthrule_t* LengthRule(int call, int arg) {
  for (const lengthrule_t& rule : lengthRules) {
    if (rule.call == call && rule.arg == arg) {
      return &rule;
    }
  }
  return nullptr;
}

// Turns a rule into a byte length and leaves the address check to Range. The count is read from
// the same argument block the slot's own count parameter is converted from, so the length checked
// here and the limit the library receives agree.
void* RuledRange(const intptr_t* args, int i, const lengthrule_t& rule, bool nullable, int alignment) {
  // A rule without a count argument covers exactly one element: the float result of
  // AAS_MapEntityFloat gives 1 * 4 = 4 bytes.
  const int64_t count = rule.countArg ? Int(args, rule.countArg) : 1;
  // A negative count would make the length negative, so it is caught before the multiplication.
  // Zero passes and gives a length of 0.
  if (count < 0) {
    // The report names the count's argument rather than the pointer's, because the count is the
    // value that is wrong.
    BadArgument(rule.countArg, Com_TempFormat("is a negative count (%lld)", static_cast<long long>(count)));
  }
  // The product is formed in 64 bits, so a huge count keeps its true size: 2147483647 goals of 24
  // bytes come to 51539607528, which would not fit in 32 bits.
  return Range(args, i, count * rule.elementSize, nullable, alignment);
}

// Records the library declares but keeps to itself are known to the server only by name.
template <class T>
concept KnownRecord = !std::is_void_v<T> && requires { sizeof(T); };

// Gives the alignment the host type needs, so that the library can read through the pointer
// directly: 4 for int and float on the usual platforms, 1 for char. The records in the header that
// are plain byte arrays also give 1, so no alignment is asked of them.
template <class T>
constexpr int AlignmentOf() {
  // The test has to be made at compile time, since alignof on void or on a type that is only
  // declared does not compile.
  if constexpr (KnownRecord<T>) {
    return static_cast<int>(alignof(T));
  } else {
    // With the layout unknown, 1 accepts every address.
    return 1;
  }
}

// One argument as the slot's parameter type P.
template <class P>
P Convert(const intptr_t* args, int i, int call) {
  // Tested before the integer branch because a float travels as its bit pattern. Reading it as an
  // integer and casting would turn 1.0, carried as 0x3F800000, into 1065353216.
  if constexpr (std::is_same_v<P, float>) {
    return Float(args, i);
  } else if constexpr (std::is_integral_v<P> || std::is_enum_v<P>) {
    // Takes the argument as a whole number and narrows or widens it to whatever integer or enum
    // type the slot declares.
    return static_cast<P>(Int(args, i));
  } else {
    // Stops the build when a slot gains a parameter with no conversion, such as a double or a
    // structure passed by value. It depends on P, so it is checked only for types that reach this
    // branch.
    static_assert(std::is_pointer_v<P>, "bot library slots take words, floats and pointers");
    using pointee_t = std::remove_cv_t<std::remove_pointer_t<P>>;
    // The pointee has lost its const, so const float* and float* take the same path and get the
    // same alignment.
    constexpr int alignment = AlignmentOf<pointee_t>();
    const bool nullable = Nullable(call, i);
    // The length rule is consulted before the pointee type. An output buffer of char need not hold
    // a finished text yet, so it has to be measured by its size argument instead of being handed
    // to Text.
    if (const lengthrule_t* rule = LengthRule(call, i)) {
      return static_cast<P>(RuledRange(args, i, *rule, nullable, alignment));
    }
    if constexpr (std::is_same_v<pointee_t, char>) {
      // Texts, also the ones the library rewrites in place, end inside the image.
      return const_cast<P>(Text(args, i, nullable));
    } else if constexpr (std::is_same_v<pointee_t, float>) {
      // A float pointer without a rule is taken as a vector, which is why a lone float or a float
      // array must be listed in lengthRules.
      return static_cast<P>(Vector(args, i, nullable));
    } else if constexpr (!KnownRecord<pointee_t>) {
      // A record whose size is the library's own: its start lies inside the image.
      return static_cast<P>(Range(args, i, 1, nullable));
    } else {
      // The whole record must fit, using the size declared in the header: 140 bytes for
      // aas_entinfo_t, for example. A pointer to int without a rule also arrives here and is
      // checked for one int.
      return static_cast<P>(Range(args, i, static_cast<int64_t>(sizeof(pointee_t)), nullable, alignment));
    }
  }
}

template <class R, class... P, size_t... I>
intptr_t ForwardWith(R (*slot)(P...), const intptr_t* args, int call, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    slot(Convert<P>(args, static_cast<int>(I) + 1, call)...);
    // A slot without a result still has to answer the game's call, and does so with 0.
    return 0;
  } else if constexpr (std::is_same_v<R, float>) {
    // The bits are passed back because an ordinary cast to an integer would cut 0.5 down to 0.
    return FloatResult(slot(Convert<P>(args, static_cast<int>(I) + 1, call)...));
  } else {
    // Widening a signed int keeps its sign, so a result of -1 is still -1 in the wider word.
    return static_cast<intptr_t>(slot(Convert<P>(args, static_cast<int>(I) + 1, call)...));
  }
}

// Entry point for the handlers in botCalls. It settles what does not depend on the argument
// values, then builds the index list that ForwardWith needs. Because the types come from the slot,
// changing a signature in the header changes the conversion with no edit here.
template <class R, class... P>
intptr_t Forward(R (*slot)(P...), const intptr_t* args, int call) {
  // Checked when a row is compiled, so an oversized slot cannot be built. The widest one in the
  // table, AAS_SimulateClientMove, has 13 parameters.
  static_assert(sizeof...(P) <= 15, "a system call carries at most 15 arguments");
  // A library may leave an operation empty. The check comes before the arguments are converted,
  // and the call below relies on the error not returning.
  if (!slot) {
    Com_RaiseError(ERRC_DROP, "%s: the bot library has no such operation", CallName());
  }
  return ForwardWith(slot, args, call, std::index_sequence_for<P...>{});
}

// Asked anew on each call instead of being kept, so the table can exist before a library is loaded
// and follows a change of library. It runs before Forward is entered, so a missing library is
// reported ahead of a missing slot or a bad argument.
botlib_api_t* Library() {
  botlib_api_t* library = SV_BotLibrary();
  if (!library) {
    Com_RaiseError(ERRC_DROP, "%s: no bot library is loaded", CallName());
  }
  return library;
}

// The lambda captures nothing, so it converts to a plain function pointer. The number is used
// twice, as the row's key and as the call passed to Forward, which keeps the row and its rules
// under the same constant. #slot stores the slot's name as text.
#define TOPCALL(number, slot) \
  {number, #slot, [](const intptr_t* a) -> intptr_t { return Forward(Library()->slot, a, number); }}
// Same as TOPCALL for a slot inside one of the nested tables. The stored name is the slot's alone,
// without the table's.
#define TABLECALL(number, table, slot) \
  {number, #slot, [](const intptr_t* a) -> intptr_t { return Forward(Library()->table.slot, a, number); }}

// The rows need not follow the order of the slots in the header, since each one reaches its slot
// by name. BotLibInitialize and BotLibShutdown have no row, so the game cannot start or stop the
// library through this table.
const gamecall_t botCalls[] = {
    TOPCALL(GTRAP_BOT_LIB_SET_VARIABLE, BotLibSetVariable),
    TOPCALL(GTRAP_BOT_LIB_READ_VARIABLE, BotLibReadVariable),
    TOPCALL(GTRAP_PRECOMP_ADD_GLOBAL_DEFINE, Precomp_AddGlobalDefine),
    TOPCALL(GTRAP_BOT_START_FRAME, BotStartFrame),
    TOPCALL(GTRAP_BOT_LOAD_MAP, BotLoadMap),
    TOPCALL(GTRAP_BOT_UPDATE_ENTITY, BotUpdateEntity),
    TOPCALL(GTRAP_BOT_LIB_TEST, BotLibTest),

    TABLECALL(GTRAP_AAS_ENABLE_ROUTING_AREA, aas, AAS_EnableRoutingArea),
    TABLECALL(GTRAP_AAS_AREAS_IN_BOX, aas, AAS_AreasInBox),
    TABLECALL(GTRAP_AAS_AREA_INFO, aas, AAS_AreaInfo),
    TABLECALL(GTRAP_AAS_ENTITY_INFO, aas, AAS_EntityInfo),
    TABLECALL(GTRAP_AAS_IS_INITIALIZED, aas, AAS_IsInitialized),
    TABLECALL(GTRAP_AAS_PRESENCE_TYPE_BOUNDING_BOX, aas, AAS_PresenceTypeBoundingBox),
    TABLECALL(GTRAP_AAS_CURRENT_TIME, aas, AAS_CurrentTime),
    TABLECALL(GTRAP_AAS_POINT_AREA_NUM, aas, AAS_PointAreaNum),
    TABLECALL(GTRAP_AAS_TRACE_AREAS, aas, AAS_TraceAreas),
    TABLECALL(GTRAP_AAS_MAP_POINT_CONTENTS, aas, AAS_MapPointContents),
    TABLECALL(GTRAP_AAS_NEXT_MAP_ENTITY, aas, AAS_NextMapEntity),
    TABLECALL(GTRAP_AAS_MAP_ENTITY_VALUE, aas, AAS_MapEntityValue),
    TABLECALL(GTRAP_AAS_MAP_ENTITY_VECTOR, aas, AAS_MapEntityVector),
    TABLECALL(GTRAP_AAS_MAP_ENTITY_FLOAT, aas, AAS_MapEntityFloat),
    TABLECALL(GTRAP_AAS_MAP_ENTITY_INT, aas, AAS_MapEntityInt),
    TABLECALL(GTRAP_AAS_AREA_REACHABILITY, aas, AAS_AreaReachability),
    TABLECALL(GTRAP_AAS_ROUTE_TRAVEL_TIME, aas, AAS_RouteTravelTime),
    TABLECALL(GTRAP_AAS_IN_LIQUID, aas, AAS_InLiquid),
    TABLECALL(GTRAP_AAS_SIMULATE_CLIENT_MOVE, aas, AAS_SimulateClientMove),

    TABLECALL(GTRAP_BOT_ACT_SAY_ALL, action, BotActSayAll),
    TABLECALL(GTRAP_BOT_ACT_SAY_TEAM, action, BotActSayTeam),
    TABLECALL(GTRAP_BOT_ACT_COMMAND, action, BotActCommand),
    TABLECALL(GTRAP_BOT_ACT_ADD_FLAGS, action, BotActAddFlags),
    TABLECALL(GTRAP_BOT_ACT_GESTURE, action, BotActGesture),
    TABLECALL(GTRAP_BOT_ACT_TALK, action, BotActTalk),
    TABLECALL(GTRAP_BOT_ACT_ATTACK, action, BotActAttack),
    TABLECALL(GTRAP_BOT_ACT_USE, action, BotActUse),
    TABLECALL(GTRAP_BOT_ACT_RESPAWN, action, BotActRespawn),
    TABLECALL(GTRAP_BOT_ACT_CROUCH, action, BotActCrouch),
    TABLECALL(GTRAP_BOT_ACT_MOVE_UP, action, BotActMoveUp),
    TABLECALL(GTRAP_BOT_ACT_MOVE_DOWN, action, BotActMoveDown),
    TABLECALL(GTRAP_BOT_ACT_MOVE_FORWARD, action, BotActMoveForward),
    TABLECALL(GTRAP_BOT_ACT_MOVE_BACK, action, BotActMoveBack),
    TABLECALL(GTRAP_BOT_ACT_MOVE_LEFT, action, BotActMoveLeft),
    TABLECALL(GTRAP_BOT_ACT_MOVE_RIGHT, action, BotActMoveRight),
    TABLECALL(GTRAP_BOT_ACT_SELECT_WEAPON, action, BotActSelectWeapon),
    TABLECALL(GTRAP_BOT_ACT_JUMP, action, BotActJump),
    TABLECALL(GTRAP_BOT_ACT_DELAYED_JUMP, action, BotActDelayedJump),
    TABLECALL(GTRAP_BOT_ACT_MOVE, action, BotActMove),
    TABLECALL(GTRAP_BOT_ACT_VIEW, action, BotActView),
    TABLECALL(GTRAP_BOT_ACT_FINISH_FRAME, action, BotActFinishFrame),
    TABLECALL(GTRAP_BOT_ACT_FETCH_FRAME, action, BotActFetchFrame),
    TABLECALL(GTRAP_BOT_ACT_CLEAR_FRAME, action, BotActClearFrame),

    TABLECALL(GTRAP_BOT_ACQUIRE_CHARACTER, ai, BotAcquireCharacter),
    TABLECALL(GTRAP_BOT_RELEASE_CHARACTER, ai, BotReleaseCharacter),
    TABLECALL(GTRAP_BOT_GET_CHARACTERISTIC_FLOAT, ai, BotGetCharacteristicFloat),
    TABLECALL(GTRAP_BOT_CLAMP_CHARACTERISTIC_FLOAT, ai, BotClampCharacteristicFloat),
    TABLECALL(GTRAP_BOT_GET_CHARACTERISTIC_INT, ai, BotGetCharacteristicInt),
    TABLECALL(GTRAP_BOT_CLAMP_CHARACTERISTIC_INT, ai, BotClampCharacteristicInt),
    TABLECALL(GTRAP_BOT_COPY_CHARACTERISTIC_STRING, ai, BotCopyCharacteristicString),
    TABLECALL(GTRAP_BOT_NEW_CHAT_STATE, ai, BotNewChatState),
    TABLECALL(GTRAP_BOT_DELETE_CHAT_STATE, ai, BotDeleteChatState),
    TABLECALL(GTRAP_BOT_ADD_CONSOLE_MESSAGE, ai, BotAddConsoleMessage),
    TABLECALL(GTRAP_BOT_DROP_CONSOLE_MESSAGE, ai, BotDropConsoleMessage),
    TABLECALL(GTRAP_BOT_PEEK_CONSOLE_MESSAGE, ai, BotPeekConsoleMessage),
    TABLECALL(GTRAP_BOT_COUNT_CONSOLE_MESSAGES, ai, BotCountConsoleMessages),
    TABLECALL(GTRAP_BOT_COMPOSE_INITIAL_CHAT, ai, BotComposeInitialChat),
    TABLECALL(GTRAP_BOT_COMPOSE_REPLY_CHAT, ai, BotComposeReplyChat),
    TABLECALL(GTRAP_BOT_PENDING_CHAT_LENGTH, ai, BotPendingChatLength),
    TABLECALL(GTRAP_BOT_SEND_PENDING_CHAT, ai, BotSendPendingChat),
    TABLECALL(GTRAP_BOT_SUBSTRING_INDEX, ai, BotSubstringIndex),
    TABLECALL(GTRAP_BOT_MATCH_AGAINST_TEMPLATES, ai, BotMatchAgainstTemplates),
    TABLECALL(GTRAP_BOT_MATCH_VARIABLE, ai, BotMatchVariable),
    TABLECALL(GTRAP_BOT_COLLAPSE_WHITE_SPACE, ai, BotCollapseWhiteSpace),
    TABLECALL(GTRAP_BOT_SUBSTITUTE_SYNONYMS, ai, BotSubstituteSynonyms),
    TABLECALL(GTRAP_BOT_ATTACH_CHAT_FILE, ai, BotAttachChatFile),
    TABLECALL(GTRAP_BOT_ASSIGN_CHAT_GENDER, ai, BotAssignChatGender),
    TABLECALL(GTRAP_BOT_ASSIGN_CHAT_NAME, ai, BotAssignChatName),
    TABLECALL(GTRAP_BOT_CLEAR_GOAL_STATE, ai, BotClearGoalState),
    TABLECALL(GTRAP_BOT_AVOID_LIST_CLEAR, ai, BotAvoidListClear),
    TABLECALL(GTRAP_BOT_GOAL_STACK_PUSH, ai, BotGoalStackPush),
    TABLECALL(GTRAP_BOT_GOAL_STACK_POP, ai, BotGoalStackPop),
    TABLECALL(GTRAP_BOT_GOAL_STACK_CLEAR, ai, BotGoalStackClear),
    TABLECALL(GTRAP_BOT_AVOID_LIST_LOG, ai, BotAvoidListLog),
    TABLECALL(GTRAP_BOT_GOAL_STACK_LOG, ai, BotGoalStackLog),
    TABLECALL(GTRAP_BOT_LEVEL_ITEM_NAME, ai, BotLevelItemName),
    TABLECALL(GTRAP_BOT_GOAL_STACK_TOP, ai, BotGoalStackTop),
    TABLECALL(GTRAP_BOT_GOAL_STACK_SECOND, ai, BotGoalStackSecond),
    TABLECALL(GTRAP_BOT_PICK_LONG_TERM_ITEM_GOAL, ai, BotPickLongTermItemGoal),
    TABLECALL(GTRAP_BOT_PICK_NEARBY_ITEM_GOAL, ai, BotPickNearbyItemGoal),
    TABLECALL(GTRAP_BOT_OVERLAPS_GOAL, ai, BotOverlapsGoal),
    TABLECALL(GTRAP_BOT_ITEM_GOAL_SEEN_EMPTY, ai, BotItemGoalSeenEmpty),
    TABLECALL(GTRAP_BOT_FIND_LEVEL_ITEM_GOAL, ai, BotFindLevelItemGoal),
    TABLECALL(GTRAP_BOT_AVOID_LIST_TIME_LEFT, ai, BotAvoidListTimeLeft),
    TABLECALL(GTRAP_BOT_BUILD_LEVEL_ITEMS, ai, BotBuildLevelItems),
    TABLECALL(GTRAP_BOT_REFRESH_ENTITY_ITEMS, ai, BotRefreshEntityItems),
    TABLECALL(GTRAP_BOT_READ_ITEM_WEIGHTS, ai, BotReadItemWeights),
    TABLECALL(GTRAP_BOT_DROP_ITEM_WEIGHTS, ai, BotDropItemWeights),
    TABLECALL(GTRAP_BOT_SAVE_ITEM_WEIGHTS, ai, BotSaveItemWeights),
    TABLECALL(GTRAP_BOT_NEW_GOAL_STATE, ai, BotNewGoalState),
    TABLECALL(GTRAP_BOT_DELETE_GOAL_STATE, ai, BotDeleteGoalState),
    TABLECALL(GTRAP_BOT_CLEAR_MOVE_STATE, ai, BotClearMoveState),
    TABLECALL(GTRAP_BOT_TRAVEL_TOWARD_GOAL, ai, BotTravelTowardGoal),
    TABLECALL(GTRAP_BOT_HEAD_IN_DIRECTION, ai, BotHeadInDirection),
    TABLECALL(GTRAP_BOT_CLEAR_AVOID_REACHES, ai, BotClearAvoidReaches),
    TABLECALL(GTRAP_BOT_CLEAR_LAST_AVOID_REACH, ai, BotClearLastAvoidReach),
    TABLECALL(GTRAP_BOT_LOCATE_ROUTING_AREA, ai, BotLocateRoutingArea),
    TABLECALL(GTRAP_BOT_FIND_LOOK_AHEAD_POINT, ai, BotFindLookAheadPoint),
    TABLECALL(GTRAP_BOT_NEW_MOVE_STATE, ai, BotNewMoveState),
    TABLECALL(GTRAP_BOT_DELETE_MOVE_STATE, ai, BotDeleteMoveState),
    TABLECALL(GTRAP_BOT_SYNC_MOVE_STATE, ai, BotSyncMoveState),
    TABLECALL(GTRAP_BOT_PICK_FIGHT_WEAPON, ai, BotPickFightWeapon),
    TABLECALL(GTRAP_BOT_COPY_WEAPON_INFO, ai, BotCopyWeaponInfo),
    TABLECALL(GTRAP_BOT_READ_WEAPON_WEIGHTS, ai, BotReadWeaponWeights),
    TABLECALL(GTRAP_BOT_NEW_WEAPON_STATE, ai, BotNewWeaponState),
    TABLECALL(GTRAP_BOT_DELETE_WEAPON_STATE, ai, BotDeleteWeaponState),
    TABLECALL(GTRAP_BOT_CLEAR_WEAPON_STATE, ai, BotClearWeaponState),
    TABLECALL(GTRAP_GENETIC_PARENTS_AND_CHILD_SELECTION, ai, GeneticParentsAndChildSelection),
    TABLECALL(GTRAP_BOT_INTERBREED_ITEM_WEIGHTS, ai, BotInterbreedItemWeights),
    TABLECALL(GTRAP_BOT_MUTATE_ITEM_WEIGHTS, ai, BotMutateItemWeights),
    TABLECALL(GTRAP_BOT_NTH_CAMP_SPOT_GOAL, ai, BotNthCampSpotGoal),
    TABLECALL(GTRAP_BOT_FIND_MAP_LOCATION_GOAL, ai, BotFindMapLocationGoal),
    TABLECALL(GTRAP_BOT_COUNT_INITIAL_CHATS, ai, BotCountInitialChats),
    TABLECALL(GTRAP_BOT_TAKE_PENDING_CHAT, ai, BotTakePendingChat),
    TABLECALL(GTRAP_BOT_AVOID_LIST_REMOVE, ai, BotAvoidListRemove),
    TABLECALL(GTRAP_BOT_FIND_ROUTE_POINT_VISIBLE_TO_GOAL, ai, BotFindRoutePointVisibleToGoal),
    TABLECALL(GTRAP_BOT_AVOID_LIST_SET, ai, BotAvoidListSet),
    TABLECALL(GTRAP_BOT_MARK_AVOID_SPOT, ai, BotMarkAvoidSpot),
    TABLECALL(GTRAP_AAS_FIND_DETOUR_GOALS, aas, AAS_FindDetourGoals),
    TABLECALL(GTRAP_AAS_WALK_ROUTE, aas, AAS_WalkRoute),
    TABLECALL(GTRAP_AAS_REACH_AREA_INDEX_OF_POINT, aas, AAS_ReachAreaIndexOfPoint),
    TOPCALL(GTRAP_PRECOMP_OPEN_SOURCE_HANDLE, Precomp_OpenSourceHandle),
    TOPCALL(GTRAP_PRECOMP_CLOSE_SOURCE_HANDLE, Precomp_CloseSourceHandle),
    TOPCALL(GTRAP_PRECOMP_READ_HANDLE_TOKEN, Precomp_ReadHandleToken),
    TOPCALL(GTRAP_PRECOMP_HANDLE_FILE_AND_LINE, Precomp_HandleFileAndLine),
};

#undef TOPCALL
#undef TABLECALL

}  // namespace

// Writes the number of rows through count, which must not be null, and returns the table itself.
// The count is worked out from the array, so adding a row needs no second edit. The table is
// static and constant: the caller neither frees nor changes it.
const gamecall_t* svcall::BotCalls(int* count) {
  *count = static_cast<int>(sizeof(botCalls) / sizeof(botCalls[0]));
  return botCalls;
}
