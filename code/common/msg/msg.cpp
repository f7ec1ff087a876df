// Message buffers and their bit coding. Every byte read comes from a stranger: reads never
// look past the received data (those bits read as 0), and writes never go past maxsize.
// Whole bytes in bit mode go through the static Huffman code by its per-symbol tables,
// which give exactly what walking the primed trees gives.
#include "common/msg/msg.h"

#include <bit>
#include <cstring>

#include "common/error.h"
#include "common/msg/huffman.h"
#include "common/print.h"

namespace {

constexpr uint32_t TABLE_MASK = (1u << HUFF_TABLE_BITS) - 1;

inline void StoreWord(uint8_t* p, uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  memcpy(p, &word, sizeof(word));
}

inline void StoreLow32(uint8_t* p, uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) {
    value = __builtin_bswap32(value);
  }
  memcpy(p, &value, sizeof(value));
}

// Bits go in at pos: the first byte is ORed into unless pos starts it, and every later byte
// is started afresh, including the one that will hold the next free bit, so that a message
// never carries a stale byte of an earlier one. Bytes past that one but inside maxsize may
// be zeroed too; they are not part of the message.
inline void StoreBits(uint8_t* data, int32_t maxsize, int32_t pos, uint64_t bits, int count) {
  uint8_t* out = data + (pos >> 3);
  const int shift = pos & 7;
  const uint64_t word = (shift ? out[0] : 0) | bits << shift;
  if ((pos >> 3) + MSG_WORD_BYTES <= maxsize) {
    StoreWord(out, word);
    return;
  }
  for (int i = 0; i <= (shift + count) >> 3; i++) {
    out[i] = static_cast<uint8_t>(word >> (8 * i));
  }
}

inline uint32_t LowMask(int width) {
  const int w = width < 0 ? -width : width;
  return w >= 32 ? ~0u : (1u << w) - 1;
}

inline void Overflow(msg_t* msg) { msg->hasOverflowed = 1; }

