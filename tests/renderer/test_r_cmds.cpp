// The command list and the frame: reserving records, a full list, the buffers each stereo
// mode queues, anaglyph masks, what changes between frames, and the r_speeds report.
#include "renderer/renderer_fixture.h"

namespace rtest {
namespace {

using test::GlCall;

// Drives the renderer's frame begin, drawing and frame end calls, then checks what they queued and
// which GL calls came out. Commands first gather as records in the current frame's list, and reach
// the recording GL driver when the list is run. Tests therefore read the list's bytes before the
// frame ends and the driver's log after it. Both, like the swap count and the printed text, carry
// over from step to step, so a test clears them where it needs to tell one step from the next.
class FrameTest : public RendererTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start());
    // One frame takes up the changed flags of the new cvars.
    re->beginFrame(0);
    re->finishFrame(nullptr, nullptr);
    sdl.swaps = 0;
    glr.Clear();
    host.ClearPrinted();
  }
  cmdlist_t& List() { return tr.frameData[tr.smpFrame]->commands; }
  // The command numbers queued so far, and the records' bytes.
  std::vector<int> Queued() {
    // Walks the raw bytes up to the used count, so no end word is needed. Each record starts with
    // its 32-bit id, and the id alone gives the distance to the next one.
    std::vector<int> ids;
    const uint8_t* at = List().cmds;
    const uint8_t* end = at + List().used;
    while (at < end) {
      const int id = *reinterpret_cast<const int32_t*>(at);
      ids.push_back(id);
      at += RecordBytes(id);
    }
    return ids;
  }
  // Must return the size the queueing code reserved for the id; a wrong size makes the walk read
  // the middle of a record as an id.
  static int RecordBytes(int id) {
    switch (id) {
      case RC_SET_COLOR: return RenderCommandBytes<setcolorcmd_t>();
      case RC_STRETCH_PIC: return RenderCommandBytes<stretchpiccmd_t>();
      case RC_DRAW_SURFS: return RenderCommandBytes<drawsurfscmd_t>();
      case RC_DRAW_BUFFER: return RenderCommandBytes<drawbuffercmd_t>();
      case RC_SWAP_BUFFERS: return RenderCommandBytes<swapbufferscmd_t>();
      case RC_SCREENSHOT: return RenderCommandBytes<screenshotcmd_t>();
      case RC_VIDEOFRAME: return RenderCommandBytes<videoframecmd_t>();
      case RC_COLORMASK: return RenderCommandBytes<colormaskcmd_t>();
      case RC_CLEARDEPTH: return RenderCommandBytes<cleardepthcmd_t>();
      // An unknown id still moves the walk forward, so it ends, but the ids read after it mean
      // nothing.
      default: return 4;
    }
  }
  template <class T>
  const T& Record(int index) {
    // The index counts records, not bytes, and is not checked against the used count, so it must
    // be below the number queued. The reference points into the list itself and is good only until
    // those bytes are reused.
    const uint8_t* at = List().cmds;
    for (int i = 0; i < index; i++) at += RecordBytes(*reinterpret_cast<const int32_t*>(at));
    return *reinterpret_cast<const T*>(at);
  }
};

TEST_F(FrameTest, CommandBufferKeepsRoomForTheEndWord) {
  // The size in the message below makes the list 262144 bytes long. Starting at 262132, the first
  // 8 bytes end at 262140 and leave just the 4 of the end word; the second 8 would eat into them.
  List().used = MAX_RENDER_COMMANDS - 4 - 8;
  EXPECT_NE(R_GetCommandBuffer(8), nullptr);
  EXPECT_EQ(R_GetCommandBuffer(8), nullptr);
  EXPECT_EQ(List().used, MAX_RENDER_COMMANDS - 4);
  List().used = 0;
  // 262141 bytes plus the end word is one more than the whole list, so no amount of emptying would
  // help: this is fatal, where a merely full list gives null.
  EXPECT_EQ(ErrorLevel([] { R_GetCommandBuffer(MAX_RENDER_COMMANDS - 3); }), ERRC_FATAL);
  EXPECT_EQ(LastError(), "R_GetCommandBuffer: bad size 262141");
  // Getting the very start of the list also shows that the failed request took no room.
  EXPECT_EQ(R_GetCommandBuffer(MAX_RENDER_COMMAND_BYTES), List().cmds) << "the largest request fits an empty list";
}

