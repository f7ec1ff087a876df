// The mixer's voices: starting sounds on its 96 channels with the start limits and the
// channel steal, placing them relative to the listener, entity positions, and the looping
// sounds of up to 1024 entities merged into loop channels per sound.
#include <cstring>

#include "client/snd_mix_local.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/lib/mathlib.h"
#include "common/print.h"

// Starts one-shot sounds on a fixed set of channels and turns the looping sounds of entities into
// loop channels each time the listener is set. S_StartSound checks a request, applies the repeat
// limits and gets its channel from TakeChannel, which uses the free list first and steals only
// when that is empty. S_Mix_SetListener then recomputes the volumes of the playing channels and
// calls S_Mix_AddLoopSounds. Entity origins live in mix_loops even for entities without a loop, so
// positions sent before S_Mix_SetListener count for that update.
mixchannel_t mix_channels[MIX_CHANNELS];
mixchannel_t mix_loopChannels[MIX_CHANNELS];
int mix_loopChannelCount;
loopslot_t mix_loops[SND_MAX_ENTITIES];
int mix_listenerEntity;
vec3f_t mix_listenerOrigin;
axis3f_t mix_listenerAxis;

namespace {

constexpr int SAME_SOUND_MSEC = 50;           // a repeat start within this is dropped
constexpr int LISTENER_SAME_SOUND_LIMIT = 8;  // more than this many playing: dropped
constexpr int OTHER_SAME_SOUND_LIMIT = 4;
constexpr int LOOP_VOLUME = 127;
constexpr int REAL_LOOP_VOLUME = 90;
// Upper bound on the scale. It also catches the infinity that arises when the loop sits on the
// listener but its velocity is not zero.
constexpr float MAX_DOPPLER_FACTOR = 50.0f;

// Head of the idle channels, linked through freeNext. Null means that the next start has to steal.
mixchannel_t* freeChannels;
// Stamp of the current S_Mix_AddLoopSounds pass. It is raised before use, so a zeroed record does
// not look merged in the first pass.
int loopFrameCounter;

bool ValidEntity(int entityNum) { return entityNum >= 0 && entityNum < SND_MAX_ENTITIES; }

// A handle is an index into mix_sfx, so while the table is empty every handle is refused.
bool ValidHandle(soundhandle_t handle) { return handle >= 0 && handle < mix_sfxCount; }

// Where the listener's entity is, for the doppler scale.
const float* ListenerEntityOrigin() {
  // The listener's entity number is stored unchecked by S_Mix_SetListener, so it is tested before
  // it indexes the table.
  return ValidEntity(mix_listenerEntity) ? mix_loops[mix_listenerEntity].origin : mix_listenerOrigin;
}

float DistanceSquared(const vec3f_t a, const vec3f_t b) {
  const float x = a[0] - b[0];
  const float y = a[1] - b[1];
  const float z = a[2] - b[2];
  return x * x + y * y + z * z;
}

// The oldest channel among those the test accepts, started before `best`; null when none.
template <class Accept>
mixchannel_t* OldestChannel(int best, Accept accept) {
  mixchannel_t* chosen = nullptr;
  for (mixchannel_t& ch : mix_channels) {
    // The strict comparison spares channels started at `best` or later. With now = 1000, one
    // started at 1000 is not chosen, and of two started at 900 the lower index wins.
    if (accept(ch) && ch.startedAt < best) {
      best = ch.startedAt;
      chosen = &ch;
    }
  }
  return chosen;
}

// Returns a channel for a new sound, or null when none may be taken. A stolen channel never goes
// through the free list: it is reused in place, and S_StartSound overwrites its sound and owner.
mixchannel_t* TakeChannel(int entityNum, int now) {
  if (mixchannel_t* ch = freeChannels) {
    freeChannels = ch->freeNext;
    ch->freeNext = nullptr;
    ch->startedAt = S_EventClock();
    return ch;
  }
  // First choice is the entity's own oldest sound. The listener is excluded here, so its new
  // sounds take from other entities before its own.
  const int listener = mix_listenerEntity;
  mixchannel_t* ch = OldestChannel(now, [&](const mixchannel_t& c) {
    return c.entityNum == entityNum && entityNum != listener && c.entityChannel != MIX_PROTECTED_CHANNEL;
  });
  if (!ch) {
    ch = OldestChannel(now, [&](const mixchannel_t& c) {
      return c.entityNum != listener && c.entityChannel != MIX_PROTECTED_CHANNEL;
    });
  }
  // Last resort, in which even the listener's and the protected channels may go. It applies only
  // while channel 0 belongs to the listener.
  if (!ch && mix_channels[0].entityNum == listener) {
    ch = OldestChannel(now, [](const mixchannel_t&) { return true; });
  }
  if (!ch) {
    Com_Print("dropping sound\n");
    return nullptr;
  }
  ch->startedAt = now;
  return ch;
}

// Fills the entity's loop record for both kinds of loop. Nothing is heard until
// S_Mix_AddLoopSounds turns active records into channels. A second call for the same entity
// replaces its sound, so an entity has one loop at a time.
void SetLoop(int entityNum, const vec3f_t origin, const vec3f_t velocity, soundhandle_t handle, bool real) {
  const char* who = real ? "S_AddRealLoopingSound" : "S_AddLoopingSound";
  if (!mix_started || mix_muted) {
    return;
  }
  // Entity numbers come from the client-game module: the loop table has 1024 records.
  if (!ValidEntity(entityNum)) {
    Com_RaiseError(ERRC_DROP, "%s: bad entitynum %i", who, entityNum);
  }
  if (!ValidHandle(handle)) {
    Com_Print("^3%s: handle %i out of range\n", who, handle);
    return;
  }
  sfx_t* sfx = &mix_sfx[handle];
  if (!sfx->isResident) {
    S_Mix_MakeResident(sfx);
  }
  if (!sfx->sampleCount) {
    Com_RaiseError(ERRC_DROP, "%s has length 0", sfx->name);
  }
  loopslot_t& loop = mix_loops[entityNum];
  Math_CopyVector(origin, loop.origin);
  Math_CopyVector(velocity, loop.velocity);
  loop.sfx = sfx;
  loop.active = 1;
  loop.doppler = 0;
  // A real loop survives S_Mix_ResetLoopingSounds(0) and gets no doppler, so the factors below are
  // not computed for it.
  if (real) {
    loop.killAtReset = 0;
    return;
  }
  loop.killAtReset = 1;
  loop.dopplerFactor = 1.0f;
  loop.previousDopplerFactor = 1.0f;
  if (s_doppler->valueFloat != 0.0f && Math_DotVectors(velocity, velocity) > 0.0f) {
    loop.doppler = 1;
    const float* listener = ListenerEntityOrigin();
    vec3f_t ahead;
    Math_AddVectors(loop.origin, velocity, ahead);
    const float d1 = DistanceSquared(loop.origin, listener);
    const float d2 = DistanceSquared(ahead, listener);
    loop.previousDopplerFactor = 1.0f;
    // Both distances are squared, so the factor passes 1 only when the loop would be more than ten
    // times as far away after adding its velocity. From 100 units away to 2000: 4000000 / (10000 *
    // 100) = 4.
    loop.dopplerFactor = d2 / (d1 * 100.0f);
    // Also catches 0 / 0, a loop sitting on the listener.
    if (!(loop.dopplerFactor > 1.0f)) {
      loop.doppler = 0;
    } else if (loop.dopplerFactor > MAX_DOPPLER_FACTOR) {
      loop.dopplerFactor = MAX_DOPPLER_FACTOR;
    }
  }
}

}  // namespace

