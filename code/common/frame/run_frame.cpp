// The frame that the main loop runs forever: pacing against com_maxfps, events, the command
// buffer, game time, the server frame, a changed `dedicated`, and the client frame.
#include "client/client.h"
#include "collision/cm.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/frame/frame.h"
#include "common/print.h"
#include "server/server.h"
#include "sys/sys.h"

namespace {

// Runs one frame under a recovery point: takes in events until enough time has passed, executes
// queued commands, then steps the server and the client by the same scaled time. lastFrameTime
// carries the previous frame's start from call to call; it moves on only after the wait, or when
// the clock steps back.
int lastFrameTime;

void RunFrame() {
  Com_SaveConfigIfDirty();

  int timeBeforeFirstEvents = 0;
  if (com_speeds->valueInt) {
    timeBeforeFirstEvents = Sys_ClockMsec();
  }

  const int minimum = Com_MinimumFrameMsec();
  do {
    com_frameStartTime = Com_EventLoop();
    // When the clock reads earlier than the last frame, the wait restarts from the new time;
    // otherwise the negative delta would hold the loop until the clock caught up.
    if (Com_ClockDelta(com_frameStartTime, lastFrameTime) < 0) {
      lastFrameTime = com_frameStartTime;
    }
  } while (Com_ClockDelta(com_frameStartTime, lastFrameTime) < minimum);

  Cbuf_ExecutePending();

  if (com_altivec->changed) {
    Com_VerifyAltivec();
    com_altivec->changed = 0;
  }

  const int elapsed = Com_ClockDelta(com_frameStartTime, lastFrameTime);
  lastFrameTime = com_frameStartTime;
  com_frameRealMsec = elapsed;
  const int msec = Com_ScaleFrameMsec(elapsed);

  int timeBeforeServer = 0;
  if (com_speeds->valueInt) {
    timeBeforeServer = Sys_ClockMsec();
  }
  SV_RunServerFrame(msec);

  if (com_dedicated->changed) {
    Cvar_Get("dedicated", "0", 0);
    com_dedicated->changed = 0;
    if (!com_dedicated->valueInt) {
      SV_ShutdownServer("dedicated set to 0");
      CL_ResetMemory();
    }
  }

  int timeBeforeEvents = 0;
  if (com_speeds->valueInt) {
    timeBeforeEvents = Sys_ClockMsec();
  }
  Com_EventLoop();
  Cbuf_ExecutePending();

  int timeBeforeClient = 0;
  if (com_speeds->valueInt) {
    timeBeforeClient = Sys_ClockMsec();
  }
  CL_RunClientFrame(msec);

  // With readings of 100 (first events), 110 (server), 118 (second events), 121 (client) and 130
  // (after), all is 20, sv is 8 less the game module's time, ev is 10 + 3 = 13 and cl is 9 less
  // both renderer times. The pacing wait counts into ev.
  if (com_speeds->valueInt) {
    const int timeAfter = Sys_ClockMsec();
    const int all = timeAfter - timeBeforeServer;
    const int sv = timeBeforeEvents - timeBeforeServer - com_gameModuleMsec;
    const int ev = (timeBeforeServer - timeBeforeFirstEvents) + (timeBeforeClient - timeBeforeEvents);
    const int cl = timeAfter - timeBeforeClient - com_rendererFrontMsec - com_rendererBackMsec;
    Com_Print("frame:%i all:%3i sv:%3i ev:%3i cl:%3i gm:%3i rf:%3i bk:%3i\n", com_frameCounter, all, sv, ev, cl,
              com_gameModuleMsec, com_rendererFrontMsec, com_rendererBackMsec);
  }

  if (com_showtrace->valueInt) {
    Com_Print("%4i traces  (%ib %ip) %4i points\n", cm_traceCount, cm_brushTraceCount, cm_patchTraceCount,
              cm_pointTestCount);
    cm_traceCount = cm_brushTraceCount = cm_patchTraceCount = cm_pointTestCount = 0;
  }

  com_frameCounter++;
}

}  // namespace

void Com_RunFrame() { Com_WithRecoveryPoint(RunFrame); }