TEST_F(FrameTest, AFullListDropsRequestsSilently) {
  re->beginFrame(0);
  const float red[4] = {1, 0, 0, 1};
  // The same sum as the reservation makes: the record plus 4 bytes for the end word must fit.
  while (List().used + RenderCommandBytes<setcolorcmd_t>() + 4 <= MAX_RENDER_COMMANDS) {
    re->setDrawColor(red);
  }
  const int full = List().used;
  re->setDrawColor(red);
  re->drawPicRect(0, 0, 1, 1, 0, 0, 1, 1, 0);
  re->captureVideoFrame(4, 4, nullptr, nullptr, 0);
  EXPECT_EQ(List().used, full);
  // The loop proves only that another colour does not fit. That a swap does not fit either depends
  // on the bytes left over, so a change to the record sizes or to what is queued first can upset
  // this.
  EXPECT_EQ(R_GetCommandBuffer(RenderCommandBytes<swapbufferscmd_t>()), nullptr);
  // A full list cannot take the swap: the frame's end does nothing more.
  glr.Clear();
  re->finishFrame(nullptr, nullptr);
  EXPECT_TRUE(glr.Calls().empty());
  EXPECT_EQ(host.Printed(), "");
}

TEST_F(FrameTest, RecordsCarryTheirFields) {
  re->beginFrame(0);
  const float color[4] = {0.25f, 0.5f, 0.75f, 1};
  re->setDrawColor(color);
  // A null colour is queued as a record too, holding white rather than being dropped.
  re->setDrawColor(nullptr);
  const rhandle_t white = re->registerShaderMipmapped("white");
  re->drawPicRect(1, 2, 3, 4, 0.1f, 0.2f, 0.3f, 0.4f, white);
  // A handle out of range still queues a picture, drawn with the default shader after a warning.
  re->drawPicRect(0, 0, 1, 1, 0, 0, 1, 1, 9999);
  // The caller's buffers hold the frame it asks for, which the back end reads and encodes.
  std::vector<uint8_t> capture(320 * 240 * 4), encode(320 * 240 * 4);
  re->captureVideoFrame(320, 240, capture.data(), encode.data(), 1);
  EXPECT_EQ(Queued(), (std::vector<int>{RC_DRAW_BUFFER, RC_SET_COLOR, RC_SET_COLOR, RC_STRETCH_PIC, RC_STRETCH_PIC,
                                        RC_VIDEOFRAME}));
  EXPECT_EQ(Record<drawbuffercmd_t>(0).buffer, GL_BACK);
  EXPECT_EQ(Record<setcolorcmd_t>(1).color[2], 0.75f);
  EXPECT_EQ(Record<setcolorcmd_t>(2).color[0], 1.0f);
  const stretchpiccmd_t& pic = Record<stretchpiccmd_t>(3);
  EXPECT_EQ(pic.shader, R_GetShaderByHandle(white));
  EXPECT_EQ(pic.x, 1);
  EXPECT_EQ(pic.h, 4);
  EXPECT_EQ(pic.s1, 0.1f);
  EXPECT_EQ(pic.t2, 0.4f);
  EXPECT_EQ(Record<stretchpiccmd_t>(4).shader, rsh.defaultShader);
  EXPECT_EQ(host.Printed(RPRINT_WARNING), "R_GetShaderByHandle: out of range hShader '9999'\n");
  const videoframecmd_t& video = Record<videoframecmd_t>(5);
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.captureBuffer, capture.data());
  EXPECT_EQ(video.encodeBuffer, encode.data());
  EXPECT_EQ(video.motionJpeg, 1);
  // Has to come after the record checks, as running the list empties it. The two capture buffers
  // must still be alive here.
  re->finishFrame(nullptr, nullptr);
  EXPECT_EQ(List().used, 0);
}

TEST_F(FrameTest, NothingIsQueuedBeforeTheRendererStarts) {
  re->shutdown(0);
  re->beginFrame(0);
  re->setDrawColor(nullptr);
  re->drawPicRect(0, 0, 1, 1, 0, 0, 1, 1, 0);
  re->captureVideoFrame(1, 1, nullptr, nullptr, 0);
  re->drawStretchRaw(0, 0, 1, 1, 2, 2, nullptr, 0, 1);
  // A value the renderer would not report, so finding it untouched shows that the call returned
  // before writing its results.
  int front = -1;
  re->finishFrame(&front, nullptr);
  EXPECT_EQ(List().used, 0);
  EXPECT_EQ(front, -1);
}

