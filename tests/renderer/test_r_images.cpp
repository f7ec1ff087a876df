// The texture manager on the recording driver: reading files by name with the extension
// search, finding images again, upload sizes, formats and mip levels, the untouched fast
// path, colour tables, filter modes, skins, screenshots and video frames, and the JPEG
// writer. Picture files come from ImageMagick.
#include <filesystem>
#include <fstream>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "renderer/r_image_decode.h"
#include "renderer/r_skin.h"
#include "renderer/renderer_fixture.h"
#include "sdl/sdl_glimp.h"
#include "support/engine_fixture.h"

namespace rtest {
namespace {

using test::GlCall;

// Two ImageMagick 6 binaries are looked for at fixed paths, in this order. Failing both, the bare
// name is returned and the shell finds it through PATH when the command runs.
std::string ImageMagick() {
  for (const char* path : {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "convert";
}

// Each test gets its own temporary tree with separate base and home folders: pictures the tests
// make go under base/basekv, and what the engine writes is looked for under home/basekv. The file
// system is started on that tree before the renderer, because images and skins are read through it
// by game name.
class ImageTest : public RendererTest {
 protected:
  // The path cvars are forced before FS_Startup, so the mount sees the temporary folders and not
  // an installed game.
  void SetUp() override {
    base_ = dir_.Path() + "/base";
    std::filesystem::create_directories(base_ + "/basekv");
    dir_.Write("base/basekv/default.cfg", "// defaults\n");
    Cvar_SetForced("fs_basepath", base_.c_str());
    Cvar_SetForced("fs_homepath", (dir_.Path() + "/home").c_str());
    Cvar_SetForced("fs_game", "");
    Cvar_SetForced("fs_basegame", "");
    Cvar_SetForced("com_standalone", "1");
    FS_Startup(BASEGAME);
    // In a window: no overbright shift, so read-backs are written as read.
    Set("r_fullscreen", "0");
    ASSERT_TRUE(Start());
    // Startup prints and makes GL calls of its own. Both records are emptied here so that tests
    // can compare the whole output, even with an empty string, and count uploads from zero.
    host.ClearPrinted();
    glr.Clear();
  }
  // The renderer is taken down while the file system is still mounted. The check covers a SetUp
  // that failed before the mount was made.
  void TearDown() override {
    RendererTest::TearDown();
    if (FS_IsRunning()) FS_Unmount();
  }

  // Makes a game file with ImageMagick: "convert <arguments> <format><file>".
  void Magick(const std::string& name, const std::string& arguments, const std::string& format = "") const {
    const std::string path = base_ + "/basekv/" + name;
    // ImageMagick does not create folders, so those within the name, such as pics/, are made
    // first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The format prefix stands inside the quotes with the path, giving for example
    // 'BMP3:/tmp/x/b.bmp', which makes ImageMagick use that encoder whatever the extension says.
    // The single quotes keep the shell from splitting the path.
    const std::string command = ImageMagick() + " " + arguments + " '" + format + path + "' 2>&1";
    // A failed assertion returns from this helper but not from the calling test, which goes on
    // without the picture.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::string HomeFile(const std::string& name) const { return dir_.Path() + "/home/basekv/" + name; }
  // A file that cannot be opened gives an empty string, so callers check the size before indexing
  // into the result.
  static std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Reads a picture by name; its size, or 0x0 for none.
  std::pair<int, int> Read(const char* name) {
    uint8_t* pixels = nullptr;
    int width = -1, height = -1;
    // The pixel pointer alone decides success: a null pointer gives 0x0 whatever the width and
    // height hold. A buffer that does come back belongs to the caller and is released through the
    // renderer's own import.
    R_ReadImageFile(name, &pixels, &width, &height);
    if (!pixels) return {0, 0};
    ri.zoneFree(pixels);
    return {width, height};
  }

  test::TempDir dir_;
  std::string base_;
};

TEST_F(ImageTest, NamesTryTheirOwnFileThenEachExtensionInOrder) {
  // Each file has its own width, so the size that comes back tells which file was opened. For
  // example pics/b gives 2x1, so the .png was taken before the 5-wide .bmp, and pics/d gives 6x1,
  // so .tga comes before .png.
  Magick("pics/a.jpg", "-size 3x1 xc:red");
  Magick("pics/b.png", "-size 2x1 xc:red");
  Magick("pics/b.bmp", "-size 5x1 -type TrueColor xc:red", "BMP3:");
  // The extension .abc belongs to no decoder, so it counts as part of the name: asking for
  // pics/c.abc has .pcx added after it and prints no warning.
  Magick("pics/c.abc.pcx", "-size 4x2 -type Palette xc:red");
  Magick("pics/d.tga", "-size 6x1 -type TrueColor xc:red");
  Magick("pics/d.png", "-size 7x1 xc:red");
  // A warning is due when the name carried a known extension and another file was used in its
  // place. A name without one, a file found as asked and a picture missing altogether print
  // nothing.
  struct {
    const char* name;
    std::pair<int, int> size;
    const char* warning;
  } cases[] = {
      {"pics/a.tga", {3, 1}, "WARNING: pics/a.tga not present, using pics/a.jpg instead\n"},
      // The extension picks its decoder without regard to case; the file's name has it.
      {"pics/a.JPG", {3, 1}, "WARNING: pics/a.JPG not present, using pics/a.jpg instead\n"},
      {"pics/b", {2, 1}, nullptr},
      {"pics/b.pcx", {2, 1}, "WARNING: pics/b.pcx not present, using pics/b.png instead\n"},
      {"pics/c.abc", {4, 2}, nullptr},
      {"pics/d.png", {7, 1}, nullptr},
      {"pics/d", {6, 1}, nullptr},
      {"pics/e.tga", {0, 0}, nullptr},
  };
  for (const auto& c : cases) {
    host.ClearPrinted();
    EXPECT_EQ(Read(c.name), c.size) << c.name;
    // The text is compared whole, so a stray developer message fails a case that expects none.
    EXPECT_EQ(host.Printed(RPRINT_DEVELOPER), c.warning ? c.warning : "") << c.name;
  }
}

TEST_F(ImageTest, FoundImagesAreReusedWithWarningsOfMixedParameters) {
  Magick("pics/w.tga", "-size 4x4 -type TrueColor xc:blue");
  imagerec_t* first = R_FindImageFile("pics/w.tga", 1, 1, GL_REPEAT);
  ASSERT_NE(first, nullptr);
  // GL texture names are the base plus the image's index in the table, and the newest image is the
  // last entry.
  EXPECT_EQ(first->glTexName, IMAGE_TEXNAME_BASE + static_cast<uint32_t>(rimg.count - 1));
  EXPECT_EQ(R_FindImageFile("pics/w.tga", 1, 1, GL_REPEAT), first);
  EXPECT_EQ(host.Printed(), "");
  // All three parameters differ from the first request, yet the same image is returned. The mipmap
  // and picmip differences are reported to developers, the wrap mode to everybody.
  EXPECT_EQ(R_FindImageFile("pics/w.tga", 0, 0, GL_CLAMP), first);
  EXPECT_EQ(host.Printed(RPRINT_DEVELOPER),
            "WARNING: reused image pics/w.tga with mixed mipmap parm\n"
            "WARNING: reused image pics/w.tga with mixed allowPicmip parm\n");
  EXPECT_EQ(host.Printed(RPRINT_ALL), "WARNING: reused image pics/w.tga with mixed glWrapClampMode parm\n");
  host.ClearPrinted();
  EXPECT_EQ(R_FindImageFile("*white", 1, 1, GL_CLAMP), rimg.whiteImage);
  EXPECT_EQ(host.Printed(), "");
  EXPECT_EQ(R_FindImageFile(nullptr, 0, 0, GL_REPEAT), nullptr);
  EXPECT_EQ(R_FindImageFile("pics/none", 0, 0, GL_REPEAT), nullptr);
  // Names differing in case share a chain but are two images; the extension is not hashed.
  const uint8_t texel[4] = {1, 2, 3, 4};
  imagerec_t* lower = R_CreateImage("textures/a", texel, 1, 1, 0, 0, GL_REPEAT);
  imagerec_t* upper = R_CreateImage("textures/A", texel, 1, 1, 0, 0, GL_REPEAT);
  // The hash folds case, stops at the extension and treats both slashes alike. Names that share a
  // chain are then told apart by comparing them exactly, as the two lookups below show.
  EXPECT_EQ(R_ImageNameHash("textures/a"), R_ImageNameHash("textures/A"));
  EXPECT_EQ(R_ImageNameHash("x.tga"), R_ImageNameHash("x.jpg"));
  EXPECT_EQ(R_ImageNameHash("a\\b"), R_ImageNameHash("a/b"));
  EXPECT_EQ(R_FindImageFile("textures/a", 0, 0, GL_REPEAT), lower);
  EXPECT_EQ(R_FindImageFile("textures/A", 0, 0, GL_REPEAT), upper);
  // Characters above 127 hash as unsigned values.
  EXPECT_EQ(R_ImageNameHash("\xff"), (255 * 119) & 1023);
}

TEST_F(ImageTest, UploadSizesFollowRoundingPicmipAndTheDriversLimit) {
  // Sizes go to a power of two first: 300x200 becomes 512x256, or 256x128 when rounding down.
  // Picmip then shifts both sides if the image allows it, so 64x16 by 4 is 4x1 and by 16 is held
  // at 1x1. Last, both sides are halved until they fit the limit: 1024x256 under 256 becomes
  // 256x64. A mipmapped image has levels down to 1x1, nine of them for a longer side of 256.
  struct {
    int width, height, roundDown, picmip, allowPicmip, mipmap, maxSize;
    int uploadedWidth, uploadedHeight, levels;
  } cases[] = {
      {300, 200, 1, 0, 1, 0, 2048, 256, 128, 1},  {300, 200, 0, 0, 1, 0, 2048, 512, 256, 1},
      {64, 64, 1, 1, 1, 1, 2048, 32, 32, 6},      {64, 64, 1, 1, 0, 1, 2048, 64, 64, 7},
      {64, 16, 1, 4, 1, 0, 2048, 4, 1, 1},        {64, 16, 1, 16, 1, 1, 2048, 1, 1, 1},
      {1024, 256, 1, 0, 0, 1, 256, 256, 64, 9},   {3, 5, 0, 0, 0, 0, 2048, 4, 8, 1},
  };
  for (const auto& c : cases) {
    Set("r_roundImagesDown", std::to_string(c.roundDown).c_str());
    Set("r_picmip", std::to_string(c.picmip).c_str());
    glConfig.maxTexSize = c.maxSize;
    std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * 4, 200);
    glr.Clear();
    // The same name is used for each case. R_CreateImage makes a new image every time, unlike
    // R_FindImageFile, so each case gets a fresh upload.
    const imagerec_t* image = R_CreateImage("sized", pixels.data(), c.width, c.height, c.mipmap, c.allowPicmip,
                                            GL_REPEAT);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_EQ(image->sourceWidth, c.width) << what;
    EXPECT_EQ(image->uploadedWidth, c.uploadedWidth) << what;
    EXPECT_EQ(image->uploadedHeight, c.uploadedHeight) << what;
    ASSERT_EQ(static_cast<int>(glr.uploads.size()), c.levels) << what;
    for (int level = 0; level < c.levels; level++) {
      EXPECT_EQ(glr.uploads[level].level, level) << what;
      // Each side halves on its own and stops at 1: level 7 of 256x64 is 2x1, not 2x0.
      EXPECT_EQ(glr.uploads[level].width, std::max(c.uploadedWidth >> level, 1)) << what;
      EXPECT_EQ(glr.uploads[level].height, std::max(c.uploadedHeight >> level, 1)) << what;
    }
  }
  glConfig.maxTexSize = 2048;
  std::vector<uint8_t> wide(4096 * 4, 9);
  // The last case left r_roundImagesDown at 0, so 3000 goes up to 4096, which is more than the
  // resampler takes. The picture is dropped with an error, not shrunk to the driver's limit.
  EXPECT_EQ(ErrorLevel([&] { R_CreateImage("wide", wide.data(), 3000, 1, 0, 0, GL_REPEAT); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "ResampleTexture: max width");
  const std::string longName(64, 'n');
  // The 1x1 picture is valid, so the name of 64 characters is the sole reason for the error.
  EXPECT_EQ(ErrorLevel([&] { R_CreateImage(longName.c_str(), wide.data(), 1, 1, 0, 0, GL_REPEAT); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "R_CreateImage: \"" + longName + "\" is too long\n");
}

TEST_F(ImageTest, ExactSizesWithoutMipmapsGoUpUntouched) {
  // Without a hardware ramp the gamma table lights every other upload.
  glConfig.hasGammaRamp = 0;
  Set("r_gamma", "2");
  // The tables are computed from the cvar and the display state, so they are rebuilt after both
  // have changed.
  R_BuildColorTables();
  std::vector<uint8_t> pixels(8 * 8 * 4);
  // The 256 bytes take each value from 0 to 255 exactly once, because 7 is odd and the product
  // wraps at 256. Any change by a table would therefore show.
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 7);
  R_CreateImage("exact", pixels.data(), 8, 8, 0, 0, GL_REPEAT);
  ASSERT_EQ(glr.uploads.size(), 1u);
  EXPECT_EQ(glr.uploads[0].rgba, pixels);
  glr.Clear();
  // The same pixels with mipmaps requested take the other path, where level 0 already passes
  // through the tables.
  R_CreateImage("mipped", pixels.data(), 8, 8, 1, 0, GL_REPEAT);
  ASSERT_GE(glr.uploads.size(), 1u);
  for (size_t i = 0; i < pixels.size(); i++) {
    // Intensity is looked up first and its result goes through gamma; alpha, the fourth byte,
    // stays as it was.
    const uint8_t want = (i % 4 == 3) ? pixels[i] : rimg.gammaTable[rimg.intensityTable[pixels[i]]];
    ASSERT_EQ(glr.uploads[0].rgba[i], want) << i;
  }
  // Gamma 2 means an exponent of 1/2: 255 * sqrt(64 / 255) is about 127.75, and adding 0.5 before
  // truncating gives 128.
  EXPECT_EQ(rimg.gammaTable[64], static_cast<int>(255 * std::pow(64 / 255.0f, 0.5f) + 0.5f));
}

TEST_F(ImageTest, MipLevelsAreBoxOrFilteredAndTintedWhenAsked) {
  // A 4x4 picture, one bright texel at (1, 1).
  std::vector<uint8_t> pixels(4 * 4 * 4, 0);
  for (int i = 0; i < 16; i++) pixels[i * 4 + 3] = 255;
  pixels[(1 * 4 + 1) * 4] = 180;
  R_CreateImage("box", pixels.data(), 4, 4, 1, 0, GL_REPEAT);
  ASSERT_EQ(glr.uploads.size(), 3u);
  // The box filter averages four texels by shifting their sum: 180 >> 2 is 45 at level 1. Level 2
  // is built from level 1, so it holds 45 >> 2, which is 11.
  EXPECT_EQ(glr.uploads[1].rgba[0], 180 >> 2);
  EXPECT_EQ(glr.uploads[2].rgba[0], (180 / 4) >> 2);
  glr.Clear();
  // The other filter weighs four input rows and four columns by 1, 2, 2, 1, which adds up to 36.
  // Output (0, 0) meets the bright texel at 2 * 2 and gets 20; output (1, 1) starts at input 1,
  // meets it at 1 * 1 and gets 5.
  Set("r_simpleMipMaps", "0");
  R_CreateImage("filtered", pixels.data(), 4, 4, 1, 0, GL_REPEAT);
  // Output (0, 0) weighs input rows and columns -1..2 (wrapped): (1, 1) has weight 4.
  EXPECT_EQ(glr.uploads[1].rgba[0], 180 * 4 / 36);
  // Output (1, 1) reaches (1, 1) with weight 1.
  EXPECT_EQ(glr.uploads[1].rgba[(1 * 2 + 1) * 4], 180 / 36);
  glr.Clear();
  Set("r_simpleMipMaps", "1");
  Set("r_colorMipLevels", "1");
  std::vector<uint8_t> white(4 * 4 * 4, 255);
  R_CreateImage("tinted", white.data(), 4, 4, 1, 0, GL_REPEAT);
  ASSERT_EQ(glr.uploads.size(), 3u);
  // Level 0 keeps its colour; tinting begins with the first reduced level.
  EXPECT_EQ(glr.uploads[0].rgba[0], 255);
  // Level 1 is tinted red, level 2 green, each (in x (255 - 128) + c x 128) >> 9.
  const std::vector<uint8_t> level1 = {(255 * 127 + 255 * 128) >> 9, (255 * 127) >> 9, (255 * 127) >> 9, 255};
  EXPECT_EQ(std::vector<uint8_t>(glr.uploads[1].rgba.begin(), glr.uploads[1].rgba.begin() + 4), level1);
  // The tint adds up, since level 2 is made from the tinted level 1: green falls from 255 to 63
  // there, then rises to (63 * 127 + 255 * 128) >> 9, which is 79.
  EXPECT_EQ(glr.uploads[2].rgba[1], (level1[1] * 127 + 255 * 128) >> 9);
}

TEST_F(ImageTest, InternalFormatsFollowBitsGreyscaleAlphaAndCompression) {
  // Compression is chosen for opaque colour images; greyscale or alpha takes the plain formats
  // even when it is available. Lightmaps ignore the bit depth, alpha and compression and always
  // get GL_RGB, or GL_LUMINANCE in greyscale.
  struct {
    int bits, grey, alpha, s3tc;
    const char* name;
    int format;
  } cases[] = {
      {0, 0, 0, 1, "x", GL_RGB4_S3TC},        {0, 1, 0, 1, "x", GL_LUMINANCE},
      {16, 0, 0, 0, "x", GL_RGB5},            {16, 1, 0, 0, "x", GL_LUMINANCE8},
      {32, 0, 0, 0, "x", GL_RGB8},            {32, 1, 0, 0, "x", GL_LUMINANCE16},
      {0, 0, 0, 0, "x", GL_RGB},              {16, 0, 1, 1, "x", GL_RGBA4},
      {16, 1, 1, 0, "x", GL_LUMINANCE8_ALPHA8}, {32, 0, 1, 0, "x", GL_RGBA8},
      {32, 1, 1, 0, "x", GL_LUMINANCE16_ALPHA16}, {0, 0, 1, 0, "x", GL_RGBA},
      {0, 1, 1, 0, "x", GL_LUMINANCE_ALPHA},  {32, 0, 1, 1, "*lightmap3", GL_RGB},
      {32, 1, 1, 1, "*lightmap3", GL_LUMINANCE},
  };
  for (const auto& c : cases) {
    Set("r_texturebits", std::to_string(c.bits).c_str());
    Set("r_greyscale", std::to_string(c.grey).c_str());
    glConfig.compressionKind = c.s3tc;
    std::vector<uint8_t> pixels(4 * 4, 255);
    // One texel with an alpha of 254 is enough to make the image count as having alpha.
    if (c.alpha) pixels[7] = 254;
    const imagerec_t* image = R_CreateImage(c.name, pixels.data(), 2, 2, 0, 0, GL_REPEAT);
    EXPECT_EQ(image->glInternalFormat, c.format) << c.bits << " " << c.grey << " " << c.alpha << " " << c.s3tc;
    // The leading * marks the lightmap cases in this table; those images belong to the second
    // texture unit, number 1.
    EXPECT_EQ(image->TMU, c.name[0] == '*' ? 1 : 0);
  }
}

TEST_F(ImageTest, ColourTablesFollowTheDisplay) {
  // Overbright needs both a hardware ramp and fullscreen, otherwise the shift is 0. With them it
  // is limited to 2 at 24 colour bits and to 1 at 16, and a negative setting becomes 0.
  struct {
    int hasRamp, fullscreen, colorBits, overBright, shift;
  } cases[] = {{1, 0, 24, 1, 0}, {1, 1, 24, 1, 1}, {1, 1, 24, 5, 2}, {1, 1, 16, 5, 1}, {0, 1, 24, 1, 0},
               {1, 1, 24, -3, 0}};
  for (const auto& c : cases) {
    glConfig.hasGammaRamp = c.hasRamp;
    glConfig.fullscreenOn = c.fullscreen;
    glConfig.colorBitCount = c.colorBits;
    Set("r_overBrightBits", std::to_string(c.overBright).c_str());
    R_BuildColorTables();
    EXPECT_EQ(rimg.overbrightShift, c.shift);
    // The identity level is 255 divided by the overbright factor and truncated: 127 for a shift of
    // 1 and 63 for 2.
    EXPECT_EQ(rimg.identityLightLevel, static_cast<int>(255 / static_cast<float>(1 << c.shift)));
    // The gamma table makes up for the darker light level by shifting the other way, with
    // saturation: 100 becomes 200 for a shift of 1, and 400 is held at 255 for 2.
    EXPECT_EQ(rimg.gammaTable[100], std::min(100 << c.shift, 255));
  }
  // Values out of range are corrected in the cvars themselves, so the strings read back show the
  // limits and not what was set.
  Set("r_gamma", "5");
  Set("r_intensity", "0.5");
  R_BuildColorTables();
  EXPECT_STREQ(Cvar_ReadString("r_gamma"), "3.0");
  EXPECT_STREQ(Cvar_ReadString("r_intensity"), "1");
}

TEST_F(ImageTest, TextureModesApplyToMipmappedImagesOnly) {
  const uint8_t texel[4] = {1, 2, 3, 4};
  R_CreateImage("mipped", texel, 1, 1, 1, 0, GL_REPEAT);
  glr.Clear();
  // The mode is given in lower case on purpose: names match without regard to case.
  R_SetTextureMode("gl_nearest");
  EXPECT_EQ(rimg.filterMin, GL_NEAREST);
  // The recorder writes enums as decimal numbers: 3553 is GL_TEXTURE_2D and 10241 is
  // GL_TEXTURE_MIN_FILTER. One such call is expected per mipmapped image, so a call for any other
  // image makes the counts differ.
  const auto filters = glr.CallsStartingWith("TexParameterf 3553 10241");
  int mipmapped = 0;
  for (int i = 0; i < rimg.count; i++) mipmapped += rimg.table[i]->mipmap;
  EXPECT_EQ(static_cast<int>(filters.size()), mipmapped);
  R_SetTextureMode("no such mode");
  EXPECT_EQ(host.Printed(), "bad filter name\n");
  EXPECT_EQ(rimg.filterMin, GL_NEAREST);
  glConfig.hardwareKind = 1;
  // This kind of hardware is refused trilinear filtering and gets GL_LINEAR_MIPMAP_NEAREST in its
  // place. The message is searched for, not compared, because the earlier complaint is still in
  // the output.
  R_SetTextureMode("GL_LINEAR_MIPMAP_LINEAR");
  EXPECT_EQ(rimg.filterMin, GL_LINEAR_MIPMAP_NEAREST);
  EXPECT_NE(host.Printed().find("Refusing to set trilinear on a voodoo.\n"), std::string::npos);
}

TEST_F(ImageTest, AnisotropyIsClampedForMipmappedImagesAndOneForOthers) {
  glimpext.anisotropic = 1;
  glimpext.maxAnisotropy = 4.0f;
  // The setting is cut to a whole number and then held between 1 and the driver's maximum: 8
  // becomes 4, 2.7 becomes 2, and 0.5 becomes 0 and then 1. Without mipmaps the value is 1
  // whatever was asked.
  struct {
    const char* wanted;
    int mipmap;
    float set;
  } cases[] = {{"8", 1, 4.0f}, {"2.7", 1, 2.0f}, {"0.5", 1, 1.0f}, {"8", 0, 1.0f}};
  const uint8_t texel[4] = {1, 2, 3, 255};
  for (const auto& c : cases) {
    Set("r_ext_max_anisotropy", c.wanted);
    glr.Clear();
    R_CreateImage("aniso", texel, 1, 1, c.mipmap, 0, GL_REPEAT);
    // Leaving the value off makes a prefix that matches the parameter whatever was sent, so a
    // second call with another value would fail the comparison too.
    EXPECT_EQ(glr.CallsStartingWith(GlCall("TexParameterf", GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT)),
              std::vector<std::string>{GlCall("TexParameterf", GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, c.set)})
        << c.wanted << " " << c.mipmap;
  }
  glimpext.anisotropic = 0;
  glr.Clear();
  R_CreateImage("plain", texel, 1, 1, 1, 0, GL_REPEAT);
  // Without the extension the parameter must not be sent at all, not even as 1.
  EXPECT_TRUE(glr.CallsStartingWith(GlCall("TexParameterf", GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT)).empty());
}

// Skins.

TEST_F(ImageTest, SkinFilesMapSurfacesToShaders) {
  // Surface names are stored in lower case, and tag_ entries are skipped because they name
  // attachment points, not surfaces. A file that leaves no surface, such as an empty one or a word
  // without a shader, gives handle 0.
  struct {
    const char* text;
    std::vector<std::string> surfaces;  // "name=shader"
  } cases[] = {
      {"tag_head,\nHead,shader/a\n", {"head=shader/a"}},
      {"// a comment\nupper, models/u.tga\n/* block\n comment */ lower,\"models/l 2\"\n",
       {"upper=models/u", "lower=models/l 2"}},  // shader names lose their extension
      {"tag_torso,tag_weapon,\nlegs,x\n", {"legs=x"}},
      {"", {}},
      {"lonely", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "models/s" + std::to_string(n++) + ".skin";
    dir_.Write("base/basekv/" + name, c.text);
    const rhandle_t handle = re->registerSkin(name.c_str());
    EXPECT_EQ(handle != 0, !c.surfaces.empty()) << c.text;
    std::vector<std::string> got;
    // An empty skin still takes a table slot although its handle is 0, so the newest entry is read
    // from the table and not through the handle, which would lead to the default skin.
    const skinrec_t* skin = rskins.table[rskins.count - 1];
    for (int i = 0; i < skin->surfaceCount; i++) {
      got.push_back(std::string(skin->surfaces[i]->name) + "=" + skin->surfaces[i]->shader->name);
    }
    EXPECT_EQ(got, c.surfaces) << c.text;
    // Found again by name without regard to case, empty or not.
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(re->registerSkin(upper.c_str()), handle);
  }
  // More than 32 surfaces: the first 32 are kept.
  std::string many;
  for (int i = 0; i < 40; i++) many += "s" + std::to_string(i) + ",shader" + std::to_string(i) + "\n";
  dir_.Write("base/basekv/models/many.skin", many);
  const rhandle_t handle = re->registerSkin("models/many.skin");
  ASSERT_NE(handle, 0);
  const skinrec_t* skin = R_SkinForHandle(handle);
  EXPECT_EQ(skin->surfaceCount, MAX_SKIN_SURFACES);
  EXPECT_STREQ(skin->surfaces[31]->name, "s31");
}

TEST_F(ImageTest, SkinNamesAndHandles) {
  // A name without .skin is not read as a file: the skin gets one surface with an empty name, and
  // the name itself becomes its shader.
  const rhandle_t plain = re->registerSkin("models/flat");
  ASSERT_NE(plain, 0);
  const skinrec_t* skin = R_SkinForHandle(plain);
  ASSERT_EQ(skin->surfaceCount, 1);
  EXPECT_STREQ(skin->surfaces[0]->name, "");
  EXPECT_STREQ(skin->surfaces[0]->shader->name, "models/flat");
  EXPECT_EQ(re->registerSkin("models/missing.skin"), 0);
  // Asking again must fail in the same way, and not return a handle to what the first attempt left
  // behind.
  EXPECT_EQ(re->registerSkin("models/missing.skin"), 0);
  EXPECT_STREQ(R_SkinForHandle(0)->name, "<default skin>");
  // Handles below zero or past the last skin fall back to the default skin, so callers get a
  // usable pointer for any number.
  EXPECT_EQ(R_SkinForHandle(-5), R_SkinForHandle(0));
  EXPECT_EQ(R_SkinForHandle(rskins.count), R_SkinForHandle(0));
  host.ClearPrinted();
  EXPECT_EQ(re->registerSkin(""), 0);
  EXPECT_EQ(re->registerSkin(std::string(64, 'k').c_str()), 0);
  EXPECT_EQ(host.Printed(), "Empty name passed to RE_RegisterSkin\nSkin name exceeds MAX_YPATH\n");
  // A full table refuses with a warning.
  while (rskins.count < MAX_SKINS) {
    re->registerSkin(("fill" + std::to_string(rskins.count)).c_str());
  }
  host.ClearPrinted();
  EXPECT_EQ(re->registerSkin("one/more"), 0);
  EXPECT_EQ(host.Printed(RPRINT_WARNING), "WARNING: RE_RegisterSkin( 'one/more' ) MAX_SKINS hit\n");
}

TEST(SkinTokens, PlainQuotedCommentedAndOverlong) {
  // The longest token is 1023 characters. A longer bare word is dropped whole and gives an empty
  // token, while a quoted string is cut to its first 1023 characters.
  const std::string overlong(1024, 'z');
  const std::string text = "  a,b \"c d\" // x\n/* y */e\t" + overlong + " \"" + std::string(1100, 'q');
  const char* cursor = text.c_str();
  std::vector<std::string> tokens;
  for (int i = 0; i < 8 && cursor; i++) {
    tokens.push_back(R_ParseSkinToken(&cursor));
    // A comma ends a token but is left in place, so the caller steps over it, as the skin reader
    // must between a surface and its shader. The cursor becomes null once the text is used up,
    // which ends the loop.
    if (cursor && *cursor == ',') cursor++;
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c d", "e", "", std::string(1023, 'q'), ""}));
  EXPECT_EQ(cursor, nullptr);
}

// Screenshots and video frames.

class ShotTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    // The made-up window gives each position and channel its own formula, so flipped rows, swapped
    // columns or exchanged red and blue show in the result. Pixel (5, 7) reads 50, 120, 190 in
    // red, green, blue.
    glr.readPixelsPixel = [](int x, int y, int c) { return static_cast<uint8_t>(x * 3 + y * 5 + c * 70); };
  }
  // The command only queues the shot; the read-back and the writing happen when the command list
  // is flushed.
  void Shot(const std::string& line) {
    Cmd_ExecuteLine(line.c_str());
    R_FlushCommandList();
  }
};

TEST_F(ShotTest, TargaShotsAreNumberedOrNamedAndHoldTheWindow) {
  Shot("screenshot");
  Shot("screenshot");
  // A silent shot prints nothing but still takes the next number, 0002, and that is the file
  // examined below.
  Shot("screenshot silent");
  Shot("screenshot named");
  EXPECT_EQ(host.Printed(),
            "Wrote screenshots/shot0000.tga\nWrote screenshots/shot0001.tga\nWrote screenshots/named.tga\n");
  const std::string shot = ReadWhole(HomeFile("screenshots/shot0002.tga"));
  ASSERT_EQ(shot.size(), 640u * 480 * 3 + 18);
  // An uncompressed true-colour Targa header: type 2, then width 0x0280 (640) and height 0x01e0
  // (480) with the low byte first, and 24 bits per pixel. The explicit length 18 is needed because
  // the literal holds zero bytes.
  EXPECT_EQ(shot.substr(0, 18), std::string("\0\0\2\0\0\0\0\0\0\0\0\0\x80\x02\xe0\x01\x18\0", 18));
  // Blue, green, red of window pixel (x, y), bottom row first.
  for (const auto& [x, y] : {std::pair{0, 0}, {639, 0}, {5, 7}, {639, 479}}) {
    const size_t at = 18 + (static_cast<size_t>(y) * 640 + x) * 3;
    for (int c = 0; c < 3; c++) {
      EXPECT_EQ(static_cast<uint8_t>(shot[at + c]), static_cast<uint8_t>(x * 3 + y * 5 + (2 - c) * 70));
    }
  }
  EXPECT_TRUE(std::filesystem::exists(HomeFile("screenshots/named.tga")));
  // Every read-back packs rows tight.
  const auto& calls = glr.Calls();
  for (size_t i = 0; i < calls.size(); i++) {
    if (calls[i].rfind("ReadPixels", 0) == 0) {
      // A row here is 640 * 3 = 1920 bytes, a multiple of 4, so GL's default alignment would give
      // the same file. The call itself is therefore checked, since other widths would get padded
      // rows.
      EXPECT_EQ(calls[i - 1], GlCall("PixelStorei", GL_PACK_ALIGNMENT, 1));
    }
  }
}

TEST_F(ShotTest, NamesOutsideTheFolderAreRefusedAndEachShotKeepsItsName) {
  // Separators, a drive colon and two dots could all lead out of the screenshots folder. Such
  // names are refused whole, not trimmed to something usable.
  for (const char* name : {"../up", "a/b", "a\\b", "c:d", ".."}) {
    host.ClearPrinted();
    Shot(std::string("screenshot \"") + name + "\"");
    EXPECT_EQ(host.Printed(), std::string("ScreenShot: refusing the name \"") + name + "\"\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/home/basekv/up.tga"));
  // Both shots are queued before a single flush, so each queued command must hold its own name; a
  // shared buffer would give both the second one.
  Cmd_ExecuteLine("screenshot first");
  Cmd_ExecuteLine("screenshotJPEG second");
  R_FlushCommandList();
  EXPECT_TRUE(std::filesystem::exists(HomeFile("screenshots/first.tga")));
  EXPECT_TRUE(std::filesystem::exists(HomeFile("screenshots/second.jpg")));
}

TEST_F(ShotTest, TheLastNumberIsRefusedForTargaButTakenForJpeg) {
  // Opening a stream does not create folders, so the folder is made before the files.
  std::filesystem::create_directories(HomeFile("screenshots"));
  // Numbers 0000 to 9998 are taken for both formats, leaving 9999 as the one free number.
  for (int i = 0; i < 9999; i++) {
    char name[32];
    snprintf(name, sizeof(name), "screenshots/shot%04d", i);
    std::ofstream(HomeFile(name) + ".tga").put('x');
    std::ofstream(HomeFile(name) + ".jpg").put('x');
  }
  Shot("screenshot");
  EXPECT_EQ(host.Printed(), "ScreenShot: Couldn't create a file\n");
  host.ClearPrinted();
  Shot("screenshotJPEG");
  EXPECT_EQ(host.Printed(), "Wrote screenshots/shot9999.jpg\n");
  host.ClearPrinted();
  Shot("screenshotJPEG");
  EXPECT_EQ(host.Printed(), "ScreenShot: Couldn't create a file\n");
}

TEST_F(ShotTest, LevelShotNeedsALevel) {
  // The word levelshot is a request of its own and not a file name. Without a level it must stop
  // before anything is written, so not even the folder appears.
  Shot("screenshot levelshot");
  EXPECT_EQ(host.Printed(), "levelshot: no level is loaded\n");
  EXPECT_FALSE(std::filesystem::exists(HomeFile("levelshots")));
}

TEST_F(ShotTest, VideoFramesGoToTheWriterRawOrAsJpeg) {
  std::vector<uint8_t> capture(32 * 16 * 4), encode(32 * 16 * 4);
  re->captureVideoFrame(32, 16, capture.data(), encode.data(), 0);
  R_FlushCommandList();
  // A row of 32 pixels is 96 bytes, already a multiple of 4, so the raw frame is exactly 32 * 16 *
  // 3 = 1536 bytes without padding.
  ASSERT_EQ(host.cinematicCalls, (std::vector<std::string>{"avi " + std::to_string(32 * 16 * 3)}));
  // Raw frames are stored blue first: the first byte is channel 2 of pixel (0, 0), which is 140.
  // The next check finds red of pixel (3, 5) as the third byte of its triple, 34.
  EXPECT_EQ(encode[0], 2 * 70);
  EXPECT_EQ(encode[(5 * 32 + 3) * 3 + 2], 3 * 3 + 5 * 5);
  host.cinematicCalls.clear();
  re->captureVideoFrame(32, 16, capture.data(), encode.data(), 1);
  R_FlushCommandList();
  ASSERT_EQ(host.cinematicCalls.size(), 1u);
  // FF D8 is the marker that starts a JPEG stream, so the last argument did switch the encoder on.
  EXPECT_EQ(encode[0], 0xFF);
  EXPECT_EQ(encode[1], 0xD8);
}

// Pictures still in the open batch when a shot or video frame is taken are drawn first:
// the read-back must see everything queued before it.
TEST_F(ShotTest, ReadBacksDrawTheOpenBatchFirst) {
  const rhandle_t white = re->registerShaderMipmapped("white");
  std::vector<uint8_t> capture(32 * 16 * 4), encode(32 * 16 * 4);
  for (const std::string take : {"screenshot silent", "screenshotJPEG silent", "video frame"}) {
    re->beginFrame(0);
    re->drawPicRect(0, 0, 64, 64, 0, 0, 1, 1, white);
    // The picture is still only queued here, so clearing drops the calls of beginFrame but not its
    // draw, which is recorded during the flush.
    glr.Clear();
    if (take == "video frame") {
      re->captureVideoFrame(32, 16, capture.data(), encode.data(), 0);
    } else {
      Cmd_ExecuteLine(take.c_str());
    }
    R_FlushCommandList();
    const auto& calls = glr.Calls();
    const auto read = std::find_if(calls.begin(), calls.end(),
                                   [](const std::string& call) { return call.rfind("ReadPixels", 0) == 0; });
    ASSERT_NE(read, calls.end()) << take;
    // The search stops at the read-back and returns that position when it finds no draw before it,
    // so being unequal means the draw came first.
    EXPECT_NE(std::find_if(calls.begin(), read,
                           [](const std::string& call) { return call.rfind("DrawElements", 0) == 0; }),
              read)
        << take << ": the picture is drawn before the read-back";
    // Nothing may remain in the batch, or the same picture would be drawn a second time later.
    EXPECT_EQ(tess.indexTotal, 0) << take;
    re->finishFrame(nullptr, nullptr);
  }
}

TEST(JpegWriter, SamplingFollowsTheQualityAndAFullBufferFails) {
  test::RendererHost host;
  host.Load();
  constexpr int w = 48, h = 32;
  std::vector<uint8_t> image(w * h * 4);
  // Stored bottom-up: row y of the buffer is row h - 1 - y of the picture.
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i / (w * 4) * 7);
  std::vector<uint8_t> buffer(w * h * 4);
  // Sampling 0x11 keeps colour at full resolution, while 0x22 means that colour is stored at half
  // size in both directions.
  for (const auto& [quality, sampling] : {std::pair{90, 0x11}, {80, 0x22}}) {
    const int size = WriteJPGToBuffer(buffer.data(), static_cast<int>(buffer.size()), quality, w, h, image.data());
    ASSERT_GT(size, 0);
    // The frame header: FFC0, length, precision, height, width, components, then the first
    // component's number and sampling factors.
    const std::string bytes(buffer.begin(), buffer.begin() + size);
    const size_t sof = bytes.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    // From the marker on, 2 bytes of marker, 2 of length, 1 of precision, 4 of size and 1 of
    // component count put the first component's number at 10 and its sampling at 11.
    EXPECT_EQ(static_cast<uint8_t>(bytes[sof + 11]), sampling) << quality;
    // Decoded again, the bottom-up image comes out top row first.
    uint8_t* pixels = nullptr;
    int dw = 0, dh = 0;
    R_DecodeJPG("back", buffer.data(), size, &pixels, &dw, &dh);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    // The first decoded row was the last in the buffer, 31 * 7 = 217. The margin of 3 allows for
    // JPEG rounding.
    EXPECT_NEAR(pixels[0], (h - 1) * 7, 3);
    EXPECT_NEAR(pixels[(h - 1) * w * 4], 0, 3);
    // The source alpha was 217 in this row, so 255 shows that the decoder fills alpha in itself;
    // JPEG does not carry it.
    EXPECT_EQ(pixels[3], 255);
    host.Imports().zoneFree(pixels);
  }
  host.ClearPrinted();
  // A buffer that is too small gives size 0 and a warning, so callers must take 0 as failure and
  // not as an empty picture.
  EXPECT_EQ(WriteJPGToBuffer(buffer.data(), 100, 90, w, h, image.data()), 0);
  EXPECT_EQ(host.Printed(RPRINT_WARNING), "WARNING: JPEG picture of 48x32 does not fit its 100-byte buffer\n");
}

// A progressive picture makes the library hold every coefficient of the picture at once,
// so its size must be judged from the header alone: a few hundred bytes claiming 20051x29778
// would otherwise take 3.6 GB before being refused.
TEST(JpegReader, AHeaderClaimingAHugePictureIsRefusedBeforeTheLibraryBuffersIt) {
  test::RendererHost host;
  host.Load();
  constexpr int w = 16, h = 16;
  std::vector<uint8_t> image(w * h * 4, 100);
  std::vector<uint8_t> buffer(4096);
  // A real small picture is encoded first, so that all but the patched header bytes is well
  // formed.
  const int size = WriteJPGToBuffer(buffer.data(), static_cast<int>(buffer.size()), 90, w, h, image.data());
  ASSERT_GT(size, 0);
  std::string bytes(buffer.begin(), buffer.begin() + size);
  const size_t sof = bytes.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  bytes[sof + 1] = '\xc2';  // progressive
  // JPEG stores sizes high byte first and height before width: 0x7452 is 29778 and 0x4e53 is
  // 20051.
  const std::string huge = {'\x74', '\x52', '\x4e', '\x53'};  // height 29778, width 20051
  // The size starts 5 bytes after the marker begins, past the marker, the length and the
  // precision. Four bytes replace four, so the segment length stays right.
  bytes.replace(sof + 5, 4, huge);
  uint8_t* pixels = nullptr;
  int dw = 0, dh = 0;
  EXPECT_EQ(test::CatchError([&] {
              R_DecodeJPG("huge", reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                          &pixels, &dw, &dh);
            }),
            ERRC_DROP);
  EXPECT_EQ(pixels, nullptr);
  // The byte count is above 2147483647, so it would turn negative in a signed 32-bit integer. The
  // message must show the full product, which proves that the size was computed in a wider or
  // unsigned type.
  EXPECT_EQ(host.lastError, "LoadJPG: huge has an invalid image size: 20051x29778*4=2388314712, components: 4\n");
  host.DropTemp();
}

}  // namespace
}  // namespace rtest
