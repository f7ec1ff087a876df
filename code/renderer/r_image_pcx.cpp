// The PCX decoder: version 5, run-length coded, one plane of 8-bit indexes into the 256-colour
// palette at the end of the file. A refused file prints why and gives no picture.
#include "renderer/r_image_decode.h"
#include "renderer/r_zonebuf.h"

namespace {

// The run-length data starts right after these 128 bytes, and the 768 palette bytes are 256
// entries of 3.
constexpr int PCX_HEADER = 128;
constexpr int PCX_PALETTE = 768;
constexpr int PCX_PALETTE_MARKER = 12;
constexpr int PCX_MAX_SIDE = 1024;

}  // namespace

// The picture is built in two steps: the runs are expanded to one index per pixel, then each index
// is looked up in the palette. width and height may be null, and are 0 after a refusal.
void R_DecodePCX(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width, int* height) {
  *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  if (length < PCX_HEADER) {
    ri.printMessage(RPRINT_ALL, "PCX truncated: %s\n", name);
    return;
  }
  // The header holds the last column and row, low byte first, hence the + 1: bytes 63 and 1 give
  // 319, so 320 columns.
  const int columns = (data[8] | data[9] << 8) + 1;
  const int rows = (data[10] | data[11] << 8) + 1;
  const int bits = data[3];
  // Both sides end up between 1 and 1023, which keeps count and the sizes derived from it well
  // within an int.
  if (data[0] != 10 || data[1] != 5 || data[2] != 1 || bits != 8 || data[65] != 1 || columns >= PCX_MAX_SIDE ||
      rows >= PCX_MAX_SIDE) {
    ri.printMessage(RPRINT_ALL, "Bad or unsupported pcx file %s (%dx%d@%d)\n", name, columns, rows, bits);
    return;
  }
  const int count = columns * rows;
  ZoneBuffer indexes(static_cast<size_t>(count));
  uint8_t* out = indexes.get();
  const uint8_t* p = data + PCX_HEADER;
  const uint8_t* end = data + length;
  int filled = 0;
  while (filled < count) {
    if (p >= end) {
      ri.printMessage(RPRINT_ALL, "PCX file truncated: %s\n", name);
      return;
    }
    int value = *p++;
    int run = 1;
    // The two top bits mark a run and the low six give its length: 197 then 7 means five pixels of
    // index 7. An index of 192 or more therefore has to be stored as a run, even for a single
    // pixel.
    if (value >= 192) {
      run = value & 63;
      if (p >= end) {
        ri.printMessage(RPRINT_ALL, "PCX file truncated: %s\n", name);
        return;
      }
      value = *p++;
    }
    // A run never writes past the picture's end.
    for (; run > 0 && filled < count; run--) {
      out[filled++] = static_cast<uint8_t>(value);
    }
  }
  // The marker and palette must lie wholly behind the run data already read. The length test comes
  // first, as it also keeps the look back at the marker inside the file.
  if (end - p < PCX_PALETTE + 1 || end[-PCX_PALETTE - 1] != PCX_PALETTE_MARKER) {
    ri.printMessage(RPRINT_ALL, "PCX missing palette: %s\n", name);
    return;
  }
  const uint8_t* palette = end - PCX_PALETTE;
  ZoneBuffer picture(static_cast<size_t>(count) * 4);
  for (int i = 0; i < count; i++) {
    const uint8_t* entry = palette + out[i] * 3;
    picture.get()[i * 4 + 0] = entry[0];
    picture.get()[i * 4 + 1] = entry[1];
    picture.get()[i * 4 + 2] = entry[2];
    picture.get()[i * 4 + 3] = 255;
  }
  *pixels = picture.release();
  if (width) *width = columns;
  if (height) *height = rows;
}
