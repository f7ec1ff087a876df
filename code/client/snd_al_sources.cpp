// The OpenAL backend's sources: a fixed set shared by one-shot sounds, local sounds and entity
// loops under priorities with a steal rule, their set-up, the backend's own fade beyond the
// maximum distance, sounds that follow their entity, and the loops re-armed every frame.
#include <cstring>

#include "client/snd_al_local.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/lib/mathlib.h"
#include "common/print.h"

// Plays sounds on a limited set of OpenAL sources. A play call checks its handle, takes a source
// with S_AL_AllocSource, sets it up, places it and starts it. Loops work in two steps: the set
// calls mark the entity's loop as wanted and reserve a source, and S_AL_UpdateSources later
// starts, switches or kills it. So a frame runs S_AL_ResetLoopingSounds, then the set calls, then
// the update, and a loop not asked for again after the reset ends. The link between al_entities
// and al_sources goes both ways, and S_AL_KillSource undoes both ends.
alsource_t al_sources[AL_MAX_SOURCES];
int al_numSources;
alentity_t al_entities[SND_MAX_ENTITIES];
vec3f_t al_listenerPosition;

namespace {

// Squared, so that the test needs no square root: 48 units become 2304.
constexpr float LISTENER_ENTITY_RANGE_SQUARED = 48.0f * 48.0f;
// Higher than every real priority, so the first source that may be stolen is accepted by the
// priority test.
constexpr int NO_SOUND_PRIORITY = 999;
const vec3f_t origin0 = {0, 0, 0};

bool ValidEntity(int entity) { return entity >= 0 && entity < SND_MAX_ENTITIES; }

// Records below al_sfxCount have a name, so a handle that passes refers to a registered sound,
// though its data may not be loaded yet.
bool CheckHandle(soundhandle_t sfx) {
  if (sfx < 0 || sfx >= al_sfxCount) {
    Com_Print("^1ERROR: S_AL_CheckInput: handle %i out of range\n", sfx);
    return false;
  }
  return true;
}

float DistanceSquared(const vec3f_t a, const vec3f_t b) {
  const float x = a[0] - b[0];
  const float y = a[1] - b[1];
  const float z = a[2] - b[2];
  return x * x + y * y + z * z;
}

// The OpenAL source name and the two gains are left alone: the source itself is reused, and
// S_AL_SetupSource writes the gains again.
void ClearRecord(alsource_t& s) {
  s.sfx = 0;
  s.lastSetupTime = 0;
  s.priority = 0;
  s.entity = -1;
  s.channel = -1;
  s.inUse = 0;
  s.lockedForStream = 0;
  s.playsLoop = 0;
  s.followsEntity = 0;
  s.local = 0;
}

// A local source is placed relative to the listener and has no rolloff, so at position 0, 0, 0 it
// is heard without distance loss.
void ApplyPlacement(const alsource_t& s) {
  alSourcei(s.alSource, AL_SOURCE_RELATIVE, s.local ? AL_TRUE : AL_FALSE);
  alSourcef(s.alSource, AL_ROLLOFF_FACTOR, s.local ? 0.0f : s_alRolloff->valueFloat);
}

}  // namespace

// One bad component zeroes the whole vector. `line` is the caller's, to tell the call sites apart
// in the message.
void S_AL_ZeroNaNVector(vec3f_t vector, int line) {
  if (Math_IsNan(vector[0]) || Math_IsNan(vector[1]) || Math_IsNan(vector[2])) {
    Com_DevPrint("^3WARNING: vector with one or more NaN components being passed to OpenAL at %s:%d -- zeroing\n",
                 "code/client/snd_openal", line);
    vector[0] = vector[1] = vector[2] = 0.0f;
  }
}

