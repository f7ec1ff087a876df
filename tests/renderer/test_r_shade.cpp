// The shader calculations at fixed times on fixed batch contents, against a Python
// evaluation of their formulas in single precision (tests/renderer/oracle/shade.py): the
// wave tables, nearest rounding as ties to even, the noise tables and noise, every colour
// and alpha generator with the fog adjustment, the fog coordinates, every coordinate
// generator and modifier; and the deformations against hand-worked values.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/r_shade.h"
#include "renderer/renderer_fixture.h"

namespace {

using rtest::RendererTest;

// One input vertex, kept apart from the batch so that the starting values survive calculations
// that overwrite the batch. Fill copies st into coordinate set 0 and lm into set 1, and
// BatchRecords writes the same fields for the oracle.
struct vertex_t {
  float xyz[3], normal[3], st[2], lm[2];
  uint8_t rgba[4];
};

const vertex_t vertexes[4] = {
    {{0, 0, 0}, {1, 0, 0}, {0, 0}, {0.25f, 0.5f}, {255, 128, 64, 200}},
    {{0, 32, 0}, {0.6f, 0.8f, 0}, {1, 0}, {0.75f, 0.5f}, {10, 20, 30, 40}},
    {{0, 32, 16}, {0, 0.6f, 0.8f}, {1, 1}, {0.75f, 1}, {0, 0, 0, 0}},
    {{3.5f, -7.25f, 16}, {0.48f, 0.6f, 0.64f}, {0.125f, 0.75f}, {0.25f, 1}, {255, 255, 255, 255}},
};
const float eye[3] = {96, 40, 24};
const float origin[3] = {8, -4, 2};
// Differs from the identity only in entries 8 to 10, so a calculation that reads the wrong row or
// column gives a different result.
const float modelMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0.25f, 0.5f, -1, 0, 0, 0, 0, 1};
// Four different bytes, so exchanged channels would show.
const uint32_t fogPacked = 0x80402010u;
const float fogDepthScale = 1.0f / 128;
const float fogPlane[4] = {0, 0, 1, 40};

shaderfog_t FogOf(bool visible) {
  shaderfog_t fog{};
  fog.colorPacked = fogPacked;
  fog.depthScale = fogDepthScale;
  fog.hasVisibleSide = visible;
  memcpy(fog.visiblePlane, fogPlane, sizeof(fogPlane));
  return fog;
}
// Read both by TestFog and by BatchRecords, so the renderer and the oracle are told the same
// thing. It is a global that outlives a test, and whoever changes it must set it back to true.
bool fogVisible = true;
// Stands in for the level's fog lookup. It ignores the index and reports the same fog for any
// number, so tests need no loaded level to use fog.
bool TestFog(int, shaderfog_t* out) {
  *out = FogOf(fogVisible);
  return true;
}

// Nine significant digits are enough to bring a float back bit for bit, which the exact comparison
// with the oracle depends on. Each value is preceded by a space, so lists can be joined without
// separators.
std::string Words(const float* values, int n) {
  std::ostringstream out;
  out.precision(9);
  for (int i = 0; i < n; i++) out << ' ' << values[i];
  return out.str();
}

