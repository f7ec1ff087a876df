// The client around level changes: leaving a server, starting and stopping the users of
// level memory (renderer, sound registration, the UI and client-game modules), joining the
// server this process runs, loading the level once the game state is in, and the
// `vid_restart`, `snd_restart` and `disconnect` commands.
#include <cstring>

#include "client/cl_cinematic.h"
#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "client/snd_api.h"
#include "collision/cm.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "common/vm/vm.h"
#include "shared/ui_api.h"

namespace {

// Tears down and rebuilds whatever lives in level memory, in a fixed order: stop its users,
// reclaim the memory, start them again. The started flags in `cls` record what is up, so the start
// routine can be called at any time and does only what is missing. A level load enters through
// CL_FinishPendingDownloads, which may first reload the file system or reconnect and leave the
// load to a later call. Leaving a server wipes `cl` and `clconn` but keeps `cls`, so anything
// needing the connection must happen before that.
bool ServerRunning() { return com_svRunning && com_svRunning->valueInt; }

// The hunk back to the server's level when this process serves one, else empty.
void ClearLevelMemory() {
  if (ServerRunning()) {
    Hunk_RewindToMarks();
  } else {
    Hunk_Clear();
    CM_ResetMap();
  }
}

// The server is told the client leaves. A full queue of unacknowledged commands gives up its
// oldest: leaving must never itself fail.
void TellServerGoodbye() {
  // With sequence 164 and acknowledge 100 the difference is 64 and the ring is full; moving
  // acknowledge to 101 leaves room for the one command queued next.
  if (clconn.reliableSequence - clconn.reliableAcknowledge >= RELIABLE_COMMAND_RING) {
    clconn.reliableAcknowledge++;
  }
  CL_QueueReliableCommand("disconnect");
  // The connection record is wiped soon after, so there is no later resend; three packets give the
  // command a chance to survive a lost one.
  for (int i = 0; i < 3; i++) {
    CL_BuildAndSendPacket();
  }
}

void SendThreePackets() {
  for (int i = 0; i < 3; i++) {
    CL_BuildAndSendPacket();
  }
}

}  // namespace

// The steps down to the goodbye still use `clconn`, including its file handles and channel, and so
// must stay ahead of the memset calls.
void CL_DisconnectFromServer(bool showMainMenu) {
  if (!CL_IsRunning()) {
    return;
  }
  Cvar_SetForced("r_uiFullScreen", "1");
  if (clconn.demoRecording) {
    CL_StopRecording();
  }
  CL_AbandonDownload();
  if (clconn.demoFile) {
    FS_CloseHandle(clconn.demoFile);
    clconn.demoFile = 0;
  }
  // Whatever the parameter's name suggests, the UI is told UI_MENU_NONE; a caller that wants a
  // menu opens it itself.
  if (CL_UIModule() && showMainMenu) {
    VM_Call(CL_UIModule(), UICALL_SET_ACTIVE_MENU, UI_MENU_NONE);
  }
  CIN_StopAllCinematics();
  S_ClearOutputBuffer();
  if (cls.state >= CLST_CONNECTED) {
    TellServerGoodbye();
  }
  memset(&cl, 0, sizeof(cl));
  memset(&clconn, 0, sizeof(clconn));
  // The state is in `cls`, which the wipe above does not touch, so it has to be set by hand.
  cls.state = CLST_DISCONNECTED;
  Cvar_SetForced("sv_cheats", "1");
  cl_connectedToPureServer = 0;
  if (CL_AviIsRecording()) {
    SCR_UpdateScreen();
    CL_AviFinish();
  }
  CL_RefreshIdentityDigest(nullptr, 0);
}

// Does not disconnect by itself but raises ERRC_USER_DISCONNECT. When disconnected or in a
// cinematic no error is raised.
void CL_DisconnectCommand() {
  CIN_StopAllCinematics();
  Cvar_SetForced("ui_singlePlayerActive", "0");
  if (cls.state != CLST_DISCONNECTED && cls.state != CLST_CINEMATIC) {
    Com_RaiseError(ERRC_USER_DISCONNECT, "Disconnected from server");
  }
}

// Each flag is set before its start call, so a call that comes back here from inside a start does
// not begin the same part twice.
void CL_StartSubsystems(int rendererOnly) {
  if (!CL_IsRunning()) {
    return;
  }
  if (!cls.rendererStarted) {
    cls.rendererStarted = 1;
    CL_StartRenderer();
  }
  if (rendererOnly) {
    return;
  }
  if (!cls.soundStarted) {
    cls.soundStarted = 1;
    S_InitSoundSystem();
  }
  if (!cls.soundRegistered) {
    cls.soundRegistered = 1;
    S_PrepareRegistration();
  }
  if (!cls.uiStarted) {
    cls.uiStarted = 1;
    CL_StartUI();
  }
}

void CL_StopSubsystems() {
  CL_HttpStop();
  S_DisableOutput();
  CL_CloseCGame();
  CL_CloseUI();
  if (CL_RendererLoaded()) {
    cls.renderer.shutdown(0);
  }
  // soundStarted is left alone: the sound system stays up over a level change, and only its
  // registration is done again.
  cls.rendererStarted = 0;
  cls.soundRegistered = 0;
  cls.uiStarted = 0;
  cls.cgameStarted = 0;
}