void S_AL_InitSources() {
  memset(al_sources, 0, sizeof(al_sources));
  // The setting is held between 16 and 128: 8 becomes 16 and 500 becomes 128.
  int wanted = s_alSources->valueInt;
  if (wanted < AL_MIN_SOURCES) wanted = AL_MIN_SOURCES;
  if (wanted > AL_MAX_SOURCES) wanted = AL_MAX_SOURCES;
  al_numSources = 0;
  alGetError();
  for (int i = 0; i < wanted; i++) {
    ALuint source = 0;
    alGenSources(1, &source);
    // Running out of sources is no error here: al_numSources keeps the number really created, and
    // the other loops stop there.
    if (alGetError() != AL_NO_ERROR) {
      break;
    }
    al_sources[i].alSource = source;
    ClearRecord(al_sources[i]);
    al_numSources++;
  }
  Com_Print("Allocated %d sources.\n", al_numSources);
}

void S_AL_ShutdownSources() {
  for (int i = 0; i < al_numSources; i++) {
    alsource_t& s = al_sources[i];
    if (s.lockedForStream) {
      Com_DevPrint("^3WARNING: Source %d is locked\n", i);
    }
    alSourceStop(s.alSource);
    // Detaching the buffer lets S_AL_ShutdownBuffers delete it afterwards.
    alSourcei(s.alSource, AL_BUFFER, 0);
    alDeleteSources(1, &s.alSource);
  }
  memset(al_sources, 0, sizeof(al_sources));
  al_numSources = 0;
}

// Returns a source ready for set-up, or -1. A free source wins over stealing, and only a source of
// strictly lower priority can be stolen: a one-shot sound (2) can take a loop (0 or 1) but not
// another one-shot. Sources locked for streams or music are passed over.
int S_AL_AllocSource(int priority) {
  const int now = S_SystemClock();
  int empty = -1;
  int best = -1;
  int bestPriority = NO_SOUND_PRIORITY;
  int bestTime = now;
  for (int i = 0; i < al_numSources; i++) {
    const alsource_t& s = al_sources[i];
    if (s.lockedForStream) {
      continue;
    }
    if (!s.inUse && empty < 0) {
      empty = i;
      continue;
    }
    if (s.priority < priority && (s.priority < bestPriority || s.lastSetupTime < bestTime)) {
      best = i;
      bestPriority = s.priority;
      bestTime = s.lastSetupTime;
    }
  }
  const int chosen = empty >= 0 ? empty : best;
  if (chosen < 0) {
    return -1;
  }
  // Killing a stolen source also tells its entity that the loop is gone; on a free source this is
  // harmless clearing.
  S_AL_KillSource(chosen);
  return chosen;
}

void S_AL_KillSource(int index) {
  alsource_t& s = al_sources[index];
  if (s.lockedForStream) {
    return;
  }
  if (s.inUse) {
    alSourceStop(s.alSource);
  }
  // This must run before ClearRecord, which wipes playsLoop and the entity number. Without it the
  // entity would go on pointing at a source that now plays something else.
  if (s.playsLoop && ValidEntity(s.entity)) {
    alentity_t& e = al_entities[s.entity];
    e.hasLoopSource = 0;
    e.loopSetThisFrame = 0;
    e.loopPending = 0;
    e.loopSourceIndex = -1;
  }
  // Detached so that the buffer can be evicted or deleted once no source holds it.
  alSourcei(s.alSource, AL_BUFFER, 0);
  ClearRecord(s);
}

// Prepares a source but does not start it. Position, velocity, looping, playsLoop and
// followsEntity are reset here, so callers must set their own values after this call, not before.
void S_AL_SetupSource(int sfx, int index, int priority, int entity, int channel, int local) {
  // Touching comes first because it may load the sound, and the buffer number is read from the
  // record further down.
  S_AL_TouchBuffer(sfx);
  alsource_t& s = al_sources[index];
  s.lastSetupTime = S_SystemClock();
  s.sfx = sfx;
  s.priority = priority;
  s.entity = entity;
  s.channel = channel;
  s.local = local;
  s.inUse = 1;
  s.lockedForStream = 0;
  s.playsLoop = 0;
  s.followsEntity = 0;
  // A volume of 0.5 with the default s_alGain of 0.4 gives a base gain of 0.2.
  s.baseGain = s.appliedGain = s_volume->valueFloat * s_alGain->valueFloat;
  alSourcei(s.alSource, AL_BUFFER, static_cast<ALint>(al_buffers[sfx].buffer));
  alSourcef(s.alSource, AL_PITCH, 1.0f);
  alSourcef(s.alSource, AL_GAIN, s.baseGain);
  alSourcefv(s.alSource, AL_POSITION, origin0);
  alSourcefv(s.alSource, AL_VELOCITY, origin0);
  alSourcei(s.alSource, AL_LOOPING, AL_FALSE);
  alSourcef(s.alSource, AL_REFERENCE_DISTANCE, s_alMinDistance->valueFloat);
  ApplyPlacement(s);
}

