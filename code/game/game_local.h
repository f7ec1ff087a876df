/* The server-side game module of the demo game: what its files share. For now the module
   only answers the engine's entry calls; the game's rules arrive with the server. */
#ifndef GAME_LOCAL_H
#define GAME_LOCAL_H

#include <stdarg.h>
#include <stddef.h>

#include "yvm_module.h"

/* The engine's entry calls into the game module. */
enum {
  GAME_INIT = 0,               /* level time, random seed, restart flag */
  GAME_SHUTDOWN = 1,           /* restart flag */
  GAME_CLIENT_CONNECT = 2,     /* client, first time, bot: 0 or a refusal text */
  GAME_CLIENT_BEGIN = 3,
  GAME_CLIENT_USERINFO_CHANGED = 4,
  GAME_CLIENT_DISCONNECT = 5,
  GAME_CLIENT_COMMAND = 6,
  GAME_CLIENT_THINK = 7,
  GAME_RUN_FRAME = 8,          /* level time */
  GAME_CONSOLE_COMMAND = 9,    /* non-zero when handled */
  GAME_BOT_AI_FRAME = 10,
};

/* The engine services the module uses, by system-call number. */
YVM_SYSCALL_VOID(0, trap_Print, (const char* text), text)
YVM_SYSCALL_VOID(1, trap_Error, (const char* text), text)

/* game_print.c: formatted text (%d %i %u %x %c %s %%, with width and zero padding). */
int Game_FormatV(char* out, int size, const char* format, va_list args);
int Game_Format(char* out, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Game_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
