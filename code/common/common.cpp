// The common start-up, in its fixed order, and the frame the main loop runs: pacing against
// com_maxfps, events, the command buffer, game time, the server and the client frames.
#include "common/common.h"

#include <cstring>

#include "client/client.h"
#include "collision/cm.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/files/files.h"
#include "common/memory/hunk.h"
#include "common/msg/msg.h"
#include "common/net/netchan.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "common/vm/vm.h"
#include "common/memory/zone.h"
#include "server/server.h"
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
int lastFrameTime;
int cpuFeatureBits = -1;

constexpr int CPU_ALTIVEC = 128;

// The common cvars after `dedicated`, in registration order.
struct commoncvar_t {
  cvarrec_t** cvar;
  const char* name;
  const char* defaultValue;
  int flags;
};
const commoncvar_t commonCvars[] = {
    {&com_altivec, "com_altivec", "1", CVF_CONFIG},
    {&com_maxfps, "com_maxfps", "85", CVF_CONFIG},
    {&com_blood, "com_blood", "1", CVF_CONFIG},
    {&com_developer, "developer", "0", CVF_TEMPORARY},
    {&com_logfile, "logfile", "0", CVF_TEMPORARY},
    {&com_timescale, "timescale", "1", CVF_CHEAT | CVF_SYSTEM_INFO},
    {&com_fixedtime, "fixedtime", "0", CVF_CHEAT},
    {&com_showtrace, "com_showtrace", "0", CVF_CHEAT},
    {&com_dropsim, "com_dropsim", "0", CVF_CHEAT},
    {&com_speeds, "com_speeds", "0", 0},
    {&com_timedemo, "timedemo", "0", CVF_CHEAT},
    {&com_cameraMode, "com_cameraMode", "0", CVF_CHEAT},
    {&com_clPaused, "cl_paused", "0", CVF_READ_ONLY},
    {&com_svPaused, "sv_paused", "0", CVF_READ_ONLY},
    {&com_clPacketdelay, "cl_packetdelay", "0", CVF_CHEAT},
    {&com_svPacketdelay, "sv_packetdelay", "0", CVF_CHEAT},
    {&com_svRunning, "sv_running", "0", CVF_READ_ONLY},
    {&com_clRunning, "cl_running", "0", CVF_READ_ONLY},
    {&com_buildScript, "com_buildScript", "0", 0},
    {&com_ansiColor, "com_ansiColor", "0", CVF_CONFIG},
    {&com_unfocused, "com_unfocused", "0", CVF_READ_ONLY},
    {&com_minimized, "com_minimized", "0", CVF_READ_ONLY},
    {&com_standalone, "com_standalone", "0", CVF_WRITE_PROTECTED},
    {&com_introplayed, "com_introplayed", "0", CVF_CONFIG},
};

void RegisterCommonCvars() {
  for (const commoncvar_t& c : commonCvars) {
    *c.cvar = Cvar_Get(c.name, c.defaultValue, c.flags);
  }
}

void RunStartUp(char* commandLine) {
  Com_ClearEventQueues();
  Z_StartSmallZone();
  Cvar_Setup();
  Com_SplitStartupLine(commandLine);
  Cbuf_Setup();
  // The main zone's size may come from the command line, so its set line goes first.
  Com_ApplyStartupSets("com_zoneMegs");
  Z_StartMainZone();
  Cmd_RegisterBuiltins();
  Com_ApplyStartupSets(nullptr);
  Com_ApplyStartupSets("developer");
  CL_RegisterKeyCommands();
  FS_Start();
  Com_StartJournal();

  Cbuf_AddText("exec default.cfg\n");
  if (!Com_SkipUserConfig()) {
    Cbuf_AddText("exec kvconfig.cfg\n");
  }
  Cbuf_AddText("exec autoexec.cfg\n");
  Cbuf_ExecutePending();

  Com_ApplyStartupSets(nullptr);

  com_dedicated = Cvar_Get("dedicated", "0", CVF_LATCHED);
  Hunk_Start();
  cvar_changedFlags &= ~CVF_CONFIG;

  RegisterCommonCvars();
  if (com_developer->valueInt) {
    Cmd_AddCommand("error", Com_ErrorCommand);
    Cmd_AddCommand("crash", Com_CrashCommand);
    Cmd_AddCommand("freeze", Com_FreezeCommand);
  }
  Cmd_AddCommand("quit", Com_QuitCommand);
  Cmd_AddCommand("changeVectors", MSG_ChangeVectorsCommand);
  Cmd_AddCommand("writeconfig", Com_WriteConfigCommand);
  com_version = Cvar_Get("version", PRODUCT_VERSION " " PLATFORM_STRING " " BUILD_DATE, CVF_READ_ONLY | CVF_SERVER_INFO);

  Sys_StartUp();
  Netchan_RegisterCvars(Com_EventClock() & 0xFFFF);
  VM_Startup();
  SV_InitServer();
  com_dedicated->changed = 0;
  CL_InitClient();

  com_frameStartTime = Com_EventClock();

  if (!Com_QueueStartupLines() && !com_dedicated->valueInt) {
    Cbuf_AddText("cinematic zovlogo.RoQ\n");
    if (!com_introplayed->valueInt) {
      Cvar_SetForced(com_introplayed->name, "1");
      Cvar_SetForced("nextmap", "cinematic intro.RoQ");
    }
  }

  Cvar_SetForced("r_uiFullScreen", "1");
  CL_StartSubsystems(0);
  Cvar_SetForced("ui_singlePlayerActive", "0");

  com_startupComplete = true;
  Com_VerifyAltivec();
  Com_Print("--- Common Initialization Complete ---\n");
}

void RunFrame() {
  Com_SaveConfigIfDirty();

  int timeBeforeFirstEvents = 0;
  if (com_speeds->valueInt) {
    timeBeforeFirstEvents = Sys_ClockMsec();
  }

  const int minimum = Com_MinimumFrameMsec();
  do {
    com_frameStartTime = Com_EventLoop();
    if (lastFrameTime > com_frameStartTime) {
      lastFrameTime = com_frameStartTime;
    }
  } while (com_frameStartTime - lastFrameTime < minimum);

  Cbuf_ExecutePending();

  if (com_altivec->changed) {
    Com_VerifyAltivec();
    com_altivec->changed = 0;
  }

  const int elapsed = com_frameStartTime - lastFrameTime;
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

void Com_StartUp(const char* commandLine) {
  static char line[MAX_STRING_CHARS];
  Y_strncpyz(line, commandLine, sizeof(line));
  Com_Print("%s %s %s\n", PRODUCT_VERSION, PLATFORM_STRING, BUILD_DATE);
  if (!Com_WithRecoveryPoint([] { RunStartUp(line); })) {
    Sys_FatalExit("Error during initialization");
  }
}

void Com_RunFrame() { Com_WithRecoveryPoint(RunFrame); }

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

int Com_ScaleFrameMsec(int msec) {
  if (com_fixedtime->valueInt) {
    msec = com_fixedtime->valueInt;
  } else if (com_timescale->valueFloat != 0.0f) {
    msec = static_cast<int>(msec * com_timescale->valueFloat);
  } else if (com_cameraMode->valueInt) {
    msec = static_cast<int>(msec * com_timescale->valueFloat);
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
