// The client's own frame and its server-message parser, on a client joined over the
// loopback channel to a server end this program plays (the demo level loaded, the renderer
// on a faked window and a GL driver that only counts its calls, no sound):
//  - ActiveFrame: one snapshot from the server and one client frame (user command, packet,
//    cgame time, screen), with the zone and heap allocations counted over all frames; the
//    frame should allocate nothing.
//  - ParseMessages against HuffmanDecode: a recorded stream of snapshot messages parsed,
//    beside the Huffman decoder reading the same bytes; the ratio is printed at the end.
//   build/release/bench_client_session --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <vector>

#include "common/memory/zone.h"
#include "common/msg/delta.h"
#include "support/client_session.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"

namespace {

std::atomic<long> heapAllocations{0};

}  // namespace

// The counting operators pair malloc with free themselves; GCC cannot see that through the
// replacement and warns at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  heapAllocations++;
  if (void* p = malloc(size ? size : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

test::FakeSdlVideo* video;
test::LoopbackSession session;
int serverTime = 10000;

// A snapshot message of `entities` entities, each a full state against nothing, and the
// player moving along x.
void WriteSnapshot(msg_t* message, int entities) {
  MSG_WriteUInt8(message, 7);
  MSG_WriteInt32(message, serverTime);
  MSG_WriteUInt8(message, 0);  // no delta base
  MSG_WriteUInt8(message, 0);  // flags
  MSG_WriteUInt8(message, 0);  // no area mask
  plrstate_t player{};
  player.commandTime = serverTime;
  player.origin[0] = static_cast<float>(serverTime % 512);
  MSG_WritePlayerStateDelta(message, nullptr, &player);
  for (int i = 0; i < entities; i++) {
    entstate_t entity{};
    entity.entityNum = i + 1;
    entity.pos.trBase[0] = static_cast<float>(i * 16);
    entity.pos.trBase[1] = static_cast<float>(serverTime % 97);
    MSG_WriteDeltaEntity(message, nullptr, &entity, true);
  }
  MSG_WriteBits(message, ENTNUM_NONE, GENTITYNUM_BITS);
}

void SendSnapshot(int entities) {
  static uint8_t data[MAX_MSGLEN];
  msg_t message;
  session.BeginMessage(&message, data, sizeof(data));
  WriteSnapshot(&message, entities);
  session.SendFromServer(&message);
  serverTime += 16;
}

void Join() {
  static bool joined = false;
  if (joined) return;
  joined = true;
  video = new test::FakeSdlVideo;  // kept for the program's life
  static test::GlRecorder driver;
  driver.record = false;
  session.Start(BENCH_GAMEDATA, R_GetInterface);
  session.Join();
  session.SendGamestate();
  SendSnapshot(0);
  CL_RunClientFrame(16);
  session.DrainClient();
  if (cls.state != CLST_ACTIVE) {
    fprintf(stderr, "the client did not go active (state %d)\n", cls.state);
  }
}

void ActiveFrame(benchmark::State& state) {
  Join();
  const int entities = static_cast<int>(state.range(0));
  for (int i = 0; i < 10; i++) {  // settle the clock and the rings
    SendSnapshot(entities);
    CL_RunClientFrame(16);
    session.DrainClient();
  }
  const long heapBefore = heapAllocations;
  const int zoneBefore = Z_BytesAvailable();
  for (auto _ : state) {
    SendSnapshot(entities);
    CL_RunClientFrame(16);
    session.DrainClient();
    video->Clear();  // the fake window's call log keeps its room
  }
  const long heapUsed = heapAllocations - heapBefore;  // before the counters' own names
  const int zoneKept = zoneBefore - Z_BytesAvailable();
  if (cls.state != CLST_ACTIVE) {
    state.SkipWithError("the client left the active state");
  }
  state.counters["heap allocs/frame"] = static_cast<double>(heapUsed) / static_cast<double>(state.iterations());
  state.counters["zone bytes kept"] = zoneKept;
}
BENCHMARK(ActiveFrame)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond);

// The recorded stream: snapshot messages as the channel hands them to the parser.
struct Recording {
  std::vector<std::vector<uint8_t>> messages;
  long bytes = 0;
};

const Recording& Stream() {
  static Recording recording = [] {
    Recording r;
    uint8_t data[MAX_MSGLEN];
    for (int i = 0; i < 200; i++) {
      msg_t message;
      MSG_InitBuffer(&message, data, sizeof(data));
      MSG_WriteInt32(&message, clconn.reliableSequence);
      MSG_WriteUInt8(&message, 5);  // a server command on every tenth message
      MSG_WriteInt32(&message, 1000 + i);
      MSG_WriteString(&message, i % 10 ? "" : "print \"frag limit hit\"");
      WriteSnapshot(&message, 16 + i % 48);
      serverTime += 50;
      MSG_WriteUInt8(&message, 8);
      r.messages.emplace_back(data, data + message.size);
      r.bytes += message.size;
    }
    return r;
  }();
  return recording;
}

double parseRate = 0;
double decodeRate = 0;

double BytesPerSecond(std::chrono::steady_clock::time_point start, long bytes) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
}

struct RatePrinter {
  ~RatePrinter() {
    if (parseRate > 0 && decodeRate > 0) {
      printf("\nparse %.1f MB/s, Huffman decode %.1f MB/s of the same bytes: parsing at %.0f%% of decoding\n",
             parseRate / 1e6, decodeRate / 1e6, 100.0 * parseRate / decodeRate);
    }
  }
} printer;

void ParseMessages(benchmark::State& state) {
  Join();
  const Recording& recording = Stream();
  std::vector<uint8_t> copy(MAX_MSGLEN);
  int sequence = clconn.serverMessageSequence;
  const int baseServerCommands = clconn.serverCommandSequence;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    clconn.serverCommandSequence = baseServerCommands;
    for (const std::vector<uint8_t>& bytes : recording.messages) {
      memcpy(copy.data(), bytes.data(), bytes.size());
      msg_t message;
      MSG_InitBuffer(&message, copy.data(), MAX_MSGLEN);
      message.size = static_cast<int>(bytes.size());
      MSG_StartReading(&message);
      clconn.serverMessageSequence = ++sequence;
      CL_ParseServerMessage(&message);
    }
  }
  parseRate = BytesPerSecond(start, state.iterations() * recording.bytes);
  state.SetBytesProcessed(state.iterations() * recording.bytes);
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations() * recording.messages.size()),
                                                    benchmark::Counter::kIsRate);
}

void HuffmanDecode(benchmark::State& state) {
  Join();
  const Recording& recording = Stream();
  std::vector<uint8_t> copy(MAX_MSGLEN);
  int sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const std::vector<uint8_t>& bytes : recording.messages) {
      memcpy(copy.data(), bytes.data(), bytes.size());
      msg_t message;
      MSG_InitBuffer(&message, copy.data(), MAX_MSGLEN);
      message.size = static_cast<int>(bytes.size());
      MSG_StartReading(&message);
      while (message.readPos < message.size) {
        sum += MSG_ReadUInt8(&message);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  decodeRate = BytesPerSecond(start, state.iterations() * recording.bytes);
  state.SetBytesProcessed(state.iterations() * recording.bytes);
}

BENCHMARK(ParseMessages);
BENCHMARK(HuffmanDecode);

}  // namespace
