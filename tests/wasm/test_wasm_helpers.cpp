// The runtime helpers (yvm_helpers.c) compiled natively and held against the hardware: the
// bytecode must compute what a native module computes, to the bit, NaNs and subnormals too.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
// Reads the eight bytes of a double and returns it narrowed to float; the store below widens the
// other way.
float __yvm_f64_load(const void* address);
void __yvm_f64_store(void* address, float value);
float __yvm_sqrtf(float x);
float __yvm_floorf(float x);
float __yvm_ceilf(float x);
float __yvm_truncf(float x);
float __yvm_nearestf(float x);
float __yvm_fminimumf(float a, float b);
float __yvm_fmaximumf(float a, float b);
int __yvm_clz(uint32_t x);
int __yvm_ctz(uint32_t x);
int __yvm_popcount(uint32_t x);
uint32_t __yvm_f32_to_u32(float f);
}

namespace {

// Comparing patterns instead of floats tells -0 from +0 and lets a NaN equal itself.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }

// Special values, every exponent edge, and random patterns.
std::vector<uint32_t> FloatPatterns() {
  // Mixes signed zeros, infinities, quiet and signalling NaNs and subnormals with rounding edges:
  // 0x3effffff lies just below 0.5, 0x4affffff is 8388607.5, and from 0x4b000000 (2^23) up a float
  // has no fraction bits.
  std::vector<uint32_t> patterns = {0x00000000, 0x80000000, 0x7f800000, 0xff800000, 0x7fc00000, 0xffc00000,
                                    0x7f800001, 0x7fa00000, 0x00000001, 0x007fffff, 0x00800000, 0x3f800000,
                                    0x3f000000, 0x3effffff, 0x3fc00000, 0x4b000000, 0x4affffff, 0x4b7fffff,
                                    0x4f000000, 0x4f7fffff, 0x4f800000, 0x7f7fffff, 0xbf000001, 0xcb000001};
  // The fixed seed gives the same patterns on each call, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int i = 0; i < 200000; i++) patterns.push_back(static_cast<uint32_t>(random()));
  // Exponent 0 yields zeros and subnormals, 255 yields infinities and NaNs.
  for (uint32_t e = 0; e < 256; e++) {
    for (uint32_t m : {0u, 1u, 0x400000u, 0x7fffffu, 0x200001u}) {
      patterns.push_back(e << 23 | m);
      patterns.push_back(0x80000000u | e << 23 | m);
    }
  }
  return patterns;
}

// x86's answer for a NaN input is the same NaN, quieted.
void ExpectSame(uint32_t input, float got, float want, const char* what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " of " << std::hex << input;
    // Bit 22 is the quiet bit, so 0x7f800001 must come back as 0x7fc00001. A NaN made from a
    // number, such as the root of -1, passes here whatever its sign and payload.
    if (std::isnan(Float(input))) {
      EXPECT_EQ(Bits(got), input | 0x400000u) << what << " of " << std::hex << input;
    }
    return;
  }
  EXPECT_EQ(Bits(got), Bits(want)) << what << " of " << std::hex << input;
}

TEST(WasmHelpers, RoundingAndRootsMatchTheHardware) {
  for (uint32_t p : FloatPatterns()) {
    const float x = Float(p);
    ExpectSame(p, __yvm_sqrtf(x), std::sqrt(x), "sqrt");
    ExpectSame(p, __yvm_floorf(x), std::floor(x), "floor");
    ExpectSame(p, __yvm_ceilf(x), std::ceil(x), "ceil");
    ExpectSame(p, __yvm_truncf(x), std::trunc(x), "trunc");
    // nearbyint obeys the current rounding mode; the default sends ties to even, so 2.5 gives 2
    // and 3.5 gives 4.
    ExpectSame(p, __yvm_nearestf(x), std::nearbyint(x), "nearest");
    if (HasFailure()) return;
  }
  EXPECT_EQ(Bits(__yvm_sqrtf(-4.0f)), 0xffc00000u);  // the default NaN, as sqrtss gives
}

