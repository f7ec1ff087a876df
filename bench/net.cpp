// Datagrams per second through the engine's socket layer on 127.0.0.1, against a plain
// sendto/recvfrom loop on one socket in the same run sending the same datagrams. Each
// iteration sends one message to the sender's own port and receives it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/common.h"
#include "common/cvar.h"
#include "common/net/netchan.h"
#include "support/services.h"

namespace {

constexpr int PAYLOAD = 64;  // the out-of-band text's datagram

netaddress_t EngineSelf() {
  static bool started = false;
  if (!started) {
    started = true;
    test::StartCoreServices();
    test::DiscardPrints();
    com_dedicated = Cvar_Get("dedicated", "1", 0);
    com_clPacketdelay = Cvar_Get("cl_packetdelay", "0", 0);
    com_svPacketdelay = Cvar_Get("sv_packetdelay", "0", 0);
    Netchan_RegisterCvars(0x1234);
    Cvar_SetForced("net_enabled", "1");
    Cvar_SetForced("net_port", "-1");
    NET_Startup();
  }
  netaddress_t self;
  NET_TextToAdr("127.0.0.1", &self, ADDR_IPV4);
  self.port = htons(static_cast<uint16_t>(NET_LocalPort(ADDR_IPV4)));
  return self;
}

// The datagrams the channel sends for one message of this length from the server's end:
// the 4-byte sequence and the message, or fragments with 8 bytes of header each.
std::vector<int> ChannelDatagrams(int length) {
  if (length < FRAGMENT_SIZE) {
    return {4 + length};
  }
  std::vector<int> sizes;
  int offset = 0;
  for (;;) {
    const int part = length - offset < FRAGMENT_SIZE ? length - offset : FRAGMENT_SIZE;
    sizes.push_back(8 + part);
    offset += part;
    if (part != FRAGMENT_SIZE) {
      return sizes;
    }
  }
}

// The baseline: the same datagrams through a plain sendto/recvfrom loop on one socket.
void BM_PlainSendtoRecvfrom(benchmark::State& state) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self = {};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(self));
  socklen_t length = sizeof(self);
  getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
  const std::vector<int> sizes = ChannelDatagrams(static_cast<int>(state.range(0)));
  std::vector<char> out(NET_MAX_DATAGRAM, static_cast<char>(0x5A));
  std::vector<char> in(NET_MAX_DATAGRAM);
  int64_t datagrams = 0;
  for (auto _ : state) {
    for (const int size : sizes) {
      sendto(fd, out.data(), static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&self), sizeof(self));
      sockaddr_in from;
      socklen_t fromLength = sizeof(from);
      benchmark::DoNotOptimize(
          recvfrom(fd, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength));
      datagrams++;
    }
  }
  close(fd);
  state.counters["datagrams/s"] = benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainSendtoRecvfrom)->Arg(64)->Arg(1299)->Arg(16384);

void BM_EngineOutOfBand(benchmark::State& state) {
  const netaddress_t self = EngineSelf();
  std::vector<uint8_t> buffer(NET_MAX_DATAGRAM);
  msg_t msg;
  memset(&msg, 0, sizeof(msg));
  msg.data = buffer.data();
  msg.maxsize = static_cast<int>(buffer.size());
  const char text[PAYLOAD - 4 + 1] = "getinfo xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
  netaddress_t from;
  int64_t lost = 0;
  for (auto _ : state) {
    NET_SendOutOfBandText(SIDE_SERVER, self, "%s", text);
    // The datagram to oneself is queued at once on the loopback device.
    if (!NET_GetPacket(&from, &msg)) {
      lost++;
    }
  }
  state.counters["lost"] = static_cast<double>(lost);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineOutOfBand);

void BM_EngineChannel(benchmark::State& state) {
  const netaddress_t self = EngineSelf();
  const int length = static_cast<int>(state.range(0));
  std::vector<uint8_t> buffer(NET_MAX_DATAGRAM);
  std::vector<uint8_t> message(length, 0x5A);
  msg_t msg;
  memset(&msg, 0, sizeof(msg));
  msg.data = buffer.data();
  msg.maxsize = static_cast<int>(buffer.size());
  // The server's end sends to itself; a client's end of the same address receives.
  netchannel_t out;
  netchannel_t in;
  Netchan_Open(SIDE_SERVER, &out, self, 0);
  Netchan_Open(SIDE_CLIENT, &in, self, 0);
  netaddress_t from;
  int64_t messages = 0;
  int64_t datagrams = 0;
  for (auto _ : state) {
    Netchan_Transmit(&out, length, message.data());
    for (;;) {
      while (NET_GetPacket(&from, &msg)) {
        datagrams++;
        messages += Netchan_AcceptPacket(&in, &msg);
      }
      if (!out.hasUnsentFragments) {
        break;
      }
      Netchan_TransmitNextFragment(&out);
    }
  }
  state.counters["datagrams/s"] = benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(state.iterations() - messages);
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(messages * length);
}
BENCHMARK(BM_EngineChannel)->Arg(64)->Arg(1299)->Arg(16384);

}  // namespace
