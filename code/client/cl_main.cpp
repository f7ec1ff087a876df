// The client's spine: its three records, start-up with its settings and commands, the frame
// that runs every step in its fixed order, the connection time-out, user-info changes and
// shutdown.
#include "client/client.h"
#include "client/cl_local.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/cl_browser.h"
#include "client/cl_cinematic.h"
#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_screen.h"
#include "client/snd_api.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "shared/ui_api.h"

// Brings the client up, drives it frame by frame and takes it down again. Start-up walks two
// tables to register settings and commands, loads the renderer interface and then raises
// cl_running; frames and shutdown return at once while CL_IsRunning is false. A frame first
// settles its length, moves cls.realTime on by it, and only then runs the network, game, screen
// and sound steps against that clock and the shared cls and clconn records. Shutdown disconnects
// before it closes the modules and clears cls near the end.
clstatic_t cls;
// The parser wipes this record whole at each game state, so nothing that must outlast a level
// change can live here. clconn is not wiped there.
clgame_t cl;
clconnection_t clconn;
int32_t cl_connectedToCheatServer;
int32_t cl_connectedToPureServer;
clserverhooks_t cl_serverHooks;

// These pointers stay null until CL_InitClient walks clientCvars, so code that may run earlier has
// to test them first, as Set does.
cvarrec_t* cl_motd;
cvarrec_t* cl_timeout;
cvarrec_t* cl_shownet;
cvarrec_t* cl_showSend;
cvarrec_t* cl_autoRecordDemo;
cvarrec_t* cl_aviFrameRate;
cvarrec_t* cl_forceavidemo;
cvarrec_t* cl_allowDownload;
cvarrec_t* cl_guidServerUniq;
cvarrec_t* rconPassword;
cvarrec_t* rconAddress;
cvarrec_t* cl_motdServer;

