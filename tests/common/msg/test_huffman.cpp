// The Huffman coder: the static code against a separately written model (huffman_model.py),
// the tables against the trees they stand for, and the whole-message transform's vectors,
// limits and hostile inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/msg/huffman.h"
#include "common/msg/msg.h"

namespace {

std::string RunModel(const std::string& arguments) {
  const std::string command = "python3 " TAZU_SOURCE_DIR "/tests/common/msg/huffman_model.py " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    return "";
  }
  std::string out;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
    out.append(chunk, got);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

std::string Hex(const uint8_t* data, int length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < length; i++) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string PathOf(const huffstatictables_t* tables, int byte) {
  std::string path;
  for (int i = 0; i < tables->length[byte]; i++) {
    path += (tables->code[byte] >> i) & 1 ? '1' : '0';
  }
  return path;
}

// A message whose bytes from 12 on are the payload, in a buffer of the given capacity.
struct PacketBuffer {
  std::vector<uint8_t> bytes;
  msg_t msg;
  PacketBuffer(const std::vector<uint8_t>& payload, int capacity) : bytes(static_cast<size_t>(capacity), 0xEE) {
    MSG_InitRawBuffer(&msg, bytes.data(), capacity);
    for (int i = 0; i < 12; i++) {
      bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(0xF0 + i);
    }
    std::copy(payload.begin(), payload.end(), bytes.begin() + 12);
    msg.size = 12 + static_cast<int>(payload.size());
  }
  std::vector<uint8_t> Tail() const { return {bytes.begin() + 12, bytes.begin() + msg.size}; }
};

std::vector<uint8_t> TextBytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> RandomBytes(std::mt19937& random, int length, int alphabet) {
  std::vector<uint8_t> out(static_cast<size_t>(length));
  for (uint8_t& b : out) {
    b = static_cast<uint8_t>(random() % static_cast<unsigned>(alphabet));
  }
  return out;
}

}  // namespace

TEST(Huffman, StaticCodeMatchesIndependentModel) {
  const huffstatictables_t* tables = Huff_StaticTables();
  const std::string model = RunModel("static");
  std::map<int, std::string> expected;
  int byte;
  char path[64];
  for (const char* line = model.c_str(); sscanf(line, "%d %63s", &byte, path) == 2;) {
    expected[byte] = path;
    line = strchr(line, '\n');
    if (!line) {
      break;
    }
    line++;
  }
  ASSERT_EQ(expected.size(), 256u);
  for (int b = 0; b < 256; b++) {
    EXPECT_EQ(PathOf(tables, b), expected[b]) << "byte " << b;
  }
  EXPECT_EQ(tables->longest, 11);
  EXPECT_EQ(PathOf(tables, 0), "01");
  EXPECT_EQ(PathOf(tables, 255), "001001");
}

