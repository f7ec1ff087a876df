// JPEG writing for screenshots and motion-JPEG video frames: a bottom-up RGBA image
// compressed into memory by the system's JPEG library. A picture that does not fit its buffer
// is reported as a failure, never handed on cut short.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "renderer/r_image_decode.h"
#include "renderer/r_image_jpeg_errors.h"
#include "renderer/r_local.h"

namespace {

// Sampling without chroma reduction above this quality.
constexpr int JPEG_FULL_CHROMA_QUALITY = 84;

struct memorydestination_t {
  jpeg_destination_mgr pub;
  uint8_t* buffer;
  size_t size;
  size_t written;
  bool overflowed;
};

void InitDestination(j_compress_ptr cinfo) {
  memorydestination_t* dest = reinterpret_cast<memorydestination_t*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
}

// The buffer is full: the output is marked as lost and the library goes on writing over the
// buffer, so that it can finish and be destroyed as usual.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  memorydestination_t* dest = reinterpret_cast<memorydestination_t*>(cinfo->dest);
  dest->overflowed = true;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  memorydestination_t* dest = reinterpret_cast<memorydestination_t*>(cinfo->dest);
  dest->written = dest->size - dest->pub.free_in_buffer;
}

// Compresses into dest; false after a library error or a full buffer.
bool Compress(memorydestination_t* dest, int quality, int width, int height, const uint8_t* image) {
  jpeg_compress_struct cinfo;
  jpegerror_t error;
  memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = R_JpegStandardErrors(&error);
  if (setjmp(error.jump)) {
    ri.printMessage(RPRINT_WARNING, "WARNING: JPEG writing failed: %s\n", error.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest->pub.init_destination = InitDestination;
  dest->pub.empty_output_buffer = EmptyOutputBuffer;
  dest->pub.term_destination = TermDestination;
  cinfo.dest = &dest->pub;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (quality > JPEG_FULL_CHROMA_QUALITY) {
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(width) * 4;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(image) + (cinfo.image_height - 1 - cinfo.next_scanline) * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return !dest->overflowed;
}

}  // namespace

int WriteJPGToBuffer(uint8_t* buffer, int bufferSize, int quality, int width, int height, const uint8_t* image) {
  if (width <= 0 || height <= 0 || bufferSize <= 0) {
    return 0;
  }
  memorydestination_t dest{};
  dest.buffer = buffer;
  dest.size = static_cast<size_t>(bufferSize);
  if (!Compress(&dest, quality, width, height, image)) {
    if (dest.overflowed) {
      ri.printMessage(RPRINT_WARNING, "WARNING: JPEG picture of %dx%d does not fit its %d-byte buffer\n", width,
                      height, bufferSize);
    }
    return 0;
  }
  return static_cast<int>(dest.written);
}

bool WriteJPGFile(const char* name, int quality, int width, int height, const uint8_t* image) {
  const int size = width * height * 4;
  uint8_t* buffer = static_cast<uint8_t*>(ri.hunkAllocTemp(static_cast<size_t>(size)));
  const int written = WriteJPGToBuffer(buffer, size, quality, width, height, image);
  if (written > 0) {
    ri.writeFile(name, buffer, written);
  }
  ri.hunkFreeTemp(buffer);
  return written > 0;
}
