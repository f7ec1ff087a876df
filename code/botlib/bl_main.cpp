// The library's entry point and its top-level operations: binding to the host, set-up and
// shutdown in their fixed orders, library variables for the host, the frame start, the map
// load and the entity update.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "botlib/bl_log.h"
#include "botlib/bl_precomp.h"
#include "common/files/files.h"

// Binds the library to its host and runs its top-level operations. BotLibBindHost copies the
// host's callbacks into bl_host and hands back a function table, through which the host sets
// variables, initializes, loads a map and feeds frames and entity updates. bl_state.setup gates
// this: BotLibInitialize sets it to 1 after its last module step succeeds, and while it is 0
// shutdown, frames, map loads and entity updates return BOTLIB_ERR_NOT_SETUP. Variables can be set
// before that, which matters for homedir and gamedir, since initialization reads them to place the
// log.
botlib_host_t bl_host;
botlib_state_t bl_state;

static botlib_api_t bl_api;

void BotLib_Print(int level, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign that came in with an argument is not
  // read as a format again. Text past 2047 characters is cut.
  bl_host.Print(level, "%s", text);
}

int BotLib_CheckSetup(const char* name) {
  if (!bl_state.setup) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "%s: bot library used before being setup\n", name);
    return 0;
  }
  return 1;
}

int BotLib_ValidClientNumber(int number, const char* name) {
  // With maxClients at 128 the valid numbers are 0 to 127. While the limit is still 0, before
  // set-up, each number is refused.
  if (number < 0 || number >= bl_state.maxClients) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "%s: invalid client number %d, [0, %d]\n", name, number,
                 bl_state.maxClients - 1);
    return 0;
  }
  return 1;
}

int BotLib_ValidEntityNumber(int number, const char* name) {
  if (number < 0 || number >= bl_state.maxEntities) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "%s: invalid entity number %d, [0, %d]\n", name, number,
                 bl_state.maxEntities - 1);
    return 0;
  }
  return 1;
}

int BotLib_ClockMsec() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The sum is made in 64 bits and then narrowed to int; 12 s and 345678901 ns give 12345. The
  // clock is monotonic, so it measures elapsed time and not the time of day.
  return static_cast<int>(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

// The log lives in <homedir>/<gamedir>/botlib.log, or <homedir>/basekv/ without a game
// folder, or in the working folder without a home. The game folder must be one plain folder
// name: the log is opened with the C runtime, past the file system's own path checks.
static void OpenLibraryLog() {
  const char* home = BotLibVar_String("homedir");
  const char* game = BotLibVar_String("gamedir");
  char path[256];
  int length;
  if (!home[0]) {
    length = snprintf(path, sizeof(path), "botlib.log");
  } else if (game[0]) {
    if (!FS_IsPlainName(game)) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "bot log not opened: gamedir \"%s\" is not a plain folder name\n",
                   game);
      return;
    }
    length = snprintf(path, sizeof(path), "%s/%s/botlib.log", home, game);
  } else {
    length = snprintf(path, sizeof(path), "%s/basekv/botlib.log", home);
  }
  // snprintf returns the length the whole path needs, so 256 or more means it was cut. A cut path
  // would name some other file, so the log stays closed instead.
  if (length < 0 || length >= static_cast<int>(sizeof(path))) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "bot log not opened: the path under %s is too long\n", home);
    return;
  }
  BotLog_Open(path);
}

static int BotLibInitialize() {
  bl_state.developer = static_cast<int>(BotLibVar_Value("bot_developer"));
  // Cleared before the module steps, so a step that fails leaves setup at 0 and the gated
  // operations refused. Both limits are then filled in before the first step runs.
  bl_state.setup = 0;
  bl_state.maxEntities = 0;
  bl_state.maxClients = 0;
  bl_state.logTime = 0;
  OpenLibraryLog();
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "------- BotLib Initialization -------\n");
  bl_state.maxClients = static_cast<int>(BotLibVar_RegisterValue("maxclients", "128"));
  bl_state.maxEntities = static_cast<int>(BotLibVar_RegisterValue("maxentities", "1024"));

  int (*const steps[])() = {AAS_InitWorld,       BotInitActionModule, BotInitWeaponModule,
                            BotInitGoalModule,   BotInitChatModule,   BotInitMoveModule};
  // The steps run in table order. The first nonzero code ends the set-up and goes back to the host
  // unchanged.
  for (int (*step)() : steps) {
    if (const int code = step()) {
      return code;
    }
  }
  bl_state.setup = 1;
  return 0;
}

