/* The server-game module's print. */
#include "game_local.h"

/* Formats messages and hands them to the engine: Game_Printf passes this function to Game_PrintV
   as its output, while Game_Broadcast wraps the text in a print command. */
static void Print(const char* text) { trap_Print(text); }

void Game_Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Game_PrintV(Print, format, args);
  va_end(args);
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
