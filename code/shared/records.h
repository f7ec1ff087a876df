/* The records that the engine and the game modules read and write in place: the user
   command, the entity and player states that cross the wire many times a second, planes and
   trace results. No pointers; sizes and offsets are fixed. */
#ifndef SHARED_RECORDS_H
#define SHARED_RECORDS_H

#include "base.h"

#define GENTITYNUM_BITS 10
#define MAX_GENTITIES (1 << GENTITYNUM_BITS)
#define ENTNUM_WORLD (MAX_GENTITIES - 2)
#define ENTNUM_NONE (MAX_GENTITIES - 1)

typedef struct usercommand_t {
  int32_t cmdTime;      /* server time of the command, milliseconds */
  int32_t aimAngles[3]; /* 1/65536 of a full turn; 16 bits travel */
  int32_t buttonBits;   /* 16 bits travel */
  uint8_t weaponNum;
  int8_t moveForward;
  int8_t moveRight;
  int8_t moveUp;
} usercommand_t;
SHARED_ASSERT(sizeof(usercommand_t) == 24, "usercommand_t is 24 bytes");
SHARED_ASSERT(offsetof(usercommand_t, aimAngles) == 4 && offsetof(usercommand_t, buttonBits) == 16 &&
                  offsetof(usercommand_t, weaponNum) == 20 && offsetof(usercommand_t, moveUp) == 23,
              "usercommand_t field offsets");

typedef struct motionpath_t {
  int32_t trType;
  int32_t trTime;
  int32_t trDuration;
  float trBase[3];
  float trDelta[3];
} motionpath_t;
SHARED_ASSERT(sizeof(motionpath_t) == 36, "motionpath_t is 36 bytes");

typedef struct entstate_t {
  int32_t entityNum; /* 0..1023, ENTNUM_NONE for none */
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
} entstate_t;
SHARED_ASSERT(sizeof(entstate_t) == 208, "entstate_t is 208 bytes");
SHARED_ASSERT(offsetof(entstate_t, pos) == 12 && offsetof(entstate_t, apos) == 48 && offsetof(entstate_t, time) == 84 &&
                  offsetof(entstate_t, origin) == 92 && offsetof(entstate_t, origin2) == 104 &&
                  offsetof(entstate_t, angles2) == 128 && offsetof(entstate_t, otherEntityNum) == 140 &&
                  offsetof(entstate_t, modelindex) == 160 && offsetof(entstate_t, solid) == 176 &&
                  offsetof(entstate_t, generic1) == 204,
              "entstate_t field offsets");

#define MAX_STATS 16
#define MAX_PERSISTANT 16
#define MAX_POWERUPS 16
#define MAX_WEAPONS 16
#define MAX_PS_EVENTS 2

typedef struct plrstate_t {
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
  int32_t gameLocal; /* the game module's own; never sent */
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
  int32_t latency;          /* written by the server with the client's ping; never sent */
  int32_t gameLocalTail[3]; /* the game module's own; never sent */
} plrstate_t;
SHARED_ASSERT(sizeof(plrstate_t) == 468, "plrstate_t is 468 bytes");
SHARED_ASSERT(offsetof(plrstate_t, origin) == 20 && offsetof(plrstate_t, delta_angles) == 56 &&
                  offsetof(plrstate_t, grapplePoint) == 92 && offsetof(plrstate_t, gameLocal) == 136 &&
                  offsetof(plrstate_t, viewangles) == 152 && offsetof(plrstate_t, viewheight) == 164 &&
                  offsetof(plrstate_t, stats) == 184 && offsetof(plrstate_t, persistant) == 248 &&
                  offsetof(plrstate_t, powerups) == 312 && offsetof(plrstate_t, ammo) == 376 &&
                  offsetof(plrstate_t, latency) == 452,
              "plrstate_t field offsets");

/* A plane: the points p with dot(normal, p) == dist; the front is where the dot exceeds
   dist. */
typedef struct planerec_t {
  vec3f_t normal;
  float dist;
  uint8_t axisType; /* 0..2 when normal is the positive unit vector of that axis, else 3 and up */
  uint8_t signBits; /* bit i set when normal[i] < 0 */
  uint8_t reserved[2];
} planerec_t;
SHARED_ASSERT(sizeof(planerec_t) == 20, "planerec_t is 20 bytes");
SHARED_ASSERT(offsetof(planerec_t, dist) == 12 && offsetof(planerec_t, axisType) == 16 &&
                  offsetof(planerec_t, signBits) == 17,
              "planerec_t field offsets");

/* What a swept box, capsule or point found. */
typedef struct traceresult_t {
  int32_t wholeInSolid; /* the whole move lay inside solid */
  int32_t beganInSolid; /* the start lay inside solid */
  float hitFraction;    /* part of the move completed; 1 when nothing was hit */
  vec3f_t stopPoint;    /* where the shape stopped */
  planerec_t hitPlane;  /* the plane hit */
  int32_t hitSurfaceFlags;
  int32_t hitContents; /* the body contents for capsule and sphere hits */
  int32_t hitEntity;   /* the collision model leaves 0; the server fills it in */
} traceresult_t;
SHARED_ASSERT(sizeof(traceresult_t) == 56, "traceresult_t is 56 bytes");
SHARED_ASSERT(offsetof(traceresult_t, hitFraction) == 8 && offsetof(traceresult_t, stopPoint) == 12 &&
                  offsetof(traceresult_t, hitPlane) == 24 && offsetof(traceresult_t, hitSurfaceFlags) == 44 &&
                  offsetof(traceresult_t, hitContents) == 48 && offsetof(traceresult_t, hitEntity) == 52,
              "traceresult_t field offsets");

#endif
