// The server's records and what its files share: the instance that lives across levels
// (svs), the level record (sv), client slots, server entities, snapshot frames, challenge
// slots, the server's cvars and the functions one file offers the others.
#pragma once

#include <cstdint>

#include "common/gamerecords.h"
#include "common/msg/msg.h"
#include "common/net/net.h"
#include "common/net/netchan.h"
#include "common/shared.h"
#include "server/server.h"
#include "shared/game_api.h"

struct cvarrec_t;
struct vm_t;
struct traceresult_t;

constexpr int MAX_CLIENTS = 64;
constexpr int MAX_CONFIGSTRINGS = 1024;
constexpr int MAX_RELIABLE_COMMANDS = 64;  // unacknowledged commands a slot keeps
constexpr int PACKET_BACKUP = 32;          // snapshot frames a slot keeps
constexpr int PACKET_MASK = PACKET_BACKUP - 1;
constexpr int MAX_SNAPSHOT_ENTITIES = 1024;  // entities in one snapshot
constexpr int MAX_CHALLENGES = 1024;
constexpr int MAX_MASTER_SERVERS = 5;
constexpr int MAX_DOWNLOAD_WINDOW = 8;
constexpr int MAX_DOWNLOAD_BLOCK = 2048;
constexpr int MAX_CLUSTERS_PER_ENTITY = 16;
constexpr int PROTOCOL_VERSION = 68;
constexpr int SNAPF_SERVER_GENERATION = 4;

// Configstrings the engine itself sets or reads.
constexpr int CS_SERVERINFO = 0;
constexpr int CS_SYSTEMINFO = 1;
constexpr int CS_WARMUP = 5;  // the time of a pending map_restart

enum clientstate_t : int32_t {
  CS_FREE = 0,       // can be reused for a new connection
  CS_ZOMBIE = 1,     // dropped: its last commands still go out, then the slot is freed
  CS_CONNECTED = 2,  // has a slot, waits for the gamestate
  CS_PRIMED = 3,     // has the gamestate, waits for its first moves
  CS_ACTIVE = 4,     // in the game
};

enum levelstate_t : int32_t {
  LEVEL_NONE = 0,
  LEVEL_LOADING = 1,
  LEVEL_RUNNING = 2,
};

struct worldsector_t;

struct serverentity_t {
  worldsector_t* worldSector;  // the sector node it is linked in, null when unlinked
  int32_t sectorSlot;          // its record in that node's entity table
  entstate_t baseline;
  int32_t clusterCount;
  int32_t clusterList[MAX_CLUSTERS_PER_ENTITY];
  int32_t overflowCluster;  // the last leaf's cluster when the list overflowed, else 0
  int32_t firstArea;        // -1 for none
  int32_t secondArea;
  int32_t snapshotSerial;
};

struct clientframe_t {
  int32_t areaByteCount;
  uint8_t areaMask[32];  // a set bit marks an area the client cannot see
  plrstate_t playerState;
  int32_t entityCount;
  int32_t firstEntity;  // index of the frame's first state in the snapshot entity ring
  int32_t sentTime;
  int32_t ackTime;  // -1 until acknowledged
  int32_t sentSize;
};

// A message waiting behind the fragments of an earlier one.
struct svqueuedmessage_t {
  svqueuedmessage_t* next;
  msg_t message;
  uint8_t data[MAX_MSGLEN];
};

