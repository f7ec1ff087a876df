// Making a texture from RGBA pixels: the image record, and the upload with its rounding to
// powers of two, resampling, picmip, internal format, light scaling and mip levels.
#include <algorithm>
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_local.h"
#include "sdl/sdl_glimp.h"

namespace {

// Turns a block of RGBA pixels into an OpenGL texture and a record that can be found by name.
// R_CreateImage checks the limits, takes a slot in rimg, binds the new texture and calls
// UploadImage, which settles the final size, shrinks a private copy by repeated halving and sends
// the result to GL. The bind has to come first, since the upload and the texture parameters act on
// whatever is bound. The colour tables in rimg must be built before the first upload.
constexpr int RESAMPLE_MAX_WIDTH = 2048;

// Tints of mip levels 0..15 with r_colorMipLevels.
const uint8_t mipTints[16][4] = {
    {0, 0, 0, 0},       {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128},
    {255, 0, 0, 128},   {0, 255, 0, 128}, {0, 0, 255, 128}, {255, 0, 0, 128},
    {0, 255, 0, 128},   {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128},
    {0, 0, 255, 128},   {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128},
};

int NextPowerOfTwo(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Makes each output texel the mean of four input texels, taken at a quarter and three quarters of
// its width and height. The column offsets are worked out once and shared by all rows. R_Error
// does not return, so a wider picture cannot overrun the two arrays.
void ResampleTexture(const uint8_t* in, int inWidth, int inHeight, uint8_t* out, int outWidth, int outHeight) {
  if (outWidth > RESAMPLE_MAX_WIDTH) {
    R_Error(ERRC_DROP, "ResampleTexture: max width");
  }
  int columns1[RESAMPLE_MAX_WIDTH];
  int columns2[RESAMPLE_MAX_WIDTH];
  // Fixed point with 16 fraction bits, in 64 bits because the product leaves the 32-bit range at a
  // width of 32768. From 3 columns to 4, step is 49152 and the quarter positions fall in columns
  // 0, 0, 1 and 2, kept as byte offsets 0, 0, 4 and 8.
  const int64_t step = static_cast<int64_t>(inWidth) * 0x10000 / outWidth;
  int64_t position = step / 4;
  for (int i = 0; i < outWidth; i++) {
    columns1[i] = 4 * static_cast<int>(position >> 16);
    position += step;
  }
  position = 3 * (step / 4);
  for (int i = 0; i < outWidth; i++) {
    columns2[i] = 4 * static_cast<int>(position >> 16);
    position += step;
  }
  for (int i = 0; i < outHeight; i++) {
    const int row1 = static_cast<int>((i + 0.25) * inHeight / outHeight);
    const int row2 = static_cast<int>((i + 0.75) * inHeight / outHeight);
    const uint8_t* in1 = in + static_cast<size_t>(row1) * inWidth * 4;
    const uint8_t* in2 = in + static_cast<size_t>(row2) * inWidth * 4;
    uint8_t* o = out + static_cast<size_t>(i) * outWidth * 4;
    for (int j = 0; j < outWidth; j++) {
      for (int c = 0; c < 4; c++) {
        o[j * 4 + c] = static_cast<uint8_t>(
            (in1[columns1[j] + c] + in1[columns2[j] + c] + in2[columns1[j] + c] + in2[columns2[j] + c]) >> 2);
      }
    }
  }
}

// Averages neighbouring pairs of a picture one texel wide or high into half the length.
void HalveLine(uint8_t* pixels, int length) {
  const int half = length / 2;
  for (int i = 0; i < half; i++) {
    for (int c = 0; c < 4; c++) {
      pixels[i * 4 + c] = static_cast<uint8_t>((pixels[i * 8 + c] + pixels[i * 8 + 4 + c]) >> 1);
    }
  }
}

// Halves with a 4x4 weighted filter around each 2x2 block. The result is built in a temporary,
// because neighbouring output texels share input texels that writing in place would already have
// changed. The weights add up to 36, so a flat colour stays as it is.
void HalveFiltered(uint8_t* pixels, int width, int height) {
  static const int weights[4][4] = {{1, 2, 2, 1}, {2, 4, 4, 2}, {2, 4, 4, 2}, {1, 2, 2, 1}};
  const int outWidth = width / 2;
  const int outHeight = height / 2;
  uint8_t* temp = static_cast<uint8_t*>(ri.hunkAllocTemp(static_cast<size_t>(outWidth) * outHeight * 4));
  for (int i = 0; i < outHeight; i++) {
    for (int j = 0; j < outWidth; j++) {
      for (int c = 0; c < 4; c++) {
        int sum = 0;
        for (int r = 0; r < 4; r++) {
          // The mask wraps at the edges and needs a power-of-two side: with height 8, row -1
          // becomes 7 and row 8 becomes 0.
          const int row = (2 * i - 1 + r) & (height - 1);
          for (int k = 0; k < 4; k++) {
            const int column = (2 * j - 1 + k) & (width - 1);
            sum += weights[r][k] * pixels[(static_cast<size_t>(row) * width + column) * 4 + c];
          }
        }
        temp[(static_cast<size_t>(i) * outWidth + j) * 4 + c] = static_cast<uint8_t>(sum / 36);
      }
    }
  }
  memcpy(pixels, temp, static_cast<size_t>(outWidth) * outHeight * 4);
  ri.hunkFreeTemp(temp);
}

void HalveImage(uint8_t* pixels, int width, int height) {
  if (width == 1 && height == 1) {
    return;
  }
  if (width == 1 || height == 1) {
    HalveLine(pixels, width * height);
    return;
  }
  if (!r_simpleMipMaps->valueInt) {
    HalveFiltered(pixels, width, height);
    return;
  }
  const int outWidth = width / 2;
  const int outHeight = height / 2;
  // The plain 2x2 average can run in place: an output texel never lies beyond the first input
  // texel of its own block, and later blocks lie further on.
  for (int i = 0; i < outHeight; i++) {
    for (int j = 0; j < outWidth; j++) {
      const uint8_t* a = pixels + (static_cast<size_t>(2 * i) * width + 2 * j) * 4;
      const uint8_t* b = a + static_cast<size_t>(width) * 4;
      uint8_t* o = pixels + (static_cast<size_t>(i) * outWidth + j) * 4;
      for (int c = 0; c < 4; c++) {
        o[c] = static_cast<uint8_t>((a[c] + a[4 + c] + b[c] + b[4 + c]) >> 2);
      }
    }
  }
}

// Mixes the tint in by its alpha; the shift by 9 also halves the result. A red of 200 with tint
// 255 at alpha 128 gives (200 * 127 + 255 * 128) >> 9 = 113. The pixel's own alpha is kept.
void TintMipLevel(uint8_t* pixels, int count, const uint8_t tint[4]) {
  for (int i = 0; i < count; i++) {
    for (int c = 0; c < 3; c++) {
      pixels[i * 4 + c] = static_cast<uint8_t>((pixels[i * 4 + c] * (255 - tint[3]) + tint[c] * tint[3]) >> 9);
    }
  }
}

// Bakes the brightness tables into the colour channels and leaves alpha alone. With a hardware
// ramp the gamma is applied at display time, so at most the intensity is baked in here; without
// one, intensity is looked up first and gamma on its result.
void ApplyLightScale(uint8_t* pixels, int count, bool gammaOnly) {
  if (gammaOnly && glConfig.hasGammaRamp) {
    return;
  }
  // Tables that change nothing (gamma 1, intensity 1, no overbright) need no pass.
  if (gammaOnly ? rimg.gammaIsIdentity
                : (glConfig.hasGammaRamp ? rimg.intensityIsIdentity : rimg.gammaIsIdentity && rimg.intensityIsIdentity)) {
    return;
  }
  for (int i = 0; i < count; i++) {
    for (int c = 0; c < 3; c++) {
      uint8_t& v = pixels[i * 4 + c];
      if (gammaOnly) {
        v = rimg.gammaTable[v];
      } else if (glConfig.hasGammaRamp) {
        v = rimg.intensityTable[v];
      } else {
        v = rimg.gammaTable[rimg.intensityTable[v]];
      }
    }
  }
}

// Whether any texel's alpha is below 255: the AND of all texels keeps the alpha byte (the
// top byte of a little-endian texel) full exactly when none is. The AND of a run is one plain
// reduction the compiler vectorises; between runs the scan stops at the first alpha found.
// An opaque picture is read whole before its upload, which makes this scan most of what an
// upload without mip levels adds to the driver's own work: it is built for the wider vector
// units too, and the widest the processor has is picked when the program starts.
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) bool HasAlpha(const uint8_t* pixels, int count) {
  constexpr int RUN_TEXELS = 4096;
  for (int start = 0; start < count; start += RUN_TEXELS) {
    const int end = std::min(count, start + RUN_TEXELS);
    uint32_t all = ~0u;
    for (int i = start; i < end; i++) {
      uint32_t texel;
      memcpy(&texel, pixels + static_cast<size_t>(i) * 4, sizeof(texel));
      all &= texel;
    }
    if ((all >> 24) != 255) {
      return true;
    }
  }
  return false;
}

int InternalFormat(const uint8_t* pixels, int count, bool lightmap) {
  const bool grey = r_greyscale->valueInt != 0;
  if (lightmap) {
    return grey ? GL_LUMINANCE : GL_RGB;
  }
  const bool alpha = HasAlpha(pixels, count);
  const int bits = r_texturebits->valueInt;
  if (!alpha) {
    // Compression wins over r_texturebits, but just for opaque colour pictures. Bit values other
    // than 16 and 32 fall through to the unsized formats, which leave the depth to the driver.
    if (!grey && glConfig.compressionKind == 1) return GL_RGB4_S3TC;
    if (bits == 16) return grey ? GL_LUMINANCE8 : GL_RGB5;
    if (bits == 32) return grey ? GL_LUMINANCE16 : GL_RGB8;
    return grey ? GL_LUMINANCE : GL_RGB;
  }
  if (bits == 16) return grey ? GL_LUMINANCE8_ALPHA8 : GL_RGBA4;
  if (bits == 32) return grey ? GL_LUMINANCE16_ALPHA16 : GL_RGBA8;
  return grey ? GL_LUMINANCE_ALPHA : GL_RGBA;
}

// Acts on the texture bound at the moment. An image without mip levels must not get a mipmap
// filter: with level 0 alone the texture would be incomplete and would not be sampled.
void SetFilters(bool mipmap) {
  if (mipmap) {
    if (glimpext.anisotropic) {
      // The inner max keeps the upper bound from falling below the lower, which std::clamp
      // requires. The cast below drops the fraction, so 2.7 becomes 2.
      const float wanted = std::clamp(r_ext_max_anisotropy->valueFloat, 1.0f, std::max(1.0f, glimpext.maxAnisotropy));
      gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(static_cast<int>(wanted)));
    }
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<float>(rimg.filterMin));
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(rimg.filterMax));
  } else {
    if (glimpext.anisotropic) {
      gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
    }
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
}