// Fades a placed sound to silence past the maximum distance. With the defaults 1024 and 512, a
// distance of 1280 is 256 too far and scales the gain by 0.5; from 1536 on it is 0. A grace
// distance of 0 cuts off at once, without a division by zero. Needs baseGain to be set already.
void S_AL_ApplyDistanceGain(int index, const vec3f_t origin) {
  alsource_t& s = al_sources[index];
  if (!s.local) {
    vec3f_t d;
    Math_SubtractVectors(al_listenerPosition, origin, d);
    const float excess = Math_VectorMagnitude(d) - s_alMaxDistance->valueFloat;
    if (excess > 0.0f) {
      const float grace = s_alGraceDistance->valueFloat;
      const float scale = excess < grace ? 1.0f - excess / grace : 0.0f;
      s.appliedGain = s.baseGain * scale;
      alSourcef(s.alSource, AL_GAIN, s.appliedGain);
      return;
    }
  }
  // Back in range, or local: the full gain is sent to OpenAL only if a fade or a volume change
  // made the two gains differ.
  if (s.appliedGain != s.baseGain) {
    s.appliedGain = s.baseGain;
    alSourcef(s.alSource, AL_GAIN, s.appliedGain);
  }
}

// True for the local client's entity while the listener is near its stored origin. With the
// listener 60 units away the square is 3600, over 2304, and the entity's sounds are placed like
// those of others.
int S_AL_IsListenerEntity(int entity) {
  if (!ValidEntity(entity) || entity != S_LocalClientNum()) {
    return 0;
  }
  return DistanceSquared(al_listenerPosition, al_entities[entity].origin) <= LISTENER_ENTITY_RANGE_SQUARED ? 1 : 0;
}

void S_AL_PlaySound(const vec3f_t origin, int entity, int channel, soundhandle_t sfx) {
  // The entity number matters only without an origin, when its stored position is used; with an
  // origin it is just recorded.
  if (!origin && !ValidEntity(entity)) {
    Com_RaiseError(ERRC_DROP, "S_StartSound: bad entitynum %i", entity);
  }
  if (!CheckHandle(sfx)) {
    return;
  }
  const int index = S_AL_AllocSource(ALPRI_ONE_SHOT);
  if (index < 0) {
    return;
  }
  vec3f_t position = {0, 0, 0};
  if (!origin) {
    const int local = S_AL_IsListenerEntity(entity);
    if (!local) {
      Math_CopyVector(al_entities[entity].origin, position);
    }
    S_AL_SetupSource(sfx, index, ALPRI_ONE_SHOT, entity, channel, local);
    // Set after S_AL_SetupSource, which clears it. From then on the update moves the source along
    // with the entity; a sound given an origin stays where it started.
    al_sources[index].followsEntity = 1;
  } else {
    Math_CopyVector(origin, position);
    S_AL_SetupSource(sfx, index, ALPRI_ONE_SHOT, entity, channel, 0);
  }
  S_AL_ZeroNaNVector(position, __LINE__);
  alSourcefv(al_sources[index].alSource, AL_POSITION, position);
  // Applied before playing, so that a sound beyond the range does not start at full gain.
  S_AL_ApplyDistanceGain(index, position);
  alSourcePlay(al_sources[index].alSource);
}

void S_AL_PlayLocalSound(soundhandle_t sfx, int channel) {
  if (!CheckHandle(sfx)) {
    return;
  }
  // Local sounds may take sources from loops and one-shot sounds, but not from each other.
  const int index = S_AL_AllocSource(ALPRI_LOCAL);
  if (index < 0) {
    return;
  }
  S_AL_SetupSource(sfx, index, ALPRI_LOCAL, -1, channel, 1);
  alSourcePlay(al_sources[index].alSource);
}

