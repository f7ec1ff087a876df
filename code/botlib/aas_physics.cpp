// How a player body moves, for the navigation: the physics settings, the ground, ladder
// and liquid tests, jump speeds, and the frame-by-frame movement prediction that stops at
// the first requested event.
#include <cmath>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "common/lib/mathlib.h"

// Filled by AAS_ReadPhysicsSettings, which AAS_LoadLevel runs once the level's files are read.
// AAS_JumpHorizontalSpeed divides by gravity, so it needs that call first.
aas_physsettings_t aassettings;

namespace {

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float Length(const float v[3]) { return std::sqrt(Dot(v, v)); }

// Returns the length from before the scaling, which PredictMovement uses as the wished speed. A
// zero vector stays zero.
float Normalize(float v[3]) {
  const float length = Length(v);
  if (length > 0) {
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
  }
  return length;
}

void Scale(float v[3], float factor) {
  v[0] *= factor;
  v[1] *= factor;
  v[2] *= factor;
}

void Copy(const float from[3], float to[3]) { memcpy(to, from, sizeof(float) * 3); }

// Works in units per second and leaves the vertical speed alone. Below stopSpeed the loss is
// reckoned from stopSpeed, so a slow body comes to a full stop. With friction 6, stopSpeed 100 and
// frameTime 0.1, a speed of 320 loses 192 and keeps 128, while a speed of 50 would lose 60 and
// becomes 0.
void SlowByFriction(float velocity[3], float friction, float stopSpeed, float frameTime) {
  const float speed = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1]);
  if (speed == 0) {
    return;
  }
  const float control = speed < stopSpeed ? stopSpeed : speed;
  float newSpeed = speed - control * frameTime * friction;
  if (newSpeed < 0) {
    newSpeed = 0;
  }
  newSpeed /= speed;
  velocity[0] *= newSpeed;
  velocity[1] *= newSpeed;
}

// Adds only what the speed along wishDir still lacks to wishSpeed; speed across wishDir is not
// limited. wishDir must have length 1 or 0. With frameTime 0.1 and wishSpeed 320, an accelerate of
// 10 allows a gain of 320 and an accelerate of 1 allows 32.
void AddAcceleration(float velocity[3], float frameTime, const float wishDir[3], float wishSpeed, float accelerate) {
  const float current = Dot(velocity, wishDir);
  const float add = wishSpeed - current;
  if (add <= 0) {
    return;
  }
  float speed = accelerate * frameTime * wishSpeed;
  if (speed > add) {
    speed = add;
  }
  for (int i = 0; i < 3; i++) {
    velocity[i] += speed * wishDir[i];
  }
}

// Takes the part of v along n out of v, one component after the other, each with the dot
// product of the vector corrected so far.
void ClipComponentwise(float v[3], const float n[3]) {
  for (int i = 0; i < 3; i++) {
    v[i] -= Dot(v, n) * n[i];
  }
}