void UploadImage(imagerec_t* image, const uint8_t* pixels, int width, int height, bool lightmap) {
  const bool mipmap = image->mipmap != 0;
  int scaledWidth = NextPowerOfTwo(width);
  int scaledHeight = NextPowerOfTwo(height);
  // Halves a side only if it was rounded up: 300 goes to 512 and back to 256, while 256 stays.
  if (r_roundImagesDown->valueInt && scaledWidth > width) scaledWidth >>= 1;
  if (r_roundImagesDown->valueInt && scaledHeight > height) scaledHeight >>= 1;

  uint8_t* resampled = nullptr;
  if (scaledWidth != width || scaledHeight != height) {
    resampled = static_cast<uint8_t*>(ri.hunkAllocTemp(static_cast<size_t>(scaledWidth) * scaledHeight * 4));
    ResampleTexture(pixels, width, height, resampled, scaledWidth, scaledHeight);
    pixels = resampled;
    width = scaledWidth;
    height = scaledHeight;
  }
  // From here on scaledWidth and scaledHeight are the target, and width and height the size in
  // hand. A picmip of 2 turns 256x64 into 64x16; a side shifted down to 0 is raised to 1 below.
  if (image->allowPicmip) {
    scaledWidth >>= r_picmip->valueInt;
    scaledHeight >>= r_picmip->valueInt;
  }
  scaledWidth = std::max(scaledWidth, 1);
  scaledHeight = std::max(scaledHeight, 1);
  // Both sides shrink together to keep the proportions: with a limit of 2048, 4096x1024 becomes
  // 2048x512. A limit of 0 means that GL gave no usable value.
  while (glConfig.maxTexSize > 0 && (scaledWidth > glConfig.maxTexSize || scaledHeight > glConfig.maxTexSize)) {
    scaledWidth = std::max(scaledWidth >> 1, 1);
    scaledHeight = std::max(scaledHeight >> 1, 1);
  }

  const int format = InternalFormat(pixels, width * height, lightmap);
  image->glInternalFormat = format;
  image->uploadedWidth = scaledWidth;
  image->uploadedHeight = scaledHeight;

  uint8_t* scaled = nullptr;
  if (scaledWidth == width && scaledHeight == height && !mipmap) {
    gl.TexImage2D(GL_TEXTURE_2D, 0, format, scaledWidth, scaledHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  } else {
    // The caller's pixels are never changed: the reductions work on a copy.
    scaled = static_cast<uint8_t*>(ri.hunkAllocTemp(static_cast<size_t>(width) * height * 4));
    memcpy(scaled, pixels, static_cast<size_t>(width) * height * 4);
    // The target came from the same size by shifts with a floor of 1, so the halving meets it
    // exactly: 256x2 with picmip 2 passes 128x1 and ends at 64x1.
    while (width > scaledWidth || height > scaledHeight) {
      HalveImage(scaled, width, height);
      width = std::max(width >> 1, 1);
      height = std::max(height >> 1, 1);
    }
    ApplyLightScale(scaled, scaledWidth * scaledHeight, !mipmap);
    gl.TexImage2D(GL_TEXTURE_2D, 0, format, scaledWidth, scaledHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled);
    if (mipmap) {
      int level = 0;
      int w = scaledWidth;
      int h = scaledHeight;
      // Each level is averaged from the one before it in the same buffer, so light scaling and
      // tints carry over. The chain must reach 1x1 to be complete: 8x2 gives 4x1, 2x1 and 1x1.
      while (w > 1 || h > 1) {
        HalveImage(scaled, w, h);
        w = std::max(w >> 1, 1);
        h = std::max(h >> 1, 1);
        level++;
        if (r_colorMipLevels->valueInt) {
          TintMipLevel(scaled, w * h, mipTints[std::min(level, 15)]);
        }
        gl.TexImage2D(GL_TEXTURE_2D, level, format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled);
      }
    }
  }
  SetFilters(mipmap);
  GL_CheckErrors();
  if (scaled) {
    ri.hunkFreeTemp(scaled);
  }
  if (resampled) {
    ri.hunkFreeTemp(resampled);
  }
}

}  // namespace

