// Little-endian loads and stores. Every multi-byte field of the engine's files and packets
// (levels, bytecode files, zip records, the journal, channel headers, digest blocks) is
// little-endian whatever the machine's own order, and goes through these. Byte by byte, so
// unaligned fields are fine; compilers make each one a single move on x86-64.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint16_t LE_Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t LE_Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Eight bytes as one word, for the bit readers that take a word of a stream at a time.
inline uint64_t LE_Read64(const uint8_t* p) {
  uint64_t word;
  memcpy(&word, p, sizeof(word));
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

inline int32_t LE_ReadInt32(const uint8_t* p) { return static_cast<int32_t>(LE_Read32(p)); }

inline float LE_ReadFloat(const uint8_t* p) {
  const uint32_t bits = LE_Read32(p);
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

inline void LE_Write32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}
