// Backends not built yet: neither opens, so the front end reports that sound failed to start.
#include "client/snd_backend.h"

int S_AL_OpenBackend(soundbackend_t*) { return 0; }
int S_Mix_OpenBackend(soundbackend_t*) { return 0; }

mixeroutput_t mixerOutput;
int32_t soundTime;
int32_t rawStreamEnd[SND_MAX_RAW_STREAMS];

void S_SetCaptureHooks(int (*)(), void (*)(const uint8_t*, int)) {}
void S_SetLocalClientNum(int) {}
