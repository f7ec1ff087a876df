// The back end on the recording driver: 2D quads and their orthographic set-up, raw
// pictures and cinematic uploads, the view's start, the draw-surface walk with its batches
// and depth hack, the swap with glFinish and overdraw counting, and the image overview.
#include <cmath>

#include "renderer/r_surface.h"
#include "renderer/renderer_fixture.h"

namespace rtest {
namespace {

using test::GlCall;

// The tests queue work through the re table or by hand, run the queue with R_FlushCommandList or
// finishFrame, and then compare the driver's recorded calls and the globals tess and backEnd with
// exact values. Pictures gather in tess until a batch ends, so a flush alone may leave geometry
// there to look at.
class BackEndTest : public RendererTest {
 protected:
  void SetUp() override {
    for (const char* name : {"white.tga", "other.tga", "a.tga", "merge.tga"}) WriteImage(name);
    ASSERT_TRUE(Start());
    // One empty frame is run and its records are thrown away, so start-up calls and first-frame
    // state changes do not show in the tests' exact call lists.
    re->beginFrame(0);
    re->finishFrame(nullptr, nullptr);
    sdl.swaps = 0;
    glr.Clear();
    host.ClearPrinted();
  }
  void TearDown() override {
    // Two tests put OneTriangle in this global table. Without the restore, later tests in the same
    // process would draw display lists with it.
    rb_surfaceTable[STYPE_DISPLAY_LIST] = RB_SurfaceDisplayList;
    RendererTest::TearDown();
  }
};

// The colour clear comes from beginFrame's side of the queue, before anything is drawn. No view is
// queued here, and the frame still ends with a Finish.
TEST_F(BackEndTest, ClearColourPaintsEveryFrameWhenAsked) {
  Set("r_clear", "1");
  re->beginFrame(0);
  re->finishFrame(nullptr, nullptr);
  EXPECT_EQ(glr.Calls(), (std::vector<std::string>{GlCall("DrawBuffer", GL_BACK),
                                                   GlCall("ClearColor", 1.0f, 0.0f, 0.5f, 1.0f),
                                                   GlCall("Clear", GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT),
                                                   GlCall("Finish")}));
}

TEST_F(BackEndTest, PicturesBecomeQuadsInAWindowSizedProjection) {
  const rhandle_t white = re->registerShaderMipmapped("white");
  const rhandle_t other = re->registerShaderMipmapped("other");
  // Registering the two shaders loads their images, and those calls would otherwise stand in front
  // of the expected list.
  glr.Clear();  // the images' uploads
  re->beginFrame(0);
  // Picked to show the conversion: 0.5 x 255 = 127.5 becomes 127, 0.25 gives 63.75 and becomes 63,
  // and 2.0 would give 510 and is held at 255.
  const float color[4] = {0.5f, 1.0f, 0.25f, 2.0f};
  re->setDrawColor(color);
  re->drawPicRect(10, 20, 30, 40, 0.125f, 0.25f, 0.5f, 1.0f, white);
  re->drawPicRect(50, 60, 5, 6, 0, 0, 1, 1, white);
  R_FlushCommandList();
  // The list has state changes and no draw call, because both quads share a shader and are still
  // waiting in tess.
  EXPECT_EQ(glr.Calls(), (std::vector<std::string>{
                             GlCall("DrawBuffer", GL_BACK), GlCall("Viewport", 0, 0, 640, 480),
                             GlCall("Scissor", 0, 0, 640, 480), GlCall("MatrixMode", GL_PROJECTION),
                             GlCall("LoadIdentity"), GlCall("Ortho", 0.0, 640.0, 480.0, 0.0, 0.0, 1.0),
                             GlCall("MatrixMode", GL_MODELVIEW), GlCall("LoadIdentity"), GlCall("Enable", GL_BLEND),
                             GlCall("BlendFunc", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), GlCall("DepthMask", GL_FALSE),
                             GlCall("Disable", GL_CULL_FACE), GlCall("Disable", GL_CLIP_PLANE0)}));
  EXPECT_EQ(backEnd.projection2D, 1);
  // 2D drawing has no scene of its own, so shader time comes from the host clock, in milliseconds
  // here and in seconds below.
  EXPECT_EQ(backEnd.scene.time, host.clock);
  EXPECT_FLOAT_EQ(backEnd.scene.timeSeconds, host.clock * 0.001f);
  ASSERT_EQ(tess.shader, R_GetShaderByHandle(white));
  ASSERT_EQ(tess.vertexTotal, 8);
  ASSERT_EQ(tess.indexTotal, 12);
  // Each quad is two triangles, 3 0 2 and 2 0 1, with the second quad's numbers raised by the 4
  // vertexes already in the batch.
  EXPECT_EQ(std::vector<uint32_t>(tess.indexes, tess.indexes + 12),
            (std::vector<uint32_t>{3, 0, 2, 2, 0, 1, 7, 4, 6, 6, 4, 5}));
  // Corners run from top left to top right, bottom right and bottom left. The far edges are
  // position plus size: 10 + 30 = 40 and 20 + 40 = 60.
  const float corners[4][4] = {{10, 20, 0.125f, 0.25f}, {40, 20, 0.5f, 0.25f}, {40, 60, 0.5f, 1}, {10, 60, 0.125f, 1}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(tess.xyz[i][0], corners[i][0]) << i;
    EXPECT_EQ(tess.xyz[i][1], corners[i][1]) << i;
    EXPECT_EQ(tess.xyz[i][2], 0.0f) << i;
    EXPECT_EQ(tess.texCoords[i][0][0], corners[i][2]) << i;
    EXPECT_EQ(tess.texCoords[i][0][1], corners[i][3]) << i;
    // Each channel x 255, truncated; above 1 held at 255.
    EXPECT_EQ(std::vector<int>(tess.vertexRGBA[i], tess.vertexRGBA[i] + 4), (std::vector<int>{127, 255, 63, 255}));
  }
  // Vertex 6 is the second quad's bottom right corner, 50 + 5 by 60 + 6.
  EXPECT_EQ(tess.xyz[6][0], 55);
  EXPECT_EQ(tess.xyz[6][1], 66);

  // Another shader ends the batch.
  re->drawPicRect(0, 0, 1, 1, 0, 0, 1, 1, other);
  R_FlushCommandList();
  // The counters grow when a batch ends, so they show the first two quads (12 indexes) while the
  // third is still in tess.
  EXPECT_EQ(backEnd.pc.shaders, 1);
  EXPECT_EQ(backEnd.pc.indexes, 12);
  EXPECT_EQ(tess.shader, R_GetShaderByHandle(other));
  EXPECT_EQ(tess.indexTotal, 6);
  re->finishFrame(nullptr, nullptr);
  // The swap draws what was left in the batch, so no picture is carried into the next frame.
  EXPECT_EQ(tess.indexTotal, 0);
  EXPECT_EQ(backEnd.projection2D, 0) << "the swap ends 2D";
}

// Converting a NaN or a float too large for the integer type is undefined in C++, so the value has
// to be held in range before the cast. NaN and -1 come out as 0, and 1e30 as 255.
TEST_F(BackEndTest, ColourBytesAreHeldInRange) {
  const float colors[][4] = {{-1, NAN, 1e30f, 0.5f}};
  re->beginFrame(0);
  re->setDrawColor(colors[0]);
  R_FlushCommandList();
  EXPECT_EQ(std::vector<int>(backEnd.color2D, backEnd.color2D + 4), (std::vector<int>{0, 0, 255, 127}));
}

// A quad that would bring the batch to 1000 vertexes ends it first. Of 251 quads, 249 are drawn in
// the first batch and the last 2 leave 8 vertexes waiting.
TEST_F(BackEndTest, AFullBatchOfPicturesIsFlushed) {
  const rhandle_t white = re->registerShaderMipmapped("white");
  re->beginFrame(0);
  for (int i = 0; i < 251; i++) {
    re->drawPicRect(0, 0, 1, 1, 0, 0, 1, 1, white);
  }
  R_FlushCommandList();
  // 249 quads reach 996 vertexes; the 250th would make 1000.
  EXPECT_EQ(backEnd.pc.shaders, 1);
  EXPECT_EQ(backEnd.pc.vertexes, 996);
  EXPECT_EQ(tess.vertexTotal, 8);
  // The last index slot is still zero, so nothing was written up to the end of the array.
  EXPECT_EQ(tess.indexes[SHADER_MAX_INDEXES - 1], 0u);
}

TEST_F(BackEndTest, RawPicturesMustBePowersOfTwoAndUploadWhenDirty) {
  // Large enough for both uses: 320 x 240 x 4 bytes is more than the 256 x 128 x 4 that are
  // uploaded below.
  std::vector<uint8_t> pixels(320 * 240 * 4, 7);
  EXPECT_EQ(ErrorLevel([&] { re->drawStretchRaw(0, 0, 640, 480, 320, 240, pixels.data(), 0, 1); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "Draw_StretchRaw: size not a power of 2: 320 by 240");

  imagerec_t* scratch = rimg.scratchImages[3];
  glr.Clear();
  // The picture is not marked dirty, yet it is uploaded in full, because its size differs from the
  // one the scratch image has recorded.
  re->drawStretchRaw(8, 16, 100, 50, 256, 128, pixels.data(), 3, 0);
  const std::vector<std::string> first = {
      GlCall("Finish"),
      GlCall("BindTexture", GL_TEXTURE_2D, scratch->glTexName),
      GlCall("TexImage2D", GL_TEXTURE_2D, 0, GL_RGB8, 256, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data()),
      GlCall("TexParameterf", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, float(GL_LINEAR)),
      GlCall("TexParameterf", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, float(GL_LINEAR)),
      GlCall("TexParameterf", GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, float(GL_CLAMP)),
      GlCall("TexParameterf", GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, float(GL_CLAMP)),
  };
  // Stops the test before the iterators below could run past a shorter call list.
  ASSERT_GE(glr.Calls().size(), first.size());
  EXPECT_EQ(std::vector<std::string>(glr.Calls().begin(), glr.Calls().begin() + first.size()), first);
  // The quad, in the identity light colour, sampling texel centres at its edges.
  const std::vector<std::string> quad = {
      GlCall("Color3f", rimg.identityLightScale, rimg.identityLightScale, rimg.identityLightScale),
      GlCall("Begin", GL_QUADS),
      GlCall("TexCoord2f", 0.5f / 256, 0.5f / 128),
      GlCall("Vertex2f", 8.0f, 16.0f),
      GlCall("TexCoord2f", 255.5f / 256, 0.5f / 128),
      GlCall("Vertex2f", 108.0f, 16.0f),
      GlCall("TexCoord2f", 255.5f / 256, 127.5f / 128),
      GlCall("Vertex2f", 108.0f, 66.0f),
      GlCall("TexCoord2f", 0.5f / 256, 127.5f / 128),
      GlCall("Vertex2f", 8.0f, 66.0f),
      GlCall("End"),
  };
  // Compared from the end of the list, as the 2D state calls between the upload and the quad are
  // not of interest here. The far corner is 8 + 100 by 16 + 50.
  EXPECT_EQ(std::vector<std::string>(glr.Calls().end() - static_cast<long>(quad.size()), glr.Calls().end()), quad);
  EXPECT_EQ(scratch->uploadedWidth, 256);
  EXPECT_EQ(scratch->sourceHeight, 128);

  glr.Clear();
  re->drawStretchRaw(8, 16, 100, 50, 256, 128, pixels.data(), 3, 0);
  // With the same size and no dirty flag the old texture is drawn again. Below, the dirty flag at
  // the same size replaces the pixels with TexSubImage2D and does not allocate the texture anew.
  EXPECT_TRUE(glr.CallsStartingWith("TexImage2D").empty());
  EXPECT_TRUE(glr.CallsStartingWith("TexSubImage2D").empty());
  re->drawStretchRaw(8, 16, 100, 50, 256, 128, pixels.data(), 3, 1);
  EXPECT_EQ(glr.CallsStartingWith("TexSubImage2D"),
            std::vector<std::string>{GlCall("TexSubImage2D", GL_TEXTURE_2D, 0, 0, 0, 256, 128, GL_RGBA,
                                            GL_UNSIGNED_BYTE, pixels.data())});

  Set("r_speeds", "1");
  host.ClearPrinted();
  re->drawStretchRaw(0, 0, 1, 1, 256, 128, pixels.data(), 3, 1);
  // The exact text relies on the test's clock standing still during the upload.
  EXPECT_EQ(host.Printed(), "yglTexSubImage2D 256, 128: 0 msec\n");
}

// The numbers tried are just below the table, just past its last entry and far beyond it. Both
// entry points must reject them before they index scratchImages, so there is a warning and not a
// single GL call.
TEST_F(BackEndTest, ScratchNumbersOutsideTheTableTouchNothing) {
  uint8_t pixels[16] = {};
  for (int client : {-1, 32, 1000000}) {
    glr.Clear();
    host.ClearPrinted();
    re->drawStretchRaw(0, 0, 1, 1, 2, 2, pixels, client, 1);
    re->uploadCinematicFrame(0, 0, 2, 2, pixels, client, 1);
    EXPECT_TRUE(glr.Calls().empty()) << client;
    EXPECT_NE(host.Printed(RPRINT_WARNING).find("scratch image " + std::to_string(client) + " out of range"),
              std::string::npos);
  }
  for (imagerec_t* scratch : rimg.scratchImages) {
    // Still the size from start-up: the refused 2 x 2 uploads did not write to an entry of the
    // table.
    EXPECT_EQ(scratch->sourceWidth, 16);
  }
}

TEST_F(BackEndTest, CinematicFramesUploadByTheirSize) {
  uint8_t pixels[64 * 32 * 4] = {};
  imagerec_t* scratch = rimg.scratchImages[15];
  // The first two numbers are the size on screen, and they play no part in the choice: going from
  // 999 to 0 below causes no upload. What counts is the picture's size against the scratch
  // image's.
  re->uploadCinematicFrame(999, 999, 64, 32, pixels, 15, 0);
  EXPECT_EQ(glr.CallsStartingWith("TexImage2D").size(), 1u);
  EXPECT_EQ(glr.Calls().front(), GlCall("BindTexture", GL_TEXTURE_2D, scratch->glTexName));
  glr.Clear();
  re->uploadCinematicFrame(0, 0, 64, 32, pixels, 15, 0);
  EXPECT_TRUE(glr.Calls().empty()) << "bound already, same size, not dirty";
  re->uploadCinematicFrame(0, 0, 64, 32, pixels, 15, 1);
  EXPECT_EQ(glr.CallsStartingWith("TexSubImage2D").size(), 1u);
  // A new size needs a full TexImage2D even though the frame is not dirty.
  re->uploadCinematicFrame(0, 0, 32, 32, pixels, 15, 0);
  EXPECT_EQ(glr.CallsStartingWith("TexImage2D").size(), 1u);
  EXPECT_EQ(scratch->uploadedWidth, 32);
}

// A window whose width is not a multiple of 4: the stencil read-back of overdraw counting
// must fill exactly width x height bytes (ASan sees any overrun of the buffer).
TEST_F(BackEndTest, OverdrawReadBackFitsAnyWidth) {
  // The window size is read when the renderer starts, so it is shut down and registered again
  // after the mode variables change.
  re->shutdown(1);
  Set("r_mode", "-1");
  Set("r_customwidth", "322");
  Set("r_customheight", "201");
  re->prepareRegistration(&config);
  re->beginFrame(0);
  re->finishFrame(nullptr, nullptr);
  Set("r_measureOverdraw", "1");
  // Each stencil byte reads back as 2, as if every pixel had been drawn twice, so the sum must be
  // 322 x 201 x 2 = 129444.
  glr.readPixelsFill = 2;
  re->beginFrame(0);
  re->finishFrame(nullptr, nullptr);
  const std::vector<std::string>& calls = glr.Calls();
  const auto read = std::find(calls.begin(), calls.end(),
                              GlCall("ReadPixels", 0, 0, 322, 201, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE));
  ASSERT_NE(read, calls.end());
  // With GL's default pack alignment of 4, each row of 322 bytes would be padded to 324 and the
  // read would run 400 bytes past the buffer. The alignment must therefore be set before the read.
  EXPECT_EQ(*(read - 1), GlCall("PixelStorei", GL_PACK_ALIGNMENT, 1));
  EXPECT_EQ(backEnd.pc.overDraw, 322.0f * 201 * 2);
  // The next frame's report gives the overdraw per pixel.
  Set("r_speeds", "1");
  re->beginFrame(0);
  host.ClearPrinted();
  re->finishFrame(nullptr, nullptr);
  // 129444 divided by the 322 x 201 pixels gives 2.00.
  EXPECT_NE(host.Printed().find(" 2.00 dc\n"), std::string::npos) << host.Printed();
}

// The back end's start of a view, queued by hand (the scene front end comes later).
class ViewTest : public BackEndTest {
 protected:
  // Fills tr.view the way a finished view would look and queues it. The scene's flags and time are
  // left alone, so a test can set them before the call. The draw itself happens when the queue is
  // flushed.
  void QueueView(sortedsurf_t* surfaces, int count) {
    tr.view = viewdef_t{};
    tr.view.viewportX = 10;
    tr.view.viewportY = 20;
    tr.view.viewportWidth = 300;
    tr.view.viewportHeight = 200;
    tr.view.fovX = tr.view.fovY = 90;
    Math_AxisIdentity(tr.view.orient.axis);
    R_BuildProjection(&tr.view, 4, true);
    // Numbering the elements 0 to 15 makes the world matrix easy to recognise in the recorded
    // calls.
    for (int i = 0; i < 16; i++) tr.view.worldOrient.modelMatrix[i] = static_cast<float>(i);
    tr.scene.entities = entities;
    tr.scene.entityCount = 4;
    R_QueueDrawSurfaces(surfaces, count);
  }
  // The entity bits of a sort key index this array, so keys built for these tests may use 0 to 3
  // besides WORLD_ENTITY.
  rentity_t entities[4] = {};
};

TEST_F(ViewTest, FinishIsCalledOncePerFrameAsAsked) {
  struct row_t {
    const char* finish;
    int inView;
    int atSwap;
  };
  for (const row_t& row : {row_t{"0", 0, 0}, row_t{"1", 1, 0}, row_t{"2", 0, 1}}) {
    Set("r_finish", row.finish);
    re->beginFrame(0);
    QueueView(nullptr, 0);
    // A second view in the same frame shows that r_finish 1 finishes at the first view and does
    // not repeat it at the second or at the swap.
    QueueView(nullptr, 0);
    glr.Clear();
    re->finishFrame(nullptr, nullptr);
    const std::vector<std::string>& calls = glr.Calls();
    const long finishes = std::count(calls.begin(), calls.end(), GlCall("Finish"));
    EXPECT_EQ(finishes, row.inView + row.atSwap) << "r_finish " << row.finish;
    if (row.atSwap) {
      EXPECT_EQ(calls.back(), GlCall("Finish"));
    }
  }
}

// The first flush checks an ordinary view and the second a hyperspace one. QueueView leaves the
// scene flags and time as they are, so they are set before the second view is queued.
TEST_F(ViewTest, ViewStartSetsViewportClearsAndClipPlane) {
  re->beginFrame(0);
  QueueView(nullptr, 0);
  glr.Clear();
  R_FlushCommandList();
  const std::vector<std::string> expected = {
      GlCall("DrawBuffer", GL_BACK),
      GlCall("MatrixMode", GL_PROJECTION),
      glr.Calls()[2],  // the projection
      GlCall("MatrixMode", GL_MODELVIEW),
      GlCall("Viewport", 10, 20, 300, 200),
      GlCall("Scissor", 10, 20, 300, 200),
      GlCall("Enable", GL_DEPTH_TEST),  // state word 0x100, so that depth clears
      GlCall("Clear", GL_DEPTH_BUFFER_BIT),
      GlCall("Disable", GL_CLIP_PLANE0),
  };
  ASSERT_GE(glr.Calls().size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(glr.Calls().begin(), glr.Calls().begin() + 9), expected);
  // The recorded matrix is put into its own expected list above, so it is checked here instead: a
  // 90 degree view scales x by 1 / tan(45) = 1.
  EXPECT_EQ(glr.Calls()[2].substr(0, 14), "LoadMatrixf 1 ");
  EXPECT_EQ(glState.faceCulling, -1);

  // A hyperspace scene only clears to a grey from the scene time.
  tr.scene.viewFlags = VIEWF_HYPERSPACE;
  // Only the low 8 bits of the time count: 307 & 255 = 51, and 51 / 255 gives the grey of 0.2.
  tr.scene.time = 256 + 51;
  Set("r_fastsky", "1");
  QueueView(nullptr, 0);
  glr.Clear();
  R_FlushCommandList();
  // The view's usual clear comes first, here with black colour as well as depth, and the grey
  // clear follows. No clip plane call comes after it, and the world matrix is loaded once the
  // surface walk is over.
  EXPECT_EQ(std::vector<std::string>(glr.Calls().end() - 5, glr.Calls().end()),
            (std::vector<std::string>{GlCall("ClearColor", 0.0f, 0.0f, 0.0f, 1.0f),
                                      GlCall("Clear", GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT),
                                      GlCall("ClearColor", 0.2f, 0.2f, 0.2f, 1.0f),
                                      GlCall("Clear", GL_COLOR_BUFFER_BIT), GlCall("LoadMatrixf 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15")}))
      << glr.Log();
  EXPECT_EQ(backEnd.isHyperspace, 1);
}

TEST_F(ViewTest, PortalViewsClipAtTheirPlane) {
  re->beginFrame(0);
  tr.scene = rscene_t{};
  QueueView(nullptr, 0);
  // The view is changed inside the queued command, as QueueView has already filled it. The command
  // starts 8 bytes in, behind what beginFrame queued, so queuing anything else before it would
  // make this cast read the wrong bytes.
  drawsurfscmd_t& command = *reinterpret_cast<drawsurfscmd_t*>(tr.frameData[0]->commands.cmds + 8);
  command.view.portalView = 1;
  command.view.portalClipPlane.normal[0] = 0;
  command.view.portalClipPlane.normal[1] = 1;
  command.view.portalClipPlane.dist = 5;
  command.view.orient.origin[1] = 2;
  glr.Clear();
  R_FlushCommandList();
  // The matrix turns the engine's axes (x forward, y left, z up) into GL's eye axes (x right, y
  // up, z back).
  EXPECT_TRUE(glr.Called(GlCall("LoadMatrixf 0 0 -1 0 -1 0 0 0 0 1 0 0 0 0 0 1")));
  // The plane is given relative to the eye: the last number is normal times origin minus distance,
  // 1 x 2 - 5 = -3. The 12288 is GL_CLIP_PLANE0.
  EXPECT_TRUE(glr.Called("ClipPlane 12288 0 1 0 -3"));
  EXPECT_TRUE(glr.Called(GlCall("Enable", GL_CLIP_PLANE0)));
}

// Takes the place of a real surface drawer and adds 3 indexes and 3 vertexes without filling in
// positions, so the counters follow directly from the number of surfaces. The vertex count is read
// first because the new indexes start from it.
void OneTriangle(int32_t*) {
  const int v = tess.vertexTotal;
  for (int i = 0; i < 3; i++) {
    tess.indexes[tess.indexTotal++] = static_cast<uint32_t>(v + i);
  }
  tess.vertexTotal += 3;
}

// Packs the fields that the surface walk takes apart. The shader's sortSlot is read at the time of
// the call, so the shader must be registered first and the key is good while that slot stays the
// same.
uint32_t Key(const shaderrec_t* shader, int entity, int fog, int dlight) {
  return static_cast<uint32_t>(shader->sortSlot) << SORTKEY_SHADER_SHIFT | entity << SORTKEY_ENTITY_SHIFT |
         fog << SORTKEY_FOG_SHIFT | dlight;
}

TEST_F(ViewTest, SurfacesBatchByShaderFogAndLight) {
  rb_surfaceTable[STYPE_DISPLAY_LIST] = OneTriangle;
  int32_t surface = STYPE_DISPLAY_LIST;
  shaderrec_t* a = R_GetShaderByHandle(re->registerShaderMipmapped("a"));
  shaderrec_t* merge = R_GetShaderByHandle(re->registerShaderMipmapped("merge"));
  // With this flag a change of entity does not end the batch, which is why the last two surfaces
  // share one.
  merge->entityMergable = 1;
  sortedsurf_t list[] = {
      {Key(a, WORLD_ENTITY, 0, 0), &surface}, {Key(a, WORLD_ENTITY, 0, 0), &surface},  // one batch
      {Key(a, WORLD_ENTITY, 0, 1), &surface},                                          // dlight bits: a new one
      {Key(a, WORLD_ENTITY, 1, 1), &surface},                                          // fog: a new one
      {Key(a, 0, 1, 1), &surface},                                                     // entity: a new one
      {Key(merge, 0, 1, 1), &surface}, {Key(merge, 1, 1, 1), &surface},                // mergable: one
  };
  re->beginFrame(0);
  QueueView(list, 7);
  R_FlushCommandList();
  EXPECT_EQ(backEnd.pc.surfaces, 7);
  // Five batches: the first pair, then one each for the changes of light, fog and entity, then the
  // merged pair. Seven triangles make the 21 indexes.
  EXPECT_EQ(backEnd.pc.shaders, 5);
  EXPECT_EQ(backEnd.pc.indexes, 21);
  EXPECT_EQ(tess.indexTotal, 0) << "the last batch was ended";
}

// Two depth hack entities in a row must narrow the range once, and the plain entity after them
// must open it again. Repeating the call for each entity would add entries to the list.
TEST_F(ViewTest, DepthHackEntitiesShareOneDepthRange) {
  rb_surfaceTable[STYPE_DISPLAY_LIST] = OneTriangle;
  int32_t surface = STYPE_DISPLAY_LIST;
  shaderrec_t* a = R_GetShaderByHandle(re->registerShaderMipmapped("a"));
  for (int i = 0; i < 3; i++) {
    entities[i].entity.reType = RTYPE_MODEL;
    entities[i].entity.renderFlags = RFX_DEPTH_HACK;
    Math_AxisIdentity(entities[i].entity.axis);
  }
  entities[2].entity.renderFlags = 0;
  // A different shader time for the second entity must not disturb the shared depth range.
  entities[1].entity.timeOffset = 0.5f;
  sortedsurf_t list[] = {{Key(a, 0, 0, 0), &surface}, {Key(a, 1, 0, 0), &surface}, {Key(a, 2, 0, 0), &surface}};
  re->beginFrame(0);
  QueueView(list, 3);
  glr.Clear();
  R_FlushCommandList();
  EXPECT_EQ(glr.CallsStartingWith("DepthRange"),
            (std::vector<std::string>{GlCall("DepthRange", 0.0, 0.3), GlCall("DepthRange", 0.0, 1.0)}));
  EXPECT_EQ(glr.CallsStartingWith("LoadMatrixf").size(), 1u + 3u + 1u) << "projection, three entities, world";
}

TEST_F(BackEndTest, ImageOverviewDrawsEveryImageInAGrid) {
  Set("r_showImages", "1");
  re->beginFrame(0);
  glr.Clear();
  host.ClearPrinted();
  re->finishFrame(nullptr, nullptr);
  // One quad is drawn for each image the renderer holds.
  EXPECT_EQ(glr.CallsStartingWith("Begin").size(), static_cast<size_t>(rimg.count));
  // Image 21 sits in column 1 of row 1; cells are 640/20 by 480/15.
  const std::vector<std::string> vertexes = glr.CallsStartingWith("Vertex2f");
  // Image 21 is in column 21 % 20 = 1 and row 21 / 20 = 1, and the cells are 32 by 32. Each image
  // has 4 vertexes, so its first corner is entry 84 and the opposite one entry 86.
  EXPECT_EQ(vertexes[21 * 4], GlCall("Vertex2f", 32.0f, 32.0f));
  EXPECT_EQ(vertexes[21 * 4 + 2], GlCall("Vertex2f", 64.0f, 64.0f));
  EXPECT_NE(host.Printed().find(" msec to draw all images\n"), std::string::npos);

  Set("r_showImages", "2");
  re->beginFrame(0);
  glr.Clear();
  re->finishFrame(nullptr, nullptr);
  // The default image is 16 x 16: a cell of 32 x 16/512 wide.
  EXPECT_EQ(glr.CallsStartingWith("Vertex2f")[2], GlCall("Vertex2f", 1.0f, 1.0f));
}

}  // namespace
}  // namespace rtest
