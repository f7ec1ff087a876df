// Com_InflateRaw against zlib's inflate on the same raw streams (16 MB of text, and 16 MB of
// noise that no match shortens but whose skewed bytes Huffman coding still packs, so every
// symbol is a literal), and measuring (no output buffer) as the image loader does first.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "common/lib/inflate.h"
#include "fs_bench_support.h"

namespace {

struct Sample {
  std::string plain;
  std::vector<uint8_t> stream;
};

Sample Compress(std::string plain) {
  Sample s;
  s.plain = std::move(plain);
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  s.stream.resize(deflateBound(&z, s.plain.size()));
  z.next_in = reinterpret_cast<Bytef*>(s.plain.data());
  z.avail_in = static_cast<uInt>(s.plain.size());
  z.next_out = s.stream.data();
  z.avail_out = static_cast<uInt>(s.stream.size());
  deflate(&z, Z_FINISH);
  s.stream.resize(z.total_out);
  deflateEnd(&z);
  return s;
}

// Bytes drawn with falling odds: about 7 bits of information each, no repeats to match.
std::string Noise(size_t n) {
  std::mt19937 rng(11);
  std::geometric_distribution<int> pick(0.012);
  std::string s(n, '\0');
  for (char& c : s) {
    c = static_cast<char>(pick(rng) & 0xFF);
  }
  return s;
}

const Sample& Stream(int kind) {
  static const Sample text = Compress(bench::Words(16u << 20, 7));
  static const Sample noise = Compress(Noise(16u << 20));
  return kind ? noise : text;
}

void BM_ComInflateRaw(benchmark::State& state) {
  const Sample& s = Stream(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(s.plain.size());
  for (auto _ : state) {
    size_t outSize = out.size();
    size_t inSize = s.stream.size();
    if (Com_InflateRaw(out.data(), &outSize, s.stream.data(), &inSize) != 0) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.plain.size()));
}
BENCHMARK(BM_ComInflateRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ComInflateRawMeasure(benchmark::State& state) {
  const Sample& s = Stream(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t outSize = 0;
    size_t inSize = s.stream.size();
    benchmark::DoNotOptimize(Com_InflateRaw(nullptr, &outSize, s.stream.data(), &inSize));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.plain.size()));
}
BENCHMARK(BM_ComInflateRawMeasure)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
  const Sample& s = Stream(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(s.plain.size());
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(s.stream.data());
    z.avail_in = static_cast<uInt>(s.stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
    inflateEnd(&z);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.plain.size()));
}
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