// Puts fixed contents into the renderer's global batch, entity and view, and passes the same
// contents to the oracle as text. A test sets the stage time, fog and light scale it needs, asks
// the oracle, runs the renderer's function and compares exactly. Globals a test changes must be
// set before Oracle is called, because the records are written at that moment.
class ShadeTest : public RendererTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start());
    entity.entity.colorRGBA[0] = 12;
    entity.entity.colorRGBA[1] = 34;
    entity.entity.colorRGBA[2] = 56;
    entity.entity.colorRGBA[3] = 78;
    const float direction[3] = {0.6f, 0.8f, 0};
    const float ambient[3] = {40.5f, 60.25f, 20};
    const float directed[3] = {200, 100.5f, 250};
    for (int c = 0; c < 3; c++) {
      entity.lightDirection[c] = direction[c];
      entity.ambientColor[c] = ambient[c];
      entity.directedColor[c] = directed[c];
    }
    // The byte form of the ambient colour above, rounded by hand: 40.5 to 41, 60.25 to 60, and 20
    // unchanged. Nothing derives one from the other here, so both have to be changed together.
    const uint8_t ambientBytes[4] = {41, 60, 20, 255};
    memcpy(entity.ambientColorBytes, ambientBytes, 4);
    entity.entity.texOffset[0] = 0.3f;
    entity.entity.texOffset[1] = -0.7f;
    backEnd.currentEntity = &entity;
    backEnd.orient = orient_t{};
    backEnd.view.orient = orient_t{};
    Math_AxisIdentity(backEnd.orient.axis);
    Math_AxisIdentity(backEnd.view.orient.axis);
    // The entity's origin and the eye are different points, so a formula that mixes up model space
    // and view space does not pass by chance.
    Math_CopyVector(origin, backEnd.orient.origin);
    Math_CopyVector(eye, backEnd.orient.viewOrigin);
    Math_CopyVector(eye, backEnd.view.orient.origin);
    memcpy(backEnd.orient.modelMatrix, modelMatrix, sizeof(modelMatrix));
    rshaderLevel.fogVolume = TestFog;
    // A copy, so tests can change the deformations and the portal range without touching the
    // renderer's own default shader. It keeps the name, which is why the expected messages speak
    // of '<default>'.
    shader = *rsh.defaultShader;
    Fill();
  }
  void TearDown() override {
    rshaderLevel = rshaderlevel_t{};
    // The entity is a member of this fixture, so the renderer must not keep pointing to it once
    // the test is over. This and the emptied batch come before the base class shuts the renderer
    // down.
    backEnd.currentEntity = nullptr;
    tess.indexTotal = 0;
    RendererTest::TearDown();
  }
  // Restores the four vertices. Deformations move positions in place and can replace the vertices
  // and their count, so call it before each new calculation on the batch. It leaves indexTotal
  // alone; tests that produce indexes clear that themselves.
  void Fill() {
    tess.shader = &shader;
    tess.vertexTotal = 4;
    for (int i = 0; i < 4; i++) {
      for (int c = 0; c < 3; c++) {
        tess.xyz[i][c] = vertexes[i].xyz[c];
        tess.normal[i][c] = vertexes[i].normal[c];
      }
      tess.texCoords[i][0][0] = vertexes[i].st[0];
      tess.texCoords[i][0][1] = vertexes[i].st[1];
      tess.texCoords[i][1][0] = vertexes[i].lm[0];
      tess.texCoords[i][1][1] = vertexes[i].lm[1];
      memcpy(tess.vertexRGBA[i], vertexes[i].rgba, 4);
    }
  }
  // The batch as the oracle's input records.
  std::string BatchRecords() const {
    std::ostringstream out;
    out.precision(9);
    for (const vertex_t& v : vertexes) {
      out << "v" << Words(v.xyz, 3) << Words(v.normal, 3) << Words(v.st, 2) << Words(v.lm, 2);
      // Without the cast a byte would be written as a character instead of a number.
      for (uint8_t c : v.rgba) out << ' ' << static_cast<int>(c);
      out << '\n';
    }
    out << "entity";
    for (uint8_t c : entity.entity.colorRGBA) out << ' ' << static_cast<int>(c);
    out << Words(entity.lightDirection, 3) << Words(entity.ambientColor, 3);
    for (uint8_t c : entity.ambientColorBytes) out << ' ' << static_cast<int>(c);
    out << Words(entity.directedColor, 3) << Words(entity.entity.texOffset, 2) << '\n';
    out << "view" << Words(eye, 3) << '\n';
    out << "orient" << Words(origin, 3) << Words(modelMatrix, 16) << '\n';
    out << "fog " << fogPacked << ' ' << fogDepthScale << ' ' << (fogVisible ? 1 : 0) << Words(fogPlane, 4) << '\n';
    // Taken from the renderer's globals at the time of the call, so a test that changes the scale
    // has to do so before asking the oracle.
    out << "scale " << rimg.identityLightScale << ' ' << rimg.identityLightLevel << '\n';
    return out.str();
  }
  // Runs the oracle on the batch and the cases ("<id> <case> ..."), answers by id.
  std::map<std::string, std::vector<double>> Oracle(const std::vector<std::string>& cases) {
    // The directory object lives until the function returns, so the input file is still there
    // while the script reads it.
    test::TempDir dir;
    std::string input = BatchRecords();
    for (const std::string& c : cases) input += c + "\n";
    const std::string inputPath = dir.Write("cases.txt", input);
    const std::string command = std::string("python3 ") + TAZU_SOURCE_DIR "/tests/renderer/oracle/shade.py < " +
                                inputPath;
    std::map<std::string, std::vector<double>> answers;
    int status = 0;
    const std::string text = test::CommandOutput(command, &status);
    // EXPECT is used because an ASSERT cannot return from a function with a result. After a failed
    // run the ids are missing from the map, and the callers' at() then throws.
    EXPECT_EQ(status, 0);
    std::istringstream lines(text);
    std::string line;
    // An answer line is an id followed by any number of values.
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string id;
      words >> id;
      std::string word;
      while (words >> word) answers[id].push_back(strtod(word.c_str(), nullptr));
    }
    return answers;
  }
  rentity_t entity{};
  shaderrec_t shader{};
};

