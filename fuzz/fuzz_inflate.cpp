// Com_InflateRaw on arbitrary bytes: measuring and decoding must agree, and whatever zlib
// decodes as a complete raw stream must decode to the same bytes here.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "common/lib/inflate.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t measured = 0;
  size_t consumed = size;
  const int measuredResult = Com_InflateRaw(nullptr, &measured, data, &consumed);
  if (measuredResult > 0 || measured > (1u << 22)) {
    return 0;
  }

  std::vector<uint8_t> out(measured);
  size_t outSize = measured;
  size_t inSize = size;
  const int result = Com_InflateRaw(out.data(), &outSize, data, &inSize);
  fuzz::Check(result == measuredResult && outSize == measured && inSize == consumed);

  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) {
    return 0;
  }
  std::vector<uint8_t> reference(measured + 1);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reference.data();
  z.avail_out = static_cast<uInt>(reference.size());
  const int zresult = inflate(&z, Z_FINISH);
  if (zresult == Z_STREAM_END) {
    fuzz::Check(result == INFLATE_OK && z.total_out == outSize && z.total_in == inSize &&
                memcmp(reference.data(), out.data(), outSize) == 0);
  }
  inflateEnd(&z);
  return 0;
}
