// The shader script parser: a shader's braced body with its general keywords and stages,
// filling the working shader and stages. Script text comes from archives, so every token
// is bounded by the tokenizer, every count by its table, and bad input only warns (or
// fails the shader, which then stays registered as defaulted).
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/lib/parse.h"
#include "common/lib/text.h"
#include "renderer/r_local.h"

namespace {

// Buffer size for the rest of a tcMod line, terminator included.
constexpr int TCMOD_TEXT_CHARS = 1024;

const char* ShaderName() { return r_workShader.name; }

void Warn(const char* format, ...) PRINTF_LIKE(1, 2);
// Formats into a bounded buffer, cutting longer text, and hands the result on as an argument of
// "%s", so percent signs that came from a script are not read as a format again.
void Warn(const char* format, ...) {
  char text[1024 + 256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ri.printMessage(RPRINT_WARNING, "%s", text);
}

// Script words match without regard to case, so "skyParms" and "skyparms" are the same keyword.
bool Is(const char* token, const char* word) { return !Y_CompareNoCase(token, word); }
bool StartsWith(const char* token, const char* prefix) {
  return !Y_CompareNoCaseN(token, prefix, static_cast<int>(strlen(prefix)));
}

// A parameter: the next token on this line, empty when the line ends.
const char* Parameter(const char** cursor) { return Com_ReadToken(cursor, false); }
// Unlike Parameter, this crosses line ends, so it is used where a new keyword or a brace may
// follow.
const char* Keyword(const char** cursor) { return Com_ReadTokenAnyLine(cursor); }

// atof gives 0 for text that is not a number and for an empty token. Callers that must tell a
// missing value from a real 0 test the token first.
float Number(const char* token) { return static_cast<float>(atof(token)); }

// The low 8 bits of a value truncated toward zero, also for values past any integer.
uint8_t LowByteTruncated(float value) {
  // Infinity and NaN have no remainder to take, so they become 0 before the arithmetic.
  if (!std::isfinite(value)) {
    return 0;
  }
  // Works in double because converting an out-of-range float straight to an integer is undefined.
  // 382.5 truncates to 382 and gives 126; -127.5 truncates to -127 and gives 129 after 256 is
  // added.
  double wrapped = std::fmod(std::trunc(static_cast<double>(value)), 256.0);
  if (wrapped < 0) {
    wrapped += 256.0;
  }
  return static_cast<uint8_t>(wrapped);
}

// Expects the parentheses as tokens of their own, all on one line: "( 1 0 0 )". On failure the
// elements read so far stay in out and the rest keep their old values, so callers that go on
// regardless need sensible values there beforehand.
bool ParseVector(const char** cursor, int count, float* out) {
  if (strcmp(Parameter(cursor), "(")) {
    Warn("WARNING: missing parenthesis in shader '%s'\n", ShaderName());
    return false;
  }
  for (int i = 0; i < count; i++) {
    const char* token = Parameter(cursor);
    if (!token[0]) {
      Warn("WARNING: missing vector element in shader '%s'\n", ShaderName());
      return false;
    }
    out[i] = Number(token);
  }
  if (strcmp(Parameter(cursor), ")")) {
    Warn("WARNING: missing parenthesis in shader '%s'\n", ShaderName());
    return false;
  }
  return true;
}

// An unknown name still yields a usable wave, the sine, so a misspelling does not fail the shader.
int WaveFuncByName(const char* name) {
  static const struct {
    const char* name;
    int func;
  } names[] = {{"sin", WAVE_SIN},           {"square", WAVE_SQUARE},
               {"triangle", WAVE_TRIANGLE}, {"sawtooth", WAVE_SAWTOOTH},
               {"inversesawtooth", WAVE_INVERSE_SAWTOOTH}, {"noise", WAVE_NOISE}};
  for (const auto& entry : names) {
    if (Is(name, entry.name)) {
      return entry.func;
    }
  }
  Warn("WARNING: invalid genfunc name '%s' in shader '%s'\n", name, ShaderName());
  return WAVE_SIN;
}

// Reads function, base, amplitude, phase and frequency in that order. If the line ends early, the
// fields already read stay set and the others keep their values. Nothing is returned, so callers
// select their wave kind either way.
void ParseWave(const char** cursor, wavedesc_t* wave) {
  const char* token = Parameter(cursor);
  if (!token[0]) {
    Warn("WARNING: missing waveform parm in shader '%s'\n", ShaderName());
    return;
  }
  wave->func = WaveFuncByName(token);
  float* fields[4] = {&wave->base, &wave->amplitude, &wave->phase, &wave->frequency};
  for (float* field : fields) {
    token = Parameter(cursor);
    if (!token[0]) {
      Warn("WARNING: missing waveform parm in shader '%s'\n", ShaderName());
      return;
    }
    *field = Number(token);
  }
}

// Source and destination factors need separate tables: the same name maps to bits in different
// fields, and some names belong to one side, such as GL_DST_COLOR here and GL_SRC_COLOR in
// DstBlendBits.
uint32_t SrcBlendBits(const char* name) {
  static const struct {
    const char* name;
    uint32_t bits;
  } names[] = {{"GL_ONE", GLSTATE_SRC_ONE},
               {"GL_ZERO", GLSTATE_SRC_ZERO},
               {"GL_DST_COLOR", GLSTATE_SRC_DST_COLOR},
               {"GL_ONE_MINUS_DST_COLOR", GLSTATE_SRC_ONE_MINUS_DST_COLOR},
               {"GL_SRC_ALPHA", GLSTATE_SRC_SRC_ALPHA},
               {"GL_ONE_MINUS_SRC_ALPHA", GLSTATE_SRC_ONE_MINUS_SRC_ALPHA},
               {"GL_DST_ALPHA", GLSTATE_SRC_DST_ALPHA},
               {"GL_ONE_MINUS_DST_ALPHA", GLSTATE_SRC_ONE_MINUS_DST_ALPHA},
               {"GL_SRC_ALPHA_SATURATE", GLSTATE_SRC_ALPHA_SATURATE}};
  for (const auto& entry : names) {
    if (Is(name, entry.name)) {
      return entry.bits;
    }
  }
  Warn("WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name, ShaderName());
  return GLSTATE_SRC_ONE;
}

// Falls back to GL_ONE like SrcBlendBits, but with the destination bits, so the result can be
// combined with a source factor.
uint32_t DstBlendBits(const char* name) {
  static const struct {
    const char* name;
    uint32_t bits;
  } names[] = {{"GL_ONE", GLSTATE_DST_ONE},
               {"GL_ZERO", GLSTATE_DST_ZERO},
               {"GL_SRC_ALPHA", GLSTATE_DST_SRC_ALPHA},
               {"GL_ONE_MINUS_SRC_ALPHA", GLSTATE_DST_ONE_MINUS_SRC_ALPHA},
               {"GL_DST_ALPHA", GLSTATE_DST_DST_ALPHA},
               {"GL_ONE_MINUS_DST_ALPHA", GLSTATE_DST_ONE_MINUS_DST_ALPHA},
               {"GL_SRC_COLOR", GLSTATE_DST_SRC_COLOR},
               {"GL_ONE_MINUS_SRC_COLOR", GLSTATE_DST_ONE_MINUS_SRC_COLOR}};
  for (const auto& entry : names) {
    if (Is(name, entry.name)) {
      return entry.bits;
    }
  }
  Warn("WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name, ShaderName());
  return GLSTATE_DST_ONE;
}

// Reads the numbers into the fields in turn; false at the first one missing.
bool ReadNumbers(const char** cursor, float* const* fields, int count) {
  for (int i = 0; i < count; i++) {
    const char* token = Parameter(cursor);
    if (!token[0]) {
      return false;
    }
    *fields[i] = Number(token);
  }
  return true;
}

// Works on the joined text of one line with its own cursor, so it cannot read into the next line
// of the script. The type is stored last in each kind: a line that lacks a number returns with the
// slot still TCMOD_NONE.
void ParseTcMod(const char* text, stagerec_t* stage) {
  texbundle_t& bundle = stage->bundle[0];
  // The caller's stage must come with a list of at least TEXMODS_PER_BUNDLE entries, because the
  // parser allocates none. A fifth tcMod is raised through R_Error, not merely warned about, as
  // there is no slot left to write.
  if (bundle.texModCount >= TEXMODS_PER_BUNDLE || !bundle.texModList) {
    R_Error(ERRC_DROP, "ERROR: too many tcMod stages in shader '%s'\n", ShaderName());
  }
  // The slot is taken and counted first: a kind that fails leaves a slot that ends the list.
  texmod_t* mod = &bundle.texModList[bundle.texModCount++];
  *mod = texmod_t{};
  const char* cursor = text;
  char kind[MAX_TOKEN_CHARS];
  Y_strncpyz(kind, Parameter(&cursor), sizeof(kind));

  if (Is(kind, "turb")) {
    const char* token = Parameter(&cursor);
    if (!token[0]) {
      Warn("WARNING: missing tcMod turb parms in shader '%s'\n", ShaderName());
      return;
    }
    // turb takes four numbers and no wave name, so func keeps the zero from the reset, whereas
    // stretch begins with a name.
    mod->wave.base = Number(token);
    float* rest[3] = {&mod->wave.amplitude, &mod->wave.phase, &mod->wave.frequency};
    if (!ReadNumbers(&cursor, rest, 3)) {
      Warn("WARNING: missing tcMod turb in shader '%s'\n", ShaderName());
      return;
    }
    mod->type = TCMOD_TURB;
  } else if (Is(kind, "scale")) {
    float* fields[2] = {&mod->scale[0], &mod->scale[1]};
    if (!ReadNumbers(&cursor, fields, 2)) {
      Warn("WARNING: missing scale parms in shader '%s'\n", ShaderName());
      return;
    }
    mod->type = TCMOD_SCALE;
  } else if (Is(kind, "scroll")) {
    float* fields[2] = {&mod->scroll[0], &mod->scroll[1]};
    if (!ReadNumbers(&cursor, fields, 2)) {
      Warn("WARNING: missing scale scroll parms in shader '%s'\n", ShaderName());
      return;
    }
    mod->type = TCMOD_SCROLL;
  } else if (Is(kind, "stretch")) {
    const char* token = Parameter(&cursor);
    if (!token[0]) {
      Warn("WARNING: missing stretch parms in shader '%s'\n", ShaderName());
      return;
    }
    mod->wave.func = WaveFuncByName(token);
    float* rest[4] = {&mod->wave.base, &mod->wave.amplitude, &mod->wave.phase, &mod->wave.frequency};
    if (!ReadNumbers(&cursor, rest, 4)) {
      Warn("WARNING: missing stretch parms in shader '%s'\n", ShaderName());
      return;
    }
    mod->type = TCMOD_STRETCH;
  } else if (Is(kind, "transform")) {
    // The order in the script is the matrix row by row, then the translation.
    float* fields[6] = {&mod->matrix[0][0], &mod->matrix[0][1], &mod->matrix[1][0],
                        &mod->matrix[1][1], &mod->translate[0], &mod->translate[1]};
    if (!ReadNumbers(&cursor, fields, 6)) {
      Warn("WARNING: missing transform parms in shader '%s'\n", ShaderName());
      return;
    }
    mod->type = TCMOD_TRANSFORM;
  } else if (Is(kind, "rotate")) {
    float* fields[1] = {&mod->degreesPerSecond};
    if (!ReadNumbers(&cursor, fields, 1)) {
      Warn("WARNING: missing tcMod rotate parms in shader '%s'\n", ShaderName());
      return;
    }
    mod->type = TCMOD_ROTATE;
  } else if (Is(kind, "entityTranslate")) {
    mod->type = TCMOD_ENTITY_TRANSLATE;
  } else {
    Warn("WARNING: unknown tcMod '%s' in shader '%s'\n", kind, ShaderName());
  }
}

void ParseDeform(const char** cursor) {
  char kind[MAX_TOKEN_CHARS];
  Y_strncpyz(kind, Parameter(cursor), sizeof(kind));
  if (!kind[0]) {
    Warn("WARNING: missing deform parm in shader '%s'\n", ShaderName());
    return;
  }
  // A deformation beyond the limit is dropped with a warning and the shader goes on. The rest of
  // its line stays unread, so the next token is taken as a general keyword.
  if (r_workShader.deformCount >= MAX_SHADER_DEFORMS) {
    Warn("WARNING: MAX_SHADER_DEFORMS in '%s'\n", ShaderName());
    return;
  }
  // The slot is counted before the kind is known. A line that fails afterwards leaves a slot with
  // DEFORMV_NONE, and that slot still uses up one of the three places.
  deform_t* deform = &r_workShader.deforms[r_workShader.deformCount++];
  *deform = deform_t{};

  if (Is(kind, "projectionShadow")) {
    deform->deformation = DEFORMV_PROJECTION_SHADOW;
  } else if (Is(kind, "autosprite")) {
    deform->deformation = DEFORMV_AUTOSPRITE;
  } else if (Is(kind, "autosprite2")) {
    deform->deformation = DEFORMV_AUTOSPRITE2;
  } else if (StartsWith(kind, "text")) {
    // Takes the digit after "text": "text3" gives DEFORMV_TEXT0 + 3. Plain "text" has the
    // terminator at that place and "text9" is out of range, so both give 0.
    const int n = kind[4] >= '0' && kind[4] <= '7' ? kind[4] - '0' : 0;
    deform->deformation = DEFORMV_TEXT0 + n;
  } else if (Is(kind, "bulge")) {
    float* fields[3] = {&deform->bulgeTexScale, &deform->bulgeAmplitude, &deform->bulgeRate};
    if (!ReadNumbers(cursor, fields, 3)) {
      Warn("WARNING: missing deformVertexes bulge parm in shader '%s'\n", ShaderName());
      return;
    }
    deform->deformation = DEFORMV_BULGE;
  } else if (Is(kind, "wave")) {
    const char* token = Parameter(cursor);
    if (!token[0]) {
      Warn("WARNING: missing deformVertexes parm in shader '%s'\n", ShaderName());
      return;
    }
    // The script gives a divisor and the record keeps its reciprocal: 100 becomes a spread of
    // 0.01. Zero cannot be inverted and gets the fixed spread 100 with a warning.
    const float div = Number(token);
    if (div == 0.0f) {
      Warn("WARNING: illegal div value of 0 in deformVertexes command for shader '%s'\n", ShaderName());
      deform->deformSpread = 100.0f;
    } else {
      deform->deformSpread = 1.0f / div;
    }
    ParseWave(cursor, &deform->deformWave);
    deform->deformation = DEFORMV_WAVE;
  } else if (Is(kind, "normal")) {
    // This kind sets just two fields of the wave; function, base and phase stay 0 from the reset.
    float* fields[2] = {&deform->deformWave.amplitude, &deform->deformWave.frequency};
    if (!ReadNumbers(cursor, fields, 2)) {
      Warn("WARNING: missing deformVertexes parm in shader '%s'\n", ShaderName());
      return;
    }
    deform->deformation = DEFORMV_NORMAL;
  } else if (Is(kind, "move")) {
    float* fields[3] = {&deform->moveDirection[0], &deform->moveDirection[1], &deform->moveDirection[2]};
    if (!ReadNumbers(cursor, fields, 3)) {
      Warn("WARNING: missing deformVertexes parm in shader '%s'\n", ShaderName());
      return;
    }
    // The direction must be complete, but a short wave after it does not undo the move: the kind
    // is set whatever ParseWave managed to read.
    ParseWave(cursor, &deform->deformWave);
    deform->deformation = DEFORMV_MOVE;
  } else {
    Warn("WARNING: unknown deformVertexes subtype '%s' found in shader '%s'\n", kind, ShaderName());
  }
}

// Builds six names from one base, so "env/a" asks for "env/a_rt.tga", "env/a_bk.tga" and so on.
// The suffix order fixes which side each array index means. A side that cannot be found gets the
// default image.
void LoadSkyBox(const char* baseName, int wrap, imagerec_t** images) {
  static const char* const suffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
  for (int i = 0; i < 6; i++) {
    char path[MAX_YPATH];
    Com_sprintf(path, sizeof(path), "%s_%s.tga", baseName, suffixes[i]);
    images[i] = R_FindImageFile(path, 1, 1, wrap);
    if (!images[i]) {
      images[i] = rimg.defaultImage;
    }
  }
}

// Takes far box, cloud height and near box, in that order, where "-" means no box. isSky is set at
// the very end, so a line that stops early leaves the shader an ordinary one, even though images
// or the cloud height may already be stored.
void ParseSkyParms(const char** cursor) {
  skybox_t& sky = r_workShader.sky;
  char name[MAX_TOKEN_CHARS];
  Y_strncpyz(name, Parameter(cursor), sizeof(name));
  if (!name[0]) {
    Warn("WARNING: 'skyParms' missing parameter in shader '%s'\n", ShaderName());
    return;
  }
  if (strcmp(name, "-")) {
    LoadSkyBox(name, GL_CLAMP_TO_EDGE, sky.farBoxImages);
  }
  const char* token = Parameter(cursor);
  if (!token[0]) {
    Warn("WARNING: 'skyParms' missing parameter in shader '%s'\n", ShaderName());
    return;
  }
  float height = Number(token);
  // Zero, whether written as such or produced by text that is not a number, selects the default
  // height of 512.
  if (height == 0.0f) {
    height = 512.0f;
  }
  sky.cloudLayerHeight = height;
  // Must come after the zero check, so that the cloud coordinates are built from the same height
  // that the record keeps.
  R_BuildCloudTexCoords(height);
  Y_strncpyz(name, Parameter(cursor), sizeof(name));
  if (!name[0]) {
    Warn("WARNING: 'skyParms' missing parameter in shader '%s'\n", ShaderName());
    return;
  }
  if (strcmp(name, "-")) {
    LoadSkyBox(name, GL_REPEAT, sky.nearBoxImages);
  }
  r_workShader.isSky = 1;
}

// Accepts a name or a bare number: "sort 5" equals "seeThrough". A word that is neither reads as
// 0, which is SS_BAD, and R_FinishShader then picks the sort as if none had been given.
void ParseSort(const char** cursor) {
  const char* token = Parameter(cursor);
  if (!token[0]) {
    Warn("WARNING: missing sort parameter in shader '%s'\n", ShaderName());
    return;
  }
  static const struct {
    const char* name;
    float sort;
  } names[] = {{"portal", SS_PORTAL}, {"sky", SS_SKY},           {"opaque", SS_OPAQUE},
               {"decal", SS_DECAL},   {"seeThrough", SS_SEETHROUGH}, {"banner", SS_BANNER},
               {"additive", SS_ADDITIVE}, {"nearest", SS_NEAREST}, {"underwater", SS_UNDERWATER}};
  for (const auto& entry : names) {
    if (Is(token, entry.name)) {
      r_workShader.sort = entry.sort;
      return;
    }
  }
  r_workShader.sort = Number(token);
}

// A row's bits are merged into the working shader by ParseSurfaceParm: surfaceFlags and contents
// go to separate words, and a 0 adds nothing there.
struct surfaceparm_t {
  const char* name;
  int32_t clearSolid;
  int32_t surfaceFlags;
  uint32_t contents;
};

const surfaceparm_t surfaceParms[] = {
    {"water", 1, 0, 0x20},          {"slime", 1, 0, 0x10},
    {"lava", 1, 0, 0x8},            {"playerclip", 1, 0, 0x10000},
    {"monsterclip", 1, 0, 0x20000}, {"nodrop", 1, 0, 0x80000000u},
    {"nonsolid", 1, 0x4000, 0},     {"origin", 1, 0, 0x1000000},
    {"trans", 0, 0, 0x20000000},    {"detail", 0, 0, 0x8000000},
    {"structural", 0, 0, 0x10000000}, {"areaportal", 1, 0, 0x8000},
    {"clusterportal", 1, 0, 0x100000}, {"donotenter", 1, 0, 0x200000},
    {"fog", 1, 0, 0x40},            {"sky", 0, 0x4, 0},
    {"lightfilter", 0, 0x8000, 0},  {"alphashadow", 0, 0x10000, 0},
    {"hint", 0, 0x100, 0},          {"slick", 0, 0x2, 0},
    {"noimpact", 0, 0x10, 0},       {"nomarks", 0, 0x20, 0},
    {"ladder", 0, 0x8, 0},          {"nodamage", 0, 0x1, 0},
    {"metalsteps", 0, 0x1000, 0},   {"flesh", 0, 0x40, 0},
    {"nosteps", 0, 0x2000, 0},      {"nodraw", 0, 0x80, 0},
    {"pointlight", 0, 0x800, 0},    {"nolightmap", 0, 0x400, 0},
    {"nodlight", 0, 0x20000, 0},    {"dust", 0, 0x40000, 0},
};
static_assert(sizeof(surfaceParms) / sizeof(surfaceParms[0]) == 32, "the surface parameter table has 32 rows");

// Bits accumulate over several surfaceParm lines and are not cleared by a later one. A name that
// is not in the table is passed over without a warning.
void ParseSurfaceParm(const char** cursor) {
  const char* token = Parameter(cursor);
  for (const surfaceparm_t& row : surfaceParms) {
    if (Is(token, row.name)) {
      r_workShader.surfaceFlags |= row.surfaceFlags;
      // The OR is done unsigned because the row for "nodrop" uses the top bit, 0x80000000, which
      // does not fit a positive int32_t.
      r_workShader.contentFlags = static_cast<int32_t>(static_cast<uint32_t>(r_workShader.contentFlags) | row.contents);
      return;
    }
  }
}

// Reads red, green, blue, intensity, azimuth and elevation; numbers missing at the end of the line
// count as 0. The result goes to the registry, not to the working shader, so the sun line parsed
// last is the one that counts.
void ParseSun(const char** cursor) {
  float values[6];
  for (float& value : values) {
    value = Number(Parameter(cursor));
  }
  vec3f_t color = {values[0], values[1], values[2]};
  // Normalizing keeps the hue and drops the brightness, which the fourth number then supplies:
  // colour (2, 0, 0) with intensity 100 gives (100, 0, 0).
  Math_NormalizeVector(color);
  for (int i = 0; i < 3; i++) {
    rsh.sunColor[i] = color[i] * values[3];
  }
  // Degrees become radians, then a unit vector with z up. Azimuth 90 and elevation 0 give about
  // (0, 1, 0); elevation 90 gives about (0, 0, 1) whatever the azimuth.
  const float azimuth = values[4] / 180.0f * 3.1415927f;
  const float elevation = values[5] / 180.0f * 3.1415927f;
  rsh.sunDirection[0] = std::cos(azimuth) * std::cos(elevation);
  rsh.sunDirection[1] = std::sin(azimuth) * std::cos(elevation);
  rsh.sunDirection[2] = std::sin(elevation);
}

// Loads the image of a map or clampmap line; false (with the warning) when it is missing.
bool LoadStageImage(const char* name, int wrap, imagerec_t** out) {
  *out = R_FindImageFile(name, !r_workShader.noMipMaps, !r_workShader.noPicMip, wrap);
  // The load uses the mipmap flags as they stand now, so nomipmaps and nopicmip must appear in the
  // script before the stages they are meant to affect.
  if (!*out) {
    Warn("WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name, ShaderName());
    return false;
  }
  return true;
}

// Fills the stage's colour source. A missing or unknown word just warns and leaves rgbGen as it
// was; if it is still RGBGEN_BAD at the stage's end, ParseStage chooses one from the blend.
void ParseRgbGen(const char** cursor, stagerec_t* stage) {
  char kind[MAX_TOKEN_CHARS];
  Y_strncpyz(kind, Parameter(cursor), sizeof(kind));
  if (!kind[0]) {
    Warn("WARNING: missing parameters for rgbGen in shader '%s'\n", ShaderName());
    return;
  }
  static const struct {
    const char* name;
    int gen;
  } plain[] = {{"identity", RGBGEN_IDENTITY},         {"identityLighting", RGBGEN_IDENTITY_LIGHTING},
               {"entity", RGBGEN_ENTITY},             {"oneMinusEntity", RGBGEN_ONE_MINUS_ENTITY},
               {"vertex", RGBGEN_VERTEX},             {"exactVertex", RGBGEN_EXACT_VERTEX},
               {"lightingDiffuse", RGBGEN_LIGHTING_DIFFUSE}, {"oneMinusVertex", RGBGEN_ONE_MINUS_VERTEX}};
  if (Is(kind, "wave")) {
    ParseWave(cursor, &stage->colorWave);
    stage->rgbGen = RGBGEN_WAVE;
    return;
  }
  if (Is(kind, "const")) {
    // Components a malformed vector leaves unread are 0.
    float color[3] = {0, 0, 0};
    ParseVector(cursor, 3, color);
    for (int i = 0; i < 3; i++) {
      // Maps 0..1 to a byte by truncation: 0.5 gives 127.5 and so 127. Values outside that range
      // wrap instead of clamping: 1.5 gives 382 and so 126.
      stage->fixedColor[i] = LowByteTruncated(255.0f * color[i]);
    }
    stage->rgbGen = RGBGEN_CONST;
    return;
  }
  for (const auto& entry : plain) {
    if (Is(kind, entry.name)) {
      stage->rgbGen = entry.gen;
      // Vertex colour brings vertex alpha with it unless another alpha source is already set. The
      // order of lines matters: a later "alphaGen identity" holds, while an earlier one looks the
      // same as the default and is replaced.
      if (entry.gen == RGBGEN_VERTEX && stage->alphaGen == ALPHAGEN_IDENTITY) {
        stage->alphaGen = ALPHAGEN_VERTEX;
      }
      return;
    }
  }
  Warn("WARNING: unknown rgbGen parameter '%s' in shader '%s'\n", kind, ShaderName());
}

// The counterpart of ParseRgbGen for alpha. Both write into fixedColor, this one the fourth byte
// and that one the first three, so a constant colour and a constant alpha can be given in either
// order.
void ParseAlphaGen(const char** cursor, stagerec_t* stage) {
  char kind[MAX_TOKEN_CHARS];
  Y_strncpyz(kind, Parameter(cursor), sizeof(kind));
  if (!kind[0]) {
    Warn("WARNING: missing parameters for alphaGen in shader '%s'\n", ShaderName());
    return;
  }
  static const struct {
    const char* name;
    int gen;
  } plain[] = {{"identity", ALPHAGEN_IDENTITY},       {"entity", ALPHAGEN_ENTITY},
               {"oneMinusEntity", ALPHAGEN_ONE_MINUS_ENTITY}, {"vertex", ALPHAGEN_VERTEX},
               {"lightingSpecular", ALPHAGEN_LIGHTING_SPECULAR}, {"oneMinusVertex", ALPHAGEN_ONE_MINUS_VERTEX}};
  if (Is(kind, "wave")) {
    ParseWave(cursor, &stage->opacityWave);
    stage->alphaGen = ALPHAGEN_WAVE;
    return;
  }
  if (Is(kind, "const")) {
    stage->fixedColor[3] = LowByteTruncated(255.0f * Number(Parameter(cursor)));
    stage->alphaGen = ALPHAGEN_CONST;
    return;
  }
  for (const auto& entry : plain) {
    if (Is(kind, entry.name)) {
      stage->alphaGen = entry.gen;
      return;
    }
  }
  // Handled outside the table because it takes a range, which is kept per shader and not per
  // stage: a second portal stage overwrites the first one's range.
  if (Is(kind, "portal")) {
    stage->alphaGen = ALPHAGEN_PORTAL;
    const char* token = Parameter(cursor);
    if (!token[0]) {
      r_workShader.portalFadeRange = 256.0f;
      Warn("WARNING: missing range parameter for alphaGen portal in shader '%s', defaulting to 256\n",
           ShaderName());
    } else {
      r_workShader.portalFadeRange = Number(token);
    }
    return;
  }
  Warn("WARNING: unknown alphaGen parameter '%s' in shader '%s'\n", kind, ShaderName());
}

// Sets the coordinate source of the first bundle. If it stays TEXGEN_BAD, R_FinishShader chooses
// lightmap or texture coordinates according to the image.
void ParseTcGen(const char** cursor, stagerec_t* stage) {
  texbundle_t& bundle = stage->bundle[0];
  const char* token = Parameter(cursor);
  if (!token[0]) {
    Warn("WARNING: missing texgen parm in shader '%s'\n", ShaderName());
  } else if (Is(token, "environment")) {
    bundle.tcGen = TEXGEN_ENVIRONMENT;
  } else if (Is(token, "lightmap")) {
    bundle.tcGen = TEXGEN_LIGHTMAP;
  } else if (Is(token, "texture") || Is(token, "base")) {
    bundle.tcGen = TEXGEN_TEXTURE;
  } else if (Is(token, "vector")) {
    ParseVector(cursor, 3, bundle.texGenVectors[0]);
    ParseVector(cursor, 3, bundle.texGenVectors[1]);
    bundle.tcGen = TEXGEN_VECTOR;
  } else {
    Warn("WARNING: unknown texgen parm in shader '%s'\n", ShaderName());
  }
}

// Joins the rest of the line, each token followed by one space, into at most 1023
// characters; tokens that would not fit are read and dropped.
void JoinRestOfLine(const char** cursor, char* out, int size) {
  int used = 0;
  out[0] = '\0';
  for (;;) {
    const char* token = Parameter(cursor);
    if (!token[0]) {
      return;
    }
    const int length = static_cast<int>(strlen(token));
    // Counts the space to be added and leaves a place for the terminator. With size 1024 and an
    // empty buffer, a token of 1022 characters fits and one of 1023 does not. Reading goes on
    // after a drop, so a shorter token further along may still be kept.
    if (used + length + 1 >= size) {
      continue;
    }
    memcpy(out + used, token, static_cast<size_t>(length));
    used += length;
    out[used++] = ' ';
    out[used] = '\0';
  }
}

// Reads keywords until the closing brace. The state bits are gathered in locals and joined after
// the loop, because depth write and blending influence each other. False fails the whole shader;
// the caller marks the stage active after success.
bool ParseStage(const char** cursor, stagerec_t* stage) {
  uint32_t depthMaskBits = GLSTATE_DEPTH_WRITE;
  uint32_t blendSrc = 0;
  uint32_t blendDst = 0;
  uint32_t alphaTestBits = 0;
  uint32_t depthFuncBits = 0;
  bool depthMaskGiven = false;

  for (;;) {
    char keyword[MAX_TOKEN_CHARS];
    Y_strncpyz(keyword, Keyword(cursor), sizeof(keyword));
    // The end of the text shows as a null cursor together with an empty token. A null cursor alone
    // is not enough, as the token just read may still need handling.
    if (!*cursor && !keyword[0]) {
      Warn("WARNING: no matching '}' found\n");
      return false;
    }
    if (keyword[0] == '}') {
      break;
    }
    texbundle_t& bundle = stage->bundle[0];
    if (Is(keyword, "map")) {
      const char* token = Parameter(cursor);
      if (!token[0]) {
        Warn("WARNING: missing parameter for 'map' keyword in shader '%s'\n", ShaderName());
        return false;
      }
      if (Is(token, "$whiteimage")) {
        bundle.image[0] = rimg.whiteImage;
      } else if (Is(token, "$lightmap")) {
        bundle.lightmapBundle = 1;
        const int lightmap = r_workShader.lightmapRef;
        // A lightmap kind below 0, or an index the loaded level does not have, falls back to the
        // white image, which leaves a filter stage without effect. The stage still counts as a
        // lightmap stage.
        bundle.image[0] = lightmap >= 0 && lightmap < rshaderLevel.lightmapCount ? rshaderLevel.lightmaps[lightmap]
                                                                                 : rimg.whiteImage;
      } else {
        char name[MAX_TOKEN_CHARS];
        Y_strncpyz(name, token, sizeof(name));
        if (!LoadStageImage(name, GL_REPEAT, &bundle.image[0])) {
          return false;
        }
      }
    } else if (Is(keyword, "clampmap")) {
      const char* token = Parameter(cursor);
      if (!token[0]) {
        Warn("WARNING: missing parameter for 'clampmap' keyword in shader '%s'\n", ShaderName());
        return false;
      }
      char name[MAX_TOKEN_CHARS];
      Y_strncpyz(name, token, sizeof(name));
      if (!LoadStageImage(name, GL_CLAMP, &bundle.image[0])) {
        return false;
      }
    } else if (Is(keyword, "animMap")) {
      const char* token = Parameter(cursor);
      if (!token[0]) {
        Warn("WARNING: missing parameter for 'animMmap' keyword in shader '%s'\n", ShaderName());
        return false;
      }
      bundle.framesPerSecond = Number(token);
      for (;;) {
        char name[MAX_TOKEN_CHARS];
        Y_strncpyz(name, Parameter(cursor), sizeof(name));
        if (!name[0]) {
          break;
        }
        // Names past the eighth are read so that the line is used up, but they are not loaded. The
        // count rises after a successful load, so it matches the filled images.
        if (bundle.frameImageCount < MAX_IMAGE_ANIMATIONS) {
          if (!LoadStageImage(name, GL_REPEAT, &bundle.image[bundle.frameImageCount])) {
            return false;
          }
          bundle.frameImageCount++;
        }
      }
    } else if (Is(keyword, "videoMap")) {
      const char* token = Parameter(cursor);
      if (!token[0]) {
        Warn("WARNING: missing parameter for 'videoMmap' keyword in shader '%s'\n", ShaderName());
        return false;
      }
      bundle.cinematicHandle = ri.cinematicPlay(token, 0, 0, 256, 256, 26);
      // The handle indexes the scratch images, so it must lie inside that table. Otherwise no
      // image is set here, and a stage left without one is switched off by R_FinishShader.
      if (bundle.cinematicHandle >= 0 && bundle.cinematicHandle < SCRATCH_IMAGES) {
        bundle.cinematicBundle = 1;
        bundle.image[0] = rimg.scratchImages[bundle.cinematicHandle];
      }
    } else if (Is(keyword, "alphaFunc")) {
      const char* token = Parameter(cursor);
      if (!token[0]) {
        Warn("WARNING: missing parameter for 'alphaFunc' keyword in shader '%s'\n", ShaderName());
        return false;
      }
      if (Is(token, "GT0")) {
        alphaTestBits = GLSTATE_ALPHA_GT_0;
      } else if (Is(token, "LT128")) {
        alphaTestBits = GLSTATE_ALPHA_LT_HALF;
      } else if (Is(token, "GE128")) {
        alphaTestBits = GLSTATE_ALPHA_GE_HALF;
      } else {
        Warn("WARNING: invalid alphaFunc name '%s' in shader '%s'\n", token, ShaderName());
        // An unknown name also cancels an alpha test set earlier in the stage, unlike depthfunc,
        // where an unknown word leaves the earlier choice.
        alphaTestBits = 0;
      }
    } else if (Is(keyword, "depthfunc")) {
      const char* token = Parameter(cursor);
      if (!token[0]) {
        Warn("WARNING: missing parameter for 'depthfunc' keyword in shader '%s'\n", ShaderName());
        return false;
      }
      if (Is(token, "lequal")) {
        depthFuncBits = 0;
      } else if (Is(token, "equal")) {
        depthFuncBits = GLSTATE_DEPTH_EQUAL;
      } else {
        Warn("WARNING: unknown depthfunc '%s' in shader '%s'\n", token, ShaderName());
      }
    } else if (Is(keyword, "detail")) {
      stage->detailStage = 1;
    } else if (Is(keyword, "blendfunc")) {
      const char* token = Parameter(cursor);
      if (!token[0]) {
        Warn("WARNING: missing parm for blendFunc in shader '%s'\n", ShaderName());
        continue;
      }
      if (Is(token, "add")) {
        blendSrc = GLSTATE_SRC_ONE;
        blendDst = GLSTATE_DST_ONE;
      } else if (Is(token, "filter")) {
        blendSrc = GLSTATE_SRC_DST_COLOR;
        blendDst = GLSTATE_DST_ZERO;
      } else if (Is(token, "blend")) {
        blendSrc = GLSTATE_SRC_SRC_ALPHA;
        blendDst = GLSTATE_DST_ONE_MINUS_SRC_ALPHA;
      } else {
        blendSrc = SrcBlendBits(token);
        token = Parameter(cursor);
        if (!token[0]) {
          Warn("WARNING: missing parm for blendFunc in shader '%s'\n", ShaderName());
          continue;
        }
        blendDst = DstBlendBits(token);
      }
      // Blended stages stop writing depth unless the script asks for it. The flag makes the order
      // irrelevant: a depthwrite before the blendfunc is remembered, and one after it sets the bit
      // again.
      if (!depthMaskGiven) {
        depthMaskBits = 0;
      }
    } else if (Is(keyword, "rgbGen")) {
      ParseRgbGen(cursor, stage);
    } else if (Is(keyword, "alphaGen")) {
      ParseAlphaGen(cursor, stage);
    } else if (Is(keyword, "texgen") || Is(keyword, "tcGen")) {
      ParseTcGen(cursor, stage);
    } else if (Is(keyword, "tcMod")) {
      char text[TCMOD_TEXT_CHARS];
      // The whole line is consumed here, so surplus numbers after a tcMod are not mistaken for
      // stage keywords.
      JoinRestOfLine(cursor, text, sizeof(text));
      ParseTcMod(text, stage);
    } else if (Is(keyword, "depthwrite")) {
      depthMaskBits = GLSTATE_DEPTH_WRITE;
      depthMaskGiven = true;
    } else {
      Warn("WARNING: unknown parameter '%s' in shader '%s'\n", keyword, ShaderName());
      return false;
    }
  }

  // The default follows the source factor: no blend, "add" and "blend" get identity lighting,
  // while "filter", whose source factor is DST_COLOR, gets plain identity.
  if (stage->rgbGen == RGBGEN_BAD) {
    const bool lit = blendSrc == 0 || blendSrc == GLSTATE_SRC_ONE || blendSrc == GLSTATE_SRC_SRC_ALPHA;
    stage->rgbGen = lit ? RGBGEN_IDENTITY_LIGHTING : RGBGEN_IDENTITY;
  }
  // ONE/ZERO replaces the destination, which is the same as not blending. Clearing the bits lets
  // the finishing rules see an opaque stage, and depth write has to be restored because the
  // blendfunc line switched it off.
  if (blendSrc == GLSTATE_SRC_ONE && blendDst == GLSTATE_DST_ZERO) {
    blendSrc = blendDst = 0;
    depthMaskBits = GLSTATE_DEPTH_WRITE;
  }
  if (stage->alphaGen == ALPHAGEN_ENTITY &&
      (stage->rgbGen == RGBGEN_IDENTITY || stage->rgbGen == RGBGEN_LIGHTING_DIFFUSE)) {
    stage->alphaGen = ALPHAGEN_SKIP;
  }
  stage->glStateWord = depthFuncBits | blendSrc | blendDst | alphaTestBits | depthMaskBits;
  return true;
}

// One general keyword; false when it fails the shader.
bool ParseGeneralKeyword(const char* keyword, const char** cursor) {
  shaderrec_t& shader = r_workShader;
  // These lines carry nothing that is used here, so the rest of the line is skipped, lest its
  // words be read as keywords.
  if (StartsWith(keyword, "yer")) {
    Com_SkipToNextLine(cursor);
  } else if (Is(keyword, "kvmap_sun")) {
    ParseSun(cursor);
  } else if (Is(keyword, "deformVertexes")) {
    ParseDeform(cursor);
  } else if (Is(keyword, "tesssize")) {
    Com_SkipToNextLine(cursor);
  } else if (Is(keyword, "clampTime")) {
    const char* token = Parameter(cursor);
    if (token[0]) {
      shader.clampTime = Number(token);
    }
  } else if (StartsWith(keyword, "kvmap")) {
    Com_SkipToNextLine(cursor);
  } else if (Is(keyword, "surfaceParm")) {
    ParseSurfaceParm(cursor);
  } else if (Is(keyword, "nomipmaps")) {
    shader.noMipMaps = shader.noPicMip = 1;
  } else if (Is(keyword, "nopicmip")) {
    shader.noPicMip = 1;
  } else if (Is(keyword, "polygonOffset")) {
    shader.polygonOffset = 1;
  } else if (Is(keyword, "entityMergable")) {
    shader.entityMergable = 1;
  } else if (Is(keyword, "fogParms")) {
    // A malformed colour fails the shader, whereas a missing depth merely warns and leaves
    // opaqueDepth as it was.
    if (!ParseVector(cursor, 3, shader.fogParms.color)) {
      return false;
    }
    const char* token = Parameter(cursor);
    if (!token[0]) {
      // The line has ended already: the next line is not skipped.
      Warn("WARNING: missing parm for 'fogParms' keyword in shader '%s'\n", shader.name);
    } else {
      shader.fogParms.opaqueDepth = Number(token);
      Com_SkipToNextLine(cursor);
    }
  } else if (Is(keyword, "portal")) {
    shader.sort = SS_PORTAL;
  } else if (Is(keyword, "skyparms")) {
    ParseSkyParms(cursor);
  } else if (Is(keyword, "light")) {
    // The value is read and dropped, so that it is not taken for the next keyword.
    Parameter(cursor);
  } else if (Is(keyword, "cull")) {
    const char* token = Parameter(cursor);
    if (!token[0]) {
      Warn("WARNING: missing cull parms in shader '%s'\n", shader.name);
    } else if (Is(token, "none") || Is(token, "twosided") || Is(token, "disable")) {
      shader.cullMode = CULL_TWOSIDED;
    } else if (Is(token, "back") || Is(token, "backside") || Is(token, "backsided")) {
      shader.cullMode = CULL_BACK;
    } else {
      Warn("WARNING: invalid cull parm '%s' in shader '%s'\n", token, shader.name);
    }
  } else if (Is(keyword, "sort")) {
    ParseSort(cursor);
  } else {
    Warn("WARNING: unknown general shader parameter '%s' in '%s'\n", keyword, shader.name);
    return false;
  }
  return true;
}

}  // namespace

// Fills the working shader and stages from one braced body: an opening brace inside it starts a
// stage, other words go to ParseGeneralKeyword. The working records need to be reset beforehand,
// since lines add to them. After a 0 they may be partly filled.
int R_ParseShader(const char** cursor) {
  const char* token = Keyword(cursor);
  if (token[0] != '{') {
    Warn("WARNING: expecting '{', found '%s' instead in shader '%s'\n", token, ShaderName());
    return 0;
  }
  int stageCount = 0;
  for (;;) {
    char keyword[MAX_TOKEN_CHARS];
    Y_strncpyz(keyword, Keyword(cursor), sizeof(keyword));
    if (!*cursor && !keyword[0]) {
      Warn("WARNING: no concluding '}' in shader %s\n", ShaderName());
      return 0;
    }
    if (keyword[0] == '}') {
      break;
    }
    if (keyword[0] == '{') {
      // Tested before parsing, because a ninth stage would lie outside r_workStages. This fails
      // the shader instead of dropping the stage.
      if (stageCount >= MAX_SHADER_STAGES) {
        Warn("WARNING: too many stages in shader %s\n", ShaderName());
        return 0;
      }
      if (!ParseStage(cursor, &r_workStages[stageCount])) {
        return 0;
      }
      // Set after the stage has parsed completely, so stages up to the count are active without a
      // gap, as the loops in the finishing code expect.
      r_workStages[stageCount].active = 1;
      stageCount++;
      continue;
    }
    if (!ParseGeneralKeyword(keyword, cursor)) {
      return 0;
    }
  }
  // A body without stages is accepted for a sky or a fog volume, which can do without them.
  // Another stageless body returns 0 even when its syntax is correct, and fromScript stays unset.
  if (stageCount > 0 || r_workShader.isSky || (r_workShader.contentFlags & CONTENTS_FOG_BIT)) {
    r_workShader.fromScript = 1;
    return 1;
  }
  return 0;
}
