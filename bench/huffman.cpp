// Huffman coding of 1400-byte messages (a full datagram's payload) through the message
// layer, against the tree walks the tables replace and against a plain copy. The bytes
// follow the frequency table the static code was built from, as channel traffic does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/msg/huffman.h"
#include "common/msg/msg.h"

namespace {

constexpr int MESSAGE_BYTES = 1400;

const std::vector<uint8_t>& Payload() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<double> weights(huffFrequencies, huffFrequencies + 256);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::mt19937 random(1400);
    std::vector<uint8_t> out(MESSAGE_BYTES);
    for (uint8_t& b : out) {
      b = static_cast<uint8_t>(pick(random));
    }
    return out;
  }();
  return bytes;
}

struct Coded {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(MAX_MSGLEN);
  msg_t msg;
  Coded() {
    MSG_InitBuffer(&msg, bytes.data(), MAX_MSGLEN);
    MSG_WriteBytes(&msg, Payload().data(), MESSAGE_BYTES);
  }
};

void BM_EncodeRun(benchmark::State& state) {
  std::vector<uint8_t> out(MAX_MSGLEN);
  msg_t msg;
  MSG_InitBuffer(&msg, out.data(), MAX_MSGLEN);
  for (auto _ : state) {
    MSG_Reset(&msg);
    MSG_WriteBytes(&msg, Payload().data(), MESSAGE_BYTES);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * MESSAGE_BYTES);
}
BENCHMARK(BM_EncodeRun);

