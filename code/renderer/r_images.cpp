// The texture manager's tables: the colour tables (overbright, gamma, intensity), the fog
// density table, the built-in images, the filter mode, and deleting and listing images.
#include <cmath>
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_local.h"
#include "sdl/sdl_glimp.h"

// Holds the state that all textures share and fills it at start-up. R_StartImages empties the
// tables, builds the colour tables and then makes the built-in images through R_CreateImage, which
// adds them to rimg. R_BuildFogTable has to run before that, because the fog image takes its alpha
// from R_FogDensityAt, which reads the table. R_SetTextureMode stores the filters for images made
// later and changes the mipmapped ones already there. R_DeleteAllImages undoes the whole set,
// leaving both the tables and the texture units empty.
rimages_t rimg = [] {
  rimages_t initial{};
  initial.filterMin = GL_LINEAR_MIPMAP_NEAREST;
  initial.filterMax = GL_LINEAR;
  initial.identityLightScale = 1.0f;
  initial.identityLightLevel = 255;
  return initial;
}();

namespace {

struct texturemode_t {
  const char* name;
  int minimize;
  int maximize;
};

// TRILINEAR_MODE and BILINEAR_MIPMAP_MODE are row numbers in this table, so a change of order must
// be made there too. Magnifying uses no mip levels, hence the plain filters in the last column.
const texturemode_t textureModes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};
constexpr int TRILINEAR_MODE = 5;
constexpr int BILINEAR_MIPMAP_MODE = 3;

void Fill(uint8_t* pixels, int count, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  for (int i = 0; i < count; i++) {
    pixels[i * 4 + 0] = r;
    pixels[i * 4 + 1] = g;
    pixels[i * 4 + 2] = b;
    pixels[i * 4 + 3] = a;
  }
}

// One stack buffer serves picture after picture, since R_CreateImage is done with the pixels when
// it returns. The 8x8 images use its first 64 texels, packed without regard to the rows of 16.
void MakeBuiltInImages() {
  uint8_t pixels[16][16][4];
  Fill(&pixels[0][0][0], 256, 32, 32, 32, 32);
  for (int i = 0; i < 16; i++) {
    Fill(pixels[0][i], 1, 255, 255, 255, 255);
    Fill(pixels[15][i], 1, 255, 255, 255, 255);
    Fill(pixels[i][0], 1, 255, 255, 255, 255);
    Fill(pixels[i][15], 1, 255, 255, 255, 255);
  }
  rimg.defaultImage = R_CreateImage("*default", &pixels[0][0][0], 16, 16, 1, 0, GL_REPEAT);

  Fill(&pixels[0][0][0], 64, 255, 255, 255, 255);
  rimg.whiteImage = R_CreateImage("*white", &pixels[0][0][0], 8, 8, 0, 0, GL_REPEAT);

  // Depends on R_BuildColorTables having run: one overbright bit makes this 127, two make it 63.
  const uint8_t level = static_cast<uint8_t>(rimg.identityLightLevel);
  Fill(&pixels[0][0][0], 64, level, level, level, 255);
  rimg.identityLightImage = R_CreateImage("*identityLight", &pixels[0][0][0], 8, 8, 0, 0, GL_REPEAT);

  memset(pixels, 0, sizeof(pixels));
  for (imagerec_t*& scratch : rimg.scratchImages) {
    scratch = R_CreateImage("*scratch", &pixels[0][0][0], 16, 16, 0, 1, GL_CLAMP);
  }

  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) {
      const float dx = 7.5f - static_cast<float>(x);
      const float dy = 7.5f - static_cast<float>(y);
      // The centre lies between texels, so the divisor is at least 0.5 and never 0. Brightness
      // falls with the squared distance: 8000 is cut to 255 at the middle, while the nearest
      // border texel gets 4000 / 56.5 = 70 and drops to 0. The border is therefore black, and
      // clamping spreads no light past it.
      int b = static_cast<int>(4000.0f / (dx * dx + dy * dy));
      if (b > 255) b = 255;
      if (b < 75) b = 0;
      Fill(pixels[y][x], 1, static_cast<uint8_t>(b), static_cast<uint8_t>(b), static_cast<uint8_t>(b), 255);
    }
  }
  rimg.dlightImage = R_CreateImage("*dlight", &pixels[0][0][0], 16, 16, 0, 0, GL_CLAMP);

  constexpr int FOG_S = 256;
  constexpr int FOG_T = 32;
  uint8_t* fog = static_cast<uint8_t*>(ri.hunkAllocTemp(FOG_S * FOG_T * 4));
  for (int y = 0; y < FOG_T; y++) {
    for (int x = 0; x < FOG_S; x++) {
      // Half a texel is added to sample at texel centres. The density goes into alpha and the
      // colour stays white.
      const float d = R_FogDensityAt((static_cast<float>(x) + 0.5f) / FOG_S, (static_cast<float>(y) + 0.5f) / FOG_T);
      Fill(fog + (y * FOG_S + x) * 4, 1, 255, 255, 255, static_cast<uint8_t>(static_cast<int>(255 * d)));
    }
  }
  rimg.fogImage = R_CreateImage("*fog", fog, FOG_S, FOG_T, 0, 0, GL_CLAMP);
  ri.hunkFreeTemp(fog);
}

}  // namespace

