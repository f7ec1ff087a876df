// The recording bot library (see fake_botlib.h).
#include "fake_botlib.h"

#include <bit>
#include <type_traits>

namespace svtest {

namespace {

// Indexed by a slot's id. Reset fills an entry together with the slot itself, so a recorder
// reached through the table finds its name here.
const char* slotNames[134];

// Turns one argument into a word that a test can compare. A pointer is kept as its address only,
// so what it pointed at may have changed or gone by the time the test looks.
template <class T>
intptr_t Word(T value) {
  // A plain cast would lose the fraction, so the bits are kept instead: 1.0f becomes 0x3F800000,
  // which is 1065353216. Going through int32_t sign-extends, so a negative float gives a negative
  // word on 64-bit targets.
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<int32_t>(value);
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<intptr_t>(value);
  } else {
    return static_cast<intptr_t>(value);
  }
}

// Left undefined, so a slot whose type is not a plain function pointer fails to compile instead of
// going unrecorded.
template <int Id, class Fn>
struct Recorder;

// A function pointer carries no state, so the id is part of the type: each slot gets its own Run,
// which knows its name and result even where two slots share a signature.
template <int Id, class R, class... P>
struct Recorder<Id, R (*)(P...)> {
  static R Run(P... args) {
    // The fold below runs from left to right, so words[0] is the first argument; an operation
    // without arguments leaves words empty.
    BotCall call;
    call.name = slotNames[Id];
    (call.words.push_back(Word(args)), ...);
    Fake().calls.push_back(call);
    // The float case has to come before the general one, which would also compile for float and
    // return 1000 plus the id. Distinct integer results let a test tell which operation's answer
    // was passed on.
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_same_v<R, float>) {
      return kFakeFloatResult;
    } else {
      return static_cast<R>(1000 + Id);
    }
  }
};

// Written by hand and not as a Recorder because the test chooses the answer through setupResult.
// The call is still recorded, with no words.
int InitializeLibrary() {
  Fake().calls.push_back({"BotLibInitialize", {}});
  return Fake().setupResult;
}

int ShutdownLibrary() {
  Fake().calls.push_back({"BotLibShutdown", {}});
  return Fake().shutdownResult;
}

}  // namespace

// The one instance, built on first use. The slots are plain functions without an object, so they
// reach the record through here. Its table stays empty until Reset is called.
FakeBotLibrary& Fake() {
  static FakeBotLibrary fake;
  return fake;
}

// Needs a local constant named base where it is used. The counter moves on at each expansion, so
// its value is stored in id once and then used for both the name and the recorder. decltype gives
// the recorder the slot's own signature.
#define FAKE(slot)                                                            \
  do {                                                                        \
    constexpr int id = __COUNTER__ - base;                                    \
    slotNames[id] = #slot;                                                    \
    api.slot = &Recorder<id, decltype(api.slot)>::Run;                        \
  } while (0)
// The same for a slot inside a nested table; the recorded name is the slot's alone, without the
// table.
#define FAKE_IN(table, slot)                                                  \
  do {                                                                        \
    constexpr int id = __COUNTER__ - base;                                    \
    slotNames[id] = #slot;                                                    \
    api.table.slot = &Recorder<id, decltype(api.table.slot)>::Run;            \
  } while (0)

