// The client game's clock: the server time the module is told to draw, kept a little behind
// the newest snapshot and nudged toward it as snapshots arrive; and the step from primed to
// active at the first active snapshot. Server times come from the server (or a demo file):
// they are stepped and compared with the local clock modulo 2^32, never by signed
// arithmetic that a wild value could overflow.
#include <cstdlib>

#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/print.h"

namespace {

int IntegerOf(const char* name) {
  const cvarrec_t* cvar = Cvar_Lookup(name);
  return cvar ? cvar->valueInt : 0;
}

float FloatOf(const char* name, float absent) {
  const cvarrec_t* cvar = Cvar_Lookup(name);
  return cvar ? cvar->valueFloat : absent;
}

// Paused by value, or by a change not yet seen by a snapshot.
bool ClientPaused() {
  const cvarrec_t* paused = Cvar_Lookup("cl_paused");
  return paused && (paused->valueInt || paused->changed);
}

void FirstSnapshot() {
  if (cl.snap.snapshotFlags & SNAPF_NOT_ACTIVE) {
    return;
  }
  cls.state = CLST_ACTIVE;
  cl.serverClockOffset = Com_ClockDelta(cl.snap.serverTime, cls.realTime);
  cl.previousServerTime = cl.snap.serverTime;
  cl.demoBaseTime = cl.snap.serverTime;
  const cvarrec_t* action = Cvar_Lookup("activeAction");
  if (action && action->valueText[0]) {
    Cbuf_AddText(action->valueText);
    Cvar_SetForced("activeAction", "");
  }
}

void NudgeTimeDelta() {
  cl.newSnapshots = 0;
  if (clconn.demoPlaying) {
    return;
  }
  const int newDelta = Com_ClockDelta(cl.snap.serverTime, cls.realTime);
  const int64_t change = Com_ClockDelta(newDelta, cl.serverClockOffset);
  const int64_t difference = change < 0 ? -change : change;
  const bool show = IntegerOf("cl_showTimeDelta") != 0;
  if (difference > 500) {
    cl.serverClockOffset = newDelta;
    cl.previousServerTime = cl.snap.serverTime;
    cl.cgameTime = cl.snap.serverTime;
    if (show) {
      Com_Print("<RESET> ");
    }
  } else if (difference > 100) {
    if (show) {
      Com_Print("<FAST> ");
    }
    cl.serverClockOffset = static_cast<int>((static_cast<int64_t>(cl.serverClockOffset) + newDelta) >> 1);
  } else {
    const float timescale = FloatOf("timescale", 1.0f);
    if (timescale == 0.0f || timescale == 1.0f) {
      if (cl.extrapolated) {
        cl.extrapolated = 0;
        cl.serverClockOffset = Com_ClockAdd(cl.serverClockOffset, -2);
      } else {
        cl.serverClockOffset = Com_ClockAdd(cl.serverClockOffset, 1);
      }
    }
  }
  if (show) {
    Com_Print("%i ", cl.serverClockOffset);
  }
}

}  // namespace

void CL_SetCGameTime() {
  if (cls.state != CLST_ACTIVE) {
    if (cls.state != CLST_PRIMED) {
      return;
    }
    if (clconn.demoPlaying) {
      if (!clconn.firstDemoFrameSkipped) {
        clconn.firstDemoFrameSkipped = 1;
        return;
      }
      CL_ReadDemoMessage();
    }
    if (cl.newSnapshots) {
      cl.newSnapshots = 0;
      FirstSnapshot();
    }
    if (cls.state != CLST_ACTIVE) {
      return;
    }
  }

  if (!cl.snap.valid) {
    Com_RaiseError(ERRC_DROP, "CL_SetCGameTime: !cl.snap.valid");
  }
  if (IntegerOf("sv_paused") && ClientPaused() && IntegerOf("sv_running")) {
    return;
  }
  if (cl.snap.serverTime < cl.oldFrameServerTime) {
    Com_RaiseError(ERRC_DROP, "cl.snap.serverTime < cl.oldFrameServerTime");
  }
  cl.oldFrameServerTime = cl.snap.serverTime;

  if (!clconn.demoPlaying || !IntegerOf("cl_freezeDemo")) {
    int nudge = IntegerOf("cl_timeNudge");
    nudge = nudge < -30 ? -30 : (nudge > 30 ? 30 : nudge);
    cl.cgameTime = Com_ClockAdd(Com_ClockAdd(cls.realTime, cl.serverClockOffset), -nudge);
    if (cl.cgameTime < cl.previousServerTime) {
      cl.cgameTime = cl.previousServerTime;
    }
    cl.previousServerTime = cl.cgameTime;
    if (Com_ClockDelta(Com_ClockAdd(cls.realTime, cl.serverClockOffset), cl.snap.serverTime) >= -5) {
      cl.extrapolated = 1;
    }
  }

  if (cl.newSnapshots) {
    NudgeTimeDelta();
  }

  if (!clconn.demoPlaying) {
    return;
  }
  if (IntegerOf("timedemo")) {
    cl.cgameTime = Com_ClockAdd(cl.demoBaseTime, 50 * CL_TimeDemoFrame());
  }
  while (cl.cgameTime >= cl.snap.serverTime) {
    CL_ReadDemoMessage();
    if (cls.state != CLST_ACTIVE) {
      return;
    }
  }
}
