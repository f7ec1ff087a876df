// The delta coding of user commands against the previous command: a short time form, and
// the eight fields each behind a changed bit, in the keyed form mixed with a per-packet key
// so that a replayed or forged stream does not decode.
#include "common/msg/delta.h"

namespace {

// The time difference is taken modulo 2^32, as both ends compute it.
void WriteCommandTime(msg_t* msg, const usercommand_t* previous, const usercommand_t* current) {
  const int32_t delta =
      static_cast<int32_t>(static_cast<uint32_t>(current->cmdTime) - static_cast<uint32_t>(previous->cmdTime));
  if (delta >= 0 && delta <= 255) {
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, delta, 8);
  } else {
    MSG_WriteBits(msg, 0, 1);
    MSG_WriteBits(msg, current->cmdTime, 32);
  }
}

int32_t ReadCommandTime(msg_t* msg, const usercommand_t* previous) {
  if (MSG_ReadNBits(msg, 1)) {
    const uint32_t delta = static_cast<uint32_t>(MSG_ReadNBits(msg, 8));
    return static_cast<int32_t>(static_cast<uint32_t>(previous->cmdTime) + delta);
  }
  return MSG_ReadNBits(msg, 32);
}

bool SameFields(const usercommand_t* a, const usercommand_t* b) {
  return a->aimAngles[0] == b->aimAngles[0] && a->aimAngles[1] == b->aimAngles[1] &&
         a->aimAngles[2] == b->aimAngles[2] && a->moveForward == b->moveForward && a->moveRight == b->moveRight &&
         a->moveUp == b->moveUp && a->buttonBits == b->buttonBits && a->weaponNum == b->weaponNum;
}

// The eight fields in wire order, written and read by one changed-bit primitive pair. The
// plain form is the keyed one with a key of 0.
void WriteFields(msg_t* msg, int key, const usercommand_t* previous, const usercommand_t* current) {
  MSG_WriteKeyedIfChanged(msg, key, previous->aimAngles[0], current->aimAngles[0], 16);
  MSG_WriteKeyedIfChanged(msg, key, previous->aimAngles[1], current->aimAngles[1], 16);
  MSG_WriteKeyedIfChanged(msg, key, previous->aimAngles[2], current->aimAngles[2], 16);
  MSG_WriteKeyedIfChanged(msg, key, previous->moveForward, current->moveForward, 8);
  MSG_WriteKeyedIfChanged(msg, key, previous->moveRight, current->moveRight, 8);
  MSG_WriteKeyedIfChanged(msg, key, previous->moveUp, current->moveUp, 8);
  MSG_WriteKeyedIfChanged(msg, key, previous->buttonBits, current->buttonBits, 16);
  MSG_WriteKeyedIfChanged(msg, key, previous->weaponNum, current->weaponNum, 8);
}

void ReadFields(msg_t* msg, int key, const usercommand_t* previous, usercommand_t* current) {
  current->aimAngles[0] = MSG_ReadKeyedIfChanged(msg, key, previous->aimAngles[0], 16);
  current->aimAngles[1] = MSG_ReadKeyedIfChanged(msg, key, previous->aimAngles[1], 16);
  current->aimAngles[2] = MSG_ReadKeyedIfChanged(msg, key, previous->aimAngles[2], 16);
  current->moveForward = static_cast<int8_t>(MSG_ReadKeyedIfChanged(msg, key, previous->moveForward, 8));
  current->moveRight = static_cast<int8_t>(MSG_ReadKeyedIfChanged(msg, key, previous->moveRight, 8));
  current->moveUp = static_cast<int8_t>(MSG_ReadKeyedIfChanged(msg, key, previous->moveUp, 8));
  current->buttonBits = MSG_ReadKeyedIfChanged(msg, key, previous->buttonBits, 16);
  current->weaponNum = static_cast<uint8_t>(MSG_ReadKeyedIfChanged(msg, key, previous->weaponNum, 8));
}

}  // namespace

void MSG_WriteUserCmdKeyed(msg_t* msg, int key, const usercommand_t* previous, const usercommand_t* current) {
  WriteCommandTime(msg, previous, current);
  if (SameFields(previous, current)) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  WriteFields(msg, key ^ current->cmdTime, previous, current);
}

void MSG_ReadUserCmdKeyed(msg_t* msg, int key, const usercommand_t* previous, usercommand_t* current) {
  const usercommand_t before = *previous;  // current may be previous
  const int32_t cmdTime = ReadCommandTime(msg, &before);
  *current = before;
  current->cmdTime = cmdTime;
  if (MSG_ReadNBits(msg, 1)) {
    ReadFields(msg, key ^ cmdTime, &before, current);
  }
}

void MSG_WriteUserCmdPlain(msg_t* msg, const usercommand_t* previous, const usercommand_t* current) {
  WriteCommandTime(msg, previous, current);
  WriteFields(msg, 0, previous, current);
}

void MSG_ReadUserCmdPlain(msg_t* msg, const usercommand_t* previous, usercommand_t* current) {
  const usercommand_t before = *previous;
  const int32_t cmdTime = ReadCommandTime(msg, &before);
  *current = before;
  current->cmdTime = cmdTime;
  ReadFields(msg, 0, &before, current);
}