TEST_F(FrameTest, MonoFrameQueuesItsDrawBufferAndSwaps) {
  re->beginFrame(0);
  EXPECT_EQ(Queued(), std::vector<int>{RC_DRAW_BUFFER});
  // Cleared after the frame begins, so the log shows that the draw buffer is selected only when
  // the list runs.
  glr.Clear();
  re->finishFrame(nullptr, nullptr);
  EXPECT_EQ(glr.Calls(), (std::vector<std::string>{GlCall("DrawBuffer", GL_BACK), GlCall("Finish")}));
  EXPECT_EQ(sdl.swaps, 1);
  Set("r_drawBuffer", "gl_front");
  re->beginFrame(0);
  EXPECT_EQ(Record<drawbuffercmd_t>(0).buffer, GL_FRONT);
  re->finishFrame(nullptr, nullptr);
  // The count is still the 1 from the back buffer frame before.
  EXPECT_EQ(sdl.swaps, 1) << "drawing to the front buffer needs no swap";
  EXPECT_EQ(ErrorLevel([&] { re->beginFrame(1); }), ERRC_FATAL);
  EXPECT_EQ(LastError(), "RE_BeginFrame: Stereo is disabled, but stereoFrame was 1");
}

TEST_F(FrameTest, QuadBufferStereoSelectsEachEyesBackBuffer) {
  glConfig.stereoOn = 1;
  re->beginFrame(1);
  EXPECT_EQ(Queued(), std::vector<int>{RC_DRAW_BUFFER});
  EXPECT_EQ(Record<drawbuffercmd_t>(0).buffer, GL_BACK_LEFT);
  EXPECT_EQ(tr.scene.stereoFrame, 1);
  // Drops the left eye's record; otherwise record 0 would still be that one after the next begin.
  List().used = 0;
  re->beginFrame(2);
  EXPECT_EQ(Record<drawbuffercmd_t>(0).buffer, GL_BACK_RIGHT);
  List().used = 0;
  EXPECT_EQ(ErrorLevel([&] { re->beginFrame(0); }), ERRC_FATAL);
  EXPECT_EQ(LastError(), "RE_BeginFrame: Stereo is enabled, but stereoFrame was 0");
}

// Needs no fixture: the mask follows from the eye and the mode alone. Modes 4 to 6 are modes 1 to
// 3 with the eyes exchanged, and alpha stays writable in every row.
TEST(AnaglyphMasks, EachModeAndEye) {
  struct row_t {
    int mode;
    int frame;
    uint8_t mask[4];
  };
  const row_t rows[] = {
      {1, 1, {1, 0, 0, 1}}, {1, 2, {0, 1, 1, 1}},  // red / cyan
      {2, 1, {1, 0, 0, 1}}, {2, 2, {0, 0, 1, 1}},  // red / blue
      {3, 1, {1, 0, 0, 1}}, {3, 2, {0, 1, 0, 1}},  // red / green
      {4, 1, {0, 1, 1, 1}}, {4, 2, {1, 0, 0, 1}},  // the same with the eyes swapped
      {5, 1, {0, 0, 1, 1}}, {5, 2, {1, 0, 0, 1}},
      {6, 1, {0, 1, 0, 1}}, {6, 2, {1, 0, 0, 1}},
  };
  for (const row_t& row : rows) {
    uint8_t mask[4];
    R_AnaglyphColorMask(row.frame, row.mode, mask);
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(mask[c], row.mask[c]) << "mode " << row.mode << " frame " << row.frame << " channel " << c;
    }
  }
}