// Puts all channels on the free list, dropping whatever they played. The list runs from the last
// channel down to channel 0, which is therefore handed out last.
void S_Mix_InitChannels() {
  memset(mix_channels, 0, sizeof(mix_channels));
  freeChannels = &mix_channels[MIX_CHANNELS - 1];
  for (int i = MIX_CHANNELS - 1; i > 0; i--) {
    mix_channels[i].freeNext = &mix_channels[i - 1];
  }
  mix_channels[0].freeNext = nullptr;
  Com_DevPrint("Channel memory manager started\n");
}

// Only for a channel that is in use: freeing one that already heads the list would link it to
// itself. The null sfx marks it idle, while the old entity number stays behind.
void S_Mix_FreeChannel(mixchannel_t* channel) {
  channel->sfx = nullptr;
  channel->freeNext = freeChannels;
  freeChannels = channel;
}

void S_StartSound(const vec3f_t origin, int entityNum, int entityChannel, soundhandle_t handle) {
  if (!mix_started || mix_muted) {
    return;
  }
  // Without an origin the channel follows its entity through mix_loops, so the number must be a
  // valid index. With an origin the number only identifies the owner.
  if (!origin && !ValidEntity(entityNum)) {
    Com_RaiseError(ERRC_DROP, "S_StartSound: bad entitynum %i", entityNum);
  }
  if (!ValidHandle(handle)) {
    Com_Print("^3S_StartSound: handle %i out of range\n", handle);
    return;
  }
  sfx_t* sfx = &mix_sfx[handle];
  if (!sfx->isResident) {
    S_Mix_MakeResident(sfx);
  }
  if (s_show->valueInt == 1) {
    Com_Print("%i : %s\n", mix_paintedTime, sfx->name);
  }

  const int now = S_EventClock();
  int playing = 0;
  for (const mixchannel_t& ch : mix_channels) {
    if (ch.entityNum == entityNum && ch.sfx == sfx) {
      // After a start at 1000, a repeat by the same entity at 1049 is dropped and one at 1050 goes
      // on to the count.
      if (now - ch.startedAt < SAME_SOUND_MSEC) {
        return;
      }
      playing++;
    }
  }
  const int limit = entityNum == mix_listenerEntity ? LISTENER_SAME_SOUND_LIMIT : OTHER_SAME_SOUND_LIMIT;
  // With exactly the limit playing a start still passes, so the listener can reach nine copies of
  // a sound and other entities five.
  if (playing > limit) {
    return;
  }
  sfx->lastUsed = now;

  mixchannel_t* ch = TakeChannel(entityNum, now);
  if (!ch) {
    return;
  }
  if (origin) {
    Math_CopyVector(origin, ch->origin);
    ch->fixedOrigin = 1;
  } else {
    ch->fixedOrigin = 0;
  }
  ch->entityChannel = entityChannel;
  ch->sfx = sfx;
  ch->entityNum = entityNum;
  // Full volume until S_Mix_SetListener replaces left and right by values for the position. The
  // master volume stays as the base for that.
  ch->masterVolume = 127;
  ch->leftVolume = 127;
  ch->rightVolume = 127;
  ch->firstSampleTime = MIX_START_AT_NEXT_MIX;
  ch->doppler = 0;
}

