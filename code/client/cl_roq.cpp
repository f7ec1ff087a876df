// The RoQ decoder: the info chunk's frame size, codebooks of 2x2 and 4x4 colour blocks,
// video frames built from codebook blocks and motion copies out of the previous frame in
// two alternating buffers, and DPCM audio pushed to the sound system's stream 0. Film data
// is outside input: every read is bounded by its chunk and every copy by the frame.
#include <cstring>

#include "client/cl_cin_local.h"
#include "client/cl_local.h"
#include "client/snd_api.h"
#include "common/print.h"

namespace {

constexpr int PIXEL_BYTES = 4;
// A 512 x 512 frame has 1024 macroblocks of 20 cells, 20480 in all, which fits.
constexpr int MAX_CELLS = 32768;
constexpr int AUDIO_RATE = 22050;

// Both frame buffers lie here back to back, spaced by the film's own bufferDistance, so a small
// film uses just the start.
uint8_t frameMemory[2 * ROQ_MAX_SIZE * ROQ_MAX_SIZE * PIXEL_BYTES];
uint32_t cells[MAX_CELLS];  // byte offsets of 8x8 and 4x4 cells within a frame buffer
int cellCount;

uint32_t codebook2[256][4];    // 2x2: top-left, top-right, bottom-left, bottom-right
uint32_t codebook4[256][16];   // 4x4, rows of 4
uint32_t codebook8[256][64];   // 8x8: the 4x4 doubled both ways
// Colour conversion terms in fixed point with 6 fraction bits, indexed by the raw byte.
int32_t ytab[256], vr[256], vg[256], ug[256], ub[256];
// DPCM steps: bytes 0 to 127 add their square, 128 to 255 subtract the square of the byte less
// 128. Byte 3 gives 9, byte 130 gives -4.
int16_t squares[256];

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Copying bytes instead of shifting keeps the memory order red, green, blue, alpha on either
// endianness.
uint32_t Pack(int r, int g, int b) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
  uint32_t pixel;
  memcpy(&pixel, bytes, 4);
  return pixel;
}

uint8_t* Buffer(const cinhandle_t* film, int index) { return frameMemory + index * film->bufferDistance; }

// Cells that don't fit wholly in the frame are left out, so block writes at a listed offset stay
// inside the buffer. For a 320 wide film, x 8 and y 8 give 1280 * 8 + 4 * 8 = 10272.
void ListCell(const cinhandle_t* film, int x, int y, int size) {
  if (x < 0 || y < 0 || x + size > film->frameWidth || y + size > film->frameHeight || cellCount >= MAX_CELLS) {
    return;
  }
  cells[cellCount++] = static_cast<uint32_t>(film->lineBytes * y + PIXEL_BYTES * x);
}

// Each 16x16 macroblock in raster order: its four 8x8 cells, each followed by its four 4x4.
void LayoutCells(const cinhandle_t* film) {
  cellCount = 0;
  for (int y = 0; y < film->frameHeight; y += 16) {
    for (int x = 0; x < film->frameWidth; x += 16) {
      for (int q = 0; q < 4; q++) {
        const int cx = x + (q & 1) * 8;
        const int cy = y + (q >> 1) * 8;
        ListCell(film, cx, cy, 8);
        for (int s = 0; s < 4; s++) {
          ListCell(film, cx + (s & 1) * 4, cy + (s >> 1) * 4, 4);
        }
      }
    }
  }
}

// A chunk shorter than four bytes reads as size 0 x 0 and is refused like an oversized one. On
// refusal the frame fields keep their old values and the status tells CIN_ProcessChunk to stop.
void ReadInfo(cinhandle_t* film, const uint8_t* data, int size) {
  const int width = size >= 4 ? data[0] | data[1] << 8 : 0;
  const int height = size >= 4 ? data[2] | data[3] << 8 : 0;
  // Frame memory holds two frames of at most 512 x 512; anything else ends the film.
  if (width <= 0 || height <= 0 || width > ROQ_MAX_SIZE || height > ROQ_MAX_SIZE) {
    Com_DevPrint("RoQ frame size %dx%d not supported\n", width, height);
    film->status = CINSTATE_END;
    return;
  }
  film->frameWidth = width;
  film->frameHeight = height;
  film->lineBytes = width * PIXEL_BYTES;
  film->bufferDistance = height * film->lineBytes;
  film->drawWidth = width;
  film->drawHeight = height;
  const int maxTex = cls.gfxConfig.maxTexSize;
  // Only the drawn size is capped, each side on its own: 512x256 is drawn as 256x256, while
  // decoding keeps the full frame. A maxTexSize of 0 doesn't trigger the cap.
  if ((maxTex > 0 && maxTex <= 256) || cls.gfxConfig.hardwareKind == 3) {
    film->drawWidth = width < 256 ? width : 256;
    film->drawHeight = height < 256 ? height : 256;
    if (width != 256 || height != 256) {
      Com_Print("HACK: approxmimating cinematic for Rage Pro or Voodoo\n");
    }
  }
}

