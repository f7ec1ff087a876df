// The common start-up: every layer brought up in one fixed order, the command line and the
// config scripts applied, the server and the client started.
#include <cstring>

#include "client/client.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/files/files.h"
#include "common/frame/frame.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/msg/msg.h"
#include "common/net/netchan.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "server/server.h"
#include "sys/sys.h"

namespace {

// The common cvars after `dedicated`, in registration order.
struct commoncvar_t {
  cvarrec_t** cvar;
  const char* name;
  const char* defaultValue;
  int flags;
};
// RunFrame reads com_speeds, com_altivec and com_showtrace through these pointers with no null
// check, so their rows have to stay and be registered before the first frame.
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
  // The scripts are queued in order and run together below, so a cvar set in autoexec.cfg
  // overrides the user's config, which in turn overrides default.cfg.
  if (!Com_SkipUserConfig()) {
    Com_KeepUnreadableConfig();
    Cbuf_AddText("exec kvconfig.cfg\n");
  }
  Cbuf_AddText("exec autoexec.cfg\n");
  Cbuf_ExecutePending();

  // The scripts just executed may have overwritten values given on the command line; applying the
  // set lines again lets the command line win.
  Com_ApplyStartupSets(nullptr);

  com_dedicated = Cvar_Get("dedicated", "0", CVF_LATCHED);
  Hunk_Start();
  // Drops the mark that the scripts and set lines above may have left for config cvars, so that
  // loading the settings does not itself count as a change to them.
  cvar_changedFlags &= ~CVF_CONFIG;

  RegisterCommonCvars();
  // Looked at once: switching developer on later does not add these commands.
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
  // Keeps the low 16 bits of the clock, 0 to 65535: a clock of 70000 gives 4464.
  Netchan_RegisterCvars(Com_EventClock() & 0xFFFF);
  VM_Startup();
  SV_InitServer();
  // RunFrame answers a changed `dedicated` of 0 by stopping the server and resetting client
  // memory, so a flag left over from registration must not reach the first frame.
  com_dedicated->changed = 0;
  CL_InitClient();

  com_frameStartTime = Com_EventClock();

  if (!Com_QueueStartupLines() && !com_dedicated->valueInt) {
    Cbuf_AddText("cinematic zovlogo.RoQ\n");
    if (!com_introplayed->valueInt) {
      // com_introplayed is a config cvar, so setting it here lets later starts with the saved
      // config skip the intro.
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

}  // namespace

void Com_StartUp(const char* commandLine) {
  // Static, so that the lambda below can use it without a capture; it is also the writable copy
  // that RunStartUp takes.
  static char line[MAX_STRING_CHARS];
  Com_RegisterEngineHooks();
  Y_strncpyz(line, commandLine, sizeof(line));
  Com_Print("%s %s %s\n", PRODUCT_VERSION, PLATFORM_STRING, BUILD_DATE);
  // An error here ends the process, unlike one in Com_RunFrame, whose result is ignored so that
  // the main loop goes on.
  if (!Com_WithRecoveryPoint([] { RunStartUp(line); })) {
    Sys_FatalExit("Error during initialization");
  }
}
