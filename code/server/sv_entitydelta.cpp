// Entity states and deltas in snapshots, kept and coded once per state change instead of
// once per client. Every state a snapshot takes gets a version number per entity, bumped
// whenever the entity's state differs from the one last taken, and kept beside the state in
// the ring's marks.
// - States: a client taking the same version of an entity as a client shortly before it
//   points its ring mark at the state that client wrote instead of writing it again. The
//   state array is longer than the ring by the reach of such a pointer, so a state outlives
//   every mark that points at it (see SV_PutRingState).
// - Deltas: clients coding the same entity from the same version to the same version get
//   the same bits, so the bits of the last delta coded for each entity are kept and copied
//   for the next client that asks for that pair. Deltas from a baseline compare the
//   baseline itself. Coded bits do not depend on where in a message they start, so a copy
//   is exactly what the writer would have given.
#include <cstdint>
#include <cstring>

#include "common/msg/delta.h"
#include "common/msg/msg.h"
#include "server/sv_local.h"

namespace {

constexpr int CACHED_DELTA_BYTES = 640;  // longer deltas (most fields changed) are not kept
constexpr int ROOM_MARGIN = 8;           // a message this close to full is written the plain way

// What is looked at for every delta, kept small; the bits and the baseline compared for
// deltas from a baseline lie apart.
struct deltakey_t {
  int32_t fromVersion;
  int32_t toVersion;
  int16_t bitCount;
  int16_t tallyRow;  // the change-vector row the writer counted, -1 for none
  int8_t force;
  int8_t valid;
};
static_assert(CACHED_DELTA_BYTES * 8 <= INT16_MAX, "bit counts fit the key");

deltakey_t deltaKeys[MAX_GENTITIES];
entstate_t deltaFrom[MAX_GENTITIES];
uint8_t deltaBits[MAX_GENTITIES][CACHED_DELTA_BYTES + 8];  // whole words are read
entstate_t lastTaken[MAX_GENTITIES];
int32_t takenVersion[MAX_GENTITIES];
// Within a pass of snapshots no game code runs: a version taken in the pass holds for it.
int32_t takenPass[MAX_GENTITIES];
int32_t currentPass;  // 0 outside a pass
int32_t passCounter;

// Where the state of each entity's version was last written into the state array.
struct writtenstate_t {
  int32_t index;  // the ring index whose mark it was written for
  int32_t markSlot;  // that mark's place in svs.snapshotMarks
  int32_t version;
  int32_t slot;  // in svs.snapshotEntities
};
writtenstate_t writtenStates[MAX_GENTITIES];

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

// Codes the delta into the entity's entry; false when it is too long to keep (the writer's
// tally is then taken back, as the caller writes it again the plain way).
bool Fill(int number, const entstate_t* from, int fromVersion, const entstate_t* to, int toVersion, bool force) {
  static uint8_t scratch[CACHED_DELTA_BYTES * 4];
  msg_t coded;
  MSG_InitBuffer(&coded, scratch, sizeof(scratch));
  MSG_WriteDeltaEntity(&coded, from, to, force);
  deltakey_t& key = deltaKeys[number];
  key.valid = 0;
  if (coded.hasOverflowed || coded.bitPos > CACHED_DELTA_BYTES * 8) {
    const int row = TallyRow(scratch, coded.hasOverflowed ? 0 : coded.bitPos);
    if (row >= 0) {
      changeVectorTally[row]--;
    }
    return false;
  }
  uint8_t* bits = deltaBits[number];
  key.fromVersion = fromVersion;
  key.toVersion = toVersion;
  key.force = force;
  if (fromVersion == ENTITY_BASELINE_VERSION) {
    deltaFrom[number] = *from;
  }
  key.bitCount = static_cast<int16_t>(coded.bitPos);
  memset(bits, 0, sizeof(deltaBits[number]));
  memcpy(bits, scratch, static_cast<size_t>((coded.bitPos + 7) / 8));
  key.tallyRow = static_cast<int16_t>(TallyRow(bits, coded.bitPos));
  key.valid = 1;
  return true;
}

int TakeVersion(const entstate_t* state, int number) {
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

}  // namespace

void SV_BeginSnapshotPass() {
  passCounter = passCounter == 0x7FFFFFFF ? 1 : passCounter + 1;
  currentPass = passCounter;
}

void SV_EndSnapshotPass() { currentPass = 0; }

int SV_SnapshotStateCount(int ringLength) {
  return ringLength + (ringLength / 8 > MAX_GENTITIES ? ringLength / 8 : MAX_GENTITIES);
}

void SV_ForgetWrittenStates() { memset(writtenStates, 0, sizeof(writtenStates)); }

// A mark at ring index i stays in use while the ring's next index is below i + W (W the
// ring's length; older frames are out of date). A state written for index s into slot
// s mod L of the state array (L = W + reach) is written over only once the next index
// passes s + L. So a mark at i may point at the state written for s when i - s <= reach:
// next < i + W <= s + reach + W = s + L. That the mark written for s is still in the ring
// also proves the record is of this ring and not of one before it.
snapshotmark_t SV_PutRingState(const entstate_t* state, int index) {
  const int number = state->entityNum;
  const int ringLength = svs.numSnapshotEntities;
  const int stateLength = svs.numSnapshotStates > ringLength ? svs.numSnapshotStates : ringLength;
  if (number < 0 || number >= MAX_GENTITIES) {
    const int slot = index % stateLength;
    svs.snapshotEntities[slot] = *state;
    return {number, 0, slot};
  }
  const int version = TakeVersion(state, number);
  const writtenstate_t& written = writtenStates[number];
  const int64_t distance = static_cast<int64_t>(index) - written.index;
  if (written.version == version && distance > 0 && distance <= stateLength - ringLength &&
      written.markSlot < ringLength && written.slot < stateLength) {
    const snapshotmark_t& source = svs.snapshotMarks[written.markSlot];
    if (source.entityNum == number && source.version == version && source.stateSlot == written.slot) {
      return {number, version, written.slot};
    }
  }
  const int slot = index % stateLength;
  svs.snapshotEntities[slot] = *state;
  writtenStates[number] = {index, index % ringLength, version, slot};
  return {number, version, slot};
}

void SV_WriteEntityDelta(msg_t* message, int number, const entstate_t* from, int fromVersion, const entstate_t* to,
                         int toVersion, bool force) {
  if (!from || !to || fromVersion == 0 || toVersion <= 0 || number < 0 || number >= MAX_GENTITIES ||
      message->maxsize - message->size < CACHED_DELTA_BYTES + ROOM_MARGIN) {
    MSG_WriteDeltaEntity(message, from, to, force);
    return;
  }
  const deltakey_t& key = deltaKeys[number];
  const bool hit = key.valid && key.toVersion == toVersion && key.fromVersion == fromVersion &&
                   key.force == static_cast<int8_t>(force) &&
                   (fromVersion != ENTITY_BASELINE_VERSION || memcmp(&deltaFrom[number], from, sizeof(entstate_t)) == 0);
  if (hit) {
    if (key.tallyRow >= 0) {
      changeVectorTally[key.tallyRow]++;
    }
  } else if (!Fill(number, from, fromVersion, to, toVersion, force)) {
    MSG_WriteDeltaEntity(message, from, to, force);
    return;
  }
  MSG_WriteBitBlock(message, deltaBits[number], key.bitCount);
}