// Compares without tolerance: the expected value is narrowed to float and must be equal. The sizes
// are checked first so the loop cannot read past the shorter list. A failure ends this function,
// not the test that called it.
void ExpectSame(const std::vector<double>& expected, const std::vector<float>& got, const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_EQ(got[i], static_cast<float>(expected[i])) << what << " value " << i;
  }
}

TEST_F(ShadeTest, TablesNoiseAndWavesAsWritten) {
  const auto answers = Oracle({"t tables", "n noisetables", "p1 noise 0.5 1.25 -2.75 3.5", "p2 noise 100.98 -7 0.01 255.5",
                               // ties: (phase + t f) x 1024 = 0.5 and 1.5 give entries 0 and 2
                               "w1 wave 4 0 1 0.00048828125 0 0", "w2 wave 4 0 1 0.00146484375 0 0",
                               "w3 wave 1 0.25 2 0.25 0 0", "w4 wave 3 -1 0.5 0.1 1.5 2.75",
                               "w5 wave 2 0 1 0 0.5 1.75", "w6 wave 5 1 -1 0.3 -2 7.125"});
  std::vector<float> tables;
  // The order of the tables has to match the order in which the oracle lists them, since both
  // sides are compared as one long row.
  for (const float* table : {tr.sinTable, tr.squareTable, tr.triangleTable, tr.sawToothTable, tr.inverseSawToothTable}) {
    tables.insert(tables.end(), table, table + WAVE_TABLE_SIZE);
  }
  ExpectSame(answers.at("t"), tables, "tables");
  EXPECT_LT(std::fabs(tr.sinTable[1023]), 1e-6f) << "entry 1023 is the sine of 360 degrees, not of 359.6";

  // The permutation is appended to the values as floats, so one answer covers both noise tables.
  std::vector<float> noise(r_noise.values, r_noise.values + NOISE_SIZE);
  for (int p : r_noise.perm) noise.push_back(static_cast<float>(p));
  ExpectSame(answers.at("n"), noise, "noise tables");
  ExpectSame(answers.at("p1"), {R_Noise4(0.5f, 1.25f, -2.75f, 3.5f)}, "noise");
  ExpectSame(answers.at("p2"), {R_Noise4(100.98f, -7, 0.01f, 255.5f)}, "noise");

  struct wave_t {
    const char* id;
    wavedesc_t wave;
    float time;
  };
  // The same numbers as in the oracle's lines above, to be changed on both sides together; the
  // lines give the function by number and end with the time. In w6 the position is 0.3 - 2 x 7.125
  // = -13.95, times 1024 about -14284.8, which rounds to -14285 and wraps to entry 51, so a
  // negative frequency is covered.
  const wave_t waves[] = {
      {"w1", {WAVE_SAWTOOTH, 0, 1, 0.00048828125f, 0}, 0}, {"w2", {WAVE_SAWTOOTH, 0, 1, 0.00146484375f, 0}, 0},
      {"w3", {WAVE_SIN, 0.25f, 2, 0.25f, 0}, 0},           {"w4", {WAVE_TRIANGLE, -1, 0.5f, 0.1f, 1.5f}, 2.75f},
      {"w5", {WAVE_SQUARE, 0, 1, 0, 0.5f}, 1.75f},          {"w6", {WAVE_INVERSE_SAWTOOTH, 1, -1, 0.3f, -2}, 7.125f},
  };
  for (const wave_t& w : waves) {
    // R_EvalWave gets no time argument; it takes the time from the batch.
    tess.stageTime = w.time;
    ExpectSame(answers.at(w.id), {R_EvalWave(w.wave)}, w.id);
  }
  EXPECT_EQ(answers.at("w1")[0], 0.0) << "0.5 rounds to 0";
  EXPECT_EQ(answers.at("w2")[0], 2.0 / 1024) << "1.5 rounds to 2";
  // A phase of 0.25 at time 0 gives entry 256, then the amplitude 2 and the base 0.25 are applied.
  EXPECT_EQ(answers.at("w3")[0], tr.sinTable[256] * 2 + 0.25f);
}

