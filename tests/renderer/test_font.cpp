// Font files made with python's struct from the file layout, read through an import table
// whose file reads come from a scratch folder: the decoded table, the registered glyph
// shaders, the size rules, the cache and its limit, and the refusals.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "renderer/r_font.h"
#include "support/engine_fixture.h"

namespace {

test::TempDir* folder;
std::string printed;
std::vector<std::string> reads;  // every read with a buffer
std::map<std::string, rhandle_t> registered;

void Print(int level, const char* format, ...) {
  EXPECT_EQ(level, RPRINT_ALL);
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  printed += text;
}

int ReadFile(const char* name, void** buffer) {
  std::ifstream in(folder->Path() + "/" + name, std::ios::binary);
  if (!in) {
    return -1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (buffer) {
    reads.push_back(name);
    *buffer = malloc(bytes.size() + 1);
    memcpy(*buffer, bytes.data(), bytes.size());
  }
  return static_cast<int>(bytes.size());
}

void FreeFile(void* buffer) { free(buffer); }

rhandle_t RegisterUnmipped(const char* name) {
  auto found = registered.find(name);
  if (found != registered.end()) {
    return found->second;
  }
  const rhandle_t handle = static_cast<rhandle_t>(registered.size()) + 1;
  registered[name] = handle;
  return handle;
}

int flushes;
void Flush() { flushes++; }

class Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = &dir_;
    imports_.printMessage = Print;
    imports_.readFile = ReadFile;
    imports_.freeFile = FreeFile;
    R_SetFontServices({&imports_, RegisterUnmipped, Flush});
    R_ResetFonts();
    printed.clear();
    reads.clear();
    registered.clear();
    flushes = 0;
  }
  void TearDown() override { R_ResetFonts(); }
  void MakeFont(int size, int extraBytes = 0) {
    const std::string path = dir_.Path() + "/fonts/fontImage_" + std::to_string(size) + ".dat";
    dir_.Write("fonts/.keep", "");
    const std::string command = "python3 " TAZU_SOURCE_DIR "/tests/renderer/fontmaker.py " + path + " " +
                                std::to_string(extraBytes);
    ASSERT_EQ(system(command.c_str()), 0);
  }
  test::TempDir dir_;
  renderimports_t imports_{};
};

TEST_F(Fonts, TheFileIsDecodedAndItsGlyphsRegistered) {
  MakeFont(12);
  fontdesc_t font{};
  RE_RegisterFont("anything", 0, &font);  // size 0 reads size 12
  EXPECT_EQ(printed, "");
  EXPECT_EQ(reads, std::vector<std::string>{"fonts/fontImage_12.dat"});
  EXPECT_EQ(flushes, 1);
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
      EXPECT_EQ(registered.count("fonts/glyph_255"), 0u);
    } else {
      EXPECT_EQ(glyph.glyphShader, registered.at(glyph.glyphShaderName));
    }
  }
  // A name that fills its field ends inside it.
  EXPECT_EQ(std::string(font.glyphs[7].glyphShaderName), std::string(31, 'x'));
  EXPECT_EQ(registered.size(), 255u);
}

TEST_F(Fonts, KeptFontsAndTheirLimit) {
  for (int size : {8, 9, 10, 11, 12, 13, 14}) MakeFont(size);
  fontdesc_t first{};
  RE_RegisterFont("f", 8, &first);
  fontdesc_t again{};
  RE_RegisterFont("f", 8, &again);
  EXPECT_EQ(reads.size(), 1u);  // the second copy comes from the kept table
  EXPECT_EQ(memcmp(&first, &again, sizeof(fontdesc_t)), 0);
  for (int size : {9, 10, 11, 12, 13}) {
    fontdesc_t font{};
    RE_RegisterFont("f", size, &font);
  }
  EXPECT_EQ(reads.size(), 6u);
  EXPECT_EQ(printed, "");
  fontdesc_t seventh{};
  seventh.scaleFactor = 3;
  RE_RegisterFont("f", 14, &seventh);
  EXPECT_EQ(printed, "RE_RegisterFont: Too many fonts registered already.\n");
  EXPECT_EQ(seventh.scaleFactor, 3.0f);
  // Six kept: a kept size is still handed out.
  printed.clear();
  fontdesc_t kept{};
  RE_RegisterFont("f", 10, &kept);
  EXPECT_EQ(printed, "");
  EXPECT_STREQ(kept.name, "fonts/fontImage_10.dat");
  EXPECT_EQ(reads.size(), 6u);
  // A renderer restart forgets them.
  R_ResetFonts();
  RE_RegisterFont("f", 14, &kept);
  EXPECT_STREQ(kept.name, "fonts/fontImage_14.dat");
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
    printed.clear();
    fontdesc_t font{};
    font.scaleFactor = 9;
    RE_RegisterFont(c.name, c.size, &font);
    EXPECT_EQ(printed, c.said);
    EXPECT_EQ(font.scaleFactor, 9.0f);
    EXPECT_EQ(font.name[0], '\0');
  }
  EXPECT_TRUE(reads.empty());
}

}  // namespace