// Overbright needs both a hardware ramp and fullscreen, as the ramp is what brightens the picture
// again. The shift is held to 0..2, or 0..1 with 16 colour bits or fewer, and the identity light
// values are scaled down to match.
void R_BuildColorTables() {
  int shift = r_overBrightBits->valueInt;
  if (!glConfig.hasGammaRamp || !glConfig.fullscreenOn) {
    shift = 0;
  }
  if (glConfig.colorBitCount > 16) {
    if (shift > 2) shift = 2;
  } else if (shift > 1) {
    shift = 1;
  }
  if (shift < 0) shift = 0;
  rimg.overbrightShift = shift;
  rimg.identityLightScale = 1.0f / static_cast<float>(1 << shift);
  rimg.identityLightLevel = static_cast<int>(255 * rimg.identityLightScale);

  if (r_intensity->valueFloat <= 1.0f) ri.cvarSetForced("r_intensity", "1");
  if (r_gamma->valueFloat < 0.5f) {
    ri.cvarSetForced("r_gamma", "0.5");
  } else if (r_gamma->valueFloat > 3.0f) {
    ri.cvarSetForced("r_gamma", "3.0");
  }
  const float g = r_gamma->valueFloat;
  for (int i = 0; i < 256; i++) {
    int v = i;
    if (g != 1.0f) {
      // Adding 0.5 rounds to nearest. With gamma 2, entry 64 becomes 128; one overbright bit
      // doubles that to 256, which is cut to 255.
      v = static_cast<int>(255 * std::pow(i / 255.0f, 1.0f / g) + 0.5f);
    }
    v <<= shift;
    rimg.gammaTable[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    const int intensity = static_cast<int>(static_cast<float>(i) * r_intensity->valueFloat);
    rimg.intensityTable[i] = static_cast<uint8_t>(intensity > 255 ? 255 : intensity);
  }
  // Found by comparing the finished tables, so that ApplyLightScale can skip its pass over the
  // pixels when a table would change nothing.
  rimg.gammaIsIdentity = rimg.intensityIsIdentity = true;
  for (int i = 0; i < 256; i++) {
    rimg.gammaIsIdentity = rimg.gammaIsIdentity && rimg.gammaTable[i] == i;
    rimg.intensityIsIdentity = rimg.intensityIsIdentity && rimg.intensityTable[i] == i;
  }
  if (glConfig.hasGammaRamp) {
    GLimp_LoadGammaRamp(rimg.gammaTable, rimg.gammaTable, rimg.gammaTable);
  }
}

void R_BuildFogTable() {
  for (int i = 0; i < 256; i++) {
    rimg.fogTable[i] = std::pow(static_cast<float>(i) / 255.0f, 0.5f);
  }
}

// The shift of s by 1/512, half a texel of the 256-wide fog image, makes its first column exactly
// 0. Between t = 1/32 and 31/32 the distance is scaled from none to full, so t = 0.5 halves it.
// Full density is reached at an eighth of the range, and the limit of 1 keeps the table index
// within 255.
float R_FogDensityAt(float s, float t) {
  s -= 1.0f / 512;
  if (s < 0 || t < 1.0f / 32) {
    return 0;
  }
  if (t < 31.0f / 32) {
    s *= (t - 1.0f / 32) / (30.0f / 32);
  }
  s *= 8;
  if (s > 1.0f) {
    s = 1.0f;
  }
  return rimg.fogTable[static_cast<int>(s * 255)];
}

void R_StartImages() {
  rimg.count = 0;
  memset(rimg.table, 0, sizeof(rimg.table));
  memset(rimg.hash, 0, sizeof(rimg.hash));
  R_BuildColorTables();
  MakeBuiltInImages();
}

// Looks the name up without regard to case; an unknown name leaves the filters as they were.
// Images without mip levels are passed over and keep GL_LINEAR. During R_Init no images exist yet,
// so the call just stores the pair.
void R_SetTextureMode(const char* name) {
  int row = -1;
  for (int i = 0; i < static_cast<int>(sizeof(textureModes) / sizeof(textureModes[0])); i++) {
    if (!Y_CompareNoCase(textureModes[i].name, name)) {
      row = i;
      break;
    }
  }
  if (row == TRILINEAR_MODE && glConfig.hardwareKind == 1) {
    ri.printMessage(RPRINT_ALL, "Refusing to set trilinear on a voodoo.\n");
    row = BILINEAR_MIPMAP_MODE;
  }
  if (row < 0) {
    ri.printMessage(RPRINT_ALL, "bad filter name\n");
    return;
  }
  rimg.filterMin = textureModes[row].minimize;
  rimg.filterMax = textureModes[row].maximize;
  for (int i = 0; i < rimg.count; i++) {
    imagerec_t* image = rimg.table[i];
    if (image->mipmap) {
      GL_Bind(image);
      gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<float>(rimg.filterMin));
      gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(rimg.filterMax));
    }
  }
}

