// The image decoders on hostile bytes: the first byte picks the decoder (Targa, JPEG, PNG,
// PCX, BMP), the rest is the file. Drop errors are the expected answer to bad files; a
// picture that comes out must be as large as its size says, and nothing may overrun.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "renderer/r_image_decode.h"
#include "renderer/r_local.h"
#include "support/engine_fixture.h"
#include "support/renderer_host.h"

namespace {

test::RendererHost* Host() {
  static test::RendererHost* host = [] {
    test::DiscardPrints();
    test::RendererHost* h = new test::RendererHost;
    h->Load();
    return h;
  }();
  return host;
}

const imagebytesdecoder_t decoders[] = {R_DecodeTGA, R_DecodeJPG, R_DecodePNG, R_DecodePCX, R_DecodeBMP};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) {
    return 0;
  }
  test::RendererHost* host = Host();
  const imagebytesdecoder_t decode = decoders[data[0] % 5];
  // A copy of exactly the file's bytes, so that a read past its end is caught.
  std::vector<uint8_t> file(data + 1, data + size);
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  test::CatchError([&] { decode("fuzz", file.data(), static_cast<int>(file.size()), &pixels, &width, &height); });
  host->DropTemp();
  Com_ResetErrorHistory();
  if (pixels) {
    fuzz::Check(width > 0 && height > 0 && static_cast<int64_t>(width) * height <= MAX_IMAGE_TEXELS);
    // Touch every byte: the block must hold the whole picture.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(width) * height * 4; i++) sum = static_cast<uint8_t>(sum + pixels[i]);
    host->Imports().zoneFree(pixels);
  }
  return 0;
}
