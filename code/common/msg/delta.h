// Delta coding of the records that cross the wire: user commands (keyed against the
// previous command), entity states and player states (table-driven, one bit per unchanged
// field, nothing after the last change).
#pragma once

#include "common/gamerecords.h"
#include "common/msg/msg.h"

// One row of a field table: the field's name (for traces), its place in the record and its
// width: positive an unsigned integer, negative a signed one, 0 a float.
struct netfield_t {
  const char* name;
  int32_t offset;
  int32_t bits;
};

constexpr int ENTITY_FIELD_COUNT = 51;
constexpr int PLAYER_FIELD_COUNT = 48;
extern const netfield_t entityFieldTable[ENTITY_FIELD_COUNT];
extern const netfield_t playerFieldTable[PLAYER_FIELD_COUNT];

// How many entity deltas of each field count have been written; "changeVectors" prints it.
extern int32_t changeVectorTally[256];

void MSG_WriteUserCmdKeyed(msg_t* msg, int key, const usercommand_t* previous, const usercommand_t* current);
void MSG_ReadUserCmdKeyed(msg_t* msg, int key, const usercommand_t* previous, usercommand_t* current);
void MSG_WriteUserCmdPlain(msg_t* msg, const usercommand_t* previous, const usercommand_t* current);
void MSG_ReadUserCmdPlain(msg_t* msg, const usercommand_t* previous, usercommand_t* current);

// to null: the entity is removed (nothing is written when from is null too). force writes
// an unchanged entity anyway. A null from counts as a record of zeros.
void MSG_WriteDeltaEntity(msg_t* msg, const entstate_t* from, const entstate_t* to, bool force);
// Reads what follows an entity number the caller has read. A bad number or field count is
// a drop error. from and to may be the same record.
void MSG_ReadEntityDelta(msg_t* msg, const entstate_t* from, entstate_t* to, int number);

// A null from counts as a record of zeros.
void MSG_WritePlayerStateDelta(msg_t* msg, const plrstate_t* from, const plrstate_t* to);
void MSG_ReadPlayerStateDelta(msg_t* msg, const plrstate_t* from, plrstate_t* to);