// Where the move from start to end first touches the stop box (grown by the presence box).
bool ClipToStopBox(aas_boxtrace_t* trace, const float start[3], const float end[3], int presenceType,
                   const float mins[3], const float maxs[3]) {
  float presenceMins[3];
  float presenceMaxs[3];
  AAS_PresenceTypeBoundingBox(presenceType, presenceMins, presenceMaxs);
  float lower[3];
  float upper[3];
  // Growing the box by the body's extents lets the body be treated as a point. If both ends lie
  // beyond the same side, the move cannot touch the box.
  for (int i = 0; i < 3; i++) {
    lower[i] = mins[i] - presenceMaxs[i];
    upper[i] = maxs[i] - presenceMins[i];
    if ((start[i] < lower[i] && end[i] < lower[i]) || (start[i] > upper[i] && end[i] > upper[i])) {
      return false;
    }
  }
  // Taken before trace is written: PredictMovement passes trace.end as end, so filling trace->end
  // below overwrites end too.
  const float dir[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  for (int i = 0; i < 3; i++) {
    // A move from outside can enter only through the side that faces it. With a box side at x 50
    // and a body reaching 15 forward the plane is at 35, so a move from 0 to 100 meets it at f =
    // 0.35. The other two coordinates at that fraction must then lie within the grown box.
    const float plane = dir[i] > 0 ? lower[i] : upper[i];
    // Without movement on this axis the division below would be by zero.
    if (start[i] == end[i]) {
      continue;
    }
    const float f = (start[i] - plane) / (start[i] - end[i]);
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    const float pj = start[j] + dir[j] * f;
    const float pk = start[k] + dir[k] * f;
    if (pj > lower[j] && pj < upper[j] && pk > lower[k] && pk < upper[k]) {
      trace->startSolid = 0;
      trace->fraction = f;
      trace->entity = 0;
      trace->plane = 0;
      trace->area = 0;
      trace->lastArea = 0;
      for (int a = 0; a < 3; a++) {
        trace->end[a] = start[a] + dir[a] * f;
      }
      return true;
    }
  }
  return false;
}

int LiquidContentsBelow(const float point[3], float depth) {
  const float below[3] = {point[0], point[1], point[2] - depth};
  return AAS_MapPointContents(below);
}

}  // namespace

// Each row ties a field to a library variable and its default text. The fields are copies, so a
// variable changed later takes effect only when this runs again.
void AAS_ReadPhysicsSettings() {
  struct setting_t {
    float* field;
    const char* name;
    const char* defaultText;
  };
  aas_physsettings_t& s = aassettings;
  const setting_t settings[] = {
      {&s.friction, "phys_friction", "6"},
      {&s.stopSpeed, "phys_stopspeed", "100"},
      {&s.gravity, "phys_gravity", "800"},
      {&s.waterFriction, "phys_waterfriction", "1"},
      {&s.waterGravity, "phys_watergravity", "400"},
      {&s.maxVelocity, "phys_maxvelocity", "320"},
      {&s.maxWalkVelocity, "phys_maxwalkvelocity", "320"},
      {&s.maxCrouchVelocity, "phys_maxcrouchvelocity", "100"},
      {&s.maxSwimVelocity, "phys_maxswimvelocity", "150"},
      {&s.walkAccelerate, "phys_walkaccelerate", "10"},
      {&s.airAccelerate, "phys_airaccelerate", "1"},
      {&s.swimAccelerate, "phys_swimaccelerate", "4"},
      {&s.maxStep, "phys_maxstep", "19"},
      {&s.maxSteepness, "phys_maxsteepness", "0.7"},
      {&s.maxWaterJump, "phys_maxwaterjump", "18"},
      {&s.maxBarrier, "phys_maxbarrier", "33"},
      {&s.jumpVel, "phys_jumpvel", "270"},
      {&s.fallDelta5, "phys_falldelta5", "40"},
      {&s.fallDelta10, "phys_falldelta10", "60"},
      {&s.rsWaterJump, "rs_waterjump", "400"},
      {&s.rsTeleport, "rs_teleport", "50"},
      {&s.rsBarrierJump, "rs_barrierjump", "100"},
      {&s.rsStartCrouch, "rs_startcrouch", "300"},
      {&s.rsStartGrapple, "rs_startgrapple", "500"},
      {&s.rsStartWalkOffLedge, "rs_startwalkoffledge", "70"},
      {&s.rsStartJump, "rs_startjump", "300"},
      {&s.rsRocketJump, "rs_rocketjump", "500"},
      {&s.rsBfgJump, "rs_dvkjump", "500"},
      {&s.rsJumpPad, "rs_jumppad", "250"},
      {&s.rsAirControlledJumpPad, "rs_aircontrolledjumppad", "300"},
      {&s.rsFuncBob, "rs_funcbob", "300"},
      {&s.rsStartElevator, "rs_startelevator", "50"},
      {&s.rsFallDamage5, "rs_falldamage5", "300"},
      {&s.rsFallDamage10, "rs_falldamage10", "500"},
      {&s.rsMaxFallHeight, "rs_maxfallheight", "0"},
      {&s.rsMaxJumpFallHeight, "rs_maxjumpfallheight", "450"},
  };
  for (const setting_t& setting : settings) {
    *setting.field = BotLibVar_RegisterValue(setting.name, setting.defaultText);
  }
  s.gravityDirection[0] = 0;
  s.gravityDirection[1] = 0;
  s.gravityDirection[2] = -1;
}

