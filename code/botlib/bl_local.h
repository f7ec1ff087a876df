// What every part of the bot library shares: the host table it was lent, the library state,
// printing through the host, the set-up and number checks, and the processor clock.
#pragma once

#include "botlib/botlib.h"
#include "common/shared.h"

// The library's copy of the host table; the library calls only this copy.
extern botlib_host_t bl_host;

struct botlib_state_t {
  int setup;  // 1 between a successful set-up and the shutdown
  int maxEntities;
  int maxClients;
  float logTime;  // shown by the stamped log lines
  int developer;  // bot_developer at set-up
};
extern botlib_state_t bl_state;

// Prints through the host at a level (text cut to 2047 characters).
void BotLib_Print(int level, const char* format, ...) PRINTF_LIKE(2, 3);

int BotLib_CheckSetup(const char* name);
int BotLib_ValidClientNumber(int number, const char* name);
int BotLib_ValidEntityNumber(int number, const char* name);

// Milliseconds of the monotonic clock.
int BotLib_ClockMsec();

// The bot AI's tables and module steps (set-up, shutdown, map load).
void BotLib_FillActionTable(botlib_action_api_t* action);
void BotLib_FillAITable(botlib_ai_api_t* ai);
int BotInitActionModule();
int BotInitWeaponModule();
int BotInitGoalModule();
int BotInitChatModule();
int BotInitMoveModule();
void BotExitChatModule();
void BotExitMoveModule();
void BotExitGoalModule();
void BotExitWeaponModule();
void BotExitWeightModule();
void BotExitCharacterModule();
void BotExitActionModule();
void BotBuildLevelItems();
void BotClassifyBrushModels();

// The navigation's library-level steps and its operation table.
void BotLib_FillAASTable(botlib_aas_api_t* aas);
int AAS_InitWorld();
void AAS_ExitWorld();
int AAS_LoadLevel(const char* map);
int AAS_BeginFrame(float time);
int AAS_UpdateEntity(int entity, const bot_entupdate_t* update);
