// Message buffers: raw and bit mode, the room rules at their edges, typed reads past the
// end, texts, the changed-bit primitives, and reads of hostile data that must stay inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/msg/huffman.h"
#include "common/msg/msg.h"
#include "support/engine_fixture.h"

namespace {

// A bit-mode buffer with a canary byte past its capacity.
struct Buffer {
  std::vector<uint8_t> bytes;
  msg_t msg;
  explicit Buffer(int capacity, bool raw = false) : bytes(static_cast<size_t>(capacity) + 1, 0) {
    bytes[static_cast<size_t>(capacity)] = 0xC5;
    if (raw) {
      MSG_InitRawBuffer(&msg, bytes.data(), capacity);
    } else {
      MSG_InitBuffer(&msg, bytes.data(), capacity);
    }
  }
  bool CanaryIntact() const { return bytes.back() == 0xC5; }
};

// Reading from a heap array exactly as long as the data: any read past it trips ASan.
struct Received {
  std::vector<uint8_t> bytes;
  msg_t msg;
  explicit Received(const std::vector<uint8_t>& data) : bytes(data) {
    MSG_InitBuffer(&msg, bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
    msg.size = static_cast<int>(bytes.size());
    MSG_StartReading(&msg);
  }
};

int CodeLength(int byte) { return Huff_StaticTables()->length[byte]; }

}  // namespace

TEST(Msg, RawModeIsLittleEndianBytes) {
  Buffer b(16, true);
  MSG_WriteInt32(&b.msg, 305419896);
  MSG_WriteInt16(&b.msg, 0xBEEF);
  MSG_WriteUInt8(&b.msg, 0x1FF);
  EXPECT_EQ(b.msg.size, 7);
  EXPECT_EQ(b.msg.bitPos, 56);
  const uint8_t expected[] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xFF};
  EXPECT_EQ(memcmp(b.bytes.data(), expected, sizeof(expected)), 0);

  MSG_StartReadingRaw(&b.msg);
  EXPECT_EQ(MSG_ReadInt32(&b.msg), 305419896);
  EXPECT_EQ(MSG_ReadInt16(&b.msg), static_cast<int16_t>(0xBEEF));
  EXPECT_EQ(MSG_ReadUInt8(&b.msg), 0xFF);
  EXPECT_EQ(MSG_ReadUInt8(&b.msg), -1);

  // Raw mode knows only whole bytes.
  EXPECT_EQ(test::CatchError([&] { MSG_WriteBits(&b.msg, 1, 3); }), ERRC_DROP);
  EXPECT_EQ(test::CatchError([&] { MSG_ReadNBits(&b.msg, 12); }), ERRC_DROP);
}

TEST(Msg, BadWidthsAreDropErrors) {
  test::StartCoreServices();
  for (const int width : {0, 33, -32}) {
    Buffer b(64);
    EXPECT_EQ(test::CatchError([&] { MSG_WriteBits(&b.msg, 1, width); }), ERRC_DROP) << width;
  }
}

TEST(Msg, RoomRulesAtTheirEdges) {
  // Exactly 4 bytes free: a 32-bit write of short codes succeeds.
  Buffer four(5);
  MSG_WriteBits(&four.msg, 1, 1);
  ASSERT_EQ(four.msg.size, 1);
  MSG_WriteInt32(&four.msg, 0);
  EXPECT_EQ(four.msg.hasOverflowed, 0);
  EXPECT_EQ(four.msg.bitPos, 1 + 4 * CodeLength(0));

  // Three free: even one bit is dropped.
  Buffer three(4);
  MSG_WriteBits(&three.msg, 1, 1);
  MSG_WriteBits(&three.msg, 1, 1);
  EXPECT_EQ(three.msg.hasOverflowed, 1);
  EXPECT_EQ(three.msg.bitPos, 1);

  // Four free but the value codes to 44 bits: refused rather than written past maxsize, and
  // every later write is dropped too, however small.
  Buffer wide(5);
  MSG_WriteBits(&wide.msg, 0, 7);
  ASSERT_EQ(wide.msg.size, 1);
  ASSERT_EQ(CodeLength(247), 11);
  MSG_WriteInt32(&wide.msg, static_cast<int>(0xF7F7F7F7));
  EXPECT_EQ(wide.msg.hasOverflowed, 1);
  EXPECT_EQ(wide.msg.size, 1);
  MSG_WriteBits(&wide.msg, 1, 1);
  EXPECT_EQ(wide.msg.bitPos, 7);
  EXPECT_TRUE(wide.CanaryIntact());

  MSG_Reset(&wide.msg);
  EXPECT_EQ(wide.msg.hasOverflowed, 0);
  MSG_WriteBits(&wide.msg, 1, 1);
  EXPECT_EQ(wide.msg.size, 1);
}

