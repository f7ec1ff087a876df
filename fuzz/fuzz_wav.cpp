// The WAVE reader on hostile bytes: the chunk walk and the format checks must never read
// outside the input, and whatever they accept must describe PCM that is really there in a
// format the backends play.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/snd_codec.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::StartCoreServices();
  test::DiscardPrints();
  // A copy of exactly the input's size, so that any read past its end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  wavsource_t source = {0, bytes.data(), static_cast<int32_t>(size), 0};
  soundinfo_t info{};
  if (!Wav_ReadHeader(&source, &info)) {
    return 0;
  }
  fuzz::Check(info.channels == 1 || info.channels == 2);
  fuzz::Check(info.width == 1 || info.width == 2);
  fuzz::Check(info.rate > 0);
  fuzz::Check(info.size >= 0 && info.size <= source.length - source.position);
  fuzz::Check(info.samples == info.size / info.width / info.channels);
  std::vector<uint8_t> pcm(static_cast<size_t>(info.size));
  fuzz::Check(WavSource_Read(&source, pcm.data(), info.size) == info.size);
  fuzz::Check(pcm.empty() || !memcmp(pcm.data(), bytes.data() + source.position - info.size, pcm.size()));
  return 0;
}
