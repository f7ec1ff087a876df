/* Players and bots: connecting (a player needs a name), entering the world at a spawn point,
   leaving it, chat, and the moves each user command asks for. A bot is a player the game
   drives itself: it walks in circles and jumps now and then. */
#include "game_local.h"

/* Each client slot is one index into two arrays: g_players holds the name, flags and movement
   state, g_entities the box the engine links. Client_Connect fills in the player, then
   Client_Begin builds the entity from it, and Client_Disconnect frees both. Bots pass through the
   same two steps, after which Client_RunBots makes up a command for each one and hands it to the
   engine. */
#define BOT_TURN (65536 / 64) /* heading change of a bot per frame */
#define BOT_JUMP_EVERY 2000   /* milliseconds */

/* Static, because Client_Connect returns its address and the text must outlive that call. */
static const char noNameRefusal[] = "No name in your user info: set the name cvar to join this game.";

static void ReadName(int client, char* name, int size) {
  char userinfo[1024];
  userinfo[0] = '\0';
  trap_GetUserinfo(client, userinfo, sizeof(userinfo));
  Info_Value(userinfo, "name", name, size);
}

/* Returns 0 to accept, or the refusal text. Both refusals come before the first write, so a
   refused client leaves g_players as it was. */
const char* Client_Connect(int client, int firstTime, int isBot) {
  if (client < 0 || client >= MAX_CLIENTS) return "yagame: bad client number";
  char name[32];
  ReadName(client, name, sizeof(name));
  if (!name[0]) return noNameRefusal;
  gplayer_t* player = &g_players[client];
  player->connected = 1;
  player->isBot = isBot;
  Text_Copy(player->name, sizeof(player->name), name);
  /* Only the announcement depends on firstTime; the slot is filled in either way. */
  if (firstTime) {
    Game_Printf("%s connected\n", name);
    Game_Broadcast("%s connected\n", name);
  }
  return 0;
}

static const float* NextSpawnPoint(float* yaw) {
  static const float fallback[3] = {0, 0, 64};
  /* Also keeps the modulo below from dividing by zero. */
  if (!level.spawnPointCount) {
    *yaw = 0;
    return fallback;
  }
  /* Points are handed out in turn: with 3 of them, counts 0, 1, 2, 3 give points 0, 1, 2, 0. */
  const int i = level.nextSpawnPoint++ % level.spawnPointCount;
  *yaw = level.spawnYaws[i];
  return level.spawnPoints[i];
}

void Client_Begin(int client) {
  if (client < 0 || client >= MAX_CLIENTS) return;
  gentity_t* entity = &g_entities[client];
  gplayer_t* player = &g_players[client];
  /* Clearing also wipes the entityNum and ownerEntity that Init had set, so both are written again
     below. */
  const gentity_t empty = {0};
  *entity = empty;
  entity->kind = ENTITY_PLAYER;
  entity->client = client;
  Text_Copy(entity->name, sizeof(entity->name), player->name);
  gentityhead_t* head = &entity->head;
  head->sharedState.entityNum = client;
  head->sharedState.eType = ENTITY_PLAYER;
  head->sharedState.clientNum = client;
  head->ownerEntity = ENTNUM_NONE;
  head->serverFlags = player->isBot ? SVF_IS_BOT : 0;
  head->contentFlags = CONTENTS_BODY;
  /* The origin lies 24 above the box's bottom, so the fallback point at height 64 puts the feet at
     40. */
  const float mins[3] = {-15, -15, -24}, maxs[3] = {15, 15, 32};
  float yaw;
  const float* at = NextSpawnPoint(&yaw);
  for (int k = 0; k < 3; k++) {
    head->boundsMin[k] = mins[k];
    head->boundsMax[k] = maxs[k];
    head->position[k] = at[k];
    head->sharedState.origin[k] = at[k];
  }
  plrstate_t* ps = &player->ps;
  /* Only ps starts afresh; connected, isBot and name lie outside it and keep what Client_Connect
     stored. */
  const plrstate_t fresh = {0};
  *ps = fresh;
  ps->clientNum = client;
  ps->commandTime = level.time;
  ps->viewheight = 26;
  ps->viewangles[1] = yaw;
  ps->groundEntityNum = ENTNUM_NONE;
  for (int k = 0; k < 3; k++) ps->origin[k] = at[k];
  /* Degrees to 1/65536 of a turn: 90 becomes 16384. */
  player->botYaw = (int)(yaw * 65536.0f / 360.0f);
  trap_LinkEntity(head);
  Game_Printf("%s entered the game\n", player->name);
}

