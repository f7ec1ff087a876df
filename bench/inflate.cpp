// Com_InflateRaw against zlib's inflate on the same 16 MB raw stream, and measuring (no
// output buffer) as the image loader does first.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "common/lib/inflate.h"
#include "fs_bench_support.h"

namespace {

struct Sample {
  std::string plain;
  std::vector<uint8_t> stream;
};

const Sample& Stream() {
  static const Sample sample = [] {
    Sample s;
    s.plain = bench::Words(16u << 20, 7);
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
  }();
  return sample;
}

void BM_ComInflateRaw(benchmark::State& state) {
  const Sample& s = Stream();
  std::vector<uint8_t> out(s.plain.size());
  for (auto _ : state) {
    size_t outSize = out.size();
    size_t inSize = s.stream.size();
    if (Com_InflateRaw(out.data(), &outSize, s.stream.data(), &inSize) != 0) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.plain.size()));
}
BENCHMARK(BM_ComInflateRaw)->Unit(benchmark::kMillisecond);

void BM_ComInflateRawMeasure(benchmark::State& state) {
  const Sample& s = Stream();
  for (auto _ : state) {
    size_t outSize = 0;
    size_t inSize = s.stream.size();
    benchmark::DoNotOptimize(Com_InflateRaw(nullptr, &outSize, s.stream.data(), &inSize));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.plain.size()));
}
BENCHMARK(BM_ComInflateRawMeasure)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
  const Sample& s = Stream();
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
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

}  // namespace