namespace {

constexpr int TIMEOUT_GRACE_FRAMES = 5;  // frames past the time-out before the connection drops

struct clientcvar_t {
  cvarrec_t** cvar;  // null when no file keeps a pointer
  const char* name;
  const char* defaultValue;
  int flags;
};

// In registration order. The remote-console password is never saved, printed or handed to a
// module.
const clientcvar_t clientCvars[] = {
    {nullptr, "cl_noprint", "0", 0},
    {&cl_motd, "cl_motd", "1", 0},
    {&cl_timeout, "cl_timeout", "200", 0},
    {nullptr, "cl_timeNudge", "0", CVF_TEMPORARY},
    {&cl_shownet, "cl_shownet", "0", CVF_TEMPORARY},
    {&cl_showSend, "cl_showSend", "0", CVF_TEMPORARY},
    {nullptr, "cl_showTimeDelta", "0", CVF_TEMPORARY},
    {nullptr, "cl_freezeDemo", "0", CVF_TEMPORARY},
    {&rconPassword, "rconPassword", "", CVF_TEMPORARY | CVF_SECRET},
    {nullptr, "activeAction", "", CVF_TEMPORARY},
    {nullptr, "timedemo", "0", 0},
    {nullptr, "cl_timedemoLog", "", CVF_CONFIG},
    {&cl_autoRecordDemo, "cl_autoRecordDemo", "0", CVF_CONFIG},
    {&cl_aviFrameRate, "cl_aviFrameRate", "25", CVF_CONFIG},
    {nullptr, "cl_aviMotionJpeg", "1", CVF_CONFIG},
    {&cl_forceavidemo, "cl_forceavidemo", "0", 0},
    {&rconAddress, "rconAddress", "", 0},
    {&cl_allowDownload, "cl_allowDownload", "0", CVF_CONFIG},
    {nullptr, "cl_cURLLib", "libcurl-3.dll", CVF_CONFIG},
    {nullptr, "cl_conXOffset", "0", 0},
    {nullptr, "r_inGameVideo", "1", CVF_CONFIG},
    {nullptr, "cl_serverStatusResendTime", "750", 0},
    {nullptr, "cg_autoswitch", "1", CVF_CONFIG},
    {nullptr, "cl_motdString", "", CVF_READ_ONLY},
    {nullptr, "cl_maxPing", "800", CVF_CONFIG},
    {&cl_guidServerUniq, "cl_guidServerUniq", "1", CVF_CONFIG},
    {nullptr, "name", "UnnamedPlayer", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "rate", "3000", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "snaps", "20", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "model", "dorvik", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "headmodel", "dorvik", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "team_model", "pellin", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "team_headmodel", "*pellin", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "g_redTeam", "Grelks", CVF_CONFIG | CVF_SERVER_INFO},
    {nullptr, "g_blueTeam", "Ossari", CVF_CONFIG | CVF_SERVER_INFO},
    {nullptr, "color1", "4", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "color2", "5", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "handicap", "100", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "teamtask", "0", CVF_USER_INFO},
    {nullptr, "sex", "male", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "password", "", CVF_USER_INFO},
    {nullptr, "cg_predictItems", "1", CVF_CONFIG | CVF_USER_INFO},
    {nullptr, "cg_viewsize", "100", CVF_CONFIG},
    {nullptr, "cg_stereoSeparation", "0", CVF_READ_ONLY},
    {&cl_motdServer, "cl_motdServer", "update.tazu.invalid", CVF_TEMPORARY},
};

struct clientcommand_t {
  const char* name;
  cmdhandler_t handler;
  // False keeps the command registered after CL_Shutdown, as for clientinfo, reconnect,
  // fs_openedList and fs_referencedList.
  bool removedAtShutdown;
};

// In registration order.
const clientcommand_t clientCommands[] = {
    {"cmd", CL_CmdCommand, true},
    {"configstrings", CL_ConfigStringsCommand, true},
    {"clientinfo", CL_ClientInfoCommand, false},
    {"snd_restart", CL_RestartSound, true},
    {"vid_restart", CL_RestartVideo, true},
    {"disconnect", CL_DisconnectCommand, true},
    {"record", CL_RecordCommand, true},
    {"demo", CL_PlayDemoCommand, true},
    {"cinematic", CIN_PlayCinematicCommand, true},
    {"stoprecord", CL_StopRecording, true},
    {"connect", CL_ConnectCommand, true},
    {"reconnect", CL_ReconnectCommand, false},
    {"localservers", CL_LocalServersCommand, true},
    {"globalservers", CL_GlobalServersCommand, true},
    {"rcon", CL_RconCommand, true},
    {"setenv", CL_SetenvCommand, true},
    {"ping", CL_PingCommand, true},
    {"serverstatus", CL_ServerStatusCommand, true},
    {"showip", CL_ShowIpCommand, true},
    {"fs_openedList", CL_OpenedListCommand, false},
    {"fs_referencedList", CL_ReferencedListCommand, false},
    {"model", CL_ModelCommand, true},
    {"video", CL_VideoCommand, true},
    {"stopvideo", CL_StopVideoCommand, true},
};

// A null record counts as off, so a caller may pass a setting that is not registered yet or a
// lookup that found nothing.
bool Set(const cvarrec_t* cvar) { return cvar && cvar->valueInt; }

// Paused by value, or by a change no snapshot has seen yet.
bool ClientPaused() { return com_clPaused && (com_clPaused->valueInt || com_clPaused->changed); }

// "record" with the date, the server and the level, for automatic recordings.
void StartAutomaticRecording() {
  datetime_t now;
  Com_LocalTime(&now);
  char server[256];
  // Works on a copy, because the first colon is replaced to suit a file name: host:27960 becomes
  // host.27960 while cls.serverName keeps its colon.
  Y_strncpyz(server, cls.serverName, sizeof(server));
  if (char* colon = strchr(server, ':')) {
    *colon = '.';
  }
  char level[MAX_YPATH];
  // Keeps what lies between the last slash and the last dot, so maps/arena1.bsp gives arena1.
  // Without a slash the whole name is taken.
  const char* slash = strrchr(cl.mapName, '/');
  Y_strncpyz(level, slash ? slash + 1 : cl.mapName, sizeof(level));
  if (char* dot = strrchr(level, '.')) {
    *dot = '\0';
  }
  // The year counts from 1900 and the month from 0, hence the two additions: year 124, month 0,
  // day 5 at 09:07:03 gives 20240105090703. Zero padding keeps the names in time order when
  // sorted.
  Cbuf_ExecuteText(EXEC_NOW,
                   Com_TempFormat("record %04d%02d%02d%02d%02d%02d-%s-%s", now.yearsSince1900 + 1900, now.month + 1,
                                  now.dayOfMonth, now.hours, now.minutes, now.seconds, server, level));
}

}  // namespace

bool CL_IsRunning() { return Set(com_clRunning); }