// The argument holds the 2x2 count in its high byte and the 4x4 count in its low byte. Zero as a
// whole means 256 of both; otherwise a zero high byte means 256 and a zero low byte none. So
// 0x0010 asks for 256 and 16. A short chunk ends either loop early, and entries not reached keep
// their earlier contents.
void DecodeCodebook(int argument, const uint8_t* data, int size) {
  int count2 = 256;
  int count4 = 256;
  if (argument) {
    count2 = (argument >> 8 & 0xff) ? (argument >> 8 & 0xff) : 256;
    count4 = argument & 0xff;
  }
  int at = 0;
  // Six bytes an entry: four lumas, then one u and one v shared by the four pixels.
  for (int i = 0; i < count2 && at + 6 <= size; i++, at += 6) {
    const uint8_t* e = data + at;
    for (int p = 0; p < 4; p++) {
      codebook2[i][p] = CIN_YuvToRgba(e[p], e[4], e[5]);
    }
  }
  // Must follow the 2x2 loop, since these four bytes are indices into codebook2. They may also
  // name entries left from an earlier chunk.
  for (int i = 0; i < count4 && at + 4 <= size; i++, at += 4) {
    const uint8_t* q = data + at;
    uint32_t* rows = codebook4[i];
    for (int part = 0; part < 4; part++) {
      const uint32_t* p = codebook2[q[part]];
      const int ox = (part & 1) * 2;
      const int oy = (part >> 1) * 2;
      rows[oy * 4 + ox] = p[0];
      rows[oy * 4 + ox + 1] = p[1];
      rows[(oy + 1) * 4 + ox] = p[2];
      rows[(oy + 1) * 4 + ox + 1] = p[3];
    }
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) {
        codebook8[i][y * 8 + x] = rows[(y >> 1) * 4 + (x >> 1)];
      }
    }
  }
}

// The codes and bytes of a video chunk, read strictly within it.
struct vqreader_t {
  const uint8_t* data;
  int size;
  int at;
  // The current 16 bits of codes; bitsLeft counts those not yet used.
  unsigned word;
  int bitsLeft;
  // Set when a read would pass the end. Such reads yield 0, and DecodeFrame stops before its next
  // cell.
  bool exhausted;

  // Codes are taken two bits at a time from the top of a little-endian word. Bytes 0x34 0x12 make
  // 0x1234, giving 0, 1, 0, 2, 0, 3, 1, 0. A new word is fetched only when a code is needed, so
  // argument bytes lie in the stream between words.
  int Code() {
    if (bitsLeft == 0) {
      if (at + 2 > size) {
        exhausted = true;
        return 0;
      }
      word = data[at] | data[at + 1] << 8;
      at += 2;
      bitsLeft = 16;
    }
    bitsLeft -= 2;
    return static_cast<int>(word >> bitsLeft & 3);
  }
  int Byte() {
    if (at >= size) {
      exhausted = true;
      return 0;
    }
    return data[at++];
  }
};

struct framedecode_t {
  const cinhandle_t* film;
  uint8_t* target;
  const uint8_t* previous;
  // The chunk's mean motion, subtracted from each block's own displacement.
  int mx, my;
  bool doubled;

  void Put(uint32_t cell, const uint32_t* pixels, int size) {
    for (int row = 0; row < size; row++) {
      memcpy(target + cell + row * film->lineBytes, pixels + row * size, static_cast<size_t>(size) * PIXEL_BYTES);
    }
  }
  // The block displaced by (8 - a - mx, 8 - b - my) in the previous frame, kept inside it.
  void Motion(uint32_t cell, int byte, int size) {
    // With mx 2 and my -2, byte 0x5A gives dx = 8 - 5 - 2 = 1 and dy = 8 - 10 + 2 = 0.
    int dx = 8 - (byte >> 4) - mx;
    int dy = 8 - (byte & 15) - my;
    if (doubled) {
      dx *= 2;
      dy *= 2;
    }
    // Recovers pixel coordinates from the byte offset: with 1280 byte lines, 10272 is y 8 and,
    // from the remainder 32, x 8.
    const int x = static_cast<int>(cell % static_cast<uint32_t>(film->lineBytes)) / PIXEL_BYTES;
    const int y = static_cast<int>(cell / static_cast<uint32_t>(film->lineBytes));
    int sx = x + dx;
    int sy = y + dy;
    // The upper limit can't be negative, because ListCell admitted the cell at this size.
    sx = sx < 0 ? 0 : sx > film->frameWidth - size ? film->frameWidth - size : sx;
    sy = sy < 0 ? 0 : sy > film->frameHeight - size ? film->frameHeight - size : sy;
    const uint8_t* source = previous + sy * film->lineBytes + sx * PIXEL_BYTES;
    for (int row = 0; row < size; row++) {
      memcpy(target + cell + row * film->lineBytes, source + row * film->lineBytes,
             static_cast<size_t>(size) * PIXEL_BYTES);
    }
  }
  void Put2x2(uint32_t cell, int entry) {
    const uint32_t* p = codebook2[entry];
    memcpy(target + cell, p, 2 * PIXEL_BYTES);
    memcpy(target + cell + film->lineBytes, p + 2, 2 * PIXEL_BYTES);
  }
};

