// Messages to clients: the baselines of a spawn, the snapshot of what each client's view can
// see (areas, visibility, portals and the game's send rules), written as a delta against a
// frame the client acknowledged, and when each client's next message is due by its
// snapshot interval and its byte rate.
#include <algorithm>
#include <cstring>

#include "collision/cm.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/zone.h"
#include "common/msg/delta.h"
#include "common/print.h"
#include "server/sv_local.h"

namespace {

constexpr int svc_nop = 1;
constexpr int svc_snapshot = 7;
constexpr int SNAPF_RATE_HELD = 1;
constexpr int SNAPF_NOT_ACTIVE = 2;
constexpr int MAX_DELTA_DISTANCE = 28;  // farther back the client gets a whole snapshot
constexpr int HEADER_BYTES = 48;        // what the packet headers add to a message's size
constexpr int LARGEST_COUNTED_MESSAGE = 1500;
// The number that closes the entity list in a message, so it cannot also stand for an entity in a
// snapshot.
constexpr int END_OF_ENTITIES = MAX_GENTITIES - 1;
// Stands in for the next number of a list that has run out. It must stay above every real entity
// number, so that the other list wins each comparison until it is finished too.
constexpr int EXHAUSTED = 9999;

// The entity numbers of one snapshot being built.
struct entitylist_t {
  int count;
  int numbers[MAX_SNAPSHOT_ENTITIES];
};

// Steps by sv.gameEntitySize, not by sizeof(gentityhead_t), because the game's records may be
// longer than the head the server knows. The product is taken in 64 bits so that it cannot
// overflow an int.
const gentityhead_t* GameEntity(int number) {
  return reinterpret_cast<const gentityhead_t*>(sv.gameEntities + static_cast<int64_t>(number) * sv.gameEntitySize);
}

// Entities beyond MAX_SNAPSHOT_ENTITIES are left out silently.
void AddNumber(entitylist_t* list, int number) {
  if (list->count < MAX_SNAPSHOT_ENTITIES) {
    list->numbers[list->count++] = number;
  }
}

// One bit per cluster: cluster 13 is bit 5 of byte 1 (13 >> 3 = 1, 13 & 7 = 5).
bool ClusterVisible(const uint8_t* vis, int cluster) { return (vis[cluster >> 3] & (1 << (cluster & 7))) != 0; }

bool PotentiallyVisible(const serverentity_t* entity, const uint8_t* vis) {
  if (!entity->clusterCount) {
    return false;
  }
  for (int i = 0; i < entity->clusterCount; i++) {
    if (ClusterVisible(vis, entity->clusterList[i])) {
      return true;
    }
  }
  // An entity touching more clusters than it keeps holds the range it left out.
  if (!entity->overflowCluster) {
    return false;
  }
  // The range starts at the last cluster kept, which was already tested, and includes
  // overflowCluster itself.
  for (int cluster = entity->clusterList[entity->clusterCount - 1]; cluster <= entity->overflowCluster; cluster++) {
    if (ClusterVisible(vis, cluster)) {
      return true;
    }
  }
  return false;
}

// Adds to the list what can be seen from origin, and calls itself for each portal in view. The
// viewer comes from the frame's player state, which must therefore be filled in first; the send
// rules behind a portal are those of the same viewer.
void CollectVisibleEntities(const vec3f_t origin, clientframe_t* frame, entitylist_t* list, int portal) {
  if (sv.state == LEVEL_NONE) {
    return;
  }
  const int leaf = CM_LeafAtPoint(origin);
  const int area = CM_LeafArea(leaf);
  const int cluster = CM_LeafCluster(leaf);
  frame->areaByteCount = CM_BuildAreaMask(frame->areaMask, area);
  const uint8_t* vis = CM_GetClusterVis(cluster);
  const int viewer = frame->playerState.clientNum;

  for (int e = 0; e < sv.gameEntityCount; e++) {
    auto* entity = const_cast<gentityhead_t*>(GameEntity(e));
    if (!entity->isLinked) {
      continue;
    }
    if (entity->sharedState.entityNum != e) {
      Com_DevPrint("FIXING ENT->S.NUMBER!!!\n");
      entity->sharedState.entityNum = e;
    }
    const int flags = entity->serverFlags;
    if (flags & SVF_NEVER_SENT) {
      continue;
    }
    if ((flags & SVF_ONLY_TARGET) && entity->targetClient != viewer) {
      continue;
    }
    if ((flags & SVF_EXCEPT_TARGET) && entity->targetClient == viewer) {
      continue;
    }
    if (flags & SVF_CLIENTMASK) {
      // The mask has 32 bits, and shifting by 32 or more is undefined, so a viewer above 31 is an
      // error.
      if (viewer >= 32) {
        Com_RaiseError(ERRC_DROP, "SVF_CLIENTMASK: cientNum > 32\n");
      }
      if (!(static_cast<uint32_t>(entity->targetClient) & (1u << viewer))) {
        continue;
      }
    }
    serverentity_t* server = &sv.serverEntities[e];
    // Already listed in this snapshot, or the viewer's own entity, which BuildSnapshot marks
    // beforehand. This keeps the list free of duplicates when a portal's view overlaps the first
    // one.
    if (server->snapshotSerial == sv.snapshotSerial) {
      continue;
    }
    if (flags & SVF_SENT_TO_ALL) {
      server->snapshotSerial = sv.snapshotSerial;
      AddNumber(list, e);
      continue;
    }
    // An entity can lie in two areas, as a door between them does; a connection to either one is
    // enough.
    if (!CM_AreasAreConnected(area, server->firstArea) && !CM_AreasAreConnected(area, server->secondArea)) {
      continue;
    }
    if (!PotentiallyVisible(server, vis)) {
      continue;
    }
    // Marked before the portal step below, so two portals that see each other cannot recurse
    // without end.
    server->snapshotSerial = sv.snapshotSerial;
    AddNumber(list, e);

    if (flags & SVF_VIEW_PORTAL) {
      const entstate_t& state = entity->sharedState;
      const float dx = origin[0] - state.origin[0];
      const float dy = origin[1] - state.origin[1];
      const float dz = origin[2] - state.origin[2];
      const float range = static_cast<float>(state.generic1);
      // A generic1 of 0 means no range limit. Otherwise squares are compared: with generic1 500
      // and offsets 300, 400 and 0, 250000 <= 250000 still lets the portal through.
      if (!state.generic1 || dx * dx + dy * dy + dz * dz <= range * range) {
        CollectVisibleEntities(state.origin2, frame, list, 1);
      }
    }
  }
  (void)portal;
}

// The frame is picked by the channel's outgoing sequence, so building, writing and sending reach
// the same frame as long as that number does not move between them.
clientframe_t* CurrentFrame(svclient_t* client) {
  return &client->snapshotFrames[client->channel.outSequence & PACKET_MASK];
}

// The ring without marks: the state of index lies at index mod the ring's length.
const entstate_t* RingState(int index) { return &svs.snapshotEntities[index % svs.numSnapshotEntities]; }

// Merges two lists that must both ascend by entity number. With old 3, 7, 9 and new 3, 8, 9: 3 is
// coded against its old state, 7 is removed, 8 is coded against its baseline, and 9 against its
// old state. With no old frame, everything is coded against baselines.
void WritePlainSnapshotEntities(const clientframe_t* from, const clientframe_t* to, msg_t* message) {
  const int oldCount = from ? from->entityCount : 0;
  int oldIndex = 0;
  int newIndex = 0;
  while (oldIndex < oldCount || newIndex < to->entityCount) {
    const int newNumber = newIndex < to->entityCount ? RingState(to->firstEntity + newIndex)->entityNum : EXHAUSTED;
    const int oldNumber = oldIndex < oldCount ? RingState(from->firstEntity + oldIndex)->entityNum : EXHAUSTED;
    if (newNumber == oldNumber) {
      MSG_WriteDeltaEntity(message, RingState(from->firstEntity + oldIndex), RingState(to->firstEntity + newIndex),
                           false);
      oldIndex++;
      newIndex++;
    } else if (newNumber < oldNumber) {
      MSG_WriteDeltaEntity(message, &sv.serverEntities[newNumber].baseline, RingState(to->firstEntity + newIndex),
                           true);
      newIndex++;
    } else {
      // In the old frame but not in the new one: a null target state stands for the removal.
      MSG_WriteDeltaEntity(message, RingState(from->firstEntity + oldIndex), nullptr, true);
      oldIndex++;
    }
  }
}

void WriteSnapshotEntities(const clientframe_t* from, const clientframe_t* to, msg_t* message) {
  if (svs.snapshotMarks) {
    SV_WriteMarkedEntities(from, to, message);
  } else {
    WritePlainSnapshotEntities(from, to, message);
  }
  MSG_WriteBits(message, END_OF_ENTITIES, GENTITYNUM_BITS);
}

// The frame a snapshot may be coded against, null for a whole snapshot; the distance in
// messages goes to *distance.
const clientframe_t* DeltaFrame(svclient_t* client, int* distance) {
  *distance = 0;
  // Without an acknowledged message to build on, or before the client is active, the snapshot goes
  // whole.
  if (client->deltaBaseMessage <= 0 || client->state != CS_ACTIVE) {
    return nullptr;
  }
  const int back = client->channel.outSequence - client->deltaBaseMessage;
  if (back < 1) {
    return nullptr;
  }
  if (back > MAX_DELTA_DISTANCE) {
    Com_DevPrint("%s: Delta request from out of date packet.\n", client->name);
    return nullptr;
  }
  const clientframe_t* frame = &client->snapshotFrames[client->deltaBaseMessage & PACKET_MASK];
  // The states of a frame are overwritten as the ring comes round. With nextSnapshotEntities at
  // 5000 and a ring of 4096, a frame starting at 904 or lower is refused. The current frame has
  // been stored by now, so its own writes are counted.
  if (frame->firstEntity <= svs.nextSnapshotEntities - svs.numSnapshotEntities) {
    Com_DevPrint("%s: Delta request from out of date entities.\n", client->name);
    return nullptr;
  }
  *distance = back;
  return frame;
}

void WriteSnapshotMessage(svclient_t* client, msg_t* message) {
  const clientframe_t* frame = CurrentFrame(client);
  int distance;
  const clientframe_t* old = DeltaFrame(client, &distance);

  MSG_WriteUInt8(message, svc_snapshot);
  MSG_WriteInt32(message, client->timeOffset ? sv.time + client->timeOffset : sv.time);
  // A distance of 0 tells the client that the snapshot is whole; real distances run from 1 to
  // MAX_DELTA_DISTANCE and fit the byte.
  MSG_WriteUInt8(message, distance);
  int flags = svs.generationFlag;
  if (client->rateHeld) {
    flags |= SNAPF_RATE_HELD;
  }
  if (client->state != CS_ACTIVE) {
    flags |= SNAPF_NOT_ACTIVE;
  }
  MSG_WriteUInt8(message, flags);
  MSG_WriteUInt8(message, frame->areaByteCount);
  MSG_WriteBytes(message, frame->areaMask, frame->areaByteCount);
  MSG_WritePlayerStateDelta(message, old ? &old->playerState : nullptr, &frame->playerState);
  WriteSnapshotEntities(old, frame, message);
  // Padding that makes messages larger by sv_padPackets bytes; a value of 0 or below adds none.
  for (int i = 0; i < sv_padPackets->valueInt; i++) {
    MSG_WriteUInt8(message, svc_nop);
  }
}

// Fills the client's current frame and stores the entity states in the shared ring. Must run
// before WriteSnapshotMessage, which reads both.
void BuildSnapshot(svclient_t* client) {
  // A new serial makes the marks of earlier snapshots stale at once, with no need to clear them
  // entity by entity.
  sv.snapshotSerial++;
  clientframe_t* frame = CurrentFrame(client);
  // Frames are reused, so the mask and the count are reset before the early return below;
  // otherwise a slot without an entity would send what an older snapshot left there.
  memset(frame->areaMask, 0, sizeof(frame->areaMask));
  frame->entityCount = 0;
  frame->firstEntity = svs.nextSnapshotEntities;
  if (!client->gameEntity || client->state == CS_ZOMBIE) {
    return;
  }
  frame->playerState = *SV_GamePlayerAt(SV_ClientNumber(client));
  const int viewer = frame->playerState.clientNum;
  if (viewer < 0 || viewer >= MAX_GENTITIES) {
    Com_RaiseError(ERRC_DROP, "SV_SvEntityForGentity: bad gEnt");
  }
  // The viewer's own entity counts as already listed: its state travels as the player state.
  sv.serverEntities[viewer].snapshotSerial = sv.snapshotSerial;

  vec3f_t origin = {frame->playerState.origin[0], frame->playerState.origin[1], frame->playerState.origin[2]};
  // Visibility is judged from the eyes, not from the player's origin.
  origin[2] += static_cast<float>(frame->playerState.viewheight);

  // Static, so the array stays off the stack; builds share it and must not overlap.
  static entitylist_t list;
  list.count = 0;
  CollectVisibleEntities(origin, frame, &list, 0);
  // Collected in number order but for what portals add.
  if (!std::is_sorted(list.numbers, list.numbers + list.count)) {
    std::sort(list.numbers, list.numbers + list.count);
  }
  // The list is sorted, so duplicates would be neighbours. They would upset the merge in
  // WritePlainSnapshotEntities, which expects each number once per frame.
  for (int i = 1; i < list.count; i++) {
    if (list.numbers[i] == list.numbers[i - 1]) {
      Com_RaiseError(ERRC_DROP, "SV_QsortEntityStates: duplicated entity");
    }
  }
  for (uint8_t& byte : frame->areaMask) {
    byte = static_cast<uint8_t>(~byte);
  }

  frame->firstEntity = svs.nextSnapshotEntities;
  const int ringLength = svs.numSnapshotEntities;
  int slot = svs.nextSnapshotEntities % ringLength;
  for (int i = 0; i < list.count; i++) {
    const entstate_t* state = &GameEntity(list.numbers[i])->sharedState;
    if (svs.snapshotMarks) {
      svs.snapshotMarks[slot] = SV_PutRingState(state, svs.nextSnapshotEntities);
    } else {
      svs.snapshotEntities[slot] = *state;
    }
    // Raised before the signed counter can overflow. The counter never wraps to the ring's length;
    // the slot does that, while DeltaFrame needs the growing number to tell a frame's age.
    if (svs.nextSnapshotEntities >= 0x7FFFFFFD) {
      Com_RaiseError(ERRC_FATAL, "svs.nextSnapshotEntities wrapped");
    }
    svs.nextSnapshotEntities++;
    slot = slot + 1 == ringLength ? 0 : slot + 1;
    frame->entityCount++;
  }
}

// The rate after the operator's bounds; a bound below 1000 is raised to 1000 first.
int BoundedRate(const svclient_t* client) {
  int rate = client->rate;
  if (sv_maxRate->valueInt) {
    if (sv_maxRate->valueInt < 1000) {
      Cvar_SetForced("sv_maxRate", "1000");
    }
    rate = std::min(rate, sv_maxRate->valueInt);
  }
  if (sv_minRate->valueInt) {
    if (sv_minRate->valueInt < 1000) {
      Cvar_SetForced("sv_minRate", "1000");
    }
    rate = std::max(rate, sv_minRate->valueInt);
  }
  return rate;
}

}  // namespace

