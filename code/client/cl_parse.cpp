// Parsing one server message, from the channel or a demo file: the acknowledgement of the
// client's reliable commands, the game state (configuration strings and baselines), server
// commands, download blocks and snapshots with their entities. Everything the server sends
// is checked before it indexes anything; a bad message is a drop error naming the problem.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/msg/delta.h"
#include "common/print.h"

namespace {

enum : int {
  svc_bad = 0,
  svc_nop = 1,
  svc_gamestate = 2,
  svc_configstring = 3,
  svc_baseline = 4,
  svc_serverCommand = 5,
  svc_download = 6,
  svc_snapshot = 7,
  svc_EOF = 8,
  svc_extension = 9,
  svc_voip = 10,
};

const char* const operationNames[] = {"svc_bad",           "svc_nop",      "svc_gamestate", "svc_configstring",
                                      "svc_baseline",      "svc_serverCommand", "svc_download", "svc_snapshot",
                                      "svc_EOF",           "svc_extension", "svc_voip"};

// A delta base whose entities lie further back than this has been overwritten in the ring.
constexpr int ENTITY_RING_REACH = PARSE_ENTITY_RING - 128;

int ShowNet() { return cl_shownet ? cl_shownet->valueInt : 0; }

void Trace(const msg_t* message, const char* text) {
  if (ShowNet() >= 2) {
    Com_Print("%3i:%s\n", message->readPos - 1, text);
  }
}

void CheckNotPastEnd(const msg_t* message) {
  if (message->readPos > message->size) {
    Com_RaiseError(ERRC_DROP, "CL_ParseServerMessage: read past end of server message");
  }
}

entstate_t& RingEntity(int counter) { return cl.parseEntities[counter & (PARSE_ENTITY_RING - 1)]; }

// Reads one entity against `from` into the next ring slot; a removed one is not counted.
void ReadEntityInto(msg_t* message, int number, const entstate_t* from, clientsnap_t* snap) {
  entstate_t& to = RingEntity(cl.parseEntitiesNum);
  MSG_ReadEntityDelta(message, from, &to, number);
  if (to.entityNum == ENTNUM_NONE) {
    return;
  }
  cl.parseEntitiesNum++;
  snap->entityCount++;
}

void CopyEntityInto(const entstate_t& from, clientsnap_t* snap) {
  RingEntity(cl.parseEntitiesNum) = from;
  cl.parseEntitiesNum++;
  snap->entityCount++;
}

void ParsePacketEntities(msg_t* message, const clientsnap_t* base, clientsnap_t* snap) {
  snap->firstEntity = cl.parseEntitiesNum;
  snap->entityCount = 0;
  // The base's entities are a window of the ring read while the new list is written after
  // it; the distance check of the snapshot keeps the two apart.
  int oldIndex = 0;
  const int oldCount = base ? base->entityCount : 0;
  auto oldEntity = [&](int index) -> const entstate_t& { return RingEntity(base->firstEntity + index); };
  auto oldNumber = [&]() { return oldIndex < oldCount ? oldEntity(oldIndex).entityNum : 99999; };
  const int trace = ShowNet();

  for (;;) {
    const int number = MSG_ReadNBits(message, GENTITYNUM_BITS);
    if (number == ENTNUM_NONE) {
      break;
    }
    if (message->readPos > message->size) {
      Com_RaiseError(ERRC_DROP, "CL_ParsePacketEntities: end of message");
    }
    while (oldNumber() < number) {
      if (trace == 3) {
        Com_Print("%3i:  unchanged: %i\n", message->readPos, oldNumber());
      }
      CopyEntityInto(oldEntity(oldIndex), snap);
      oldIndex++;
    }
    if (oldNumber() == number) {
      if (trace == 3) {
        Com_Print("%3i:  delta: %i\n", message->readPos, number);
      }
      // Copied first: the slot written may be the one the old entity sits in.
      const entstate_t old = oldEntity(oldIndex);
      ReadEntityInto(message, number, &old, snap);
      oldIndex++;
    } else {
      if (trace == 3) {
        Com_Print("%3i:  baseline: %i\n", message->readPos, number);
      }
      ReadEntityInto(message, number, &cl.entityBaselines[number], snap);
    }
  }
  while (oldIndex < oldCount) {
    if (trace == 3) {
      Com_Print("%3i:  unchanged: %i\n", message->readPos, oldNumber());
    }
    CopyEntityInto(oldEntity(oldIndex), snap);
    oldIndex++;
  }
}

// The ping of a snapshot: the time since the packet that carried the command it answers.
int SnapshotPing(const clientsnap_t& snap) {
  for (int i = 0; i < PACKET_RECORD_RING; i++) {
    const int index = (clconn.channel.outSequence - 1 - i) & (PACKET_RECORD_RING - 1);
    if (snap.playerState.commandTime >= cl.packets[index].serverTime) {
      return Com_ClockDelta(cls.realTime, cl.packets[index].realTime);
    }
  }
  return 999;
}

void ParseSnapshot(msg_t* message) {
  static clientsnap_t snap;
  memset(&snap, 0, sizeof(snap));
  snap.commandSequence = clconn.serverCommandSequence;
  snap.serverTime = MSG_ReadInt32(message);
  if (com_clPaused) {
    com_clPaused->changed = 0;
  }
  snap.messageNum = clconn.serverMessageSequence;
  const int distance = MSG_ReadUInt8(message);
  // Sequences come from the server or a demo file and may lie anywhere in the int range.
  const int64_t baseMessage = static_cast<int64_t>(snap.messageNum) - distance;
  snap.deltaBaseMessage = distance == 0 || baseMessage < INT32_MIN ? -1 : static_cast<int32_t>(baseMessage);
  snap.snapshotFlags = MSG_ReadUInt8(message);

  const clientsnap_t* base = nullptr;
  if (snap.deltaBaseMessage <= 0) {
    snap.valid = 1;
    clconn.demoWaiting = 0;
  } else {
    base = &cl.snapshots[snap.deltaBaseMessage & (SNAPSHOT_RING - 1)];
    if (!base->valid) {
      Com_Print("Delta from invalid frame (not supposed to happen!).\n");
    } else if (base->messageNum != snap.deltaBaseMessage) {
      Com_Print("Delta frame too old.\n");
    } else if (cl.parseEntitiesNum - base->firstEntity > ENTITY_RING_REACH) {
      Com_Print("Delta parseEntitiesNum too old.\n");
    } else {
      snap.valid = 1;
    }
    // Without a usable base the rest is read against nothing, only to reach the end.
    if (!snap.valid) {
      base = nullptr;
    }
  }

  const int areaBytes = MSG_ReadUInt8(message);
  if (areaBytes > static_cast<int>(sizeof(snap.areamask))) {
    Com_RaiseError(ERRC_DROP, "CL_ParseSnapshot: Invalid size %d for areamask.", areaBytes);
  }
  if (areaBytes > 0) {
    MSG_ReadBytes(message, snap.areamask, areaBytes);
  }

  Trace(message, "playerstate");
  MSG_ReadPlayerStateDelta(message, base ? &base->playerState : nullptr, &snap.playerState);
  Trace(message, "packet entities");
  ParsePacketEntities(message, base, &snap);

  if (!snap.valid) {
    return;
  }
  // The messages skipped since the last snapshot can be delta bases no more.
  // Counted in 64 bits: a sequence far from the last one clears the ring once, no more.
  const int64_t newest = snap.messageNum;
  int64_t oldMessage = static_cast<int64_t>(cl.snap.messageNum) + 1;
  if (newest - oldMessage >= SNAPSHOT_RING) {
    oldMessage = newest - (SNAPSHOT_RING - 1);
  }
  for (; oldMessage < newest; oldMessage++) {
    cl.snapshots[oldMessage & (SNAPSHOT_RING - 1)].valid = 0;
  }
  cl.snap = snap;
  cl.snap.ping = SnapshotPing(cl.snap);
  cl.snapshots[cl.snap.messageNum & (SNAPSHOT_RING - 1)] = cl.snap;
  if (ShowNet() == 3) {
    Com_Print("   snapshot:%i  delta:%i  ping:%i\n", cl.snap.messageNum, cl.snap.deltaBaseMessage, cl.snap.ping);
  }
  cl.newSnapshots = 1;
}

void ParseGamestate(msg_t* message) {
  CON_ForceClosed();
  clconn.connectPacketCount = 0;
  memset(&cl, 0, sizeof(cl));
  clconn.serverCommandSequence = MSG_ReadInt32(message);
  cl.gameState.textUsed = 1;
  for (;;) {
    const int operation = MSG_ReadUInt8(message);
    if (operation == svc_EOF) {
      break;
    }
    if (operation == svc_configstring) {
      const int index = MSG_ReadInt16(message);
      if (index < 0 || index >= MAX_CONFIGSTRINGS) {
        Com_RaiseError(ERRC_DROP, "configstring > MAX_CONFIGSTRINGS");
      }
      CL_AppendConfigString(&cl.gameState, index, MSG_ReadBigText(message));
    } else if (operation == svc_baseline) {
      const int number = MSG_ReadNBits(message, GENTITYNUM_BITS);
      if (number < 0 || number >= MAX_GENTITIES) {
        Com_RaiseError(ERRC_DROP, "Baseline number out of range: %i", number);
      }
      static const entstate_t nothing = {};
      MSG_ReadEntityDelta(message, &nothing, &cl.entityBaselines[number], number);
    } else {
      Com_RaiseError(ERRC_DROP, "CL_ParseGamestate: bad command byte");
    }
  }
  clconn.clientNum = MSG_ReadInt32(message);
  clconn.checksumFeed = MSG_ReadInt32(message);
  CheckNotPastEnd(message);

  // The download settings come with the system info, or else with the server info, where
  // the server publishes them.
  const char* systemInfo = CL_ConfigString(CFGSTR_SYSTEMINFO);
  const char* serverInfo = CL_ConfigString(CFGSTR_SERVERINFO);
  const char* allow = Info_ValueForKey(systemInfo, "sv_allowDownload");
  clconn.serverAllowDownload = atoi(allow[0] ? allow : Info_ValueForKey(serverInfo, "sv_allowDownload"));
  const char* url = Info_ValueForKey(systemInfo, "sv_dlURL");
  Y_strncpyz(clconn.serverDownloadURL, url[0] ? url : Info_ValueForKey(serverInfo, "sv_dlURL"),
             sizeof(clconn.serverDownloadURL));
  CL_ReadSystemInfo();
  if (cl_autoRecordDemo && cl_autoRecordDemo->valueInt && clconn.demoRecording) {
    CL_StopRecording();
  }
  FS_ReloadIfChanged(clconn.checksumFeed);
  CL_StartDownloads();
  Cvar_SetForced("cl_paused", "0");
}

void ParseServerCommand(msg_t* message) {
  const int sequence = MSG_ReadInt32(message);
  const char* text = MSG_ReadText(message);
  if (sequence <= clconn.serverCommandSequence) {
    return;
  }
  clconn.serverCommandSequence = sequence;
  Y_strncpyz(clconn.serverCommands[sequence & (SERVER_COMMAND_RING - 1)], text, SERVER_COMMAND_CHARS);
}

}  // namespace