TEST(Msg, FillingABufferNeverTouchesPastMaxsize) {
  std::mt19937 random(21);
  for (int trial = 0; trial < 200; trial++) {
    const int capacity = 4 + static_cast<int>(random() % 40);
    Buffer b(capacity);
    for (int i = 0; i < 80; i++) {
      const int width = 1 + static_cast<int>(random() % 32);
      MSG_WriteBits(&b.msg, static_cast<int>(random()), random() % 2 ? width : -std::min(width, 31));
      if (random() % 5 == 0) {
        const uint8_t run[7] = {247, 247, 0, 5, 247, 200, 1};
        MSG_WriteBytes(&b.msg, run, static_cast<int>(random() % 8));
      }
      ASSERT_LE(b.msg.size, capacity);
    }
    ASSERT_TRUE(b.CanaryIntact());
  }
}

TEST(Msg, BitPositionsAndSizes) {
  Buffer b(64);
  MSG_WriteBits(&b.msg, 0x55, 7);
  EXPECT_EQ(b.msg.bitPos, 7);
  EXPECT_EQ(b.msg.size, 1);
  MSG_WriteBits(&b.msg, 1, 1);
  EXPECT_EQ(b.msg.bitPos, 8);
  EXPECT_EQ(b.msg.size, 2);

  Buffer c(64);
  MSG_WriteBits(&c.msg, 0, 8);
  EXPECT_EQ(c.msg.bitPos, CodeLength(0));

  // 9 bits: one raw bit, then the coded byte of the other eight.
  Buffer d(64);
  MSG_WriteBits(&d.msg, 0x1F3, 9);
  EXPECT_EQ(d.msg.bitPos, 1 + CodeLength(0xF9));
  MSG_StartReading(&d.msg);
  EXPECT_EQ(MSG_ReadNBits(&d.msg, 9), 0x1F3);
  MSG_StartReading(&d.msg);
  EXPECT_EQ(MSG_ReadNBits(&d.msg, -9), 0x1F3 - 512);
  EXPECT_EQ(d.msg.readPos, d.msg.size);
}

TEST(Msg, RandomWidthsRoundTrip) {
  std::mt19937 random(99);
  for (const bool raw : {false, true}) {
    Buffer b(MAX_MSGLEN, raw);
    std::vector<std::pair<int, int>> written;
    for (int i = 0; i < 3000; i++) {
      int width = raw ? 8 << (random() % 3) : 1 + static_cast<int>(random() % 32);
      if (!raw && width < 32 && random() % 3 == 0) {
        width = -width;
      }
      const int value = static_cast<int>(random());
      MSG_WriteBits(&b.msg, value, width);
      written.emplace_back(value, width);
    }
    ASSERT_EQ(b.msg.hasOverflowed, 0);
    raw ? MSG_StartReadingRaw(&b.msg) : MSG_StartReading(&b.msg);
    for (const auto& [value, width] : written) {
      const int w = width < 0 ? -width : width;
      uint32_t expected = w == 32 ? static_cast<uint32_t>(value) : static_cast<uint32_t>(value) & ((1u << w) - 1);
      if (width < 0 && (expected >> (w - 1)) & 1) {
        expected |= ~0u << w;
      }
      ASSERT_EQ(static_cast<uint32_t>(MSG_ReadNBits(&b.msg, width)), expected) << width;
    }
    EXPECT_EQ(b.msg.readPos, b.msg.size);
  }
}

TEST(Msg, ByteRunsCodeAsSingleWritesDo) {
  // The one-pass coder of byte runs must leave exactly what byte-at-a-time writes leave,
  // from any starting bit and up to the buffer's end.
  std::mt19937 random(4);
  for (int trial = 0; trial < 300; trial++) {
    const int capacity = 8 + static_cast<int>(random() % 300);
    std::vector<uint8_t> run(static_cast<size_t>(random() % 400));
    for (uint8_t& x : run) {
      x = static_cast<uint8_t>(random() % 4 ? random() % 40 : random());
    }
    const int lead = static_cast<int>(random() % 20);
    Buffer bulk(capacity), single(capacity);
    for (Buffer* b : {&bulk, &single}) {
      memset(b->bytes.data(), 0xA5, static_cast<size_t>(capacity));
      MSG_WriteBits(&b->msg, 0x2B, lead % 8 + 1);
    }
    MSG_WriteBytes(&bulk.msg, run.data(), static_cast<int>(run.size()));
    for (const uint8_t x : run) {
      MSG_WriteBits(&single.msg, x, 8);
    }
    // The message, up to its size; past it lies nothing that belongs to the message.
    ASSERT_EQ(bulk.msg.size, single.msg.size);
    ASSERT_EQ(memcmp(bulk.bytes.data(), single.bytes.data(), static_cast<size_t>(bulk.msg.size)), 0);
    ASSERT_EQ(memcmp(&bulk.msg, &single.msg, offsetof(msg_t, data)), 0);
    ASSERT_TRUE(bulk.CanaryIntact() && single.CanaryIntact());
    ASSERT_EQ(bulk.msg.bitPos, single.msg.bitPos);

    // And reading the run back in one call gives what byte reads give.
    std::vector<uint8_t> back(run.size() + 3);
    MSG_StartReading(&bulk.msg);
    MSG_ReadNBits(&bulk.msg, lead % 8 + 1);
    MSG_ReadBytes(&bulk.msg, back.data(), static_cast<int>(back.size()));
    MSG_StartReading(&single.msg);
    MSG_ReadNBits(&single.msg, lead % 8 + 1);
    for (size_t i = 0; i < back.size(); i++) {
      ASSERT_EQ(back[i], static_cast<uint8_t>(MSG_ReadUInt8(&single.msg))) << i;
    }
    ASSERT_EQ(bulk.msg.readPos, single.msg.readPos);
  }
}

