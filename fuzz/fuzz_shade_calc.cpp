// The shader calculations on any tesselator contents: random vertexes, normals, coordinates,
// colours and indexes, any time and any stage fields (generators, waves, coordinate
// generators and modifiers, deformations, fog adjustment), then the element modes, the
// dynamic-light pass and the fog pass on the recording driver. Masked table indexes and
// checked conversions must keep every value in bounds; the documented drop errors (a wave
// without a table, an unknown modifier) unwind to here.
#include <cstring>

#include "fuzz_support.h"
#include "renderer/r_local.h"
#include "support/headless_renderer.h"
#include "renderer/r_shade.h"

namespace {

// Turns the fuzz input into a complete renderer state, runs the shading and drawing steps on it,
// then puts the shared globals back. The reader hands out bytes in order and gives zeros once the
// input ends, so Fill completes on short input and equal inputs build equal states. Fill writes
// into the long-lived world object and the global tess, backEnd and fogVolume, and the entry point
// then calls the renderer on them. Floats are raw bit patterns, NaNs and infinities included.
struct reader_t {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Float() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; i++) bits |= static_cast<uint32_t>(Byte()) << (8 * i);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
  }
  // The braces fix left-to-right evaluation, so a wave takes its type byte first and then four
  // floats, 17 bytes in all.
  wavedesc_t Wave() { return wavedesc_t{Byte() % 8, Float(), Float(), Float(), Float()}; }
};

// These members stay alive between inputs because tess, the stage's bundles and backEnd.scene keep
// pointers to them after Fill returns.
struct world_t : test::HeadlessRenderer {
  shaderrec_t shader{};
  stagerec_t stage{};
  texmod_t mods[2][TEXMODS_PER_BUNDLE]{};
  dynlight_t lights[4]{};
  rentity_t entity{};
};

// Built on the first input and kept for the life of the process, so the renderer starts once.
world_t* World() {
  static world_t* world = new world_t;
  return world;
}

shaderfog_t fogVolume;
// Gives the same fuzzed volume for whatever fog index is asked and always reports success.
bool FogVolume(int, shaderfog_t* out) {
  *out = fogVolume;
  return true;
}

