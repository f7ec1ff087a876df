// Demo playback until it is built: no demo file is ever open, so a read finishes the demo at
// once, leaving the client disconnected.
#include "client/cl_local.h"

void CL_ReadDemoMessage() {
  clconn.demoPlaying = 0;
  cls.state = CLST_DISCONNECTED;
}

int CL_TimeDemoFrame() { return ++clconn.timeDemoFrames; }

bool CL_DemoRecordingStatus(const char**, int*) { return false; }

void CL_StopRecording() { clconn.demoRecording = 0; }

void CL_AppendDemoRecord(const msg_t*, int) {}