TEST(Msg, RawByteRunsCopyAsSingleWritesDo) {
  // Up to the last byte that leaves 4 free, then the overflow mark and nothing more.
  for (int capacity : {0, 3, 4, 5, 9, 40}) {
    for (int lead : {0, 1, 2, 6}) {
      for (int count : {0, 1, 2, 5, 37}) {
        std::vector<uint8_t> run(static_cast<size_t>(count));
        for (int i = 0; i < count; i++) {
          run[static_cast<size_t>(i)] = static_cast<uint8_t>(0x31 + i);
        }
        Buffer bulk(capacity, true), single(capacity, true);
        for (Buffer* b : {&bulk, &single}) {
          for (int i = 0; i < lead; i++) {
            MSG_WriteUInt8(&b->msg, 0xE0 + i);
          }
        }
        MSG_WriteBytes(&bulk.msg, run.data(), count);
        for (const uint8_t x : run) {
          MSG_WriteUInt8(&single.msg, x);
        }
        MSG_WriteUInt8(&bulk.msg, 0x7E);
        MSG_WriteUInt8(&single.msg, 0x7E);
        ASSERT_EQ(memcmp(&bulk.msg, &single.msg, offsetof(msg_t, data)), 0) << capacity << " " << lead << " " << count;
        ASSERT_EQ(bulk.msg.size, single.msg.size);
        ASSERT_EQ(bulk.msg.bitPos, single.msg.bitPos);
        ASSERT_EQ(memcmp(bulk.bytes.data(), single.bytes.data(), bulk.bytes.size()), 0);
      }
    }
  }
}

TEST(Msg, BitRunsWriteAsSingleBitsDo) {
  // Up to and across the room limits: the run leaves what one write per bit leaves.
  std::mt19937 random(6);
  for (int trial = 0; trial < 2000; trial++) {
    const int capacity = 4 + static_cast<int>(random() % 12);
    const int lead = static_cast<int>(random() % (capacity * 8));
    const int count = 1 + static_cast<int>(random() % MSG_BIT_RUN_MAX);
    const uint64_t bits = static_cast<uint64_t>(random()) << 32 | random();
    Buffer run(capacity), single(capacity);
    for (Buffer* b : {&run, &single}) {
      for (int i = 0; i < lead; i++) {
        MSG_WriteBits(&b->msg, i & 1, 1);
      }
    }
    MSG_WriteBitRun(&run.msg, bits, count);
    for (int i = 0; i < count; i++) {
      MSG_WriteBits(&single.msg, static_cast<int>((bits >> i) & 1), 1);
    }
    ASSERT_EQ(memcmp(&run.msg, &single.msg, offsetof(msg_t, data)), 0) << trial;
    ASSERT_EQ(run.msg.size, single.msg.size);
    ASSERT_EQ(run.msg.bitPos, single.msg.bitPos);
    ASSERT_EQ(memcmp(run.bytes.data(), single.bytes.data(), static_cast<size_t>(run.msg.size)), 0);
    ASSERT_TRUE(run.CanaryIntact());
  }
}

TEST(Msg, BitBlocksWriteAsSingleBitsDo) {
  // Short and long blocks, with room to spare (whole words) and up to the room limits.
  std::mt19937 random(7);
  for (int trial = 0; trial < 3000; trial++) {
    const int capacity = 4 + static_cast<int>(random() % (trial % 2 ? 12 : 200));
    const int lead = static_cast<int>(random() % (capacity * 8));
    const int count = 1 + static_cast<int>(random() % 700);
    std::vector<uint8_t> block((count + 63) / 64 * 8);
    for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
    Buffer run(capacity), single(capacity);
    for (Buffer* b : {&run, &single}) {
      for (int i = 0; i < lead; i++) {
        MSG_WriteBits(&b->msg, i % 3 == 0, 1);
      }
    }
    MSG_WriteBitBlock(&run.msg, block.data(), count);
    for (int i = 0; i < count; i++) {
      MSG_WriteBits(&single.msg, (block[static_cast<size_t>(i / 8)] >> (i % 8)) & 1, 1);
    }
    ASSERT_EQ(memcmp(&run.msg, &single.msg, offsetof(msg_t, data)), 0) << trial;
    ASSERT_EQ(run.msg.size, single.msg.size);
    ASSERT_EQ(run.msg.bitPos, single.msg.bitPos);
    ASSERT_EQ(memcmp(run.bytes.data(), single.bytes.data(), static_cast<size_t>(run.msg.size)), 0) << trial;
    ASSERT_TRUE(run.CanaryIntact());
  }
}

