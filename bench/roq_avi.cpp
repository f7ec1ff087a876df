// Film decoding and video capture speed. A 512x512 RoQ film (3 s of ffmpeg's test picture
// and tone) decoded through the player frame by frame, with its speed against real time
// and, beside it, ffmpeg decoding the same file (`ffmpeg -benchmark`, whole process); and an
// AVI capture of 1,000 frames of 200 KB beside dd writing the same bytes.
//   build/release/bench/bench_roq_avi --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/cl_cin_local.h"
#include "client/cl_cinematic.h"
#include "client/cl_local.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "support/engine_fixture.h"
#include "support/services.h"

namespace {

// Film time in milliseconds, moved only by the decode loop. The player reads it through
// BenchClock, so decoding runs as fast as it can instead of waiting for real time.
int filmClock;
int BenchClock() { return filmClock; }
void NoSound(int, int, int, int, int, const void*, float) {}

test::TempDir* dir;
std::string film;
// The film is made at 30 frames a second for 3 seconds, hence 90. The ffmpeg command below and
// this count have to change together.
constexpr int FILM_FRAMES = 90;

// Each benchmark calls this first, so that any of them can be run alone. A non-null dir marks the
// setup as done, and later calls return at once and share the same film and folders.
void StartOnce() {
  if (dir) return;
  dir = new test::TempDir();
  test::StartHunk(true);
  test::DiscardPrints();
  dir->Write("base/basekv/default.cfg", "// defaults\n");
  std::filesystem::create_directories(dir->Path() + "/base/basekv/video");
  std::filesystem::create_directories(dir->Path() + "/home/basekv/videos");
  film = dir->Path() + "/base/basekv/video/bench.roq";
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=512x512:rate=30 -f lavfi -i "
                           "sine=frequency=440:sample_rate=22050 -t 3 -ac 2 -c:v roqvideo -c:a roq_dpcm -f roq " +
                           film + " 2>/dev/null";
  // A missing or failing ffmpeg gives a non-zero status. Stopping here keeps the benchmarks from
  // running without a film.
  if (system(make.c_str()) != 0) abort();
  Cvar_Get("fs_basepath", "", 0);
  Cvar_Get("fs_homepath", "", 0);
  Cvar_Get("fs_game", "", 0);
  Cvar_Get("com_standalone", "1", 0);
  // The paths are forced before FS_Startup below, so that the file system starts on the temporary
  // folders holding the film.
  Cvar_SetForced("fs_basepath", (dir->Path() + "/base").c_str());
  Cvar_SetForced("fs_homepath", (dir->Path() + "/home").c_str());
  Cvar_SetForced("com_standalone", "1");
  Cvar_Get("r_inGameVideo", "1", 0);
  Cvar_Get("cl_aviFrameRate", "25", 0);
  Cvar_Get("cl_aviMotionJpeg", "1", 0);
  Cvar_Get("s_initsound", "0", 0);
  FS_Startup(BASEGAME);
  CIN_SetFilmClock(BenchClock);
  CIN_SetSampleSink(NoSound);
}

void BM_RoqDecode512(benchmark::State& state) {
  StartOnce();
  int64_t frames = 0;
  for (auto _ : state) {
    const int handle = SCR_PlayCinematic("bench.roq", 0, 0, 640, 480, 0);
    CIN_AdvanceFrame(handle);  // the info chunk starts the film clock
    // The clock is not reset between iterations, so frame times are counted from wherever the last
    // film left it.
    const int start = filmClock;
    for (int f = 1; f <= FILM_FRAMES; f++) {
      // Frame f is due at f * 33.33 ms, rounded up so that the clock never falls short of it: 34,
      // 67, 100 and at last 3000 for frame 90. Rounding down would give 33 for the first frame,
      // just too early.
      filmClock = start + (f * 100 + 2) / 3;
      // The break comes before the count, so a film that ends early adds only the frames that left
      // it playing.
      if (CIN_AdvanceFrame(handle) != CINSTATE_PLAYING) break;
      frames++;
    }
    CIN_StopAllCinematics();
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  // Dividing by 30 turns frames into seconds of film, and the rate then divides by the time taken:
  // 900 frames in half a second are 60 times real time.
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(frames) / 30.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoqDecode512)->Unit(benchmark::kMillisecond);

// ffmpeg's own decoding of the same film, whole process, for comparison.
void BM_BaselineFfmpegDecode(benchmark::State& state) {
  StartOnce();
  const std::string command = "ffmpeg -nostdin -v error -i " + film + " -f null - 2>/dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) abort();
  }
  state.counters["x_real_time"] = benchmark::Counter(FILM_FRAMES / 30.0, benchmark::Counter::kIsRate);
}
// The work is done in a child process, whose processor time is not charged to this one, so wall
// time is measured.
BENCHMARK(BM_BaselineFfmpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int AVI_FRAMES = 1000;
constexpr int AVI_FRAME_BYTES = 200 * 1024;

void BM_AviWrite1000Frames(benchmark::State& state) {
  StartOnce();
  std::vector<uint8_t> frame(AVI_FRAME_BYTES, 0x5a);
  for (auto _ : state) {
    CL_AviBegin("videos/bench.avi");
    for (int i = 0; i < AVI_FRAMES; i++) {
      CL_AviAppendVideoFrame(frame.data(), AVI_FRAME_BYTES);
    }
    // Finishing the file is inside the timed loop, so its cost counts towards the capture.
    CL_AviFinish();
  }
  // The cast comes first to keep the product in 64 bits: one pass is 204,800,000 bytes, and 11
  // passes already exceed a 32-bit int.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * AVI_FRAMES * AVI_FRAME_BYTES);
}
BENCHMARK(BM_AviWrite1000Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineDdSameBytes(benchmark::State& state) {
  StartOnce();
  // One block is one video frame, so dd writes the capture's payload in equal pieces, into the
  // same folder.
  const std::string command = "dd if=/dev/zero of=" + dir->Path() + "/home/basekv/videos/dd.bin bs=" +
                              std::to_string(AVI_FRAME_BYTES) + " count=" + std::to_string(AVI_FRAMES) +
                              " status=none";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * AVI_FRAMES * AVI_FRAME_BYTES);
}
BENCHMARK(BM_BaselineDdSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
