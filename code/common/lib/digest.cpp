// MD4 and MD5 exactly as published; only the 32-bit fold of MD4 is the engine's own.
#include "common/lib/digest.h"

#include <cstring>

#include "common/lib/endian.h"

namespace {

// The count n has to stay within 1 to 31, because 0 would shift right by the full 32 bits, which
// is undefined; the callers here pass 3 to 23.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Both digests pad the same way: 0x80, zeros to 56 mod 64, the bit count as 64-bit LE.
template <class Transform>
void PadAndFinish(uint8_t* block, uint64_t bytes, Transform&& transform) {
  // The remainder is 0 to 63, so the block always has room for the 0x80 byte. Whole blocks must
  // already have been transformed, with the leftover bytes at the front of block.
  size_t used = static_cast<size_t>(bytes % 64);
  block[used++] = 0x80;
  // The count needs the last eight bytes. A 55-byte tail becomes 56 with the marker and still fits
  // in one block; a 56-byte tail becomes 57, so this block is zero-filled and the count goes into
  // a second one.
  if (used > 56) {
    memset(block + used, 0, 64 - used);
    transform(block);
    used = 0;
  }
  memset(block + used, 0, 56 - used);
  const uint64_t bits = bytes * 8;
  for (int i = 0; i < 8; i++) {
    block[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  transform(block);
}

// One MD4 step: a = (a + f(b, c, d) + x + k) <<< s, with the registers rotating by name.
template <class Mix>
inline void Md4Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t k, int s, Mix mix) {
  a = Rotl(a + mix(b, c, d) + x + k, s);
}

void Md4Transform(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) {
    x[i] = LE_Read32(block + 4 * i);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  const auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  const auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  const auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  for (int i = 0; i < 16; i += 4) {
    // Each step updates one register, and after four steps the names line up again, so nothing has
    // to be moved between steps.
    Md4Step(a, b, c, d, x[i + 0], 0, 3, f);
    Md4Step(d, a, b, c, x[i + 1], 0, 7, f);
    Md4Step(c, d, a, b, x[i + 2], 0, 11, f);
    Md4Step(b, c, d, a, x[i + 3], 0, 19, f);
  }
  for (int i = 0; i < 4; i++) {
    // This round reads the words by column: 0, 4, 8, 12, then 1, 5, 9, 13, and so on.
    Md4Step(a, b, c, d, x[i + 0], 0x5A827999u, 3, g);
    Md4Step(d, a, b, c, x[i + 4], 0x5A827999u, 5, g);
    Md4Step(c, d, a, b, x[i + 8], 0x5A827999u, 9, g);
    Md4Step(b, c, d, a, x[i + 12], 0x5A827999u, 13, g);
  }
  // With the offsets 0, 8, 4, 12 below, the words are read as 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5,
  // 13, 3, 11, 7, 15.
  static const int round3Order[4] = {0, 2, 1, 3};
  for (int j : round3Order) {
    Md4Step(a, b, c, d, x[j + 0], 0x6ED9EBA1u, 3, h);
    Md4Step(d, a, b, c, x[j + 8], 0x6ED9EBA1u, 9, h);
    Md4Step(c, d, a, b, x[j + 4], 0x6ED9EBA1u, 11, h);
    Md4Step(b, c, d, a, x[j + 12], 0x6ED9EBA1u, 15, h);
  }
  // The block's result is added to the incoming state modulo 2^32, which chains each block to
  // those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

constexpr uint32_t MD5_SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int MD5_SHIFTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Md5Transform(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) {
    x[i] = LE_Read32(block + 4 * i);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    const int round = i / 16;
    uint32_t mix;
    int k;
    switch (round) {
      case 0: mix = (b & c) | (~b & d); k = i; break;
      // The multipliers 5, 3 and 7 are odd, so each round uses all sixteen words once. Here i =
      // 16, 17, 18 gives words 1, 6, 11.
      case 1: mix = (d & b) | (~d & c); k = (5 * i + 1) % 16; break;
      case 2: mix = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: mix = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    // This must be computed before the registers shift below, as it needs the old a and the mix of
    // the old b, c and d.
    const uint32_t rotated = Rotl(a + mix + MD5_SINES[i] + x[k], MD5_SHIFTS[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Com_Md4Digest(const void* data, size_t length, uint8_t digest[16]) {
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Whole blocks are hashed straight from the caller's memory; only the tail of 0 to 63 bytes is
  // copied, since padding writes into its block.
  size_t whole = length - length % 64;
  for (size_t i = 0; i < whole; i += 64) {
    Md4Transform(state, bytes + i);
  }
  uint8_t block[64];
  memcpy(block, bytes + whole, length - whole);
  // The full length is passed, not the tail's: its remainder gives the fill level, and the bit
  // count must cover the whole message.
  PadAndFinish(block, length, [&](const uint8_t* b) { Md4Transform(state, b); });
  for (int i = 0; i < 4; i++) {
    LE_Write32(digest + 4 * i, state[i]);
  }
}

int32_t Com_Md4Checksum(const void* data, size_t length) {
  uint8_t digest[16];
  Com_Md4Digest(data, length, digest);
  const uint32_t folded = LE_Read32(digest) ^ LE_Read32(digest + 4) ^ LE_Read32(digest + 8) ^ LE_Read32(digest + 12);
  return static_cast<int32_t>(folded);
}

void MD5_Init(md5context_t* context) {
  // The block needs no clearing, because only bytes that MD5_Update or the padding has written are
  // read.
  context->state[0] = 0x67452301u;
  context->state[1] = 0xefcdab89u;
  context->state[2] = 0x98badcfeu;
  context->state[3] = 0x10325476u;
  context->bytes = 0;
}

void MD5_Update(md5context_t* context, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The fill level of block is not stored but derived from the byte total, so it must be read
  // before the total grows.
  size_t used = static_cast<size_t>(context->bytes % 64);
  context->bytes += length;
  while (length > 0) {
    // With 60 bytes held and 10 arriving, the first pass takes 4 and transforms the block, and the
    // second stores the other 6.
    const size_t take = length < 64 - used ? length : 64 - used;
    memcpy(context->block + used, bytes, take);
    used += take;
    bytes += take;
    length -= take;
    // A full block is transformed at once, so at most 63 bytes wait between calls, as the padding
    // requires.
    if (used == 64) {
      Md5Transform(context->state, context->block);
      used = 0;
    }
  }
}

void MD5_Final(md5context_t* context, uint8_t digest[16]) {
  // Padding overwrites the block and advances the state, so the context needs MD5_Init before it
  // can serve another message.
  PadAndFinish(context->block, context->bytes, [&](const uint8_t* b) { Md5Transform(context->state, b); });
  for (int i = 0; i < 4; i++) {
    LE_Write32(digest + 4 * i, context->state[i]);
  }
}