void WriteRaw(msg_t* msg, uint32_t value, int w) {
  if (w != 8 && w != 16 && w != 32) {
    Com_RaiseError(ERRC_DROP, "MSG_WriteBits: can't write %i bits in raw mode", w);
  }
  for (int i = 0; i < w / 8; i++) {
    msg->data[msg->size + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  msg->size += w / 8;
  msg->bitPos += w;
}

inline void WriteCoded(msg_t* msg, uint32_t value, int w) {
  const huffstatictables_t& t = huffStaticTables;
  const int rawBits = w & 7;
  uint64_t bits = value & ((1u << rawBits) - 1);
  int count = rawBits;
  for (int shift = rawBits; shift < w; shift += 8) {
    const uint32_t symbol = (value >> shift) & 0xFF;
    bits |= static_cast<uint64_t>(t.code[symbol]) << count;
    count += t.length[symbol];
  }
  // A 32-bit value can code to 44 bits, more than the 4 bytes the room test promises; and
  // the byte holding the next free bit must lie inside the buffer, as size counts it.
  if (msg->bitPos < 0 || static_cast<int64_t>(msg->bitPos) + count >= static_cast<int64_t>(msg->maxsize) * 8) {
    Overflow(msg);
    return;
  }
  StoreBits(msg->data, msg->maxsize, msg->bitPos, bits, count);
  msg->bitPos += count;
  msg->size = msg->bitPos / 8 + 1;
}

uint32_t ReadRaw(msg_t* msg, int w) {
  if (w != 8 && w != 16 && w != 32) {
    Com_RaiseError(ERRC_DROP, "can't read %d bits\n", w);
  }
  const int32_t limit = MSG_ReadLimit(msg);
  uint32_t value = 0;
  for (int i = 0; i < w / 8; i++) {
    const int64_t at = static_cast<int64_t>(msg->readPos) + i;
    if (at >= 0 && at < limit) {
      value |= static_cast<uint32_t>(msg->data[at]) << (8 * i);
    }
  }
  if (msg->readPos < MSG_BIT_POSITION_CAP / 8) {
    msg->readPos += w / 8;
    msg->bitPos += w;
  }
  return value;
}

// Coded bytes decode by table. The static tree's escape leaf, which only a stranger's bits
// reach, gives 256: its ninth bit lands in the next byte's place, as the tree walk's result
// would, and the value is then cut to its width.
inline uint32_t ReadCoded(msg_t* msg, int w) {
  int32_t pos = msg->bitPos;
  uint64_t window = MSG_BitWindow(msg->data, MSG_ReadLimit(msg), pos);
  const int rawBits = w & 7;
  uint32_t value = static_cast<uint32_t>(window) & ((1u << rawBits) - 1);
  window >>= rawBits;
  pos += rawBits;
  for (int shift = rawBits; shift < w; shift += 8) {
    const uint16_t entry = huffStaticTables.decode[window & TABLE_MASK];
    const int length = entry >> HUFF_LENGTH_SHIFT;
    value |= static_cast<uint32_t>(entry & HUFF_SYMBOL_MASK) << shift;
    window >>= length;
    pos += length;
  }
  value &= LowMask(w);
  msg->bitPos = pos < MSG_BIT_POSITION_CAP ? pos : MSG_BIT_POSITION_CAP;
  msg->readPos = msg->bitPos / 8 + 1;
  return value;
}

// The bit writer and reader, inlined into the typed operations so that a constant width
// folds away and the positions stay in registers.
[[gnu::always_inline]] inline void WriteBits(msg_t* msg, int value, int width) {
  if (msg->hasOverflowed || msg->size < 0 || msg->maxsize - msg->size < 4) {
    Overflow(msg);
    return;
  }
  if (width == 0 || width < -31 || width > 32) {
    Com_RaiseError(ERRC_DROP, "MSG_WriteBits: bad bits %i", width);
  }
  const int w = width < 0 ? -width : width;
  const uint32_t v = static_cast<uint32_t>(value) & LowMask(w);
  if (msg->rawMode) {
    WriteRaw(msg, v, w);
  } else {
    WriteCoded(msg, v, w);
  }
}

[[gnu::always_inline]] inline uint32_t ReadBits(msg_t* msg, int width) {
  const int w = width < 0 ? -width : width;
  if (w == 0 || w > 32) {
    Com_RaiseError(ERRC_DROP, "can't read %d bits\n", width);
  }
  uint32_t value = msg->rawMode ? ReadRaw(msg, w) : ReadCoded(msg, w);
  if (width < 0 && w < 32 && ((value >> (w - 1)) & 1)) {
    value |= ~0u << w;
  }
  return value;
}

// Float to integer by truncation toward zero, keeping the low 32 bits; values no integer
// type holds (NaN, huge) give 0 instead of undefined behaviour.
int TruncatedBits(float value) {
  const double d = value;
  if (!(d > -9.0e18 && d < 9.0e18)) {
    return 0;
  }
  return static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(d)));
}

uint32_t FloatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float BitsFloat(uint32_t bits) {
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

void WriteText(msg_t* msg, const char* text, int size, const char* tooLong) {
  if (!text) {
    MSG_WriteBits(msg, 0, 8);
    return;
  }
  const size_t length = strnlen(text, static_cast<size_t>(size));
  if (length >= static_cast<size_t>(size)) {
    Com_Print("%s", tooLong);
    MSG_WriteBits(msg, 0, 8);
    return;
  }
  static char work[BIG_INFO_STRING];
  for (size_t i = 0; i <= length; i++) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    work[i] = c >= 128 ? '.' : static_cast<char>(c);
  }
  MSG_WriteBytes(msg, work, static_cast<int>(length + 1));
}

const char* ReadText(msg_t* msg, char* out, int size, bool endAtNewline) {
  // Each byte read is inlined here, and most of them take one look-up from the window the
  // message carries. They read a copy of the record, which the stores of the characters cannot
  // reach, so that its fields stay in registers through the loop.
  msg_t reading = *msg;
  int length = 0;
  while (length < size - 1) {
    int c = MSG_ReadUInt8(&reading);
    if (c == -1 || c == 0 || (endAtNewline && c == '\n')) {
      break;
    }
    if (c == '%' || c > 127) {
      c = '.';
    }
    out[length++] = static_cast<char>(c);
  }
  *msg = reading;
  // A text of the longest length the writer accepts is followed by its terminator: take it
  // too, or the reader would find a stray empty text where the next value should be.
  if (length == size - 1) {
    const int next = MSG_PeekUInt8(msg);
    if (next == 0 || (endAtNewline && next == '\n')) {
      MSG_ReadUInt8(msg);
    }
  }
  out[length] = '\0';
  return out;
}


