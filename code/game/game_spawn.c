/* The level's entities, read from its entity text: the world, spawn points for players, and
   doors (inline models) that open and close on their own, opening the area portal they sit
   in while they are not shut. */
#include "game_local.h"

/* Turns the entity text into level state and then runs the doors. Spawn_LevelEntities collects
   each block's keys in one spawnkeys_t and dispatches on the classname, filling the spawn point
   arrays in level or setting up a door entity. Spawn_RunDoors then steps each door through closed,
   opening, open and closing, with phaseStartTime as the one clock behind both waiting and moving. */
#define DOOR_DEFAULT_SPEED 100 /* units a second */
#define DOOR_DEFAULT_WAIT 2    /* seconds at each end */
#define DOOR_DEFAULT_LIP 8     /* units of the door that stay in view when open */

/* Values stay as text until an entity uses them, and an empty field means the key was absent.
   Longer values are cut to fit their field. */
typedef struct spawnkeys_t {
  char classname[64];
  char origin[64];
  char angle[16];
  char model[16];
  char message[128];
  char speed[16];
  char wait[16];
  char lip[16];
} spawnkeys_t;

/* A key outside the table is dropped without a message, and a repeated key overwrites the earlier
   value. */
static void StoreKey(spawnkeys_t* keys, const char* key, const char* value) {
  struct {
    const char* name;
    char* field;
    int size;
  } fields[] = {
      {"classname", keys->classname, sizeof(keys->classname)}, {"origin", keys->origin, sizeof(keys->origin)},
      {"angle", keys->angle, sizeof(keys->angle)},             {"model", keys->model, sizeof(keys->model)},
      {"message", keys->message, sizeof(keys->message)},       {"speed", keys->speed, sizeof(keys->speed)},
      {"wait", keys->wait, sizeof(keys->wait)},                {"lip", keys->lip, sizeof(keys->lip)},
  };
  for (unsigned i = 0; i < sizeof(fields) / sizeof(fields[0]); i++) {
    if (!Text_Compare(key, fields[i].name)) {
      Text_Copy(fields[i].field, fields[i].size, value);
      return;
    }
  }
}

/* Reads one { "key" "value" ... } block; 0 at the end of the text. */
static int ReadEntity(spawnkeys_t* keys) {
  char token[1024];
  /* Static storage is zeroed, so copying this clears the keys left by the previous entity. */
  static const spawnkeys_t empty;
  *keys = empty;
  if (!trap_NextEntityToken(token, sizeof(token))) return 0;
  if (Text_Compare(token, "{")) trap_Error("yagame: the entity text has no { where an entity begins");
  for (;;) {
    char key[1024];
    if (!trap_NextEntityToken(key, sizeof(key))) trap_Error("yagame: the entity text ends inside an entity");
    if (!Text_Compare(key, "}")) return 1;
    if (!trap_NextEntityToken(token, sizeof(token))) trap_Error("yagame: the entity text ends inside an entity");
    StoreKey(keys, key, token);
  }
}

static void AddSpawnPoint(const spawnkeys_t* keys) {
  /* Points beyond the table's size are ignored. */
  if (level.spawnPointCount == MAX_SPAWN_POINTS) return;
  float* at = level.spawnPoints[level.spawnPointCount];
  /* Text_ReadFloats writes only the numbers it finds, so a missing or short origin leaves zeros. */
  at[0] = at[1] = at[2] = 0;
  Text_ReadFloats(keys->origin, at, 3);
  level.spawnYaws[level.spawnPointCount] = (float)Text_ToInt(keys->angle);
  level.spawnPointCount++;
}

/* Tests for presence, not value: "0" gives 0, and only an absent or empty key gives the fallback. */
static int KeyOr(const char* text, int fallback) { return text[0] ? Text_ToInt(text) : fallback; }

static void AddDoor(const spawnkeys_t* keys) {
  gentity_t* door = Game_SpawnEntity();
  door->kind = ENTITY_DOOR;
  Text_Copy(door->name, sizeof(door->name), keys->model);
  /* Must come before the bounds and position of the head are read below. */
  trap_SetBrushModel(&door->head, keys->model);

  /* Up (-1), down (-2), or along a heading in the floor's plane, by the door's own size. */
  const int angle = Text_ToInt(keys->angle);
  float dir[3] = {0, 0, 0};
  if (angle == -1) {
    dir[2] = 1;
  } else if (angle == -2) {
    dir[2] = -1;
  } else {
    const float radians = (float)angle * 3.14159265f / 180.0f;
    dir[0] = trap_Cos(radians);
    dir[1] = trap_Sin(radians);
  }
  /* Projects the box's extents on the direction of travel. A door 64 wide in x with angle 0 has
     size 64; less the default lip of 8 it moves 56 units, which takes 560 ms at speed 100. */
  float size = 0;
  for (int k = 0; k < 3; k++) {
    const float extent = door->head.boundsMax[k] - door->head.boundsMin[k];
    size += (dir[k] < 0 ? -dir[k] : dir[k]) * extent;
  }
  const float distance = size - (float)KeyOr(keys->lip, DOOR_DEFAULT_LIP);
  for (int k = 0; k < 3; k++) {
    door->closedAt[k] = door->head.position[k];
    door->openAt[k] = door->closedAt[k] + dir[k] * distance;
  }
  const int speed = KeyOr(keys->speed, DOOR_DEFAULT_SPEED);
  /* A speed of zero or less falls back to the default, which also keeps the division from having a
     zero divisor. */
  door->travelTime = (int)(distance * 1000.0f / (float)(speed > 0 ? speed : DOOR_DEFAULT_SPEED));
  door->waitTime = KeyOr(keys->wait, DOOR_DEFAULT_WAIT) * 1000;
  door->phase = DOOR_CLOSED;
  /* The door starts with a full wait in the closed position. */
  door->phaseStartTime = level.time;
  level.doorCount++;
}

