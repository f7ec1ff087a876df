// The BMP decoder: uncompressed pictures of 8 (palette), 16, 24 and 32 bits. Rows are padded
// to 4 bytes, as the format lays them; a positive height stores the bottom row first, a
// negative one the top row first.
#include <cstdlib>

#include "renderer/r_image_decode.h"
#include "renderer/r_zonebuf.h"

namespace {

// The 14-byte file header plus the 40-byte info header; an 8-bit picture's palette is read
// straight after these, at byte 54.
constexpr int BMP_HEADER = 54;
constexpr int BMP_PALETTE_BYTES = 256 * 4;

// The cast on the top byte keeps its shift by 24 out of int's sign bit.
uint32_t Read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// Every header check comes before the allocation, and the pixel loop does no bounds checks of its
// own. No return follows R_Error, so the code below each check counts on that call not coming
// back.
void R_DecodeBMP(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width, int* height) {
  *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  if (length < BMP_HEADER) {
    R_Error(ERRC_DROP, "LoadBMP: header too short (%s)\n", name);
  }
  const uint32_t fileSize = Read32(data + 2);
  const uint32_t offset = Read32(data + 10);
  const int32_t columns = static_cast<int32_t>(Read32(data + 18));
  const int32_t storedHeight = static_cast<int32_t>(Read32(data + 22));
  const uint16_t bits = Read16(data + 28);
  const uint32_t compression = Read32(data + 30);
  // An 8-bit file needs at least 54 + 1024 = 1078 bytes, so any index byte, 0 to 255, finds its
  // palette entry inside the data.
  if (bits == 8 && length < BMP_HEADER + BMP_PALETTE_BYTES) {
    R_Error(ERRC_DROP, "LoadBMP: header too short (%s)\n", name);
  }
  // Keeps the unsigned length - offset below from wrapping round to a huge value that would pass
  // the truncation test.
  if (offset > static_cast<uint32_t>(length)) {
    R_Error(ERRC_DROP, "LoadBMP: invalid offset value in header (%s)\n", name);
  }
  if (data[0] != 'B' || data[1] != 'M') {
    R_Error(ERRC_DROP, "LoadBMP: only Windows-style BMP files supported (%s)\n", name);
  }
  if (fileSize != static_cast<uint32_t>(length)) {
    R_Error(ERRC_DROP, "LoadBMP: header size does not match file size (%u vs. %u) (%s)\n", fileSize,
            static_cast<unsigned>(length), name);
  }
  if (compression != 0) {
    R_Error(ERRC_DROP, "LoadBMP: only uncompressed BMP files supported (%s)\n", name);
  }
  if (bits < 8) {
    R_Error(ERRC_DROP, "LoadBMP: monochrome and 4-bit BMP files not supported (%s)\n", name);
  }
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    R_Error(ERRC_DROP, "LoadBMP: illegal pixel_size '%hu' in file '%s'\n", bits, name);
  }
  // Widened before taking the absolute value, because the lowest int32 has no positive counterpart
  // in 32 bits.
  const int64_t rows = std::llabs(static_cast<int64_t>(storedHeight));
  if (columns < 1 || rows == 0 || static_cast<int64_t>(columns) * rows > MAX_IMAGE_TEXELS) {
    R_Error(ERRC_DROP, "LoadBMP: %s has an invalid image size\n", name);
  }
  // Three 24-bit columns take 72 bits: 9 bytes used, and a stride of 103 / 32 * 4 = 12. Two such
  // rows need 12 + 9 = 21 bytes.
  const int64_t usedRowBytes = (static_cast<int64_t>(columns) * bits + 7) / 8;
  const int64_t stride = (static_cast<int64_t>(columns) * bits + 31) / 32 * 4;
  // The last row's padding may be left out of the file.
  if (length - offset < (rows - 1) * stride + usedRowBytes) {
    R_Error(ERRC_DROP, "LoadBMP: file truncated (%s)\n", name);
  }

  const uint8_t* palette = data + BMP_HEADER;
  ZoneBuffer picture(static_cast<size_t>(columns * rows * 4));
  for (int64_t r = 0; r < rows; r++) {
    const uint8_t* p = data + offset + r * stride;
    // With a stored height of 2, file row 0 goes to output row 1; with -2 it stays at row 0.
    const int64_t outRow = storedHeight < 0 ? r : rows - 1 - r;
    uint8_t* o = picture.get() + outRow * columns * 4;
    for (int c = 0; c < columns; c++, o += 4) {
      switch (bits) {
        case 8: {
          const uint8_t* entry = palette + *p++ * 4;
          o[0] = entry[2];
          o[1] = entry[1];
          o[2] = entry[0];
          o[3] = 255;
          break;
        }
        case 16: {
          const uint16_t v = Read16(p);
          p += 2;
          // Five bits per channel, moved to the top of each byte; bit 15 is masked off. Full red,
          // 0x7C00, gives 0xF8, so the brightest value is 248, not 255.
          o[0] = static_cast<uint8_t>((v >> 7) & 0xF8);
          o[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
          o[2] = static_cast<uint8_t>((v << 3) & 0xF8);
          o[3] = 255;
          break;
        }
        case 24:
          o[0] = p[2];
          o[1] = p[1];
          o[2] = p[0];
          o[3] = 255;
          p += 3;
          break;
        // Only 32 bits gets here, and its fourth byte is kept as alpha.
        default:
          o[0] = p[2];
          o[1] = p[1];
          o[2] = p[0];
          o[3] = p[3];
          p += 4;
          break;
      }
    }
  }
  *pixels = picture.release();
  if (width) *width = columns;
  if (height) *height = static_cast<int>(rows);
}
