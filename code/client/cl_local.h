// The client's own records and the calls its files make of one another: `cls` for the whole
// run, `cl` for one game, `clconn` for one connection.
#pragma once

#include "client/client.h"
#include "common/gamerecords.h"
#include "common/net/netchan.h"
#include "renderer/renderer_api.h"
#include "shared/client_records.h"

struct cvarrec_t;
struct vm_t;
struct uiclientstate_t;

constexpr int SNAPSHOT_RING = 32;          // snapshots kept, by message number
constexpr int PARSE_ENTITY_RING = 2048;    // entity states kept for those snapshots
constexpr int USER_COMMAND_RING = 64;      // user commands kept for the modules
constexpr int SERVER_COMMAND_RING = 64;    // reliable server commands kept
constexpr int RELIABLE_COMMAND_RING = 64;  // reliable commands to the server kept
constexpr int SERVER_COMMAND_CHARS = 1024;
constexpr int CLIENT_TEXT_CHARS = 1024;
constexpr int PACKET_RECORD_RING = 32;     // what each of the last packets carried
constexpr int MAX_PACKET_USERCMDS = 32;    // user commands one packet may carry
constexpr int JOYSTICK_AXES = 6;
constexpr int PROTOCOL_VERSION = 68;
constexpr int RESEND_MSEC = 3000;          // between connection requests
constexpr int DEMO_NAME_CHARS = 64;
constexpr int DOWNLOAD_LIST_CHARS = 1024;
constexpr int TIMEDEMO_RING = 4096;        // frame durations kept by a timed playback

// One snapshot as parsed; its entities are a window into the parse-entity ring.
struct clientsnap_t {
  int32_t valid;  // complete and usable as a delta base
  int32_t snapshotFlags;
  int32_t serverTime;
  int32_t messageNum;
  int32_t deltaBaseMessage;  // -1 when sent without one
  int32_t ping;
  uint8_t areamask[32];
  plrstate_t playerState;
  int32_t entityCount;
  int32_t firstEntity;  // parse-entity counter value of its first entity
  int32_t commandSequence;  // server command sequence when it was parsed
};

// What one sent packet carried, for the ping and the commands the next packets repeat.
struct clpacket_t {
  int32_t commandNumber;  // cl.commandNumber when it was sent
  int32_t serverTime;     // command time of the last command it carried, 0 for none
  int32_t realTime;       // cls.realTime when it was sent
};

// The whole run: zeroed only at shutdown.
struct clstatic_t {
  int32_t state;  // CLST_*
  char serverName[256];
  // What is started.
  int32_t rendererStarted;
  int32_t soundStarted;
  int32_t soundRegistered;
  int32_t uiStarted;
  int32_t cgameStarted;
  int32_t frameCount;
  int32_t frameMsec;
  int32_t realTime;  // sum of all frame milliseconds: the client's clock
  // The renderer: its operations (all null while none is loaded), its display description
  // and the pictures the client draws itself.
  renderexports_t renderer;
  gfxconfig_t gfxConfig;
  rhandle_t charSetShader;
  rhandle_t whiteShader;
  rhandle_t consoleShader;
  int32_t consoleLineWidth;  // characters
  char motdText[CLIENT_TEXT_CHARS];  // the whole info string of the update server's last reply
  // The update server and the challenge of the last query sent to it.
  netaddress_t updateServer;
  char updateChallenge[CLIENT_TEXT_CHARS];
};

// One game: zeroed at start-up, at every disconnect and every game state.
struct clgame_t {
  int32_t timeoutCount;  // frames in a row past the time-out
  // The client-game module's clock.
  int32_t cgameTime;           // the server time the module draws
  int32_t previousServerTime;  // cgameTime never goes below it
  int32_t oldFrameServerTime;  // the snapshot server time of the previous frame
  int32_t serverClockOffset;   // snapshot server time minus realTime
  int32_t extrapolated;        // the last frame ran ahead of the newest snapshot
  int32_t newSnapshots;        // snapshots arrived since the clock last looked
  int32_t demoBaseTime;        // server time the demo timing counts from

  clientsnap_t snap;  // the current snapshot
  clientsnap_t snapshots[SNAPSHOT_RING];
  entstate_t parseEntities[PARSE_ENTITY_RING];
  int32_t parseEntitiesNum;  // running counter of parsed entities
  entstate_t entityBaselines[MAX_GENTITIES];
  gamestate_t gameState;
  int32_t serverId;

