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

static intptr_t Run(int command, const intptr_t* arguments) {
  switch (command) {
    case GAME_INIT:
      Init((int)arguments[0], (int)arguments[1], (int)arguments[2]);
      return 0;
    case GAME_SHUTDOWN:
      Shutdown((int)arguments[0]);
      return 0;
    case GAME_CLIENT_CONNECT:
      return (intptr_t) "This demo game has no rules for players yet.";
    case GAME_RUN_FRAME:
      return (int)arguments[0] - levelStartTime;
    default:
      return 0;
  }
}

YVM_MAIN(Run)