int SV_BoundedRate(const svclient_t* client) { return BoundedRate(client); }

// Baselines are what WritePlainSnapshotEntities codes an entity against when the old frame lacks
// it. Entity 0 and unlinked entities are passed over and keep the baseline they had.
void SV_BuildBaselines() {
  for (int number = 1; number < sv.gameEntityCount; number++) {
    gentityhead_t* entity = SV_GameEntityAt(number);
    if (!entity->isLinked) {
      continue;
    }
    entity->sharedState.entityNum = number;
    sv.serverEntities[number].baseline = entity->sharedState;
  }
}

void SV_BuildSnapshot(svclient_t* client) { BuildSnapshot(client); }

void SV_WriteSnapshotMessage(svclient_t* client, msg_t* message) { WriteSnapshotMessage(client, message); }

// Milliseconds a message of this size takes up at the client's rate. At rate 25000 and timescale
// 1, 1200 bytes give 1248 * 1000 / 25000 = 49 after integer division; 4000 bytes count as 1500 and
// give 61.
int SV_RateDelay(const svclient_t* client, int size) {
  const int rate = BoundedRate(client);
  const int counted = std::min(size, LARGEST_COUNTED_MESSAGE);
  // A rate of 0 or below (a bound set to a negative value) sends at once.
  if (rate <= 0) {
    return 0;
  }
  return static_cast<int>(static_cast<float>((counted + HEADER_BYTES) * 1000 / rate) * com_timescale->valueFloat);
}