// Reserves or keeps the entity's loop source and notes what it should play; nothing is started
// here. The place comes from the origin stored by S_AL_SetEntityOrigin.
void S_AL_StartLoop(int priority, int sfx, const vec3f_t velocity, int entity) {
  alentity_t& e = al_entities[entity];
  int index = e.loopSourceIndex;
  if (!e.hasLoopSource) {
    index = S_AL_AllocSource(priority);
    if (index < 0) {
      Com_DevPrint("^3WARNING: Failed to allocate source for loop sfx %d on entity %d\n", sfx, entity);
      return;
    }
    // Only a newly taken source is marked for starting. A loop that is already playing runs on
    // without a restart, and a changed sound is noticed in the update by comparing sfx.
    e.loopPending = 1;
  }
  e.loopSourceIndex = index;
  e.priority = priority;
  e.hasLoopSource = 1;
  e.sfx = sfx;
  e.loopSetThisFrame = 1;
  alsource_t& s = al_sources[index];
  s.entity = entity;
  s.playsLoop = 1;
  s.inUse = 1;
  vec3f_t moving;
  Math_CopyVector(velocity, moving);
  // Checked at every call, since the listener can move to or from the entity while the loop plays.
  // The update then passes the new `local` value to OpenAL.
  if (S_AL_IsListenerEntity(entity)) {
    s.local = 1;
    alSourcefv(s.alSource, AL_POSITION, origin0);
    moving[0] = moving[1] = moving[2] = 0.0f;
  } else {
    s.local = 0;
    alSourcefv(s.alSource, AL_POSITION, e.origin);
  }
  alSourcefv(s.alSource, AL_VELOCITY, moving);
  S_AL_ApplyDistanceGain(index, e.origin);
}

namespace {

// The checks both loop calls make, and NaN-free copies of where and how fast; false when the
// handle is out of range.
bool CheckLoop(int entity, const vec3f_t origin, const vec3f_t velocity, soundhandle_t sfx, vec3f_t at, vec3f_t moving) {
  if (!ValidEntity(entity)) {
    Com_RaiseError(ERRC_DROP, "S_StartSound: bad entitynum %i", entity);
  }
  if (!CheckHandle(sfx)) {
    return false;
  }
  Math_CopyVector(origin, at);
  Math_CopyVector(velocity, moving);
  S_AL_ZeroNaNVector(at, __LINE__);
  S_AL_ZeroNaNVector(moving, __LINE__);
  return true;
}

}  // namespace

void S_AL_SetLoopingSound(int entity, const vec3f_t origin, const vec3f_t velocity, soundhandle_t sfx) {
  vec3f_t at;
  vec3f_t moving;
  if (CheckLoop(entity, origin, velocity, sfx, at, moving)) {
    S_AL_StartLoop(ALPRI_LOOP, sfx, moving, entity);
  }
}

void S_AL_SetRealLoopingSound(int entity, const vec3f_t origin, const vec3f_t velocity, soundhandle_t sfx) {
  vec3f_t at;
  vec3f_t moving;
  if (!CheckLoop(entity, origin, velocity, sfx, at, moving)) {
    return;
  }
  // Past 1024 + 512 = 1536 units by default the fade gives silence, so no source is spent. The
  // loop is also not marked as wanted, so one already playing ends at the next update after a
  // reset.
  const float reach = s_alMaxDistance->valueFloat + s_alGraceDistance->valueFloat;
  if (DistanceSquared(al_listenerPosition, at) > reach * reach) {
    return;
  }
  S_AL_StartLoop(ALPRI_REAL_LOOP, sfx, moving, entity);
}

// Stops nothing itself: it clears the marks, and S_AL_UpdateSources kills the loops that were not
// set again by then.
void S_AL_ResetLoopingSounds(int /*killAll*/) {
  for (int i = 0; i < al_numSources; i++) {
    const alsource_t& s = al_sources[i];
    if (s.playsLoop && ValidEntity(s.entity)) {
      al_entities[s.entity].loopSetThisFrame = 0;
    }
  }
}