void BM_EncodeByteWrites(benchmark::State& state) {
  std::vector<uint8_t> out(MAX_MSGLEN);
  msg_t msg;
  MSG_InitBuffer(&msg, out.data(), MAX_MSGLEN);
  const uint8_t* in = Payload().data();
  for (auto _ : state) {
    MSG_Reset(&msg);
    for (int i = 0; i < MESSAGE_BYTES; i++) {
      MSG_WriteUInt8(&msg, in[i]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * MESSAGE_BYTES);
}
BENCHMARK(BM_EncodeByteWrites);

void BM_DecodeRun(benchmark::State& state) {
  Coded coded;
  uint8_t back[MESSAGE_BYTES];
  for (auto _ : state) {
    MSG_StartReading(&coded.msg);
    MSG_ReadBytes(&coded.msg, back, MESSAGE_BYTES);
    benchmark::DoNotOptimize(back);
  }
  if (memcmp(back, Payload().data(), MESSAGE_BYTES) != 0) {
    state.SkipWithError("decoded bytes differ");
  }
  state.SetBytesProcessed(state.iterations() * MESSAGE_BYTES);
}
BENCHMARK(BM_DecodeRun);

void BM_DecodeByteReads(benchmark::State& state) {
  Coded coded;
  int sum = 0;
  for (auto _ : state) {
    MSG_StartReading(&coded.msg);
    for (int i = 0; i < MESSAGE_BYTES; i++) {
      sum += MSG_ReadUInt8(&coded.msg);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * MESSAGE_BYTES);
}
BENCHMARK(BM_DecodeByteReads);

// The same byte reads through the general reader of any width, without the look-ahead
// that byte reads keep: the cost of a byte read before it, for comparison.
void BM_DecodeByteReadsGeneral(benchmark::State& state) {
  Coded coded;
  int sum = 0;
  for (auto _ : state) {
    MSG_StartReading(&coded.msg);
    for (int i = 0; i < MESSAGE_BYTES; i++) {
      sum += MSG_ReadNBits(&coded.msg, 8);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * MESSAGE_BYTES);
}
BENCHMARK(BM_DecodeByteReadsGeneral);

// Texts, as server commands and config strings carry them: 1400 bytes of texts of 20 to 80
// characters, read back with MSG_ReadBigText, and by byte reads that stop at each
// terminator (the way the text reader went before, for comparison).
struct CodedTexts {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(MAX_MSGLEN);
  msg_t msg;
  int texts = 0;
  CodedTexts() {
    std::mt19937 random(77);
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789\\ ._-ABCDEFGHIJ";
    MSG_InitBuffer(&msg, bytes.data(), MAX_MSGLEN);
    int written = 0;
    while (written < MESSAGE_BYTES) {
      std::string text(20 + random() % 61, ' ');
      for (char& c : text) {
        c = letters[random() % (sizeof(letters) - 1)];
      }
      MSG_WriteBigInfoString(&msg, text.c_str());
      written += static_cast<int>(text.size()) + 1;
      texts++;
    }
    bytesRead = written;
  }
  int bytesRead = 0;
};

void BM_DecodeTexts(benchmark::State& state) {
  CodedTexts coded;
  size_t total = 0;
  for (auto _ : state) {
    MSG_StartReading(&coded.msg);
    for (int t = 0; t < coded.texts; t++) {
      total += strlen(MSG_ReadBigText(&coded.msg));
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * coded.bytesRead);
}
BENCHMARK(BM_DecodeTexts);

void BM_DecodeTextsByteReads(benchmark::State& state) {
  CodedTexts coded;
  char text[BIG_INFO_STRING];
  size_t total = 0;
  for (auto _ : state) {
    MSG_StartReading(&coded.msg);
    for (int t = 0; t < coded.texts; t++) {
      int length = 0;
      for (int c = MSG_ReadUInt8(&coded.msg); c > 0; c = MSG_ReadUInt8(&coded.msg)) {
        text[length++] = static_cast<char>(c == '%' || c > 127 ? '.' : c);
      }
      text[length] = '\0';
      total += strlen(text);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * coded.bytesRead);
}
BENCHMARK(BM_DecodeTextsByteReads);

// What the tables replace: one bit at a time along the primed trees.
void BM_TreeWalkEncode(benchmark::State& state) {
  const huffpair_t* pair = Huff_StaticPair();
  std::vector<uint8_t> out(MAX_MSGLEN);
  const uint8_t* in = Payload().data();
  for (auto _ : state) {
    huffstream_t stream = {out.data(), MAX_MSGLEN, 0};
    for (int i = 0; i < MESSAGE_BYTES; i++) {
      Huff_EncodeSymbolAt(&pair->encoder, in[i], &stream);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * MESSAGE_BYTES);
}
BENCHMARK(BM_TreeWalkEncode);

void BM_TreeWalkDecode(benchmark::State& state) {
  const huffpair_t* pair = Huff_StaticPair();
  Coded coded;
  int sum = 0;
  for (auto _ : state) {
    huffstream_t stream = {coded.bytes.data(), coded.msg.size, 0};
    for (int i = 0; i < MESSAGE_BYTES; i++) {
      sum += Huff_DecodeSymbolAt(&pair->decoder, &stream);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * MESSAGE_BYTES);
}
BENCHMARK(BM_TreeWalkDecode);

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> out(MESSAGE_BYTES);
  for (auto _ : state) {
    memcpy(out.data(), Payload().data(), MESSAGE_BYTES);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * MESSAGE_BYTES);
}
BENCHMARK(BM_Memcpy);

// The adaptive transform of connection requests, for scale: it adapts the tree per byte.
void BM_AdaptiveCompressExpand(benchmark::State& state) {
  std::vector<uint8_t> buffer(MAX_MSGLEN);
  for (auto _ : state) {
    msg_t msg;
    MSG_InitRawBuffer(&msg, buffer.data(), MAX_MSGLEN);
    MSG_WriteBytes(&msg, Payload().data(), MESSAGE_BYTES);
    Huffman_CompressMessage(&msg, 12);
    Huffman_ExpandMessage(&msg, 12);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * MESSAGE_BYTES);
}
BENCHMARK(BM_AdaptiveCompressExpand);

}  // namespace