void SV_SendMessageAndSchedule(msg_t* message, svclient_t* client) {
  // Taken before the transmit, since the frame is found by the outgoing sequence and must be the
  // one this message was built in.
  clientframe_t* frame = CurrentFrame(client);
  frame->sentSize = message->size;
  frame->sentTime = svs.time;
  frame->ackTime = -1;

  SV_Netchan_Transmit(client, message);

  const float timescale = com_timescale->valueFloat;
  const netaddress_t remote = client->channel.remote;
  // Loopback clients, and LAN clients under sv_lanForceRate, skip rate and snapshot interval: the
  // next message is due one server frame later, 50 ms at sv_fps 20 and timescale 1.
  if (remote.addrType == ADDR_LOOPBACK || (sv_lanForceRate->valueInt && NET_AdrIsLan(remote))) {
    client->nextSendTime = static_cast<int>(static_cast<float>(svs.time) + 1000.0f / sv_fps->valueFloat * timescale);
    return;
  }
  int delay = SV_RateDelay(client, message->size);
  const float interval = static_cast<float>(client->snapshotInterval) * timescale;
  // The longer of the two waits counts. At timescale 1 and an interval of 50, a delay of 49
  // becomes 50 and is not held, while 61 stays and sets rateHeld, which the next snapshot reports
  // as SNAPF_RATE_HELD.
  if (static_cast<float>(delay) < interval) {
    delay = static_cast<int>(interval);
    client->rateHeld = 0;
  } else {
    client->rateHeld = 1;
  }
  client->nextSendTime = svs.time + static_cast<int>(timescale * static_cast<float>(delay));
  // A client that is not yet active gets at most about one message a second, unless a download is
  // under way and needs the messages to carry its blocks.
  if (client->state != CS_ACTIVE && !client->downloadFile[0]) {
    const int atLeast = svs.time + static_cast<int>(1000.0f * timescale);
    if (client->nextSendTime < atLeast) {
      client->nextSendTime = atLeast;
    }
  }
}

