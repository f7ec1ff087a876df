/* A player's body: an upright box that walks, jumps and falls under gravity, sliding along
   whatever the engine's traces say it meets. */
#include "game_local.h"

/* Turns one user command into movement: Move_Player sets the velocity from the command and the
   onGround left by the last call, SlideMove carries the box through the traces, and FindGround
   settles the onGround that the next command starts from. The ground test must follow the slide,
   since it looks beneath the place where the slide ended. */
#define WALK_SPEED 320.0f
#define JUMP_SPEED 270.0f
#define GRAVITY 800.0f
#define VIEW_HEIGHT 26

static const float playerMins[3] = {-15, -15, -24};
static const float playerMaxs[3] = {15, 15, 32};

static float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

/* Moves the box along its velocity for the time given, sliding off what it meets. */
static void SlideMove(int self, float* origin, float* velocity, float time) {
  for (int bump = 0; bump < 4 && time > 0; bump++) {
    float end[3];
    for (int k = 0; k < 3; k++) end[k] = origin[k] + velocity[k] * time;
    traceresult_t trace;
    trap_Trace(&trace, origin, playerMins, playerMaxs, end, self, MASK_PLAYERSOLID);
    if (trace.wholeInSolid) {
      velocity[2] = 0; /* stuck inside something: stay */
      return;
    }
    if (trace.hitFraction > 0) {
      for (int k = 0; k < 3; k++) origin[k] = trace.stopPoint[k];
    }
    if (trace.hitFraction == 1) return;
    /* Only the unused share remains: 0.1 s stopped at fraction 0.25 leaves 0.075 s for the next
       bump. */
    time -= time * trace.hitFraction;
    /* The extra thousandth tips the velocity slightly off the surface: falling at -100 onto a flat
       floor ends at about 0.1 rather than 0. */
    const float backoff = Dot(velocity, trace.hitPlane.normal) * 1.001f;
    for (int k = 0; k < 3; k++) velocity[k] -= trace.hitPlane.normal[k] * backoff;
  }
}

/* On ground when a quarter unit below stands something flat enough to walk on. */
static int FindGround(int self, const float* origin, int* groundEntity) {
  const float below[3] = {origin[0], origin[1], origin[2] - 0.25f};
  traceresult_t trace;
  trap_Trace(&trace, origin, playerMins, playerMaxs, below, self, MASK_PLAYERSOLID);
  /* 0.7 is the cosine of about 45.6 degrees, so steeper slopes count as air. */
  if (trace.hitFraction < 1 && trace.hitPlane.normal[2] > 0.7f) {
    *groundEntity = trace.hitEntity;
    return 1;
  }
  *groundEntity = ENTNUM_NONE;
  return 0;
}

void Move_Player(gentity_t* entity, gplayer_t* player, const usercommand_t* command) {
  plrstate_t* ps = &player->ps;
  int msec = command->cmdTime - ps->commandTime;
  if (msec <= 0) return;
  /* After a longer gap the body moves for 200 ms, yet commandTime still jumps to cmdTime, so the
     rest is dropped. */
  if (msec > 200) msec = 200;
  ps->commandTime = command->cmdTime;
  const float time = (float)msec * 0.001f;
  const int self = ps->clientNum;

  /* The mask wraps negative angles: -16384 becomes 49152, which is 270 degrees. */
  const float yaw = (float)(command->aimAngles[1] & 0xFFFF) * (360.0f / 65536.0f);
  const float radians = yaw * (3.14159265f / 180.0f);
  const float c = trap_Cos(radians), s = trap_Sin(radians);
  const float forward = (float)command->moveForward / 127.0f * WALK_SPEED;
  const float right = (float)command->moveRight / 127.0f * WALK_SPEED;
  float* velocity = ps->velocity;
  if (entity->onGround) {
    /* At yaw 0, forward is +x and right is -y. */
    velocity[0] = c * forward + s * right;
    velocity[1] = s * forward - c * right;
    if (command->moveUp > 0) {
      velocity[2] = JUMP_SPEED;
      /* Cleared here so that gravity already acts in this call. */
      entity->onGround = 0;
    }
  }
  if (!entity->onGround) velocity[2] -= GRAVITY * time;

  SlideMove(self, ps->origin, velocity, time);
  entity->onGround = FindGround(self, ps->origin, &ps->groundEntityNum);
  if (entity->onGround && velocity[2] < 0) velocity[2] = 0;

  ps->viewangles[1] = yaw;
  ps->viewheight = VIEW_HEIGHT;
  for (int k = 0; k < 3; k++) {
    entity->head.position[k] = ps->origin[k];
    entity->head.sharedState.origin[k] = ps->origin[k];
  }
  entity->head.sharedState.angles[1] = yaw;
  trap_LinkEntity(&entity->head);
}