TEST(Huffman, StaticTablesAgreeWithTreeWalks) {
  const huffpair_t* pair = Huff_StaticPair();
  const huffstatictables_t* tables = Huff_StaticTables();

  // Every byte through the encoder's tree and back through the decoder's.
  uint8_t buffer[64] = {};
  for (int b = 0; b < 256; b++) {
    memset(buffer, 0, sizeof(buffer));
    huffstream_t out = {buffer, sizeof(buffer), 3};
    ASSERT_TRUE(Huff_EncodeSymbolAt(&pair->encoder, b, &out));
    EXPECT_EQ(out.position - 3, tables->length[b]);
    huffstream_t in = {buffer, sizeof(buffer), 3};
    EXPECT_EQ(Huff_DecodeSymbolAt(&pair->decoder, &in), b);
    EXPECT_EQ(in.position, out.position);
  }

  // Every table index is a bit string the decoder's tree walks to a leaf: the same leaf,
  // escape included, after the same number of bits.
  for (uint32_t index = 0; index < (1u << HUFF_TABLE_BITS); index++) {
    uint8_t bits[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
    huffstream_t walk = {bits, 2, 0};
    const int symbol = Huff_DecodeSymbolAt(&pair->decoder, &walk);
    ASSERT_EQ(tables->decode[index] & HUFF_SYMBOL_MASK, symbol) << index;
    ASSERT_EQ(tables->decode[index] >> HUFF_LENGTH_SHIFT, walk.position) << index;
  }
  EXPECT_EQ(tables->longest, 11);

  for (uint32_t index = 0; index < (1u << HUFF_TABLE_BITS); index++) {
    ASSERT_EQ(huffFirstLengths.length[index], tables->decode[index] >> HUFF_LENGTH_SHIFT) << index;
  }
  // Each run entry holds the codes that follow one another whole inside its index bits, up
  // to three, and how many; the run-length entry says where the last one ends.
  for (uint32_t index = 0; index < (1u << HUFF_RUN_BITS); index++) {
    const uint32_t run = tables->runs[index];
    uint32_t used = 0;
    int codes = 0;
    while (codes < HUFF_RUN_MAX_CODES) {
      const uint32_t rest = (index >> used) & ((1u << HUFF_TABLE_BITS) - 1);
      const uint16_t entry = tables->decode[rest];
      if (used + (entry >> HUFF_LENGTH_SHIFT) > HUFF_RUN_BITS) {
        break;
      }
      used += entry >> HUFF_LENGTH_SHIFT;
      ASSERT_EQ((run >> (8 * codes)) & 0xFF, entry & 0xFFu) << index;
      codes++;
    }
    ASSERT_GE(codes, 1);
    ASSERT_EQ((run >> (8 * codes)) & ((1u << (24 - 8 * codes)) - 1), 0u) << index;
    ASSERT_EQ(huffRunLengths.length[index], used) << index;
    ASSERT_EQ(run >> 24, static_cast<uint32_t>(codes)) << index;
  }
}

TEST(Huffman, StreamBitsStayInsideTheirLimit) {
  uint8_t bytes[3] = {0xAA, 0xFF, 0x77};
  huffstream_t stream = {bytes, 2, 15};
  EXPECT_TRUE(Huff_PutBitAt(0, &stream));
  EXPECT_FALSE(Huff_PutBitAt(1, &stream));
  EXPECT_EQ(bytes[2], 0x77);
  EXPECT_EQ(bytes[1], 0xFF);  // a 0 bit inside a started byte is ORed in

  // Starting a byte clears it; bits past the limit read as 0 and still advance.
  stream = {bytes, 2, 0};
  EXPECT_TRUE(Huff_PutBitAt(1, &stream));
  EXPECT_EQ(bytes[0], 0x01);
  stream = {bytes, 2, 16};
  EXPECT_EQ(Huff_GetBitAt(&stream), 0);
  EXPECT_EQ(stream.position, 17);

  // An empty adaptive coder is its escape leaf alone: no bits, symbol escape.
  huffcoder_t coder;
  Huff_InitCoder(&coder);
  stream = {bytes, 2, 0};
  EXPECT_EQ(Huff_DecodeSymbolAt(&coder, &stream), HUFF_SYM_ESCAPE);
  EXPECT_EQ(stream.position, 0);
}

TEST(Huffman, CompressVectors) {
  struct Case {
    std::vector<uint8_t> payload;
    const char* coded;  // hex after the 12-byte header; null: ask the model
  };
  std::mt19937 random(11);
  const std::string text =
      "\\challenge\\-9421\\qport\\3112\\protocol\\68\\name\\Player\\rate\\25000\\snaps\\20\\model\\visor/default";
  const Case cases[] = {
      {{'A'}, "00018200"},
      {{0}, "00010000"},
      {TextBytes("AA"), nullptr},
      {TextBytes(text), nullptr},
      {RandomBytes(random, 600, 256), nullptr},
      {RandomBytes(random, 3000, 9), nullptr},
  };
  for (const Case& c : cases) {
    PacketBuffer packet(c.payload, 16384);
    ASSERT_TRUE(Huffman_CompressMessage(&packet.msg, 12));
    const std::vector<uint8_t> tail = packet.Tail();
    const std::string got = Hex(tail.data(), static_cast<int>(tail.size()));
    const std::string expected =
        c.coded ? std::string(c.coded) : RunModel("compress " + Hex(c.payload.data(), static_cast<int>(c.payload.size()))).substr(0, got.size() + 1);
    EXPECT_EQ(got + (c.coded ? "" : "\n"), expected) << "payload of " << c.payload.size();
    EXPECT_EQ(Hex(packet.bytes.data(), 12), "f0f1f2f3f4f5f6f7f8f9fafb");

    Huffman_ExpandMessage(&packet.msg, 12);
    EXPECT_EQ(packet.Tail(), c.payload);
  }
}

TEST(Huffman, CompressLeavesAnEmptyTailAlone) {
  PacketBuffer packet({}, 64);
  EXPECT_TRUE(Huffman_CompressMessage(&packet.msg, 12));
  EXPECT_EQ(packet.msg.size, 12);
  Huffman_ExpandMessage(&packet.msg, 12);
  EXPECT_EQ(packet.msg.size, 12);
  EXPECT_EQ(packet.bytes[12], 0xEE);
}

TEST(Huffman, CompressRefusesOutputBeyondCapacity) {
  // Unseen bytes cost their escape path and 8 bits each: random data grows.
  std::mt19937 random(3);
  const std::vector<uint8_t> payload = RandomBytes(random, 200, 256);
  PacketBuffer packet(payload, 12 + 200 + 4);
  const std::vector<uint8_t> before = packet.bytes;
  EXPECT_FALSE(Huffman_CompressMessage(&packet.msg, 12));
  EXPECT_EQ(packet.msg.hasOverflowed, 1);
  EXPECT_EQ(packet.msg.size, 12 + 200);
  EXPECT_EQ(packet.bytes, before);

  // Just enough room: accepted.
  PacketBuffer probe(payload, 4096);
  ASSERT_TRUE(Huffman_CompressMessage(&probe.msg, 12));
  PacketBuffer exact(payload, probe.msg.size);
  EXPECT_TRUE(Huffman_CompressMessage(&exact.msg, 12));
  EXPECT_EQ(exact.msg.size, probe.msg.size);
}

TEST(Huffman, ExpandCutsTheCountAndFillsMissingBytesWithZero) {
  // The count claims 0x4000 bytes; the buffer has room for 20 after the offset.
  std::vector<uint8_t> coded = {0x40, 0x00, 0x82, 0x00};
  PacketBuffer small(coded, 32);
  Huffman_ExpandMessage(&small.msg, 12);
  EXPECT_EQ(small.msg.size, 32);
  std::vector<uint8_t> tail = small.Tail();
  EXPECT_EQ(tail[0], 'A');
  EXPECT_EQ(tail.back(), 0);  // decoding stopped long before the cut count

  // Data that ends early: a 0 at the first missing position, and the size from the count.
  PacketBuffer early({0x00, 0x05, 0x82}, 64);
  Huffman_ExpandMessage(&early.msg, 12);
  EXPECT_EQ(early.msg.size, 12 + 5);
  tail = early.Tail();
  EXPECT_EQ(tail[0], 'A');
  EXPECT_EQ(tail[4], 0);

  // A one-byte tail: only the high count byte exists.
  PacketBuffer lone({0x00}, 64);
  Huffman_ExpandMessage(&lone.msg, 12);
  EXPECT_EQ(lone.msg.size, 12);
}

TEST(Huffman, ExpandNeverReadsPastTheData) {
  // Hostile tails in arrays exactly as long as the data: any read past them trips ASan.
  std::mt19937 random(5);
  for (int trial = 0; trial < 300; trial++) {
    const int length = 1 + static_cast<int>(random() % 40);
    std::vector<uint8_t> bytes = RandomBytes(random, length, 256);
    msg_t msg;
    MSG_InitRawBuffer(&msg, bytes.data(), length);
    msg.size = length;
    Huffman_ExpandMessage(&msg, 0);
    ASSERT_LE(msg.size, length);
  }
}