TEST(Msg, ReadsPastTheEndGiveTheirMarkers) {
  Received empty({});
  EXPECT_EQ(MSG_ReadUInt8(&empty.msg), -1);
  EXPECT_EQ(MSG_ReadInt8(&empty.msg), -1);
  EXPECT_EQ(MSG_ReadInt16(&empty.msg), -1);
  EXPECT_EQ(MSG_ReadInt32(&empty.msg), -1);
  EXPECT_EQ(MSG_ReadFloatBits(&empty.msg), -1.0f);
  EXPECT_FLOAT_EQ(MSG_ReadAngleAs16(&empty.msg), -0.0054931640625f);
  uint8_t bytes[3] = {1, 2, 3};
  MSG_ReadBytes(&empty.msg, bytes, 3);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_STREQ(MSG_ReadText(&empty.msg), "");

  // A value that straddles the end of the data reads its missing bits as 0, whatever lies
  // in the array beyond the received size.
  Buffer b(64);
  MSG_WriteInt8(&b.msg, 77);
  const int size = b.msg.size;
  std::vector<int> tails;
  for (const uint8_t stale : {0x00, 0xFF}) {
    memset(b.bytes.data() + size, stale, 8);
    MSG_StartReading(&b.msg);
    EXPECT_EQ(MSG_ReadUInt8(&b.msg), 77);
    tails.push_back(MSG_ReadNBits(&b.msg, 32));
  }
  EXPECT_EQ(tails[0], tails[1]);
}

// One byte as the general reader of any width gives it, with the end marker of byte reads.
int ByteByGeneralRead(msg_t* msg) {
  const int c = MSG_ReadNBits(msg, 8) & 0xFF;
  return msg->readPos > msg->size ? -1 : c;
}

TEST(Msg, ByteReadsTakeWhatTheGeneralReaderTakes) {
  // Byte reads look ahead with a window that the message carries between reads, and bulk
  // reads take several codes a look-up. Both must give what the general reader gives, in
  // the value and both positions: from any first bit, in messages cut anywhere (arrays
  // exactly as long as the data), between reads of other widths, after the position was set
  // by hand or the size cut, and after bytes were changed in place behind the reader's back
  // (as unscrambling a received message does, with its position saved and restored).
  std::mt19937 random(31);
  for (int trial = 0; trial < 600; trial++) {
    Buffer written(600);
    MSG_WriteBits(&written.msg, static_cast<int>(random()), 1 + static_cast<int>(random() % 8));
    const int count = static_cast<int>(random() % 400);
    for (int i = 0; i < count; i++) {
      if (random() % 40 == 0) {
        MSG_WriteBits(&written.msg, 0x100, 11);  // the escape leaf's code
      } else {
        MSG_WriteBits(&written.msg, random() % 3 ? static_cast<int>(random() % 4) * (random() % 9) : random(), 8);
      }
    }
    const int size = static_cast<int>(random() % static_cast<unsigned>(written.msg.size + 1));
    std::vector<uint8_t> cut(written.bytes.begin(), written.bytes.begin() + size);
    Received fast(cut), general(cut);
    const bool raw = trial % 8 == 7;
    if (raw) {
      MSG_StartReadingRaw(&fast.msg);
      MSG_StartReadingRaw(&general.msg);
    }
    const int lead = raw ? 0 : static_cast<int>(random() % 9);
    if (lead) {
      MSG_ReadNBits(&fast.msg, lead);
      MSG_ReadNBits(&general.msg, lead);
    }
    for (int step = 0; step < 500 && general.msg.readPos <= size + 2; step++) {
      const int kind = static_cast<int>(random() % 40);
      if (kind < 28) {
        ASSERT_EQ(MSG_ReadUInt8(&fast.msg), ByteByGeneralRead(&general.msg)) << trial << " " << step;
      } else if (kind < 31) {
        const int width = raw ? 8 << (random() % 3) : 1 + static_cast<int>(random() % 32);
        ASSERT_EQ(MSG_ReadNBits(&fast.msg, width), MSG_ReadNBits(&general.msg, width)) << trial << " " << step;
      } else if (kind < 34) {
        uint8_t bulk[64];
        const int n = 1 + static_cast<int>(random() % (sizeof(bulk) - 1));
        MSG_ReadBytes(&fast.msg, bulk, n);
        for (int i = 0; i < n; i++) {
          ASSERT_EQ(bulk[i], static_cast<uint8_t>(ByteByGeneralRead(&general.msg))) << trial << " " << step << " " << i;
        }
      } else if (kind < 36) {
        const msg_t before = general.msg;
        const int expected = ByteByGeneralRead(&general.msg);
        general.msg = before;
        ASSERT_EQ(MSG_PeekUInt8(&fast.msg), expected) << trial << " " << step;
      } else if (kind < 38 && size > 0) {
        // Read on, then change a byte at or after where the reader stood and go back there.
        const int32_t bitPos = general.msg.bitPos;
        const int32_t readPos = general.msg.readPos;
        ASSERT_EQ(MSG_ReadUInt8(&fast.msg), ByteByGeneralRead(&general.msg)) << trial << " " << step;
        const int32_t from = std::clamp(bitPos / 8, 0, size - 1);
        const size_t at = static_cast<size_t>(from + static_cast<int32_t>(random() % 10));
        const uint8_t flip = static_cast<uint8_t>(1 + random() % 255);
        if (at < cut.size()) {
          fast.bytes[at] ^= flip;
          general.bytes[at] ^= flip;
        }
        fast.msg.bitPos = general.msg.bitPos = bitPos;
        fast.msg.readPos = general.msg.readPos = readPos;
      } else if (kind == 38) {
        const int32_t bitPos = static_cast<int32_t>(random() % static_cast<unsigned>(8 * size + 40)) - 16;
        fast.msg.bitPos = general.msg.bitPos = bitPos;
      } else {
        fast.msg.size = general.msg.size = static_cast<int>(random() % static_cast<unsigned>(general.msg.size + 1));
      }
      ASSERT_EQ(fast.msg.bitPos, general.msg.bitPos) << trial << " " << step;
      ASSERT_EQ(fast.msg.readPos, general.msg.readPos) << trial << " " << step;
    }
  }
}

