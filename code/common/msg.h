// Message buffers, bit coding and the delta coding of game records.
#pragma once

#include "shared.h"

// A message buffer over a caller's byte array, in raw (whole bytes) or bit mode.
struct msg_t {
  int32_t overflowAllowed;
  int32_t hasOverflowed;
  int32_t rawMode;
  uint8_t* data;
  int32_t maxsize;
  int32_t size;
  int32_t readPos;
  int32_t bitPos;
};

constexpr int MAX_MSGLEN = 16384;

void MSG_ChangeVectorsCommand();