// One stage's colour settings together with the state outside the stage that affects them: time,
// fog and portal range. The fixed bytes matter to the two CONST generators.
struct colorcase_t {
  int rgbGen;
  int alphaGen;
  wavedesc_t colorWave;
  wavedesc_t opacityWave;
  uint8_t fixed[4];
  float time;
  int fogAdjust;
  float portalRange;
};

// Writes a case as the oracle reads it. Order and number of the words are the contract between the
// two, and fields a generator does not use are written all the same.
std::string CaseWords(const colorcase_t& c) {
  std::ostringstream out;
  out.precision(9);
  const wavedesc_t* waves[2] = {&c.colorWave, &c.opacityWave};
  out << " colors " << c.rgbGen << ' ' << c.alphaGen;
  for (const wavedesc_t* w : waves) {
    out << ' ' << w->func << ' ' << w->base << ' ' << w->amplitude << ' ' << w->phase << ' ' << w->frequency;
  }
  for (uint8_t b : c.fixed) out << ' ' << static_cast<int>(b);
  out << ' ' << c.time << ' ' << c.fogAdjust << ' ' << c.portalRange;
  return out.str();
}

TEST_F(ShadeTest, EveryColourAndAlphaGeneratorWithFogAdjustment) {
  const wavedesc_t sine = {WAVE_SIN, 0.5f, 0.5f, 0.125f, 0.75f};
  const wavedesc_t noise = {WAVE_NOISE, 0.5f, 0.5f, 0.25f, 2};
  const wavedesc_t square = {WAVE_SQUARE, 0.2f, 0.7f, 0, 1.25f};
  const colorcase_t cases[] = {
      {RGBGEN_IDENTITY, ALPHAGEN_IDENTITY, {}, {}, {}, 0, 0, 1},
      {RGBGEN_IDENTITY_LIGHTING, ALPHAGEN_IDENTITY, {}, {}, {}, 0, 0, 1},
      {RGBGEN_BAD, ALPHAGEN_SKIP, {}, {}, {}, 0, 0, 1},
      {RGBGEN_LIGHTING_DIFFUSE, ALPHAGEN_SKIP, {}, {}, {}, 0, 0, 1},
      {RGBGEN_EXACT_VERTEX, ALPHAGEN_SKIP, {}, {}, {}, 0, 0, 1},
      {RGBGEN_CONST, ALPHAGEN_CONST, {}, {}, {9, 8, 7, 6}, 0, 0, 1},
      {RGBGEN_IDENTITY, ALPHAGEN_CONST, {}, {}, {9, 8, 7, 6}, 0, 0, 1},
      {RGBGEN_VERTEX, ALPHAGEN_VERTEX, {}, {}, {}, 0, 0, 1},
      {RGBGEN_VERTEX, ALPHAGEN_IDENTITY, {}, {}, {}, 0, 0, 1},
      {RGBGEN_ONE_MINUS_VERTEX, ALPHAGEN_ONE_MINUS_VERTEX, {}, {}, {}, 0, 0, 1},
      {RGBGEN_WAVE, ALPHAGEN_WAVE, sine, square, {}, 1.625f, 0, 1},
      {RGBGEN_WAVE, ALPHAGEN_WAVE, noise, sine, {}, 3.3f, 0, 1},
      {RGBGEN_ENTITY, ALPHAGEN_ENTITY, {}, {}, {}, 0, 0, 1},
      {RGBGEN_ONE_MINUS_ENTITY, ALPHAGEN_ONE_MINUS_ENTITY, {}, {}, {}, 0, 0, 1},
      {RGBGEN_IDENTITY, ALPHAGEN_LIGHTING_SPECULAR, {}, {}, {}, 0, 0, 1},
      {RGBGEN_IDENTITY, ALPHAGEN_PORTAL, {}, {}, {}, 0, 0, 150},
      {RGBGEN_EXACT_VERTEX, ALPHAGEN_SKIP, {}, {}, {}, 0, FOGADJ_RGB, 1},
      {RGBGEN_EXACT_VERTEX, ALPHAGEN_SKIP, {}, {}, {}, 0, FOGADJ_ALPHA, 1},
      {RGBGEN_EXACT_VERTEX, ALPHAGEN_SKIP, {}, {}, {}, 0, FOGADJ_RGBA, 1},
  };
  for (const float scale : {1.0f, 0.5f}) {
    rimg.identityLightScale = scale;
    // Follows the scale: 255 for 1, and 127 for 0.5, because the cast cuts 127.5 down.
    rimg.identityLightLevel = static_cast<int>(255 * scale);
    std::vector<std::string> lines;
    // The id is the index of the case, which the second loop uses to find its answer again.
    for (size_t i = 0; i < std::size(cases); i++) lines.push_back("c" + std::to_string(i) + CaseWords(cases[i]));
    const auto answers = Oracle(lines);
    for (size_t i = 0; i < std::size(cases); i++) {
      const colorcase_t& c = cases[i];
      SCOPED_TRACE("scale " + std::to_string(scale) + " " + lines[i]);
      stagerec_t stage{};
      stage.rgbGen = c.rgbGen;
      stage.alphaGen = c.alphaGen;
      stage.colorWave = c.colorWave;
      stage.opacityWave = c.opacityWave;
      memcpy(stage.fixedColor, c.fixed, 4);
      stage.fogColorAdjust = c.fogAdjust;
      // The portal range belongs to the shader and not to the stage, so it is set on the fixture's
      // copy.
      shader.portalFadeRange = c.portalRange;
      tess.stageTime = c.time;
      // The batch is put into a fog only for the cases that adjust colours for it.
      tess.batchFog = c.fogAdjust ? 1 : 0;
      // Clears what the previous case left, so a channel that the generators do not write cannot
      // pass with an old value.
      memset(tess.stageColors, 0, sizeof(tess.stageColors));
      RB_ComputeColors(&stage);
      std::vector<float> got;
      for (int v = 0; v < 4; v++) {
        for (int ch = 0; ch < 4; ch++) got.push_back(tess.stageColors[v][ch]);
      }
      ExpectSame(answers.at("c" + std::to_string(i)), got, "colours");
    }
  }
  // A noise wave is not scaled by the identity light scale; a table wave is.
  rimg.identityLightScale = 0.5f;
  stagerec_t stage{};
  stage.rgbGen = RGBGEN_WAVE;
  stage.alphaGen = ALPHAGEN_SKIP;
  // Phase and frequency 0 hit entry 0 of the square table, which is 1. With base 0 and amplitude 1
  // the colour is then 255 x 1 x 0.5 = 127.5; the tie goes to the even 128, while cutting off
  // would give 127.
  stage.colorWave = {WAVE_SQUARE, 0, 1, 0, 0};
  tess.stageTime = 0;
  RB_ComputeColors(&stage);
  EXPECT_EQ(tess.stageColors[0][0], 128) << "nearest(255 x 0.5) is 128";
}

