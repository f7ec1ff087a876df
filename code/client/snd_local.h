// What the sound files share among themselves: the two clocks they read (replaceable, so that
// tests can step time), and what the client has handed the sound system.
#pragma once

#include <cstdint>

#include "client/snd_api.h"

struct cvarrec_t;

// The settings both backends read, registered by the front end at start-up.
extern cvarrec_t* s_volume;
extern cvarrec_t* s_musicvolume;
extern cvarrec_t* s_doppler;

// The checks of a name given to registerSfx in either backend: an empty or missing name (from
// a module) and one of MAX_YPATH characters or more are refused with their message.
bool S_CheckSoundName(const char* name);

// Com_EventClock and Sys_ClockMsec, unless a test installed its own.
int S_EventClock();
int S_SystemClock();
// Null restores the engine's clock.
void S_SetClocks(int (*eventClock)(), int (*systemClock)());

// The AVI capture's hooks (null until the client installs them).
bool S_AviIsRecording();
void S_AviAppendAudio(const uint8_t* bytes, int length);

// The local client's player number (S_SetLocalClientNum).
int S_LocalClientNum();
