// The PNG decoder: chunks, palette and transparency, the five row filters, Adam7 interlacing
// and bit depths 1 to 16, with the compressed data inflated by the engine's own DEFLATE
// decoder. CRCs and the Adler-32 are not checked. The data is inflated into exactly the size
// the header implies, so a stream that would give more is refused without costing memory.
#include <cstring>

#include "common/lib/inflate.h"
#include "renderer/r_image_decode.h"
#include "renderer/r_zonebuf.h"

namespace {

const uint8_t PNG_SIGNATURE[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr int IHDR_LENGTH = 13;

enum : int { PNG_GREY = 0, PNG_RGB = 2, PNG_PALETTE = 3, PNG_GREY_ALPHA = 4, PNG_RGBA = 6 };

// The first byte is cast before its shift because a value of 128 or more moved up 24 bits does not
// fit a signed int.
uint32_t ReadBig32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The file as a run of chunks.
struct pngreader_t {
  const uint8_t* data;
  size_t length;
  size_t position;
};

struct pngchunk_t {
  uint32_t length;
  const uint8_t* body;
};

// Reads the chunk at the position and moves past it; false at the end or for a chunk that
// does not fit in the file.
bool NextChunk(pngreader_t* reader, char type[5], pngchunk_t* chunk) {
  // A chunk takes at least 12 bytes: length, type and CRC of 4 each. position never exceeds
  // length, so the unsigned subtraction cannot wrap.
  if (reader->length - reader->position < 12) {
    return false;
  }
  const uint8_t* p = reader->data + reader->position;
  const uint32_t length = ReadBig32(p);
  // The claimed length is compared with what is left instead of being added to the position, so a
  // huge value cannot wrap round and pass.
  if (length > reader->length - reader->position - 12) {
    return false;
  }
  memcpy(type, p + 4, 4);
  type[4] = '\0';
  chunk->length = length;
  chunk->body = p + 8;
  // The step covers the CRC too, which puts the reader on the next chunk's length.
  reader->position += 12 + static_cast<size_t>(length);
  return true;
}

// Finds the next chunk of the type, skipping the others.
bool FindChunk(pngreader_t* reader, const char* wanted, pngchunk_t* chunk) {
  char type[5];
  // Skipped chunks are gone for this reader, and a failed search leaves it at the end of the
  // readable chunks. A caller that needs earlier chunks has to set the position back.
  while (NextChunk(reader, type, chunk)) {
    if (!strcmp(type, wanted)) {
      return true;
    }
  }
  return false;
}

struct pngheader_t {
  uint32_t width, height;
  int depth, colorType;
  int interlace;
};

struct pnglayout_t {
  int channels;
  int unitBytes;      // bytes of one pixel, at least 1: the filters' "left" distance
  int pixelsPerByte;  // 8 / depth for depths below 8, else 1
};

// Accepts only the pairs of colour type and depth listed here and derives the sizes used by the
// later steps. Depths below 8 occur only with one channel, so there a sample is a whole pixel. RGB
// at depth 16 gives 3 channels and 6 unit bytes; grey at depth 4 gives 2 pixels per byte.
bool Layout(const pngheader_t& h, pnglayout_t* layout) {
  int channels = 0;
  bool depthOk = false;
  switch (h.colorType) {
    case PNG_GREY:
      channels = 1;
      depthOk = h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8 || h.depth == 16;
      break;
    case PNG_RGB:
      channels = 3;
      depthOk = h.depth == 8 || h.depth == 16;
      break;
    case PNG_PALETTE:
      channels = 1;
      depthOk = h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8;
      break;
    case PNG_GREY_ALPHA:
      channels = 2;
      depthOk = h.depth == 8 || h.depth == 16;
      break;
    case PNG_RGBA:
      channels = 4;
      depthOk = h.depth == 8 || h.depth == 16;
      break;
    default:
      break;
  }
  if (!depthOk) {
    return false;
  }
  layout->channels = channels;
  layout->pixelsPerByte = h.depth < 8 ? 8 / h.depth : 1;
  layout->unitBytes = h.depth < 8 ? 1 : channels * h.depth / 8;
  return true;
}

// Bytes of one row without its filter byte, rounded up to whole bytes: 10 columns at depth 1 give
// (10 + 7) / 8 = 2, and 10 columns of 8-bit RGB give 30.
size_t Stride(const pnglayout_t& layout, uint32_t columns) {
  return (static_cast<size_t>(columns) * layout.unitBytes + layout.pixelsPerByte - 1) / layout.pixelsPerByte;
}

// The seven passes of Adam7: start column, start row, column step, row step.
const int adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Counts the columns or rows of the full picture that fall into a pass. With start 4 and step 8 a
// size of 5 gives (1 + 7) / 8 = 1, while a size of 4 gives 0; the test also keeps the unsigned
// subtraction from wrapping.
uint32_t PassSize(uint32_t size, int start, int step) {
  return size > static_cast<uint32_t>(start) ? (size - start + step - 1) / step : 0;
}

// Picks the neighbour closest to left + up - upperLeft. For 10, 20 and 12 the estimate is 18, the
// distances are 8, 2 and 6, and up is returned. Ties must go to left, then up, as the PNG format
// fixes that order and a different choice would spoil the rest of the picture.
int Paeth(int left, int up, int upperLeft) {
  const int p = left + up - upperLeft;
  const int pa = p > left ? p - left : left - p;
  const int pb = p > up ? p - up : up - p;
  const int pc = p > upperLeft ? p - upperLeft : upperLeft - p;
  if (pa <= pb && pa <= pc) return left;
  if (pb <= pc) return up;
  return upperLeft;
}

// Undoes the row filters of `rows` rows, each a filter byte and `stride` bytes.
bool Unfilter(uint8_t* data, uint32_t rows, size_t stride, int unit) {
  // Rows are restored in place from the top down, because each one builds on the finished bytes to
  // its left and in the row above. Neighbours outside the picture count as 0.
  const uint8_t* previous = nullptr;
  for (uint32_t r = 0; r < rows; r++) {
    const int filter = data[0];
    uint8_t* row = data + 1;
    for (size_t i = 0; i < stride; i++) {
      const int left = i >= static_cast<size_t>(unit) ? row[i - unit] : 0;
      const int up = previous ? previous[i] : 0;
      const int upperLeft = previous && i >= static_cast<size_t>(unit) ? previous[i - unit] : 0;
      switch (filter) {
        case 0: break;
        case 1: row[i] = static_cast<uint8_t>(row[i] + left); break;
        case 2: row[i] = static_cast<uint8_t>(row[i] + up); break;
        // The sum is taken as int, so 200 and 100 average to 150; only the final result is reduced
        // to a byte, as with the other filters.
        case 3: row[i] = static_cast<uint8_t>(row[i] + ((left + up) >> 1)); break;
        case 4: row[i] = static_cast<uint8_t>(row[i] + Paeth(left, up, upperLeft)); break;
        default: return false;
      }
    }
    previous = row;
    data += stride + 1;
  }
  return true;
}

struct pngcolors_t {
  uint8_t palette[256][4];
  uint8_t transparent[6];
  bool hasTransparency;
};

// Converts pixel x of an unfiltered row to RGBA.
void ConvertPixel(const pngheader_t& h, const pnglayout_t& layout, const pngcolors_t& colors, const uint8_t* row,
                  uint32_t x, uint8_t* out) {
  const uint8_t* t = colors.transparent;
  const bool trns = colors.hasTransparency;
  if (h.depth < 8) {
    const size_t bit = static_cast<size_t>(x) * h.depth;
    // Samples are packed from the high bits down. Pixel 5 at depth 2 starts at bit 10, which is
    // byte 1 shifted right by 8 - 2 - 2 = 4.
    const int sample = (row[bit / 8] >> (8 - h.depth - bit % 8)) & ((1 << h.depth) - 1);
    if (h.colorType == PNG_PALETTE) {
      memcpy(out, colors.palette[sample], 4);
      return;
    }
    // Spreads the samples over 0 to 255: depth 2 multiplies by 85, so sample 2 becomes 170.
    const uint8_t g = static_cast<uint8_t>(sample * (255 / ((1 << h.depth) - 1)));
    out[0] = out[1] = out[2] = g;
    // The transparent grey is stored as 16 bits with the high byte first, so t[1] holds the value
    // for small depths. It is compared with the raw sample, before scaling.
    out[3] = trns && t[1] == sample ? 0 : 255;
    return;
  }
  const int bytes = h.depth / 8;
  const uint8_t* p = row + static_cast<size_t>(x) * layout.unitBytes;
  switch (h.colorType) {
    case PNG_GREY:
      out[0] = out[1] = out[2] = p[0];
      // At depth 16 only the high byte goes into the picture, but both bytes must match the
      // transparent value. A pixel that merely looks the same after the reduction stays opaque.
      out[3] = trns && (bytes == 1 ? p[0] == t[1] : p[0] == t[0] && p[1] == t[1]) ? 0 : 255;
      break;
    case PNG_RGB:
      out[0] = p[0];
      out[1] = p[bytes];
      out[2] = p[2 * bytes];
      if (bytes == 1) {
        out[3] = trns && p[0] == t[1] && p[1] == t[3] && p[2] == t[5] ? 0 : 255;
      } else {
        out[3] = trns && !memcmp(p, t, 6) ? 0 : 255;
      }
      break;
    case PNG_PALETTE:
      memcpy(out, colors.palette[p[0]], 4);
      break;
    case PNG_GREY_ALPHA:
      out[0] = out[1] = out[2] = p[0];
      out[3] = p[bytes];
      break;
    // Only PNG_RGBA can get here, since Layout has refused every type not listed.
    default:
      out[0] = p[0];
      out[1] = p[bytes];
      out[2] = p[2 * bytes];
      out[3] = p[3 * bytes];
      break;
  }
}

// Unfilters the rows of one pass and places its pixels in the picture.
bool DecodePass(const pngheader_t& h, const pnglayout_t& layout, const pngcolors_t& colors, uint8_t* data,
                uint32_t columns, uint32_t rows, int x0, int y0, int dx, int dy, uint8_t* picture) {
  // data must hold rows * (stride + 1) bytes; the comparison of the inflated size in R_DecodePNG
  // ensures this.
  const size_t stride = Stride(layout, columns);
  if (!Unfilter(data, rows, stride, layout.unitBytes)) {
    return false;
  }
  for (uint32_t r = 0; r < rows; r++) {
    const uint8_t* row = data + r * (stride + 1) + 1;
    // Maps the pass onto the full picture. With x0 0, y0 2, dx 2 and dy 4, row 1 and column 3 of
    // the pass land on row 6, column 6.
    uint8_t* out = picture + (static_cast<size_t>(y0 + r * dy) * h.width + x0) * 4;
    for (uint32_t c = 0; c < columns; c++) {
      ConvertPixel(h, layout, colors, row, c, out + static_cast<size_t>(c) * dx * 4);
    }
  }
  return true;
}

// Joins the run of IDAT chunks that starts with the first one; null when there is none.
const uint8_t* JoinImageData(pngreader_t reader, size_t* length, ZoneBuffer* joined) {
  // Starts again from the first chunk, because the search for tRNS may have run past the image
  // data. The reader is a copy, so the caller's position stays as it was.
  reader.position = sizeof(PNG_SIGNATURE);
  pngchunk_t chunk;
  if (!FindChunk(&reader, "IDAT", &chunk)) {
    return nullptr;
  }
  const pngchunk_t first = chunk;
  size_t total = first.length;
  int count = 1;
  char type[5];
  // Measures the run with a second copy of the reader, leaving the first just behind the first
  // IDAT so that the same chunks can be walked again for copying. The first chunk of another type
  // ends the run.
  for (pngreader_t scan = reader; NextChunk(&scan, type, &chunk) && !strcmp(type, "IDAT"); count++) {
    total += chunk.length;
  }
  *length = total;
  // A single chunk is used where it lies in the file's bytes. Otherwise the result points into
  // joined, which must then stay alive until the data has been inflated.
  if (count == 1) {
    return first.body;
  }
  *joined = ZoneBuffer(total ? total : 1);
  uint8_t* out = joined->get();
  memcpy(out, first.body, first.length);
  out += first.length;
  for (int i = 1; i < count; i++) {
    NextChunk(&reader, type, &chunk);
    memcpy(out, chunk.body, chunk.length);
    out += chunk.length;
  }
  return joined->get();
}

}  // namespace

// Refusals return with *pixels null and sizes of 0, most of them silently; the caller may then try
// another file. The steps depend on each other: the header fixes the layout, the layout fixes the
// inflated size, and that size must match before a row is touched.
void R_DecodePNG(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width, int* height) {
  *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  pngreader_t reader{data, length > 0 ? static_cast<size_t>(length) : 0, sizeof(PNG_SIGNATURE)};
  if (reader.length < sizeof(PNG_SIGNATURE) || memcmp(data, PNG_SIGNATURE, sizeof(PNG_SIGNATURE))) {
    return;
  }
  char type[5];
  pngchunk_t chunk;
  if (!NextChunk(&reader, type, &chunk) || strcmp(type, "IHDR") || chunk.length != IHDR_LENGTH) {
    return;
  }
  pngheader_t h{};
  h.width = ReadBig32(chunk.body);
  h.height = ReadBig32(chunk.body + 4);
  h.depth = chunk.body[8];
  h.colorType = chunk.body[9];
  h.interlace = chunk.body[12];
  // The product is formed in 64 bits, since two 32-bit sides could wrap to a small number.
  if (h.width == 0 || h.height == 0 || static_cast<uint64_t>(h.width) * h.height > MAX_IMAGE_TEXELS) {
    ri.printMessage(RPRINT_ALL, "^3%s: invalid image size\n", name);
    return;
  }
  if (chunk.body[10] != 0 || chunk.body[11] != 0 || h.interlace > 1) {
    return;
  }
  pnglayout_t layout;
  if (!Layout(h, &layout)) {
    return;
  }

  pngcolors_t colors;
  memset(colors.transparent, 0xFF, sizeof(colors.transparent));
  colors.hasTransparency = false;
  // All 256 entries start as opaque black, so an index beyond a short PLTE still reads a defined
  // colour.
  for (auto& entry : colors.palette) {
    entry[0] = entry[1] = entry[2] = 0;
    entry[3] = 255;
  }
  if (h.colorType == PNG_PALETTE) {
    // More than 768 bytes would write past the 256 palette entries.
    if (!FindChunk(&reader, "PLTE", &chunk) || chunk.length % 3 || chunk.length > 768) {
      return;
    }
    for (uint32_t i = 0; i < chunk.length / 3; i++) {
      memcpy(colors.palette[i], chunk.body + i * 3, 3);
    }
  }
  if (FindChunk(&reader, "tRNS", &chunk)) {
    if (h.colorType == PNG_GREY && chunk.length >= 2) {
      memcpy(colors.transparent, chunk.body, 2);
    } else if (h.colorType == PNG_RGB && chunk.length >= 6) {
      memcpy(colors.transparent, chunk.body, 6);
    } else if (h.colorType == PNG_PALETTE && chunk.length <= 256) {
      // Entries beyond the end of a short tRNS chunk keep their alpha of 255.
      for (uint32_t i = 0; i < chunk.length; i++) {
        colors.palette[i][3] = chunk.body[i];
      }
    } else {
      // Reached by a chunk of the wrong length and by the two types that carry their own alpha;
      // the file is refused in both cases.
      return;
    }
    colors.hasTransparency = true;
  }

  // The exact size of the inflated data.
  size_t expected = 0;
  if (!h.interlace) {
    expected = static_cast<size_t>(h.height) * (Stride(layout, h.width) + 1);
  } else {
    for (const auto& pass : adam7) {
      const uint32_t columns = PassSize(h.width, pass[0], pass[2]);
      const uint32_t rows = PassSize(h.height, pass[1], pass[3]);
      // A pass without columns has no filter bytes either. Counting them would make expected too
      // large for an interlaced picture up to 4 pixels wide, whose second pass is empty.
      if (columns) expected += static_cast<size_t>(rows) * (Stride(layout, columns) + 1);
    }
  }

  ZoneBuffer joined;
  size_t streamLength = 0;
  const uint8_t* stream = JoinImageData(reader, &streamLength, &joined);
  // The stream is wrapped in a 2-byte zlib header and a 4-byte checksum. Shorter input would make
  // the subtraction of 6 below wrap.
  if (!stream || streamLength < 6) {
    return;
  }
  ZoneBuffer inflated(expected);
  size_t outSize = expected;
  size_t inSize = streamLength - 6;
  if (Com_InflateRaw(inflated.get(), &outSize, stream + 2, &inSize) != INFLATE_OK || outSize != expected) {
    return;
  }
  // The joined compressed data is given up before the picture is allocated, so the two need not be
  // held together.
  joined = ZoneBuffer();

  ZoneBuffer picture(static_cast<size_t>(h.width) * h.height * 4);
  if (!h.interlace) {
    if (!DecodePass(h, layout, colors, inflated.get(), h.width, h.height, 0, 0, 1, 1, picture.get())) {
      return;
    }
  } else {
    uint8_t* pass = inflated.get();
    for (const auto& p : adam7) {
      const uint32_t columns = PassSize(h.width, p[0], p[2]);
      const uint32_t rows = PassSize(h.height, p[1], p[3]);
      // Empty passes take no bytes from the data, in step with the sum for expected; a 1x1 picture
      // has only the first pass.
      if (!columns || !rows) {
        continue;
      }
      if (!DecodePass(h, layout, colors, pass, columns, rows, p[0], p[1], p[2], p[3], picture.get())) {
        return;
      }
      pass += static_cast<size_t>(rows) * (Stride(layout, columns) + 1);
    }
  }
  *pixels = picture.release();
  if (width) *width = static_cast<int>(h.width);
  if (height) *height = static_cast<int>(h.height);
}