void Spawn_LevelEntities(void) {
  spawnkeys_t keys;
  while (ReadEntity(&keys)) {
    if (!Text_Compare(keys.classname, "worldspawn")) {
      if (keys.message[0]) Game_Printf("level: %s\n", keys.message);
    } else if (!Text_Compare(keys.classname, "info_player_deathmatch") ||
               !Text_Compare(keys.classname, "info_player_start")) {
      AddSpawnPoint(&keys);
    } else if (!Text_Compare(keys.classname, "func_door")) {
      AddDoor(&keys);
    } else {
      Game_Printf("yagame: no spawn function for %s\n", keys.classname);
    }
  }
}

/* Sets both copies of the position before linking, so that the entity is linked at its new place. */
static void PlaceDoor(gentity_t* door, const float* at) {
  for (int k = 0; k < 3; k++) {
    door->head.position[k] = at[k];
    door->head.sharedState.origin[k] = at[k];
  }
  trap_LinkEntity(&door->head);
}

/* True when a player's body lies where the door would be. */
static int DoorBlocked(gentity_t* door) {
  int touching[MAX_GAME_ENTITIES];
  const int count = trap_EntitiesInBox(door->head.worldMin, door->head.worldMax, touching, MAX_GAME_ENTITIES);
  for (int i = 0; i < count; i++) {
    if (touching[i] < MAX_CLIENTS && g_entities[touching[i]].kind == ENTITY_PLAYER) return 1;
  }
  return 0;
}

/* Waiting phases just watch the clock. Moving phases compute the position afresh from the elapsed
   time, so no rounding error builds up from frame to frame. */
static void MoveDoor(gentity_t* door, int frameMsec) {
  const int elapsed = level.time - door->phaseStartTime;
  switch (door->phase) {
    case DOOR_CLOSED:
    case DOOR_OPEN:
      if (elapsed >= door->waitTime) {
        /* The portal opens before the door first moves and shuts only once closing is complete, so
           the view through a partly open door is never cut off. */
        if (door->phase == DOOR_CLOSED) trap_SetPortalState(&door->head, 1);
        door->phase = door->phase == DOOR_CLOSED ? DOOR_OPENING : DOOR_CLOSING;
        door->phaseStartTime = level.time;
      }
      return;
    default:
      break;
  }
  const float* from = door->phase == DOOR_OPENING ? door->closedAt : door->openAt;
  const float* to = door->phase == DOOR_OPENING ? door->openAt : door->closedAt;
  /* A travel time of zero or less completes the move in one frame, without dividing by it. */
  float fraction = door->travelTime > 0 ? (float)elapsed / (float)door->travelTime : 1.0f;
  if (fraction > 1) fraction = 1;
  float at[3], before[3];
  for (int k = 0; k < 3; k++) {
    before[k] = door->head.position[k];
    at[k] = from[k] + (to[k] - from[k]) * fraction;
  }
  PlaceDoor(door, at);
  if (DoorBlocked(door)) {
    /* Someone stands in the way: stay put and take the time up later. */
    PlaceDoor(door, before);
    /* Moving the start along with the clock freezes progress: 280 ms into the move, a blocked 50
       ms frame adds 50 to the start, so the next 50 ms frame tries 280 ms again. */
    door->phaseStartTime += frameMsec;
    return;
  }
  if (fraction >= 1) {
    if (door->phase == DOOR_CLOSING) trap_SetPortalState(&door->head, 0);
    door->phase = door->phase == DOOR_OPENING ? DOOR_OPEN : DOOR_CLOSED;
    door->phaseStartTime = level.time;
  }
}

void Spawn_RunDoors(void) {
  static int lastTime;
  /* A clock that went backwards, as when level.time starts over, counts as no time passed. */
  const int frameMsec = level.time > lastTime ? level.time - lastTime : 0;
  lastTime = level.time;
  /* Slots below MAX_CLIENTS belong to players, so the search for doors begins after them. */
  for (int i = MAX_CLIENTS; i < level.entityCount; i++) {
    if (g_entities[i].kind == ENTITY_DOOR) MoveDoor(&g_entities[i], frameMsec);
  }
}
