// The texture manager's records and operations: one record per OpenGL texture, the
// built-in images, the colour tables (gamma, intensity, overbright) and the filter mode.
#pragma once

#include <cstdint>

constexpr int MAX_DRAWIMAGES = 2048;
constexpr int IMAGE_HASH_SIZE = 1024;
constexpr int SCRATCH_IMAGES = 32;
// Texture names are the image's table index plus this.
constexpr uint32_t IMAGE_TEXNAME_BASE = 1024;

struct imagerec_t {
  char name[64];
  int32_t sourceWidth, sourceHeight;
  int32_t uploadedWidth, uploadedHeight;
  uint32_t glTexName;
  int32_t lastFrameBound;
  int32_t glInternalFormat;
  int32_t TMU;
  int32_t mipmap;
  int32_t allowPicmip;
  int32_t glWrapClampMode;
  imagerec_t* nextInHash;
};

// The colour state and built-in images, rebuilt at every renderer start.
struct rimages_t {
  int count;
  imagerec_t* table[MAX_DRAWIMAGES];
  imagerec_t* hash[IMAGE_HASH_SIZE];
  imagerec_t* defaultImage;
  imagerec_t* whiteImage;
  imagerec_t* identityLightImage;
  imagerec_t* scratchImages[SCRATCH_IMAGES];
  imagerec_t* dlightImage;
  imagerec_t* fogImage;
  int overbrightShift;
  float identityLightScale;
  int identityLightLevel;
  uint8_t gammaTable[256];
  uint8_t intensityTable[256];
  bool gammaIsIdentity;      // gammaTable[i] == i for every i
  bool intensityIsIdentity;  // intensityTable[i] == i for every i
  float fogTable[256];
  int filterMin;
  int filterMax;
};

extern rimages_t rimg;

// The image hash of a name: its characters up to the first '.', case folded.
int R_ImageNameHash(const char* name);
imagerec_t* R_CreateImage(const char* name, const uint8_t* rgba, int width, int height, int mipmap, int allowPicmip,
                          int glWrapClampMode);
// Reads a picture by name: the named file, then the name with each decoder's extension in
// turn. Pixels null when nothing was read; else from the renderer zone, freed by the caller.
void R_ReadImageFile(const char* name, uint8_t** pixels, int* width, int* height);
// The image of that name: made already, or read from a file and made now; null when the
// name is null or no file can be read.
imagerec_t* R_FindImageFile(const char* name, int mipmap, int allowPicmip, int glWrapClampMode);
void R_StartImages();
void R_DeleteAllImages();
void R_SetTextureMode(const char* name);
void R_BuildColorTables();
void R_BuildFogTable();
float R_FogDensityAt(float s, float t);
int R_CountTexelsUsedThisFrame();
int R_ApplyGammaTable(uint8_t* bytes, int count);
void R_ImageListCommand();