// Has to run while the GL context and the image records still exist, since the texture names are
// read from the records.
void R_DeleteAllImages() {
  for (int i = 0; i < rimg.count; i++) {
    gl.DeleteTextures(1, &rimg.table[i]->glTexName);
  }
  memset(rimg.table, 0, sizeof(rimg.table));
  memset(rimg.hash, 0, sizeof(rimg.hash));
  rimg.count = 0;
  rimg.defaultImage = rimg.whiteImage = rimg.identityLightImage = rimg.dlightImage = rimg.fogImage = nullptr;
  memset(rimg.scratchImages, 0, sizeof(rimg.scratchImages));
  // The cache is cleared along with the real bindings. Texture names are reused after a restart,
  // and a stale entry could make a new image look bound already.
  glState.currentTextures[0] = glState.currentTextures[1] = 0;
  if (gl.ActiveTextureARB) {
    GL_SelectTexture(1);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    GL_SelectTexture(0);
  }
  gl.BindTexture(GL_TEXTURE_2D, 0);
}

int R_CountTexelsUsedThisFrame() {
  int texels = 0;
  for (int i = 0; i < rimg.count; i++) {
    if (rimg.table[i]->lastFrameBound == tr.frameCount) {
      texels += rimg.table[i]->uploadedWidth * rimg.table[i]->uploadedHeight;
    }
  }
  return texels;
}

// Counts bytes, not pixels, and changes them in place; alpha would be mapped as well if the data
// had it.
int R_ApplyGammaTable(uint8_t* bytes, int count) {
  for (int i = 0; i < count; i++) {
    bytes[i] = rimg.gammaTable[bytes[i]];
  }
  return count;
}

void R_ImageListCommand() {
  ri.printMessage(RPRINT_ALL, "\n      -w-- -h-- -mm- -TMU- -if-- wrap --name-------\n");
  int texels = 0;
  for (int i = 0; i < rimg.count; i++) {
    const imagerec_t* image = rimg.table[i];
    texels += image->uploadedWidth * image->uploadedHeight;
    ri.printMessage(RPRINT_ALL, "%4i: %4i %4i  %s   %d   ", i, image->uploadedWidth, image->uploadedHeight,
                    image->mipmap ? "yes" : "no ", image->TMU);
    const char* label;
    switch (image->glInternalFormat) {
      case 1: label = "I    "; break;
      case 2: label = "IA   "; break;
      case 3: label = "RGB  "; break;
      case 4: label = "RGBA "; break;
      case GL_RGB5: label = "RGB5 "; break;
      case GL_RGB8: label = "RGB8"; break;
      case GL_RGBA4: label = "RGBA4"; break;
      case GL_RGBA8: label = "RGBA8"; break;
      case GL_RGB4_S3TC: label = "S3TC "; break;
      default: label = "???? "; break;
    }
    ri.printMessage(RPRINT_ALL, "%s", label);
    if (image->glWrapClampMode == GL_CLAMP) {
      ri.printMessage(RPRINT_ALL, "clmp ");
    } else if (image->glWrapClampMode == GL_REPEAT) {
      ri.printMessage(RPRINT_ALL, "rept ");
    } else {
      ri.printMessage(RPRINT_ALL, "%4i ", image->glWrapClampMode);
    }
    ri.printMessage(RPRINT_ALL, " %s\n", image->name);
  }
  ri.printMessage(RPRINT_ALL, " ---------\n");
  ri.printMessage(RPRINT_ALL, " %i total texels (not including mipmaps)\n", texels);
  ri.printMessage(RPRINT_ALL, " %i total images\n\n", rimg.count);
}