void S_AL_EndLoopingSound(int entity) {
  // Entity numbers come from the client-game module: the entity table has 1024 records.
  if (!ValidEntity(entity)) {
    Com_RaiseError(ERRC_DROP, "S_EndLoopingSound: bad entitynum %i", entity);
  }
  // Without this test an entity that has no loop would pass index -1 to S_AL_KillSource.
  if (al_entities[entity].hasLoopSource) {
    S_AL_KillSource(al_entities[entity].loopSourceIndex);
  }
}

void S_AL_SetEntityOrigin(int entity, const vec3f_t origin) {
  vec3f_t at;
  Math_CopyVector(origin, at);
  // Cleaned before storing, so the readers of al_entities need not check for NaN again.
  S_AL_ZeroNaNVector(at, __LINE__);
  if (!ValidEntity(entity)) {
    Com_RaiseError(ERRC_DROP, "S_UpdateEntityPosition: bad entitynum %i", entity);
  }
  Math_CopyVector(at, al_entities[entity].origin);
}

void S_AL_UpdateSources() {
  // Read once before the loop; S_AL_RunFrame clears the marks after this function returns.
  const bool gainChanged = s_alGain->changed || s_volume->changed;
  for (int i = 0; i < al_numSources; i++) {
    alsource_t& s = al_sources[i];
    if (s.lockedForStream || !s.inUse) {
      continue;
    }
    if (gainChanged) {
      // Only the base gain changes here; S_AL_ApplyDistanceGain later sends it, together with the
      // distance fade.
      s.baseGain = s_volume->valueFloat * s_alGain->valueFloat;
    }
    // Local sources keep their rolloff of 0, or they would fade with distance.
    if (s_alRolloff->changed && !s.local) {
      alSourcef(s.alSource, AL_ROLLOFF_FACTOR, s_alRolloff->valueFloat);
    }
    if (s_alMinDistance->changed) {
      alSourcef(s.alSource, AL_REFERENCE_DISTANCE, s_alMinDistance->valueFloat);
    }
    if (s.playsLoop) {
      alentity_t& e = al_entities[s.entity];
      // The loop was not set again since the last reset. Killing it also clears the entity's loop
      // fields.
      if (!e.loopSetThisFrame) {
        S_AL_KillSource(i);
        continue;
      }
      // The entity asked for another sound on the same source: the old buffer is removed after
      // stopping, because OpenAL refuses a buffer change while the source plays.
      if (!e.loopPending && s.sfx != e.sfx) {
        alSourceStop(s.alSource);
        alSourcei(s.alSource, AL_BUFFER, 0);
        e.loopPending = 1;
      }
      if (e.loopPending) {
        S_AL_SetupSource(e.sfx, i, e.priority, s.entity, -1, s.local);
        // S_AL_SetupSource cleared this mark; without it the next update would treat the loop as a
        // one-shot sound, and S_AL_KillSource would not release the entity.
        s.playsLoop = 1;
        // The set-up puts a source at the origin: a placed loop starts where its entity is.
        if (!s.local) {
          alSourcefv(s.alSource, AL_POSITION, e.origin);
          S_AL_ApplyDistanceGain(i, e.origin);
        }
        alSourcei(s.alSource, AL_LOOPING, AL_TRUE);
        alSourcePlay(s.alSource);
        e.loopPending = 0;
      }
      // Repeated every frame because S_AL_StartLoop may have switched the loop between local and
      // placed.
      ApplyPlacement(s);
      continue;
    }
    ALint state = AL_STOPPED;
    alGetSourcei(s.alSource, AL_SOURCE_STATE, &state);
    // A finished sound gives its source back here, which is how one-shot and local sources become
    // free without being stolen.
    if (state == AL_STOPPED) {
      S_AL_KillSource(i);
    } else if (s.followsEntity && !s.local && ValidEntity(s.entity)) {
      alSourcefv(s.alSource, AL_POSITION, al_entities[s.entity].origin);
      S_AL_ApplyDistanceGain(i, al_entities[s.entity].origin);
    }
  }
}
