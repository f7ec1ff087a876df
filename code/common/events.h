// The event queue that everything from outside arrives through, the event clock, and the
// journal that records and replays a run.
#pragma once

#include "shared.h"

enum sysevent_t : int {
  SYSEV_NONE = 0,
  SYSEV_KEY = 1,
  SYSEV_CHAR = 2,
  SYSEV_MOUSE = 3,
  SYSEV_JOY_AXIS = 4,
  SYSEV_CONSOLE_LINE = 5,
  SYSEV_PACKET = 6,
};

void Com_ClearEventQueues();
void Com_QueueEvent(int time, int type, int value, int value2, int payloadLength, void* payload);
int Com_EventLoop();
int Com_EventClock();
void Com_StartJournal();
void Com_CloseJournal();
