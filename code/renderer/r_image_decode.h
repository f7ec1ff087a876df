// The image file decoders and the JPEG writer. Every decoder has the same contract: name in;
// RGBA pixels (4 bytes a texel, top row first) from the renderer zone, width and height out;
// pixels null when there is no picture. Each reads its file whole; the R_Decode* forms work
// on bytes already in memory (the file decoders call them, and so do the fuzz targets).
#pragma once

#include <cstdint>

// The largest picture any decoder gives, in texels: bigger pictures are refused with the
// decoder's size message before anything is allocated.
constexpr int64_t MAX_IMAGE_TEXELS = 2048 * 2048;

using imagedecoder_t = void (*)(const char* name, uint8_t** pixels, int* width, int* height);
using imagebytesdecoder_t = void (*)(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width,
                                     int* height);

void LoadTGA(const char* name, uint8_t** pixels, int* width, int* height);
void LoadJPG(const char* name, uint8_t** pixels, int* width, int* height);
void LoadPNG(const char* name, uint8_t** pixels, int* width, int* height);
void LoadPCXImage(const char* name, uint8_t** pixels, int* width, int* height);
void LoadBMP(const char* name, uint8_t** pixels, int* width, int* height);

void R_DecodeTGA(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width, int* height);
void R_DecodeJPG(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width, int* height);
void R_DecodePNG(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width, int* height);
void R_DecodePCX(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width, int* height);
void R_DecodeBMP(const char* name, const uint8_t* data, int length, uint8_t** pixels, int* width, int* height);

// The decoder table, in the texture manager's search order.
struct imageloader_t {
  const char* extension;
  imagedecoder_t load;
  imagebytesdecoder_t decode;
};
constexpr int IMAGE_LOADER_COUNT = 6;
extern const imageloader_t imageLoaders[IMAGE_LOADER_COUNT];

// Compresses a bottom-up RGBA image (the last row first in the file) into the buffer and
// gives the compressed size, or 0 when it does not fit (nothing usable was written).
int WriteJPGToBuffer(uint8_t* buffer, int bufferSize, int quality, int width, int height, const uint8_t* image);
// Compresses a bottom-up RGBA image and writes it as a file; false when it was not written.
bool WriteJPGFile(const char* name, int quality, int width, int height, const uint8_t* image);