TEST_F(FrameTest, AnaglyphFramesClearOnceAndMaskEachEye) {
  Set("r_anaglyphMode", "5");
  re->beginFrame(1);
  // These calls are made at once, not queued. The mask is opened first because a colour clear
  // writes only the channels the mask lets through.
  EXPECT_EQ(glr.Calls(), (std::vector<std::string>{
                             GlCall("ColorMask", GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE),
                             GlCall("ClearColor", 0.0f, 0.0f, 0.0f, 1.0f), GlCall("DrawBuffer", GL_FRONT),
                             GlCall("Clear", GL_COLOR_BUFFER_BIT), GlCall("DrawBuffer", GL_BACK),
                             GlCall("Clear", GL_COLOR_BUFFER_BIT)}));
  EXPECT_EQ(Queued(), (std::vector<int>{RC_DRAW_BUFFER, RC_COLORMASK}));
  const colormaskcmd_t& left = Record<colormaskcmd_t>(1);
  EXPECT_EQ(std::vector<int>(left.rgba, left.rgba + 4), (std::vector<int>{0, 0, 1, 1}));
  re->beginFrame(2);
  // The second eye adds to the same picture, so its colour is not cleared. Depth is, or the first
  // eye's surfaces would hide parts of the second's.
  EXPECT_EQ(Queued(), (std::vector<int>{RC_DRAW_BUFFER, RC_COLORMASK, RC_CLEARDEPTH, RC_COLORMASK}));
  glr.Clear();
  re->finishFrame(nullptr, nullptr);
  EXPECT_EQ(glr.Calls(), (std::vector<std::string>{
                             GlCall("DrawBuffer", GL_BACK), GlCall("ColorMask", 0, 0, 1, 1),
                             GlCall("Clear", GL_DEPTH_BUFFER_BIT), GlCall("ColorMask", 1, 0, 0, 1), GlCall("Finish")}));
  EXPECT_EQ(ErrorLevel([&] { re->beginFrame(0); }), ERRC_FATAL);
  EXPECT_EQ(LastError(), "RE_BeginFrame: Stereo is enabled, but stereoFrame was 0");

  // Back to mono: every channel on again, once.
  Set("r_anaglyphMode", "0");
  List().used = 0;
  glr.Clear();
  // Two begins with no end between them: the second must not repeat the mask call. Their draw
  // buffer records stay queued and so do not show in the log.
  re->beginFrame(0);
  re->beginFrame(0);
  EXPECT_EQ(glr.Calls(), std::vector<std::string>{GlCall("ColorMask", GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE)});
}

TEST_F(FrameTest, ChangedSettingsApplyAtTheFrameBegin) {
  Set("r_textureMode", "GL_NEAREST");
  re->beginFrame(0);
  EXPECT_EQ(rimg.filterMin, GL_NEAREST);
  EXPECT_TRUE(glr.Called(GlCall("TexParameterf", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, float(GL_NEAREST))))
      << "the default image has mip levels";
  // The flag is cleared once the mode is applied, so later frames do not set the filters again.
  EXPECT_EQ(r_textureMode->changed, 0);
  Set("r_textureMode", "no such mode");
  host.ClearPrinted();
  re->beginFrame(0);
  EXPECT_EQ(host.Printed(), "bad filter name\n");
  // An unknown name leaves the earlier filter in place.
  EXPECT_EQ(rimg.filterMin, GL_NEAREST);
  glConfig.hardwareKind = 1;
  Set("r_textureMode", "gl_linear_mipmap_linear");
  host.ClearPrinted();
  re->beginFrame(0);
  EXPECT_EQ(host.Printed(), "Refusing to set trilinear on a voodoo.\n");
  // The lower-case name was recognised, but on this hardware kind the filter drops to the nearest
  // mip level instead of blending two.
  EXPECT_EQ(rimg.filterMin, GL_LINEAR_MIPMAP_NEAREST);

  // Emptied so that 256 entries afterwards can only come from a new upload.
  sdl.lastRamp[0].clear();
  Set("r_gamma", "5");
  re->beginFrame(0);
  EXPECT_STREQ(Cvar_ReadString("r_gamma"), "3.0");
  EXPECT_EQ(sdl.lastRamp[0].size(), 256u);
  // Without brightening, entry 64 would hold 64.
  EXPECT_GT(rimg.gammaTable[64], 128);
}

TEST_F(FrameTest, GLErrorsAtTheFrameBeginAreFatalUnlessIgnored) {
  glr.errors = {GL_INVALID_VALUE};
  re->beginFrame(0);
  // The error is left in the driver's queue on purpose: it is the one the next begin finds once
  // errors count.
  EXPECT_EQ(glr.errors.size(), 1u) << "not even asked while ignored";
  Set("r_ignoreGLErrors", "0");
  EXPECT_EQ(ErrorLevel([&] { re->beginFrame(0); }), ERRC_FATAL);
  EXPECT_EQ(LastError(), "RE_BeginFrame() - glGetError() failed (0x501)!\n");
}