void CL_SetServerHooks(const clserverhooks_t& hooks) { cl_serverHooks = hooks; }

void CL_ResetForTests() {
  memset(&cls, 0, sizeof(cls));
  memset(&cl, 0, sizeof(cl));
  memset(&clconn, 0, sizeof(clconn));
  cl_connectedToCheatServer = 0;
  cl_connectedToPureServer = 0;
  cl_serverHooks = clserverhooks_t{};
  // Puts the table's pointers back to null, the state they have before CL_InitClient, so Set reads
  // those settings as off again.
  for (const clientcvar_t& row : clientCvars) {
    if (row.cvar) {
      *row.cvar = nullptr;
    }
  }
  CL_ResetInputForTests();
  CL_ForgetInputSettings();
  CL_ForgetQueriedAddresses();
  CL_ResetBrowserForTests();
  CL_HttpStop();
}

void CL_InitClient() {
  // A dedicated server runs no client: no window, GL or audio.
  if (Set(com_dedicated)) {
    return;
  }
  Com_Print("----- Client Initialization -----\n");
  memset(&cl, 0, sizeof(cl));
  cls.state = CLST_DISCONNECTED;
  cls.realTime = 0;
  CON_Startup();
  CL_RegisterInputCommands();
  CL_RegisterInputCvars();
  // Must run before the first frame: CL_WatchConnectionTimeout reads cl_timeout without testing it
  // for null.
  for (const clientcvar_t& row : clientCvars) {
    cvarrec_t* cvar = Cvar_Get(row.name, row.defaultValue, row.flags);
    if (row.cvar) {
      *row.cvar = cvar;
    }
  }
  for (const clientcommand_t& row : clientCommands) {
    Cmd_AddCommand(row.name, row.handler);
  }
  CL_LoadRendererInterface();
  SCR_RegisterScreen();
  S_SetCaptureHooks(CL_AviIsRecording, CL_AviAppendAudio);
  // Raised only once the settings, commands, renderer interface and screen are in place, since
  // this is what lets CL_RunClientFrame and CL_Shutdown do their work.
  Cvar_SetForced("cl_running", "1");
  CL_CheckIdentityKey();
  // The user-info flag puts this value into the string that CL_SendChangedUserInfo collects for
  // the server.
  Cvar_Get("cl_guid", "", CVF_USER_INFO | CVF_READ_ONLY);
  CL_RefreshIdentityDigest(nullptr, 0);
  Com_Print("----- Client Initialization Complete -----\n");
}

void CL_Shutdown() {
  if (!CL_IsRunning()) {
    return;
  }
  // cl_running stays up until late in the shutdown, so a nested call made by one of the steps
  // below would pass the first check. This flag stops it from closing everything a second time.
  static bool shuttingDown = false;
  Com_Print("----- CL_Shutdown -----\n");
  if (shuttingDown) {
    fputs("recursive shutdown\n", stdout);
    return;
  }
  shuttingDown = true;
  // Comes first, while the game module, sound and renderer are still there for whatever the
  // disconnect touches.
  CL_DisconnectFromServer(true);
  CL_CloseCGame();
  S_ShutdownSoundSystem();
  if (CL_RendererLoaded()) {
    cls.renderer.shutdown(1);
  }
  // Drops the function pointers after the renderer's own shutdown, so no stale entry stays
  // callable through cls.
  cls.renderer = renderexports_t{};
  CL_CloseUI();
  for (const clientcommand_t& row : clientCommands) {
    if (row.removedAtShutdown) {
      Cmd_DeleteCommand(row.name);
    }
  }
  Cvar_SetForced("cl_running", "0");
  memset(&cls, 0, sizeof(cls));
  CL_SetKeyCatchers(0);
  Com_Print("-----------------------\n");
  // Lowered again so that a client started anew in the same process can also be shut down.
  shuttingDown = false;
}

void CL_SendChangedUserInfo() {
  // Returning here leaves the changed flag standing, so a change made too early or during a pause
  // is sent by a later frame.
  if (cls.state < CLST_CHALLENGING || ClientPaused()) {
    return;
  }
  if (!(cvar_changedFlags & CVF_USER_INFO)) {
    return;
  }
  // One command carries every user-info setting, so several changes since the last send cost a
  // single reliable command.
  cvar_changedFlags &= ~CVF_USER_INFO;
  CL_QueueReliableCommand(Com_TempFormat("userinfo \"%s\"", Cvar_CollectInfo(CVF_USER_INFO)));
}

