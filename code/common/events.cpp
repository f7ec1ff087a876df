// The event queue and the event clock. (Interim: time only, until the queue, the packet
// poll and the journal land.)
#include "events.h"

#include "common/cvar.h"
#include "common/zone.h"
#include "sys/sys.h"

void Com_ClearEventQueues() {}

void Com_QueueEvent(int, int, int, int, int, void* payload) {
  if (payload) Z_Free(payload);
}

int Com_EventLoop() { return Sys_ClockMsec(); }
int Com_EventClock() { return Sys_ClockMsec(); }
void Com_StartJournal() { Cvar_Get("journal", "0", CVF_WRITE_PROTECTED); }
void Com_CloseJournal() {}