// Bulk reads of coded bytes (MSG_ReadBytes) go by pairs of look-ups of up to three codes
// each, and the chain from one look-up to the next is only mask, length look-up and shift.
// The first look-up of a pair cuts the second's window from its own, which holds enough
// stream bits for both when the pair begins. It also loads the data word at its position;
// that word is cut into the window of the next pair while the look-ups run, so the chain
// never waits for a load of data.
struct runreader_t {
  uint64_t window;
  uint64_t pos;
  uint8_t* out;
};
constexpr uint32_t RUN_MASK = (1u << HUFF_RUN_BITS) - 1;
// A word cut at any bit holds 57 stream bits, and the next pair's window is that word past
// this pair's codes: two look-ups' bits less, which must still hold two look-ups' bits.
static_assert(64 - 7 - 2 * HUFF_RUN_BITS >= 2 * HUFF_RUN_BITS, "a word holds two pairs' bits");

// A look-up stores four bytes, of which the ones past its codes are written over by the next.
// A pair stores up to 3 + 4 bytes from where it starts and loads a word from its first byte;
// a round of two pairs stores up to 3 * 3 + 4, and its second load lies up to two look-ups'
// bits past its first position.
constexpr int RUN_STORE_BYTES = 4;
constexpr int RUN_PAIR_BYTES = HUFF_RUN_MAX_CODES + RUN_STORE_BYTES;
constexpr int RUN_ROUND_BYTES = 3 * HUFF_RUN_MAX_CODES + RUN_STORE_BYTES;
constexpr int RUN_ROUND_DATA_BYTES = (7 + 2 * HUFF_RUN_BITS) / 8 + MSG_WORD_BYTES;

[[gnu::always_inline]] inline uint32_t RunLookUp(runreader_t& run, uint32_t index) {
  const uint32_t length = huffRunLengths.length[index];
  const uint32_t entry = huffStaticTables.runs[index];
  StoreLow32(run.out, entry);
  run.out += entry >> 24;
  run.pos += length;
  return length;
}

// With the data word at the pair's position inside the data.
[[gnu::always_inline]] inline void RunPair(runreader_t& run, const uint8_t* data) {
  const uint64_t word = MSG_DataWord(data + (run.pos >> 3));
  const uint32_t skip = static_cast<uint32_t>(run.pos & 7);
  const uint32_t first = RunLookUp(run, static_cast<uint32_t>(run.window) & RUN_MASK);
  const uint64_t ahead = word >> (skip + first);
  const uint32_t second = RunLookUp(run, static_cast<uint32_t>(run.window >> first) & RUN_MASK);
  run.window = ahead >> second;
}

}  // namespace

void MSG_InitBuffer(msg_t* msg, uint8_t* data, int capacity) {
  memset(msg, 0, sizeof(*msg));
  msg->data = data;
  msg->maxsize = capacity;
}

void MSG_InitRawBuffer(msg_t* msg, uint8_t* data, int capacity) {
  MSG_InitBuffer(msg, data, capacity);
  msg->rawMode = 1;
}

void MSG_Reset(msg_t* msg) {
  msg->size = 0;
  msg->hasOverflowed = 0;
  msg->bitPos = 0;
}

void MSG_SetBitMode(msg_t* msg) { msg->rawMode = 0; }

void MSG_StartReading(msg_t* msg) {
  msg->readPos = 0;
  msg->bitPos = 0;
  msg->rawMode = 0;
}

void MSG_StartReadingRaw(msg_t* msg) {
  msg->readPos = 0;
  msg->bitPos = 0;
  msg->rawMode = 1;
}

void MSG_Copy(msg_t* dest, uint8_t* data, int capacity, const msg_t* src) {
  if (capacity < src->size || src->size < 0) {
    Com_RaiseError(ERRC_DROP, "MSG_Copy: can't copy into a smaller msg_t buffer");
  }
  *dest = *src;
  dest->data = data;
  // The copy's writes must stay inside its own array, which may be smaller than the source's.
  if (dest->maxsize > capacity) {
    dest->maxsize = capacity;
  }
  memcpy(data, src->data, static_cast<size_t>(src->size));
}

void MSG_WriteBits(msg_t* msg, int value, int width) { WriteBits(msg, value, width); }