  usercommand_t commands[USER_COMMAND_RING];
  int32_t commandNumber;
  clpacket_t packets[PACKET_RECORD_RING];  // indexed by the channel's outgoing sequence
  // What the client-game module puts into every built command.
  int32_t cgameWeapon;
  float cgameSensitivity;
  // Input gathered between commands.
  float viewAngles[3];  // pitch, yaw, roll in degrees
  int32_t mouseDx[2];   // two accumulator pairs; mouseIndex selects the one being filled
  int32_t mouseDy[2];
  int32_t mouseIndex;
  int32_t joystickAxes[JOYSTICK_AXES];

  char mapName[MAX_YPATH];  // "maps/%s.bsp"
};

// One connection: zeroed at every disconnect.
struct clconnection_t {
  int32_t clientNum;
  netaddress_t serverAddress;
  int32_t connectStartTime;  // realTime of the last connection request
  int32_t challenge;         // from "challengeResponse"
  int32_t checksumFeed;      // from the game state
  int32_t lastPacketTime;    // realTime of the last packet received
  int32_t lastPacketSentTime;
  netchannel_t channel;
  // Commands to the server, resent until acknowledged.
  int32_t reliableSequence;     // the last queued
  int32_t reliableAcknowledge;  // the last the server acknowledged
  char reliableCommands[RELIABLE_COMMAND_RING][SERVER_COMMAND_CHARS];
  int32_t connectPacketCount;  // connection requests sent
  int32_t serverMessageSequence;
  int32_t serverCommandSequence;
  int32_t lastExecutedServerCommand;
  char serverCommands[SERVER_COMMAND_RING][SERVER_COMMAND_CHARS];
  char serverMessage[CLIENT_TEXT_CHARS];  // the server's last print while connecting
  int32_t demoPlaying;
  int32_t demoRecording;
  int32_t demoWaiting;  // recording waits for a snapshot without a delta base
  int32_t firstDemoFrameSkipped;
  int32_t demoFile;  // fshandle_t, 0 for none
  int32_t demoSinglePlayer;
  int32_t demoBytesWritten;
  char demoName[DEMO_NAME_CHARS];
  // Timed playback: clock values of Sys_ClockMsec, and the frame durations in ms (at most 255).
  int32_t timeDemoStart;
  int32_t timeDemoLastFrame;
  int32_t timeDemoShortest;
  int32_t timeDemoLongest;
  int32_t timeDemoFrames;
  uint8_t timeDemoDurations[TIMEDEMO_RING];
  // Downloads: the server's settings from the system info, the list of "@remote@local"
  // pairs still to fetch, and the transfer under way (a non-empty temporary name).
  int32_t serverAllowDownload;
  char serverDownloadURL[256];
  char downloadList[DOWNLOAD_LIST_CHARS];
  char downloadName[256];
  char downloadTempName[256];
  int32_t downloadFile;  // fshandle_t of the temporary file, 0 for none
  int32_t downloadBlock;  // the block expected next
  int32_t downloadCount;  // bytes received
  int32_t downloadSize;   // bytes announced
  int32_t downloadWriteFailed;
  int32_t restartFilesystem;  // a pak arrived: reload before loading the level
  int32_t httpUsed;
  int32_t disconnectedForDownload;  // left the server to fetch over HTTP
};

extern clstatic_t cls;
extern clgame_t cl;
extern clconnection_t clconn;
// Outside the three records: what the last system info said of the server.
extern int32_t cl_connectedToCheatServer;
extern int32_t cl_connectedToPureServer;

