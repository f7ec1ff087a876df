// Snapshot figures: one server frame's messages for 64 active clients that all see 1,021
// moving entities (every number a snapshot can carry but the viewer's own), built, delta
// coded against the last message each client acknowledged, scrambled and sent over UDP to
// 127.0.0.1, every fragment included; beside the same frame with each client's deltas coded
// for it alone. The counters give the frame time against its 5 ms share of a 50 ms frame,
// and the bytes per snapshot against the same snapshot coded whole.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bspgen/bsp_builder.h"
#include "bspgen/bsp_presets.h"
#include "collision/cm.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/memory/zone.h"
#include "common/net/netchan.h"
#include "server/sv_local.h"
#include "sv_bench_support.h"

namespace {

constexpr int kClients = 64;
constexpr int kEntities = MAX_GENTITIES - 2;  // 1022: numbers 0..1021, players first
constexpr int kFrameMsec = 50;

std::vector<gentityhead_t> entities(kEntities);
std::vector<plrstate_t> players(MAX_CLIENTS);
std::vector<entstate_t> ring;
std::vector<snapshotmark_t> marks;
int sink = -1;  // where every client's datagrams go; the kernel drops what it cannot hold

void StartServer() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  bench::StartDedicatedServer();
  sink = bench::LoopbackSocket();

  static std::vector<uint8_t> bytes = bspgen::WriteLevel(bspgen::FloorLevel().Build());
  Com_WithRecoveryPoint([] {
    int checksum = 0;
    CM_LoadMapFromMemory("maps/bench.bsp", bytes.data(), static_cast<int>(bytes.size()), false, &checksum);
  });
  SV_ClearSectorTree();
  sv.state = LEVEL_RUNNING;
  SV_SetGameEntityArrays(reinterpret_cast<intptr_t>(entities.data()), kEntities, sizeof(gentityhead_t),
                         reinterpret_cast<intptr_t>(players.data()), sizeof(plrstate_t));
  for (int i = 0; i < kEntities; i++) {
    gentityhead_t& e = entities[static_cast<size_t>(i)];
    e.sharedState.entityNum = i;
    e.sharedState.eType = i < kClients ? 1 : 2;
    e.sharedState.modelindex = 1 + i % 7;
    e.ownerEntity = ENTNUM_NONE;
    for (int k = 0; k < 3; k++) {
      e.boundsMin[k] = -4;
      e.boundsMax[k] = 4;
    }
    e.position[0] = e.sharedState.origin[0] = static_cast<float>(i % 32 * 4 - 62);
    e.position[1] = e.sharedState.origin[1] = static_cast<float>(i / 32 * 4 - 62);
    e.position[2] = e.sharedState.origin[2] = 24;
    SV_LinkEntity(&e);
  }
  SV_BuildBaselines();
  // What the game sets once play has begun: the parts of a state that differ from the
  // baseline but stay from one frame to the next.
  for (int i = 0; i < kEntities; i++) {
    entstate_t& s = entities[static_cast<size_t>(i)].sharedState;
    s.pos.trType = 1;
    s.pos.trTime = 1000;
    s.apos.trBase[1] = s.angles[1] = static_cast<float>(i * 37 % 360);
    s.groundEntityNum = ENTNUM_WORLD;
    s.solid = 0x201008;
    s.legsAnim = i % 20;
    s.torsoAnim = i % 11;
    s.weapon = i % 9;
    s.eFlags = 0x400;
    s.clientNum = i < kClients ? i : 0;
  }

  // A dedicated server's ring for 64 slots, with the room for shared states it allocates.
  const int ringLength = kClients * 2048;
  ring.assign(static_cast<size_t>(SV_SnapshotStateCount(ringLength)), entstate_t{});
  svs.snapshotEntities = ring.data();
  svs.numSnapshotStates = static_cast<int>(ring.size());
  marks.assign(static_cast<size_t>(ringLength), snapshotmark_t{});
  svs.snapshotMarks = marks.data();
  svs.numSnapshotEntities = ringLength;
  svs.clients = static_cast<svclient_t*>(Z_Malloc(kClients * sizeof(svclient_t)));
  svs.clientCount = kClients;
  for (int i = 0; i < kClients; i++) {
    svclient_t& c = svs.clients[i];
    c.state = CS_ACTIVE;
    c.gameEntity = &entities[static_cast<size_t>(i)];
    c.rate = 90000;
    c.snapshotInterval = kFrameMsec;
    c.challenge = 0x1000 + i;
    Netchan_Open(SIDE_SERVER, &c.channel, bench::SocketAddress(sink), 0);
    players[static_cast<size_t>(i)].clientNum = i;
    players[static_cast<size_t>(i)].viewheight = 26;
  }
}

