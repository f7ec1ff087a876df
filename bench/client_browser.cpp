// A master server's list as the browser parses it: 16 packets of 256 IPv4 addresses each
// (the most a packet may carry), from the master that was asked, into an emptied global
// list; beside the baseline of copying the same bytes, and the 1 ms the whole list may take.
//   build/release/bench_client_browser
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/cl_browser.h"
#include "support/client_session.h"
#include "support/recording_renderer.h"

namespace {

constexpr int PACKETS = 16;
constexpr int PER_PACKET = 256;

test::LoopbackSession session;
netaddress_t master;

std::vector<std::vector<uint8_t>> Packets() {
  std::vector<std::vector<uint8_t>> packets;
  for (int p = 0; p < PACKETS; p++) {
    std::string text = "\xff\xff\xff\xffgetserversResponse";
    for (int i = 0; i < PER_PACKET; i++) {
      const char entry[] = {'\\', 10, static_cast<char>(p), static_cast<char>(i), 1, 0x6D, 0x38};
      text.append(entry, sizeof(entry));
    }
    text += "\\EOT";
    packets.emplace_back(text.begin(), text.end());
  }
  return packets;
}

void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  static test::RecordingRenderer renderer;
  session.Start(BENCH_GAMEDATA, test::RecordingRenderer::GetInterface);
  Cvar_Get("sv_master1", "", 0);
  Cvar_SetForced("sv_master1", "127.0.0.1:27950");
  NET_TextToAdr("127.0.0.1:27950", &master, ADDR_IPV4);
}

double parseNanos = 0;
struct Printer {
  ~Printer() {
    if (parseNanos > 0) {
      printf("\n16 x 256 addresses parsed in %.1f us (goal: under 1000 us)\n", parseNanos / 1000.0);
    }
  }
} printer;

void MasterReply(benchmark::State& state) {
  Start();
  const auto packets = Packets();
  std::vector<uint8_t> buffer(NET_MAX_DATAGRAM);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Cmd_ExecuteLine("globalservers 0 68");
    for (const auto& packet : packets) {
      memcpy(buffer.data(), packet.data(), packet.size());
      msg_t message;
      MSG_InitRawBuffer(&message, buffer.data(), static_cast<int>(buffer.size()));
      message.size = static_cast<int>(packet.size());
      CL_ServersResponsePacket(master, &message);
    }
  }
  if (BRW_ServerCount(2) != PACKETS * PER_PACKET) {
    state.SkipWithError("not every address was taken");
  }
  const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  parseNanos = state.iterations() ? elapsed / static_cast<double>(state.iterations()) : 0;
  state.counters["addresses"] = BRW_ServerCount(2);
}
BENCHMARK(MasterReply)->Unit(benchmark::kMicrosecond);

// The same bytes copied, as the floor any parse stands on.
void CopyBaseline(benchmark::State& state) {
  const auto packets = Packets();
  std::vector<uint8_t> buffer(NET_MAX_DATAGRAM);
  for (auto _ : state) {
    for (const auto& packet : packets) {
      memcpy(buffer.data(), packet.data(), packet.size());
      benchmark::DoNotOptimize(buffer.data());
    }
  }
}
BENCHMARK(CopyBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