// The client-game module is stopped here but not started again; the caller does that, as
// CL_FinishPendingDownloads shows.
void CL_ResetMemory() {
  CL_StopSubsystems();
  ClearLevelMemory();
  CL_StartSubsystems(0);
}

void CL_PrepareLocalMapLoad() {
  if (com_dedicated && com_dedicated->valueInt) {
    cls.state = CLST_DISCONNECTED;
    CL_SetKeyCatchers(CATCH_CONSOLE);
    return;
  }
  if (!CL_IsRunning()) {
    return;
  }
  CON_ForceClosed();
  CL_SetKeyCatchers(0);
  if (cls.state >= CLST_CONNECTED && !Y_CompareNoCase(cls.serverName, "localhost")) {
    // Already joined: the new level's game state follows on the same channel.
    cls.state = CLST_CONNECTED;
    cls.motdText[0] = '\0';
    clconn.serverMessage[0] = '\0';
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    // Makes the last packet look at least 9999 ms old.
    clconn.lastPacketSentTime = -9999;
    SCR_UpdateScreen();
    return;
  }
  Cvar_SetForced("nextmap", "");
  CL_DisconnectFromServer(true);
  // Name, state and request time are set after the disconnect because it resets the state and
  // zeroes `clconn`.
  Y_strncpyz(cls.serverName, "localhost", sizeof(cls.serverName));
  cls.state = CLST_CHALLENGING;
  CL_SetKeyCatchers(0);
  SCR_UpdateScreen();
  // Puts the last request a full resend interval back: even at realTime 0, 3000 ms have passed, so
  // the first request need not wait.
  clconn.connectStartTime = -RESEND_MSEC;
  NET_TextToAdr(cls.serverName, &clconn.serverAddress, ADDR_ANYFAMILY);
  CL_CheckForResend();
}

void CL_FinishPendingDownloads() {
  if (clconn.httpUsed) {
    clconn.httpUsed = 0;
    CL_HttpStop();
    if (clconn.disconnectedForDownload) {
      if (clconn.restartFilesystem) {
        // The reload needs the checksum feed in `clconn`, so it comes before the reconnect, which
        // may replace that record.
        FS_Reload(clconn.checksumFeed);
        clconn.restartFilesystem = 0;
      }
      clconn.disconnectedForDownload = 0;
      CL_ReconnectCommand();
      return;
    }
  }
  if (clconn.restartFilesystem) {
    // Clearing the flag lets the next call get past this block and load the level; this one ends
    // after telling the server.
    clconn.restartFilesystem = 0;
    FS_Reload(clconn.checksumFeed);
    CL_QueueReliableCommand("donedl");
    return;
  }
  cls.state = CLST_LOADING;
  // A newer game state may arrive meanwhile; it has then loaded the level itself.
  Com_EventLoop();
  if (cls.state != CLST_LOADING) {
    return;
  }
  Cvar_SetForced("r_uiFullScreen", "0");
  CL_ResetMemory();
  // Set after CL_ResetMemory, whose stop step clears this flag.
  cls.cgameStarted = 1;
  CL_InitCGame();
  // Queued after the module has started, so that the paks it referenced are in the list.
  CL_QueuePureReport();
  SendThreePackets();
}

void CL_QueuePureReport() {
  CL_QueueReliableCommand(Com_TempFormat("cp %d %s", cl.serverId, FS_ReferencedPureList()));
}

void CL_RestartVideo() {
  if (clconn.demoRecording) {
    CL_StopRecording();
  }
  S_SilenceAllSounds();
  CL_CloseUI();
  CL_CloseCGame();
  if (CL_RendererLoaded()) {
    cls.renderer.shutdown(1);
  }
  // Nulls the operations until CL_LoadRendererInterface fills them again, so none of the old
  // renderer's pointers remain.
  cls.renderer = renderexports_t{};
  CL_QueueReliableCommand("vdr");
  FS_ClearReferenceFlags(PAKREF_UI | PAKREF_CGAME);
  FS_ReloadIfChanged(clconn.checksumFeed);
  // Without these resets CL_StartSubsystems would take the parts as running and start nothing.
  cls.rendererStarted = 0;
  cls.soundRegistered = 0;
  cls.uiStarted = 0;
  cls.cgameStarted = 0;
  Cvar_SetForced("cl_paused", "0");
  ClearLevelMemory();
  CL_LoadRendererInterface();
  CL_StartSubsystems(0);
  if (cls.state == CLST_LOADING || cls.state == CLST_PRIMED || cls.state == CLST_ACTIVE) {
    cls.cgameStarted = 1;
    CL_InitCGame();
    // The reference flags were cleared above, so the server gets a fresh report.
    CL_QueuePureReport();
  }
}

// soundStarted stays set throughout, so the video restart only registers sounds anew and does not
// start the system a second time.
void CL_RestartSound() {
  S_ShutdownSoundSystem();
  S_InitSoundSystem();
  CL_RestartVideo();
}