// The client's settings (null until CL_InitClient registers them).
extern cvarrec_t* cl_motd;
extern cvarrec_t* cl_timeout;
extern cvarrec_t* cl_shownet;
extern cvarrec_t* cl_showSend;
extern cvarrec_t* cl_autoRecordDemo;
extern cvarrec_t* cl_aviFrameRate;
extern cvarrec_t* cl_forceavidemo;
extern cvarrec_t* cl_allowDownload;
extern cvarrec_t* cl_guidServerUniq;
extern cvarrec_t* rconPassword;
extern cvarrec_t* rconAddress;
// The update server's host. No such server is run for this engine, so the default names a
// host that never resolves (and fails at once when offline).
extern cvarrec_t* cl_motdServer;
// The input settings of the user commands (cl_input.cpp registers the first two).
extern cvarrec_t* cl_nodelta;
extern cvarrec_t* cl_debugMove;
extern cvarrec_t* cl_yawspeed;
extern cvarrec_t* cl_pitchspeed;
extern cvarrec_t* cl_anglespeedkey;
extern cvarrec_t* cl_maxpackets;
extern cvarrec_t* cl_packetdup;
extern cvarrec_t* cl_run;
extern cvarrec_t* cl_sensitivity;
extern cvarrec_t* cl_platformSensitivity;
extern cvarrec_t* cl_mouseAccel;
extern cvarrec_t* cl_freelook;
extern cvarrec_t* cl_showMouseRate;
extern cvarrec_t* m_pitch;
extern cvarrec_t* m_yaw;
extern cvarrec_t* m_forward;
extern cvarrec_t* m_side;
extern cvarrec_t* m_filter;
extern cvarrec_t* cl_lanForcePackets;

extern clserverhooks_t cl_serverHooks;

// ---- frame, states and level memory (cl_main.cpp, cl_levels.cpp)
bool CL_IsRunning();
// Called when no download is left: loads the level.
void CL_FinishPendingDownloads();
void CL_WatchConnectionTimeout();
void CL_SendChangedUserInfo();

// ---- connection (cl_connect.cpp, cl_identity.cpp, cl_oob.cpp)
// Console command handlers (registered in one ordered table by CL_InitClient).
void CL_ConnectCommand();
void CL_RconCommand();
void CL_CmdCommand();
void CL_SetenvCommand();
void CL_ClientInfoCommand();
void CL_ConfigStringsCommand();
void CL_ModelCommand();
void CL_OpenedListCommand();
void CL_ReferencedListCommand();
void CL_DisconnectCommand();
void CL_RestartVideo();
void CL_RestartSound();
void CL_CheckForResend();
void CL_HandleOutOfBand(const netaddress_t* from, msg_t* message);
void CL_QueryUpdateServer();
// A "motd" reply: taken only from the update server with the query's challenge.
void CL_HandleMotdReply(const netaddress_t& from);
void CL_QueuePureReport();
void CL_CheckIdentityKey();
// Sets cl_guid from "ykey" with the prefix hashed first (none: null).
void CL_RefreshIdentityDigest(const char* prefix, int prefixLength);
// The "reconnect" command's action.
void CL_ReconnectCommand();
// Addresses the client sent a query to lately (remote console, pings, status): their
// "print" and "echo" replies are taken, as the server's are.
void CL_NoteQueriedAddress(const netaddress_t& address);
bool CL_WasQueried(const netaddress_t& address);
// For tests: forgets the queried addresses.
void CL_ForgetQueriedAddresses();

// ---- user commands and packets (cl_input.cpp, cl_send.cpp)
void CL_RegisterInputCommands();
void CL_RegisterInputCvars();
// Builds the user command of this frame into the ring.
void CL_BuildUserCommand();
void CL_SendCommands();
void CL_BuildAndSendPacket();
// For tests: every button up and the command timing as at start-up; and the settings'
// records forgotten, as before start-up.
void CL_ResetInputForTests();
void CL_ForgetInputSettings();

// ---- the client channel (cl_channel.cpp)
void CL_ChannelTransmit(netchannel_t* channel, msg_t* message);
void CL_ChannelSendFragment(netchannel_t* channel);
int CL_ChannelAccept(netchannel_t* channel, msg_t* message);

// ---- server messages (cl_parse.cpp)
void CL_ParseServerMessage(msg_t* message);

// ---- downloads (cl_download.cpp, cl_http.cpp)
// After the game state: fetches what is missing, then loads the level.
void CL_StartDownloads();
// Starts the next file of the list, or loads the level when the list is done.
void CL_FetchNextPak();
// The progress cvars the UI shows, and the counts, for a transfer that starts.
void CL_StartDownloadProgress(const char* shownName);
// One file over the game channel.
void CL_BeginDownload(const char* localName, const char* remoteName);
void CL_ParseDownload(msg_t* message);
// Closes the file of a transfer over the game channel and forgets its names.
void CL_AbandonDownload();
// The end of a whole download: the file takes its name only when it opens as a pak. One that
// does not is deleted and false returned; the caller then ends the visit with
// CL_UnreadablePakError, since the server would list the pak as missing again and hand out
// the same file, over and over.
bool CL_KeepDownloadedPak(const char* tempName, const char* localName);
NO_RETURN void CL_UnreadablePakError(const char* localName);
// One file from the server's download address; false when it cannot be fetched that way.
bool CL_HttpBeginDownload(const char* localName, const char* remoteName);
bool CL_HttpRunning();
// One step of the transfer under way: data in, and at its end the file in place and the
// next one started (or a drop error).
void CL_HttpPump();
void CL_HttpStop();

