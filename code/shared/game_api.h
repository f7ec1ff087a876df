/* The server-side game module's interface: the entry commands the engine calls it with (the
   command number, then the arguments listed). */
#ifndef SHARED_GAME_API_H
#define SHARED_GAME_API_H

#include "records.h"
#include "service_records.h"

enum gameentry_t {
  GAME_INIT = 0,                    /* level time, random seed, restart flag */
  GAME_SHUTDOWN = 1,                /* restart flag */
  GAME_CLIENT_CONNECT = 2,          /* client, first time, bot: 0 or a refusal text */
  GAME_CLIENT_BEGIN = 3,            /* client */
  GAME_CLIENT_USERINFO_CHANGED = 4, /* client */
  GAME_CLIENT_DISCONNECT = 5,       /* client */
  GAME_CLIENT_COMMAND = 6,          /* client; the command is in the tokenizer */
  GAME_CLIENT_THINK = 7,            /* client; the command is the slot's last user command */
  GAME_RUN_FRAME = 8,               /* level time */
  GAME_CONSOLE_COMMAND = 9,         /* non-zero when handled; the command is in the tokenizer */
  GAME_BOT_AI_FRAME = 10            /* time */
};

#endif
