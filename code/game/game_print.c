/* The server-game module's print. */
#include "game_local.h"

void Game_Printf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  Game_FormatV(text, sizeof(text), format, args);
  va_end(args);
  trap_Print(text);
}

void Game_Broadcast(const char* format, ...) {
  char text[1000];
  va_list args;
  va_start(args, format);
  Game_FormatV(text, sizeof(text), format, args);
  va_end(args);
  char command[1024];
  Game_Format(command, sizeof(command), "print \"%s\"", text);
  trap_ServerCommand(-1, command);
}
