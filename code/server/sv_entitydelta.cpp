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

// The entity deltas of a snapshot go in chunks of entity numbers; for each chunk the last
// one coded is kept: which versions its two frames held (number and version, the older
// frame's first), which baselines it coded from, its bits and what it added to the
// change-vector tally. A chunk of the same versions from the same baselines codes to the
// same bits. Clients seeing much the same differ in few chunks (their own entity's, at
// least, which no snapshot of theirs holds).
constexpr int CHUNK_NUMBER_BITS = 6;
constexpr int CHUNK_NUMBERS = 1 << CHUNK_NUMBER_BITS;
constexpr int CHUNK_COUNT = MAX_GENTITIES / CHUNK_NUMBERS;
constexpr int CHUNK_BYTES = 2048;  // longer chunks are not kept
constexpr int CHUNK_ROOM = 8;      // bytes left after a chunk: none of its writes met the room rules

struct tallycount_t {
  int16_t row;
  int16_t count;
};

struct chunkrecord_t {
  int32_t valid;
  int32_t fromCount;
  int32_t toCount;
  int32_t baselineCount;
  int32_t tallyCount;
  int32_t bitCount;
  uint64_t versions[2 * CHUNK_NUMBERS];
  int32_t baselineNumbers[CHUNK_NUMBERS];
  entstate_t baselines[CHUNK_NUMBERS];
  tallycount_t tally[2 * CHUNK_NUMBERS];
  uint8_t bits[CHUNK_BYTES + 16];  // whole words are read
};
chunkrecord_t chunkRecords[CHUNK_COUNT];

uint64_t VersionKey(const snapshotmark_t& mark) {
  return static_cast<uint64_t>(static_cast<uint32_t>(mark.entityNum)) << 32 | static_cast<uint32_t>(mark.version);
}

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

