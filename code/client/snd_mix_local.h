// The software mixer's records and state, shared by its files: the sound table with its
// sample memory, the channels and looping sounds, the output ring and its device, the paint
// state, and the raw streams with the background music.
#pragma once

#include <atomic>
#include <cstdint>

#include "client/snd_backend.h"
#include "client/snd_local.h"

struct cvarrec_t;
struct soundstream_t;

// ---- sample memory
constexpr int SAMPLE_BUFFER_SAMPLES = 1024;
constexpr int SAMPLE_BUFFER_ACCOUNTED_BYTES = 2060;  // what one buffer counts as in the figures
constexpr int SAMPLE_BUFFERS_PER_MEG = 1536;

struct samplebuffer_t {
  union {
    int16_t samples[SAMPLE_BUFFER_SAMPLES];
    samplebuffer_t* freeNext;  // while the buffer is free
  };
  samplebuffer_t* next;  // the sound's next buffer, null at its last
};

// ---- sounds
constexpr int MIX_HASH_SIZE = 128;

struct sfx_t {
  samplebuffer_t* sampleChain;  // null while the samples are not in memory
  int32_t isDefault;            // loading failed: no samples, length 0
  int32_t isResident;           // loading has been done (either way)
  int32_t sampleCount;          // at the output rate
  char name[MAX_YPATH];
  int32_t lastUsed;             // event clock of the last start or load
  sfx_t* hashNext;
  uint32_t chainGeneration;     // changes whenever the chain is freed or built
};

extern sfx_t mix_sfx[SND_MAX_SOUNDS];
extern int mix_sfxCount;  // one past the highest record ever used

// ---- channels and loops
constexpr int MIX_CHANNELS = 96;
constexpr int MIX_PROTECTED_CHANNEL = 7;  // an entity channel that is stolen last
constexpr int32_t MIX_START_AT_NEXT_MIX = 2147483647;

struct mixchannel_t {
  int32_t startedAt;        // event clock when taken
  int32_t firstSampleTime;  // painted time of the first sample; MIX_START_AT_NEXT_MIX: not yet
  int32_t entityNum;
  int32_t entityChannel;
  int32_t leftVolume;       // 0..127 (ordinary), 0..255 (loop channels)
  int32_t rightVolume;
  int32_t masterVolume;
  float dopplerFactor;
  float previousDopplerFactor;
  vec3f_t origin;
  int32_t fixedOrigin;      // 0: the sound follows its entity
  sfx_t* sfx;               // null: idle
  int32_t doppler;
  mixchannel_t* freeNext;   // the free list
  // Where the painter last found itself in the sound's chain, so that it need not walk the
  // chain from its head at every block: buffer number cursorIndex of cursorSfx's chain as
  // it was at cursorGeneration.
  const sfx_t* cursorSfx;
  uint32_t cursorGeneration;
  int32_t cursorIndex;
  const samplebuffer_t* cursorBuffer;
};

struct loopslot_t {
  vec3f_t origin;  // also where S_UpdateEntityPosition puts the entity
  vec3f_t velocity;
  sfx_t* sfx;
  int32_t mergedInFrame;
  int32_t active;
  int32_t killAtReset;  // 1: lasts one frame (setLoopingSound); 0: until ended
  int32_t doppler;
  float dopplerFactor;
  float previousDopplerFactor;
};

extern mixchannel_t mix_channels[MIX_CHANNELS];
extern mixchannel_t mix_loopChannels[MIX_CHANNELS];
extern int mix_loopChannelCount;
extern loopslot_t mix_loops[SND_MAX_ENTITIES];

extern int mix_listenerEntity;
extern vec3f_t mix_listenerOrigin;
extern axis3f_t mix_listenerAxis;

extern bool mix_started;  // the output device is open
extern bool mix_muted;    // until the next prepareRegistration

extern cvarrec_t* s_mixahead;
extern cvarrec_t* s_mixPreStep;
extern cvarrec_t* s_show;
extern cvarrec_t* s_testsound;

// snd_mix_main.cpp
sfx_t* S_FindName(const char* name);
int S_Mix_HashName(const char* name);
void S_Mix_MakeResident(sfx_t* sfx);
void S_Mix_SilenceAllSounds();
void S_Mix_ClearOutputBuffer();

