// Raw DEFLATE decoding from one memory buffer into another in a single call: bits are taken
// least significant first, Huffman codes are canonical, and every failure is a result code.
// Block data decodes by table while input and output are far from their ends, and bit by
// bit (from each code's counts per length) near them, where every bit read may be the last.
// Nothing is allocated and nothing is printed.
#include "common/lib/inflate.h"

#include <cstring>

#include "common/lib/endian.h"

namespace {

constexpr int MAX_CODE_BITS = 15;
constexpr int MAX_LITERAL_CODES = 286;
constexpr int MAX_DISTANCE_CODES = 30;
constexpr int FIXED_LITERAL_CODES = 288;

// The sentinel Inflate_Decode gives when the input ran out in the middle of a code.
constexpr int DECODE_INPUT_ENDED = -1000;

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
uint32_t Inflate_Bits(rawinflate_t* s, int need) {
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
int Inflate_BuildCode(huffcode_t* h, const short* lengths, int n) {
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
int Inflate_Decode(rawinflate_t* s, const huffcode_t* h) {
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

int Inflate_Stored(rawinflate_t* s) {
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

// Table-driven decoding of block data. A code's first TABLE_BITS stream bits index its table
// (stream bits come least significant first, so the index is the code with its bits
// reversed); codes longer than that continue in a sub-table that the first entry names.
// Entries (32 bits): bits 0-4 the bits this entry consumes, 5-7 its kind, 8-11 extra bits
// of a length or distance, 16-31 the literal, the base value or the sub-table's offset.
enum entrykind_t : uint32_t {
  ENTRY_LITERAL = 0,
  ENTRY_BASE = 1,      // a length or a distance: base value and extra bits
  ENTRY_END = 2,       // end of block
  ENTRY_INVALID = 3,   // no code begins so: the bit-wise decoder reads 15 bits and fails
  ENTRY_LINK = 4,      // continue in the sub-table at the value, indexed by extra-field bits
  ENTRY_BAD_LENGTH = 5,  // a length symbol above 285
};

constexpr int LITERAL_TABLE_BITS = 10;
constexpr int DISTANCE_TABLE_BITS = 8;
// The largest room the tables can need: a sub-table of 2^k entries needs k + 1 codes of a
// complete code, so 288 symbols fill at most 48 sub-tables of 32 and 30 symbols at most 4
// of 128 (an incomplete code has a single symbol).
constexpr int LITERAL_TABLE_ROOM = (1 << LITERAL_TABLE_BITS) + 48 * 32;
constexpr int DISTANCE_TABLE_ROOM = (1 << DISTANCE_TABLE_BITS) + 4 * 128;

constexpr uint32_t Entry(uint32_t kind, uint32_t bits, uint32_t extra, uint32_t value) {
  return bits | kind << 5 | extra << 8 | value << 16;
}
inline uint32_t EntryBits(uint32_t e) { return e & 31; }
inline uint32_t EntryKind(uint32_t e) { return (e >> 5) & 7; }
inline uint32_t EntryExtra(uint32_t e) { return (e >> 8) & 15; }
inline uint32_t EntryValue(uint32_t e) { return e >> 16; }

const uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct fasttable_t {
  int rootBits;
  uint32_t* entries;
};

// What symbol s of a literal/length code (or of a distance code) decodes to, once its code
// of `bits` bits (within its table) has been read.
uint32_t SymbolEntry(bool literals, int s, uint32_t bits) {
  if (!literals) {
    return Entry(ENTRY_BASE, bits, DISTANCE_EXTRA[s], DISTANCE_BASE[s]);
  }
  if (s < 256) {
    return Entry(ENTRY_LITERAL, bits, 0, static_cast<uint32_t>(s));
  }
  if (s == 256) {
    return Entry(ENTRY_END, bits, 0, 0);
  }
  if (s - 257 >= 29) {
    return Entry(ENTRY_BAD_LENGTH, bits, 0, 0);
  }
  return Entry(ENTRY_BASE, bits, LENGTH_EXTRA[s - 257], LENGTH_BASE[s - 257]);
}

uint32_t ReverseBits(uint32_t code, int length) {
  uint32_t reversed = 0;
  for (int i = 0; i < length; i++) {
    reversed = reversed << 1 | ((code >> i) & 1);
  }
  return reversed;
}

// Fills the table from the code lengths of n symbols, which Inflate_BuildCode has already
// accepted (complete, or a single code, or none). False when the table would not fit its
// room, which no accepted code reaches; the bit-wise decoder then does the block.
bool Inflate_BuildTable(fasttable_t* table, const short* lengths, int n, bool literals, int room) {
  const int root = table->rootBits;
  const uint32_t rootSize = 1u << root;
  uint32_t* entries = table->entries;
  short count[MAX_CODE_BITS + 1] = {};
  for (int s = 0; s < n; s++) {
    count[lengths[s]]++;
  }
  uint32_t next[MAX_CODE_BITS + 2];
  uint32_t code = 0;
  count[0] = 0;
  for (int len = 1; len <= MAX_CODE_BITS; len++) {
    code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
    next[len] = code;
  }
  // The longest code under each root prefix decides the size of that prefix's sub-table.
  uint8_t longest[1 << LITERAL_TABLE_BITS] = {};
  uint32_t codes[FIXED_LITERAL_CODES];
  for (int s = 0; s < n; s++) {
    const int len = lengths[s];
    if (!len) {
      continue;
    }
    codes[s] = ReverseBits(next[len]++, len);
    if (len > root) {
      uint8_t& l = longest[codes[s] & (rootSize - 1)];
      l = static_cast<uint8_t>(len > l ? len : l);
    }
  }
  const uint32_t invalid = Entry(ENTRY_INVALID, 0, 0, 0);
  for (uint32_t i = 0; i < rootSize; i++) {
    entries[i] = invalid;
  }
  uint32_t used = rootSize;
  for (uint32_t prefix = 0; prefix < rootSize; prefix++) {
    if (!longest[prefix]) {
      continue;
    }
    const uint32_t subBits = longest[prefix] - static_cast<uint32_t>(root);
    if (used + (1u << subBits) > static_cast<uint32_t>(room)) {
      return false;
    }
    entries[prefix] = Entry(ENTRY_LINK, static_cast<uint32_t>(root), subBits, used);
    for (uint32_t i = 0; i < 1u << subBits; i++) {
      entries[used + i] = invalid;
    }
    used += 1u << subBits;
  }
  for (int s = 0; s < n; s++) {
    const int len = lengths[s];
    if (!len) {
      continue;
    }
    if (len <= root) {
      const uint32_t e = SymbolEntry(literals, s, static_cast<uint32_t>(len));
      for (uint32_t i = codes[s]; i < rootSize; i += 1u << len) {
        entries[i] = e;
      }
      continue;
    }
    const uint32_t link = entries[codes[s] & (rootSize - 1)];
    uint32_t* sub = entries + EntryValue(link);
    const int subLen = len - root;
    const uint32_t e = SymbolEntry(literals, s, static_cast<uint32_t>(subLen));
    for (uint32_t i = codes[s] >> root; i < 1u << EntryExtra(link); i += 1u << subLen) {
      sub[i] = e;
    }
  }
  return true;
}

// The stream's position as a 64-bit window: bits holds `count` unread bits (and more above
// them that are the same stream bits), the bytes before `in` have been taken into it.
struct bitwindow_t {
  uint64_t bits;
  unsigned count;
  size_t in;
};

// While 16 input bytes and room for the longest match remain, no step can run out of input
// or output, so these blocks' symbols decode here, a table look-up per code. The bit-wise
// state (whole bytes taken, fewer than 8 bits held) is rebuilt on the way out, so either
// decoder can go on where the other stopped.
constexpr size_t FAST_INPUT_MARGIN = 16;
constexpr size_t MAX_MATCH = 258;

enum : int { FAST_STOPPED = 1000 };

template <bool WRITE>
int Inflate_FastCodes(rawinflate_t* s, const fasttable_t* lit, const fasttable_t* dist) {
  const uint8_t* const in = s->in;
  uint8_t* const out = s->out;
  bitwindow_t w = {s->bitBuffer, static_cast<unsigned>(s->bitCount), s->inCount};
  size_t outCount = s->outCount;
  const uint64_t litMask = (uint64_t{1} << lit->rootBits) - 1;
  const uint64_t distMask = (uint64_t{1} << dist->rootBits) - 1;
  int result = FAST_STOPPED;

  const auto take = [&w](unsigned n) {
    w.bits >>= n;
    w.count -= n;
  };
  // The entry of the code at the window's front; a sub-table's root bits are taken.
  const auto decode = [&w, &take](const fasttable_t* t, uint64_t mask, unsigned* spent) {
    uint32_t e = t->entries[w.bits & mask];
    *spent = 0;
    if (EntryKind(e) == ENTRY_LINK) {
      take(EntryBits(e));
      *spent = EntryBits(e);
      e = t->entries[EntryValue(e) + (w.bits & ((uint64_t{1} << EntryExtra(e)) - 1))];
    }
    return e;
  };

  while (s->inSize - w.in >= FAST_INPUT_MARGIN && (!WRITE || s->outSize - outCount >= MAX_MATCH)) {
    w.bits |= LE_Read64(in + w.in) << w.count;
    w.in += (63 - w.count) >> 3;
    w.count |= 56;

    unsigned spent;
    uint32_t e = decode(lit, litMask, &spent);
    const uint32_t kind = EntryKind(e);
    if (kind == ENTRY_LITERAL) {
      take(EntryBits(e));
      if (WRITE) {
        out[outCount] = static_cast<uint8_t>(EntryValue(e));
      }
      outCount++;
      continue;
    }
    if (kind != ENTRY_BASE) {
      if (kind == ENTRY_END) {
        take(EntryBits(e));
        result = INFLATE_OK;
      } else if (kind == ENTRY_BAD_LENGTH) {
        take(EntryBits(e));
        result = INFLATE_BAD_SYMBOL;
      } else {
        take(MAX_CODE_BITS - spent);
        result = INFLATE_BAD_SYMBOL;
      }
      break;
    }
    take(EntryBits(e));
    const size_t length = EntryValue(e) + (w.bits & ((uint64_t{1} << EntryExtra(e)) - 1));
    take(EntryExtra(e));

    e = decode(dist, distMask, &spent);
    if (EntryKind(e) != ENTRY_BASE) {
      take(MAX_CODE_BITS - spent);
      result = INFLATE_BAD_SYMBOL;
      break;
    }
    take(EntryBits(e));
    const size_t distance = EntryValue(e) + (w.bits & ((uint64_t{1} << EntryExtra(e)) - 1));
    take(EntryExtra(e));
    if (distance > outCount) {
      result = INFLATE_DISTANCE_TOO_FAR;
      break;
    }
    if (WRITE) {
      uint8_t* to = out + outCount;
      const uint8_t* from = to - distance;
      if (distance >= 8 && length >= 8) {
        // Eight bytes at a time: every byte read lies at least eight before its copy, so it
        // is final by then; the last step ends exactly at the match's end, rewriting a few
        // bytes with the values they already hold.
        size_t i = 0;
        for (; i + 8 <= length; i += 8) {
          memcpy(to + i, from + i, 8);
        }
        if (i < length) {
          memcpy(to + length - 8, from + length - 8, 8);
        }
      } else if (distance == 1) {
        memset(to, from[0], length);
      } else {
        // A distance shorter than the length repeats what was just written.
        for (size_t i = 0; i < length; i++) {
          to[i] = from[i];
        }
      }
    }
    outCount += length;
  }

  // Whole bytes not used yet go back to the input.
  s->inCount = w.in - (w.count >> 3);
  s->bitCount = static_cast<int>(w.count & 7);
  s->bitBuffer = static_cast<uint32_t>(w.bits & ((1u << (w.count & 7)) - 1));
  s->outCount = outCount;
  return result;
}

// The block data: literals, the end code, and length/distance pairs; by table while that is
// safe (lit is null when the tables could not be built), otherwise one symbol bit by bit.
int Inflate_Codes(rawinflate_t* s, const huffcode_t* lencode, const huffcode_t* distcode, const fasttable_t* lit,
                  const fasttable_t* dist) {
  for (;;) {
    if (lit) {
      const int fast = s->out ? Inflate_FastCodes<true>(s, lit, dist) : Inflate_FastCodes<false>(s, lit, dist);
      if (fast != FAST_STOPPED) {
        return fast;
      }
    }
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
    const size_t length = LENGTH_BASE[symbol] + Inflate_Bits(s, LENGTH_EXTRA[symbol]);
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
    const size_t distance = DISTANCE_BASE[distSymbol] + Inflate_Bits(s, DISTANCE_EXTRA[distSymbol]);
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
  uint32_t literalEntries[LITERAL_TABLE_ROOM];
  uint32_t distanceEntries[DISTANCE_TABLE_ROOM];
  fasttable_t literalTable;
  fasttable_t distanceTable;
  bool tables;
};

// Built in place on first use: the records point into their own arrays.
const fixedcodes_t& FixedCodes() {
  static const fixedcodes_t* codes = [] {
    static fixedcodes_t c{};
    c.literals.symbol = c.literalSymbols;
    c.distances.symbol = c.distanceSymbols;
    short lengths[FIXED_LITERAL_CODES];
    int symbol = 0;
    for (; symbol < 144; symbol++) lengths[symbol] = 8;
    for (; symbol < 256; symbol++) lengths[symbol] = 9;
    for (; symbol < 280; symbol++) lengths[symbol] = 7;
    for (; symbol < FIXED_LITERAL_CODES; symbol++) lengths[symbol] = 8;
    Inflate_BuildCode(&c.literals, lengths, FIXED_LITERAL_CODES);
    c.literalTable = {LITERAL_TABLE_BITS, c.literalEntries};
    c.tables = Inflate_BuildTable(&c.literalTable, lengths, FIXED_LITERAL_CODES, true, LITERAL_TABLE_ROOM);
    for (symbol = 0; symbol < MAX_DISTANCE_CODES; symbol++) lengths[symbol] = 5;
    Inflate_BuildCode(&c.distances, lengths, MAX_DISTANCE_CODES);
    c.distanceTable = {DISTANCE_TABLE_BITS, c.distanceEntries};
    c.tables = Inflate_BuildTable(&c.distanceTable, lengths, MAX_DISTANCE_CODES, false, DISTANCE_TABLE_ROOM) && c.tables;
    return &c;
  }();
  return *codes;
}

int Inflate_Fixed(rawinflate_t* s) {
  const fixedcodes_t& codes = FixedCodes();
  return Inflate_Codes(s, &codes.literals, &codes.distances, codes.tables ? &codes.literalTable : nullptr,
                       &codes.distanceTable);
}

int Inflate_Dynamic(rawinflate_t* s) {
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
  uint32_t literalEntries[LITERAL_TABLE_ROOM];
  uint32_t distanceEntries[DISTANCE_TABLE_ROOM];
  fasttable_t literalTable = {LITERAL_TABLE_BITS, literalEntries};
  fasttable_t distanceTable = {DISTANCE_TABLE_BITS, distanceEntries};
  const bool tables = Inflate_BuildTable(&literalTable, lengths, nlen, true, LITERAL_TABLE_ROOM) &&
                      Inflate_BuildTable(&distanceTable, lengths + nlen, ndist, false, DISTANCE_TABLE_ROOM);
  return Inflate_Codes(s, &lencode, &distcode, tables ? &literalTable : nullptr, &distanceTable);
}

}  // namespace

int Com_InflateRaw(uint8_t* out, size_t* outSize, const uint8_t* in, size_t* inSize) {
  rawinflate_t s{};
  s.out = out;
  s.outSize = out ? *outSize : 0;
  s.in = in;
  s.inSize = in ? *inSize : 0;

  int result;
  int last;
  do {
    last = static_cast<int>(Inflate_Bits(&s, 1));
    const uint32_t type = Inflate_Bits(&s, 2);
    if (s.inputEnded) {
      result = INFLATE_INPUT_ENDED;
      break;
    }
    if (type == 0) {
      result = Inflate_Stored(&s);
    } else if (type == 1) {
      result = Inflate_Fixed(&s);
    } else if (type == 2) {
      result = Inflate_Dynamic(&s);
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