void S_StartLocalSound(soundhandle_t handle, int entityChannel) {
  if (!mix_started || mix_muted) {
    return;
  }
  if (!ValidHandle(handle)) {
    Com_Print("^3S_StartLocalSound: handle %i out of range\n", handle);
    return;
  }
  // Owned by the listener, the sound keeps its master volume on both sides in S_Mix_SetListener
  // instead of being placed.
  S_StartSound(nullptr, mix_listenerEntity, entityChannel, handle);
}

// Full volume within 80 units, then a linear fall to silence at 80 + 1 / 0.0008 = 1330 units. At
// 705 units the distance factor is 0.5, so a master of 127 directly to the left gives 63 left and
// 0 right.
void S_Mix_SpatializeOrigin(const vec3f_t origin, int masterVolume, int* left, int* right) {
  vec3f_t v;
  Math_SubtractVectors(origin, mix_listenerOrigin, v);
  float d = Math_NormalizeVector(v);
  d -= 80.0f;
  if (d < 0.0f) d = 0.0f;
  d *= 0.0008f;
  const float y = Math_DotVectors(v, mix_listenerAxis[1]);
  float rightScale = 1.0f;
  float leftScale = 1.0f;
  // On one output channel there is no panning. Otherwise the two scales add up to 1, and a sound
  // straight ahead gets half on each side.
  if (mixerOutput.channels != 1) {
    rightScale = 0.5f * (1.0f - y);
    leftScale = 0.5f * (1.0f + y);
    if (rightScale < 0.0f) rightScale = 0.0f;
    if (leftScale < 0.0f) leftScale = 0.0f;
  }
  *right = static_cast<int>(static_cast<float>(masterVolume) * (1.0f - d) * rightScale);
  *left = static_cast<int>(static_cast<float>(masterVolume) * (1.0f - d) * leftScale);
  if (*right < 0) *right = 0;
  if (*left < 0) *left = 0;
}

void S_Mix_SetListener(int entityNum, const vec3f_t origin, const axis3f_t axis, int /*inWater*/) {
  if (!mix_started || mix_muted) {
    return;
  }
  // The listener's state has to be stored first, because S_Mix_SpatializeOrigin and the loop pass
  // below read it.
  mix_listenerEntity = entityNum;
  Math_CopyVector(origin, mix_listenerOrigin);
  Math_CopyAxis(axis, mix_listenerAxis);
  for (mixchannel_t& ch : mix_channels) {
    if (!ch.sfx) {
      continue;
    }
    if (ch.entityNum == mix_listenerEntity) {
      ch.leftVolume = ch.rightVolume = ch.masterVolume;
    } else {
      // An entity number is used as an index only for sounds started without an origin, where
      // S_StartSound has checked it.
      const float* where = ch.fixedOrigin ? ch.origin : mix_loops[ch.entityNum].origin;
      S_Mix_SpatializeOrigin(where, ch.masterVolume, &ch.leftVolume, &ch.rightVolume);
    }
  }
  S_Mix_AddLoopSounds();
}

