/* A game-like frame: entities of float vector structs moved, steered and collided against a
   floor and each other, each thinking by its type through a switch, and an event queue
   dispatched by kind; every vector operation is a call into cpu_vector.c. */
#include "cpu_programs.h"

/* Runs 30 frames over a fixed set of entities and returns a checksum of score, positions and one
   entity's flags. In each frame all entities think, then all move, then near neighbours are
   tested, and these passes only queue events. Dispatch comes last, applies the events to the
   entities and empties the queue, so changes of health, kind and flags made there are first seen
   by the next frame. */
enum { MISSILE, WALKER, ITEM, MOVER, SPARK, KINDS };
enum { EV_NONE, EV_HIT, EV_PICKUP, EV_BOUNCE, EV_EXPIRE, EV_STEP, EV_SOUND, EV_KINDS };

typedef struct {
  vec3 origin, velocity, target;
  int kind, health, think, flags;
} entity;

#define ENTITIES 256
#define EVENTS 512
static entity entities[ENTITIES];
static int eventKinds[EVENTS], eventEntities[EVENTS];
static int eventCount;

static void AddEvent(int kind, int who) {
  /* Once 512 events are queued, further ones are dropped until Dispatch resets the count. */
  if (eventCount < EVENTS) {
    eventKinds[eventCount] = kind;
    eventEntities[eventCount] = who;
    eventCount++;
  }
}

static void Spawn(void) {
  unsigned seed = 5;
  for (int i = 0; i < ENTITIES; i++) {
    entity* e = &entities[i];
    seed = seed * 1103515245u + 12345u;
    e->kind = (int)((seed >> 16) % KINDS);
    e->origin.x = (float)(int)((seed >> 4) & 1023) - 512.0f;
    e->origin.y = (float)(int)((seed >> 9) & 1023) - 512.0f;
    e->origin.z = (float)(int)((seed >> 14) & 255);
    e->velocity.x = e->velocity.y = e->velocity.z = 0.0f;
    e->target.x = (float)(i * 13 % 400) - 200.0f;
    e->target.y = (float)(i * 29 % 400) - 200.0f;
    e->target.z = 32.0f;
    e->health = 100;
    e->think = i & 7;
    e->flags = 0;
  }
}

static void Steer(entity* e, float speed) {
  vec3 wish;
  VecSub(&e->target, &e->origin, &wish);
  const float distance = VecNormalize(&wish);
  /* Near its target the entity gets another one. With z at 32, target (50, 100) becomes (-50,
     -68), and the next arrival turns it back. */
  if (distance < 16.0f) {
    e->target.x = -e->target.x;
    e->target.y = e->target.z - e->target.y;
    AddEvent(EV_STEP, (int)(e - entities));
  }
  /* The distance is the one before normalizing, and adding 1 avoids dividing by zero on arrival.
     At speed 320, a distance of 319 gives a push of 1.0, while 159 or less gives the cap of 2.0. */
  VecScaleAdd(&e->velocity, Clamp(speed / (distance + 1.0f), 0.05f, 2.0f), &wish, &e->velocity);
}

static void Think(entity* e, float frameTime) {
  static const vec3 gravity = {0.0f, 0.0f, -800.0f};
  switch (e->kind) {
    case MISSILE:
      /* A missile uses its target as a direction of acceleration, not as a place to reach. */
      VecScaleAdd(&e->velocity, frameTime * 0.1f, &e->target, &e->velocity);
      if (VecLength(&e->velocity) > 900.0f) VecNormalize(&e->velocity);
      break;
    case WALKER:
      Steer(e, 320.0f);
      VecScaleAdd(&e->velocity, frameTime, &gravity, &e->velocity);
      break;
    case ITEM:
      /* Spawn starts think at 0 to 7, so items do not all sound in the same frame. */
      if (++e->think > 20) {
        e->think = 0;
        AddEvent(EV_SOUND, (int)(e - entities));
      }
      break;
    case MOVER:
      Steer(e, 120.0f);
      break;
    default:
      VecScaleAdd(&e->velocity, frameTime, &gravity, &e->velocity);
      if (--e->health <= 0) {
        /* Health is refilled here, while the change of kind waits for Dispatch, where a spark (4)
           wraps round to a missile (0). */
        e->health = 100;
        AddEvent(EV_EXPIRE, (int)(e - entities));
      }
      break;
  }
}

static void Move(entity* e, float frameTime) {
  VecScaleAdd(&e->origin, frameTime, &e->velocity, &e->origin);
  if (e->origin.z < 0.0f) {
    e->origin.z = 0.0f;
    /* Slow contacts still rebound at half speed but queue no event: -40 becomes 20 silently. */
    if (e->velocity.z < -50.0f) AddEvent(EV_BOUNCE, (int)(e - entities));
    e->velocity.z = -e->velocity.z * 0.5f;
  }
  e->origin.x = Clamp(e->origin.x, -1024.0f, 1024.0f);
  e->origin.y = Clamp(e->origin.y, -1024.0f, 1024.0f);
}

static void Touch(int first) {
  entity* a = &entities[first];
  /* Only the next seven entities are tested, and the event names the later one of the pair. */
  for (int j = first + 1; j < first + 8 && j < ENTITIES; j++) {
    entity* b = &entities[j];
    vec3 delta;
    VecSub(&a->origin, &b->origin, &delta);
    /* Comparing squares spares a square root. */
    if (VecDot(&delta, &delta) < 64.0f * 64.0f) AddEvent(a->kind == ITEM || b->kind == ITEM ? EV_PICKUP : EV_HIT, j);
  }
}

static int Dispatch(void) {
  int score = 0;
  for (int i = 0; i < eventCount; i++) {
    entity* e = &entities[eventEntities[i]];
    switch (eventKinds[i]) {
      case EV_HIT: e->health -= 10; score += 3; break;
      case EV_PICKUP: e->flags |= 1; score += 5; break;
      case EV_BOUNCE: e->flags ^= 2; score += 1; break;
      case EV_EXPIRE: e->kind = (e->kind + 1) % KINDS; score += 7; break;
      case EV_STEP: score += 2; break;
      /* Adding 4 counts sounds above the two low bits, which pickups and bounces use. */
      case EV_SOUND: e->flags += 4; score += 1; break;
      default: break;
    }
  }
  eventCount = 0;
  return score;
}

int CpuFrameProgram(void) {
  Spawn();
  int score = 0;
  for (int frame = 0; frame < 30; frame++) {
    const float frameTime = 0.05f;
    for (int i = 0; i < ENTITIES; i++) Think(&entities[i], frameTime);
    for (int i = 0; i < ENTITIES; i++) Move(&entities[i], frameTime);
    for (int i = 0; i < ENTITIES; i += 2) Touch(i);
    score += Dispatch();
  }
  float sum = 0.0f;
  for (int i = 0; i < ENTITIES; i++) sum += entities[i].origin.x + entities[i].origin.y + entities[i].origin.z;
  return score * 1000 + (int)(sum * 0.25f) + entities[17].flags;
}
