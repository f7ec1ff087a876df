// Font files on hostile bytes: the input is the file of every size asked for; whatever is
// accepted must leave every text of the table ending inside its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "renderer/r_font.h"
#include "renderer/r_local.h"

namespace {

std::vector<uint8_t> input;

void Quiet(int, const char*, ...) {}

int ReadInput(const char*, void** buffer) {
  if (buffer) {
    *buffer = malloc(input.size() ? input.size() : 1);
    memcpy(*buffer, input.data(), input.size());
  }
  return static_cast<int>(input.size());
}

void FreeInput(void* buffer) { free(buffer); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No renderer start: the glyph shaders are not registered, which leaves the decoding alone.
  ri.printMessage = Quiet;
  ri.readFile = ReadInput;
  ri.freeFile = FreeInput;
  input.assign(data, data + size);
  R_ResetFonts();
  fontdesc_t font{};
  RE_RegisterFont("font", static_cast<int>(size % 40) - 4, &font);
  fuzz::Check(memchr(font.name, 0, sizeof(font.name)) != nullptr);
  for (const glyphdesc_t& glyph : font.glyphs) {
    fuzz::Check(memchr(glyph.glyphShaderName, 0, sizeof(glyph.glyphShaderName)) != nullptr);
  }
  return 0;
}