void MSG_WriteBitRun(msg_t* msg, uint64_t bits, int count) {
  if (count <= 0) {
    return;
  }
  // Every bit of the run passes both room tests when the last one does: size only grows.
  const int64_t lastSize = count > 1 ? (static_cast<int64_t>(msg->bitPos) + count - 1) / 8 + 1 : msg->size;
  if (!msg->rawMode && !msg->hasOverflowed && count <= MSG_BIT_RUN_MAX && msg->bitPos >= 0 && msg->size >= 0 &&
      msg->maxsize - (lastSize > msg->size ? lastSize : msg->size) >= 4 &&
      static_cast<int64_t>(msg->bitPos) + count < static_cast<int64_t>(msg->maxsize) * 8) {
    StoreBits(msg->data, msg->maxsize, msg->bitPos, bits & ((uint64_t{1} << count) - 1), count);
    msg->bitPos += count;
    msg->size = msg->bitPos / 8 + 1;
    return;
  }
  for (int i = 0; i < count; i++) {
    MSG_WriteBits(msg, i < 64 ? static_cast<int>((bits >> i) & 1) : 0, 1);
  }
}

void MSG_WriteBitBlock(msg_t* msg, const uint8_t* bits, int count) {
  if (count <= 0) {
    return;
  }
  const int64_t lastSize = count > 1 ? (static_cast<int64_t>(msg->bitPos) + count - 1) / 8 + 1 : msg->size;
  const int64_t words = (count + 63) / 64;
  // Whole words go in while the last one, and the word after it, lie inside the buffer.
  if (!msg->rawMode && !msg->hasOverflowed && msg->bitPos >= 0 && msg->size >= 0 &&
      msg->maxsize - (lastSize > msg->size ? lastSize : msg->size) >= 4 &&
      static_cast<int64_t>(msg->bitPos) + count < static_cast<int64_t>(msg->maxsize) * 8 &&
      (msg->bitPos >> 3) + (words + 1) * MSG_WORD_BYTES <= msg->maxsize) {
    uint8_t* out = msg->data + (msg->bitPos >> 3);
    const int shift = msg->bitPos & 7;
    uint64_t carry = shift ? out[0] : 0;
    for (int64_t i = 0; i < words; i++) {
      uint64_t word = LE_Read64(bits + 8 * i);
      const int64_t left = count - 64 * i;
      if (left < 64) {
        word &= (uint64_t{1} << left) - 1;
      }
      StoreWord(out + 8 * i, carry | word << shift);
      carry = shift ? word >> (64 - shift) : 0;
    }
    StoreWord(out + 8 * words, carry);
    msg->bitPos += count;
    msg->size = msg->bitPos / 8 + 1;
    return;
  }
  for (int at = 0; at < count; at += MSG_BIT_RUN_MAX) {
    uint64_t word = 0;
    memcpy(&word, bits + (at >> 3), static_cast<size_t>(count - at >= 64 ? 8 : (count - at + 7) / 8));
    if constexpr (std::endian::native == std::endian::big) {
      word = __builtin_bswap64(word);
    }
    MSG_WriteBitRun(msg, word, count - at < MSG_BIT_RUN_MAX ? count - at : MSG_BIT_RUN_MAX);
  }
}

int MSG_ReadNBits(msg_t* msg, int width) { return static_cast<int>(ReadBits(msg, width)); }

void MSG_WriteInt8(msg_t* msg, int value) { WriteBits(msg, value, 8); }
void MSG_WriteUInt8(msg_t* msg, int value) { WriteBits(msg, value, 8); }
void MSG_WriteInt16(msg_t* msg, int value) { WriteBits(msg, value, 16); }
void MSG_WriteInt32(msg_t* msg, int value) { WriteBits(msg, value, 32); }
void MSG_WriteFloatBits(msg_t* msg, float value) { WriteBits(msg, static_cast<int>(FloatBits(value)), 32); }

