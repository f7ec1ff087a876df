// Download throughput through the game channel: a 4 MB pak made with zip, sent by the
// server to a client with rate 90000 and snaps 20 (the local network not exempt) over UDP
// to 127.0.0.1, on a simulated clock of 50 ms frames with every block acknowledged by the
// next frame. The counters give the bytes a second of game time against the rate's bound
// (90000 bytes a second) and against the bound of the block count per message (three 2048-
// byte blocks in each of 20 messages a second); the time is what the server spends per
// second of game time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/memory/zone.h"
#include "common/net/netchan.h"
#include "fs_bench_support.h"
#include "server/sv_local.h"
#include "sv_bench_support.h"

namespace {

constexpr int kFrameMsec = 50;
constexpr int kPakBytes = 4 << 20;
int sink = -1;  // the client's socket; what it is sent is dropped

void StartServer() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  bench::StartDedicatedServer();
  const std::string base = bench::Scratch() + "/download";
  bench::WriteFile(base + "/noise.bin", bench::Words(kPakBytes, 5));
  bench::Shell("cd '" + base + "' && mkdir -p kvbench && zip -q -0 kvbench/dl.pk3 noise.bin");
  Cvar_SetForced("fs_basepath", base.c_str());
  Cvar_SetForced("fs_homepath", base.c_str());
  Cvar_SetForced("fs_game", "kvbench");
  FS_Startup(BASEGAME);
  Cvar_SetForced("sv_allowDownload", "1");
  Cvar_SetForced("sv_lanForceRate", "0");
  svs.clients = static_cast<svclient_t*>(Z_Malloc(sizeof(svclient_t)));
  svs.clientCount = 1;
  svclient_t& c = svs.clients[0];
  c.state = CS_CONNECTED;
  c.rate = 90000;
  c.snapshotInterval = kFrameMsec;
  sink = bench::LoopbackSocket();
  Netchan_Open(SIDE_SERVER, &c.channel, bench::SocketAddress(sink), 0);
}

// Acknowledges, oldest first, every block sent and not yet acknowledged, as a client that
// got them all would.
void AcknowledgeAll(svclient_t* c) {
  while (c->downloadFile[0] && c->blockAcked < c->blockSent) {
    Cmd_Tokenize(("nextdl " + std::to_string(c->blockAcked)).c_str());
    SV_NextDownloadCommand(c);
  }
}

void BM_DownloadAtRate90000(benchmark::State& state) {
  StartServer();
  svclient_t* c = &svs.clients[0];
  int64_t frames = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    Cmd_Tokenize("download kvbench/dl.pk3");
    SV_DownloadCommand(c);
    int length = 0;
    while (c->downloadFile[0]) {
      svs.time += kFrameMsec;
      sv.time += kFrameMsec;
      // Messages leave at the times the rate allows; a frame between them sends nothing.
      SV_SendAllClientMessages();
      if (c->downloadHandle) {
        length = c->downloadLength;
      }
      AcknowledgeAll(c);
      frames++;
      state.PauseTiming();
      bench::Drain(sink);
      state.ResumeTiming();
    }
    if (length < kPakBytes) {
      state.SkipWithError("the download did not start");
      break;
    }
    bytes += length;
  }
  const double seconds = static_cast<double>(frames) * kFrameMsec / 1000.0;
  state.counters["bytes/s"] = static_cast<double>(bytes) / seconds;
  state.counters["rate_bound"] = 90000;
  state.counters["block_bound"] = 3 * 2048 * 20;
  state.counters["game_seconds"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DownloadAtRate90000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
