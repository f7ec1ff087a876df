// The leading part of every game entity, which the server reads and writes in place in the
// game module's memory, and the server flags the module sets in it.
#pragma once

#include <cstddef>

#include "common/gamerecords.h"

enum svflag_t : int32_t {
  SVF_NEVER_SENT = 0x1,
  SVF_CLIENTMASK = 0x2,
  SVF_IS_BOT = 0x8,
  SVF_SENT_TO_ALL = 0x20,
  SVF_VIEW_PORTAL = 0x40,
  SVF_ONLY_TARGET = 0x100,
  SVF_SKIP_SERVERINFO = 0x200,
  SVF_USE_CAPSULE = 0x400,
  SVF_EXCEPT_TARGET = 0x800,
};

struct gentityhead_t {
  entstate_t sharedState;  // the networked state
  uint8_t reserved[208];   // the module's own; the server never touches it
  int32_t isLinked;
  int32_t linkCount;
  int32_t serverFlags;
  int32_t targetClient;  // a client for SVF_ONLY_TARGET / SVF_EXCEPT_TARGET, a mask for SVF_CLIENTMASK
  int32_t isBrushModel;  // collides with inline model sharedState.modelindex
  float boundsMin[3];
  float boundsMax[3];
  int32_t contentFlags;  // -1 for brush models
  float worldMin[3];     // written by the link
  float worldMax[3];
  float position[3];
  float orientation[3];
  int32_t ownerEntity;
};
static_assert(sizeof(gentityhead_t) == 516);
static_assert(offsetof(gentityhead_t, isLinked) == 416);
static_assert(offsetof(gentityhead_t, serverFlags) == 424);
static_assert(offsetof(gentityhead_t, boundsMin) == 436);
static_assert(offsetof(gentityhead_t, contentFlags) == 460);
static_assert(offsetof(gentityhead_t, worldMin) == 464);
static_assert(offsetof(gentityhead_t, position) == 488);
static_assert(offsetof(gentityhead_t, orientation) == 500);
static_assert(offsetof(gentityhead_t, ownerEntity) == 512);
