// The records that cross the wire many times a second and that the game modules share with
// the engine: the user command, the entity state and the player state. Modules read and
// write them in place, so their sizes and offsets are fixed and hold no pointers.
#pragma once

#include <cstddef>

#include "common/shared.h"

constexpr int GENTITYNUM_BITS = 10;
constexpr int MAX_GENTITIES = 1 << GENTITYNUM_BITS;
constexpr int ENTNUM_WORLD = MAX_GENTITIES - 2;
constexpr int ENTNUM_NONE = MAX_GENTITIES - 1;

struct usercommand_t {
  int32_t cmdTime;       // server time of the command, milliseconds
  int32_t aimAngles[3];  // 1/65536 of a full turn; 16 bits travel
  int32_t buttonBits;    // 16 bits travel
  uint8_t weaponNum;
  int8_t moveForward;
  int8_t moveRight;
  int8_t moveUp;
};
static_assert(sizeof(usercommand_t) == 24);
static_assert(offsetof(usercommand_t, aimAngles) == 4);
static_assert(offsetof(usercommand_t, buttonBits) == 16);
static_assert(offsetof(usercommand_t, weaponNum) == 20);
static_assert(offsetof(usercommand_t, moveUp) == 23);

struct motionpath_t {
  int32_t trType;
  int32_t trTime;
  int32_t trDuration;
  float trBase[3];
  float trDelta[3];
};
static_assert(sizeof(motionpath_t) == 36);

struct entstate_t {
  int32_t entityNum;  // 0..1023, ENTNUM_NONE for none
  int32_t eType;
  int32_t eFlags;
  motionpath_t pos;
  motionpath_t apos;
  int32_t time;
  int32_t time2;
  float origin[3];
  float origin2[3];
  float angles[3];
  float angles2[3];
  int32_t otherEntityNum;
  int32_t otherEntityNum2;
  int32_t groundEntityNum;
  int32_t constantLight;
  int32_t loopSound;
  int32_t modelindex;
  int32_t modelindex2;
  int32_t clientNum;
  int32_t frame;
  int32_t solid;
  int32_t event;
  int32_t eventParm;
  int32_t powerups;
  int32_t weapon;
  int32_t legsAnim;
  int32_t torsoAnim;
  int32_t generic1;
};
static_assert(sizeof(entstate_t) == 208);
static_assert(offsetof(entstate_t, pos) == 12);
static_assert(offsetof(entstate_t, apos) == 48);
static_assert(offsetof(entstate_t, time) == 84);
static_assert(offsetof(entstate_t, origin) == 92);
static_assert(offsetof(entstate_t, origin2) == 104);
static_assert(offsetof(entstate_t, angles2) == 128);
static_assert(offsetof(entstate_t, otherEntityNum) == 140);
static_assert(offsetof(entstate_t, modelindex) == 160);
static_assert(offsetof(entstate_t, solid) == 176);
static_assert(offsetof(entstate_t, generic1) == 204);

constexpr int MAX_STATS = 16;
constexpr int MAX_PERSISTANT = 16;
constexpr int MAX_POWERUPS = 16;
constexpr int MAX_WEAPONS = 16;
constexpr int MAX_PS_EVENTS = 2;

struct plrstate_t {
  int32_t commandTime;
  int32_t pm_type;
  int32_t bobCycle;
  int32_t pm_flags;
  int32_t pm_time;
  float origin[3];
  float velocity[3];
  int32_t weaponTime;
  int32_t gravity;
  int32_t speed;
  int32_t delta_angles[3];
  int32_t groundEntityNum;
  int32_t legsTimer;
  int32_t legsAnim;
  int32_t torsoTimer;
  int32_t torsoAnim;
  int32_t movementDir;
  float grapplePoint[3];
  int32_t eFlags;
  int32_t eventSequence;
  int32_t events[MAX_PS_EVENTS];
  int32_t eventParms[MAX_PS_EVENTS];
  int32_t externalEvent;
  int32_t externalEventParm;
  int32_t gameLocal;  // the game module's own; never sent
  int32_t clientNum;
  int32_t weapon;
  int32_t weaponstate;
  float viewangles[3];
  int32_t viewheight;
  int32_t damageEvent;
  int32_t damageYaw;
  int32_t damagePitch;
  int32_t damageCount;
  int32_t stats[MAX_STATS];
  int32_t persistant[MAX_PERSISTANT];
  int32_t powerups[MAX_POWERUPS];
  int32_t ammo[MAX_WEAPONS];
  int32_t generic1;
  int32_t loopSound;
  int32_t jumppad_ent;
  int32_t latency;           // written by the server with the client's ping; never sent
  int32_t gameLocalTail[3];  // the game module's own; never sent
};
static_assert(sizeof(plrstate_t) == 468);
static_assert(offsetof(plrstate_t, origin) == 20);
static_assert(offsetof(plrstate_t, delta_angles) == 56);
static_assert(offsetof(plrstate_t, grapplePoint) == 92);
static_assert(offsetof(plrstate_t, gameLocal) == 136);
static_assert(offsetof(plrstate_t, viewangles) == 152);
static_assert(offsetof(plrstate_t, viewheight) == 164);
static_assert(offsetof(plrstate_t, stats) == 184);
static_assert(offsetof(plrstate_t, persistant) == 248);
static_assert(offsetof(plrstate_t, powerups) == 312);
static_assert(offsetof(plrstate_t, ammo) == 376);
static_assert(offsetof(plrstate_t, latency) == 452);