TEST(Msg, ByteReadsSeeEveryBitChangedAheadOfThem) {
  // Byte reads carry the bits after the position from one read to the next, and check them
  // against the data only on the bits a read takes from them. Flip each single bit of the
  // next 9 bytes, with the reader left where it stands (or set back to where it stood before
  // its last read, or after a peek), and every read after that must still give what the
  // general reader gives.
  std::mt19937 random(77);
  Buffer written(200);
  // Codes of the longest length follow one another where the reads below stop.
  for (int i = 0; i < 150; i++) {
    const int kind = i >= 12 && i < 20 ? static_cast<int>(random() % 2) : static_cast<int>(random() % 6);
    if (kind == 0) {
      MSG_WriteBitRun(&written.msg, 0x100, HUFF_LONGEST_CODE);  // the escape leaf's path
    } else if (kind == 1) {
      MSG_WriteBits(&written.msg, 247, 8);  // the longest byte code
    } else {
      MSG_WriteBits(&written.msg, kind == 2 ? static_cast<int>(random()) : kind, 8);
    }
  }
  const std::vector<uint8_t> bytes(written.bytes.begin(), written.bytes.begin() + written.msg.size);
  const char* const howBack[] = {"left alone", "set back", "after a peek"};
  for (int back = 0; back < 3; back++) {
    for (int lead = 0; lead < 12; lead++) {
      for (int bit = 0; bit < 72; bit++) {
        Received fast(bytes), general(bytes);
        for (int i = 0; i < 8 + lead; i++) {
          ASSERT_EQ(MSG_ReadUInt8(&fast.msg), ByteByGeneralRead(&general.msg));
        }
        const int32_t bitPos = general.msg.bitPos;
        const int32_t readPos = general.msg.readPos;
        if (back == 1) {
          ASSERT_EQ(MSG_ReadUInt8(&fast.msg), ByteByGeneralRead(&general.msg));
        } else if (back == 2) {
          MSG_PeekUInt8(&fast.msg);
        }
        const int32_t at = bitPos + bit;
        fast.bytes[at / 8] ^= static_cast<uint8_t>(1 << (at % 8));
        general.bytes[at / 8] ^= static_cast<uint8_t>(1 << (at % 8));
        fast.msg.bitPos = general.msg.bitPos = bitPos;
        fast.msg.readPos = general.msg.readPos = readPos;
        for (int i = 0; i < 6; i++) {
          ASSERT_EQ(MSG_ReadUInt8(&fast.msg), ByteByGeneralRead(&general.msg))
              << howBack[back] << " lead " << lead << " bit " << bit << " read " << i;
          ASSERT_EQ(fast.msg.bitPos, general.msg.bitPos);
          ASSERT_EQ(fast.msg.readPos, general.msg.readPos);
        }
      }
    }
  }
}

