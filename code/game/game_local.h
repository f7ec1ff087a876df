/* The server-side game module of the demo game: what its files share. For now the module
   only answers the engine's entry calls; the game's rules arrive with the server. */
#ifndef GAME_LOCAL_H
#define GAME_LOCAL_H

#include <stdarg.h>
#include <stddef.h>

#include "game_api.h"
#include "game_format.h"
#include "yvm_module.h"

/* The engine services the module uses, by system-call number. */
YVM_SYSCALL_VOID(0, trap_Print, (const char* text), text)
YVM_SYSCALL_VOID(1, trap_Error, (const char* text), text)

/* game_print.c: printed through the engine, formatted as game_format.c does. */
void Game_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
