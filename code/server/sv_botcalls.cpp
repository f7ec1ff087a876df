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
#include "server/sv_botlib.h"
#include "server/sv_local.h"
#include "server/sv_syscall_args.h"

using namespace svcall;

namespace {

// Pointer arguments that name arrays or sized buffers: the byte length is elementSize times
// the value of argument countArg (or elementSize alone when countArg is 0).
struct lengthrule_t {
  int call;
  int arg;
  int elementSize;
  int countArg;
};
constexpr lengthrule_t lengthRules[] = {
    {203, 2, 1, 3},   // BotLibReadVariable buffer
    {301, 3, 4, 4},   // AAS_AreasInBox areas
    {308, 3, 4, 5},   // AAS_TraceAreas areas
    {308, 4, 12, 5},  // AAS_TraceAreas points
    {311, 3, 1, 4},   // AAS_MapEntityValue buffer
    {313, 3, 4, 0},   // AAS_MapEntityFloat: one float
    {506, 3, 1, 4},   // BotCopyCharacteristicString buffer
    {519, 3, 1, 4},   // BotMatchVariable buffer
    {532, 2, 1, 3},   // BotLevelItemName buffer
    {564, 2, 4, 1},   // GeneticParentsAndChildSelection rankings
    {570, 2, 1, 3},   // BotTakePendingChat buffer
    {575, 6, static_cast<int>(sizeof(aas_detourgoal_t)), 7},  // AAS_FindDetourGoals goals
};

const lengthrule_t* LengthRule(int call, int arg) {
  for (const lengthrule_t& rule : lengthRules) {
    if (rule.call == call && rule.arg == arg) {
      return &rule;
    }
  }
  return nullptr;
}

void* RuledRange(const intptr_t* args, int i, const lengthrule_t& rule, int alignment) {
  const int64_t count = rule.countArg ? Int(args, rule.countArg) : 1;
  if (count < 0) {
    BadArgument(rule.countArg, Com_TempFormat("is a negative count (%lld)", static_cast<long long>(count)));
  }
  return Range(args, i, count * rule.elementSize, true, alignment);
}

template <class T>
constexpr int AlignmentOf() {
  if constexpr (std::is_void_v<T>) {
    return 1;
  } else {
    return static_cast<int>(alignof(T));
  }
}

// One argument as the slot's parameter type P.
template <class P>
P Convert(const intptr_t* args, int i, int call) {
  if constexpr (std::is_same_v<P, float>) {
    return Float(args, i);
  } else if constexpr (std::is_integral_v<P> || std::is_enum_v<P>) {
    return static_cast<P>(Int(args, i));
  } else {
    static_assert(std::is_pointer_v<P>, "bot library slots take words, floats and pointers");
    using pointee_t = std::remove_cv_t<std::remove_pointer_t<P>>;
    constexpr int alignment = AlignmentOf<pointee_t>();
    if (const lengthrule_t* rule = LengthRule(call, i)) {
      return static_cast<P>(RuledRange(args, i, *rule, alignment));
    }
    if constexpr (std::is_same_v<pointee_t, char>) {
      // Texts, also the ones the library rewrites in place, end inside the image.
      return const_cast<P>(Text(args, i, true));
    } else if constexpr (std::is_same_v<pointee_t, float>) {
      return static_cast<P>(Vector(args, i, true));
    } else if constexpr (std::is_void_v<pointee_t>) {
      // A record whose size is the library's own: its start lies inside the image.
      return static_cast<P>(Range(args, i, 1, true));
    } else {
      return static_cast<P>(Range(args, i, static_cast<int64_t>(sizeof(pointee_t)), true, alignment));
    }
  }
}

template <class R, class... P, size_t... I>
intptr_t ForwardWith(R (*slot)(P...), const intptr_t* args, int call, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    slot(Convert<P>(args, static_cast<int>(I) + 1, call)...);
    return 0;
  } else if constexpr (std::is_same_v<R, float>) {
    return FloatResult(slot(Convert<P>(args, static_cast<int>(I) + 1, call)...));
  } else {
    return static_cast<intptr_t>(slot(Convert<P>(args, static_cast<int>(I) + 1, call)...));
  }
}

template <class R, class... P>
intptr_t Forward(R (*slot)(P...), const intptr_t* args, int call) {
  static_assert(sizeof...(P) <= 15, "a system call carries at most 15 arguments");
  if (!slot) {
    Com_RaiseError(ERRC_DROP, "%s: the bot library has no such operation", CallName());
  }
  return ForwardWith(slot, args, call, std::index_sequence_for<P...>{});
}