void Client_UserinfoChanged(int client) {
  if (client < 0 || client >= MAX_CLIENTS) return;
  char name[32];
  ReadName(client, name, sizeof(name));
  /* An empty name keeps the old one, where Client_Connect would refuse it. */
  if (name[0]) Text_Copy(g_players[client].name, sizeof(g_players[client].name), name);
}

void Client_Disconnect(int client) {
  if (client < 0 || client >= MAX_CLIENTS || !g_players[client].connected) return;
  gplayer_t* player = &g_players[client];
  Game_Printf("%s disconnected\n", player->name);
  Game_Broadcast("%s disconnected\n", player->name);
  trap_UnlinkEntity(&g_entities[client].head);
  /* With this kind, Client_Think and Client_RunBots pass over the slot until Client_Begin runs
     again. */
  g_entities[client].kind = ENTITY_FREE;
  player->connected = 0;
}

void Client_Command(int client) {
  if (client < 0 || client >= MAX_CLIENTS) return;
  char command[64];
  command[0] = '\0';
  trap_Argument(0, command, sizeof(command));
  if (!Text_Compare(command, "say")) {
    char text[900];
    int length = 0;
    const int count = trap_ArgumentCount();
    /* A word starts at length 897 at most, so its space still fits, and the inner loop stops at
       899, which leaves the last byte for the terminator. */
    for (int i = 1; i < count && length < (int)sizeof(text) - 2; i++) {
      char word[256];
      word[0] = '\0';
      trap_Argument(i, word, sizeof(word));
      if (i > 1) text[length++] = ' ';
      for (int j = 0; word[j] && length < (int)sizeof(text) - 1; j++) text[length++] = word[j];
    }
    text[length] = '\0';
    Game_Broadcast("%s: %s\n", g_players[client].name, text);
    return;
  }
  char reply[128];
  Game_Format(reply, sizeof(reply), "print \"unknown command %s\n\"", command);
  trap_ServerCommand(client, reply);
}

void Client_Think(int client) {
  if (client < 0 || client >= MAX_CLIENTS || g_entities[client].kind != ENTITY_PLAYER) return;
  usercommand_t command;
  trap_GetUsercmd(client, &command);
  Move_Player(&g_entities[client], &g_players[client], &command);
}

int Client_AddBot(const char* name) {
  const int client = trap_BotTakeClientSlot();
  if (client < 0) return -1;
  char userinfo[128];
  Game_Format(userinfo, sizeof(userinfo), "\\name\\%s", name);
  /* Must come before Client_Connect, which reads the name back out of this user info. */
  trap_SetUserinfo(client, userinfo);
  Client_Connect(client, 1, 1);
  Client_Begin(client);
  return client;
}

void Client_RunBots(int time) {
  for (int i = 0; i < MAX_CLIENTS; i++) {
    gplayer_t* player = &g_players[i];
    if (!player->connected || !player->isBot || g_entities[i].kind != ENTITY_PLAYER) continue;
    /* What the server says to the bot: read, and left unanswered. */
    char message[1024];
    while (trap_BotNextConsoleMessage(i, message, sizeof(message))) {
    }
    /* A step is 1024, so a circle takes 64 calls. The mask wraps 64512 + 1024 to 0 and brings a
       negative start into range: -16384 becomes 50176. */
    player->botYaw = (player->botYaw + BOT_TURN) & 0xFFFF;
    usercommand_t command = {0};
    command.cmdTime = time;
    command.aimAngles[1] = player->botYaw;
    command.moveForward = 127;
    /* Jump is held for the first 100 ms of every 2000: at 4000 to 4099, not at 4100. A window is
       used because frames need not land on an exact multiple. */
    command.moveUp = (time / 100) % (BOT_JUMP_EVERY / 100) == 0 ? 127 : 0;
    trap_BotUserCommand(i, &command);
  }
}
