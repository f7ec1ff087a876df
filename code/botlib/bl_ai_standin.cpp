// Stand-ins for the bot AI (elementary actions, characters, chat, goals, movement, weapons,
// genetic selection) until it is built: every slot of the action and AI tables is filled
// with an operation that does nothing and answers zero, and the AI's set-up, shutdown and
// map-load steps succeed without doing anything.
#include "botlib/bl_local.h"

namespace {

template <class F>
struct Standin;

template <class R, class... Args>
struct Standin<R (*)(Args...)> {
  static R Call(Args...) { return R(); }
};

template <class F>
void Fill(F* slot) {
  *slot = Standin<F>::Call;
}

}  // namespace

void BotLib_FillActionTable(botlib_action_api_t* a) {
  Fill(&a->BotActCommand);
  Fill(&a->BotActSayAll);
  Fill(&a->BotActSayTeam);
  Fill(&a->BotActAddFlags);
  Fill(&a->BotActGesture);
  Fill(&a->BotActTalk);
  Fill(&a->BotActAttack);
  Fill(&a->BotActUse);
  Fill(&a->BotActRespawn);
  Fill(&a->BotActMoveUp);
  Fill(&a->BotActMoveDown);
  Fill(&a->BotActMoveForward);
  Fill(&a->BotActMoveBack);
  Fill(&a->BotActMoveLeft);
  Fill(&a->BotActMoveRight);
  Fill(&a->BotActCrouch);
  Fill(&a->BotActSelectWeapon);
  Fill(&a->BotActJump);
  Fill(&a->BotActDelayedJump);
  Fill(&a->BotActMove);
  Fill(&a->BotActView);
  Fill(&a->BotActFinishFrame);
  Fill(&a->BotActFetchFrame);
  Fill(&a->BotActClearFrame);
}

void BotLib_FillAITable(botlib_ai_api_t* ai) {
  Fill(&ai->BotAcquireCharacter);
  Fill(&ai->BotReleaseCharacter);
  Fill(&ai->BotGetCharacteristicFloat);
  Fill(&ai->BotClampCharacteristicFloat);
  Fill(&ai->BotGetCharacteristicInt);
  Fill(&ai->BotClampCharacteristicInt);
  Fill(&ai->BotCopyCharacteristicString);
  Fill(&ai->BotNewChatState);
  Fill(&ai->BotDeleteChatState);
  Fill(&ai->BotAddConsoleMessage);
  Fill(&ai->BotDropConsoleMessage);
  Fill(&ai->BotPeekConsoleMessage);
  Fill(&ai->BotCountConsoleMessages);
  Fill(&ai->BotComposeInitialChat);
  Fill(&ai->BotCountInitialChats);
  Fill(&ai->BotComposeReplyChat);
  Fill(&ai->BotPendingChatLength);
  Fill(&ai->BotSendPendingChat);
  Fill(&ai->BotTakePendingChat);
  Fill(&ai->BotSubstringIndex);
  Fill(&ai->BotMatchAgainstTemplates);
  Fill(&ai->BotMatchVariable);
  Fill(&ai->BotCollapseWhiteSpace);
  Fill(&ai->BotSubstituteSynonyms);
  Fill(&ai->BotAttachChatFile);
  Fill(&ai->BotAssignChatGender);
  Fill(&ai->BotAssignChatName);
  Fill(&ai->BotClearGoalState);
  Fill(&ai->BotAvoidListClear);
  Fill(&ai->BotAvoidListRemove);
  Fill(&ai->BotGoalStackPush);
  Fill(&ai->BotGoalStackPop);
  Fill(&ai->BotGoalStackClear);
  Fill(&ai->BotAvoidListLog);
  Fill(&ai->BotGoalStackLog);
  Fill(&ai->BotLevelItemName);
  Fill(&ai->BotGoalStackTop);
  Fill(&ai->BotGoalStackSecond);
  Fill(&ai->BotPickLongTermItemGoal);
  Fill(&ai->BotPickNearbyItemGoal);
  Fill(&ai->BotOverlapsGoal);
  Fill(&ai->BotItemGoalSeenEmpty);
  Fill(&ai->BotFindLevelItemGoal);
  Fill(&ai->BotNthCampSpotGoal);
  Fill(&ai->BotFindMapLocationGoal);
  Fill(&ai->BotAvoidListTimeLeft);
  Fill(&ai->BotAvoidListSet);
  Fill(&ai->BotBuildLevelItems);
  Fill(&ai->BotRefreshEntityItems);
  Fill(&ai->BotReadItemWeights);
  Fill(&ai->BotDropItemWeights);
  Fill(&ai->BotInterbreedItemWeights);
  Fill(&ai->BotSaveItemWeights);
  Fill(&ai->BotMutateItemWeights);
  Fill(&ai->BotNewGoalState);
  Fill(&ai->BotDeleteGoalState);
  Fill(&ai->BotClearMoveState);
  Fill(&ai->BotTravelTowardGoal);
  Fill(&ai->BotHeadInDirection);
  Fill(&ai->BotClearAvoidReaches);
  Fill(&ai->BotClearLastAvoidReach);
  Fill(&ai->BotLocateRoutingArea);
  Fill(&ai->BotFindLookAheadPoint);
  Fill(&ai->BotFindRoutePointVisibleToGoal);
  Fill(&ai->BotNewMoveState);
  Fill(&ai->BotDeleteMoveState);
  Fill(&ai->BotSyncMoveState);
  Fill(&ai->BotMarkAvoidSpot);
  Fill(&ai->BotPickFightWeapon);
  Fill(&ai->BotCopyWeaponInfo);
  Fill(&ai->BotReadWeaponWeights);
  Fill(&ai->BotNewWeaponState);
  Fill(&ai->BotDeleteWeaponState);
  Fill(&ai->BotClearWeaponState);
  Fill(&ai->GeneticParentsAndChildSelection);
}

int BotInitActionModule() { return 0; }
int BotInitWeaponModule() { return 0; }
int BotInitGoalModule() { return 0; }
int BotInitChatModule() { return 0; }
int BotInitMoveModule() { return 0; }
void BotExitChatModule() {}
void BotExitMoveModule() {}
void BotExitGoalModule() {}
void BotExitWeaponModule() {}
void BotExitWeightModule() {}
void BotExitCharacterModule() {}
void BotExitActionModule() {}
void BotBuildLevelItems() {}
void BotClassifyBrushModels() {}