struct svclient_t {
  int32_t state;
  char userinfo[MAX_INFO_STRING];
  char commandRing[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];  // sequence s in slot s % 64
  int32_t commandSequence;     // newest queued server command
  int32_t commandAcknowledge;  // newest one the client acknowledged
  int32_t commandsWritten;     // commandSequence when the commands last went into a message
  int32_t lastAckedMessage;
  int32_t gamestateMessage;  // channel sequence of the last gamestate, -1 before the first
  int32_t challenge;
  usercommand_t lastUserCommand;
  int32_t lastCommandSequence;  // of the last reliable client command executed
  char lastCommandText[MAX_STRING_CHARS];
  gentityhead_t* gameEntity;  // null until bound
  char name[32];
  char downloadFile[MAX_YPATH];
  int32_t downloadHandle;
  int32_t downloadLength;
  int32_t downloadRead;
  int32_t blockAcked;
  int32_t blockLoaded;
  int32_t blockSent;
  uint8_t* blockBuffers[MAX_DOWNLOAD_WINDOW];
  int32_t blockLengths[MAX_DOWNLOAD_WINDOW];
  int32_t lastBlockQueued;
  int32_t blockSentTime;
  int32_t deltaBaseMessage;  // -1 for none
  int32_t floodUntil;
  int32_t lastHeardTime;
  int32_t connectTime;
  int32_t nextSendTime;
  int32_t rateHeld;
  int32_t silentFrames;
  clientframe_t snapshotFrames[PACKET_BACKUP];
  int32_t ping;
  int32_t rate;
  int32_t snapshotInterval;
  int32_t pureVerified;
  int32_t pureAnswered;
  netchannel_t channel;
  // Messages waiting behind unsent fragments, oldest first; the tail is the last entry (null
  // while empty), so a slot copied to another place keeps a sound queue.
  svqueuedmessage_t* sendQueueHead;
  svqueuedmessage_t* sendQueueTail;
  int32_t timeOffset;
  int32_t configstringPending[MAX_CONFIGSTRINGS + 1];
};

// A leaky bucket per source address (and one in total): capacity answers at once, then one
// more every perTokenMsec.
constexpr int RATE_BUCKETS = 4096;  // a power of two
struct ratebucket_t {
  netaddress_t address;
  int32_t used;
  int32_t tokens;
  int32_t updatedTime;
};
struct ratelimit_t {
  int32_t capacity;
  int32_t perTokenMsec;
  ratebucket_t total;
  ratebucket_t buckets[RATE_BUCKETS];
};

struct challengeslot_t {
  netaddress_t address;
  int32_t challenge;
  int32_t createdTime;
  int32_t answeredTime;
  int32_t used;
};

// What a snapshot walk needs of a ring state, kept small beside it so that walking old
// frames does not read the whole states: the entity number, the state's version (0
// unknown; see SV_TakeStateVersion) and where the state lies in svs.snapshotEntities
// (states are shared between the marks of clients that take the same version).
struct snapshotmark_t {
  int32_t entityNum;
  int32_t version;
  int32_t stateSlot;
};

struct svstatic_t {
  int32_t initialized;
  int32_t time;  // runs across levels, advanced only by game frames
  int32_t generationFlag;  // 0 or SNAPF_SERVER_GENERATION
  svclient_t* clients;     // sv_maxclients slots, zone memory
  // The length of clients, kept beside sv_maxclients: a forced set of the cvar must not
  // make the server walk past the array.
  int32_t clientCount;
  int32_t numSnapshotEntities;
  int32_t nextSnapshotEntities;
  // The ring, hunk memory: numSnapshotEntities states, or with the marks kept the states
  // they point at, numSnapshotStates of them (see SV_PutRingState).
  entstate_t* snapshotEntities;
  snapshotmark_t* snapshotMarks;  // the ring's marks, numSnapshotEntities (null: none kept)
  int32_t numSnapshotStates;
  int32_t heartbeatDueTime;
  challengeslot_t challenges[MAX_CHALLENGES];
  netaddress_t rconReplyAddress;
  netaddress_t masterAddresses[MAX_MASTER_SERVERS];
};

struct svlevel_t {
  int32_t state;
  int32_t restarting;  // configstring changes go out while set, also outside LEVEL_RUNNING
  int32_t serverId;
  int32_t previousServerId;
  int32_t checksumBase;
  int32_t feedServerId;
  int32_t snapshotSerial;
  int32_t bankedTime;
  char* configstrings[MAX_CONFIGSTRINGS];  // zone copies, "" when empty
  serverentity_t serverEntities[MAX_GENTITIES];
  const char* entityTextCursor;
  // The game module's arrays (system call 15), as host addresses.
  uint8_t* gameEntities;
  int32_t gameEntitySize;
  int32_t gameEntityCount;
  uint8_t* gamePlayers;
  int32_t gamePlayerSize;
  int32_t pendingRestartTime;  // level time of a pending map_restart, 0 for none
  int32_t time;  // level time handed to the game, restarts at each spawn
};

extern svstatic_t svs;
extern svlevel_t sv;
extern vm_t* gvm;  // the game module, null while no game runs