// The mask 0x38 joins the bits 0x8, 0x10 and 0x20, which PredictMovement reports as lava, slime
// and water.
int AAS_InLiquid(const float origin[3]) { return (LiquidContentsBelow(origin, 2) & 0x38) ? 1 : 0; }

// Needs a surface within 10 units below origin whose normal points up enough; the default
// maxSteepness of 0.7 allows slopes of up to about 45 degrees. A body that starts in solid does
// not count as standing.
int AAS_StandingOnGround(const float origin[3], int presenceType, int passEntity) {
  const float end[3] = {origin[0], origin[1], origin[2] - 10};
  const aas_boxtrace_t trace = AAS_TraceBoundingBox(origin, end, presenceType, passEntity);
  if (trace.startSolid || trace.fraction >= 1.0f) {
    return 0;
  }
  return aasworld.planes[trace.plane].normal[2] >= aassettings.maxSteepness ? 1 : 0;
}

// The area must be a ladder area that admits normal presence, and origin must be less than 3 units
// from one of its ladder faces and within that face's outline.
int AAS_TouchingLadder(const float origin[3]) {
  float point[3];
  Copy(origin, point);
  int area = AAS_PointAreaNum(point);
  // If origin itself falls in no area, four points beside it at the same height are tried. They
  // serve only to find the area; the distances below are measured from origin.
  static const float nudges[4][2] = {{1, 0}, {1, 1}, {-1, 1}, {-1, -1}};
  for (int i = 0; !area && i < 4; i++) {
    point[0] = origin[0] + nudges[i][0];
    point[1] = origin[1] + nudges[i][1];
    area = AAS_PointAreaNum(point);
  }
  if (!area) {
    return 0;
  }
  const aas_areasettings_t& settings = aasworld.areaSettings[area];
  if (!(settings.areaFlags & AREA_LADDER) || !(settings.presenceType & PRESENCE_NORMAL)) {
    return 0;
  }
  const aas_area_t& a = aasworld.areas[area];
  for (int i = 0; i < a.numFaces; i++) {
    const int faceNum = aasworld.faceIndex[a.firstFace + i];
    const aas_face_t& face = aasworld.faces[faceNum < 0 ? -faceNum : faceNum];
    if (!(face.flags & FACE_LADDER)) {
      continue;
    }
    // Planes are stored in opposite pairs whose numbers differ in the lowest bit. A negative face
    // number asks for the other side, so plane 6 becomes 7 and 7 becomes 6.
    const aas_plane_t& plane = aasworld.planes[face.planeNum ^ (faceNum < 0 ? 1 : 0)];
    const int dist = static_cast<int>(Dot(plane.normal, origin) - plane.dist);
    if (dist > -3 && dist < 3 && AAS_PointWithinFace(faceNum, origin, 0.1f)) {
      return 1;
    }
  }
  return 0;
}

// Moves origin to where the box stops, at most 100 units lower. If the box starts in solid, origin
// is left alone and the result is 0.
int AAS_TraceToFloor(float origin[3], const float mins[3], const float maxs[3]) {
  const float end[3] = {origin[0], origin[1], origin[2] - 100};
  botlib_trace_t trace;
  AAS_MapTrace(&trace, origin, mins, maxs, end, 0, 1);
  if (trace.startSolid) {
    return 0;
  }
  Copy(trace.end, origin);
  return 1;
}

