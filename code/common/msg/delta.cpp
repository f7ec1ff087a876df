// Table-driven delta coding of entity and player states. The tables are in wire order,
// which is not memory order: fields that change most often come first, so that nothing is
// sent for the rows after the last change.
#include "common/msg/delta.h"

#include <cstring>

#include "common/cvar.h"
#include "common/error.h"
#include "common/print.h"

// Codes entity and player states as differences from a baseline record. A writer finds the last
// table row whose word differs, sends that row count in 8 bits, then for each row up to it a
// changed bit and, if set, the new value. The reader starts from a copy of the same baseline and
// overwrites only the flagged rows, so both ends must hold equal baselines and equal tables.
// Player states go on with four arrays sent under change masks. Writers gather single bits in a
// BitWriter that must be flushed before they return; the tally and the cached trace cvar are the
// only state kept between calls.
#define ENTITY_FIELD(field, bits) {#field, static_cast<int32_t>(offsetof(entstate_t, field)), bits}
#define PLAYER_FIELD(field, bits) {#field, static_cast<int32_t>(offsetof(plrstate_t, field)), bits}

// Position in this table is the row number on the wire, so moving a row or changing a width
// changes the format for both ends at once. The entity number has no row, because it is written
// ahead of the delta.
const netfield_t entityFieldTable[ENTITY_FIELD_COUNT] = {
    ENTITY_FIELD(pos.trTime, 32),      ENTITY_FIELD(pos.trBase[0], 0),    ENTITY_FIELD(pos.trBase[1], 0),
    ENTITY_FIELD(pos.trDelta[0], 0),   ENTITY_FIELD(pos.trDelta[1], 0),   ENTITY_FIELD(pos.trBase[2], 0),
    ENTITY_FIELD(apos.trBase[1], 0),   ENTITY_FIELD(pos.trDelta[2], 0),   ENTITY_FIELD(apos.trBase[0], 0),
    ENTITY_FIELD(event, 10),           ENTITY_FIELD(angles2[1], 0),       ENTITY_FIELD(eType, 8),
    ENTITY_FIELD(torsoAnim, 8),        ENTITY_FIELD(eventParm, 8),        ENTITY_FIELD(legsAnim, 8),
    ENTITY_FIELD(groundEntityNum, 10), ENTITY_FIELD(pos.trType, 8),       ENTITY_FIELD(eFlags, 19),
    ENTITY_FIELD(otherEntityNum, 10),  ENTITY_FIELD(weapon, 8),           ENTITY_FIELD(clientNum, 8),
    ENTITY_FIELD(angles[1], 0),        ENTITY_FIELD(pos.trDuration, 32),  ENTITY_FIELD(apos.trType, 8),
    ENTITY_FIELD(origin[0], 0),        ENTITY_FIELD(origin[1], 0),        ENTITY_FIELD(origin[2], 0),
    ENTITY_FIELD(solid, 24),           ENTITY_FIELD(powerups, 16),        ENTITY_FIELD(modelindex, 8),
    ENTITY_FIELD(otherEntityNum2, 10), ENTITY_FIELD(loopSound, 8),        ENTITY_FIELD(generic1, 8),
    ENTITY_FIELD(origin2[2], 0),       ENTITY_FIELD(origin2[0], 0),       ENTITY_FIELD(origin2[1], 0),
    ENTITY_FIELD(modelindex2, 8),      ENTITY_FIELD(angles[0], 0),        ENTITY_FIELD(time, 32),
    ENTITY_FIELD(apos.trTime, 32),     ENTITY_FIELD(apos.trDuration, 32), ENTITY_FIELD(apos.trBase[2], 0),
    ENTITY_FIELD(apos.trDelta[0], 0),  ENTITY_FIELD(apos.trDelta[1], 0),  ENTITY_FIELD(apos.trDelta[2], 0),
    ENTITY_FIELD(time2, 32),           ENTITY_FIELD(angles[2], 0),        ENTITY_FIELD(angles2[0], 0),
    ENTITY_FIELD(angles2[2], 0),       ENTITY_FIELD(constantLight, 32),   ENTITY_FIELD(frame, 16),
};

