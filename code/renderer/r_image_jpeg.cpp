// The JPEG decoder on the system's JPEG library. The library reports a broken file through
// its error hook; the hook jumps back here, where the library object is destroyed and the
// file released before the load ends in a drop error (a corrupt picture never ends the
// program). Everything the jump crosses is plain C data.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "renderer/r_image_decode.h"
#include "renderer/r_image_jpeg_errors.h"
#include "renderer/r_zonebuf.h"

namespace {

constexpr size_t JPEG_SOURCE_PIECE = 4096;

// The memory source: the file's bytes in pieces of at most 4096 through a buffer of the
// library's pool, then a fake end-of-image marker.
struct memorysource_t {
  jpeg_source_mgr pub;
  const uint8_t* data;
  size_t length;
  size_t position;
  JOCTET* buffer;
};

const JOCTET fakeEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  memorysource_t* source = reinterpret_cast<memorysource_t*>(cinfo->src);
  const size_t left = source->length - source->position;
  if (left == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = fakeEndOfImage;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  const size_t piece = left < JPEG_SOURCE_PIECE ? left : JPEG_SOURCE_PIECE;
  memcpy(source->buffer, source->data + source->position, piece);
  source->position += piece;
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = piece;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  memorysource_t* source = reinterpret_cast<memorysource_t*>(cinfo->src);
  if (count <= 0) {
    return;
  }
  while (count > static_cast<long>(source->pub.bytes_in_buffer)) {
    count -= static_cast<long>(source->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  source->pub.next_input_byte += count;
  source->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void AttachMemorySource(j_decompress_ptr cinfo, const uint8_t* data, size_t length) {
  memorysource_t* source = static_cast<memorysource_t*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(memorysource_t)));
  source->buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, JPEG_SOURCE_PIECE));
  source->data = data;
  source->length = length;
  source->position = 0;
  source->pub.init_source = InitSource;
  source->pub.fill_input_buffer = FillInputBuffer;
  source->pub.skip_input_data = SkipInputData;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = TermSource;
  source->pub.bytes_in_buffer = 0;
  source->pub.next_input_byte = nullptr;
  cinfo->src = &source->pub;
}

// What one decoding run leaves for the caller: the picture or the library's message.
struct jpegresult_t {
  uint8_t* pixels;
  int width, height;
  bool failed;
  bool badSize;
  int components;
  char message[JMSG_LENGTH_MAX];
};

// Runs the library; returns with the picture in result, or with result.failed and the
// library's message after a jump back from its error hook. No C++ object lives here.
void DecodeWithLibrary(const uint8_t* data, size_t length, jpegresult_t* result) {
  jpeg_decompress_struct cinfo;
  jpegerror_t error;
  memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = R_JpegStandardErrors(&error);
  uint8_t* volatile pixels = nullptr;
  if (setjmp(error.jump)) {
    R_JpegCopyMessage(&error, result->message, sizeof(result->message));
    jpeg_destroy_decompress(&cinfo);
    if (pixels) ri.zoneFree(pixels);
    result->failed = true;
    return;
  }
  jpeg_create_decompress(&cinfo);
  AttachMemorySource(&cinfo, data, length);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space != JCS_GRAYSCALE) {
    cinfo.out_color_space = JCS_EXT_RGBA;
  }
  // The size is judged from the header, before the library sets up its buffers: a
  // progressive picture makes it hold every coefficient of the whole picture at once, so a
  // header claiming a huge size would otherwise cost gigabytes before it is refused.
  jpeg_calc_output_dimensions(&cinfo);
  const int64_t texels = static_cast<int64_t>(cinfo.output_width) * cinfo.output_height;
  result->width = static_cast<int>(cinfo.output_width);
  result->height = static_cast<int>(cinfo.output_height);
  result->components = cinfo.output_components;
  if (texels == 0 || texels > MAX_IMAGE_TEXELS || cinfo.output_components > 4) {
    jpeg_destroy_decompress(&cinfo);
    result->badSize = true;
    return;
  }
  jpeg_start_decompress(&cinfo);
  pixels = static_cast<uint8_t*>(ri.zoneAlloc(static_cast<size_t>(texels) * 4));
  const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  result->pixels = pixels;
}

}  // namespace

void R_DecodeJPG(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width, int* height) {
  *pixels = nullptr;
  jpegresult_t result{};
  DecodeWithLibrary(data, length > 0 ? static_cast<size_t>(length) : 0, &result);
  if (result.failed) {
    R_Error(ERRC_DROP, "%s\n", result.message);
  }
  if (result.badSize) {
    R_Error(ERRC_DROP, "LoadJPG: %s has an invalid image size: %dx%d*4=%lld, components: %d\n", name, result.width,
            result.height, static_cast<long long>(result.width) * result.height * 4, result.components);
  }
  // Colour comes out as RGBA with the library filling every alpha byte with 255; grey is
  // expanded here, from the last pixel back so that it can stay in place.
  const int count = result.width * result.height;
  uint8_t* p = result.pixels;
  if (result.components == 1) {
    for (int i = count - 1; i >= 0; i--) {
      const uint8_t g = p[i];
      p[i * 4 + 0] = p[i * 4 + 1] = p[i * 4 + 2] = g;
      p[i * 4 + 3] = 255;
    }
  }
  *pixels = p;
  *width = result.width;
  *height = result.height;
}
