// Entity deltas in snapshots, coded once per state change instead of once per client.
// Every state a snapshot takes gets a version number per entity, bumped whenever the
// entity's state differs from the one last taken, and kept beside the state in the ring.
// Clients coding the same entity from the same version to the same version get the same
// bits, so the bits of the last delta coded for each entity are kept and copied for the
// next client that asks for that pair. Deltas from a baseline compare the baseline itself.
// Coded bits do not depend on where in a message they start, so a copy is exactly what the
// writer would have given.
#include <cstring>

#include "common/msg/delta.h"
#include "common/msg/msg.h"
#include "server/sv_local.h"

namespace {

constexpr int CACHED_DELTA_BYTES = 640;  // longer deltas (most fields changed) are not kept
constexpr int ROOM_MARGIN = 8;           // a message this close to full is written the plain way

struct cacheddelta_t {
  int32_t valid;
  int32_t fromVersion;
  int32_t toVersion;
  int32_t force;
  entstate_t from;   // compared for deltas from a baseline
  int32_t tallyRow;  // the change-vector row the writer counted, -1 for none
  int32_t bitCount;
  uint8_t bits[CACHED_DELTA_BYTES + 8];  // room for the last 8-byte load
};

cacheddelta_t deltaCache[MAX_GENTITIES];
entstate_t lastTaken[MAX_GENTITIES];
int32_t takenVersion[MAX_GENTITIES];
// Within a pass of snapshots no game code runs: a version taken in the pass holds for it.
int32_t takenPass[MAX_GENTITIES];
int32_t currentPass;  // 0 outside a pass
int32_t passCounter;

// The change-vector row a coded delta counted (the writer counts every delta it writes):
// its "changed" bit and, when set, its 8-bit row count, read back through the message code
// since parts of both are Huffman-coded.
int TallyRow(uint8_t* data, int bitCount) {
  if (bitCount == 0) {
    return -1;
  }
  msg_t coded;
  MSG_InitBuffer(&coded, data, CACHED_DELTA_BYTES + 8);
  coded.size = bitCount / 8 + 1;
  MSG_StartReading(&coded);
  MSG_ReadNBits(&coded, GENTITYNUM_BITS);
  MSG_ReadNBits(&coded, 1);
  return MSG_ReadNBits(&coded, 1) ? MSG_ReadNBits(&coded, 8) : 0;
}

void CopyBits(msg_t* message, const uint8_t* bits, int bitCount) {
  for (int at = 0; at < bitCount; at += MSG_BIT_RUN_MAX) {
    uint64_t word = 0;
    memcpy(&word, bits + (at >> 3), sizeof(word));
    word >>= at & 7;
    const int count = bitCount - at < MSG_BIT_RUN_MAX ? bitCount - at : MSG_BIT_RUN_MAX;
    MSG_WriteBitRun(message, word, count);
  }
}

// Codes the delta into the entry; false when it is too long to keep (the writer's tally is
// then taken back, as the caller writes it again the plain way).
bool Fill(cacheddelta_t* entry, const entstate_t* from, int fromVersion, const entstate_t* to, int toVersion,
          bool force) {
  static uint8_t scratch[CACHED_DELTA_BYTES * 4];
  msg_t coded;
  MSG_InitBuffer(&coded, scratch, sizeof(scratch));
  MSG_WriteDeltaEntity(&coded, from, to, force);
  entry->valid = 0;
  if (coded.hasOverflowed || coded.bitPos > CACHED_DELTA_BYTES * 8) {
    const int row = TallyRow(scratch, coded.hasOverflowed ? 0 : coded.bitPos);
    if (row >= 0) {
      changeVectorTally[row]--;
    }
    return false;
  }
  entry->fromVersion = fromVersion;
  entry->toVersion = toVersion;
  entry->force = force;
  entry->from = *from;
  entry->bitCount = coded.bitPos;
  memset(entry->bits, 0, sizeof(entry->bits));
  memcpy(entry->bits, scratch, static_cast<size_t>((coded.bitPos + 7) / 8));
  entry->tallyRow = TallyRow(entry->bits, entry->bitCount);
  entry->valid = 1;
  return true;
}

}  // namespace

void SV_BeginSnapshotPass() {
  passCounter = passCounter == 0x7FFFFFFF ? 1 : passCounter + 1;
  currentPass = passCounter;
}

void SV_EndSnapshotPass() { currentPass = 0; }

int SV_TakeStateVersion(const entstate_t* state) {
  const int number = state->entityNum;
  if (number < 0 || number >= MAX_GENTITIES) {
    return 0;
  }
  int32_t& version = takenVersion[number];
  if (currentPass && takenPass[number] == currentPass && version) {
    return version;
  }
  takenPass[number] = currentPass;
  if (version == 0 || memcmp(&lastTaken[number], state, sizeof(entstate_t)) != 0) {
    lastTaken[number] = *state;
    version = version == 0x7FFFFFFF ? 1 : version + 1;
  }
  return version;
}

void SV_WriteEntityDelta(msg_t* message, int number, const entstate_t* from, int fromVersion, const entstate_t* to,
                         int toVersion, bool force) {
  if (!from || !to || fromVersion == 0 || toVersion <= 0 || number < 0 || number >= MAX_GENTITIES ||
      message->maxsize - message->size < CACHED_DELTA_BYTES + ROOM_MARGIN) {
    MSG_WriteDeltaEntity(message, from, to, force);
    return;
  }
  cacheddelta_t* entry = &deltaCache[number];
  const bool hit = entry->valid && entry->toVersion == toVersion && entry->fromVersion == fromVersion &&
                   entry->force == static_cast<int32_t>(force) &&
                   (fromVersion != ENTITY_BASELINE_VERSION || memcmp(&entry->from, from, sizeof(entstate_t)) == 0);
  if (hit) {
    if (entry->tallyRow >= 0) {
      changeVectorTally[entry->tallyRow]++;
    }
  } else if (!Fill(entry, from, fromVersion, to, toVersion, force)) {
    MSG_WriteDeltaEntity(message, from, to, force);
    return;
  }
  CopyBits(message, entry->bits, entry->bitCount);
}