// Renews the table, the names and the list of calls only. The host, boundVersion, setupResult,
// shutdownResult and refuse keep their values, so a test that changed them has to set them back
// itself.
void FakeBotLibrary::Reset() {
  // This use of the counter takes one value, hence the + 1: the next expansion yields base itself
  // and so id 0. Ids are fixed at compile time, so a second Reset gives the same ones.
  constexpr int base = __COUNTER__ + 1;
  api = botlib_api_t{};
  // The order of these lines sets the ids and with them the integer results: this slot has id 0
  // and would answer 1000. A line inserted or moved shifts the results of those after it.
  FAKE_IN(aas, AAS_EntityInfo);
  FAKE_IN(aas, AAS_IsInitialized);
  FAKE_IN(aas, AAS_PresenceTypeBoundingBox);
  FAKE_IN(aas, AAS_CurrentTime);
  FAKE_IN(aas, AAS_PointAreaNum);
  FAKE_IN(aas, AAS_ReachAreaIndexOfPoint);
  FAKE_IN(aas, AAS_TraceAreas);
  FAKE_IN(aas, AAS_AreasInBox);
  FAKE_IN(aas, AAS_AreaInfo);
  FAKE_IN(aas, AAS_MapPointContents);
  FAKE_IN(aas, AAS_NextMapEntity);
  FAKE_IN(aas, AAS_MapEntityValue);
  FAKE_IN(aas, AAS_MapEntityVector);
  FAKE_IN(aas, AAS_MapEntityFloat);
  FAKE_IN(aas, AAS_MapEntityInt);
  FAKE_IN(aas, AAS_AreaReachability);
  FAKE_IN(aas, AAS_RouteTravelTime);
  FAKE_IN(aas, AAS_EnableRoutingArea);
  FAKE_IN(aas, AAS_WalkRoute);
  FAKE_IN(aas, AAS_FindDetourGoals);
  FAKE_IN(aas, AAS_InLiquid);
  FAKE_IN(aas, AAS_SimulateClientMove);
  // The 22 slots above took ids 0 to 21, so this one has id 22 and an integer result here would be
  // 1022.
  FAKE_IN(action, BotActCommand);
  FAKE_IN(action, BotActSayAll);
  FAKE_IN(action, BotActSayTeam);
  FAKE_IN(action, BotActAddFlags);
  FAKE_IN(action, BotActGesture);
  FAKE_IN(action, BotActTalk);
  FAKE_IN(action, BotActAttack);
  FAKE_IN(action, BotActUse);
  FAKE_IN(action, BotActRespawn);
  FAKE_IN(action, BotActMoveUp);
  FAKE_IN(action, BotActMoveDown);
  FAKE_IN(action, BotActMoveForward);
  FAKE_IN(action, BotActMoveBack);
  FAKE_IN(action, BotActMoveLeft);
  FAKE_IN(action, BotActMoveRight);
  FAKE_IN(action, BotActCrouch);
  FAKE_IN(action, BotActSelectWeapon);
  FAKE_IN(action, BotActJump);
  FAKE_IN(action, BotActDelayedJump);
  FAKE_IN(action, BotActMove);
  FAKE_IN(action, BotActView);
  FAKE_IN(action, BotActFinishFrame);
  FAKE_IN(action, BotActFetchFrame);
  FAKE_IN(action, BotActClearFrame);
  FAKE_IN(ai, BotAcquireCharacter);
  FAKE_IN(ai, BotReleaseCharacter);
  FAKE_IN(ai, BotGetCharacteristicFloat);
  FAKE_IN(ai, BotClampCharacteristicFloat);
  FAKE_IN(ai, BotGetCharacteristicInt);
  FAKE_IN(ai, BotClampCharacteristicInt);
  FAKE_IN(ai, BotCopyCharacteristicString);
  FAKE_IN(ai, BotNewChatState);
  FAKE_IN(ai, BotDeleteChatState);
  FAKE_IN(ai, BotAddConsoleMessage);
  FAKE_IN(ai, BotDropConsoleMessage);
  FAKE_IN(ai, BotPeekConsoleMessage);
  FAKE_IN(ai, BotCountConsoleMessages);
  FAKE_IN(ai, BotComposeInitialChat);
  FAKE_IN(ai, BotCountInitialChats);
  FAKE_IN(ai, BotComposeReplyChat);
  FAKE_IN(ai, BotPendingChatLength);
  FAKE_IN(ai, BotSendPendingChat);
  FAKE_IN(ai, BotTakePendingChat);
  FAKE_IN(ai, BotSubstringIndex);
  FAKE_IN(ai, BotMatchAgainstTemplates);
  FAKE_IN(ai, BotMatchVariable);
  FAKE_IN(ai, BotCollapseWhiteSpace);
  FAKE_IN(ai, BotSubstituteSynonyms);
  FAKE_IN(ai, BotAttachChatFile);
  FAKE_IN(ai, BotAssignChatGender);
  FAKE_IN(ai, BotAssignChatName);
  FAKE_IN(ai, BotClearGoalState);
  FAKE_IN(ai, BotAvoidListClear);
  FAKE_IN(ai, BotAvoidListRemove);
  FAKE_IN(ai, BotGoalStackPush);
  FAKE_IN(ai, BotGoalStackPop);
  FAKE_IN(ai, BotGoalStackClear);
  FAKE_IN(ai, BotAvoidListLog);
  FAKE_IN(ai, BotGoalStackLog);
  FAKE_IN(ai, BotLevelItemName);
  FAKE_IN(ai, BotGoalStackTop);
  FAKE_IN(ai, BotGoalStackSecond);
  FAKE_IN(ai, BotPickLongTermItemGoal);
  FAKE_IN(ai, BotPickNearbyItemGoal);
  FAKE_IN(ai, BotOverlapsGoal);
  FAKE_IN(ai, BotItemGoalSeenEmpty);
  FAKE_IN(ai, BotFindLevelItemGoal);
  FAKE_IN(ai, BotNthCampSpotGoal);
  FAKE_IN(ai, BotFindMapLocationGoal);
  FAKE_IN(ai, BotAvoidListTimeLeft);
  FAKE_IN(ai, BotAvoidListSet);
  FAKE_IN(ai, BotBuildLevelItems);
  FAKE_IN(ai, BotRefreshEntityItems);
  FAKE_IN(ai, BotReadItemWeights);
  FAKE_IN(ai, BotDropItemWeights);
  FAKE_IN(ai, BotInterbreedItemWeights);
  FAKE_IN(ai, BotSaveItemWeights);
  FAKE_IN(ai, BotMutateItemWeights);
  FAKE_IN(ai, BotNewGoalState);
  FAKE_IN(ai, BotDeleteGoalState);
  FAKE_IN(ai, BotClearMoveState);
  FAKE_IN(ai, BotTravelTowardGoal);
  FAKE_IN(ai, BotHeadInDirection);
  FAKE_IN(ai, BotClearAvoidReaches);
  FAKE_IN(ai, BotClearLastAvoidReach);
  FAKE_IN(ai, BotLocateRoutingArea);
  FAKE_IN(ai, BotFindLookAheadPoint);
  FAKE_IN(ai, BotFindRoutePointVisibleToGoal);
  FAKE_IN(ai, BotNewMoveState);
  FAKE_IN(ai, BotDeleteMoveState);
  FAKE_IN(ai, BotSyncMoveState);
  FAKE_IN(ai, BotMarkAvoidSpot);
  FAKE_IN(ai, BotPickFightWeapon);
  FAKE_IN(ai, BotCopyWeaponInfo);
  FAKE_IN(ai, BotReadWeaponWeights);
  FAKE_IN(ai, BotNewWeaponState);
  FAKE_IN(ai, BotDeleteWeaponState);
  FAKE_IN(ai, BotClearWeaponState);
  FAKE_IN(ai, GeneticParentsAndChildSelection);
  FAKE(BotLibSetVariable);
  FAKE(BotLibReadVariable);
  FAKE(Precomp_AddGlobalDefine);
  FAKE(Precomp_OpenSourceHandle);
  FAKE(Precomp_CloseSourceHandle);
  FAKE(Precomp_ReadHandleToken);
  FAKE(Precomp_HandleFileAndLine);
  FAKE(BotStartFrame);
  FAKE(BotLoadMap);
  FAKE(BotUpdateEntity);
  FAKE(BotLibTest);
  // Counts the expansions above: 22 + 24 + 75 + 11 = 132, with ids 0 to 131. Adding or removing a
  // line means changing this number too.
  static_assert(__COUNTER__ - base == 132, "every slot but set-up and shutdown is recorded");
  api.BotLibInitialize = InitializeLibrary;
  api.BotLibShutdown = ShutdownLibrary;
  calls.clear();
}

#undef FAKE
#undef FAKE_IN

// The version and a copy of the host table are kept even when the binding is refused, so a test
// can check them either way. The host must not be null. The result points into the shared
// instance, so a later Reset refills the same table that the caller holds.
botlib_api_t* FakeBotLibrary::Bind(int version, const botlib_host_t* host) {
  FakeBotLibrary& fake = Fake();
  fake.boundVersion = version;
  fake.host = *host;
  return fake.refuse ? nullptr : &fake.api;
}

}  // namespace svtest