TEST(Msg, BulkReadsEndWhereTheGeneralReaderEnds) {
  // Bulk reads take runs of codes a look-up while whole data words lie ahead of them, and byte
  // by byte near the end. Whatever lies between the position and the end of the data or of the
  // output, every byte and both positions must be what the general reader gives: from every
  // first bit, in every cut of the message (arrays exactly as long as the data, outputs
  // exactly as long as the count), and on past the end of the data (0xFF).
  std::mt19937 random(18);
  // The byte to write as the i-th, or -1 for the escape leaf's path.
  struct content_t {
    const char* name;
    int (*next)(std::mt19937&, int i);
  };
  const content_t contents[] = {
      // Three codes a look-up: the most bytes stored for the bits read.
      {"shortest codes", [](std::mt19937&, int) { return 0; }},
      // Two codes that fill a look-up's bits (11 + 2), the most bits read a look-up.
      {"longest look-ups", [](std::mt19937&, int i) { return i % 2 ? 0 : -1; }},
      {"long byte codes", [](std::mt19937& r, int) { return r() % 2 ? 247 : 150 + static_cast<int>(r() % 90); }},
      {"mixed, with escape paths", [](std::mt19937& r, int) { return r() % 8 == 0 ? -1 : static_cast<int>(r() % 256); }},
  };
  const int counts[] = {1, 3, 4, 6, 7, 8, 12, 13, 14, 20, 31, 45, 80};
  for (const content_t& content : contents) {
    Buffer written(200);
    for (int i = 0; i < 60; i++) {
      const int byte = content.next(random, i);
      if (byte < 0) {
        MSG_WriteBitRun(&written.msg, 0x100, HUFF_LONGEST_CODE);  // the escape leaf's path
      } else {
        MSG_WriteBits(&written.msg, byte, 8);
      }
    }
    for (int size = 0; size <= written.msg.size; size++) {
      const std::vector<uint8_t> cut(written.bytes.begin(), written.bytes.begin() + size);
      for (int lead = 0; lead < 8; lead++) {
        for (const int count : counts) {
          Received bulk(cut), general(cut);
          if (lead) {
            MSG_ReadNBits(&bulk.msg, lead);
            MSG_ReadNBits(&general.msg, lead);
          }
          std::vector<uint8_t> out(static_cast<size_t>(count));
          MSG_ReadBytes(&bulk.msg, out.data(), count);
          for (int i = 0; i < count; i++) {
            ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<uint8_t>(ByteByGeneralRead(&general.msg)))
                << content.name << " size " << size << " lead " << lead << " count " << count << " byte " << i;
          }
          ASSERT_EQ(bulk.msg.bitPos, general.msg.bitPos) << content.name << " " << size << " " << lead << " " << count;
          ASSERT_EQ(bulk.msg.readPos, general.msg.readPos) << content.name << " " << size << " " << lead << " " << count;
        }
      }
    }
  }
}

TEST(Msg, TheUnusedEscapeCodeReadsWithinItsWidth) {
  // No writer sends the static code's escape path (11 bits, only bit 8 set), but a
  // stranger can: it decodes as 256, whose ninth bit lands in the next byte's place and is
  // cut off at the top of the width. Here: escape, then byte 0 (path "01").
  const std::vector<uint8_t> bytes = {0x00, 0x11, 0x00, 0x00};
  Received escape(bytes);
  EXPECT_EQ(MSG_ReadNBits(&escape.msg, 8), 0);
  EXPECT_EQ(escape.msg.bitPos, 11);
  Received wide(bytes);
  EXPECT_EQ(MSG_ReadNBits(&wide.msg, 16), 0x100);
  EXPECT_EQ(wide.msg.bitPos, 13);
  Received run(bytes);
  uint8_t two[2];
  MSG_ReadBytes(&run.msg, two, 2);
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(run.msg.bitPos, 13);
}

TEST(Msg, PeekLeavesThePositionsAlone) {
  Buffer b(64);
  MSG_WriteBits(&b.msg, 1, 3);
  MSG_WriteUInt8(&b.msg, 201);
  MSG_StartReading(&b.msg);
  MSG_ReadNBits(&b.msg, 3);
  const msg_t before = b.msg;
  EXPECT_EQ(MSG_PeekUInt8(&b.msg), 201);
  EXPECT_EQ(memcmp(&before, &b.msg, sizeof(msg_t)), 0);
  EXPECT_EQ(MSG_ReadUInt8(&b.msg), 201);
}

TEST(Msg, AnglesAndFloats) {
  Buffer b(64);
  MSG_WriteInt16(&b.msg, 0xC000);
  MSG_WriteAngleAs16(&b.msg, 90.0f);
  MSG_WriteAngleAs8(&b.msg, -45.0f);
  MSG_WriteAngleAs8(&b.msg, 1.0e30f);  // no integer holds it: 0, not undefined behaviour
  MSG_WriteFloatBits(&b.msg, -2.5f);
  MSG_StartReading(&b.msg);
  EXPECT_FLOAT_EQ(MSG_ReadAngleAs16(&b.msg), -90.0f);
  EXPECT_EQ(MSG_ReadInt16(&b.msg), 16384);
  EXPECT_EQ(MSG_ReadUInt8(&b.msg), 256 - 32);
  EXPECT_EQ(MSG_ReadUInt8(&b.msg), 0);
  EXPECT_EQ(MSG_ReadFloatBits(&b.msg), -2.5f);
}

