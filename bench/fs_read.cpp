// Reading pk3 members through file handles: a 50 MB deflated member against unzip -p of
// the same member, seeks inside a 10 MB member (a seek re-reads from the member's start),
// and opening a pak of 20k members against unzip -l.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/files/fs_local.h"
#include "fs_bench_support.h"

namespace {

// The static initialiser runs on the first call only, so the pak is written once per process and
// later calls just return its path. Callers run this before starting the filesystem, so the pak is
// already in the folder by then.
const std::string& BigPak() {
  static const std::string path = [] {
    const std::string src = bench::Scratch() + "/big-src";
    bench::WriteFile(src + "/big.txt", bench::Words(50u << 20, 1));
    bench::WriteFile(src + "/ten.txt", bench::Words(10u << 20, 2));
    const std::string pak = bench::Scratch() + "/big/basekv/big.pk3";
    std::filesystem::create_directories(bench::Scratch() + "/big/basekv");
    // Zipping from inside the source folder stores the members as bare big.txt and ten.txt, the
    // names the benchmarks open.
    bench::Shell("cd " + src + " && zip -q -6 " + pak + " big.txt ten.txt");
    return pak;
  }();
  return path;
}

void BM_ReadDeflatedMember50MB(benchmark::State& state) {
  BigPak();
  bench::StartFilesystem(bench::Scratch() + "/big");
  // With 64 KB per call, the 52,428,800 bytes take at least 800 reads, and one more that returns
  // nothing ends the loop.
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    fshandle_t h = 0;
    const int length = FS_FOpenFileRead("big.txt", &h, false);
    int total = 0;
    int n;
    while ((n = FS_Read(buffer.data(), static_cast<int>(buffer.size()), h)) > 0) total += n;
    FS_CloseHandle(h);
    if (total != length) state.SkipWithError("short read");
    state.SetBytesProcessed(state.bytes_processed() + length);
  }
}
// Wall-clock time keeps the rate comparable with the unzip run below, which is also timed by the
// wall clock.
BENCHMARK(BM_ReadDeflatedMember50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipPipe50MB(benchmark::State& state) {
  const std::string command = "unzip -p " + BigPak() + " big.txt > /dev/null";
  for (auto _ : state) {
    // The work happens in a child process, so the time is measured around the command and handed
    // over; it includes starting the shell and unzip.
    state.SetIterationTime(bench::TimeShell(command));
    state.SetBytesProcessed(state.bytes_processed() + (50 << 20));
  }
}
BENCHMARK(BM_UnzipPipe50MB)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_SeekInside10MBMember(benchmark::State& state) {
  BigPak();
  bench::StartFilesystem(bench::Scratch() + "/big");
  fshandle_t h = 0;
  // Opened once outside the loop, so an iteration times only a seek and a 64-byte read.
  FS_FOpenFileRead("ten.txt", &h, false);
  std::mt19937 rng(3);
  char buffer[64];
  for (auto _ : state) {
    FS_Seek(h, static_cast<int>(rng() % (10u << 20) - 64), FS_SEEK_START);
    benchmark::DoNotOptimize(FS_Read(buffer, sizeof(buffer), h));
  }
  FS_CloseHandle(h);
}
BENCHMARK(BM_SeekInside10MBMember)->Unit(benchmark::kMillisecond);

// Seeks that go forward by up to 128 KB each, from the start to the end of the member (the
// way a reader skips through it); only the return to the start goes back.
void BM_SeekForwardInside10MBMember(benchmark::State& state) {
  BigPak();
  bench::StartFilesystem(bench::Scratch() + "/big");
  fshandle_t h = 0;
  FS_FOpenFileRead("ten.txt", &h, false);
  std::mt19937 rng(4);
  char buffer[64];
  int place = 0;
  for (auto _ : state) {
    place += static_cast<int>(rng() % (128u << 10));
    // Wrapping past 10,485,696 leaves room for a full 64-byte read. Steps average about 64 KB, so
    // one pass takes roughly 160 iterations before the single backward seek.
    if (place > (10 << 20) - 64) {
      place = 0;
    }
    FS_Seek(h, place, FS_SEEK_START);
    benchmark::DoNotOptimize(FS_Read(buffer, sizeof(buffer), h));
  }
  FS_CloseHandle(h);
}
BENCHMARK(BM_SeekForwardInside10MBMember)->Unit(benchmark::kMillisecond);

const std::string& ManyMembersPak() {
  static const std::string path = [] {
    const std::string src = bench::Scratch() + "/many-src";
    for (int i = 0; i < 20000; i++) {
      // 500 files to a folder gives set0 to set39; file 1234 becomes models/set2/m1234.md3.
      bench::WriteFile(src + "/models/set" + std::to_string(i / 500) + "/m" + std::to_string(i) + ".md3", "x");
    }
    const std::string pak = bench::Scratch() + "/many.pk3";
    // Members are stored uncompressed (-0), as only the pak's listing matters here.
    bench::Shell("cd " + src + " && zip -q -0 -r " + pak + " models");
    return pak;
  }();
  return path;
}

void BM_OpenPak20kMembers(benchmark::State& state) {
  test::StartCoreServices();
  // Built before the loop, so writing 20000 files and zipping them stays out of the timing.
  const std::string& pak = ManyMembersPak();
  for (auto _ : state) {
    fspak_t* opened = FS_OpenPak(pak.c_str(), "many.pk3");
    if (!opened) state.SkipWithError("did not open");
    // Freed in each iteration so that opened paks don't pile up; the timing therefore covers
    // opening and freeing.
    FS_FreePak(opened);
  }
}
BENCHMARK(BM_OpenPak20kMembers)->Unit(benchmark::kMillisecond);

void BM_UnzipList20kMembers(benchmark::State& state) {
  const std::string command = "unzip -l " + ManyMembersPak() + " > /dev/null";
  for (auto _ : state) state.SetIterationTime(bench::TimeShell(command));
}
BENCHMARK(BM_UnzipList20kMembers)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
