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

// The readers take the data through types that no field of the record has: not a character
// type, which the compiler must assume can read anything, and not the windows' uint64_t
// (unsigned long here, a type apart from unsigned long long). So the compiler knows that
// these loads cannot read the record, and a caller's loop of byte reads keeps the record's
// fields in registers from one read to the next, instead of storing and reloading them around
// every data load. This relies on message bytes being written only as bytes or by copying
// (memcpy, the socket calls), which the compiler orders against loads of every type; bytes
// stored through some other type just before a read would not be.
enum class msgdatabyte_t : uint8_t {};
typedef unsigned long long msgdataword_t __attribute__((aligned(1)));
static_assert(sizeof(msgdataword_t) == 8);

inline uint64_t MSG_DataWord(const uint8_t* p) {
  uint64_t word = *reinterpret_cast<const msgdataword_t*>(p);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

inline uint32_t MSG_DataByte(const uint8_t* p) {
  return static_cast<uint32_t>(*reinterpret_cast<const msgdatabyte_t*>(p));
}

// The stream bits from pos on, first bit lowest: at least 57 of them, zeros past the limit.
inline uint64_t MSG_BitWindow(const uint8_t* data, int32_t limit, int32_t pos) {
  const int32_t byte = pos >> 3;
  if (byte >= 0 && byte <= limit - MSG_WORD_BYTES) {
    return MSG_DataWord(data + byte) >> (pos & 7);
  }
  uint64_t window = 0;
  for (int i = 0; i < MSG_WORD_BYTES; i++) {
    if (byte + i >= 0 && byte + i < limit) {
      window |= static_cast<uint64_t>(MSG_DataByte(data + byte + i)) << (8 * i);
    }
  }
  return window >> (pos & 7);
}

// One byte: raw, or by the static code's first code at bitPos.
//
// A byte read's cost is the chain from one code to the next: the code's length comes from a
// look-up indexed by the stream bits at bitPos, and the next read's bits are those shifted by
// that length. The message carries two copies of the stream bits from bitPos on, as the last
// read left them: `window`, which this read looks its code up with, and `windowAhead`, taken
// from the data at the last read's position and so with more bits left, which the next read's
// window is cut from. The data word at bitPos is loaded at every read all the same (its
// address waits only for the position, which is known a read ahead of the look-up's result),
// and becomes the next read's `windowAhead`: so no read ever stops to refill, and the chain is
// only mask, look-up and shift.
//
// `windowAhead` is checked against that word first, on the bits that this read and the next
// take from it; `window` agrees with it on those, since every read sets both from the same
// bits. So a message whose bytes or position were changed since, or that was never read, is
// read afresh, and every answer is what the data says.
inline int MSG_ReadUInt8(msg_t* msg) {
  const int32_t limit = MSG_ReadLimit(msg);
  if (msg->rawMode) {
    const int32_t at = msg->readPos;
    const int c = at >= 0 && at < limit ? static_cast<int>(MSG_DataByte(msg->data + at)) : 0;
    if (at < MSG_BIT_POSITION_CAP / 8) {
      msg->readPos = at + 1;
      msg->bitPos += 8;
    }
    return msg->readPos > msg->size ? -1 : c;
  }
  constexpr uint32_t INDEX_MASK = (1u << HUFF_TABLE_BITS) - 1;
  // The bits of `windowAhead` that this read's code and the next one's can span: a look-up's
  // entry does not depend on the bits after its code.
  constexpr uint64_t AHEAD_MASK = (uint64_t{1} << (2 * HUFF_LONGEST_CODE)) - 1;
  static_assert(HUFF_TABLE_BITS > HUFF_LONGEST_CODE && 2 * HUFF_LONGEST_CODE <= 64 - 7,
                "a word cut at any bit holds two codes");
  const int32_t pos = msg->bitPos;
  // The word's 8 bytes lie inside the data (a negative position fails the unsigned test).
  const int32_t wholeWords = limit - (MSG_WORD_BYTES - 1);
  const bool inside = static_cast<uint32_t>(pos) < static_cast<uint32_t>(wholeWords > 0 ? wholeWords : 0) * 8u;
  if (inside) [[likely]] {
    const uint64_t fresh = MSG_DataWord(msg->data + (static_cast<uint32_t>(pos) >> 3)) >> (pos & 7);
    uint64_t ahead = msg->windowAhead;
    uint64_t window = msg->window;
    // The compiler must not learn from the test that the carried bits equal the word's, or it
    // would take them from the word (a load that waits for the position) instead of from the
    // bits it already holds: the difference goes through an empty asm. And the rare case must
    // stay a branch, as a conditional move would put the load on the chain as well.
    uint64_t differs = fresh ^ ahead;
    asm("" : "+r"(differs));
    if (differs & AHEAD_MASK) [[unlikely]] {
      window = fresh;
      ahead = fresh;
      asm volatile("" : "+r"(window), "+r"(ahead));
    }
    const uint32_t index = static_cast<uint32_t>(window) & INDEX_MASK;
    // The first code's length, and its byte (the escape leaf's 256 cut to 0, as a byte read
    // keeps of it).
    const uint32_t length = huffFirstLengths.length[index];
    const int c = static_cast<int>(huffStaticTables.decode[index] & 0xFFu);
    msg->window = ahead >> length;
    msg->windowAhead = fresh >> length;
    // The code ends inside the word's bytes, so inside the data.
    msg->bitPos = pos + static_cast<int32_t>(length);
    msg->readPos = (msg->bitPos >> 3) + 1;
    return c;
  }
  // Near or past the end: what the general reader does, with the bits past the data as 0.
  const uint64_t fresh = MSG_BitWindow(msg->data, limit, pos);
  const uint32_t index = static_cast<uint32_t>(fresh) & INDEX_MASK;
  const uint32_t length = huffFirstLengths.length[index];
  const int c = static_cast<int>(huffStaticTables.decode[index] & 0xFFu);
  msg->window = fresh >> length;
  msg->windowAhead = fresh >> length;
  const int32_t end = pos + static_cast<int32_t>(length);
  msg->bitPos = end < MSG_BIT_POSITION_CAP ? end : MSG_BIT_POSITION_CAP;
  msg->readPos = msg->bitPos / 8 + 1;
  return msg->readPos > msg->size ? -1 : c;
}
