// The OpenAL backend is not built yet: it never opens, and the front end falls back to the mixer.
#include "client/snd_backend.h"

int S_AL_OpenBackend(soundbackend_t*) { return 0; }
