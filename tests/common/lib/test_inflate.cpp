// The DEFLATE decoder against zlib's encoder at every level and strategy (so stored,
// fixed and dynamic blocks all occur), against hand-made streams for every result code, and
// against the bit-at-a-time reference decoder on damaged streams and tight output buffers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "common/lib/inflate.h"
#include "support/inflate_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Deflate(const Bytes& input, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
  Bytes out(deflateBound(&z, input.size()) + 16);
  z.next_in = const_cast<uint8_t*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inputs that push the encoder into different block choices: text with repeats, noise
// (stored blocks at most levels), long runs (distance 1), and a mix crossing 64 KB.
std::vector<Bytes> SampleInputs() {
  std::vector<Bytes> inputs;
  inputs.push_back({});
  inputs.push_back({'x'});
  std::string text;
  for (int i = 0; i < 3000; i++) {
    text += "the pak member number " + std::to_string(i % 97) + " reads ";
  }
  inputs.emplace_back(text.begin(), text.end());
  std::mt19937 rng(7);
  Bytes noise(70000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  inputs.push_back(noise);
  inputs.push_back(Bytes(100000, 'z'));
  Bytes mixed;
  for (int i = 0; i < 200000; i++) {
    mixed.push_back(static_cast<uint8_t>((i / 300) % 3 == 0 ? rng() : 'a' + i % 7));
  }
  inputs.push_back(mixed);
  return inputs;
}

// Writes fields least significant bit first and Huffman codes most significant bit first,
// the way a DEFLATE encoder packs them.
struct BitWriter {
  Bytes bytes;
  int used = 8;
  void Bit(int b) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    bytes.back() |= static_cast<uint8_t>((b & 1) << used++);
  }
  void Field(unsigned value, int n) {
    for (int i = 0; i < n; i++) Bit(static_cast<int>(value >> i));
  }
  void Code(unsigned code, int n) {
    for (int i = n - 1; i >= 0; i--) Bit(static_cast<int>(code >> i));
  }
  void Header(int last, int type) {
    Field(static_cast<unsigned>(last), 1);
    Field(static_cast<unsigned>(type), 2);
  }
};

int Inflate(const Bytes& in, Bytes* out, size_t room, size_t* produced = nullptr, size_t* consumed = nullptr) {
  out->assign(room, 0);
  size_t outSize = room;
  size_t inSize = in.size();
  const int result = Com_InflateRaw(out->data(), &outSize, in.data(), &inSize);
  if (produced) *produced = outSize;
  if (consumed) *consumed = inSize;
  if (result <= 0) out->resize(outSize);
  return result;
}

// Dynamic block header with nlen literal/length codes, ndist distance codes and the
// code-length code given as lengths in the transmitted order 16, 17, 18, 0, 8, ...
void DynamicHeader(BitWriter* w, int nlen, int ndist, const std::vector<int>& codeLengthsInOrder) {
  w->Header(1, 2);
  w->Field(static_cast<unsigned>(nlen - 257), 5);
  w->Field(static_cast<unsigned>(ndist - 1), 5);
  w->Field(static_cast<unsigned>(codeLengthsInOrder.size() - 4), 4);
  for (int len : codeLengthsInOrder) w->Field(static_cast<unsigned>(len), 3);
}

}  // namespace

TEST(Inflate, MatchesZlibAtEveryLevelAndStrategy) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const Bytes& input : SampleInputs()) {
    for (int level = 0; level <= 9; level++) {
      for (int strategy : strategies) {
        const Bytes stream = Deflate(input, level, strategy);
        SCOPED_TRACE("size " + std::to_string(input.size()) + " level " + std::to_string(level) + " strategy " +
                     std::to_string(strategy));
        // Measuring first, the way the image loader does, must give the decoded size.
        size_t measured = 0;
        size_t inSize = stream.size();
        ASSERT_EQ(Com_InflateRaw(nullptr, &measured, stream.data(), &inSize), 0);
        EXPECT_EQ(measured, input.size());
        EXPECT_EQ(inSize, stream.size());

        Bytes out;
        size_t consumed = 0;
        ASSERT_EQ(Inflate(stream, &out, input.size(), nullptr, &consumed), 0);
        EXPECT_TRUE(out == input);
        EXPECT_EQ(consumed, stream.size());
      }
    }
  }
}