TEST_F(FrameTest, OverdrawCountingNeedsStencilAndNoStencilShadows) {
  glConfig.stencilBitCount = 0;
  Set("r_measureOverdraw", "1");
  re->beginFrame(0);
  EXPECT_EQ(host.Printed(), "Warning: not enough stencil bits to measure overdraw: 0\n");
  EXPECT_STREQ(Cvar_ReadString("r_measureOverdraw"), "0");
  EXPECT_EQ(r_measureOverdraw->changed, 0);

  glConfig.stencilBitCount = 8;
  Set("cg_shadows", "2");
  // Set again because the refusal above turned it back to 0.
  Set("r_measureOverdraw", "1");
  host.ClearPrinted();
  re->beginFrame(0);
  EXPECT_EQ(host.Printed(), "Warning: stencil shadows and overdraw measurement are mutually exclusive\n");

  Set("cg_shadows", "1");
  Set("r_measureOverdraw", "1");
  // Changing the measurement runs what is queued first. With the list emptied, only the stencil
  // set-up appears in the log.
  List().used = 0;
  glr.Clear();
  re->beginFrame(0);
  // The stencil test always passes and the count goes up whether the depth test fails or passes,
  // so hidden fragments are counted as well.
  EXPECT_EQ(glr.Calls(), (std::vector<std::string>{
                             GlCall("Enable", GL_STENCIL_TEST), GlCall("StencilMask", ~0U), GlCall("ClearStencil", 0),
                             GlCall("StencilFunc", GL_ALWAYS, 0, ~0U), GlCall("StencilOp", GL_KEEP, GL_INCR, GL_INCR)}));
  Set("r_measureOverdraw", "0");
  glr.Clear();
  re->beginFrame(0);
  // The draw buffer record queued by the previous begin runs before the stencil test is turned
  // off, so pending drawing keeps the state it was queued under.
  EXPECT_EQ(glr.Calls().front(), GlCall("DrawBuffer", GL_BACK)) << "the list ran first";
  EXPECT_TRUE(glr.Called(GlCall("Disable", GL_STENCIL_TEST)));
}

TEST_F(FrameTest, SkippedBackEndEmptiesTheListAndDrawsNothing) {
  Set("r_skipBackEnd", "1");
  re->beginFrame(0);
  re->setDrawColor(nullptr);
  re->finishFrame(nullptr, nullptr);
  EXPECT_EQ(List().used, 0);
  EXPECT_TRUE(glr.Calls().empty());
  // The swap is a queued command too, so skipping the back end skips it.
  EXPECT_EQ(sdl.swaps, 0);
}

TEST_F(FrameTest, FinishFrameReportsAndResetsTheTimings) {
  tr.frontEndMsec = 7;
  re->beginFrame(0);
  int front = -1, back = -1;
  re->finishFrame(&front, &back);
  EXPECT_EQ(front, 7);
  EXPECT_EQ(back, 0) << "the host clock stood still";
  EXPECT_EQ(tr.frontEndMsec, 0);
  tr.frontEndMsec = 3;
  re->beginFrame(0);
  // Null pointers only skip handing out the times; the reset still happens.
  re->finishFrame(nullptr, nullptr);
  EXPECT_EQ(tr.frontEndMsec, 0);
  EXPECT_EQ(backEnd.pc.msec, 0);
}

TEST_F(FrameTest, SpeedsReportByLevelAndClearTheCounters) {
  struct row_t {
    int level;
    const char* text;
  };
  // Triangles are indexes over three: 60 and 120 give 20/40, and 9 dynamic-light indexes give 3.
  // The 0.50 is 153600 pixels over the 307200 of 640 x 480.
  const row_t rows[] = {
      {1, "2/5 shaders/surfs 6 leafs 40 verts 20/40 tris 0.00 mtex 0.50 dc\n"},
      {2, "(patch) 1 sin 2 sclip  3 sout 4 bin 5 bclip 6 bout\n(md3) 7 sin 8 sclip  9 sout 10 bin 11 bclip 12 bout\n"},
      {3, "viewcluster: -1\n"},
      {4, "dlight srf:13  culled:14  verts:9  tris:3\n"},
      {5, "zFar: 2048\n"},
      {6, "flare adds:1 tests:2 renders:3\n"},
  };
  for (const row_t& row : rows) {
    Set("r_speeds", std::to_string(row.level).c_str());
    // Filled by position, so reordering the counter fields changes what these rows mean. They are
    // filled anew for each level because the report zeroes them.
    tr.pc = rfrontcounters_t{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 6, 13, 14};
    backEnd.pc = rbackcounters_t{5, 2, 40, 60, 120, 640 * 480 / 2.0f, 9, 9, 1, 2, 3, 0};
    tr.view.zFar = 2048;
    host.ClearPrinted();
    R_PrintFrameCounters();
    EXPECT_EQ(host.Printed(), row.text) << row.level;
    EXPECT_EQ(tr.pc.leafs, 0);
    EXPECT_EQ(backEnd.pc.shaders, 0);
  }
  // The last report left the counters at zero, which is the case wanted here.
  Set("r_speeds", "4");
  host.ClearPrinted();
  R_PrintFrameCounters();
  EXPECT_EQ(host.Printed(), "") << "no dynamic-light vertexes, no line";
}

}  // namespace
}  // namespace rtest