namespace {

// A walk along a frame's marks.
struct markcursor_t {
  int slot;
  int left;
};

markcursor_t StartOf(const clientframe_t* frame) {
  if (!frame) {
    return {0, 0};
  }
  return {frame->firstEntity % svs.numSnapshotEntities, frame->entityCount};
}

inline void Advance(markcursor_t* cursor) {
  cursor->left--;
  cursor->slot = cursor->slot + 1 == svs.numSnapshotEntities ? 0 : cursor->slot + 1;
}

// The marks of the cursor's frame below number end, counted, and compared with the keys
// from expected on (at most limit of them); *same is cleared on the first difference.
int CountBelow(markcursor_t cursor, int end, const uint64_t* expected, int limit, bool* same) {
  int count = 0;
  while (cursor.left > 0 && svs.snapshotMarks[cursor.slot].entityNum < end) {
    if (count >= limit || VersionKey(svs.snapshotMarks[cursor.slot]) != expected[count]) {
      *same = false;
    }
    count++;
    Advance(&cursor);
  }
  return count;
}

// Bits first .. first + count - 1 of data into out, from bit 0 of out[0]; 8 zero bytes follow.
void ExtractBits(const uint8_t* data, int first, int count, uint8_t* out) {
  const int shift = first & 7;
  const uint8_t* in = data + (first >> 3);
  const int bytes = (count + 7) / 8;
  for (int k = 0; k < bytes; k++) {
    int byte = in[k] >> shift;
    if (shift && 8 * k + 8 - shift < count) {
      byte |= in[k + 1] << (8 - shift);
    }
    out[k] = static_cast<uint8_t>(byte);
  }
  if (count & 7) {
    out[bytes - 1] &= static_cast<uint8_t>((1 << (count & 7)) - 1);
  }
  memset(out + bytes, 0, 8);
}

// Codes the deltas of the entities below number end, one by one, noting into the record
// (when *keyed stays true) the baselines they come from.
void CodeChunk(markcursor_t* from, markcursor_t* to, int end, msg_t* message, chunkrecord_t* record, bool* keyed) {
  const snapshotmark_t* marks = svs.snapshotMarks;
  const entstate_t* states = svs.snapshotEntities;
  const snapshotmark_t exhausted = {MAX_GENTITIES + 1, 0, 0};
  for (;;) {
    const snapshotmark_t& newMark = to->left > 0 ? marks[to->slot] : exhausted;
    const snapshotmark_t& oldMark = from->left > 0 ? marks[from->slot] : exhausted;
    if (newMark.entityNum >= end && oldMark.entityNum >= end) {
      return;
    }
    if (newMark.entityNum == oldMark.entityNum) {
      SV_WriteEntityDelta(message, newMark.entityNum, &states[oldMark.stateSlot], oldMark.version,
                          &states[newMark.stateSlot], newMark.version, false);
      *keyed = *keyed && oldMark.version > 0 && newMark.version > 0;
      Advance(from);
      Advance(to);
    } else if (newMark.entityNum < oldMark.entityNum) {
      const entstate_t* baseline = &sv.serverEntities[newMark.entityNum].baseline;
      SV_WriteEntityDelta(message, newMark.entityNum, baseline, ENTITY_BASELINE_VERSION, &states[newMark.stateSlot],
                          newMark.version, true);
      *keyed = *keyed && newMark.version > 0 && record->baselineCount < CHUNK_NUMBERS;
      if (*keyed) {
        record->baselineNumbers[record->baselineCount] = newMark.entityNum;
        record->baselines[record->baselineCount++] = *baseline;
      }
      Advance(to);
    } else {
      MSG_WriteDeltaEntity(message, &states[oldMark.stateSlot], nullptr, true);
      *keyed = *keyed && oldMark.version > 0;
      Advance(from);
    }
  }
}

bool BaselinesUnchanged(const chunkrecord_t& record) {
  for (int i = 0; i < record.baselineCount; i++) {
    const entstate_t& baseline = sv.serverEntities[record.baselineNumbers[i]].baseline;
    if (memcmp(&baseline, &record.baselines[i], sizeof(entstate_t)) != 0) {
      return false;
    }
  }
  return true;
}

bool CanTakeBits(const msg_t* message, int bitCount) {
  return !message->rawMode && !message->hasOverflowed && message->bitPos >= 0 &&
         (static_cast<int64_t>(message->bitPos) + bitCount) / 8 + 1 <= message->maxsize - CHUNK_ROOM;
}

void WriteChunk(markcursor_t* from, markcursor_t* to, int chunk, msg_t* message) {
  const int end = (chunk + 1) * CHUNK_NUMBERS;
  chunkrecord_t& record = chunkRecords[chunk];
  bool same = record.valid;
  const int fromCount = CountBelow(*from, end, record.versions, record.valid ? record.fromCount : 0, &same);
  const int toCount =
      CountBelow(*to, end, record.versions + fromCount, record.valid ? record.toCount : 0, &same);
  if (fromCount == 0 && toCount == 0) {
    return;
  }
  if (same && fromCount == record.fromCount && toCount == record.toCount && BaselinesUnchanged(record) &&
      CanTakeBits(message, record.bitCount)) {
    MSG_WriteBitBlock(message, record.bits, record.bitCount);
    for (int i = 0; i < record.tallyCount; i++) {
      changeVectorTally[record.tally[i].row] += record.tally[i].count;
    }
    for (int i = 0; i < fromCount; i++) {
      Advance(from);
    }
    for (int i = 0; i < toCount; i++) {
      Advance(to);
    }
    return;
  }

  record.valid = 0;
  record.baselineCount = 0;
  int32_t tallyBefore[256];
  memcpy(tallyBefore, changeVectorTally, sizeof(tallyBefore));
  const int firstBit = message->bitPos;
  const markcursor_t fromStart = *from;
  const markcursor_t toStart = *to;
  bool keyed = true;
  CodeChunk(from, to, end, message, &record, &keyed);
  // Kept only when every write had room and every state had a version.
  const int bitCount = message->bitPos - firstBit;
  if (!keyed || message->rawMode || message->hasOverflowed || firstBit < 0 ||
      message->size > message->maxsize - CHUNK_ROOM || bitCount > CHUNK_BYTES * 8) {
    return;
  }
  markcursor_t cursor = fromStart;
  for (int i = 0; i < fromCount; i++, Advance(&cursor)) {
    record.versions[i] = VersionKey(svs.snapshotMarks[cursor.slot]);
  }
  cursor = toStart;
  for (int i = 0; i < toCount; i++, Advance(&cursor)) {
    record.versions[fromCount + i] = VersionKey(svs.snapshotMarks[cursor.slot]);
  }
  record.fromCount = fromCount;
  record.toCount = toCount;
  record.bitCount = bitCount;
  ExtractBits(message->data, firstBit, bitCount, record.bits);
  record.tallyCount = 0;
  for (int row = 0; row < 256; row++) {
    if (changeVectorTally[row] != tallyBefore[row]) {
      record.tally[record.tallyCount++] = {static_cast<int16_t>(row),
                                           static_cast<int16_t>(changeVectorTally[row] - tallyBefore[row])};
    }
  }
  record.valid = 1;
}

}  // namespace

void SV_WriteMarkedEntities(const clientframe_t* from, const clientframe_t* to, msg_t* message) {
  markcursor_t oldMarks = StartOf(from);
  markcursor_t newMarks = StartOf(to);
  for (int chunk = 0; chunk < CHUNK_COUNT; chunk++) {
    WriteChunk(&oldMarks, &newMarks, chunk, message);
  }
}