void SV_SendSnapshot(svclient_t* client) {
  BuildSnapshot(client);
  // For a bot the snapshot is built but nothing is written or sent, and nextSendTime stays as it
  // was.
  if (client->gameEntity && (client->gameEntity->serverFlags & SVF_IS_BOT)) {
    return;
  }
  static uint8_t buffer[MAX_MSGLEN];
  msg_t message;
  MSG_InitBuffer(&message, buffer, sizeof(buffer));
  // Lets a message that grows too long be flagged and dealt with below.
  message.overflowAllowed = 1;
  MSG_WriteInt32(&message, client->lastCommandSequence);
  SV_WriteReliableCommands(client, &message);
  WriteSnapshotMessage(client, &message);
  SV_WriteDownloadBlocks(client, &message);
  // The channel's end byte needs room too.
  if (message.hasOverflowed || message.maxsize - message.size < 4) {
    Com_Print("WARNING: msg overflowed for %s\n", client->name);
    // The emptied message is still sent, so the sequence and the schedule move on. The reliable
    // commands lost with it are still in the ring and go out again next time.
    MSG_Reset(&message);
  }
  SV_SendMessageAndSchedule(&message, client);
}

void SV_SendAllClientMessages() {
  // No game code runs until the pass ends, so a state's version need be taken once.
  SV_BeginSnapshotPass();
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state == CS_FREE || svs.time < client->nextSendTime) {
      continue;
    }
    // The rest of a fragmented message goes before any new snapshot. The wait is worked out from
    // the bytes still unsent before the next fragment leaves.
    if (client->channel.hasUnsentFragments) {
      client->nextSendTime = svs.time + SV_RateDelay(client, client->channel.unsentTotal - client->channel.unsentOffset);
      SV_Netchan_TransmitNextFragment(client);
      continue;
    }
    const int state = client->state;
    SV_SendSnapshot(client);
    // A client dropped on the way (a download it cannot finish) ran the game's disconnect,
    // which may change states: their versions must be taken again.
    if (client->state != state) {
      SV_BeginSnapshotPass();
    }
  }
  SV_EndSnapshotPass();
}

void SV_FreeSendQueue(svclient_t* client) {
  while (svqueuedmessage_t* entry = client->sendQueueHead) {
    // The next link is read before the entry is freed; the tail is cleared at the end so that it
    // does not point at freed memory.
    client->sendQueueHead = entry->next;
    Z_Free(entry);
  }
  client->sendQueueTail = nullptr;
}