static int BotLibShutdown() {
  if (!BotLib_CheckSetup("BotLibShutdown")) {
    return BOTLIB_ERR_NOT_SETUP;
  }
  // The modules exit while the library variables, the global defines and the log still exist;
  // those go afterwards, the log last of them. A second shutdown is refused because setup is 0 by
  // then.
  BotExitChatModule();
  BotExitMoveModule();
  BotExitGoalModule();
  BotExitWeaponModule();
  BotExitWeightModule();
  BotExitCharacterModule();
  AAS_ExitWorld();
  BotExitActionModule();
  BotLibVar_FreeAll();
  Precomp_RemoveAllGlobalDefines();
  BotLog_Shutdown();
  bl_state.setup = 0;
  Precomp_CheckOpenSourceHandles();
  return 0;
}

static int BotLibSetVariable(const char* name, const char* value) {
  BotLibVar_Set(name, value);
  return 0;
}

static int BotLibReadVariable(const char* name, char* buffer, int size) {
  if (size <= 0) {
    return 0;
  }
  const char* value = BotLibVar_String(name);
  // One byte is kept for the terminator: with size 4 the value "hello" is returned as "hel". A
  // size of 0 or less has no room even for that, so the buffer is left untouched.
  const size_t length = std::min(strlen(value), static_cast<size_t>(size - 1));
  memcpy(buffer, value, length);
  buffer[length] = '\0';
  return 0;
}

static int BotStartFrame(float time) {
  if (!BotLib_CheckSetup("BotStartFrame")) {
    return BOTLIB_ERR_NOT_SETUP;
  }
  return AAS_BeginFrame(time);
}

static int BotLoadMap(const char* map) {
  if (!BotLib_CheckSetup("BotLoadMap")) {
    return BOTLIB_ERR_NOT_SETUP;
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "------------ Map Loading ------------\n");
  if (const int code = AAS_LoadLevel(map)) {
    return code;
  }
  // Items and brush models are worked out from the loaded level, so a nonzero code from
  // AAS_LoadLevel returns before them.
  BotBuildLevelItems();
  BotClassifyBrushModels();
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "-------------------------------------\n");
  return 0;
}

static int BotUpdateEntity(int entity, const bot_entupdate_t* update) {
  if (!BotLib_CheckSetup("BotUpdateEntity")) {
    return BOTLIB_ERR_NOT_SETUP;
  }
  if (!BotLib_ValidEntityNumber(entity, "BotUpdateEntity")) {
    return BOTLIB_ERR_BAD_ENTITY;
  }
  return AAS_UpdateEntity(entity, update);
}

static int BotLibTest(int, const char*, const float*, const float*) { return 0; }

botlib_api_t* BotLibBindHost(int version, const botlib_host_t* host) {
  // Copied before the version test because the mismatch message itself is printed through bl_host.
  // As the structure is copied, the host need not keep its own one alive.
  bl_host = *host;
  memset(&bl_api, 0, sizeof(bl_api));
  if (version != BOTLIB_API_VERSION) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n",
                 BOTLIB_API_VERSION, version);
    return nullptr;
  }
  BotLib_FillAASTable(&bl_api.aas);
  BotLib_FillActionTable(&bl_api.action);
  BotLib_FillAITable(&bl_api.ai);
  bl_api.BotLibInitialize = BotLibInitialize;
  bl_api.BotLibShutdown = BotLibShutdown;
  bl_api.BotLibSetVariable = BotLibSetVariable;
  bl_api.BotLibReadVariable = BotLibReadVariable;
  bl_api.Precomp_AddGlobalDefine = Precomp_AddGlobalDefine;
  bl_api.Precomp_OpenSourceHandle = Precomp_OpenSourceHandle;
  bl_api.Precomp_CloseSourceHandle = Precomp_CloseSourceHandle;
  bl_api.Precomp_ReadHandleToken = Precomp_ReadHandleToken;
  bl_api.Precomp_HandleFileAndLine = Precomp_HandleFileAndLine;
  bl_api.BotStartFrame = BotStartFrame;
  bl_api.BotLoadMap = BotLoadMap;
  bl_api.BotUpdateEntity = BotUpdateEntity;
  bl_api.BotLibTest = BotLibTest;
  // The table is a static object: the caller must not free it, and a later bind clears and refills
  // the same one.
  return &bl_api;
}
