// Font files made with python's struct from the file layout, read by the started renderer
// through the real file system: the decoded table, the glyph shaders registered, the size
// rules, the kept fonts and their limit, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/cvar.h"
#include "common/files/files.h"
#include "renderer/r_font.h"
#include "renderer/renderer_fixture.h"

namespace {

class Fonts : public rtest::RendererTest {
 protected:
  void SetUp() override {
    // The glyph shaders the font files name, as scripts (they need no pictures).
    std::string glyphs;
    for (int g = 0; g < 255; g++) {
      const std::string name = g == 7 ? std::string(31, 'x') : "fonts/glyph_" + std::to_string(g);
      glyphs += name + "\n{\n{\nmap $whiteimage\n}\n}\n";
    }
    dir_.Write("base/basekv/scripts/glyphs.shader", glyphs);
    rtest::StartGameFiles(dir_);
    ASSERT_NE(Start(), nullptr);
    host.ClearPrinted();
  }
  void TearDown() override {
    RendererTest::TearDown();
    if (FS_IsRunning()) {
      FS_Unmount();
    }
  }
  std::string FontPath(int size) const {
    return dir_.Path() + "/base/basekv/fonts/fontImage_" + std::to_string(size) + ".dat";
  }
  void MakeFont(int size, int extraBytes = 0) {
    std::filesystem::create_directories(dir_.Path() + "/base/basekv/fonts");
    const std::string command = "python3 " TAZU_SOURCE_DIR "/tests/renderer/fontmaker.py " + FontPath(size) + " " +
                                std::to_string(extraBytes);
    ASSERT_EQ(system(command.c_str()), 0);
  }
  test::TempDir dir_;
};

TEST_F(Fonts, TheFileIsDecodedAndItsGlyphsRegistered) {
  MakeFont(12);
  fontdesc_t font{};
  re->registerFont("anything", 0, &font);  // size 0 reads size 12
  EXPECT_EQ(host.Printed(), "");
  EXPECT_STREQ(font.name, "fonts/fontImage_12.dat");
  EXPECT_EQ(font.scaleFactor, 0.5f);
  for (int g : {0, 1, 7, 100, 254, 255}) {
    SCOPED_TRACE(g);
    const glyphdesc_t& glyph = font.glyphs[g];
    for (int m = 0; m < 7; m++) EXPECT_EQ(glyph.metrics[m], g * 10 + m);
    EXPECT_EQ(glyph.texCoords[0], g + 0.25f);
    EXPECT_EQ(glyph.texCoords[3], g + 1.0f);
    if (g == 255) {
      EXPECT_EQ(glyph.glyphShader, 7000 + 255);  // the word of the file
    } else {
      EXPECT_GT(glyph.glyphShader, 0);
      EXPECT_EQ(glyph.glyphShader, re->registerShaderUnmipped(glyph.glyphShaderName));
    }
  }
  EXPECT_NE(font.glyphs[0].glyphShader, font.glyphs[1].glyphShader);
  EXPECT_STREQ(font.glyphs[100].glyphShaderName, "fonts/glyph_100");
  // A name that fills its field ends inside it.
  EXPECT_EQ(std::string(font.glyphs[7].glyphShaderName), std::string(31, 'x'));
}

TEST_F(Fonts, KeptFontsAndTheirLimit) {
  for (int size : {8, 9, 10, 11, 12, 13, 14}) MakeFont(size);
  fontdesc_t first{};
  re->registerFont("f", 8, &first);
  // Kept: the second request copies the table without the file.
  std::filesystem::remove(FontPath(8));
  fontdesc_t again{};
  re->registerFont("f", 8, &again);
  EXPECT_EQ(memcmp(&first, &again, sizeof(fontdesc_t)), 0);
  for (int size : {9, 10, 11, 12, 13}) {
    fontdesc_t font{};
    re->registerFont("f", size, &font);
  }
  EXPECT_EQ(host.Printed(), "");
  fontdesc_t seventh{};
  seventh.scaleFactor = 3;
  re->registerFont("f", 14, &seventh);
  EXPECT_EQ(host.Printed(), "RE_RegisterFont: Too many fonts registered already.\n");
  EXPECT_EQ(seventh.scaleFactor, 3.0f);
  // With six kept, a kept size is still handed out.
  host.ClearPrinted();
  fontdesc_t kept{};
  re->registerFont("f", 10, &kept);
  EXPECT_EQ(host.Printed(), "");
  EXPECT_STREQ(kept.name, "fonts/fontImage_10.dat");
  // A renderer restart forgets them.
  re->shutdown(0);
  re->prepareRegistration(&config);
  host.ClearPrinted();
  re->registerFont("f", 14, &kept);
  EXPECT_STREQ(kept.name, "fonts/fontImage_14.dat");
  re->registerFont("f", 8, &kept);  // its file is gone now
  EXPECT_EQ(host.Printed(), "RE_RegisterFont: FreeType code not available\n");
}

TEST_F(Fonts, RefusedFilesLeaveTheRecordAlone) {
  MakeFont(20, 1);  // 20549 bytes
  MakeFont(21);
  struct {
    const char* name;
    int size;
    const char* said;
  } cases[] = {
      {"f", 20, "RE_RegisterFont: FreeType code not available\n"},
      {"f", 22, "RE_RegisterFont: FreeType code not available\n"},  // no file
      {nullptr, 21, "RE_RegisterFont: called with empty name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    host.ClearPrinted();
    fontdesc_t font{};
    font.scaleFactor = 9;
    re->registerFont(c.name, c.size, &font);
    EXPECT_EQ(host.Printed(), c.said);
    EXPECT_EQ(font.scaleFactor, 9.0f);
    EXPECT_EQ(font.name[0], '\0');
  }
}

}  // namespace