TEST_F(ShadeTest, FogCoordinatesEyeInsideAndOutside) {
  for (const bool visible : {true, false}) {
    // Set before the oracle runs, because the fog record carries this flag.
    fogVisible = visible;
    const auto answers = Oracle({"f fogcoords"});
    tess.batchFog = 1;
    float out[SHADER_MAX_VERTEXES][2];
    ASSERT_TRUE(RB_FogTexCoords(out));
    std::vector<float> got;
    for (int v = 0; v < 4; v++) got.insert(got.end(), out[v], out[v] + 2);
    ExpectSame(answers.at("f"), got, visible ? "visible side" : "no visible side");
  }
  fogVisible = true;
}

// A coordinate modifier as a plain list of numbers, so that cases can be written on one line. The
// matrix is stored row after row: [0][0], [0][1], [1][0], [1][1].
struct modcase_t {
  int type;
  wavedesc_t wave;
  float matrix[4];
  float translate[2];
  float scale[2];
  float scroll[2];
  float degrees;
};

TEST_F(ShadeTest, EveryCoordinateGeneratorAndModifier) {
  struct tccase_t {
    int tcGen;
    float vectors[6];
    float time;
    std::vector<modcase_t> mods;
  };
  // The two values off the diagonal differ (-0.25 and 1.5), so a transposed matrix would be
  // noticed.
  const modcase_t transform = {TCMOD_TRANSFORM, {}, {0.5f, -0.25f, 1.5f, 2}, {0.125f, -3}, {}, {}, 0};
  const modcase_t turb = {TCMOD_TURB, {WAVE_NONE, 0, 0.0625f, 0.3f, 0.7f}, {}, {}, {}, {}, 0};
  const modcase_t scroll = {TCMOD_SCROLL, {}, {}, {}, {}, {0.35f, -1.2f}, 0};
  const modcase_t scale = {TCMOD_SCALE, {}, {}, {}, {2.5f, -0.5f}, {}, 0};
  const modcase_t stretch = {TCMOD_STRETCH, {WAVE_SIN, 1, 0.25f, 0.1f, 0.5f}, {}, {}, {}, {}, 0};
  const modcase_t rotate = {TCMOD_ROTATE, {}, {}, {}, {}, {}, 33.3f};
  const modcase_t entityScroll = {TCMOD_ENTITY_TRANSLATE, {}, {}, {}, {}, {}, 0};
  const modcase_t none = {TCMOD_NONE, {}, {}, {}, {}, {}, 0};
  // The scroll case uses a large time to test precision after hours of running. The two chains at
  // the end test that modifiers apply in list order, and what a NONE entry means for the ones
  // behind it.
  const tccase_t cases[] = {
      {TEXGEN_IDENTITY, {}, 0, {}},
      {TEXGEN_LIGHTMAP, {}, 0, {}},
      {TEXGEN_TEXTURE, {}, 0, {transform}},
      {TEXGEN_ENVIRONMENT, {}, 0, {}},
      {TEXGEN_FOG, {}, 0, {}},
      {TEXGEN_VECTOR, {0.01f, 0.02f, -0.03f, 0.5f, 0, 0.25f}, 0, {}},
      {TEXGEN_TEXTURE, {}, 1.375f, {turb}},
      {TEXGEN_TEXTURE, {}, 12345.678f, {scroll}},
      {TEXGEN_TEXTURE, {}, 0, {scale}},
      {TEXGEN_TEXTURE, {}, 2.25f, {stretch}},
      {TEXGEN_TEXTURE, {}, 4.75f, {rotate}},
      {TEXGEN_TEXTURE, {}, 6.5f, {entityScroll, scroll, rotate, scale}},
      {TEXGEN_TEXTURE, {}, 6.5f, {scale, none, rotate}},
  };
  // The fog generator needs a fog on the batch; the other generators run with the same setting.
  tess.batchFog = 1;
  std::vector<std::string> lines;
  for (size_t i = 0; i < std::size(cases); i++) {
    const tccase_t& c = cases[i];
    std::ostringstream out;
    out.precision(9);
    out << "tc" << i << " tc " << c.tcGen << Words(c.vectors, 6) << ' ' << c.time << " 0 " << c.mods.size();
    for (const modcase_t& m : c.mods) {
      // Every field is written whatever the type, so each modifier takes the same number of words
      // in the oracle's input.
      out << ' ' << m.type << ' ' << m.wave.func << ' ' << m.wave.base << ' ' << m.wave.amplitude << ' '
          << m.wave.phase << ' ' << m.wave.frequency << Words(m.matrix, 4) << Words(m.translate, 2)
          << Words(m.scale, 2) << Words(m.scroll, 2) << ' ' << m.degrees;
    }
    lines.push_back(out.str());
  }
  const auto answers = Oracle(lines);
  for (size_t i = 0; i < std::size(cases); i++) {
    const tccase_t& c = cases[i];
    SCOPED_TRACE(lines[i]);
    stagerec_t stage{};
    // The stage keeps a pointer to this array, so it has to live until RB_ComputeTexCoords has
    // run. No case may have more than TEXMODS_PER_BUNDLE modifiers.
    texmod_t mods[TEXMODS_PER_BUNDLE] = {};
    for (size_t m = 0; m < c.mods.size(); m++) {
      const modcase_t& from = c.mods[m];
      mods[m].type = from.type;
      mods[m].wave = from.wave;
      mods[m].matrix[0][0] = from.matrix[0];
      mods[m].matrix[0][1] = from.matrix[1];
      mods[m].matrix[1][0] = from.matrix[2];
      mods[m].matrix[1][1] = from.matrix[3];
      memcpy(mods[m].translate, from.translate, sizeof(from.translate));
      memcpy(mods[m].scale, from.scale, sizeof(from.scale));
      memcpy(mods[m].scroll, from.scroll, sizeof(from.scroll));
      mods[m].degreesPerSecond = from.degrees;
    }
    stage.bundle[0].tcGen = c.tcGen;
    memcpy(stage.bundle[0].texGenVectors, c.vectors, sizeof(c.vectors));
    stage.bundle[0].texModCount = static_cast<int>(c.mods.size());
    stage.bundle[0].texModList = mods;
    tess.stageTime = c.time;
    // Bundle 1 never given: its coordinates are left as they were.
    tess.stageTexCoords[1][0][0] = 77;
    RB_ComputeTexCoords(&stage);
    EXPECT_EQ(tess.stageTexCoords[1][0][0], 77.0f);
    std::vector<float> got;
    for (int v = 0; v < 4; v++) got.insert(got.end(), tess.stageTexCoords[0][v], tess.stageTexCoords[0][v] + 2);
    ExpectSame(answers.at("tc" + std::to_string(i)), got, "coordinates");
  }
  // The wave functions without a table, and unknown modifiers, are drop errors naming the
  // shader.
  stagerec_t stage{};
  texmod_t bad = {};
  bad.type = 8;
  stage.bundle[0].tcGen = TEXGEN_TEXTURE;
  stage.bundle[0].texModCount = 1;
  stage.bundle[0].texModList = &bad;
  EXPECT_EQ(ErrorLevel([&] { RB_ComputeTexCoords(&stage); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "ERROR: unknown texmod '8' in shader '<default>'\n");
  // Stretch looks its wave up in a table, and noise has none; the 6 in the message is the number
  // of WAVE_NOISE.
  bad.type = TCMOD_STRETCH;
  bad.wave.func = WAVE_NOISE;
  EXPECT_EQ(ErrorLevel([&] { RB_ComputeTexCoords(&stage); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "TableForFunc called with invalid function '6' in shader '<default>'\n");
  // Noise is refused for alpha, although the same function is accepted as a colour wave in the
  // generator test above.
  stage.alphaGen = ALPHAGEN_WAVE;
  stage.opacityWave.func = WAVE_NOISE;
  EXPECT_EQ(ErrorLevel([&] { RB_ComputeColors(&stage); }), ERRC_DROP);
}

// Deformations, worked by hand from their formulas.
TEST_F(ShadeTest, DeformationsMoveVertexesAsWritten) {
  struct row_t {
    deform_t deform;
    float time;
    int sceneTime;
    float expected[4][3];  // positions afterwards
  };
  // Wave with frequency 0: one scale for all, sin table at nearest(0.25 x 1024) = 256 -> 1.
  deform_t flat{};
  flat.deformation = DEFORMV_WAVE;
  flat.deformWave = {WAVE_SIN, 1, 2, 0.25f, 0};
  // Move: square at phase 0 is 1: offset = direction x (1 x 3 + 1).
  deform_t move{};
  move.deformation = DEFORMV_MOVE;
  move.moveDirection[2] = 2;
  move.deformWave = {WAVE_SQUARE, 1, 3, 0, 1};
  // Bulge: index = truncate((s x 0 + 0) x 162.97) = 0, sin 0 = 0: no motion at time 0.
  deform_t bulge{};
  bulge.deformation = DEFORMV_BULGE;
  bulge.bulgeAmplitude = 5;
  bulge.bulgeRate = 1;
  const float scaleFlat = tr.sinTable[256] * 2 + 1;
  const row_t rows[] = {
      {flat, 0, 0, {}},
      {move, 0, 0, {}},
      {bulge, 0, 0, {}},
  };
  // The row number selects the expected motion: row 0 moves along the normal, row 1 along z by 2 x
  // (1 x 3 + 1) = 8, and row 2 stays put. In row 0 vertex 1, with normal (0.6, 0.8, 0), goes from
  // (0, 32, 0) to about (1.8, 34.4, 0).
  for (size_t r = 0; r < std::size(rows); r++) {
    const row_t& row = rows[r];
    Fill();
    shader.deformCount = 1;
    shader.deforms[0] = row.deform;
    tess.stageTime = row.time;
    backEnd.scene.time = row.sceneTime;
    RB_DeformGeometry();
    for (int v = 0; v < 4; v++) {
      for (int c = 0; c < 3; c++) {
        float expected = vertexes[v].xyz[c];
        if (r == 0) expected += vertexes[v].normal[c] * scaleFlat;
        if (r == 1 && c == 2) expected += 2 * (1 * 3 + 1.0f);
        EXPECT_EQ(tess.xyz[v][c], expected) << "row " << r << " vertex " << v;
      }
    }
  }

  // Wave with a frequency: each vertex at its own phase, spread by its coordinates.
  Fill();
  shader.deforms[0] = deform_t{};
  shader.deforms[0].deformation = DEFORMV_WAVE;
  shader.deforms[0].deformSpread = 1.0f / 64;
  shader.deforms[0].deformWave = {WAVE_TRIANGLE, 0, 4, 0.1f, 0.5f};
  tess.stageTime = 1.5f;
  RB_DeformGeometry();
  for (int v = 0; v < 4; v++) {
    const float* p = vertexes[v].xyz;
    // For vertex 1 the spread is 32/64 = 0.5. The position (0.1 + 0.5 + 0.75) x 1024 = 1382.4
    // rounds to 1382 and wraps to 358, where the triangle is 1 - 102/256, about 0.60. Times 4 that
    // is 2.41, and the normal's 0.8 moves y by about 1.93.
    const float offset = (p[0] + p[1] + p[2]) * (1.0f / 64);
    const float scale = tr.triangleTable[lrintf((0.1f + offset + 1.5f * 0.5f) * 1024) & 1023] * 4 + 0;
    EXPECT_EQ(tess.xyz[v][1], p[1] + vertexes[v].normal[1] * scale) << v;
  }

  // A text sign: one quad a character, spaces skipped, stopped at 32 characters with no
  // terminator.
  Fill();
  shader.deforms[0] = deform_t{};
  shader.deforms[0].deformation = DEFORMV_TEXT0 + 2;
  memset(backEnd.scene.textLines[2], 'A', SCENE_TEXT_CHARS);
  backEnd.scene.textLines[2][3] = ' ';
  RB_DeformGeometry();
  // 32 characters less the one space leave 31 quads of 4 vertices and 6 indexes, 124 and 186 in
  // all.
  EXPECT_EQ(tess.vertexTotal, 31 * 4);
  EXPECT_EQ(tess.indexTotal, 31 * 6);
  // The character set is a grid of 16 by 16: the low four bits give the column and the high bits
  // the row. 'A' is 65, so column 1 and row 4, or 0.0625 and 0.25.
  EXPECT_EQ(tess.texCoords[0][0][0], ('A' & 15) / 16.0f);
  EXPECT_EQ(tess.texCoords[0][0][1], ('A' >> 4) / 16.0f);
  tess.indexTotal = 0;

  // Autosprite: each group of four turns to the viewer; a batch of 6 warns and still makes
  // one quad of each group of four read.
  Fill();
  shader.deforms[0] = deform_t{};
  shader.deforms[0].deformation = DEFORMV_AUTOSPRITE;
  // The sprites are turned for the world entity here, in place of the fixture's own entity.
  backEnd.currentEntity = &tr.worldEntity;
  Math_AxisIdentity(backEnd.view.orient.axis);
  // Neither count fits whole quads: 6 is not a multiple of 4, nor 9 of 6. Groups start at vertices
  // 0 and 4, so two quads come out, with 8 vertices and 12 indexes.
  tess.vertexTotal = 6;
  tess.indexTotal = 9;
  host.ClearPrinted();
  RB_DeformGeometry();
  // Both warnings are expected, vertices first; they end without a line break and so run together
  // in the collected text.
  EXPECT_EQ(host.Printed(RPRINT_WARNING),
            "Autosprite shader <default> had odd vertex countAutosprite shader <default> had odd index count");
  EXPECT_EQ(tess.vertexTotal, 8);
  EXPECT_EQ(tess.indexTotal, 12);
  EXPECT_EQ(tess.normal[0][0], -1.0f) << "quads face back along the view's forward axis";
  tess.indexTotal = 0;
}

}  // namespace