// Finds the level speed that brings a jump down on end. With upSpeed 270 and gravity 800 the body
// rises for 0.3375 seconds to 45.5625 units and takes as long to fall back to the same height, so
// a distance of 162 needs 162 / 0.675 = 240. A result of 0 means that end is above the top of the
// jump, that there is no flight time, or that more than maxVelocity is needed; speed then holds
// maxVelocity.
int AAS_JumpHorizontalSpeed(float upSpeed, const float start[3], const float end[3], float* speed) {
  const float g = aassettings.gravity;
  const float t1 = upSpeed / g;
  const float height = start[2] + t1 * t1 * g / 2 - end[2];
  if (height < 0) {
    *speed = aassettings.maxVelocity;
    return 0;
  }
  // The fall from the top of the jump to end, plus the rise.
  const float t = std::sqrt(height / (g / 2)) + t1;
  if (t == 0) {
    *speed = aassettings.maxVelocity;
    return 0;
  }
  const float dx = end[0] - start[0];
  const float dy = end[1] - start[1];
  *speed = std::sqrt(dx * dx + dy * dy) / t;
  if (*speed > aassettings.maxVelocity) {
    *speed = aassettings.maxVelocity;
    return 0;
  }
  return 1;
}

// Estimates the upward speed of a jump helped by a blast fired straight down. The damage falls by
// half the distance between the impact and a point 4 units above origin, and is then halved. At
// 1600 / 200 each remaining point is worth 8 units of speed. With radiusDamage 120 and a distance
// of 40 that is (120 - 20) / 2 = 50, so a fully vertical push would add 400 to a jumpVel of 270.
float AAS_WeaponJumpUpSpeed(const float origin[3], float radiusDamage) {
  // A pitch of 90 degrees makes forward point straight down.
  const vec3f_t angles = {90, 0, 0};
  vec3f_t forward;
  vec3f_t right;
  Math_AnglesToVectors(angles, forward, right, nullptr);
  float muzzle[3];
  for (int i = 0; i < 3; i++) {
    muzzle[i] = origin[i] + forward[i] * 8 + right[i] * 8;
  }
  const float end[3] = {muzzle[0] + forward[0] * 500, muzzle[1] + forward[1] * 500, muzzle[2] + forward[2] * 500};
  botlib_trace_t trace;
  const float zero[3] = {0, 0, 0};
  AAS_MapTrace(&trace, muzzle, zero, zero, end, 1, 1);
  const float centre[3] = {origin[0], origin[1], origin[2] + 4};
  const float toCentre[3] = {trace.end[0] - centre[0], trace.end[1] - centre[1], trace.end[2] - centre[2]};
  float damage = radiusDamage - Length(toCentre) / 2;
  // An impact too far away gives no push, which leaves plain jumpVel as the result.
  if (damage < 0) {
    damage = 0;
  }
  damage /= 2;
  const float knockback = damage;
  const float mass = 200;
  float dir[3] = {origin[0] - trace.end[0], origin[1] - trace.end[1], origin[2] - trace.end[2]};
  Normalize(dir);
  const float push = dir[2] * 1600.0f * knockback / mass;
  return push + aassettings.jumpVel;
}

float AAS_RocketJumpUpSpeed(const float origin[3]) { return AAS_WeaponJumpUpSpeed(origin, 120); }

// Walks the body from the reachability's start directly away from its end, for at most two frames
// of 0.1 seconds with the command given in the first only. If that meets slime, lava or a damaging
// fall, the start, raised by 1, is used instead.
void AAS_RunupPointForJump(const aas_reach_t* reach, float point[3]) {
  float dir[3] = {reach->start[0] - reach->end[0], reach->start[1] - reach->end[1], 0};
  Normalize(dir);
  const float start[3] = {reach->start[0], reach->start[1], reach->start[2] + 1};
  const float zero[3] = {0, 0, 0};
  const float cmd[3] = {dir[0] * 400, dir[1] * 400, dir[2] * 400};
  aas_movepredict_t move;
  PredictMovement(&move, -1, start, PRESENCE_NORMAL, 1, zero, cmd, 1, 2, 0.1f, 0x7c, 0, nullptr, nullptr, 0);
  if (move.stopEvent & (MOVESTOP_ENTERSLIME | MOVESTOP_ENTERLAVA | MOVESTOP_GROUNDDAMAGE)) {
    Copy(start, point);
  } else {
    Copy(move.end, point);
  }
}

