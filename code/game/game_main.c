/* The game module's entry point: start and stop, the frame, the engine's calls about
   clients, and the game's console commands. */
#include "game_local.h"

/* Run receives the engine's numbered calls and passes them to handlers that share the entity,
   player and level state defined here. GAME_INIT has to come first: it clears that state, gives
   the arrays to the engine and spawns the level. The frame call runs the doors, while players move
   on their think calls and bots get their commands in the AI frame. */
gentity_t g_entities[MAX_GAME_ENTITIES];
gplayer_t g_players[MAX_CLIENTS];
level_t level;

/* Lets Shutdown print its line only after an Init, and once. */
static int running;

/* Passes both struct sizes because the game's own fields follow the part the engine reads. The
   count is passed by value, so this must run again whenever entityCount grows. */
void Game_SetArrays(void) {
  trap_SetArrays(g_entities, level.entityCount, sizeof(gentity_t), g_players, sizeof(gplayer_t));
}

/* Takes the next index in order, the first after Init being 64. The slot is not cleared here; Init
   has done that. */
gentity_t* Game_SpawnEntity(void) {
  if (level.entityCount >= MAX_GAME_ENTITIES) {
    trap_Error("yagame: no free entity");
  }
  gentity_t* entity = &g_entities[level.entityCount];
  entity->head.sharedState.entityNum = level.entityCount;
  entity->head.ownerEntity = ENTNUM_NONE;
  level.entityCount++;
  Game_SetArrays();
  return entity;
}

static void Init(int levelTime, int randomSeed, int restart) {
  for (int i = 0; i < MAX_GAME_ENTITIES; i++) {
    gentity_t* entity = &g_entities[i];
    const gentity_t empty = {0};
    *entity = empty;
    entity->head.sharedState.entityNum = i;
    entity->head.ownerEntity = ENTNUM_NONE;
  }
  for (int i = 0; i < MAX_CLIENTS; i++) {
    const gplayer_t empty = {0};
    g_players[i] = empty;
  }
  const level_t fresh = {0};
  level = fresh;
  level.time = levelTime;
  level.startTime = levelTime;
  /* Reserves the first 64 entities, so that a client's number is also its entity index and level
     entities come after. */
  level.entityCount = MAX_CLIENTS;
  Game_SetArrays();
  running = 1;

  Game_Printf("------- yagame: demo rules -------\n");
  Game_Printf("level time %d, seed %x%s\n", levelTime, randomSeed, restart ? ", restarted" : "");
  trap_SetConfigstring(CS_GAME_NAME, "yagame demo");
  Spawn_LevelEntities();
  Game_Printf("%d spawn points, %d doors\n", level.spawnPointCount, level.doorCount);
  /* A failed setup is only reported, since Client_RunBots steers without the library. */
  if (trap_CvarInteger("bot_enable") && !Bot_Setup(restart)) {
    Game_Printf("yagame: bots walk without the bot library\n");
  }
}

static void Shutdown(int restart) {
  Bot_Shutdown(restart);
  if (running) Game_Printf("yagame: shut down%s\n", restart ? " for a restart" : "");
  running = 0;
}

static void RunFrame(int levelTime) {
  /* Set before the doors run, as their phases are timed in level time. */
  level.time = levelTime;
  Spawn_RunDoors();
}

/* Returns 1 if the command was the game's, even when it only printed the usage line, and 0
   otherwise. */
static int ConsoleCommand(void) {
  char command[64];
  command[0] = '\0';
  trap_Argument(0, command, sizeof(command));
  if (!Text_Compare(command, "addbot")) {
    char name[32];
    name[0] = '\0';
    trap_Argument(1, name, sizeof(name));
    if (!name[0]) {
      Game_Printf("usage: addbot <name>\n");
    } else if (Client_AddBot(name) < 0) {
      Game_Printf("addbot: the server is full\n");
    }
    return 1;
  }
  if (!Text_Compare(command, "players")) {
    for (int i = 0; i < MAX_CLIENTS; i++) {
      if (!g_players[i].connected) continue;
      const float* at = g_players[i].ps.origin;
      /* Cast to int because the formatter has no conversion for floats. */
      Game_Printf("%d %s%s at %d %d %d\n", i, g_players[i].name, g_players[i].isBot ? " (bot)" : "", (int)at[0],
                  (int)at[1], (int)at[2]);
    }
    return 1;
  }
  return 0;
}

static intptr_t Run(int command, const intptr_t* arguments) {
  /* Read before the switch, so the caller must supply at least one argument for every command. */
  const int a0 = (int)arguments[0];
  switch (command) {
    case GAME_INIT:
      Init(a0, (int)arguments[1], (int)arguments[2]);
      return 0;
    case GAME_SHUTDOWN:
      Shutdown(a0);
      return 0;
    case GAME_CLIENT_CONNECT:
      /* The result is 0 or the address of the refusal text, which is why Run returns intptr_t. */
      return (intptr_t)Client_Connect(a0, (int)arguments[1], (int)arguments[2]);
    case GAME_CLIENT_BEGIN:
      Client_Begin(a0);
      return 0;
    case GAME_CLIENT_USERINFO_CHANGED:
      Client_UserinfoChanged(a0);
      return 0;
    case GAME_CLIENT_DISCONNECT:
      Client_Disconnect(a0);
      return 0;
    case GAME_CLIENT_COMMAND:
      Client_Command(a0);
      return 0;
    case GAME_CLIENT_THINK:
      Client_Think(a0);
      return 0;
    case GAME_RUN_FRAME:
      RunFrame(a0);
      /* Milliseconds since Init: a level started at 5000 returns 200 at time 5200. */
      return level.time - level.startTime;
    case GAME_CONSOLE_COMMAND:
      return ConsoleCommand();
    case GAME_BOT_AI_FRAME:
      Bot_Frame(a0);
      Client_RunBots(a0);
      return 0;
    default:
      return 0;
  }
}

YVM_MAIN(Run)
