// The back end's 2D drawing: the window-sized orthographic set-up, raw pictures stretched
// over a rectangle, cinematic frames uploaded into scratch images, and the image overview.
#include "renderer/r_local.h"

namespace {

// Scratch image numbers come from the client's cinematics; one outside the table touches
// nothing.
imagerec_t* ScratchImage(const char* caller, int client) {
  // The range is tested first, so a bad number never indexes the table.
  if (client < 0 || client >= SCRATCH_IMAGES || !rimg.scratchImages[client]) {
    ri.printMessage(RPRINT_WARNING, "WARNING: %s: scratch image %i out of range\n", caller, client);
    return nullptr;
  }
  return rimg.scratchImages[client];
}

// A power of two has a single set bit, which n - 1 clears: 64 & 63 is 0, but 48 & 47 is 32. Zero
// would pass that test, hence n > 0.
bool PowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Binds the scratch image and gives it the picture: a new texture when the size changed,
// else new pixels when dirty.
void UploadScratch(imagerec_t* image, int cols, int rows, const uint8_t* data, int dirty) {
  GL_Bind(image);
  // New storage takes the pixels at once, so dirty does not matter when the size changes.
  if (cols != image->sourceWidth || rows != image->sourceHeight) {
    image->sourceWidth = image->uploadedWidth = cols;
    image->sourceHeight = image->uploadedHeight = rows;
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, cols, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    // Without mipmaps GL's default minifying filter would leave the texture incomplete, so a plain
    // linear one is set.
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  } else if (dirty) {
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
  }
}

// Each coordinate is given before its vertex, because glVertex takes the coordinate current at
// that moment.
void TexturedQuad(float x, float y, float w, float h, float s1, float t1, float s2, float t2) {
  gl.Begin(GL_QUADS);
  gl.TexCoord2f(s1, t1);
  gl.Vertex2f(x, y);
  gl.TexCoord2f(s2, t1);
  gl.Vertex2f(x + w, y);
  gl.TexCoord2f(s2, t2);
  gl.Vertex2f(x + w, y + h);
  gl.TexCoord2f(s1, t2);
  gl.Vertex2f(x, y + h);
  gl.End();
}

}  // namespace

void RB_Start2D() {
  backEnd.projection2D = 1;
  gl.Viewport(0, 0, glConfig.videoWidth, glConfig.videoHeight);
  gl.Scissor(0, 0, glConfig.videoWidth, glConfig.videoHeight);
  gl.MatrixMode(GL_PROJECTION);
  gl.LoadIdentity();
  // Bottom is the height and top is 0, so y grows downwards in window pixels.
  gl.Ortho(0, glConfig.videoWidth, glConfig.videoHeight, 0, 0, 1);
  gl.MatrixMode(GL_MODELVIEW);
  gl.LoadIdentity();
  GL_State(GLSTATE_2D);
  gl.Disable(GL_CULL_FACE);
  // A portal view may have left its clip plane on, which would cut the pictures.
  gl.Disable(GL_CLIP_PLANE0);
  // Pictures belong to no scene, so the running clock stands in for the scene's time.
  backEnd.scene.time = ri.milliseconds();
  backEnd.scene.timeSeconds = static_cast<float>(backEnd.scene.time) * 0.001f;
}

void Draw_StretchRaw(float x, float y, float w, float h, int cols, int rows, const uint8_t* data, int client,
                     int dirty) {
  if (!tr.registered) {
    return;
  }
  imagerec_t* image = ScratchImage("Draw_StretchRaw", client);
  if (!image) {
    return;
  }
  // This function draws at once, so commands queued earlier must run first to keep the drawing
  // order. The wait after it keeps their work out of the timing below.
  R_FlushCommandList();
  gl.Finish();
  const int start = r_speeds->valueInt ? ri.milliseconds() : 0;
  if (!PowerOfTwo(cols) || !PowerOfTwo(rows)) {
    R_Error(ERRC_DROP, "Draw_StretchRaw: size not a power of 2: %i by %i", cols, rows);
  }
  UploadScratch(image, cols, rows, data, dirty);
  if (r_speeds->valueInt) {
    ri.printMessage(RPRINT_ALL, "yglTexSubImage2D %i, %i: %i msec\n", cols, rows, ri.milliseconds() - start);
  }
  RB_Start2D();
  const float s = rimg.identityLightScale;
  gl.Color3f(s, s, s);
  const float c = static_cast<float>(cols);
  const float r = static_cast<float>(rows);
  // The half-texel inset keeps linear filtering off the border: for 256 columns s runs from about
  // 0.002 to 0.998.
  TexturedQuad(x, y, w, h, 0.5f / c, 0.5f / r, (c - 0.5f) / c, (r - 0.5f) / r);
}

// Only uploads the pixels, leaving the drawing to others; the two unnamed arguments are ignored.
void RE_UploadCinematicFrame(int, int, int cols, int rows, const uint8_t* data, int client, int dirty) {
  if (!tr.registered) {
    return;
  }
  imagerec_t* image = ScratchImage("RE_UploadCinematicFrame", client);
  if (image) {
    UploadScratch(image, cols, rows, data, dirty);
  }
}

void RB_DrawAllImages() {
  if (!backEnd.projection2D) {
    RB_Start2D();
  }
  gl.Clear(GL_COLOR_BUFFER_BIT);
  gl.Finish();
  const int start = ri.milliseconds();
  // The grid has 20 columns and 15 rows. In a 640 x 480 window the cells are 32 x 32, and image 45
  // lands in column 5, row 2, at (160, 64).
  const int cellWidth = glConfig.videoWidth / 20;
  const int cellHeight = glConfig.videoHeight / 15;
  for (int i = 0; i < rimg.count; i++) {
    imagerec_t* image = rimg.table[i];
    float w = static_cast<float>(cellWidth);
    float h = static_cast<float>(cellHeight);
    const float x = static_cast<float>(i % 20 * cellWidth);
    const float y = static_cast<float>(i / 20 * cellHeight);
    // Mode 2 shows relative sizes: an image 256 texels wide fills half its cell, and one of 1024
    // overlaps its neighbour.
    if (r_showImages->valueInt == 2) {
      w *= static_cast<float>(image->uploadedWidth) / 512.0f;
      h *= static_cast<float>(image->uploadedHeight) / 512.0f;
    }
    GL_Bind(image);
    TexturedQuad(x, y, w, h, 0, 0, 1, 1);
  }
  // Waits for the drawing to finish, so the time printed covers the work and not just the calls.
  gl.Finish();
  ri.printMessage(RPRINT_ALL, "%i msec to draw all images\n", ri.milliseconds() - start);
}