botlib_api_t* Library() {
  botlib_api_t* library = SV_BotLibrary();
  if (!library) {
    Com_RaiseError(ERRC_DROP, "%s: no bot library is loaded", CallName());
  }
  return library;
}

#define TOPCALL(number, slot) \
  {number, #slot, [](const intptr_t* a) -> intptr_t { return Forward(Library()->slot, a, number); }}
#define TABLECALL(number, table, slot) \
  {number, #slot, [](const intptr_t* a) -> intptr_t { return Forward(Library()->table.slot, a, number); }}

const gamecall_t botCalls[] = {
    TOPCALL(202, BotLibSetVariable),
    TOPCALL(203, BotLibReadVariable),
    TOPCALL(204, Precomp_AddGlobalDefine),
    TOPCALL(205, BotStartFrame),
    TOPCALL(206, BotLoadMap),
    TOPCALL(207, BotUpdateEntity),
    TOPCALL(208, BotLibTest),

    TABLECALL(300, aas, AAS_EnableRoutingArea),
    TABLECALL(301, aas, AAS_AreasInBox),
    TABLECALL(302, aas, AAS_AreaInfo),
    TABLECALL(303, aas, AAS_EntityInfo),
    TABLECALL(304, aas, AAS_IsInitialized),
    TABLECALL(305, aas, AAS_PresenceTypeBoundingBox),
    TABLECALL(306, aas, AAS_CurrentTime),
    TABLECALL(307, aas, AAS_PointAreaNum),
    TABLECALL(308, aas, AAS_TraceAreas),
    TABLECALL(309, aas, AAS_MapPointContents),
    TABLECALL(310, aas, AAS_NextMapEntity),
    TABLECALL(311, aas, AAS_MapEntityValue),
    TABLECALL(312, aas, AAS_MapEntityVector),
    TABLECALL(313, aas, AAS_MapEntityFloat),
    TABLECALL(314, aas, AAS_MapEntityInt),
    TABLECALL(315, aas, AAS_AreaReachability),
    TABLECALL(316, aas, AAS_RouteTravelTime),
    TABLECALL(317, aas, AAS_InLiquid),
    TABLECALL(318, aas, AAS_SimulateClientMove),

    TABLECALL(400, action, BotActSayAll),
    TABLECALL(401, action, BotActSayTeam),
    TABLECALL(402, action, BotActCommand),
    TABLECALL(403, action, BotActAddFlags),
    TABLECALL(404, action, BotActGesture),
    TABLECALL(405, action, BotActTalk),
    TABLECALL(406, action, BotActAttack),
    TABLECALL(407, action, BotActUse),
    TABLECALL(408, action, BotActRespawn),
    TABLECALL(409, action, BotActCrouch),
    TABLECALL(410, action, BotActMoveUp),
    TABLECALL(411, action, BotActMoveDown),
    TABLECALL(412, action, BotActMoveForward),
    TABLECALL(413, action, BotActMoveBack),
    TABLECALL(414, action, BotActMoveLeft),
    TABLECALL(415, action, BotActMoveRight),
    TABLECALL(416, action, BotActSelectWeapon),
    TABLECALL(417, action, BotActJump),
    TABLECALL(418, action, BotActDelayedJump),
    TABLECALL(419, action, BotActMove),
    TABLECALL(420, action, BotActView),
    TABLECALL(421, action, BotActFinishFrame),
    TABLECALL(422, action, BotActFetchFrame),
    TABLECALL(423, action, BotActClearFrame),

    TABLECALL(500, ai, BotAcquireCharacter),
    TABLECALL(501, ai, BotReleaseCharacter),
    TABLECALL(502, ai, BotGetCharacteristicFloat),
    TABLECALL(503, ai, BotClampCharacteristicFloat),
    TABLECALL(504, ai, BotGetCharacteristicInt),
    TABLECALL(505, ai, BotClampCharacteristicInt),
    TABLECALL(506, ai, BotCopyCharacteristicString),
    TABLECALL(507, ai, BotNewChatState),
    TABLECALL(508, ai, BotDeleteChatState),
    TABLECALL(509, ai, BotAddConsoleMessage),
    TABLECALL(510, ai, BotDropConsoleMessage),
    TABLECALL(511, ai, BotPeekConsoleMessage),
    TABLECALL(512, ai, BotCountConsoleMessages),
    TABLECALL(513, ai, BotComposeInitialChat),
    TABLECALL(514, ai, BotComposeReplyChat),
    TABLECALL(515, ai, BotPendingChatLength),
    TABLECALL(516, ai, BotSendPendingChat),
    TABLECALL(517, ai, BotSubstringIndex),
    TABLECALL(518, ai, BotMatchAgainstTemplates),
    TABLECALL(519, ai, BotMatchVariable),
    TABLECALL(520, ai, BotCollapseWhiteSpace),
    TABLECALL(521, ai, BotSubstituteSynonyms),
    TABLECALL(522, ai, BotAttachChatFile),
    TABLECALL(523, ai, BotAssignChatGender),
    TABLECALL(524, ai, BotAssignChatName),
    TABLECALL(525, ai, BotClearGoalState),
    TABLECALL(526, ai, BotAvoidListClear),
    TABLECALL(527, ai, BotGoalStackPush),
    TABLECALL(528, ai, BotGoalStackPop),
    TABLECALL(529, ai, BotGoalStackClear),
    TABLECALL(530, ai, BotAvoidListLog),
    TABLECALL(531, ai, BotGoalStackLog),
    TABLECALL(532, ai, BotLevelItemName),
    TABLECALL(533, ai, BotGoalStackTop),
    TABLECALL(534, ai, BotGoalStackSecond),
    TABLECALL(535, ai, BotPickLongTermItemGoal),
    TABLECALL(536, ai, BotPickNearbyItemGoal),
    TABLECALL(537, ai, BotOverlapsGoal),
    TABLECALL(538, ai, BotItemGoalSeenEmpty),
    TABLECALL(539, ai, BotFindLevelItemGoal),
    TABLECALL(540, ai, BotAvoidListTimeLeft),
    TABLECALL(541, ai, BotBuildLevelItems),
    TABLECALL(542, ai, BotRefreshEntityItems),
    TABLECALL(543, ai, BotReadItemWeights),
    TABLECALL(544, ai, BotDropItemWeights),
    TABLECALL(545, ai, BotSaveItemWeights),
    TABLECALL(546, ai, BotNewGoalState),
    TABLECALL(547, ai, BotDeleteGoalState),
    TABLECALL(548, ai, BotClearMoveState),
    TABLECALL(549, ai, BotTravelTowardGoal),
    TABLECALL(550, ai, BotHeadInDirection),
    TABLECALL(551, ai, BotClearAvoidReaches),
    TABLECALL(552, ai, BotClearLastAvoidReach),
    TABLECALL(553, ai, BotLocateRoutingArea),
    TABLECALL(554, ai, BotFindLookAheadPoint),
    TABLECALL(555, ai, BotNewMoveState),
    TABLECALL(556, ai, BotDeleteMoveState),
    TABLECALL(557, ai, BotSyncMoveState),
    TABLECALL(558, ai, BotPickFightWeapon),
    TABLECALL(559, ai, BotCopyWeaponInfo),
    TABLECALL(560, ai, BotReadWeaponWeights),
    TABLECALL(561, ai, BotNewWeaponState),
    TABLECALL(562, ai, BotDeleteWeaponState),
    TABLECALL(563, ai, BotClearWeaponState),
    TABLECALL(564, ai, GeneticParentsAndChildSelection),
    TABLECALL(565, ai, BotInterbreedItemWeights),
    TABLECALL(566, ai, BotMutateItemWeights),
    TABLECALL(567, ai, BotNthCampSpotGoal),
    TABLECALL(568, ai, BotFindMapLocationGoal),
    TABLECALL(569, ai, BotCountInitialChats),
    TABLECALL(570, ai, BotTakePendingChat),
    TABLECALL(571, ai, BotAvoidListRemove),
    TABLECALL(572, ai, BotFindRoutePointVisibleToGoal),
    TABLECALL(573, ai, BotAvoidListSet),
    TABLECALL(574, ai, BotMarkAvoidSpot),
    TABLECALL(575, aas, AAS_FindDetourGoals),
    TABLECALL(576, aas, AAS_WalkRoute),
    TABLECALL(577, aas, AAS_ReachAreaIndexOfPoint),
    TOPCALL(578, Precomp_OpenSourceHandle),
    TOPCALL(579, Precomp_CloseSourceHandle),
    TOPCALL(580, Precomp_ReadHandleToken),
    TOPCALL(581, Precomp_HandleFileAndLine),
};

#undef TOPCALL
#undef TABLECALL

}  // namespace

const gamecall_t* svcall::BotCalls(int* count) {
  *count = static_cast<int>(sizeof(botCalls) / sizeof(botCalls[0]));
  return botCalls;
}
