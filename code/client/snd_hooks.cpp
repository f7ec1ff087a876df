// The clocks the sound system reads and the hooks the client installs in it.
#include "client/snd_local.h"
#include "common/events.h"
#include "sys/sys.h"

namespace {

// Function pointers and a client number held here let other code step the clocks, receive captured
// audio and name the local player.
int (*eventClock)() = Com_EventClock;
int (*systemClock)() = Sys_ClockMsec;
int (*aviIsRecording)();
void (*aviAppendAudio)(const uint8_t*, int);
int localClientNum;

}  // namespace

int S_EventClock() { return eventClock(); }
int S_SystemClock() { return systemClock(); }

void S_SetClocks(int (*event)(), int (*system)()) {
  // Null falls back to the engine's clock, so neither pointer is ever null and the readers above
  // call them unchecked.
  eventClock = event ? event : Com_EventClock;
  systemClock = system ? system : Sys_ClockMsec;
}

void S_SetCaptureHooks(int (*isRecording)(), void (*appendAudio)(const uint8_t* bytes, int length)) {
  aviIsRecording = isRecording;
  aviAppendAudio = appendAudio;
}

// Counts as recording only with both hooks installed.
bool S_AviIsRecording() { return aviIsRecording && aviAppendAudio && aviIsRecording(); }

void S_AviAppendAudio(const uint8_t* bytes, int length) {
  if (aviAppendAudio) aviAppendAudio(bytes, length);
}

void S_SetLocalClientNum(int clientNum) { localClientNum = clientNum; }
int S_LocalClientNum() { return localClientNum; }
