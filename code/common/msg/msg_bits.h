// The bit-stream steps that the message readers share, and the byte read itself, which is
// inlined into its callers: the parsers read long runs of bytes one call at a time, and with
// the read inlined (and no call left in it) a caller's loop keeps the reader's state in
// registers.
#pragma once

#include <cstring>

#include "common/lib/endian.h"
#include "common/msg/huffman.h"
#include "common/msg/msg.h"

// Far past any data; keeps a reader that runs on past the end from overflowing positions.
constexpr int32_t MSG_BIT_POSITION_CAP = 0x7FFFFF00;
// Bits move a 64-bit word at a time: from any bit of its first byte a word holds 57 more,
// enough for the 7 raw bits and 4 longest codes of a 32-bit value.
constexpr int MSG_WORD_BYTES = 8;

// The bytes a reader may look at: what was received, and never past the array.
inline int32_t MSG_ReadLimit(const msg_t* msg) {
  const int32_t limit = msg->size < msg->maxsize ? msg->size : msg->maxsize;
  return limit < 0 ? 0 : limit;
}

// The stream bits from pos on, first bit lowest: at least 57 of them, zeros past the limit.
inline uint64_t MSG_BitWindow(const uint8_t* data, int32_t limit, int32_t pos) {
  const int32_t byte = pos >> 3;
  if (byte >= 0 && byte <= limit - MSG_WORD_BYTES) {
    return LE_Read64(data + byte) >> (pos & 7);
  }
  uint64_t window = 0;
  for (int i = 0; i < MSG_WORD_BYTES; i++) {
    if (byte + i >= 0 && byte + i < limit) {
      window |= static_cast<uint64_t>(data[byte + i]) << (8 * i);
    }
  }
  return window >> (pos & 7);
}

// One byte: raw, or by the static code's first code at bitPos. The window the message
// carries is used when it still holds the stream bits at bitPos, which is checked against
// the data each time: so a message whose bytes or position were changed since, or that was
// never read, is read afresh, and every answer is what the data says.
inline int MSG_ReadUInt8(msg_t* msg) {
  const int32_t limit = MSG_ReadLimit(msg);
  if (msg->rawMode) {
    const int32_t at = msg->readPos;
    const int c = at >= 0 && at < limit ? msg->data[at] : 0;
    if (at < MSG_BIT_POSITION_CAP / 8) {
      msg->readPos = at + 1;
      msg->bitPos += 8;
    }
    return msg->readPos > msg->size ? -1 : c;
  }
  constexpr int64_t WINDOW_REACH = 64 - HUFF_TABLE_BITS;
  const int32_t pos = msg->bitPos;
  uint64_t window = msg->window;
  const int32_t at = msg->windowByte;
  const int64_t taken = static_cast<int64_t>(pos) - static_cast<int64_t>(at) * 8;
  // The compiler must not learn from the test that the window equals the bits just taken
  // from the data, or it would decode from those (a load that waits for the position)
  // instead of from the window it already holds: the difference goes through an empty asm.
  uint64_t differs = 1;
  if (at >= 0 && at <= limit - MSG_WORD_BYTES && taken >= 0 && taken <= WINDOW_REACH) {
    differs = (LE_Read64(msg->data + at) >> taken) ^ window;
    asm("" : "+r"(differs));
  }
  bool nearEnd = false;
  if (differs) {
    window = MSG_BitWindow(msg->data, limit, pos);
    nearEnd = pos < 0 || (pos >> 3) > limit - MSG_WORD_BYTES;
    msg->windowByte = nearEnd ? -1 : pos >> 3;
  }
  const uint32_t index = static_cast<uint32_t>(window) & ((1u << HUFF_TABLE_BITS) - 1);
  // The first code's length is the low byte of its run-end entry, and its byte the run's
  // first (the escape leaf's is 0, as a byte read keeps of it).
  const uint32_t length = huffStaticTables.runEnds[index] & 0xFFu;
  const int c = static_cast<int>((huffStaticTables.runs[index] >> 8) & 0xFFu);
  msg->window = window >> length;
  if (!nearEnd) {
    // The code ends inside the window's bytes, so inside the data.
    msg->bitPos = pos + static_cast<int32_t>(length);
    msg->readPos = (msg->bitPos >> 3) + 1;
    return c;
  }
  const int32_t end = pos + static_cast<int32_t>(length);
  msg->bitPos = end < MSG_BIT_POSITION_CAP ? end : MSG_BIT_POSITION_CAP;
  msg->readPos = msg->bitPos / 8 + 1;
  return msg->readPos > msg->size ? -1 : c;
}