void Fill(world_t& w, reader_t& in) {
  // At most 255 * 4 = 1020 before the modulo, which keeps the count below the array size; a byte
  // of 3 gives 12 vertexes.
  const int vertexes = in.Byte() * 4 % SHADER_MAX_VERTEXES;
  const int indexes = (in.Byte() * 6 + in.Byte()) % (SHADER_MAX_INDEXES - 1);
  // Clears only the fields laid out before whiteColors; that member and those after it keep their
  // contents.
  memset(&tess, 0, offsetof(tesselator_t, whiteColors));
  for (int i = 0; i < vertexes; i++) {
    for (int c = 0; c < 3; c++) {
      tess.xyz[i][c] = in.Float();
      tess.normal[i][c] = in.Float();
    }
    // Splits c into set and axis: 0 to 3 become [0][0], [0][1], [1][0] and [1][1].
    for (int c = 0; c < 4; c++) tess.texCoords[i][c / 2][c % 2] = in.Float();
    for (int c = 0; c < 4; c++) tess.vertexRGBA[i][c] = in.Byte();
  }
  // Each index names a vertex filled above. Without vertexes the modulo would divide by zero, so
  // the indexes are 0 instead.
  for (int i = 0; i < indexes; i++) tess.indexes[i] = vertexes ? in.Byte() % vertexes : 0;
  tess.vertexTotal = vertexes;
  // Drops the incomplete last triangle: 8 indexes become 6.
  tess.indexTotal = indexes - indexes % 3;

  shaderrec_t& shader = w.shader;
  // Starts from an empty record so that nothing from the previous input's shader remains; the
  // stage below is reset for the same reason.
  shader = shaderrec_t{};
  strcpy(shader.name, "fuzzed");
  // The + 1 lets the count reach the full array as well as zero.
  shader.deformCount = in.Byte() % (MAX_SHADER_DEFORMS + 1);
  for (int i = 0; i < shader.deformCount; i++) {
    deform_t& deform = shader.deforms[i];
    deform.deformation = in.Byte() % 17;
    for (float& v : deform.moveDirection) v = in.Float();
    deform.deformWave = in.Wave();
    deform.deformSpread = in.Float();
    deform.bulgeTexScale = in.Float();
    deform.bulgeAmplitude = in.Float();
    deform.bulgeRate = in.Float();
  }
  shader.portalFadeRange = in.Float();
  shader.fogPassKind = in.Byte() % 3;
  shader.sort = static_cast<float>(in.Byte() % 17);

  stagerec_t& stage = w.stage;
  stage = stagerec_t{};
  stage.active = 1;
  stage.rgbGen = in.Byte() % 13;
  stage.alphaGen = in.Byte() % 11;
  stage.colorWave = in.Wave();
  stage.opacityWave = in.Wave();
  for (uint8_t& c : stage.fixedColor) c = in.Byte();
  stage.fogColorAdjust = in.Byte() % 4;
  for (int b = 0; b < TEXBUNDLE_COUNT; b++) {
    texbundle_t& bundle = stage.bundle[b];
    // Two images are set and frameImageCount is at most 2, so the count covers only filled
    // entries.
    bundle.image[0] = rimg.whiteImage;
    bundle.image[1] = rimg.defaultImage;
    bundle.frameImageCount = in.Byte() % 3;
    bundle.framesPerSecond = in.Float();
    bundle.tcGen = in.Byte() % 8;
    for (float& v : bundle.texGenVectors[0]) v = in.Float();
    for (float& v : bundle.texGenVectors[1]) v = in.Float();
    bundle.texModCount = in.Byte() % (TEXMODS_PER_BUNDLE + 1);
    bundle.texModList = w.mods[b];
    // Fills every modifier, also those beyond texModCount, so the count does not shift the input
    // bytes that later fields read.
    for (texmod_t& mod : w.mods[b]) {
      mod.type = in.Byte() % 9;
      mod.wave = in.Wave();
      for (float& v : mod.matrix[0]) v = in.Float();
      for (float& v : mod.matrix[1]) v = in.Float();
      for (float& v : mod.translate) v = in.Float();
      for (float& v : mod.scale) v = in.Float();
      for (float& v : mod.scroll) v = in.Float();
      mod.degreesPerSecond = in.Float();
    }
  }
  tess.shader = &shader;
  tess.stageTime = in.Float();
  tess.batchFog = in.Byte() % 2;
  tess.lightBits = in.Byte();

  fogVolume = shaderfog_t{};
  // The fog takes the stage's four fixed colour bytes as they lie in memory, using no further
  // input.
  memcpy(&fogVolume.colorPacked, stage.fixedColor, 4);
  fogVolume.depthScale = in.Float();
  fogVolume.hasVisibleSide = in.Byte() & 1;
  for (float& v : fogVolume.visiblePlane) v = in.Float();

  for (dynlight_t& light : w.lights) {
    for (int c = 0; c < 3; c++) {
      light.transformedOrigin[c] = in.Float();
      light.color[c] = in.Float();
    }
    light.radius = in.Float();
    light.additive = in.Byte() & 1;
  }
  backEnd.scene.dlights = w.lights;
  backEnd.scene.dlightCount = 4;
  backEnd.scene.time = static_cast<int>(in.Byte()) * 1000;
  for (int c = 0; c < 4; c++) w.entity.entity.colorRGBA[c] = in.Byte();
  for (int c = 0; c < 3; c++) {
    w.entity.lightDirection[c] = in.Float();
    w.entity.ambientColor[c] = in.Float();
    w.entity.directedColor[c] = in.Float();
  }
  w.entity.entity.scaledAxes = in.Byte() & 1;
  // Half of the byte values choose the fuzzed entity, the others the renderer's own world entity,
  // whose fields are not changed here.
  backEnd.currentEntity = in.Byte() & 1 ? &w.entity : &tr.worldEntity;
  // No terminator is added, so a line can use all SCENE_TEXT_CHARS characters.
  for (int line = 0; line < SCENE_TEXT_LINES; line++) {
    for (int c = 0; c < SCENE_TEXT_CHARS; c++) backEnd.scene.textLines[line][c] = static_cast<char>(in.Byte());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  world_t& w = *World();
  if (!tr.registered) return 0;
  reader_t in{data, size};
  Fill(w, in);
  rshaderLevel.fogVolume = FogVolume;
  const char* const primitives[] = {"0", "1", "2", "3"};
  // These settings use the bytes after everything Fill consumed; an input that ends earlier gets
  // "0" for all three.
  Cvar_SetForced("r_primitives", primitives[in.Byte() % 4]);
  Cvar_SetForced("r_greyscale", in.Byte() & 1 ? "1" : "0");
  Cvar_SetForced("r_dlightBacks", in.Byte() & 1 ? "1" : "0");
  // Deformation comes first because the later steps work on the vertexes it leaves in tess. An
  // engine error skips the remaining steps, but the cleanup below still runs.
  test::CatchError([&] {
    RB_DeformGeometry();
    RB_ComputeColors(&w.stage);
    RB_ComputeTexCoords(&w.stage);
    R_BindStageImage(&w.stage.bundle[0]);
    R_DrawIndexedTriangles(tess.indexTotal, tess.indexes);
    RB_ProjectDlights();
    RB_DrawFogPass();
  });
  w.host.DropTemp();
  w.host.ClearPrinted();
  // Removes the fog callback and the pointers to this target's lights and entity, so the globals
  // do not carry them past this input.
  rshaderLevel = rshaderlevel_t{};
  backEnd.scene.dlights = nullptr;
  backEnd.scene.dlightCount = 0;
  backEnd.currentEntity = nullptr;
  fuzz::Check(tess.vertexTotal < SHADER_MAX_VERTEXES && tess.indexTotal < SHADER_MAX_INDEXES);
  memset(&tess, 0, offsetof(tesselator_t, whiteColors));
  return 0;
}
