// The stand-in renderer: the version handshake, a full export table, and the answers of a
// renderer that has no level, lights or models.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "renderer/renderer_api.h"

namespace {

// Print appends to this, so a test that compares the text clears it first.
std::string printed;

// The first argument is ignored, and vsnprintf cuts a message to 255 characters plus the
// terminator.
void Print(int, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  printed += text;
}

// Every callback but printMessage stays null, so the renderer calls in these tests have to manage
// with printing alone.
renderimports_t Imports() {
  renderimports_t imports{};
  imports.printMessage = Print;
  return imports;
}

TEST(StandInRenderer, RefusesOtherVersions) {
  printed.clear();
  const renderimports_t imports = Imports();
  EXPECT_EQ(R_GetInterface(7, &imports), nullptr);
  EXPECT_EQ(printed, "Mismatched REF_API_VERSION: expected 8, got 7\n");
}

TEST(StandInRenderer, FillsEverySlotAndAnswersLikeAnEmptyRenderer) {
  const renderimports_t imports = Imports();
  const renderexports_t* re = R_GetInterface(REF_API_VERSION, &imports);
  ASSERT_NE(re, nullptr);
  // Copying the table into an array lets one loop check it. This relies on the table being laid
  // out as RENDER_EXPORT_SLOTS consecutive pointers.
  void* slots[RENDER_EXPORT_SLOTS];
  memcpy(slots, re, sizeof(slots));
  for (int i = 0; i < RENDER_EXPORT_SLOTS; i++) {
    EXPECT_NE(slots[i], nullptr) << "slot " << i;
  }

  gfxconfig_t config{};
  re->prepareRegistration(&config);
  EXPECT_EQ(config.videoWidth, 640);
  EXPECT_EQ(config.videoHeight, 480);
  EXPECT_STREQ(config.rendererText, "stand-in renderer");

  const rhandle_t white = re->registerShaderMipmapped("white");
  EXPECT_NE(white, 0);
  // Names match without regard to case, and both registration calls share one set of handles.
  EXPECT_EQ(re->registerShaderUnmipped("WHITE"), white);
  EXPECT_NE(re->registerShaderMipmapped("console"), white);
  EXPECT_EQ(re->registerShaderMipmapped(std::string(64, 'n').c_str()), 0);
  EXPECT_EQ(re->registerModel(""), 0);

  // The outputs start at 9, so a sum of 0 shows that the call wrote zeros although it returns 0.
  float ambient[3] = {9, 9, 9}, directed[3] = {9, 9, 9}, direction[3] = {9, 9, 9};
  const float point[3] = {0, 0, 0};
  EXPECT_EQ(re->lightAtPoint(point, ambient, directed, direction), 0);
  EXPECT_EQ(ambient[0] + directed[1] + direction[2], 0.0f);
  tagorientation_t tag;
  // With every byte set to 0x7f beforehand, the zero origin and the identity axes must come from
  // the call itself.
  memset(&tag, 0x7f, sizeof(tag));
  EXPECT_EQ(re->interpolateTag(&tag, 1, 0, 1, 0.5f, "tag_head"), 0);
  EXPECT_EQ(tag.origin[0], 0.0f);
  EXPECT_EQ(tag.axis[1][1], 1.0f);
  EXPECT_EQ(tag.axis[0][1], 0.0f);
  char token[8] = "x";
  EXPECT_EQ(re->nextEntityToken(token, sizeof(token)), 0);
  EXPECT_STREQ(token, "");
  int front = -1, back = -1;
  re->finishFrame(&front, &back);
  // Outputs left untouched would add up to -2.
  EXPECT_EQ(front + back, 0);
  re->finishFrame(nullptr, nullptr);

  // A shutdown forgets the names.
  re->shutdown(0);
  EXPECT_EQ(re->registerShaderMipmapped("console"), 1);
}

}  // namespace
