// Com_InflateRaw on arbitrary bytes: measuring and decoding must agree, both must give what
// the bit-at-a-time reference decoder gives (result, sizes, every output byte, also into a
// buffer too short by a few bytes), and whatever zlib decodes as a complete raw stream must
// decode to the same bytes here.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "common/lib/inflate.h"
#include "fuzz_support.h"
#include "support/inflate_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t measured = 0;
  size_t consumed = size;
  const int measuredResult = Com_InflateRaw(nullptr, &measured, data, &consumed);
  if (measuredResult > 0 || measured > (1u << 22)) {
    return 0;
  }

  size_t referenceMeasured = 0;
  size_t referenceConsumed = size;
  fuzz::Check(reference::InflateRaw(nullptr, &referenceMeasured, data, &referenceConsumed) == measuredResult &&
              referenceMeasured == measured && referenceConsumed == consumed);

  std::vector<uint8_t> out(measured);
  size_t outSize = measured;
  size_t inSize = size;
  const int result = Com_InflateRaw(out.data(), &outSize, data, &inSize);
  fuzz::Check(result == measuredResult && outSize == measured && inSize == consumed);

  // A buffer a little too short stops both decoders at the same byte.
  const size_t shortRoom = measured > (size % 7) ? measured - size % 7 : 0;
  std::vector<uint8_t> shortOut(shortRoom + 1, 0xEE);
  std::vector<uint8_t> referenceOut(shortRoom + 1, 0xEE);
  size_t shortSize = shortRoom;
  size_t shortIn = size;
  size_t referenceSize = shortRoom;
  size_t referenceIn = size;
  fuzz::Check(Com_InflateRaw(shortOut.data(), &shortSize, data, &shortIn) ==
                  reference::InflateRaw(referenceOut.data(), &referenceSize, data, &referenceIn) &&
              shortSize == referenceSize && shortIn == referenceIn && shortOut == referenceOut);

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
                (outSize == 0 || memcmp(reference.data(), out.data(), outSize) == 0));
  }
  inflateEnd(&z);
  return 0;
}