// snd_mix_channels.cpp
void S_StartSound(const vec3f_t origin, int entityNum, int entityChannel, soundhandle_t handle);
void S_StartLocalSound(soundhandle_t handle, int entityChannel);
void S_Mix_SetListener(int entityNum, const vec3f_t origin, const axis3f_t axis, int inWater);
void S_UpdateEntityPosition(int entityNum, const vec3f_t origin);
void S_AddLoopingSound(int entityNum, const vec3f_t origin, const vec3f_t velocity, soundhandle_t handle);
void S_AddRealLoopingSound(int entityNum, const vec3f_t origin, const vec3f_t velocity, soundhandle_t handle);
void S_Mix_ResetLoopingSounds(int killAll);
void S_Mix_EndLoopingSound(int entityNum);
void S_Mix_SpatializeOrigin(const vec3f_t origin, int masterVolume, int* left, int* right);
void S_Mix_AddLoopSounds();
void S_Mix_InitChannels();
void S_Mix_FreeChannel(mixchannel_t* channel);

// snd_mix_mem.cpp
void S_Mix_InitSampleMemory();
bool S_Mix_SampleMemoryStarted();
// Null only when nothing but the sound being loaded holds sample memory.
samplebuffer_t* S_Mix_AllocSampleBuffer(const sfx_t* loading);
void S_Mix_FreeSampleBuffer(samplebuffer_t* buffer);
// Frees the least recently used loaded sound other than the one given; false when none.
bool S_FreeOldestSound(const sfx_t* loading);
void S_Mix_FreeSamples(sfx_t* sfx);
int S_Mix_LoadSoundData(sfx_t* sfx);
// Builds the chain at the output rate from PCM frames (the first channel of each frame).
void S_Mix_ResampleIntoBuffers(sfx_t* sfx, int rate, int width, int channels, const uint8_t* data);
void S_Mix_PrintMemory();
int S_Mix_FreeBufferCount();
int S_Mix_PoolBufferCount();

// snd_mix_output.cpp: the ring and the device under it
struct audiospec_t {
  int freq;
  uint16_t format;
  uint8_t channels;
  uint16_t samples;
  void (*callback)(void* user, uint8_t* stream, int length);
};
constexpr uint16_t AUDIOFMT_U8 = 0x0008;
constexpr uint16_t AUDIOFMT_S16LSB = 0x8010;

// What the output needs of an audio device.
struct audiodevice_t {
  int (*start)();                                   // 1 when the audio subsystem runs
  void (*stop)();
  const char* (*driverName)(char* buffer, int size);  // null when unknown
  int (*open)(const audiospec_t* desired, audiospec_t* obtained);  // 0 on success
  void (*pause)(int paused);
  void (*close)();
  void (*lock)();
  void (*unlock)();
  const char* (*error)();
};
extern const audiodevice_t sdlAudioDevice;      // code/sdl/sdl_snd.cpp
extern const audiodevice_t offlineAudioDevice;  // a ring that only the tests' calls play
// Null chooses SDL's device.
void S_Mix_SetAudioDevice(const audiodevice_t* device);

extern std::atomic<int> mix_ringPosition;  // written only by the callback
int S_Mix_OpenOutput();
void S_Mix_CloseOutput();
void S_Mix_AudioCallback(void* user, uint8_t* stream, int length);
int S_Mix_GetRingPosition();
void S_Mix_LockAudio();
void S_Mix_UnlockAudio();
void S_Mix_PrintAudioSpec(const char* title, const audiospec_t* spec);
bool S_Mix_OutputOpen();

// snd_mix_paint.cpp
constexpr int PAINT_BUFFER_FRAMES = 4096;
struct paintpair_t {
  int32_t left;
  int32_t right;
};
extern int32_t mix_paintedTime;
extern paintpair_t mix_paintBuffer[PAINT_BUFFER_FRAMES];
void S_Mix_ResetTimes();
void S_Mix_Update();
void S_Mix_UpdateSoundTime();
int S_Mix_ScanChannelStarts();
void S_Mix_PaintChannels(int endTime);
void S_Mix_PaintChannelPCM(mixchannel_t* channel, const sfx_t* sfx, int count, int sampleOffset, int bufferOffset);
void S_Mix_TransferPaintBuffer(int endTime);
void S_Mix_TransferStereo16(uint8_t* ring, int endTime);
void S_Mix_ClipStereo16(const paintpair_t* pairs, int16_t* frames, int count);
// s_volume as the painter takes it: 0..255.
int S_Mix_SoundVolume();

// snd_mix_raw.cpp
constexpr int RAW_RING_FRAMES = 16384;
constexpr int MUSIC_READ_BYTES = 30000;
extern paintpair_t mix_rawSamples[SND_MAX_RAW_STREAMS][RAW_RING_FRAMES];
void S_RawSamples(int stream, int samples, int rate, int width, int channels, const void* data, float volume);
void S_StartBackgroundTrack(const char* intro, const char* loop);
void S_Mix_EndBackgroundTrack();
void S_Mix_StreamBackgroundTrack();
bool S_Mix_MusicPlaying();
const char* S_Mix_MusicLoopName();
float S_Mix_MusicVolume();