TEST(Inflate, EveryTruncationAsksForMoreInputAndKeepsTheSizes) {
  const Bytes input = SampleInputs()[2];
  for (int level : {0, 1, 9}) {
    const Bytes stream = Deflate(input, level, Z_DEFAULT_STRATEGY);
    for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 16) {
      const Bytes prefix(stream.begin(), stream.begin() + static_cast<long>(cut));
      Bytes out;
      size_t produced = 0;
      size_t consumed = 0;
      EXPECT_EQ(Inflate(prefix, &out, input.size(), &produced, &consumed), INFLATE_INPUT_ENDED) << "cut " << cut;
      EXPECT_EQ(produced, input.size());
      EXPECT_EQ(consumed, prefix.size());
    }
  }
}

TEST(Inflate, OutputOneByteShortIsFull) {
  const Bytes input = SampleInputs()[2];
  for (int level : {0, 6}) {
    const Bytes stream = Deflate(input, level, Z_DEFAULT_STRATEGY);
    Bytes out;
    size_t produced = 0;
    EXPECT_EQ(Inflate(stream, &out, input.size() - 1, &produced), INFLATE_OUTPUT_FULL);
    EXPECT_EQ(produced, input.size() - 1);
  }
}

TEST(Inflate, SmallStreams) {
  Bytes out;
  size_t produced = 99;
  size_t consumed = 99;

  EXPECT_EQ(Inflate({}, &out, 10, &produced, &consumed), INFLATE_INPUT_ENDED);

  EXPECT_EQ(Inflate({0x01, 0x00, 0x00, 0xFF, 0xFF}, &out, 10, &produced, &consumed), INFLATE_OK);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(consumed, 5u);

  // One literal 'a', then length 10 at distance 1: eleven copies of it.
  BitWriter w;
  w.Header(1, 1);
  w.Code(0x30 + 'a', 8);
  w.Code(264 - 256, 7);
  w.Code(0, 5);
  w.Code(0, 7);
  EXPECT_EQ(Inflate(w.bytes, &out, 64), INFLATE_OK);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(11, 'a'));
}