TEST(WasmHelpers, MinimumAndMaximumFollowWebAssembly) {
  const float nan = Float(0x7fc00000);
  EXPECT_TRUE(std::isnan(__yvm_fminimumf(nan, 1.0f)));
  EXPECT_TRUE(std::isnan(__yvm_fmaximumf(1.0f, nan)));
  // The two zeros compare equal, so only their bits show that -0 counts as the smaller.
  EXPECT_EQ(Bits(__yvm_fminimumf(0.0f, -0.0f)), 0x80000000u);
  EXPECT_EQ(Bits(__yvm_fmaximumf(-0.0f, 0.0f)), 0u);
  EXPECT_EQ(__yvm_fminimumf(-3.0f, 2.0f), -3.0f);
  EXPECT_EQ(__yvm_fmaximumf(-3.0f, 2.0f), 2.0f);
}

TEST(WasmHelpers, BitCountsAndFloatToUnsigned) {
  std::mt19937 random(777);
  std::vector<uint32_t> values = {0, 1, 2, 3, 0x80000000u, 0x80000001u, 0x7fffffffu, 0xffffffffu, 0x00010000u,
                                  0x80000080u, 0x80000081u, 0xffffff80u, 0xffffff7fu};
  for (int i = 0; i < 100000; i++) values.push_back(static_cast<uint32_t>(random()) >> (i % 32));
  for (uint32_t v : values) {
    // The builtins are undefined for zero, so the expected 32 is spelled out.
    EXPECT_EQ(__yvm_clz(v), v ? __builtin_clz(v) : 32) << v;
    EXPECT_EQ(__yvm_ctz(v), v ? __builtin_ctz(v) : 32) << v;
    EXPECT_EQ(__yvm_popcount(v), __builtin_popcount(v)) << v;
    const float f = static_cast<float>(v);
    // Converting 2^32 to uint32_t is undefined. The value 0xffffff80 is a tie that rounds up to it
    // and is skipped, while 0xffffff7f rounds down to 0xffffff00 and is tested.
    if (f < 4294967296.0f) {
      EXPECT_EQ(__yvm_f32_to_u32(f), static_cast<uint32_t>(f)) << v;
    }
    if (HasFailure()) return;
  }
}

TEST(WasmHelpers, DoublesInMemoryConvertAsTheHardware) {
  std::mt19937_64 random(99);
  // The last five are 2^-149 (the smallest float), 2^-150 (a tie that goes to zero), the largest
  // float, the tie above it that becomes infinity, and the double just below that tie.
  std::vector<uint64_t> patterns = {0, 0x8000000000000000ull, 0x7ff0000000000000ull, 0x7ff8000000000000ull,
                                    0x7ff0000000000001ull, 0xfff4000000000123ull, 0x0000000000000001ull,
                                    0x36a0000000000000ull, 0x3690000000000000ull, 0x47efffffe0000000ull,
                                    0x47effffff0000000ull, 0x47efffffefffffffull, 0x3810000000000000ull};
  for (int i = 0; i < 200000; i++) patterns.push_back(random());
  // Exactly between two floats, and either side of that, across the whole float range.
  for (uint32_t p : FloatPatterns()) {
    const float f = Float(p & 0x7fffffffu);
    // The largest float has infinity as its neighbour, so no finite midpoint exists.
    if (!std::isfinite(f) || f == std::numeric_limits<float>::max()) continue;
    // The midpoint needs one bit more than a float holds, so a double represents it exactly and
    // adding or subtracting 1 in its bits steps just off the tie.
    const double half = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
    const uint64_t bits = std::bit_cast<uint64_t>(half);
    patterns.insert(patterns.end(), {bits, bits + 1, bits - 1, bits | 0x8000000000000000ull});
  }
  for (uint64_t bits : patterns) {
    const float want = static_cast<float>(std::bit_cast<double>(bits));
    EXPECT_EQ(Bits(__yvm_f64_load(&bits)), Bits(want)) << std::hex << bits;
    if (HasFailure()) return;
  }
  for (uint32_t p : FloatPatterns()) {
    uint64_t stored = 0;
    __yvm_f64_store(&stored, Float(p));
    EXPECT_EQ(stored, std::bit_cast<uint64_t>(static_cast<double>(Float(p)))) << std::hex << p;
    if (HasFailure()) return;
  }
  // Any alignment.
  uint8_t bytes[12] = {};
  // Offset 3 plus eight bytes ends inside the 12-byte array.
  __yvm_f64_store(bytes + 3, -1.5f);
  EXPECT_EQ(__yvm_f64_load(bytes + 3), -1.5f);
}

}  // namespace