// The server's cvars (null until SV_InitServer).
extern cvarrec_t* sv_fps;
extern cvarrec_t* sv_timeout;
extern cvarrec_t* sv_zombietime;
extern cvarrec_t* sv_rconPassword;
extern cvarrec_t* sv_privatePassword;
extern cvarrec_t* sv_maxclients;
extern cvarrec_t* sv_privateClients;
extern cvarrec_t* sv_hostname;
extern cvarrec_t* sv_master[MAX_MASTER_SERVERS];
extern cvarrec_t* sv_reconnectlimit;
extern cvarrec_t* sv_showloss;
extern cvarrec_t* sv_padPackets;
extern cvarrec_t* sv_killserver;
extern cvarrec_t* sv_mapname;
extern cvarrec_t* sv_mapChecksum;
extern cvarrec_t* sv_serverid;
extern cvarrec_t* sv_minRate;
extern cvarrec_t* sv_maxRate;
extern cvarrec_t* sv_minPing;
extern cvarrec_t* sv_maxPing;
extern cvarrec_t* sv_gametype;
extern cvarrec_t* sv_pure;
extern cvarrec_t* sv_floodProtect;
extern cvarrec_t* sv_lanForceRate;
extern cvarrec_t* sv_allowDownload;
extern cvarrec_t* sv_dlURL;
extern cvarrec_t* sv_cheats;
extern cvarrec_t* bot_enable;
extern cvarrec_t* sv_querySourceRate;
extern cvarrec_t* sv_queryRate;

// ---- sv_init.cpp: start-up, spawn, shutdown
void SV_Startup();
void SV_ClampMaxClients(int minimum);
void SV_ResizeClientArray();
void SV_ClearLevel();
void SV_SpawnLevel(const char* mapName, int killBots);
void SV_TouchClientGameModule();
void SV_SendFinalMessage(const char* reason);

// The parts of SV_ResetForTests that each file owns.
void SV_ResetWorldForTests();
void SV_ResetGameForTests();
void SV_ResetBotsForTests();
void SV_ResetBansForTests();
void SV_ResetCommandsForTests();

// ---- sv_frame.cpp: the frame, pings, timeouts, packets
int SV_CheckPause();
void SV_UpdatePings();
void SV_CheckClientTimeouts();
// The game-frame length in milliseconds for the current sv_fps and timescale.
int SV_FrameMsec();

// ---- sv_ccmds.cpp: operator commands
void SV_AddOperatorCommands();
svclient_t* SV_PlayerByHandle();
svclient_t* SV_PlayerBySlot();
void SV_HeartbeatCommand();

// ---- sv_bans.cpp: the ban list
constexpr int MAX_BAN_ENTRIES = 1024;
struct banentry_t {
  netaddress_t address;  // only ADDR_IPV4 and ADDR_IPV6 entries can match
  int32_t subnetBits;    // leading bits compared
  int32_t isException;
};
int SV_AddressMatchesBanList(netaddress_t address, int kind);
void SV_AddBanCommands();
// Reads the lines of a ban file ("%d %s %d\n") into entries; returns how many it took.
int SV_ParseBanText(const char* text, int length, banentry_t* entries, int maxEntries,
                    int (*parseAddress)(const char* text, netaddress_t* out));

// ---- sv_ratelimit.cpp: answers per source address and in total
void SV_RateLimitInit(ratelimit_t* limit, int capacity, int perTokenMsec);
// Changes the bounds of a limit in use; its buckets keep their fill.
void SV_RateLimitSet(ratelimit_t* limit, int capacity, int perTokenMsec);
// True when the source (compared without port) may have one more answer at time now.
bool SV_RateLimitSource(ratelimit_t* limit, const netaddress_t& source, int now);
bool SV_RateLimitTotal(ratelimit_t* limit, int now);

// ---- sv_oob.cpp: connectionless packets and heartbeats
void SV_RegisterQueryCvars();
void SV_ResetConnectionlessForTests();
void SV_ConnectionlessPacket(netaddress_t from, msg_t* message);
void SV_SendHeartbeats();
void SV_StopHeartbeats();
// A text a peer sent, fit for the console: control characters shown as '.', cut after
// maxLength characters (marked "..."). Two results stay valid together.
const char* SV_PeerText(const char* text, int maxLength);

// ---- sv_connect.cpp: the connection handshake and the gamestate
void SVC_DirectConnect(netaddress_t from);
// Says so when private slots are open to everyone (no private password set).
void SV_WarnOpenPrivateSlots();
void SV_SendClientGameState(svclient_t* client);