TEST(Msg, TextLimits) {
  test::StartCoreServices();
  test::PrintCapture capture;
  std::vector<uint8_t> storage(3 * 8192 + 64);
  msg_t msg;
  MSG_InitBuffer(&msg, storage.data(), static_cast<int>(storage.size()));

  const std::string fits(1023, 'x');
  const std::string tooLong(1024, 'y');
  MSG_WriteString(&msg, fits.c_str());
  EXPECT_EQ(capture.Text(), "");
  MSG_WriteString(&msg, tooLong.c_str());
  EXPECT_EQ(capture.Text(), "MSG_WriteString: MAX_STRING_CHARS");
  MSG_WriteString(&msg, nullptr);
  MSG_WriteString(&msg, "a\x80%b\xff");
  MSG_WriteBigInfoString(&msg, std::string(8191, 'z').c_str());
  MSG_WriteBigInfoString(&msg, std::string(8192, 'z').c_str());
  EXPECT_EQ(capture.Text(), "MSG_WriteString: MAX_STRING_CHARSMSG_WriteString: BIG_INFO_STRING");
  MSG_WriteString(&msg, "one\ntwo");
  ASSERT_EQ(msg.hasOverflowed, 0);

  MSG_StartReading(&msg);
  EXPECT_EQ(MSG_ReadText(&msg), fits);  // and its terminator, so the next text follows
  EXPECT_STREQ(MSG_ReadText(&msg), "");
  EXPECT_STREQ(MSG_ReadText(&msg), "");
  EXPECT_STREQ(MSG_ReadText(&msg), "a..b.");  // high bytes on writing, '%' on reading
  EXPECT_EQ(MSG_ReadBigText(&msg), std::string(8191, 'z'));
  EXPECT_STREQ(MSG_ReadBigText(&msg), "");
  EXPECT_STREQ(MSG_ReadTextLine(&msg), "one");
  EXPECT_STREQ(MSG_ReadTextLine(&msg), "two");
  EXPECT_EQ(MSG_ReadUInt8(&msg), -1);
}

TEST(Msg, OverlongReceivedTextLeavesItsRestInTheStream) {
  std::vector<uint8_t> storage(4096);
  msg_t msg;
  MSG_InitBuffer(&msg, storage.data(), static_cast<int>(storage.size()));
  const std::string text = std::string(1023, 'q') + "RS";
  MSG_WriteBytes(&msg, text.c_str(), static_cast<int>(text.size()) + 1);
  MSG_StartReading(&msg);
  EXPECT_EQ(strlen(MSG_ReadText(&msg)), 1023u);
  EXPECT_EQ(MSG_ReadUInt8(&msg), 'R');
  EXPECT_STREQ(MSG_ReadText(&msg), "S");
}

// The text reader written out as byte reads, which the text reads of the message layer must
// match in the text and in both positions.
std::string TextByByteReads(msg_t* msg, int size, bool endAtNewline) {
  std::string out;
  while (static_cast<int>(out.size()) < size - 1) {
    int c = MSG_ReadUInt8(msg);
    if (c == -1 || c == 0 || (endAtNewline && c == '\n')) {
      break;
    }
    out += static_cast<char>(c == '%' || c > 127 ? '.' : c);
  }
  if (static_cast<int>(out.size()) == size - 1) {
    const int next = MSG_PeekUInt8(msg);
    if (next == 0 || (endAtNewline && next == '\n')) {
      MSG_ReadUInt8(msg);
    }
  }
  return out;
}

TEST(Msg, TextReadsTakeWhatByteReadsTake) {
  // Texts of every length up to past the longest, with high bytes, '%', newlines and the
  // escape code among them, from any first bit, in messages cut short anywhere.
  std::mt19937 random(12);
  for (int trial = 0; trial < 300; trial++) {
    Buffer written(12000);
    MSG_WriteBits(&written.msg, static_cast<int>(random()), 1 + static_cast<int>(random() % 8));
    const char pool[] = "abcxyz019 \\%\n\x80\xfe";
    while (written.msg.size < 9000) {
      std::string text(random() % 8 ? random() % 90 : 1000 + random() % 1300, 'a');
      for (char& c : text) {
        c = random() % 16 ? pool[random() % (sizeof(pool) - 1)] : static_cast<char>(random());
      }
      MSG_WriteBytes(&written.msg, text.data(), static_cast<int>(text.size()));
      if (random() % 3 == 0) {
        MSG_WriteBits(&written.msg, 0x100, 11);  // the escape leaf's code
      }
      MSG_WriteBits(&written.msg, random() % 4 ? 0 : '\n', 8);
    }
    const int size = 1 + static_cast<int>(random() % static_cast<unsigned>(written.msg.size));
    std::vector<uint8_t> cut(written.bytes.begin(), written.bytes.begin() + size);
    Received window(cut), single(cut);
    const int lead = static_cast<int>(random() % 8);
    MSG_ReadNBits(&window.msg, 1 + lead);
    MSG_ReadNBits(&single.msg, 1 + lead);
    for (int read = 0; read < 400 && single.msg.readPos <= size + 2; read++) {
      const int kind = static_cast<int>(random() % 3);
      const int room = kind == 0 ? MAX_STRING_CHARS : kind == 1 ? BIG_INFO_STRING : MAX_STRING_CHARS;
      const char* got = kind == 0 ? MSG_ReadText(&window.msg) : kind == 1 ? MSG_ReadBigText(&window.msg)
                                                                      : MSG_ReadTextLine(&window.msg);
      ASSERT_EQ(std::string(got), TextByByteReads(&single.msg, room, kind == 2)) << trial << " " << read;
      ASSERT_EQ(window.msg.bitPos, single.msg.bitPos) << trial << " " << read;
      ASSERT_EQ(window.msg.readPos, single.msg.readPos) << trial << " " << read;
    }
  }
}

