// Delta coding of a 1024-entity snapshot against its baseline, the way a server builds one
// client's snapshot: most entities unchanged, some moving, a few with events. The baseline
// cost is a plain memcmp of every record pair.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/msg/delta.h"

namespace {

// Two matching entity arrays, indexed by entity number. The seed is fixed, so every benchmark here
// gets the same pair.
struct Snapshot {
  std::vector<entstate_t> from = std::vector<entstate_t>(MAX_GENTITIES);
  std::vector<entstate_t> to = std::vector<entstate_t>(MAX_GENTITIES);
  Snapshot() {
    std::mt19937 random(1024);
    for (int i = 0; i < MAX_GENTITIES; i++) {
      entstate_t& e = from[static_cast<size_t>(i)];
      e.entityNum = i;
      e.eType = static_cast<int>(random() % 6);
      e.pos.trType = 1;
      e.pos.trBase[0] = static_cast<float>(random() % 4000) - 2000.0f;
      e.pos.trBase[1] = static_cast<float>(random() % 4000) - 2000.0f;
      e.pos.trBase[2] = static_cast<float>(random() % 500);
      e.modelindex = static_cast<int>(random() % 200);
      // The new state starts as a full copy, so an entity that takes neither branch below has no
      // changed field.
      to[static_cast<size_t>(i)] = e;
      // Ten equally likely kinds: 0 and 1 move, 2 has an event and 3 to 9 stay as they are, so
      // about 70% are unchanged.
      const unsigned kind = random() % 10;
      entstate_t& t = to[static_cast<size_t>(i)];
      if (kind < 2) {  // moving
        t.pos.trBase[0] += 3.5f;
        t.pos.trBase[1] -= 1.0f;
        t.pos.trDelta[0] = 320.0f;
        t.pos.trTime = 12000 + i;
      } else if (kind == 2) {  // an event
        t.event = 40;
        t.eventParm = 3;
        t.frame = i;
      }
    }
  }
};

void BM_WriteSnapshotDeltas(benchmark::State& state) {
  Snapshot snap;
  // 131072 bytes, which is 128 for each of 1024 entities.
  std::vector<uint8_t> out(1 << 17);
  msg_t msg;
  MSG_InitBuffer(&msg, out.data(), static_cast<int>(out.size()));
  for (auto _ : state) {
    // Each pass writes from the start of the buffer again, so the size reported after the loop is
    // that of one snapshot, not a running total.
    MSG_Reset(&msg);
    for (int i = 0; i < MAX_GENTITIES; i++) {
      MSG_WriteDeltaEntity(&msg, &snap.from[static_cast<size_t>(i)], &snap.to[static_cast<size_t>(i)], false);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = msg.size;
  state.SetItemsProcessed(state.iterations() * MAX_GENTITIES);
}
BENCHMARK(BM_WriteSnapshotDeltas);

void BM_ReadSnapshotDeltas(benchmark::State& state) {
  Snapshot snap;
  std::vector<uint8_t> out(1 << 17);
  msg_t msg;
  MSG_InitBuffer(&msg, out.data(), static_cast<int>(out.size()));
  for (int i = 0; i < MAX_GENTITIES; i++) {
    // The last argument is true here, unlike in the write benchmark, because the read loop expects
    // one record for every entity, unchanged ones included.
    MSG_WriteDeltaEntity(&msg, &snap.from[static_cast<size_t>(i)], &snap.to[static_cast<size_t>(i)], true);
  }
  entstate_t got;
  for (auto _ : state) {
    MSG_StartReading(&msg);
    for (int i = 0; i < MAX_GENTITIES; i++) {
      // The entity number leads each record and must be read first: it picks the old state that
      // the rest of the record is decoded against.
      const int number = MSG_ReadNBits(&msg, GENTITYNUM_BITS);
      MSG_ReadEntityDelta(&msg, &snap.from[static_cast<size_t>(number)], &got, number);
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations() * MAX_GENTITIES);
}
BENCHMARK(BM_ReadSnapshotDeltas);

void BM_MemcmpSnapshot(benchmark::State& state) {
  Snapshot snap;
  int changed = 0;
  for (auto _ : state) {
    changed = 0;
    for (int i = 0; i < MAX_GENTITIES; i++) {
      // The comparison gives 0 or 1, so the sum counts differing records whatever value memcmp
      // returns.
      changed += memcmp(&snap.from[static_cast<size_t>(i)], &snap.to[static_cast<size_t>(i)], sizeof(entstate_t)) != 0;
    }
    benchmark::DoNotOptimize(changed);
  }
  state.SetItemsProcessed(state.iterations() * MAX_GENTITIES);
}
BENCHMARK(BM_MemcmpSnapshot);

// Only four fields differ between the two states, so this times a small player update; the buffer
// is reused from its start on each pass.
void BM_PlayerStateDelta(benchmark::State& state) {
  plrstate_t from = {};
  plrstate_t to = {};
  to.commandTime = 5000;
  to.origin[0] = 100.25f;
  to.velocity[1] = 320.0f;
  to.stats[0] = 100;
  std::vector<uint8_t> out(4096);
  msg_t msg;
  MSG_InitBuffer(&msg, out.data(), static_cast<int>(out.size()));
  for (auto _ : state) {
    MSG_Reset(&msg);
    MSG_WritePlayerStateDelta(&msg, &from, &to);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayerStateDelta);

}  // namespace