void MSG_WriteBytes(msg_t* msg, const void* data, int count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (count <= 0) {
    return;
  }
  // Raw bytes are copied: as many as one-byte writes would store (each needs 4 bytes free),
  // and the overflow mark when some of them would have been dropped.
  if (msg->rawMode) {
    if (msg->hasOverflowed || msg->size < 0) {
      Overflow(msg);
      return;
    }
    const int64_t room = static_cast<int64_t>(msg->maxsize) - 3 - msg->size;
    const int stored = room <= 0 ? 0 : room < count ? static_cast<int>(room) : count;
    memcpy(msg->data + msg->size, bytes, static_cast<size_t>(stored));
    msg->size += stored;
    msg->bitPos = static_cast<int32_t>(static_cast<uint32_t>(msg->bitPos) + 8u * static_cast<uint32_t>(stored));
    if (stored < count) {
      Overflow(msg);
    }
    return;
  }
  // With room for the longest code of every byte, each byte passes both room tests as it
  // would one write at a time, so the run is coded in one pass.
  const huffstatictables_t& t = huffStaticTables;
  if (count > 0 && !msg->rawMode && !msg->hasOverflowed && msg->bitPos >= 0 && msg->size >= 0 &&
      msg->maxsize - msg->size >= 4 &&
      static_cast<int64_t>(msg->bitPos) + static_cast<int64_t>(count) * t.longest + 8 <=
          (static_cast<int64_t>(msg->maxsize) - 4) * 8) {
    uint8_t* out = msg->data + (msg->bitPos >> 3);
    const int start = msg->bitPos & 7;
    uint64_t pending = start ? *out : 0;
    int pendingBits = start;
    int64_t written = 0;
    for (int i = 0; i < count; i++) {
      pending |= static_cast<uint64_t>(t.code[bytes[i]]) << pendingBits;
      pendingBits += t.length[bytes[i]];
      written += t.length[bytes[i]];
      while (pendingBits >= 8) {
        *out++ = static_cast<uint8_t>(pending);
        pending >>= 8;
        pendingBits -= 8;
      }
    }
    *out = static_cast<uint8_t>(pending);  // the byte of the next free bit, started afresh
    msg->bitPos += static_cast<int32_t>(written);
    msg->size = msg->bitPos / 8 + 1;
    return;
  }
  for (int i = 0; i < count; i++) {
    MSG_WriteBits(msg, bytes[i], 8);
  }
}

void MSG_WriteAngleAs8(msg_t* msg, float degrees) { MSG_WriteBits(msg, TruncatedBits(degrees * 256.0f / 360.0f) & 255, 8); }

void MSG_WriteAngleAs16(msg_t* msg, float degrees) {
  MSG_WriteBits(msg, TruncatedBits(degrees * 65536.0f / 360.0f) & 65535, 16);
}