// ---- renderer host (cl_renderer.cpp)
void CL_LoadRendererInterface();
void CL_StartRenderer();
bool CL_RendererLoaded();
void CL_RendererPrint(int level, const char* format, ...) PRINTF_LIKE(2, 3);
int CL_MillisecondsScaled();
void* CL_RendererAlloc(size_t size);

// ---- commands to the server (cl_commands.cpp)
// Queues a reliable command; "Client command overflow" when 64 wait for acknowledgement.
void CL_QueueReliableCommand(const char* text);

// ---- configuration strings (cl_configstrings.cpp)
// Appends a string to the game state being built; "MAX_GAMESTATE_CHARS exceeded" when full.
void CL_AppendConfigString(gamestate_t* state, int index, const char* text);
const char* CL_ConfigString(int index);
// Replaces one configuration string from the tokenized "cs" command.
void CL_SetConfigString();
// Applies configuration string 1: the server identifier, cheats, pak lists and the cvars the
// server may set.
void CL_ReadSystemInfo();
// Cvar slots are never given back, so a server may create new cvars only while this many
// are left for the engine's and the modules' own; past that its new names are skipped with
// a warning instead of ending the client with "MAX_CVARS".
constexpr int SERVER_CVAR_RESERVE = 256;

// ---- demos (cl_demo.cpp)
void CL_RecordCommand();
void CL_PlayDemoCommand();
// Runs and clears "nextdemo".
void CL_NextDemo();
// Reads and parses one demo record; at the end the demo is finished.
void CL_ReadDemoMessage();
// Counts one frame of a timed demo and returns the frames counted so far.
int CL_TimeDemoFrame();
// The name and bytes written of the demo being recorded, for the screen's banner; false
// while none is recorded or it is a single-player recording, which shows no banner.
bool CL_DemoRecordingStatus(const char** name, int* bytes);
// "stoprecord": ends the recording under way with its end marker, or says there is none.
void CL_StopRecording();
// Appends the message just received (parsed from readPos) to the recording.
void CL_AppendDemoRecord(const msg_t* message, int readPos);

// ---- what both module hosts do (cl_modules.cpp)
// Shuts a loaded module down with its shutdown call, frees it and closes the files it left
// open; the slot is cleared first, so an error in the module's own shutdown cannot bring
// the caller back here. Nothing for an empty slot.
void CL_CloseModule(vm_t** module, int shutdownCall, int fileOwner);

// ---- client-game module host (cl_cgame.cpp, cl_cgame_time.cpp, cl_cgame_traps.cpp)
void CL_InitCGame();
bool CL_CGameConsoleCommand();
void CL_DrawCGameFrame(int stereoView);
void CL_SetCGameTime();
intptr_t CL_ServeCGameTrap(const intptr_t* args);
int CL_GetServerCommand(int number);
int CL_GetSnapshot(int number, void* out);
int CL_GetUserCmd(int number, usercommand_t* out);
vm_t* CL_CGameModule();
// The other entry calls, for the key, mouse and chat code; each does nothing (or answers
// none) without a module. The two player calls give -1 for any answer outside 0-63.
int CL_CGameCrosshairPlayer();
int CL_CGameLastAttacker();
void CL_CGameKeyEvent(int key, bool down);
void CL_CGameMouseEvent(int dx, int dy);
void CL_CGameEventHandling();

// ---- UI module host (cl_ui.cpp, cl_ui_traps.cpp)
void CL_StartUI();
bool CL_UIConsoleCommand();
vm_t* CL_UIModule();
intptr_t CL_UISystemCall(const intptr_t* args);
void CL_FillUIClientState(uiclientstate_t* state);
// The other entry calls, for the key, mouse and screen code; each does nothing (or answers
// false) without a module.
void CL_UIKeyEvent(int key, bool down);
void CL_UIMouseEvent(int dx, int dy);
void CL_UIRefresh(int realTime);
bool CL_UIIsFullScreen();
void CL_UISetActiveMenu(int menu);
void CL_UIDrawConnectScreen(bool overlay);
