// The table of 20 operations that one sound backend fills when it opens and the front end
// forwards every call to, in its fixed slot order, and the two backends' open calls.
#pragma once

#include "client/snd_api.h"

struct soundbackend_t {
  void (*closeBackend)();                                                                   // 0
  void (*playSound)(const vec3f_t origin, int entityNum, int entityChannel, soundhandle_t sfx);  // 1
  void (*playLocalSound)(soundhandle_t sfx, int entityChannel);                             // 2
  void (*playBackgroundTrack)(const char* intro, const char* loop);                         // 3
  void (*endBackgroundTrack)();                                                             // 4
  void (*pushRawSamples)(int stream, int samples, int rate, int width, int channels, const void* data,
                         float volume);                                                     // 5
  void (*silenceAllSounds)();                                                               // 6
  void (*resetLoopingSounds)(int killAll);                                                  // 7
  void (*setLoopingSound)(int entityNum, const vec3f_t origin, const vec3f_t velocity, soundhandle_t sfx);  // 8
  void (*setRealLoopingSound)(int entityNum, const vec3f_t origin, const vec3f_t velocity,
                              soundhandle_t sfx);                                           // 9
  void (*endLoopingSound)(int entityNum);                                                   // 10
  void (*setListener)(int entityNum, const vec3f_t origin, const axis3f_t axis, int inWater);  // 11
  void (*setEntityOrigin)(int entityNum, const vec3f_t origin);                             // 12
  void (*runFrame)();                                                                       // 13
  void (*disableOutput)();                                                                  // 14
  void (*prepareRegistration)();                                                            // 15
  soundhandle_t (*registerSfx)(const char* name, int compressed);                           // 16
  void (*clearOutputBuffer)();                                                              // 17
  void (*printInfo)();                                                                      // 18
  void (*printList)();                                                                      // 19
};
constexpr int SOUNDBACKEND_SLOTS = 20;
static_assert(sizeof(soundbackend_t) == SOUNDBACKEND_SLOTS * sizeof(void (*)()), "20 slots, nothing else");

// The table the front end forwards through: all empty until a backend opens.
extern soundbackend_t soundBackend;

// 1 when every slot is filled, else 0.
int S_ValidateBackend(const soundbackend_t* table);

// Each opens its backend and fills the table, or answers 0 and leaves it empty.
int S_AL_OpenBackend(soundbackend_t* table);
int S_Mix_OpenBackend(soundbackend_t* table);