void S_UpdateEntityPosition(int entityNum, const vec3f_t origin) {
  if (!ValidEntity(entityNum)) {
    Com_RaiseError(ERRC_DROP, "S_UpdateEntityPosition: bad entitynum %i", entityNum);
  }
  Math_CopyVector(origin, mix_loops[entityNum].origin);
}

void S_AddLoopingSound(int entityNum, const vec3f_t origin, const vec3f_t velocity, soundhandle_t handle) {
  SetLoop(entityNum, origin, velocity, handle, false);
}

void S_AddRealLoopingSound(int entityNum, const vec3f_t origin, const vec3f_t velocity, soundhandle_t handle) {
  SetLoop(entityNum, origin, velocity, handle, true);
}

// Ends the one-frame loops, or every loop when killAll is set, as well as loops whose sound has no
// samples. Origins are kept, because one-shot sounds still follow their entities through them.
void S_Mix_ResetLoopingSounds(int killAll) {
  for (loopslot_t& loop : mix_loops) {
    if (killAll || loop.killAtReset == 1 || (loop.sfx && loop.sfx->sampleCount == 0)) {
      loop.active = 0;
      loop.killAtReset = 0;
    }
  }
  mix_loopChannelCount = 0;
}

void S_Mix_EndLoopingSound(int entityNum) {
  if (!ValidEntity(entityNum)) {
    Com_RaiseError(ERRC_DROP, "S_EndLoopingSound: bad entitynum %i", entityNum);
  }
  mix_loops[entityNum].active = 0;
  mix_loops[entityNum].killAtReset = 0;
}

// Rebuilds the loop channels from scratch, so a loop that was ended or moved changes here and not
// earlier.
void S_Mix_AddLoopSounds() {
  mix_loopChannelCount = 0;
  const int now = S_EventClock();
  loopFrameCounter++;
  // The active records in entity order: the merge below compares only those.
  int active[SND_MAX_ENTITIES];
  int activeCount = 0;
  for (int i = 0; i < SND_MAX_ENTITIES; i++) {
    if (mix_loops[i].active) active[activeCount++] = i;
  }
  for (int a = 0; a < activeCount; a++) {
    loopslot_t& loop = mix_loops[active[a]];
    if (loop.mergedInFrame == loopFrameCounter) {
      continue;
    }
    int left = 0;
    int right = 0;
    S_Mix_SpatializeOrigin(loop.origin, loop.killAtReset == 1 ? LOOP_VOLUME : REAL_LOOP_VOLUME, &left, &right);
    loop.sfx->lastUsed = now;
    // Every later entity looping the same sound without doppler plays on this channel.
    for (int b = a + 1; b < activeCount; b++) {
      loopslot_t& other = mix_loops[active[b]];
      // A loop with doppler is not folded into an earlier one, since a channel carries a single
      // doppler factor.
      if (other.doppler || other.sfx != loop.sfx) {
        continue;
      }
      other.mergedInFrame = loopFrameCounter;
      int l = 0;
      int r = 0;
      S_Mix_SpatializeOrigin(other.origin, other.killAtReset == 1 ? LOOP_VOLUME : REAL_LOOP_VOLUME, &l, &r);
      left += l;
      right += r;
      other.sfx->lastUsed = now;
    }
    // A group out of hearing takes no loop channel, but its sound has been marked as used all the
    // same.
    if (left == 0 && right == 0) {
      continue;
    }
    mixchannel_t& ch = mix_loopChannels[mix_loopChannelCount];
    // Merged volumes add up: three loops at 100 give 300, held to 255.
    ch.leftVolume = left > 255 ? 255 : left;
    ch.rightVolume = right > 255 ? 255 : right;
    ch.masterVolume = 127;
    ch.sfx = loop.sfx;
    ch.doppler = loop.doppler;
    ch.dopplerFactor = loop.dopplerFactor;
    ch.previousDopplerFactor = loop.previousDopplerFactor;
    // Stops before an index past the array could be written. Groups are formed in entity order, so
    // those led by higher entity numbers go unheard when the channels run out.
    if (++mix_loopChannelCount == MIX_CHANNELS) {
      return;
    }
  }
}
