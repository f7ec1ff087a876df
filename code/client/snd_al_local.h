// The OpenAL backend's records and state, shared by its files: one OpenAL buffer per
// registered sound, a fixed set of sources shared under priorities, the entities' loops and
// positions, the raw streams and the music.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>

#include "client/snd_backend.h"
#include "client/snd_local.h"

struct cvarrec_t;
struct soundstream_t;

struct albuffer_t {
  char name[MAX_YPATH];  // empty: the record is free
  ALuint buffer;
  int32_t isDefault;     // loading failed: `buffer` is the default sound's
  int32_t dataLoaded;    // `buffer` holds this sound's own data
  int32_t lastUsed;      // registration: event clock; use: system clock
};

constexpr int AL_MAX_SOURCES = 128;
constexpr int AL_MIN_SOURCES = 16;

// Who may take a source from whom: lower is taken first.
enum alpriority_t : int {
  ALPRI_REAL_LOOP = 0,
  ALPRI_LOOP = 1,
  ALPRI_ONE_SHOT = 2,
  ALPRI_LOCAL = 3,
  ALPRI_STREAM = 4,
};

struct alsource_t {
  ALuint alSource;
  int32_t sfx;
  int32_t lastSetupTime;
  int32_t priority;
  int32_t entity;           // -1: none
  int32_t channel;          // -1: none
  int32_t inUse;            // set up and not killed since
  int32_t lockedForStream;  // a raw stream's or the music's; never taken
  int32_t playsLoop;
  int32_t followsEntity;
  float baseGain;
  float appliedGain;
  int32_t local;            // heard without placement
};

struct alentity_t {
  vec3f_t origin;
  int32_t hasLoopSource;
  int32_t loopSourceIndex;  // -1: none
  int32_t loopSetThisFrame;
  int32_t priority;
  int32_t sfx;
  int32_t loopPending;      // the loop source must be (re)started at the next update
};

extern albuffer_t al_buffers[SND_MAX_SOUNDS];
extern int al_sfxCount;
extern alsource_t al_sources[AL_MAX_SOURCES];
extern int al_numSources;
extern alentity_t al_entities[SND_MAX_ENTITIES];
extern vec3f_t al_listenerPosition;

extern cvarrec_t* s_alPrecache;
extern cvarrec_t* s_alGain;
extern cvarrec_t* s_alSources;
extern cvarrec_t* s_alDopplerFactor;
extern cvarrec_t* s_alDopplerSpeed;
extern cvarrec_t* s_alMinDistance;
extern cvarrec_t* s_alMaxDistance;
extern cvarrec_t* s_alRolloff;
extern cvarrec_t* s_alGraceDistance;

// snd_al_buffers.cpp
void S_AL_InitBuffers();
void S_AL_ShutdownBuffers();
int S_AL_FindBufferRecord(const char* name);
void S_AL_TouchBuffer(int index);
void S_AL_LoadBuffer(int index);
void S_AL_UseDefaultBuffer(int index);
int S_AL_EvictOldestBuffer();
ALenum S_AL_BufferFormat(int width, int channels);
const char* S_AL_ErrorText(ALenum code);
soundhandle_t S_AL_RegisterSfx(const char* name, int compressed);

// snd_al_sources.cpp
void S_AL_InitSources();
void S_AL_ShutdownSources();
int S_AL_AllocSource(int priority);
void S_AL_KillSource(int index);
void S_AL_SetupSource(int sfx, int index, int priority, int entity, int channel, int local);
void S_AL_ApplyDistanceGain(int index, const vec3f_t origin);
int S_AL_IsListenerEntity(int entity);
void S_AL_ZeroNaNVector(vec3f_t vector, int line);
void S_AL_StartLoop(int priority, int sfx, const vec3f_t velocity, int entity);
void S_AL_UpdateSources();
void S_AL_PlaySound(const vec3f_t origin, int entity, int channel, soundhandle_t sfx);
void S_AL_PlayLocalSound(soundhandle_t sfx, int channel);
void S_AL_SetLoopingSound(int entity, const vec3f_t origin, const vec3f_t velocity, soundhandle_t sfx);
void S_AL_SetRealLoopingSound(int entity, const vec3f_t origin, const vec3f_t velocity, soundhandle_t sfx);
void S_AL_ResetLoopingSounds(int killAll);
void S_AL_EndLoopingSound(int entity);
void S_AL_SetEntityOrigin(int entity, const vec3f_t origin);

// snd_al_stream.cpp
struct alrawstream_t {
  int sourceIndex;  // -1: none
  ALuint alSource;
  int playing;
};
extern alrawstream_t al_streams[SND_MAX_RAW_STREAMS];
constexpr int AL_MUSIC_BUFFERS = 4;
constexpr int AL_MUSIC_BUFFER_BYTES = 4096;
void S_AL_ResetStreams();
void S_AL_PushRawSamples(int stream, int samples, int rate, int width, int channels, const void* data, float volume);
void S_AL_OpenStreamSource(int stream);
void S_AL_CloseStreamSource(int stream);
void S_AL_StopStream(int stream);
void S_AL_UpdateStream(int stream);
void S_AL_PlayBackgroundTrack(const char* intro, const char* loop);
void S_AL_EndBackgroundTrack();
void S_AL_UpdateMusic();
bool S_AL_MusicPlaying();
int S_AL_MusicSourceIndex();
