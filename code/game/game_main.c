/* The game module's entry point. Until the server hosts a game, it starts and stops, refuses
   players and lets every other call pass. */
#include "game_local.h"

static int levelStartTime;
static int running;

static void Init(int levelTime, int randomSeed, int restart) {
  levelStartTime = levelTime;
  running = 1;
  Game_Printf("------- yagame: demo rules -------\n");
  Game_Printf("level time %d, seed %x%s\n", levelTime, randomSeed, restart ? ", restarted" : "");
}

static void Shutdown(int restart) {
  if (running) Game_Printf("yagame: shut down%s\n", restart ? " for a restart" : "");
  running = 0;
}

YVM_ENTRY intptr_t vmMain(int command, intptr_t arg0, intptr_t arg1, intptr_t arg2, intptr_t arg3, intptr_t arg4,
                          intptr_t arg5, intptr_t arg6, intptr_t arg7, intptr_t arg8, intptr_t arg9) {
  (void)arg3; (void)arg4; (void)arg5; (void)arg6; (void)arg7; (void)arg8; (void)arg9;
  switch (command) {
    case GAME_INIT:
      Init((int)arg0, (int)arg1, (int)arg2);
      return 0;
    case GAME_SHUTDOWN:
      Shutdown((int)arg0);
      return 0;
    case GAME_CLIENT_CONNECT:
      return (intptr_t) "This demo game has no rules for players yet.";
    case GAME_RUN_FRAME:
      return (int)arg0 - levelStartTime;
    default:
      return 0;
  }
}
