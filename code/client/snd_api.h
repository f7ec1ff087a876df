// The sound system's front door: everything the client, its two modules' system calls, the
// cinematic player and the filesystem call to make sound. Each call forwards to the running
// backend (software mixer or OpenAL) and returns at once while none runs.
#pragma once

#include <cstdint>

#include "common/lib/mathlib.h"
#include "common/shared.h"

// An index into the running backend's sound table. Handle 0 is the default sound, which
// every backend registers first; handles stay valid until the backend closes.
using soundhandle_t = int32_t;

constexpr int SND_MAX_SOUNDS = 4096;       // records in either backend's sound table
constexpr int SND_MAX_ENTITIES = 1024;     // entity numbers sounds and loops may name
constexpr int SND_MAX_RAW_STREAMS = 128;   // streams of pushed PCM (stream 0: films, music)
constexpr int SND_LOCAL_CHANNEL = 6;       // entity channel of the "play" command
#define SND_DEFAULT_SOUND "sound/feedback/hit.wav"

// ---- start and stop (the client)
void S_InitSoundSystem();
void S_ShutdownSoundSystem();
void S_PrepareRegistration();
void S_DisableOutput();
// Fills the output with silence (disconnect; the filesystem before slow opens).
void S_ClearOutputBuffer();
void S_SilenceAllSounds();
// The per-frame update; silences instead while minimized and s_muteWhenMinimized is set.
void S_RunSoundFrame();

// ---- sounds (the client-game and UI system calls)
soundhandle_t S_RegisterSfx(const char* name, int compressed);
// origin null: the sound follows entity entityNum (0..1023, else a drop error).
void S_PlaySound(const vec3f_t origin, int entityNum, int entityChannel, soundhandle_t sfx);
void S_PlayLocalSound(soundhandle_t sfx, int entityChannel);
void S_ResetLoopingSounds(int killAll);
// An entity's loop for this frame, with doppler.
void S_SetLoopingSound(int entityNum, const vec3f_t origin, const vec3f_t velocity, soundhandle_t sfx);
// An entity's loop that lasts until ended, without doppler.
void S_SetRealLoopingSound(int entityNum, const vec3f_t origin, const vec3f_t velocity, soundhandle_t sfx);
void S_EndLoopingSound(int entityNum);
void S_SetEntityOrigin(int entityNum, const vec3f_t origin);
void S_SetListener(int entityNum, const vec3f_t origin, const axis3f_t axis, int inWater);
// intro and loop may be null or empty; the loop file plays for ever after the intro.
void S_PlayBackgroundTrack(const char* intro, const char* loop);
void S_EndBackgroundTrack();

// ---- raw PCM (the cinematic player): stream 0..127, width 1 or 2 bytes, 1 or 2 channels,
// interleaved samples; volume 1.0 is full.
void S_PushRawSamples(int stream, int samples, int rate, int width, int channels, const void* data, float volume);

// ---- reports ("s_info", "s_list")
void S_PrintSoundInfo();
void S_PrintSoundList();

// ---- what the mixer shares with the cinematic player and the AVI capture
// The mixer's output: filled when its device opens, zero while it is closed.
struct outputring_t {
  int32_t channels;         // 1 or 2
  int32_t samples;          // ring size in samples, all channels counted; a power of two
  int32_t submissionChunk;  // always 1
  int32_t sampleBits;       // 8 or 16
  int32_t speed;            // output rate in Hz
  uint8_t* buffer;          // the ring: 16-bit signed little-endian, or 8-bit unsigned
};
using mixeroutput_t = outputring_t;
extern mixeroutput_t mixerOutput;
// The mixer's sample clock: samples per channel played since its counters last restarted.
extern int32_t soundTime;
// Per raw stream, the sample time at which its queued samples end. The cinematic player
// sets stream 0 to soundTime so that a film's sound starts at once.
extern int32_t rawStreamEnd[SND_MAX_RAW_STREAMS];

// ---- what the client hands the sound system (the sound system never calls the client by name)
// The AVI capture: while isRecording answers non-zero, the mixer advances one video frame per
// update and hands its 16-bit stereo output to appendAudio. Null hooks: no capture.
void S_SetCaptureHooks(int (*isRecording)(), void (*appendAudio)(const uint8_t* bytes, int length));
// The local client's player number from the gamestate; OpenAL plays that entity's sounds
// without placement when the listener is at it.
void S_SetLocalClientNum(int clientNum);