// ---- sv_netchan.cpp: a client's channel, its payload scrambling and send queue
// The payload scrambling is Netchan_XorPayload, shared with the client's channel.
void SV_ScrambleOutgoing(svclient_t* client, msg_t* message);
void SV_UnscrambleIncoming(svclient_t* client, msg_t* message);
int SV_AcceptClientPacket(svclient_t* client, msg_t* message);
void SV_Netchan_Transmit(svclient_t* client, msg_t* message);
void SV_Netchan_TransmitNextFragment(svclient_t* client);

// ---- sv_clientmsg.cpp: what a connected client sends
void SV_ReadClientMessage(svclient_t* client, msg_t* message);
int SV_ReadClientCommand(msg_t* message, svclient_t* client);
void SV_ReadUserMoves(svclient_t* client, msg_t* message, int delta);
void SV_PureChecksumCommand(svclient_t* client);

// ---- sv_download.cpp: downloads through the channel
void SV_WriteDownloadBlocks(svclient_t* client, msg_t* message);
void SV_FreeClientDownload(svclient_t* client);
void SV_DownloadCommand(svclient_t* client);
void SV_NextDownloadCommand(svclient_t* client);
void SV_StopDownloadCommand(svclient_t* client);
void SV_DownloadDoneCommand(svclient_t* client);

// ---- sv_game.cpp: the game module host
void SV_CreateGameModule();
void SV_StartGameModule(int restart);
void SV_RestartGameModule();
int SV_GameConsoleCommand();
gentityhead_t* SV_GameEntityAt(int number);
plrstate_t* SV_GamePlayerAt(int client);
serverentity_t* SV_SvEntityForGentity(const gentityhead_t* entity);
gentityhead_t* SV_GameEntityForServerEntity(const serverentity_t* entity);
int SV_GameEntityNumber(const serverentity_t* entity);
// The module's view of the level: arrays, points, portals, brush models.
bool SV_BotsEnabled();
// A text in the game module's memory that a game call returned (a refusal reason).
const char* SV_GameText(intptr_t address);
void SV_SetGameEntityArrays(intptr_t entities, int count, int entitySize, intptr_t players, int playerSize);
void SV_SetBrushModel(gentityhead_t* entity, const char* name);
int SV_PointsVisible(const vec3f_t p1, const vec3f_t p2);
int SV_PointsVisibleIgnoringPortals(const vec3f_t p1, const vec3f_t p2);
void SV_SetEntityPortalState(gentityhead_t* entity, int open);
int SV_EntityTouchesBox(const vec3f_t mins, const vec3f_t maxs, const gentityhead_t* entity, int capsule);
void SV_GetUsercmd(int client, usercommand_t* out);
int SV_NextEntityToken(char* buffer, int size);
void SV_GameDropClient(int client, const char* reason);
void SV_GameServerCommand(int client, const char* text);
void SV_GetServerinfo(char* buffer, int size);

// ---- sv_syscalls.cpp
intptr_t SV_GameSystemCall(const intptr_t* args);
// The name of a system call, null for a number without one.
const char* SV_GameSystemCallName(intptr_t number);

// ---- sv_world.cpp: world sectors and entity clipping
// Entities the box queries have compared with their box, for measurements.
extern int sv_sectorEntityTests;
void SV_ClearSectorTree();
void SV_LinkEntity(gentityhead_t* entity);
void SV_UnlinkEntity(gentityhead_t* entity);
int SV_EntitiesInBox(const vec3f_t mins, const vec3f_t maxs, int* list, int maxCount);
void SV_Trace(traceresult_t* result, const vec3f_t start, const vec3f_t mins, const vec3f_t maxs, const vec3f_t end,
              int passEntity, int contentMask, int capsule);
void SV_TraceAgainstEntity(traceresult_t* result, const vec3f_t start, const vec3f_t mins, const vec3f_t maxs,
                           const vec3f_t end, int entityNum, int contentMask, int capsule);
int SV_PointContents(const vec3f_t point, int passEntity);
int SV_EntityClipHandle(const gentityhead_t* entity);
void SV_SectorListCommand();

