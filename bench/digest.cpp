// MD4 and MD5 throughput (pak and level checksums, the identity digest) against md5sum on
// the same 64 MB file.
#include <benchmark/benchmark.h>

#include "common/lib/digest.h"
#include "fs_bench_support.h"

namespace {

// 64 times 1048576, or 67108864 bytes.
constexpr size_t SIZE = 64u << 20;

// Made on first use and then shared, so both digests and the md5sum file cover the same bytes.
const std::string& Data() {
  static const std::string data = bench::Words(SIZE, 9);
  return data;
}

void BM_Md4(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Com_Md4Checksum(Data().data(), Data().size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SIZE));
}
BENCHMARK(BM_Md4)->Unit(benchmark::kMillisecond);

void BM_Md5(benchmark::State& state) {
  uint8_t digest[16];
  for (auto _ : state) {
    // A context carries one digest from init to final, so each pass starts a new one.
    md5context_t md5;
    MD5_Init(&md5);
    MD5_Update(&md5, Data().data(), Data().size());
    MD5_Final(&md5, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SIZE));
}
BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond);

void BM_Md5sumTool(benchmark::State& state) {
  const std::string path = bench::Scratch() + "/digest.bin";
  bench::WriteFile(path, Data());
  // Reading the file once beforehand brings it into the page cache, so the timed runs do not wait
  // on the disk.
  bench::Shell("cat " + path + " > /dev/null");
  // The time reported is the one measured around the shell command, so it includes starting the
  // process.
  for (auto _ : state) state.SetIterationTime(bench::TimeShell("md5sum " + path + " > /dev/null"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SIZE));
}
BENCHMARK(BM_Md5sumTool)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
