// What the start-up and the frame share with the core services: the common cvars, the
// frame's clocks, the command line's startup lines, frame time scaling, and the closing of
// the log and journal files. The start-up and frame themselves are in the top layer
// (common/frame), which alone calls the server and the client.
#include "common/common.h"

#include <cstring>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/events.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "sys/sys.h"

cvarrec_t* com_dedicated;
cvarrec_t* com_altivec;
cvarrec_t* com_maxfps;
cvarrec_t* com_blood;
cvarrec_t* com_developer;
cvarrec_t* com_logfile;
cvarrec_t* com_timescale;
cvarrec_t* com_fixedtime;
cvarrec_t* com_showtrace;
cvarrec_t* com_dropsim;
cvarrec_t* com_speeds;
cvarrec_t* com_timedemo;
cvarrec_t* com_cameraMode;
cvarrec_t* com_clPaused;
cvarrec_t* com_svPaused;
cvarrec_t* com_clPacketdelay;
cvarrec_t* com_svPacketdelay;
cvarrec_t* com_svRunning;
cvarrec_t* com_clRunning;
cvarrec_t* com_buildScript;
cvarrec_t* com_ansiColor;
cvarrec_t* com_unfocused;
cvarrec_t* com_minimized;
cvarrec_t* com_standalone;
cvarrec_t* com_introplayed;
cvarrec_t* com_version;

int com_frameStartTime;
int com_frameRealMsec;
int com_frameCounter;
int com_gameModuleMsec;
int com_rendererFrontMsec;
int com_rendererBackMsec;
bool com_startupComplete;

namespace {

char* startupLines[MAX_STARTUP_LINES];
int startupLineCount;
int cpuFeatureBits = -1;

constexpr int CPU_ALTIVEC = 128;

}  // namespace

void Com_ResetForTests() {
  com_dedicated = nullptr;
  com_altivec = nullptr;
  com_maxfps = nullptr;
  com_blood = nullptr;
  com_developer = nullptr;
  com_logfile = nullptr;
  com_timescale = nullptr;
  com_fixedtime = nullptr;
  com_showtrace = nullptr;
  com_dropsim = nullptr;
  com_speeds = nullptr;
  com_timedemo = nullptr;
  com_cameraMode = nullptr;
  com_clPaused = nullptr;
  com_svPaused = nullptr;
  com_clPacketdelay = nullptr;
  com_svPacketdelay = nullptr;
  com_svRunning = nullptr;
  com_clRunning = nullptr;
  com_buildScript = nullptr;
  com_ansiColor = nullptr;
  com_unfocused = nullptr;
  com_minimized = nullptr;
  com_standalone = nullptr;
  com_introplayed = nullptr;
  com_version = nullptr;
  startupLineCount = 0;
  Com_ResetConfigForTests();
}

void Com_SplitStartupLine(char* text) {
  startupLineCount = 1;
  startupLines[0] = text;
  bool inQuotes = false;
  for (char* p = text; *p; p++) {
    if (*p == '"') {
      inQuotes = !inQuotes;
    }
    if ((*p == '+' && !inQuotes) || *p == '\n' || *p == '\r') {
      if (startupLineCount == MAX_STARTUP_LINES) {
        break;
      }
      *p = '\0';
      startupLines[startupLineCount++] = p + 1;
    }
  }
}

int Com_StartupLineCount() { return startupLineCount; }

const char* Com_StartupLine(int i) { return i >= 0 && i < startupLineCount ? startupLines[i] : nullptr; }

bool Com_SkipUserConfig() {
  for (int i = 0; i < startupLineCount; i++) {
    Cmd_Tokenize(startupLines[i]);
    if (!Y_CompareNoCase(Cmd_Argument(0), "safe") || !Y_CompareNoCase(Cmd_Argument(0), "cvar_restart")) {
      startupLines[i][0] = '\0';
      return true;
    }
  }
  return false;
}

void Com_ApplyStartupSets(const char* name) {
  for (int i = 0; i < startupLineCount; i++) {
    Cmd_Tokenize(startupLines[i]);
    if (strcmp(Cmd_Argument(0), "set") != 0) {
      continue;
    }
    if (name && strcmp(Cmd_Argument(1), name) != 0) {
      continue;
    }
    // The argument texts live in the tokenizer, which the cvar calls may reuse.
    char cvarName[MAX_STRING_CHARS];
    char value[MAX_STRING_CHARS];
    Cmd_CopyArgument(1, cvarName, sizeof(cvarName));
    Cmd_CopyArgument(2, value, sizeof(value));
    // Only a cvar that this line brings into being is the user's: marking one that a
    // subsystem already registered would let "cvar_restart" cut it off from its owner.
    const bool existed = Cvar_Lookup(cvarName) != nullptr;
    Cvar_SetForced(cvarName, value);
    cvarrec_t* cvar = Cvar_Get(cvarName, "", 0);
    if (!existed) {
      cvar->flags |= CVF_USER_CREATED;
    }
  }
}

bool Com_QueueStartupLines() {
  bool added = false;
  for (int i = 0; i < startupLineCount; i++) {
    if (!startupLines[i][0]) {
      continue;
    }
    Cbuf_AddText(startupLines[i]);
    Cbuf_AddText("\n");
    if (Y_CompareNoCaseN(startupLines[i], "set", 3) != 0) {
      added = true;
    }
  }
  return added;
}

int Com_MinimumFrameMsec() {
  if (com_dedicated->valueInt || com_maxfps->valueInt <= 0 || com_timedemo->valueInt) {
    return 1;
  }
  return 1000 / com_maxfps->valueInt;
}

namespace {

// msec x scale, truncated toward zero; a product beyond a billion (a clock that jumped, a
// wild timescale) is held there rather than converted out of int's range.
int ScaledMsec(int msec, float scale) {
  constexpr float LIMIT = 1e9f;
  const float scaled = static_cast<float>(msec) * scale;
  if (scaled >= LIMIT) {
    return static_cast<int>(LIMIT);
  }
  if (scaled <= -LIMIT) {
    return -static_cast<int>(LIMIT);
  }
  return scaled == scaled ? static_cast<int>(scaled) : 0;
}

}  // namespace

int Com_ScaleFrameMsec(int msec) {
  if (com_fixedtime->valueInt) {
    msec = com_fixedtime->valueInt;
  } else if (com_timescale->valueFloat != 0.0f) {
    msec = ScaledMsec(msec, com_timescale->valueFloat);
  } else if (com_cameraMode->valueInt) {
    msec = ScaledMsec(msec, com_timescale->valueFloat);
  }
  if (msec < 1 && com_timescale->valueFloat != 0.0f) {
    msec = 1;
  }

  int limit;
  if (com_dedicated->valueInt) {
    if (com_svRunning->valueInt && msec > 500) {
      Com_Print("Hitch warning: %i msec frame time\n", msec);
    }
    limit = 5000;
  } else {
    limit = com_svRunning->valueInt ? 200 : 5000;
  }
  return msec < limit ? msec : limit;
}

void Com_VerifyAltivec() {
  if (!com_altivec->valueInt) {
    return;
  }
  if (cpuFeatureBits < 0) {
    cpuFeatureBits = Sys_CpuFeatureBits();
  }
  if (!(cpuFeatureBits & CPU_ALTIVEC)) {
    Cvar_SetForced("com_altivec", "0");
  }
}

void Com_CloseLogAndJournal() {
  Com_CloseLogFile();
  Com_CloseJournal();
}
