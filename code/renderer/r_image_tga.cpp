// The Targa decoder: uncompressed true-colour and grey pictures and run-length true colour,
// rows from the bottom of the picture up.
#include <cstring>

#include "renderer/r_image_decode.h"
#include "renderer/r_zonebuf.h"

namespace {

constexpr int TGA_HEADER = 18;
constexpr int TGA_TOP_DOWN = 0x20;

// Reads one pixel of `bits` bits at p into out as RGBA; false for a size it cannot read.
bool ReadPixel(const uint8_t* p, int bits, uint8_t* out) {
  switch (bits) {
    case 8:
      out[0] = out[1] = out[2] = p[0];
      out[3] = 255;
      return true;
    case 24:
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      out[3] = 255;
      return true;
    case 32:
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      out[3] = p[3];
      return true;
    default:
      return false;
  }
}

NO_RETURN void IllegalSize(int bits, const char* name) {
  R_Error(ERRC_DROP, "LoadTGA: illegal pixel_size '%d' in file '%s'\n", bits, name);
}

NO_RETURN void Truncated(const char* name) { R_Error(ERRC_DROP, "LoadTGA: file truncated (%s)\n", name); }

}  // namespace

// Malformed files end in R_Error, which does not return, instead of coming back with null pixels
// as in the PCX and PNG decoders. All header checks come before the picture is allocated.
void R_DecodeTGA(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width, int* height) {
  *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  if (length < TGA_HEADER) {
    R_Error(ERRC_DROP, "LoadTGA: header too short (%s)\n", name);
  }
  const int idLength = data[0];
  const int colorMapType = data[1];
  const int imageType = data[2];
  const int columns = data[12] | data[13] << 8;
  const int rows = data[14] | data[15] << 8;
  const int bits = data[16];
  const int attributes = data[17];
  if (imageType != 2 && imageType != 3 && imageType != 10) {
    R_Error(ERRC_DROP, "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n");
  }
  if (colorMapType != 0) {
    R_Error(ERRC_DROP, "LoadTGA: colormaps not supported\n");
  }
  // Grey pictures are let through here with whatever depth they claim; their depth is checked
  // below, once the length is known to suffice.
  if (imageType != 3 && bits != 32 && bits != 24) {
    R_Error(ERRC_DROP, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n");
  }
  // Two 16-bit sides can multiply to more than an int holds: 65535 by 65535 is over 4 billion.
  const int64_t texels = static_cast<int64_t>(columns) * rows;
  if (texels == 0 || texels > MAX_IMAGE_TEXELS) {
    R_Error(ERRC_DROP, "LoadTGA: %s has an invalid image size\n", name);
  }
  // The optional ID field of up to 255 bytes sits between header and pixels and is skipped.
  const int start = TGA_HEADER + idLength;
  if (start > length) {
    R_Error(ERRC_DROP, "LoadTGA: header too short (%s)\n", name);
  }
  const uint8_t* p = data + start;
  const uint8_t* end = data + length;
  const int pixelBytes = bits / 8;
  // The file must be able to hold the picture before any memory is taken for it: all of it
  // when uncompressed, one packet header and pixel per 128 texels when run-length coded.
  if (imageType != 10) {
    if (end - p < texels * bits / 8) Truncated(name);
    if (bits != 8 && bits != 24 && bits != 32) IllegalSize(bits, name);
  } else if (end - p < (texels + 127) / 128 * (1 + pixelBytes)) {
    Truncated(name);
  }

  ZoneBuffer picture(static_cast<size_t>(texels) * 4);
  uint8_t* out = picture.get();
  const size_t rowBytes = static_cast<size_t>(columns) * 4;
  if (imageType != 10) {
    for (int r = 0; r < rows; r++) {
      // The first row in the file is the lowest one: of 4 rows, file row 0 goes to picture row 3.
      uint8_t* o = out + (rows - 1 - r) * rowBytes;
      for (int c = 0; c < columns; c++, p += pixelBytes, o += 4) {
        // The result can be ignored, because the depth has already been limited to 8, 24 or 32.
        ReadPixel(p, bits, o);
      }
    }
  } else {
    uint8_t color[4] = {0, 0, 0, 255};
    int row = rows - 1;
    int column = 0;
    while (row >= 0) {
      if (p >= end) Truncated(name);
      const int header = *p++;
      // The low seven bits hold the count less one and the top bit marks a run: 131 means one
      // pixel repeated 4 times, 2 means 3 separate pixels follow.
      const int count = (header & 127) + 1;
      const bool run = (header & 128) != 0;
      if (run) {
        if (end - p < pixelBytes) Truncated(name);
        if (!ReadPixel(p, bits, color)) IllegalSize(bits, name);
        p += pixelBytes;
      } else if (end - p < static_cast<int64_t>(count) * pixelBytes) {
        Truncated(name);
      }
      // A packet may go on into the next row. The test of row stops one that is longer than the
      // rest of the picture, which would otherwise write in front of the buffer.
      for (int i = 0; i < count && row >= 0; i++) {
        if (!run) {
          if (!ReadPixel(p, bits, color)) IllegalSize(bits, name);
          p += pixelBytes;
        }
        memcpy(out + row * rowBytes + column * 4, color, 4);
        if (++column == columns) {
          column = 0;
          row--;
        }
      }
    }
  }
  // The flag changes nothing in the result: the rows have already been placed from the bottom up,
  // and the picture is still delivered.
  if (attributes & TGA_TOP_DOWN) {
    ri.printMessage(RPRINT_WARNING, "WARNING: '%s' TGA file header declares top-down image, ignoring\n", name);
  }
  *pixels = picture.release();
  if (width) *width = columns;
  if (height) *height = rows;
}