// Each frame applies gravity and friction, then the commanded acceleration, then traces the move,
// sliding along or stepping onto what it hits, and finally tests liquid, ground and gap. Events
// met during the move therefore come before those tested at its end. Returns 1 with move filled,
// both on an event and when maxFrames run out, where stopEvent is 0. Returns 0 when no navigation
// is loaded or a frame takes too many traces.
int PredictMovement(aas_movepredict_t* move, int entNum, const float origin[3], int presenceType, int onGround,
                    const float velocity[3], const float cmdMove[3], int cmdFrames, int maxFrames,
                    float frameTime, int stopEvent, int stopArea, const float* stopMins, const float* stopMaxs,
                    int visualize) {
  if (frameTime <= 0) {
    frameTime = 0.1f;
  }
  const aas_physsettings_t& s = aassettings;
  const float jump = s.jumpVel * frameTime;
  memset(move, 0, sizeof(*move));
  // Without a navigation file (a level that ships none) there is nothing to move through:
  // the body stays where it is and the prediction fails.
  if (!aasworld.loaded) {
    Copy(origin, move->end);
    move->presenceType = presenceType;
    return 0;
  }
  aas_boxtrace_t trace = {};
  // The simulation runs a quarter unit above the given origin, and the reported end is not lowered
  // again.
  float org[3] = {origin[0], origin[1], origin[2] + 0.25f};
  float vel[3];
  Copy(velocity, vel);
  // From here vel is distance per frame, so it can be added to org directly. Friction and
  // acceleration expect units per second, hence the scaling back and forth around them and the
  // division in stop.
  Scale(vel, frameTime);
  int jumpFrame = -1;
  float lastOrg[3];
  Copy(org, lastOrg);

  // Every stop fills the record the same way.
  auto stop = [&](const float end[3], int area, int event, int contents, bool withTrace, int frame) {
    Copy(end, move->end);
    move->endArea = area;
    for (int i = 0; i < 3; i++) {
      move->velocity[i] = vel[i] / frameTime;
    }
    if (withTrace) {
      move->trace = trace;
    }
    // Captured by reference, so this is the presence at the moment of the stop, which can differ
    // from the one the caller passed.
    move->presenceType = presenceType;
    move->stopEvent = event;
    move->endContents = contents;
    // Counts completed frames only: an event during the first frame has time 0.
    move->time = static_cast<float>(frame) * frameTime;
    move->frames = frame;
    return 1;
  };

  for (int n = 0; n < maxFrames; n++) {
    const bool swimming = (LiquidContentsBelow(org, 2) & 0x38) != 0;
    const float gravity = swimming ? s.waterGravity : s.gravity;
    // With gravity 800 and frameTime 0.1 this takes 8 units per frame off the vertical movement.
    vel[2] -= gravity * 0.1f * frameTime;
    if (onGround || swimming) {
      // The liquid friction setting applies in liquid, the water setting on dry ground.
      const float friction = swimming ? s.friction : s.waterFriction;
      Scale(vel, 1 / frameTime);
      SlowByFriction(vel, friction, s.stopSpeed, frameTime);
      Scale(vel, frameTime);
    }
    bool crouch = false;
    if (n < cmdFrames) {
      float maxVel = s.maxWalkVelocity;
      float accelerate = s.airAccelerate;
      float wishDir[3];
      Copy(cmdMove, wishDir);
      if (onGround) {
        if (cmdMove[2] < -300) {
          crouch = true;
          maxVel = s.maxCrouchVelocity;
        }
        if (!swimming && cmdMove[2] > 1) {
          // Replaces the vertical speed instead of adding to it. With the default settings and
          // frameTime 0.1 the body rises 27 - 8 + 5 = 24 units in this frame. The acceleration
          // stays at the air value.
          vel[2] = jump - gravity * 0.1f * frameTime + 5;
          jumpFrame = n;
        } else {
          accelerate = s.walkAccelerate;
        }
      }
      if (swimming) {
        maxVel = s.maxSwimVelocity;
        accelerate = s.swimAccelerate;
      } else {
        // Outside liquid the vertical command only means jump or crouch, so it must not count
        // towards the wished speed.
        wishDir[2] = 0;
      }
      // The length of the command is the wished speed: the 400 from AAS_RunupPointForJump is cut
      // to maxWalkVelocity, 320 by default.
      float wishSpeed = Normalize(wishDir);
      if (wishSpeed > maxVel) {
        wishSpeed = maxVel;
      }
      Scale(vel, 1 / frameTime);
      AddAcceleration(vel, frameTime, wishDir, wishSpeed, accelerate);
      Scale(vel, frameTime);
    }
    if (crouch) {
      presenceType = PRESENCE_CROUCH;
    } else if (presenceType == PRESENCE_CROUCH && (AAS_PresenceAtPoint(org) & PRESENCE_NORMAL)) {
      // Without the crouch command the body stands up only where normal presence fits; elsewhere
      // it stays crouched.
      presenceType = PRESENCE_NORMAL;
    }

    // Kept for MOVESTOP_GAP, which reports the position from before this frame's move.
    Copy(org, lastOrg);
    float left[3];
    Copy(vel, left);
    int bounces = 0;
    // Each pass traces left from org. A hit changes left and leads to another pass, and a trace
    // that runs free ends the frame's movement.
    do {
      const float end[3] = {org[0] + left[0], org[1] + left[1], org[2] + left[2]};
      trace = AAS_TraceBoundingBox(org, end, presenceType, entNum);
      if (visualize) {
        if (trace.startSolid) {
          BotLib_Print(BOTLIB_PRINT_MESSAGE, "PredictMovement: start solid\n");
        }
        AAS_DrawDebugLine(org, trace.end, 1);
      }
      // Looks at the areas along the traced path, not just at its end, because a fast move can
      // pass through a small area within one frame. The first area with a requested event ends the
      // prediction at the point returned for it.
      if (stopEvent & (MOVESTOP_JUMPPAD | MOVESTOP_TELEPORTER | MOVESTOP_ENTERAREA | MOVESTOP_CLUSTERPORTAL)) {
        int areas[20];
        float points[20][3];
        const int numAreas = AAS_TraceAreas(org, trace.end, areas, points, 20);
        for (int i = 0; i < numAreas; i++) {
          const int contents = aasworld.areaSettings[areas[i]].contents;
          int event = 0;
          if ((stopEvent & MOVESTOP_ENTERAREA) && areas[i] == stopArea) {
            event = MOVESTOP_ENTERAREA;
          } else if ((stopEvent & MOVESTOP_JUMPPAD) && n > 0 && (contents & AREACONTENTS_JUMPPAD)) {
            // Not tested in frame 0, so a body that starts on a jump pad is not stopped at once.
            event = MOVESTOP_JUMPPAD;
          } else if ((stopEvent & MOVESTOP_TELEPORTER) && (contents & AREACONTENTS_TELEPORTER)) {
            event = MOVESTOP_TELEPORTER;
          } else if ((stopEvent & MOVESTOP_CLUSTERPORTAL) && (contents & AREACONTENTS_CLUSTERPORTAL)) {
            event = MOVESTOP_CLUSTERPORTAL;
          }
          if (event) {
            return stop(points[i], areas[i], event, 0, true, n);
          }
        }
      }
      // Without a stop box (the game's own call gives none) the box is never touched.
      if ((stopEvent & MOVESTOP_HITBOX) && stopMins && stopMaxs &&
          ClipToStopBox(&trace, org, trace.end, presenceType, stopMins, stopMaxs)) {
        return stop(trace.end, AAS_PointAreaNum(trace.end), MOVESTOP_HITBOX, 0, true, n);
      }
      Copy(trace.end, org);
      if (trace.fraction < 1.0f) {
        const float* normal = aasworld.planes[trace.plane].normal;
        if ((stopEvent & MOVESTOP_GROUNDAREA) && normal[2] > s.maxSteepness) {
          // The area is looked up half a unit above the contact point, and that raised point is
          // also the reported end.
          const float above[3] = {org[0], org[1], org[2] + 0.5f};
          if (AAS_PointAreaNum(above) == stopArea) {
            return stop(above, stopArea, MOVESTOP_GROUNDAREA, 0, true, n);
          }
        }
        bool stepped = false;
        // Only an exactly vertical surface can be a step, and not in the frame of a jump or the
        // two after it: after a jump in frame 4, stepping is possible again from frame 7.
        if (normal[2] == 0 && (jumpFrame < 0 || n - jumpFrame > 2)) {
          // Looks down from maxStep above a point a quarter unit inside the wall. A surface there
          // that is flat enough is the top of the step.
          const float base[3] = {org[0] - normal[0] * 0.25f, org[1] - normal[1] * 0.25f, org[2] - normal[2] * 0.25f};
          const float top[3] = {base[0], base[1], base[2] + s.maxStep};
          const aas_boxtrace_t step = AAS_TraceBoundingBox(top, base, presenceType, entNum);
          if (!step.startSolid && aasworld.planes[step.plane].normal[2] > s.maxSteepness) {
            for (int i = 0; i < 3; i++) {
              // The rest of the move continues level from the top of the step, and the vertical
              // speed is dropped.
              left[i] = end[i] - step.end[i];
            }
            left[2] = 0;
            vel[2] = 0;
            if (visualize && step.end[2] - org[2] > 0.125f) {
              const float up[3] = {org[0], org[1], step.end[2]};
              AAS_DrawDebugLine(org, up, 3);
            }
            org[2] = step.end[2];
            stepped = true;
          }
        }
        if (!stepped) {
          ClipComponentwise(left, normal);
          // Kept because the clipping below changes vel, and the difference between the two
          // measures the impact.
          const float oldVz = vel[2];
          ClipComponentwise(vel, normal);
          if (normal[2] > s.maxSteepness) {
            onGround = 1;
          }
          if (stopEvent & MOVESTOP_GROUNDDAMAGE) {
            float delta = 0;
            if (oldVz < 0 && vel[2] > oldVz && !onGround) {
              delta = oldVz;
            } else if (onGround) {
              delta = vel[2] - oldVz;
            }
            if (delta != 0) {
              // At frameTime 0.1 the factor 10 turns units per frame into units per second. Losing
              // 80 per frame gives 800 * 800 * 0.0001 = 64 and stops the prediction; losing 60
              // gives 36 and does not.
              delta = delta * 10;
              delta = delta * delta * 0.0001f;
              if (swimming) {
                delta = 0;
              }
              if (delta > 40) {
                return stop(org, AAS_PointAreaNum(org), MOVESTOP_GROUNDDAMAGE, 0, true, n);
              }
            }
          }
        }
      }
      // Keeps a body caught between surfaces from looping on. A frame that reaches its 21st trace
      // fails, and the cleared record then holds no usable end position.
      if (++bounces > 20) {
        memset(move, 0, sizeof(*move));
        return 0;
      }
    } while (trace.fraction < 1.0f);

    // Skipped while the body rises by more than 10 units per frame. The map's contents 22 units
    // below org and the contents of the area both count, and several events can be reported
    // together. The record's trace stays zeroed for these stops.
    if (vel[2] <= 10) {
      const int pointContents = LiquidContentsBelow(org, 22);
      const int area = AAS_PointAreaNum(org);
      const int areaContents = area ? aasworld.areaSettings[area].contents : 0;
      int event = 0;
      if (pointContents & 0x8) event |= MOVESTOP_ENTERLAVA;
      if (pointContents & 0x10) event |= MOVESTOP_ENTERSLIME;
      if (pointContents & 0x20) event |= MOVESTOP_ENTERWATER;
      if (areaContents & AREACONTENTS_LAVA) event |= MOVESTOP_ENTERLAVA;
      if (areaContents & AREACONTENTS_SLIME) event |= MOVESTOP_ENTERSLIME;
      if (areaContents & AREACONTENTS_WATER) event |= MOVESTOP_ENTERWATER;
      if (event & stopEvent) {
        return stop(org, area, event & stopEvent, pointContents, false, n);
      }
    }
    // Also decides whether the next frame applies ground friction and accepts a jump. With
    // MOVESTOP_HITGROUND, a body that was already standing stops at the end of its first frame.
    onGround = AAS_StandingOnGround(org, presenceType, entNum);
    if (onGround) {
      if (stopEvent & MOVESTOP_HITGROUND) {
        return stop(org, AAS_PointAreaNum(org), MOVESTOP_HITGROUND, 0, true, n);
      }
    } else if (stopEvent & MOVESTOP_LEAVEGROUND) {
      return stop(org, AAS_PointAreaNum(org), MOVESTOP_LEAVEGROUND, 0, true, n);
    } else if (stopEvent & MOVESTOP_GAP) {
      // Reached only in the air and when MOVESTOP_LEAVEGROUND was not requested. With the defaults
      // the trace goes 48 + 33 = 81 units down, and a drop of more than 20 units counts as a gap
      // unless there is water at the bottom.
      const float bottom[3] = {org[0], org[1], org[2] - 48 - s.maxBarrier};
      const aas_boxtrace_t gap = AAS_TraceBoundingBox(org, bottom, PRESENCE_CROUCH, -1);
      if (!gap.startSolid && gap.end[2] < org[2] - s.maxStep - 1 && !(AAS_MapPointContents(bottom) & 0x20)) {
        return stop(lastOrg, AAS_PointAreaNum(lastOrg), MOVESTOP_GAP, 0, true, n);
      }
    }
  }
  return stop(org, AAS_PointAreaNum(org), 0, 0, true, maxFrames > 0 ? maxFrames : 0);
}

// Passes no stop box, so MOVESTOP_HITBOX in stopEvent has no effect here.
int AAS_SimulateClientMove(aas_movepredict_t* move, int entNum, const float origin[3], int presenceType,
                           int onGround, const float velocity[3], const float cmdMove[3], int cmdFrames,
                           int maxFrames, float frameTime, int stopEvent, int stopArea, int visualize) {
  return PredictMovement(move, entNum, origin, presenceType, onGround, velocity, cmdMove, cmdFrames, maxFrames,
                         frameTime, stopEvent, stopArea, nullptr, nullptr, visualize);
}

// Reaching the box is the only event requested, and stopArea goes unread. As running out of frames
// also returns 1, the caller has to look at move->stopEvent to know whether the box was hit.
int AAS_PredictMovementToBox(aas_movepredict_t* move, int entNum, const float origin[3], int presenceType,
                             int onGround, const float velocity[3], const float cmdMove[3], int cmdFrames,
                             int maxFrames, float frameTime, const float mins[3], const float maxs[3],
                             int visualize) {
  return PredictMovement(move, entNum, origin, presenceType, onGround, velocity, cmdMove, cmdFrames, maxFrames,
                         frameTime, MOVESTOP_HITBOX, 0, mins, maxs, visualize);
}
