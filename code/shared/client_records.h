/* What the client shares with its two modules besides the renderer's records: the
   connection states, the key catcher bits and the game state of configuration strings.
   C11 and C++ alike; fixed-width fields only. */
#ifndef SHARED_CLIENT_RECORDS_H
#define SHARED_CLIENT_RECORDS_H

#include "base.h"

/* The client's connection state; the UI module receives the number. 2 is never entered. */
enum {
  CLST_UNINITIALIZED = 0,
  CLST_DISCONNECTED = 1,
  CLST_CONNECTING = 3,  /* asking for a challenge */
  CLST_CHALLENGING = 4, /* sending the connect request */
  CLST_CONNECTED = 5,   /* channel open, waiting for the game state or downloading */
  CLST_LOADING = 6,     /* the client-game module is being loaded */
  CLST_PRIMED = 7,      /* waiting for the first active snapshot */
  CLST_ACTIVE = 8,
  CLST_CINEMATIC = 9
};

/* Who takes the keys. */
enum { CATCH_CONSOLE = 1, CATCH_UI = 2, CATCH_CHAT = 4, CATCH_CGAME = 8 };

/* Snapshot flag bits. */
enum { SNAPF_RATE_HELD = 1, SNAPF_NOT_ACTIVE = 2, SNAPF_SERVER_GENERATION = 4 };

enum {
  MAX_CONFIGSTRINGS = 1024,
  MAX_GAMESTATE_CHARS = 16000,
  CFGSTR_SERVERINFO = 0,
  CFGSTR_SYSTEMINFO = 1
};

/* Every configuration string, packed back to back. Offset 0 holds an empty string, so an
   offset of 0 means empty. */
typedef struct gamestate_t {
  int32_t textOffsets[MAX_CONFIGSTRINGS];
  char packedText[MAX_GAMESTATE_CHARS];
  int32_t textUsed; /* characters in use, at least 1 */
} gamestate_t;
SHARED_ASSERT(sizeof(gamestate_t) == 20100, "gamestate_t is copied to the client-game module");
SHARED_ASSERT(offsetof(gamestate_t, textUsed) == 20096, "gamestate_t layout");

#endif
