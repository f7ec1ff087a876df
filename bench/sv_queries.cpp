// Connectionless queries: getinfo requests answered per second by the server through the
// engine's sockets on 127.0.0.1, beside a plain recvfrom/sendto echo loop on the same kind
// of socket answering with a reply of the same size; and the rate limiter's cost per packet
// under a flood from 10,000 distinct sources, beside one source asking again and again.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/memory/zone.h"
#include "common/net/netchan.h"
#include "server/sv_local.h"
#include "sv_bench_support.h"

namespace {

constexpr int kBatch = 32;  // requests in flight at once
const char kRequest[] = "\xff\xff\xff\xffgetinfo 12345678";

void StartServer() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  bench::StartDedicatedServer();
  Cvar_SetForced("sv_hostname", "Benchmark server");
  Cvar_SetForced("sv_queryRate", "0");
  Cvar_SetForced("sv_querySourceRate", "0");
  svs.clients = static_cast<svclient_t*>(Z_Malloc(8 * sizeof(svclient_t)));
  svs.clientCount = 8;
  sv.state = LEVEL_RUNNING;
}

sockaddr_in Loopback(int port) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  return to;
}

// Receives count replies on the peer; the number that came.
int DrainReplies(int peer, int count) {
  char reply[NET_MAX_DATAGRAM];
  int got = 0;
  while (got < count) {
    pollfd wait = {peer, POLLIN, 0};
    if (poll(&wait, 1, 1000) <= 0) {
      break;
    }
    if (recv(peer, reply, sizeof(reply), 0) > 0) {
      got++;
    }
  }
  return got;
}

void BM_ServerAnswersGetinfo(benchmark::State& state) {
  StartServer();
  const int peer = bench::LoopbackSocket();
  const sockaddr_in server = Loopback(NET_LocalPort(ADDR_IPV4));
  std::vector<uint8_t> buffer(NET_MAX_DATAGRAM);
  msg_t msg = {};
  msg.data = buffer.data();
  msg.maxsize = static_cast<int>(buffer.size());
  int64_t answered = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) {
      sendto(peer, kRequest, sizeof(kRequest) - 1, 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
    }
    int handled = 0;
    netaddress_t from;
    while (handled < kBatch) {
      if (NET_GetPacket(&from, &msg)) {
        SV_PacketEvent(&from, &msg);
        handled++;
      } else {
        NET_WaitForPacket(1);
      }
    }
    answered += DrainReplies(peer, kBatch);
  }
  close(peer);
  state.counters["answers/s"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(answered);
}
BENCHMARK(BM_ServerAnswersGetinfo)->UseRealTime();

// The baseline: a non-blocking socket that answers each datagram with a reply as long as
// the server's.
void BM_PlainEchoLoop(benchmark::State& state) {
  const int peer = bench::LoopbackSocket();
  const int echo = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in self = Loopback(0);
  bind(echo, reinterpret_cast<sockaddr*>(&self), sizeof(self));
  socklen_t length = sizeof(self);
  getsockname(echo, reinterpret_cast<sockaddr*>(&self), &length);
  const std::vector<char> reply(180, 'r');
  char in[NET_MAX_DATAGRAM];
  int64_t answered = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) {
      sendto(peer, kRequest, sizeof(kRequest) - 1, 0, reinterpret_cast<const sockaddr*>(&self), sizeof(self));
    }
    int handled = 0;
    while (handled < kBatch) {
      sockaddr_in from;
      socklen_t fromLength = sizeof(from);
      if (recvfrom(echo, in, sizeof(in), 0, reinterpret_cast<sockaddr*>(&from), &fromLength) > 0) {
        sendto(echo, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        handled++;
      } else {
        pollfd wait = {echo, POLLIN, 0};
        poll(&wait, 1, 1);
      }
    }
    answered += DrainReplies(peer, kBatch);
  }
  close(peer);
  close(echo);
  state.counters["answers/s"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(answered);
}
BENCHMARK(BM_PlainEchoLoop)->UseRealTime();

netaddress_t FloodSource(int i) {
  netaddress_t address = {};
  address.addrType = ADDR_IPV4;
  address.ipv4[0] = 10;
  address.ipv4[1] = static_cast<uint8_t>(i >> 16);
  address.ipv4[2] = static_cast<uint8_t>(i >> 8);
  address.ipv4[3] = static_cast<uint8_t>(i);
  return address;
}

// A flood from 10,000 addresses, each asking over and over, as the limiter sees it: the
// per-source bucket and then the total one, one packet at a time, the clock a millisecond
// further every 100 packets (100,000 packets a second).
void BM_RateLimiterFlood(benchmark::State& state) {
  static ratelimit_t perSource;
  static ratelimit_t total;
  SV_RateLimitInit(&perSource, 20, 100);
  SV_RateLimitInit(&total, 1000, 1);
  const int sources = static_cast<int>(state.range(0));
  std::vector<netaddress_t> addresses;
  for (int i = 0; i < sources; i++) addresses.push_back(FloodSource(i));
  int64_t packet = 0;
  int64_t allowed = 0;
  for (auto _ : state) {
    const int now = static_cast<int>(packet / 100);
    if (SV_RateLimitSource(&perSource, addresses[static_cast<size_t>(packet % sources)], now) &&
        SV_RateLimitTotal(&total, now)) {
      allowed++;
    }
    packet++;
  }
  state.counters["allowed"] = static_cast<double>(allowed) / static_cast<double>(packet);
  state.SetItemsProcessed(packet);
}
BENCHMARK(BM_RateLimiterFlood)->Arg(1)->Arg(10000);

}  // namespace