TEST(Inflate, BrokenStreamsGiveTheirCodes) {
  struct Case {
    const char* what;
    Bytes stream;
    int expected;
  };
  std::vector<Case> cases;

  {
    BitWriter w;
    w.Header(1, 3);
    w.Field(0, 5);
    cases.push_back({"block type 3", w.bytes, INFLATE_BAD_BLOCK_TYPE});
  }
  cases.push_back({"stored length without its complement", {0x01, 0x05, 0x00, 0x00, 0x00}, INFLATE_BAD_STORED_LENGTH});
  {
    BitWriter w;
    w.Header(1, 2);
    w.Field(30, 5);  // 287 literal/length codes
    w.Field(0, 5);
    w.Field(0, 4);
    w.Field(0, 12);
    cases.push_back({"too many literal codes", w.bytes, INFLATE_TOO_MANY_CODES});
  }
  {
    BitWriter w;
    DynamicHeader(&w, 257, 1, {1, 0, 0, 0});  // one code of length 1: incomplete
    w.Field(0, 16);
    cases.push_back({"incomplete code-length code", w.bytes, INFLATE_BAD_CODE_LENGTH_CODE});
  }
  {
    // Symbols 0 and 16 with one bit each: 0 is code 0, 16 is code 1.
    BitWriter w;
    DynamicHeader(&w, 257, 1, {1, 0, 0, 1});
    w.Code(1, 1);
    w.Field(0, 2);
    cases.push_back({"repeat with no previous length", w.bytes, INFLATE_REPEAT_WITHOUT_LENGTH});
  }
  {
    // Symbols 0 and 18: 0 is code 0, 18 is code 1; two runs of 138 zeros overrun 258.
    BitWriter w;
    DynamicHeader(&w, 257, 1, {0, 0, 1, 1});
    w.Code(1, 1);
    w.Field(127, 7);
    w.Code(1, 1);
    w.Field(127, 7);
    cases.push_back({"repeat past the lengths", w.bytes, INFLATE_REPEAT_TOO_LONG});
  }
  // Code-length code with 0 (one bit, code 0), 1 and 18 (two bits, codes 10 and 11).
  const std::vector<int> zeroOneRun = {0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  auto zeros = [](BitWriter* w, int n) {
    while (n > 0) {
      const int run = n > 138 ? 138 : n;
      w->Code(3, 2);
      w->Field(static_cast<unsigned>(run - 11), 7);
      n -= run;
    }
  };
  {
    BitWriter w;
    DynamicHeader(&w, 257, 1, zeroOneRun);
    for (int i = 0; i < 3; i++) w.Code(2, 2);  // three literal lengths of 1 bit
    zeros(&w, 255);
    cases.push_back({"over-subscribed literal code", w.bytes, INFLATE_BAD_LITERAL_LENGTHS});
  }
  {
    BitWriter w;
    DynamicHeader(&w, 257, 3, zeroOneRun);
    zeros(&w, 256);
    w.Code(2, 2);  // the end code alone, one bit: incomplete but allowed
    for (int i = 0; i < 3; i++) w.Code(2, 2);
    cases.push_back({"over-subscribed distance code", w.bytes, INFLATE_BAD_DISTANCE_LENGTHS});
  }
  {
    BitWriter w;
    w.Header(1, 1);
    w.Code(0xC0 + (286 - 280), 8);
    cases.push_back({"length symbol 286", w.bytes, INFLATE_BAD_SYMBOL});
  }
  {
    BitWriter w;
    w.Header(1, 1);
    w.Code(257 - 256, 7);
    w.Code(0, 5);
    cases.push_back({"distance before the start", w.bytes, INFLATE_DISTANCE_TOO_FAR});
  }

  for (const Case& c : cases) {
    Bytes out;
    size_t produced = 0;
    EXPECT_EQ(Inflate(c.stream, &out, 1000, &produced), c.expected) << c.what;
    size_t measured = 0;
    size_t inSize = c.stream.size();
    EXPECT_EQ(Com_InflateRaw(nullptr, &measured, c.stream.data(), &inSize), c.expected) << c.what << " (measuring)";
  }
}

namespace {

// Both decoders on one input and one room: the same result, the same reported sizes and
// the same bytes in the whole output buffer (nothing written past what was produced).
void ExpectSameAsReference(const Bytes& stream, size_t room, const std::string& what) {
  for (const bool measuring : {false, true}) {
    Bytes out(room, 0xEE);
    Bytes expected(room, 0xEE);
    size_t outSize = measuring ? 0 : room;
    size_t inSize = stream.size();
    size_t expectedOut = outSize;
    size_t expectedIn = inSize;
    const int result = Com_InflateRaw(measuring ? nullptr : out.data(), &outSize, stream.data(), &inSize);
    const int reference =
        reference::InflateRaw(measuring ? nullptr : expected.data(), &expectedOut, stream.data(), &expectedIn);
    ASSERT_EQ(result, reference) << what << (measuring ? " (measuring)" : "");
    ASSERT_EQ(outSize, expectedOut) << what;
    ASSERT_EQ(inSize, expectedIn) << what;
    ASSERT_TRUE(out == expected) << what;
  }
}

}  // namespace

TEST(Inflate, DamagedStreamsAndTightBuffersGiveWhatTheBitwiseDecoderGives) {
  // The table decoder hands over to the bit-wise one near the ends of input and output, and
  // must fail exactly where it fails: truncations, flipped bits and short buffers at every
  // distance from a match's end.
  std::mt19937 rng(21);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const std::vector<Bytes> inputs = SampleInputs();
  for (size_t k = 2; k < inputs.size(); k++) {
    const Bytes input(inputs[k].begin(), inputs[k].begin() + static_cast<long>(std::min<size_t>(inputs[k].size(), 30000)));
    for (const int strategy : strategies) {
      const Bytes stream = Deflate(input, 6, strategy);
      const std::string what = "input " + std::to_string(k) + " strategy " + std::to_string(strategy);
      for (size_t room = input.size() > 300 ? input.size() - 300 : 0; room <= input.size() + 2; room++) {
        ExpectSameAsReference(stream, room, what + " room " + std::to_string(room));
      }
      for (int trial = 0; trial < 60; trial++) {
        Bytes damaged = stream;
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; f++) {
          damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        if (trial % 3 == 0) {
          damaged.resize(rng() % damaged.size());
        }
        ExpectSameAsReference(damaged, input.size() + 64, what + " damaged " + std::to_string(trial));
      }
    }
  }
  for (int trial = 0; trial < 200; trial++) {
    Bytes noise(16 + rng() % 400);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    noise[0] = static_cast<uint8_t>((noise[0] & ~6) | (trial % 2 ? 2 : 4));  // a fixed or dynamic block
    ExpectSameAsReference(noise, 2000, "noise " + std::to_string(trial));
  }
}