void CL_ParseServerMessage(msg_t* message) {
  const int trace = ShowNet();
  if (trace == 1) {
    Com_Print("%i ", message->size);
  } else if (trace >= 2) {
    Com_Print("------------------\n");
  }
  MSG_SetBitMode(message);

  clconn.reliableAcknowledge = MSG_ReadInt32(message);
  // An acknowledgement the client cannot have earned is taken as "everything": one below
  // the window would resend commands the server has run, one above it would skip commands
  // the server never saw.
  if (clconn.reliableAcknowledge < clconn.reliableSequence - RELIABLE_COMMAND_RING ||
      clconn.reliableAcknowledge > clconn.reliableSequence) {
    clconn.reliableAcknowledge = clconn.reliableSequence;
  }

  for (;;) {
    if (message->readPos > message->size) {
      Com_RaiseError(ERRC_DROP, "CL_ParseServerMessage: read past end of server message");
    }
    int operation = MSG_ReadUInt8(message);
    if (operation == svc_EOF) {
      if (MSG_PeekUInt8(message) != svc_extension) {
        Trace(message, "END OF MESSAGE");
        return;
      }
      Trace(message, "EXTENSION");
      MSG_ReadUInt8(message);
      operation = MSG_ReadUInt8(message);
      if (operation == -1 || operation == svc_EOF) {
        Trace(message, "END OF MESSAGE");
        return;
      }
    }
    if (trace >= 2) {
      if (operation >= 0 && operation <= svc_voip) {
        Com_Print("%3i:%s\n", message->readPos - 1, operationNames[operation]);
      } else {
        Com_Print("%3i:BAD CMD %i\n", message->readPos - 1, operation);
      }
    }
    switch (operation) {
      case svc_nop:
      case svc_voip:
        break;
      case svc_gamestate:
        ParseGamestate(message);
        break;
      case svc_serverCommand:
        ParseServerCommand(message);
        break;
      case svc_download:
        CL_ParseDownload(message);
        break;
      case svc_snapshot:
        ParseSnapshot(message);
        break;
      default:
        if (message->readPos > message->size) {
          Com_RaiseError(ERRC_DROP, "CL_ParseServerMessage: read past end of server message");
        }
        Com_RaiseError(ERRC_DROP, "CL_ParseServerMessage: Illegible server message\n");
    }
  }
}