// One game frame: every player moves and its player state changes; the other entities move
// a unit along a side (their place and their path's base set by the game each frame), or,
// with onPaths, move along fixed linear paths that clients follow without new states.
void MoveEverything(int frame, bool onPaths = false) {
  for (int i = 0; i < kEntities; i++) {
    if (onPaths && i >= kClients) {
      continue;
    }
    entstate_t& s = entities[static_cast<size_t>(i)].sharedState;
    const float step = (frame / 8 % 2) ? -1.0f : 1.0f;
    s.origin[i % 2] += step;
    s.pos.trBase[i % 2] = s.origin[i % 2];
  }
  for (int i = 0; i < kClients; i++) {
    plrstate_t& p = players[static_cast<size_t>(i)];
    p.commandTime = frame * kFrameMsec;
    p.origin[0] = entities[static_cast<size_t>(i)].sharedState.origin[0];
    p.origin[1] = entities[static_cast<size_t>(i)].sharedState.origin[1];
    p.origin[2] = 24;
  }
}

// Sends every due client's message and every fragment of it; returns the bytes sent.
int64_t SendFrame(bool delta) {
  int64_t bytes = 0;
  for (int i = 0; i < kClients; i++) {
    svclient_t& c = svs.clients[i];
    // As if the client had acknowledged the message before this one.
    c.lastAckedMessage = c.channel.outSequence - 1;
    c.deltaBaseMessage = delta ? c.lastAckedMessage : -1;
    c.nextSendTime = 0;
  }
  SV_SendAllClientMessages();
  for (int i = 0; i < kClients; i++) {
    svclient_t& c = svs.clients[i];
    while (c.channel.hasUnsentFragments) {
      SV_Netchan_TransmitNextFragment(&c);
    }
    bytes += c.snapshotFrames[(c.channel.outSequence - 1) & PACKET_MASK].sentSize;
  }
  return bytes;
}

// The size of one client's snapshot coded whole (against the baselines), in a buffer
// without the message limit: more than a message may hold in this case.
double WholeSnapshotBytes() {
  svclient_t& c = svs.clients[0];
  const int base = c.deltaBaseMessage;
  c.deltaBaseMessage = -1;
  static std::vector<uint8_t> data(1 << 18);
  msg_t m;
  MSG_InitBuffer(&m, data.data(), static_cast<int>(data.size()));
  SV_WriteSnapshotMessage(&c, &m);
  c.deltaBaseMessage = base;
  return m.size;
}

// First argument 1: the server as it runs; 0 (the baseline): each client's entity deltas
// coded for it alone, as without the marks beside the ring. Second argument 1: the entities
// but the players move on fixed paths (movers, missiles), 0: the game sets every state anew
// each frame (the worst case).
void BM_SnapshotFrame(benchmark::State& state) {
  StartServer();
  svs.snapshotMarks = state.range(0) ? marks.data() : nullptr;
  const bool onPaths = state.range(1) != 0;
  int frame = 1;
  int64_t bytes = 0;
  int64_t frames = 0;
  for (int i = 0; i < 3; i++) {  // the first message of each client has nothing to code against
    MoveEverything(frame++, onPaths);
    SendFrame(true);
  }
  bench::Drain(sink);
  for (auto _ : state) {
    svs.time += kFrameMsec;
    sv.time += kFrameMsec;
    MoveEverything(frame++, onPaths);
    bytes += SendFrame(true);
    frames++;
    state.PauseTiming();
    bench::Drain(sink);
    state.ResumeTiming();
  }
  state.counters["bytes/snapshot"] = static_cast<double>(bytes) / static_cast<double>(frames * kClients);
  state.counters["whole_bytes"] = WholeSnapshotBytes();
  state.counters["goal_ms"] = 5;
  state.SetLabel(std::string(state.range(0) ? "deltas coded once per state" : "deltas coded per client (baseline)") +
                 (onPaths ? ", entities on paths" : ", every state new"));
}
BENCHMARK(BM_SnapshotFrame)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond);

}  // namespace
