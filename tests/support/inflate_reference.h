// A raw DEFLATE decoder that takes one bit per step and copies matches one byte at a time:
// slow, plainly written, and the yardstick that the engine's table-driven decoder must match
// in every result code, every reported size and every output byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/lib/inflate.h"

namespace reference {

namespace detail {

inline constexpr int MAX_CODE_BITS = 15;
inline constexpr int MAX_LITERAL_CODES = 286;
inline constexpr int MAX_DISTANCE_CODES = 30;
inline constexpr int FIXED_LITERAL_CODES = 288;

// The sentinel Inflate_Decode gives when the input ran out in the middle of a code.
inline constexpr int DECODE_INPUT_ENDED = -1000;

struct rawinflate_t {
  uint8_t* out;  // null while measuring
  size_t outSize;
  size_t outCount;
  const uint8_t* in;
  size_t inSize;
  size_t inCount;
  uint32_t bitBuffer;
  int bitCount;
  // Set when a bit was asked for past the end of the input; the decode then ends with
  // INFLATE_INPUT_ENDED at the next check.
  bool inputEnded;
};

// A canonical Huffman code: how many codes each bit length has, and the symbols ordered
// by length and then by value.
struct huffcode_t {
  short count[MAX_CODE_BITS + 1];
  short* symbol;
};

// Takes need (at most 16) bits.
inline uint32_t Inflate_Bits(rawinflate_t* s, int need) {
  uint32_t value = s->bitBuffer;
  while (s->bitCount < need) {
    if (s->inCount == s->inSize) {
      s->inputEnded = true;
      return 0;
    }
    value |= static_cast<uint32_t>(s->in[s->inCount++]) << s->bitCount;
    s->bitCount += 8;
  }
  s->bitBuffer = value >> need;
  s->bitCount -= need;
  return value & ((1u << need) - 1);
}

// Builds the code from the bit lengths of n symbols. The result is the number of codes
// left unused (0 for a complete code, also for an empty one) or negative when the
// lengths over-subscribe the code space.
inline int Inflate_BuildCode(huffcode_t* h, const short* lengths, int n) {
  for (int len = 0; len <= MAX_CODE_BITS; len++) {
    h->count[len] = 0;
  }
  for (int symbol = 0; symbol < n; symbol++) {
    h->count[lengths[symbol]]++;
  }
  if (h->count[0] == n) {
    return 0;
  }
  int left = 1;
  for (int len = 1; len <= MAX_CODE_BITS; len++) {
    left <<= 1;
    left -= h->count[len];
    if (left < 0) {
      return left;
    }
  }
  short offsets[MAX_CODE_BITS + 1];
  offsets[1] = 0;
  for (int len = 1; len < MAX_CODE_BITS; len++) {
    offsets[len + 1] = static_cast<short>(offsets[len] + h->count[len]);
  }
  for (int symbol = 0; symbol < n; symbol++) {
    if (lengths[symbol] != 0) {
      h->symbol[offsets[lengths[symbol]]++] = static_cast<short>(symbol);
    }
  }
  return left;
}

// Reads one code, most significant code bit first, and gives its symbol.
inline int Inflate_Decode(rawinflate_t* s, const huffcode_t* h) {
  int code = 0;
  int first = 0;
  int index = 0;
  uint32_t bits = s->bitBuffer;
  int left = s->bitCount;
  for (int len = 1; len <= MAX_CODE_BITS; len++) {
    if (left == 0) {
      if (s->inCount == s->inSize) {
        s->inputEnded = true;
        return DECODE_INPUT_ENDED;
      }
      bits = s->in[s->inCount++];
      left = 8;
    }
    code |= static_cast<int>(bits & 1);
    bits >>= 1;
    left--;
    const int count = h->count[len];
    if (code - count < first) {
      s->bitBuffer = bits;
      s->bitCount = left;
      return h->symbol[index + (code - first)];
    }
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  s->bitBuffer = bits;
  s->bitCount = left;
  return INFLATE_BAD_SYMBOL;
}

inline int Inflate_Stored(rawinflate_t* s) {
  // A stored block starts on a byte boundary: the rest of the current byte is padding.
  s->bitBuffer = 0;
  s->bitCount = 0;
  if (s->inSize - s->inCount < 4) {
    return INFLATE_INPUT_ENDED;
  }
  const uint8_t* p = s->in + s->inCount;
  const unsigned len = p[0] | p[1] << 8;
  const unsigned nlen = p[2] | p[3] << 8;
  s->inCount += 4;
  if (len != (~nlen & 0xFFFF)) {
    return INFLATE_BAD_STORED_LENGTH;
  }
  if (s->inSize - s->inCount < len) {
    return INFLATE_INPUT_ENDED;
  }
  if (s->out) {
    if (s->outSize - s->outCount < len) {
      return INFLATE_OUTPUT_FULL;
    }
    memcpy(s->out + s->outCount, s->in + s->inCount, len);
  }
  s->outCount += len;
  s->inCount += len;
  return INFLATE_OK;
}

// The block data: literals, the end code, and length/distance pairs.
inline int Inflate_Codes(rawinflate_t* s, const huffcode_t* lencode, const huffcode_t* distcode) {
  static const short lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const short lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const short distanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const short distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  for (;;) {
    int symbol = Inflate_Decode(s, lencode);
    if (symbol == DECODE_INPUT_ENDED) {
      return INFLATE_INPUT_ENDED;
    }
    if (symbol < 0) {
      return symbol;
    }
    if (symbol < 256) {
      if (s->out) {
        if (s->outCount == s->outSize) {
          return INFLATE_OUTPUT_FULL;
        }
        s->out[s->outCount] = static_cast<uint8_t>(symbol);
      }
      s->outCount++;
      continue;
    }
    if (symbol == 256) {
      return INFLATE_OK;
    }
    symbol -= 257;
    if (symbol >= 29) {
      return INFLATE_BAD_SYMBOL;
    }
    const size_t length = lengthBase[symbol] + Inflate_Bits(s, lengthExtra[symbol]);
    const int distSymbol = Inflate_Decode(s, distcode);
    if (distSymbol == DECODE_INPUT_ENDED || s->inputEnded) {
      return INFLATE_INPUT_ENDED;
    }
    if (distSymbol < 0) {
      return distSymbol;
    }
    if (distSymbol >= MAX_DISTANCE_CODES) {
      return INFLATE_BAD_SYMBOL;
    }
    const size_t distance = distanceBase[distSymbol] + Inflate_Bits(s, distanceExtra[distSymbol]);
    if (s->inputEnded) {
      return INFLATE_INPUT_ENDED;
    }
    if (distance > s->outCount) {
      return INFLATE_DISTANCE_TOO_FAR;
    }
    if (s->out) {
      if (s->outSize - s->outCount < length) {
        return INFLATE_OUTPUT_FULL;
      }
      // Byte by byte on purpose: a distance shorter than the length repeats what was
      // just written.
      uint8_t* to = s->out + s->outCount;
      const uint8_t* from = to - distance;
      for (size_t i = 0; i < length; i++) {
        to[i] = from[i];
      }
    }
    s->outCount += length;
  }
}

struct fixedcodes_t {
  short literalSymbols[FIXED_LITERAL_CODES];
  short distanceSymbols[MAX_DISTANCE_CODES];
  huffcode_t literals;
  huffcode_t distances;
};

inline const fixedcodes_t& FixedCodes() {
  static const fixedcodes_t codes = [] {
    fixedcodes_t c{};
    c.literals.symbol = c.literalSymbols;
    c.distances.symbol = c.distanceSymbols;
    short lengths[FIXED_LITERAL_CODES];
    int symbol = 0;
    for (; symbol < 144; symbol++) lengths[symbol] = 8;
    for (; symbol < 256; symbol++) lengths[symbol] = 9;
    for (; symbol < 280; symbol++) lengths[symbol] = 7;
    for (; symbol < FIXED_LITERAL_CODES; symbol++) lengths[symbol] = 8;
    Inflate_BuildCode(&c.literals, lengths, FIXED_LITERAL_CODES);
    for (symbol = 0; symbol < MAX_DISTANCE_CODES; symbol++) lengths[symbol] = 5;
    Inflate_BuildCode(&c.distances, lengths, MAX_DISTANCE_CODES);
    return c;
  }();
  return codes;
}

inline int Inflate_Fixed(rawinflate_t* s) {
  const fixedcodes_t& codes = FixedCodes();
  return Inflate_Codes(s, &codes.literals, &codes.distances);
}

inline int Inflate_Dynamic(rawinflate_t* s) {
  static const short order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  short lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
  short literalSymbols[MAX_LITERAL_CODES];
  short distanceSymbols[MAX_DISTANCE_CODES];
  huffcode_t lencode{{}, literalSymbols};
  huffcode_t distcode{{}, distanceSymbols};

  const int nlen = static_cast<int>(Inflate_Bits(s, 5)) + 257;
  const int ndist = static_cast<int>(Inflate_Bits(s, 5)) + 1;
  const int ncode = static_cast<int>(Inflate_Bits(s, 4)) + 4;
  if (s->inputEnded) {
    return INFLATE_INPUT_ENDED;
  }
  if (nlen > MAX_LITERAL_CODES || ndist > MAX_DISTANCE_CODES) {
    return INFLATE_TOO_MANY_CODES;
  }

  int index = 0;
  for (; index < ncode; index++) {
    lengths[order[index]] = static_cast<short>(Inflate_Bits(s, 3));
  }
  for (; index < 19; index++) {
    lengths[order[index]] = 0;
  }
  if (s->inputEnded) {
    return INFLATE_INPUT_ENDED;
  }
  // The code-length code reuses the literal table's symbol room (19 symbols).
  if (Inflate_BuildCode(&lencode, lengths, 19) != 0) {
    return INFLATE_BAD_CODE_LENGTH_CODE;
  }

  index = 0;
  while (index < nlen + ndist) {
    int symbol = Inflate_Decode(s, &lencode);
    if (symbol == DECODE_INPUT_ENDED) {
      return INFLATE_INPUT_ENDED;
    }
    if (symbol < 0) {
      return symbol;
    }
    if (symbol < 16) {
      lengths[index++] = static_cast<short>(symbol);
      continue;
    }
    short repeated = 0;
    int times;
    if (symbol == 16) {
      if (index == 0) {
        return INFLATE_REPEAT_WITHOUT_LENGTH;
      }
      repeated = lengths[index - 1];
      times = 3 + static_cast<int>(Inflate_Bits(s, 2));
    } else if (symbol == 17) {
      times = 3 + static_cast<int>(Inflate_Bits(s, 3));
    } else {
      times = 11 + static_cast<int>(Inflate_Bits(s, 7));
    }
    if (s->inputEnded) {
      return INFLATE_INPUT_ENDED;
    }
    if (index + times > nlen + ndist) {
      return INFLATE_REPEAT_TOO_LONG;
    }
    while (times--) {
      lengths[index++] = repeated;
    }
  }

  // A code may stay incomplete only when it has a single code (one distance, say).
  int left = Inflate_BuildCode(&lencode, lengths, nlen);
  if (left < 0 || (left > 0 && nlen - lencode.count[0] != 1)) {
    return INFLATE_BAD_LITERAL_LENGTHS;
  }
  left = Inflate_BuildCode(&distcode, lengths + nlen, ndist);
  if (left < 0 || (left > 0 && ndist - distcode.count[0] != 1)) {
    return INFLATE_BAD_DISTANCE_LENGTHS;
  }
  return Inflate_Codes(s, &lencode, &distcode);
}

}  // namespace detail

inline int InflateRaw(uint8_t* out, size_t* outSize, const uint8_t* in, size_t* inSize) {
  detail::rawinflate_t s{};
  s.out = out;
  s.outSize = out ? *outSize : 0;
  s.in = in;
  s.inSize = in ? *inSize : 0;

  int result;
  int last;
  do {
    last = static_cast<int>(detail::Inflate_Bits(&s, 1));
    const uint32_t type = detail::Inflate_Bits(&s, 2);
    if (s.inputEnded) {
      result = INFLATE_INPUT_ENDED;
      break;
    }
    if (type == 0) {
      result = detail::Inflate_Stored(&s);
    } else if (type == 1) {
      result = detail::Inflate_Fixed(&s);
    } else if (type == 2) {
      result = detail::Inflate_Dynamic(&s);
    } else {
      result = INFLATE_BAD_BLOCK_TYPE;
    }
    if (s.inputEnded) {
      result = INFLATE_INPUT_ENDED;
    }
  } while (!last && result == INFLATE_OK);

  if (result <= 0) {
    *outSize = s.outCount;
    *inSize = s.inCount;
  }
  return result;
}

}  // namespace reference