// Walks the cell list in step with the codes. An 8x8 cell and its four 4x4 cells form a group of
// five, so settling the large cell steps over all five, while code 3 steps into the quarters. This
// needs complete groups, which LayoutCells gives for frame sides that are multiples of 8.
void DecodeFrame(framedecode_t* frame, const uint8_t* data, int size) {
  vqreader_t in{data, size, 0, 0, 0, false};
  int index = 0;
  while (index < cellCount && !in.exhausted) {
    const uint32_t cell = cells[index];
    switch (in.Code()) {
      // Nothing is written, so the block keeps what this buffer already held: the picture from two
      // frames back, or the first frame's copy when decoding the second.
      case 0:
        index += 5;
        break;
      case 1:
        frame->Motion(cell, in.Byte(), 8);
        index += 5;
        break;
      case 2:
        frame->Put(cell, codebook8[in.Byte()], 8);
        index += 5;
        break;
      default:
        index++;
        for (int quarter = 0; quarter < 4 && index < cellCount; quarter++, index++) {
          const uint32_t small = cells[index];
          switch (in.Code()) {
            case 0:
              break;
            case 1:
              frame->Motion(small, in.Byte(), 4);
              break;
            case 2:
              frame->Put(small, codebook4[in.Byte()], 4);
              break;
            // Four 2x2 entries fill the quarter in the order top left, top right, bottom left,
            // bottom right.
            default:
              frame->Put2x2(small, in.Byte());
              frame->Put2x2(small + 2 * PIXEL_BYTES, in.Byte());
              frame->Put2x2(small + 2 * frame->film->lineBytes, in.Byte());
              frame->Put2x2(small + 2 * frame->film->lineBytes + 2 * PIXEL_BYTES, in.Byte());
              break;
          }
        }
        break;
    }
  }
}

void DecodeVideo(cinhandle_t* film, const uint8_t* data, int size) {
  if (film->frameWidth <= 0 || film->bufferDistance <= 0) {
    return;  // no info chunk yet
  }
  // Even frames go to buffer 0 and odd ones to buffer 1, with the other buffer as motion source.
  const int current = film->framesDecoded & 1;
  framedecode_t frame;
  frame.film = film;
  frame.target = Buffer(film, current);
  frame.previous = Buffer(film, current ^ 1);
  // Both halves are signed bytes: 0x02FE means mx 2 and my -2.
  frame.mx = static_cast<int8_t>(film->chunkArg >> 8 & 0xff);
  frame.my = static_cast<int8_t>(film->chunkArg & 0xff);
  frame.doubled = film->frameWidth == 4 * film->frameHeight;
  DecodeFrame(&frame, data, size);
  film->currentFrame = frame.target;
  // The second frame is built over buffer 1, where skipped blocks must already show the first
  // frame.
  if (film->framesDecoded == 0) {
    memcpy(Buffer(film, 1), Buffer(film, 0), static_cast<size_t>(film->bufferDistance));
  }
  film->framesDecoded++;
  film->dirty = true;
}

cinsamplesink_t sampleSink = S_PushRawSamples;

void PushAudio(const int16_t* samples, int pairs) {
  if (pairs > 0) {
    sampleSink(0, pairs, AUDIO_RATE, 2, 2, samples, 1.0f);
  }
}

}  // namespace

// Null restores the sound system as the receiver.
void CIN_SetSampleSink(cinsamplesink_t sink) { sampleSink = sink ? sink : S_PushRawSamples; }

// Must run before any chunk is decoded, as the colour and DPCM tables are all zero until then.
// Emptying the cell list also means that video draws nothing until an info chunk lays out cells
// again.
void CIN_PrepareDecoder() {
  for (int i = 0; i < 256; i++) {
    const float x = static_cast<float>(2 * i - 255);
    vr[i] = static_cast<int32_t>(static_cast<double>(45.364f) * x + 32);
    vg[i] = static_cast<int32_t>(static_cast<double>(-23.35248f) * x + 32);
    // No rounding 32 here: green sums ug and vg, and vg already carries it.
    ug[i] = static_cast<int32_t>(static_cast<double>(-11.51248f) * x);
    ub[i] = static_cast<int32_t>(static_cast<double>(57.204f) * x + 32);
    // The low bits repeat the top ones, so 255 becomes 16383 and still shifts down to 255.
    ytab[i] = (i << 6) | (i >> 2);
  }
  for (int i = 0; i < 128; i++) {
    squares[i] = static_cast<int16_t>(i * i);
    squares[128 + i] = static_cast<int16_t>(-(i * i));
  }
  memset(frameMemory, 0, sizeof(frameMemory));
  memset(cells, 0, sizeof(cells));
  cellCount = 0;
}