// Hashes the name up to its first dot, ignoring ASCII case and the kind of slash, so gfx/A.tga and
// gfx\a.jpg share a chain. Letters are weighted by position: a alone gives 97 * 119 = 11543 before
// the mask, which needs IMAGE_HASH_SIZE to be a power of two.
int R_ImageNameHash(const char* name) {
  uint32_t hash = 0;
  for (int i = 0; name[i] && name[i] != '.'; i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
    hash += c * static_cast<uint32_t>(i + 119);
  }
  return static_cast<int>(hash & (IMAGE_HASH_SIZE - 1));
}

// Makes a new record on each call without looking for one of the same name. The pixels are read
// during the call and no pointer to them is kept, so the caller may reuse its buffer.
imagerec_t* R_CreateImage(const char* name, const uint8_t* rgba, int width, int height, int mipmap, int allowPicmip,
                          int glWrapClampMode) {
  if (strlen(name) >= sizeof(imagerec_t::name)) {
    R_Error(ERRC_DROP, "R_CreateImage: \"%s\" is too long\n", name);
  }
  if (rimg.count == MAX_DRAWIMAGES) {
    R_Error(ERRC_DROP, "R_CreateImage: MAX_DRAWIMAGES hit\n");
  }
  imagerec_t* image = static_cast<imagerec_t*>(ri.hunkAlloc(sizeof(imagerec_t), 1));
  // The texture name follows from the slot, so it is taken before count goes up. Once count is
  // reset, the same names are handed out again.
  image->glTexName = IMAGE_TEXNAME_BASE + static_cast<uint32_t>(rimg.count);
  rimg.table[rimg.count++] = image;
  Y_strncpyz(image->name, name, sizeof(image->name));
  image->sourceWidth = width;
  image->sourceHeight = height;
  image->mipmap = mipmap;
  image->allowPicmip = allowPicmip;
  image->glWrapClampMode = glWrapClampMode;

  const bool lightmap = strncmp(name, "*lightmap", 9) == 0;
  const bool multitexture = gl.ActiveTextureARB != nullptr;
  image->TMU = multitexture && lightmap ? 1 : 0;
  if (multitexture) {
    GL_SelectTexture(image->TMU);
  }
  // Must follow the choice of unit and precede the upload: the pixels, filters and wrap modes all
  // go to the texture bound on the active unit.
  GL_Bind(image);
  UploadImage(image, rgba, width, height, lightmap);
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<float>(glWrapClampMode));
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<float>(glWrapClampMode));
  // The unit is left with no texture, and the cache must say so: otherwise the next bind of
  // this image would be skipped and draw with no texture.
  gl.BindTexture(GL_TEXTURE_2D, 0);
  glState.currentTextures[glState.currentTMU] = 0;
  if (image->TMU == 1) {
    GL_SelectTexture(0);
  }
  const int hash = R_ImageNameHash(name);
  // The new image goes to the head of its chain, ahead of older ones with the same hash.
  image->nextInHash = rimg.hash[hash];
  rimg.hash[hash] = image;
  return image;
}
