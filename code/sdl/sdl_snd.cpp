// The SDL audio device under the mixer's output ring: SDL 1.2's audio subsystem, its device
// with the mixer's callback, pausing and the audio lock.
#include <SDL.h>

#include <cstring>

#include "client/snd_mix_local.h"

namespace {

int Start() {
  if (SDL_WasInit(SDL_INIT_AUDIO)) {
    return 1;
  }
  return SDL_Init(SDL_INIT_AUDIO) == 0 ? 1 : 0;
}

void Stop() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

const char* DriverName(char* buffer, int size) { return SDL_AudioDriverName(buffer, size); }

int Open(const audiospec_t* desired, audiospec_t* obtained) {
  SDL_AudioSpec want;
  memset(&want, 0, sizeof(want));
  want.freq = desired->freq;
  want.format = desired->format;
  want.channels = desired->channels;
  want.samples = desired->samples;
  want.callback = desired->callback;
  SDL_AudioSpec got;
  memset(&got, 0, sizeof(got));
  if (SDL_OpenAudio(&want, &got) < 0) {
    return -1;
  }
  obtained->freq = got.freq;
  obtained->format = got.format;
  obtained->channels = got.channels;
  obtained->samples = got.samples;
  obtained->callback = desired->callback;
  return 0;
}

void Pause(int paused) { SDL_PauseAudio(paused); }
void Close() { SDL_CloseAudio(); }
void Lock() { SDL_LockAudio(); }
void Unlock() { SDL_UnlockAudio(); }
const char* Error() { return SDL_GetError(); }

}  // namespace

const audiodevice_t sdlAudioDevice = {Start, Stop, DriverName, Open, Pause, Close, Lock, Unlock, Error};