TEST(Msg, ChangedBitPrimitives) {
  Buffer b(256);
  MSG_WriteIfChanged(&b.msg, 5, 5, 16);
  MSG_WriteIfChanged(&b.msg, 5, 70000, 16);
  MSG_WriteFloatIfChanged(&b.msg, 0.0f, -0.0f);  // equal as numbers
  MSG_WriteFloatIfChanged(&b.msg, 1.0f, 2.5f);
  MSG_WriteKeyedIfChanged(&b.msg, 0x1234, 9, 9, 8);
  MSG_WriteKeyedIfChanged(&b.msg, 0x1234, 9, 0xAB, 8);
  MSG_WriteKeyedFloatIfChanged(&b.msg, 0x5A5A5A5A, 1.0f, 1.0f);
  MSG_WriteKeyedFloatIfChanged(&b.msg, 0x5A5A5A5A, 1.0f, -7.25f);
  const int bits = b.msg.bitPos;

  MSG_StartReading(&b.msg);
  EXPECT_EQ(MSG_ReadIfChanged(&b.msg, 5, 16), 5);
  EXPECT_EQ(MSG_ReadIfChanged(&b.msg, 5, 16), 70000 & 0xFFFF);
  EXPECT_EQ(MSG_ReadFloatIfChanged(&b.msg, 3.0f), 3.0f);
  EXPECT_EQ(MSG_ReadFloatIfChanged(&b.msg, 1.0f), 2.5f);
  EXPECT_EQ(MSG_ReadKeyedIfChanged(&b.msg, 0x1234, 9, 8), 9);
  EXPECT_EQ(MSG_ReadKeyedIfChanged(&b.msg, 0x1234, 9, 8), 0xAB);
  EXPECT_EQ(MSG_ReadKeyedFloatIfChanged(&b.msg, 0x5A5A5A5A, 4.0f), 4.0f);
  EXPECT_EQ(MSG_ReadKeyedFloatIfChanged(&b.msg, 0x5A5A5A5A, 1.0f), -7.25f);
  EXPECT_EQ(b.msg.bitPos, bits);

  // The key really is on the wire: its low 8 bits XOR the value.
  Buffer plain(64), keyed(64);
  MSG_WriteIfChanged(&plain.msg, 0, 0xAB ^ 0x34, 8);
  MSG_WriteKeyedIfChanged(&keyed.msg, 0x1234, 0, 0xAB, 8);
  EXPECT_EQ(plain.bytes, keyed.bytes);
}

TEST(Msg, CopyStaysInsideTheDestination) {
  test::StartCoreServices();
  Buffer src(200);
  for (int i = 0; i < 30; i++) {
    MSG_WriteInt16(&src.msg, i * 977);
  }
  std::vector<uint8_t> small(static_cast<size_t>(src.msg.size - 1));
  msg_t dest;
  EXPECT_EQ(test::CatchError([&] { MSG_Copy(&dest, small.data(), static_cast<int>(small.size()), &src.msg); }),
            ERRC_DROP);

  // A destination smaller than the source's capacity but big enough for its data: writes
  // into the copy stop at the copy's own array.
  std::vector<uint8_t> exact(static_cast<size_t>(src.msg.size) + 6);
  MSG_Copy(&dest, exact.data(), static_cast<int>(exact.size()), &src.msg);
  EXPECT_EQ(dest.maxsize, static_cast<int>(exact.size()));
  EXPECT_EQ(dest.size, src.msg.size);
  for (int i = 0; i < 40; i++) {
    MSG_WriteInt32(&dest, -1);
  }
  EXPECT_EQ(dest.hasOverflowed, 1);
  MSG_StartReading(&dest);
  for (int i = 0; i < 30; i++) {
    ASSERT_EQ(MSG_ReadInt16(&dest), static_cast<int16_t>(i * 977));
  }
}

TEST(Msg, HostileBitsStayInsideTheData) {
  // Random data read with every typed read until well past its end, from arrays exactly as
  // long as the data; values never exceed their widths.
  std::mt19937 random(8);
  for (int trial = 0; trial < 400; trial++) {
    std::vector<uint8_t> data(1 + random() % 24);
    for (uint8_t& x : data) {
      x = static_cast<uint8_t>(random());
    }
    Received r(data);
    for (int i = 0; i < 40; i++) {
      const int width = 1 + static_cast<int>(random() % 31);
      const uint32_t v = static_cast<uint32_t>(MSG_ReadNBits(&r.msg, width));
      ASSERT_EQ(v >> width, 0u);
      MSG_ReadText(&r.msg);
      uint8_t block[5];
      MSG_ReadBytes(&r.msg, block, 5);
    }
  }
}