// Negative widths mark fields that can go below zero: viewheight at -8 covers -128 to 127. The
// stats, persistant, ammo and powerups arrays have no rows here; they follow the rows under masks
// of their own.
const netfield_t playerFieldTable[PLAYER_FIELD_COUNT] = {
    PLAYER_FIELD(commandTime, 32),      PLAYER_FIELD(origin[0], 0),          PLAYER_FIELD(origin[1], 0),
    PLAYER_FIELD(bobCycle, 8),          PLAYER_FIELD(velocity[0], 0),        PLAYER_FIELD(velocity[1], 0),
    PLAYER_FIELD(viewangles[1], 0),     PLAYER_FIELD(viewangles[0], 0),      PLAYER_FIELD(weaponTime, -16),
    PLAYER_FIELD(origin[2], 0),         PLAYER_FIELD(velocity[2], 0),        PLAYER_FIELD(legsTimer, 8),
    PLAYER_FIELD(pm_time, -16),         PLAYER_FIELD(eventSequence, 16),     PLAYER_FIELD(torsoAnim, 8),
    PLAYER_FIELD(movementDir, 4),       PLAYER_FIELD(events[0], 8),          PLAYER_FIELD(legsAnim, 8),
    PLAYER_FIELD(events[1], 8),         PLAYER_FIELD(pm_flags, 16),          PLAYER_FIELD(groundEntityNum, 10),
    PLAYER_FIELD(weaponstate, 4),       PLAYER_FIELD(eFlags, 16),            PLAYER_FIELD(externalEvent, 10),
    PLAYER_FIELD(gravity, 16),          PLAYER_FIELD(speed, 16),             PLAYER_FIELD(delta_angles[1], 16),
    PLAYER_FIELD(externalEventParm, 8), PLAYER_FIELD(viewheight, -8),        PLAYER_FIELD(damageEvent, 8),
    PLAYER_FIELD(damageYaw, 8),         PLAYER_FIELD(damagePitch, 8),        PLAYER_FIELD(damageCount, 8),
    PLAYER_FIELD(generic1, 8),          PLAYER_FIELD(pm_type, 8),            PLAYER_FIELD(delta_angles[0], 16),
    PLAYER_FIELD(delta_angles[2], 16),  PLAYER_FIELD(torsoTimer, 12),        PLAYER_FIELD(eventParms[0], 8),
    PLAYER_FIELD(eventParms[1], 8),     PLAYER_FIELD(clientNum, 8),          PLAYER_FIELD(weapon, 5),
    PLAYER_FIELD(viewangles[2], 0),     PLAYER_FIELD(grapplePoint[0], 0),    PLAYER_FIELD(grapplePoint[1], 0),
    PLAYER_FIELD(grapplePoint[2], 0),   PLAYER_FIELD(jumppad_ent, 10),       PLAYER_FIELD(loopSound, 16),
};

// Indexed by the row count sent, so entity deltas reach entries 0 to 51. Entry 0 counts forced
// writes of unchanged entities; removals and player deltas are not tallied.
int32_t changeVectorTally[256];