void MSG_WriteString(msg_t* msg, const char* text) {
  WriteText(msg, text, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS");
}

void MSG_WriteBigInfoString(msg_t* msg, const char* text) {
  WriteText(msg, text, BIG_INFO_STRING, "MSG_WriteString: BIG_INFO_STRING");
}

int MSG_ReadInt8(msg_t* msg) {
  const int c = static_cast<int8_t>(ReadBits(msg, 8));
  return msg->readPos > msg->size ? -1 : c;
}

int MSG_PeekUInt8(msg_t* msg) {
  const msg_t before = *msg;
  const int c = MSG_ReadUInt8(msg);
  *msg = before;
  return c;
}

int MSG_ReadInt16(msg_t* msg) {
  const int c = static_cast<int16_t>(ReadBits(msg, 16));
  return msg->readPos > msg->size ? -1 : c;
}

int MSG_ReadInt32(msg_t* msg) {
  const int c = static_cast<int>(ReadBits(msg, 32));
  return msg->readPos > msg->size ? -1 : c;
}

float MSG_ReadFloatBits(msg_t* msg) {
  const float f = BitsFloat(ReadBits(msg, 32));
  return msg->readPos > msg->size ? -1.0f : f;
}

float MSG_ReadAngleAs16(msg_t* msg) { return static_cast<float>(MSG_ReadInt16(msg)) * 0.0054931640625f; }

void MSG_ReadBytes(msg_t* msg, void* data, int count) {
  uint8_t* out = static_cast<uint8_t*>(data);
  if (msg->rawMode) {
    for (int i = 0; i < count; i++) {
      out[i] = static_cast<uint8_t>(MSG_ReadUInt8(msg));
    }
    return;
  }
  const int32_t limit = MSG_ReadLimit(msg);
  int32_t pos = msg->bitPos;
  int i = 0;
  // While the data word at the position lies inside the data, bytes go by runs of codes a
  // look-up, none of which can lie past the end.
  if (pos >= 0 && (pos >> 3) + MSG_WORD_BYTES <= limit && count >= RUN_PAIR_BYTES) {
    const uint8_t* bytes = msg->data;
    runreader_t run;
    run.pos = static_cast<uint64_t>(pos);
    run.window = MSG_DataWord(bytes + (pos >> 3)) >> (pos & 7);
    run.out = out;
    // The last byte positions from which a round's and a pair's loads lie inside the data
    // (either may be negative).
    const int64_t roundEnd = static_cast<int64_t>(limit) - RUN_ROUND_DATA_BYTES;
    const int64_t pairEnd = static_cast<int64_t>(limit) - MSG_WORD_BYTES;
    while (out + count - run.out >= RUN_ROUND_BYTES && static_cast<int64_t>(run.pos >> 3) <= roundEnd) {
      RunPair(run, bytes);
      RunPair(run, bytes);
    }
    while (out + count - run.out >= RUN_PAIR_BYTES && static_cast<int64_t>(run.pos >> 3) <= pairEnd) {
      RunPair(run, bytes);
    }
    pos = static_cast<int32_t>(run.pos);
    i = static_cast<int>(run.out - out);
  }
  for (; i < count; i++) {
    const uint16_t entry = huffStaticTables.decode[MSG_BitWindow(msg->data, limit, pos) & TABLE_MASK];
    pos += entry >> HUFF_LENGTH_SHIFT;
    if (pos > MSG_BIT_POSITION_CAP) {
      pos = MSG_BIT_POSITION_CAP;
    }
    out[i] = pos / 8 + 1 > msg->size ? 0xFF : static_cast<uint8_t>(entry);
  }
  msg->bitPos = pos;
  msg->readPos = pos / 8 + 1;
}

const char* MSG_ReadText(msg_t* msg) {
  static char text[MAX_STRING_CHARS];
  return ReadText(msg, text, sizeof(text), false);
}

const char* MSG_ReadBigText(msg_t* msg) {
  static char text[BIG_INFO_STRING];
  return ReadText(msg, text, sizeof(text), false);
}

const char* MSG_ReadTextLine(msg_t* msg) {
  static char text[MAX_STRING_CHARS];
  return ReadText(msg, text, sizeof(text), true);
}

void MSG_WriteIfChanged(msg_t* msg, int oldValue, int newValue, int width) {
  if (oldValue == newValue) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  MSG_WriteBits(msg, newValue, width);
}

int MSG_ReadIfChanged(msg_t* msg, int oldValue, int width) {
  return MSG_ReadNBits(msg, 1) ? MSG_ReadNBits(msg, width) : oldValue;
}

void MSG_WriteFloatIfChanged(msg_t* msg, float oldValue, float newValue) {
  if (oldValue == newValue) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  MSG_WriteBits(msg, static_cast<int>(FloatBits(newValue)), 32);
}

float MSG_ReadFloatIfChanged(msg_t* msg, float oldValue) {
  return MSG_ReadNBits(msg, 1) ? BitsFloat(static_cast<uint32_t>(MSG_ReadNBits(msg, 32))) : oldValue;
}

void MSG_WriteKeyedIfChanged(msg_t* msg, int key, int oldValue, int newValue, int width) {
  if (oldValue == newValue) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  MSG_WriteBits(msg, newValue ^ key, width);
}

int MSG_ReadKeyedIfChanged(msg_t* msg, int key, int oldValue, int width) {
  if (!MSG_ReadNBits(msg, 1)) {
    return oldValue;
  }
  return static_cast<int>(static_cast<uint32_t>(MSG_ReadNBits(msg, width)) ^ (static_cast<uint32_t>(key) & LowMask(width)));
}

void MSG_WriteKeyedFloatIfChanged(msg_t* msg, int key, float oldValue, float newValue) {
  if (oldValue == newValue) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  MSG_WriteBits(msg, static_cast<int>(FloatBits(newValue) ^ static_cast<uint32_t>(key)), 32);
}

float MSG_ReadKeyedFloatIfChanged(msg_t* msg, int key, float oldValue) {
  if (!MSG_ReadNBits(msg, 1)) {
    return oldValue;
  }
  return BitsFloat(static_cast<uint32_t>(MSG_ReadNBits(msg, 32)) ^ static_cast<uint32_t>(key));
}