// ---- sv_bot.cpp: the bot library host
void SV_BotRegisterCvars();
void SV_BotInitBotLib();
int SV_BotLibSetup();
int SV_BotLibShutdown();
int SV_BotTakeClientSlot();
void SV_BotFreeClient(int client);
int SV_BotNextConsoleMessage(int client, char* out, int size);
int SV_BotSnapshotEntity(int client, int index);
void SV_BotRunAIFrame(int time);
void SV_DrawBotDebugPolygons(void (*draw)(int colour, int count, const float (*points)[3]), int value);
int SV_Bot_CreateDebugPolygon(int colour, int count, const float (*points)[3]);
void SV_Bot_DeleteDebugPolygon(int polygon);
// The bound library's operation record, null when none is bound.
struct botlib_api_t;
botlib_api_t* SV_BotLibrary();

// ---- sv_client.cpp: the parts of client slots the host and the operator need
void SV_DropClientSlot(svclient_t* client, const char* reason);
// Gives back what a slot holds outside itself: its download (file and blocks) and the
// messages queued behind its fragments.
void SV_FreeSlotResources(svclient_t* client);
// name = the text cut to 31 characters, control characters shown as '.'.
void SV_SetClientName(svclient_t* client, const char* name);
void SV_ApplyUserinfo(svclient_t* client);
void SV_ActivateClient(svclient_t* client, const usercommand_t* command);
void SV_RunClientCommand(svclient_t* client, const char* text, bool allowed);
void SV_RunUserCommand(svclient_t* client, const usercommand_t* command);
int SV_ClientNumber(const svclient_t* client);

// ---- sv_reliable.cpp: reliable commands, configstrings, user info
void SV_QueueReliableCommand(svclient_t* client, const char* text);
void SV_SendReliableCommand(svclient_t* client, const char* format, ...) PRINTF_LIKE(2, 3);
void SV_WriteReliableCommands(svclient_t* client, msg_t* message);
void SV_SetConfigstring(int index, const char* text);
void SV_GetConfigstring(int index, char* buffer, int size);
void SV_SendConfigstringToClient(svclient_t* client, int index);
void SV_FlushPendingConfigstrings(svclient_t* client);
void SV_SetUserinfo(int client, const char* text);
void SV_GetUserinfo(int client, char* buffer, int size);

// ---- sv_snapshot.cpp: messages to clients
void SV_SendAllClientMessages();
void SV_SendSnapshot(svclient_t* client);
void SV_BuildSnapshot(svclient_t* client);
void SV_WriteSnapshotMessage(svclient_t* client, msg_t* message);
// ---- sv_entitydelta.cpp: entity deltas coded once for all clients
// Between these no game code runs and no state changes but through the snapshot code
// itself: each state's version is then taken once.
void SV_BeginSnapshotPass();
void SV_EndSnapshotPass();
// The length of the state array for a ring of ringLength marks: the states clients share
// reach back this far beyond the ring.
int SV_SnapshotStateCount(int ringLength);
// The mark for ring index (with the marks kept). Its version is the version of the entity's
// state as a snapshot takes it: the same number while the state stays the same; 0 for an
// entity number out of range. The state is written into the state array unless the same
// version was written recently enough to outlive the mark.
snapshotmark_t SV_PutRingState(const entstate_t* state, int index);
// A new ring: no state written before may be shared.
void SV_ForgetWrittenStates();
constexpr int ENTITY_BASELINE_VERSION = -1;  // the "from" version of a delta from a baseline
// MSG_WriteDeltaEntity for entity number (the number of to); with both versions known
// (non-zero), the bits of the last delta of each entity are kept and copied for the next
// client that codes the same pair, without reading the states again.
void SV_WriteEntityDelta(msg_t* message, int number, const entstate_t* from, int fromVersion, const entstate_t* to,
                         int toVersion, bool force);
// The entity deltas of a snapshot from frame from (null: from the baselines) to frame to,
// walking the ring's marks (which must be kept): the states are looked at only for deltas
// not coded yet, and a client whose two frames hold the same versions as the last client's
// gets that client's bits whole.
void SV_WriteMarkedEntities(const clientframe_t* from, const clientframe_t* to, msg_t* message);
void SV_BuildBaselines();
void SV_FreeSendQueue(svclient_t* client);
// The milliseconds a message of size bytes holds the client's channel at its rate.
int SV_RateDelay(const svclient_t* client, int size);
// The client's rate within sv_minRate and sv_maxRate.
int SV_BoundedRate(const svclient_t* client);
void SV_SendMessageAndSchedule(msg_t* message, svclient_t* client);