namespace {

// A float holding a whole number in this range travels in 13 bits instead of 32.
constexpr int FLOAT_INT_BITS = 13;
// 1 << 12 is 4096: the whole numbers -4096 to 4095 are shifted to 0 to 8191, which exactly fills
// 13 bits.
constexpr int FLOAT_INT_BIAS = 1 << (FLOAT_INT_BITS - 1);

// The player state's arrays, in wire order, and the bits each entry travels in.
struct statarray_t {
  const char* label;
  // Byte offset of entry 0; entry i lies i * 4 bytes further on.
  int32_t offset;
  int32_t bits;
};
// The order here is the order of the per-array bits and masks on the wire, so the writer and the
// reader both walk it from 0 to 3.
const statarray_t playerArrays[4] = {
    {"PS_STATS", static_cast<int32_t>(offsetof(plrstate_t, stats)), 16},
    {"PS_PERSISTANT", static_cast<int32_t>(offsetof(plrstate_t, persistant)), 16},
    {"PS_AMMO", static_cast<int32_t>(offsetof(plrstate_t, ammo)), 16},
    {"PS_POWERUPS", static_cast<int32_t>(offsetof(plrstate_t, powerups)), 32},
};
constexpr int ARRAY_ENTRIES = 16;

// Copies the four raw bytes, so floats and integers are compared and moved as bit patterns without
// breaking aliasing rules. The offset must leave four bytes inside the record.
inline uint32_t Word(const void* record, int32_t offset) {
  uint32_t word;
  memcpy(&word, static_cast<const uint8_t*>(record) + offset, sizeof(word));
  return word;
}

inline void SetWord(void* record, int32_t offset, uint32_t word) {
  memcpy(static_cast<uint8_t*>(record) + offset, &word, sizeof(word));
}

inline float AsFloat(uint32_t bits) {
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

inline uint32_t AsBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The writers' single bits (changed flags, zero bits, rule bits) gathered into runs: the
// same stream as one write per bit, with far fewer trips through the bit writer.
class BitWriter {
 public:
  explicit BitWriter(msg_t* msg) : msg_(msg) {}
  // The first bit gathered sits lowest: Bit(1), Bit(0), Bit(1) leaves bits_ at 5 and count_ at 3.
  // A full run is flushed at once, so count_ stays below MSG_BIT_RUN_MAX between calls.
  void Bit(int bit) {
    bits_ |= static_cast<uint64_t>(bit & 1) << count_;
    if (++count_ == MSG_BIT_RUN_MAX) {
      Flush();
    }
  }
  // The gathered bits must go out first, or the value would overtake the flags that announce it.
  void Value(int value, int width) {
    Flush();
    MSG_WriteBits(msg_, value, width);
  }
  // No destructor does this, so each path that used the writer has to end here or its last bits
  // are lost.
  void Flush() {
    MSG_WriteBitRun(msg_, bits_, count_);
    bits_ = 0;
    count_ = 0;
  }

 private:
  msg_t* msg_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// The client's trace level; 0 until the cvars exist.
cvarrec_t* showNet;
// The cvar is looked up once and the pointer kept; until the cvar system is ready the answer is 0
// and nothing is cached, so a later call tries again.
int ShowNet() {
  if (!showNet) {
    if (!Cvar_Ready()) {
      return 0;
    }
    showNet = Cvar_Get("cl_shownet", "0", CVF_TEMPORARY);
  }
  return showNet->valueInt;
}

// Scans from the last row back and returns the index of the last difference plus one. If only rows
// 0 and 4 differ the result is 5, and rows 1 to 3 cost one 0 bit each. Words are compared as bits,
// so 0.0 and -0.0 count as different.
int ChangedRowCount(const netfield_t* table, int rows, const void* from, const void* to) {
  for (int r = rows - 1; r >= 0; r--) {
    if (Word(from, table[r].offset) != Word(to, table[r].offset)) {
      return r + 1;
    }
  }
  return 0;
}

// Whole numbers in range go as a 0 bit and a biased 13-bit value: 100.0 becomes 100 + 4096 = 4196.
// Others, such as 0.5, go as a 1 bit and their 32 raw bits.
void WriteFloatRule(BitWriter* out, uint32_t bits) {
  const float value = AsFloat(bits);
  // The range is tested before the cast because converting a float that int cannot hold is
  // undefined. A NaN fails both comparisons and so takes the raw form.
  if (value >= -FLOAT_INT_BIAS && value <= FLOAT_INT_BIAS - 1) {
    const int truncated = static_cast<int>(value);
    if (static_cast<float>(truncated) == value) {
      out->Bit(0);
      out->Value(truncated + FLOAT_INT_BIAS, FLOAT_INT_BITS);
      return;
    }
  }
  out->Bit(1);
  out->Value(static_cast<int>(bits), 32);
}

// Mirrors WriteFloatRule: after a 0 bit, 4196 - 4096 gives back 100, which is returned as the bits
// of 100.0f. The result is a word to store, not a numeric conversion.
uint32_t ReadFloatRule(msg_t* msg, const netfield_t& field, bool trace) {
  if (MSG_ReadNBits(msg, 1) == 0) {
    const int truncated = MSG_ReadNBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
    if (trace) {
      Com_Print("%s:%i ", field.name, truncated);
    }
    return AsBits(static_cast<float>(truncated));
  }
  const uint32_t bits = static_cast<uint32_t>(MSG_ReadNBits(msg, 32));
  if (trace) {
    Com_Print("%s:%f ", field.name, static_cast<double>(AsFloat(bits)));
  }
  return bits;
}

// The sign of the width is passed on to MSG_ReadNBits, so a signed field comes back negative where
// needed; -5 is stored as the word 0xFFFFFFFB.
uint32_t ReadIntegerRow(msg_t* msg, const netfield_t& field, bool trace) {
  const int value = MSG_ReadNBits(msg, field.bits);
  if (trace) {
    Com_Print("%s:%i ", field.name, value);
  }
  return static_cast<uint32_t>(value);
}

// Entity rows carry a bit that says a changed field became zero; player rows do not.
enum rowzero_t : bool { ROWS_PLAIN = false, ROWS_WITH_ZERO_BIT = true };

// The count must come from ChangedRowCount on the same two records, since differences in later
// rows are not sent. The changed bit, the optional zero bit and the value must stay in the order
// ReadRows takes them.
void WriteRows(BitWriter* out, const netfield_t* table, int count, const void* from, const void* to,
               rowzero_t zeroBit) {
  for (int r = 0; r < count; r++) {
    const netfield_t& field = table[r];
    const uint32_t word = Word(to, field.offset);
    if (word == Word(from, field.offset)) {
      out->Bit(0);
      continue;
    }
    out->Bit(1);
    if (zeroBit) {
      // Floats are tested by value, so -0.0 also goes as zero and arrives as 0.0. Integer rows
      // test the whole word, not just the bits that travel.
      const bool zero = field.bits == 0 ? AsFloat(word) == 0.0f : word == 0;
      out->Bit(zero ? 0 : 1);
      if (zero) {
        continue;
      }
    }
    if (field.bits == 0) {
      WriteFloatRule(out, word);
    } else {
      out->Value(static_cast<int>(word), field.bits);
    }
  }
}

// Rows from count on keep what the record already holds.
void ReadRows(msg_t* msg, const netfield_t* table, int count, void* record, rowzero_t zeroBit, bool trace) {
  // The record must already hold the baseline, because a row with a 0 bit is left as it is.
  for (int r = 0; r < count; r++) {
    const netfield_t& field = table[r];
    if (!MSG_ReadNBits(msg, 1)) {
      continue;
    }
    uint32_t word = 0;
    // Player rows skip the second read altogether, as their writer sends no zero bit. For an
    // entity row whose zero bit is 0, word stays 0, which is the pattern of both integer 0 and
    // 0.0f.
    if (!zeroBit || MSG_ReadNBits(msg, 1)) {
      word = field.bits == 0 ? ReadFloatRule(msg, field, trace) : ReadIntegerRow(msg, field, trace);
    }
    SetWord(record, field.offset, word);
  }
}

}  // namespace

// The layout is the entity number, a remove bit, a changed bit, an 8-bit row count and the rows.
// Each early return ends that layout at a point where the reader also stops.
void MSG_WriteDeltaEntity(msg_t* msg, const entstate_t* from, const entstate_t* to, bool force) {
  if (!to) {
    if (from) {
      MSG_WriteBits(msg, from->entityNum, GENTITYNUM_BITS);
      MSG_WriteBits(msg, 1, 1);
    }
    return;
  }
  if (to->entityNum < 0 || to->entityNum >= MAX_GENTITIES) {
    Com_RaiseError(ERRC_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->entityNum);
  }
  static const entstate_t nothing = {};
  if (!from) {
    from = &nothing;
  }

  // Every word but the number is a table row, so equal records need no row scan.
  const int count = memcmp(&from->eType, &to->eType, sizeof(entstate_t) - offsetof(entstate_t, eType)) == 0
                        ? 0
                        : ChangedRowCount(entityFieldTable, ENTITY_FIELD_COUNT, from, to);
  // Nothing at all is written here, not even the number, so the reader gets no record for this
  // entity.
  if (count == 0 && !force) {
    return;
  }
  changeVectorTally[count]++;
  BitWriter out(msg);
  out.Value(to->entityNum, GENTITYNUM_BITS);
  // A 0 here means not removed; the next bit tells whether rows follow. A forced but unchanged
  // entity is therefore its number and two 0 bits.
  out.Bit(0);
  if (count == 0) {
    out.Bit(0);
    out.Flush();
    return;
  }
  out.Bit(1);
  out.Value(count, 8);
  WriteRows(&out, entityFieldTable, count, from, to, ROWS_WITH_ZERO_BIT);
  out.Flush();
}

// Takes the remove bit, then the changed bit, then the count and rows. The number passed in
// replaces the baseline's, which may belong to another entity or be 0 for the zero baseline.
void MSG_ReadEntityDelta(msg_t* msg, const entstate_t* from, entstate_t* to, int number) {
  if (number < 0 || number >= MAX_GENTITIES) {
    Com_RaiseError(ERRC_DROP, "Bad delta entity number: %i", number);
  }
  static const entstate_t nothing = {};
  if (!from) {
    from = &nothing;
  }
  const int shownet = ShowNet();
  // Levels of 2 and above trace both record kinds; -1 traces entities alone and -2 player states
  // alone.
  const bool trace = shownet >= 2 || shownet == -1;
  // Taken after the caller has read the number, so the traced bit count leaves the number out.
  const int32_t startBit = msg->bitPos;

  if (MSG_ReadNBits(msg, 1) == 1) {
    *to = entstate_t{};
    // This number is how a caller can tell a removed entity from one that is merely all zeros.
    to->entityNum = ENTNUM_NONE;
    if (trace) {
      Com_Print("%3i: #%-3i remove\n", msg->readPos, number);
    }
    return;
  }
  if (MSG_ReadNBits(msg, 1) == 0) {
    *to = *from;
    to->entityNum = number;
    return;
  }

  const int count = MSG_ReadUInt8(msg);
  // A count above 51 would make ReadRows index past the table.
  if (count < 0 || count > ENTITY_FIELD_COUNT) {
    Com_RaiseError(ERRC_DROP, "MSG_ReadEntityDelta: bad field count %i", count);
  }
  // Rows are applied to a local copy and stored at the end, which keeps the baseline intact while
  // reading even when from and to are the same record.
  entstate_t result = *from;
  result.entityNum = number;
  if (trace) {
    Com_Print("%3i: #%-3i ", msg->readPos, number);
  }
  ReadRows(msg, entityFieldTable, count, &result, ROWS_WITH_ZERO_BIT, trace);
  *to = result;
  if (trace) {
    Com_Print(" (%i bits)\n", msg->bitPos - startBit);
  }
}

// Unlike the entity writer this one has no early exit: an unchanged state still costs a count of 0
// in 8 bits and one 0 bit for the arrays. A null to is sent as a change to all zeros, not as a
// removal.
void MSG_WritePlayerStateDelta(msg_t* msg, const plrstate_t* from, const plrstate_t* to) {
  static const plrstate_t nothing = {};
  if (!from) {
    from = &nothing;
  }
  if (!to) {
    to = &nothing;
  }
  const int count = ChangedRowCount(playerFieldTable, PLAYER_FIELD_COUNT, from, to);
  BitWriter out(msg);
  out.Value(count, 8);
  WriteRows(&out, playerFieldTable, count, from, to, ROWS_PLAIN);

  // All four masks are worked out first, because the single bit saying whether any array changed
  // precedes them on the wire.
  int masks[4];
  bool anyChanged = false;
  for (int a = 0; a < 4; a++) {
    masks[a] = 0;
    for (int i = 0; i < ARRAY_ENTRIES; i++) {
      const int32_t offset = playerArrays[a].offset + i * 4;
      if (Word(from, offset) != Word(to, offset)) {
        // Bit i stands for entry i: changes in entries 0 and 3 give the mask 9.
        masks[a] |= 1 << i;
      }
    }
    anyChanged = anyChanged || masks[a] != 0;
  }
  out.Bit(anyChanged ? 1 : 0);
  for (int a = 0; anyChanged && a < 4; a++) {
    if (!masks[a]) {
      out.Bit(0);
      continue;
    }
    out.Bit(1);
    out.Value(masks[a], 16);
    for (int i = 0; i < ARRAY_ENTRIES; i++) {
      if (masks[a] & (1 << i)) {
        // Values follow the mask in rising entry order, in 16 bits for the first three arrays and
        // 32 for powerups.
        out.Value(static_cast<int>(Word(to, playerArrays[a].offset + i * 4)), playerArrays[a].bits);
      }
    }
  }
  out.Flush();
}

// Reads the row count, the rows and then the masked arrays into a local result, so from and to may
// be the same record here too. Entries without a mask bit keep the baseline's value.
void MSG_ReadPlayerStateDelta(msg_t* msg, const plrstate_t* from, plrstate_t* to) {
  plrstate_t result = {};
  if (from) {
    result = *from;
  }
  const int shownet = ShowNet();
  const bool trace = shownet >= 2 || shownet == -2;
  const int32_t startBit = msg->bitPos;
  if (trace) {
    Com_Print("%3i: playerstate ", msg->readPos);
  }

  const int count = MSG_ReadUInt8(msg);
  if (count < 0 || count > PLAYER_FIELD_COUNT) {
    Com_RaiseError(ERRC_DROP, "MSG_ReadPlayerStateDelta: bad field count %i", count);
  }
  ReadRows(msg, playerFieldTable, count, &result, ROWS_PLAIN, trace);

  // A 0 bit ends the record here, with no per-array bits after it.
  if (MSG_ReadNBits(msg, 1)) {
    for (const statarray_t& array : playerArrays) {
      if (!MSG_ReadNBits(msg, 1)) {
        continue;
      }
      if (shownet == 4) {
        Com_Print("%s ", array.label);
      }
      const int mask = MSG_ReadNBits(msg, 16);
      for (int i = 0; i < ARRAY_ENTRIES; i++) {
        if (mask & (1 << i)) {
          // The choice must match the width the writer took from the same playerArrays row, or the
          // later entries would be read out of step.
          const int value = array.bits == 32 ? MSG_ReadInt32(msg) : MSG_ReadInt16(msg);
          SetWord(&result, array.offset + i * 4, static_cast<uint32_t>(value));
        }
      }
    }
  }
  *to = result;
  if (trace) {
    Com_Print(" (%i bits)\n", msg->bitPos - startBit);
  }
}

void MSG_ResetDeltaForTests() {
  memset(changeVectorTally, 0, sizeof(changeVectorTally));
  // Only the cached pointer is dropped; the next ShowNet call fetches the cvar again.
  showNet = nullptr;
}

// Prints the tally as row count and number of uses, leaving out counts that never occurred.
void MSG_ChangeVectorsCommand() {
  for (int i = 0; i < 256; i++) {
    if (changeVectorTally[i]) {
      Com_Print("%d used %d\n", i, changeVectorTally[i]);
    }
  }
}