void CL_WatchConnectionTimeout() {
  // Silence counts unless client and server are both paused. With cl_timeout at 200 the limit is
  // 200000 msec since lastPacketTime, which CL_HandlePacket renews.
  const bool counting = (!ClientPaused() || !Set(com_svPaused)) && cls.state >= CLST_CONNECTED &&
                        cls.state != CLST_CINEMATIC &&
                        Com_ClockDelta(cls.realTime, clconn.lastPacketTime) > cl_timeout->valueFloat * 1000.0f;
  if (!counting) {
    // One frame within the limit starts the count afresh, so only consecutive late frames add up.
    cl.timeoutCount = 0;
    return;
  }
  // The count rises before the comparison: late frames one to five pass and the sixth disconnects.
  // A single very long frame therefore cannot drop the connection, as a packet handled before the
  // next check renews lastPacketTime.
  if (++cl.timeoutCount > TIMEOUT_GRACE_FRAMES) {
    Com_Print("\nServer connection timed out.\n");
    CL_DisconnectFromServer(true);
  }
}

void CL_RunClientFrame(int msec) {
  if (!CL_IsRunning()) {
    return;
  }
  if (CL_HttpRunning()) {
    // Pumped before the flag is tested, so a change the pump makes to it takes effect in this same
    // frame.
    CL_HttpPump();
    // Left the server for the download: only the clock, the screen, sound and console run.
    if (clconn.disconnectedForDownload) {
      cls.realTime = Com_ClockAdd(cls.realTime, msec);
      cls.frameMsec = msec;
      SCR_UpdateScreen();
      S_RunSoundFrame();
      CON_Slide();
      cls.frameCount++;
      return;
    }
  }
  // With no connection, no local server and no menu holding the keys, the player would have
  // nothing to act on, so the main menu is opened. The module is tested last and may be null.
  if (cls.state == CLST_DISCONNECTED && !(CL_GetKeyCatchers() & CATCH_UI) && !Set(com_svRunning) &&
      CL_UIModule()) {
    S_SilenceAllSounds();
    VM_Call(CL_UIModule(), UICALL_SET_ACTIVE_MENU, UI_MENU_MAIN);
  }
  if (CL_AviIsRecording() && msec && cl_aviFrameRate && cl_aviFrameRate->valueFloat != 0.0f &&
      (cls.state == CLST_ACTIVE || Set(cl_forceavidemo))) {
    CL_AviRequestFrame();
    const float scale = Cvar_ReadFloat("timescale");
    // While recording, real frame time gives way to a fixed step, so the film runs evenly however
    // long a frame takes to draw. A rate of 25 at timescale 1 gives 40 msec; a rate of 30 gives
    // 33.3, rounded up to 34.
    msec = static_cast<int>(std::ceil(1000.0f / cl_aviFrameRate->valueFloat * scale));
    if (msec == 0) {
      // A timescale of 0 would otherwise yield a step of 0 and the clock would stand still.
      msec = 1;
    }
  }
  if (Set(cl_autoRecordDemo)) {
    if (cls.state == CLST_ACTIVE && !clconn.demoRecording && !clconn.demoPlaying) {
      StartAutomaticRecording();
    } else if (cls.state != CLST_ACTIVE && clconn.demoRecording) {
      // Ends the recording when play stops. The parser also stops it at a new game state, so the
      // next level gets a recording of its own.
      CL_StopRecording();
    }
  }
  // Has to follow the film step above, which may replace msec, and precede the time-out check
  // below, which measures against this clock.
  cls.realTime = Com_ClockAdd(cls.realTime, msec);
  cls.frameMsec = msec;
  if (Set(Cvar_Lookup("timegraph"))) {
    SCR_AddGraphSample(static_cast<float>(msec) * 0.25f, 0);
  }

  // Queued ahead of CL_SendCommands, so a changed setting need not wait another frame to go out.
  CL_SendChangedUserInfo();
  CL_WatchConnectionTimeout();
  CL_SendCommands();
  CL_CheckForResend();
  // Game time is set before the screen is drawn, so the picture shows this frame's time and not
  // the last one's.
  CL_SetCGameTime();
  SCR_UpdateScreen();
  S_RunSoundFrame();
  CIN_RunScreenFilm();
  CON_Slide();
  cls.frameCount++;
}