// Arguments index the tables and must lie in 0 to 255. For 128, 128, 128 red is (8224 + 77) >> 6 =
// 129, green 128 and blue 129. Clamping is needed because strong chroma can push a sum outside a
// byte.
uint32_t CIN_YuvToRgba(int y, int u, int v) {
  const int r = (ytab[y] + vr[v]) >> 6;
  const int g = (ytab[y] + ug[u] + vg[v]) >> 6;
  const int b = (ytab[y] + ub[u]) >> 6;
  return Pack(Clamp255(r), Clamp255(g), Clamp255(b));
}

// The argument is the starting value: 100 with bytes 3 and 130 yields 109, then 105, each written
// to both channels. Sums wrap at 16 bits. out needs room for 2 * n samples, and the result counts
// pairs.
int CIN_DpcmMonoToStereo(const uint8_t* data, int n, int argument, int16_t* out) {
  uint16_t predictor = static_cast<uint16_t>(argument);
  for (int i = 0; i < n; i++) {
    predictor = static_cast<uint16_t>(predictor + squares[data[i]]);
    out[2 * i] = static_cast<int16_t>(predictor);
    out[2 * i + 1] = static_cast<int16_t>(predictor);
  }
  return n;
}

// The argument's high byte seeds the left channel and its low byte the right, each as the top half
// of a sample: 0x1280 starts them at 0x1200 and 0x8000. An odd last byte is ignored.
int CIN_DpcmStereo(const uint8_t* data, int n, int argument, int16_t* out) {
  uint16_t left = static_cast<uint16_t>(argument & 0xff00);
  uint16_t right = static_cast<uint16_t>((argument & 0xff) << 8);
  for (int i = 0; i + 1 < n; i += 2) {
    left = static_cast<uint16_t>(left + squares[data[i]]);
    right = static_cast<uint16_t>(right + squares[data[i + 1]]);
    out[i] = static_cast<int16_t>(left);
    out[i + 1] = static_cast<int16_t>(right);
  }
  return n / 2;
}

// Returns true only for an info chunk that sets up the film; other chunks return false even when
// handled well.
bool CIN_ProcessChunk(cinhandle_t* film, const uint8_t* data, int size) {
  // Mono writes two samples for each byte, so size must not exceed ROQ_CHUNK_BUFFER.
  static int16_t samples[ROQ_CHUNK_BUFFER * 2];
  switch (film->chunkId) {
    case ROQ_INFO:
      // framesDecoded is -1 until an info chunk is accepted, so a repeated one can't change the
      // layout in mid-film.
      if (film->framesDecoded != -1) {
        return false;
      }
      ReadInfo(film, data, size);
      if (film->status == CINSTATE_END) {
        return false;
      }
      // Needs the frame size and lineBytes that ReadInfo has just stored.
      LayoutCells(film);
      film->startTime = film->lastTime = CIN_FilmClock();
      if (film->framesDecoded != 1) {
        film->framesDecoded = 0;
      }
      return true;
    case ROQ_CODEBOOK:
      DecodeCodebook(film->chunkArg, data, size);
      return false;
    case ROQ_VIDEO:
      DecodeVideo(film, data, size);
      return false;
    case ROQ_NOTHING:
      return false;
    case ROQ_SKIP:
      film->chunkSize = 0;
      return false;
    case ROQ_AUDIO_MONO:
      if (!film->silent) {
        PushAudio(samples, CIN_DpcmMonoToStereo(data, size, film->chunkArg, samples));
      }
      return false;
    case ROQ_AUDIO_STEREO:
      if (!film->silent) {
        // Sound ahead of the info chunk restarts stream 0 at the present sound time. The sound
        // frame runs first, so soundTime is read after it.
        if (film->framesDecoded == -1) {
          S_RunSoundFrame();
          rawStreamEnd[0] = soundTime;
        }
        PushAudio(samples, CIN_DpcmStereo(data, size, film->chunkArg, samples));
      }
      return false;
    case ROQ_IN_MEMORY:
      film->inMemoryCount = film->chunkArg;
      film->chunkSize = 0;
      return false;
    // An unknown chunk id ends the film.
    default:
      film->status = CINSTATE_END;
      return false;
  }
}
