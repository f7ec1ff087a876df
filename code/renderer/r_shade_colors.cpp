// A stage's per-vertex colours and texture coordinates: the colour and alpha generators,
// the fog colour adjustment and grey-scale, the coordinate generators and modifiers, the
// fog coordinates (shared with the fog pass) and the diffuse entity lighting.
#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "renderer/r_local.h"
#include "renderer/r_shade.h"

namespace {

// The specular light sits at a fixed point of the entity's space.
const vec3f_t specularLight = {-960.0f, 1980.0f, 96.0f};

// Falls back to the world entity when no entity is current, so callers can read entity fields
// without testing for null.
const rentity_t* CurrentEntity() { return backEnd.currentEntity ? backEnd.currentEntity : &tr.worldEntity; }

// A colour byte from a value already known to lie in 0..255 (NaN gives 0).
uint8_t ByteOf(float value) {
  // The test is negated so that NaN, which fails every comparison, lands here. Converting NaN or a
  // value out of range to a byte would be undefined.
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  // Truncates, unlike the rounding in WaveColor: 127.5 gives 127 here.
  return static_cast<uint8_t>(value);
}

// Colour words are written four vertexes at a time: the colour array is 16-byte aligned.
void FillColor(const uint8_t color[4]) {
  uint32_t word;
  memcpy(&word, color, 4);
  uint32_t* out = reinterpret_cast<uint32_t*>(tess.stageColors);
  const int count = tess.vertexTotal;
  const __m128i four = _mm_set1_epi32(static_cast<int>(word));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_store_si128(reinterpret_cast<__m128i*>(out + i), four);
  }
  // Writes the up to three vertexes left over: with 10 vertexes the stores above cover 0 to 7 and
  // this loop writes 8 and 9.
  for (; i < count; i++) {
    out[i] = word;
  }
}

// One grey level for the whole batch, with alpha 255. Noise is sampled at a fixed point that moves
// only in time and is not multiplied by the identity light scale, while the table waves are.
void WaveColor(const stagerec_t* stage) {
  const wavedesc_t& wave = stage->colorWave;
  float glow;
  if (wave.func == WAVE_NOISE) {
    glow = wave.base + R_Noise4(0.0f, 0.0f, 0.0f, (tess.stageTime + wave.phase) * wave.frequency) * wave.amplitude;
  } else {
    glow = R_EvalWave(wave) * rimg.identityLightScale;
  }
  // Clamps before the conversion below. The negated comparison also turns NaN into 0.
  if (!(glow > 0.0f)) {
    glow = 0.0f;
  } else if (glow > 1.0f) {
    glow = 1.0f;
  }
  // Rounds to nearest with ties to even, so a glow of 0.5 gives 127.5 and then 128.
  const uint8_t v = static_cast<uint8_t>(R_Nearest(255.0f * glow));
  const uint8_t color[4] = {v, v, v, 255};
  FillColor(color);
}

// The vertex colours, with the bits of the mask set in each word: eight vertexes at a time
// where the processor has 32-byte integer vectors, else four.
__attribute__((target("avx2"))) void CopyVertexColorsWide(uint32_t orMask) {
  // Compiled for AVX2, so it may run only after HasWideVectors() has returned true; elsewhere its
  // instructions would fault.
  const uint32_t* in = reinterpret_cast<const uint32_t*>(tess.vertexRGBA);
  uint32_t* out = reinterpret_cast<uint32_t*>(tess.stageColors);
  const int count = tess.vertexTotal;
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(orMask));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    // Unaligned loads and stores are needed because the arrays are only known to be 16-byte
    // aligned, while an aligned 32-byte access faults on any other multiple of 16.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(v, mask));
  }
  for (; i < count; i++) {
    out[i] = in[i] | orMask;
  }
}

// The processor is asked once, on the first call, and the answer is kept. The comma expression
// runs the initialisation before the query that depends on it.
bool HasWideVectors() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

// A mask of 0 copies the colours unchanged. 0xff000000 sets the fourth byte in memory, the alpha,
// because the platform is little-endian.
void CopyVertexColors(uint32_t orMask) {
  if (HasWideVectors()) {
    CopyVertexColorsWide(orMask);
    return;
  }
  const uint32_t* in = reinterpret_cast<const uint32_t*>(tess.vertexRGBA);
  uint32_t* out = reinterpret_cast<uint32_t*>(tess.stageColors);
  const int count = tess.vertexTotal;
  const __m128i mask = _mm_set1_epi32(static_cast<int>(orMask));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    // This aligned load needs vertexRGBA on a 16-byte boundary. The wide path would tolerate a
    // misaligned array, so breaking the alignment shows up only on processors without AVX2.
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_store_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(v, mask));
  }
  for (; i < count; i++) {
    out[i] = in[i] | orMask;
  }
}

// Fills stageColors from the colour generator. Most cases write the alpha byte too, and
// ComputeAlpha relies on exactly which ones do, so a change to the alpha written here must be
// matched there.
void ComputeRgb(const stagerec_t* stage) {
  const float scale = rimg.identityLightScale;
  switch (stage->rgbGen) {
    case RGBGEN_IDENTITY:
      memset(tess.stageColors, 255, static_cast<size_t>(tess.vertexTotal) * 4);
      break;
    case RGBGEN_LIGHTING_DIFFUSE:
      RB_DiffuseLightColors(tess.stageColors);
      break;
    case RGBGEN_EXACT_VERTEX:
      // With the identity alpha its 255 goes in with the copy.
      CopyVertexColors(stage->alphaGen == ALPHAGEN_IDENTITY ? 0xff000000u : 0);
      break;
    case RGBGEN_CONST:
      FillColor(stage->fixedColor);
      break;
    case RGBGEN_VERTEX:
      // Both branches bring the vertex alpha over unscaled, which is why ALPHAGEN_VERTEX has
      // nothing left to do after this generator. Only red, green and blue are scaled: 201 at a
      // scale of 0.5 gives 100.
      if (scale == 1.0f) {
        memcpy(tess.stageColors, tess.vertexRGBA, static_cast<size_t>(tess.vertexTotal) * 4);
      } else {
        for (int i = 0, count = tess.vertexTotal; i < count; i++) {
          for (int c = 0; c < 3; c++) tess.stageColors[i][c] = ByteOf(tess.vertexRGBA[i][c] * scale);
          tess.stageColors[i][3] = tess.vertexRGBA[i][3];
        }
      }
      break;
    case RGBGEN_ONE_MINUS_VERTEX:
      for (int i = 0, count = tess.vertexTotal; i < count; i++) {
        for (int c = 0; c < 3; c++) {
          // A byte subtracted from 255 stays in 0..255, so the plain cast loses nothing: 55 gives
          // 200, or 100 at a scale of 0.5. The alpha byte is not written here and is left to
          // ComputeAlpha.
          const int inverse = 255 - tess.vertexRGBA[i][c];
          tess.stageColors[i][c] = scale == 1.0f ? static_cast<uint8_t>(inverse) : ByteOf(inverse * scale);
        }
      }
      break;
    case RGBGEN_FOG: {
      shaderfog_t fog;
      // The volume lookup is an optional hook, so it is tested before the call. Without a fog
      // volume the colours keep what the array already held.
      if (tess.batchFog && rshaderLevel.fogVolume && rshaderLevel.fogVolume(tess.batchFog, &fog)) {
        uint8_t color[4];
        memcpy(color, &fog.colorPacked, 4);
        FillColor(color);
      }
      break;
    }
    case RGBGEN_WAVE:
      WaveColor(stage);
      break;
    case RGBGEN_ENTITY:
      // Tests the pointer itself instead of using CurrentEntity(), so with no current entity the
      // array is left untouched, not filled with the world's colour.
      if (backEnd.currentEntity) {
        FillColor(backEnd.currentEntity->entity.colorRGBA);
      }
      break;
    case RGBGEN_ONE_MINUS_ENTITY: {
      const uint8_t* entity = CurrentEntity()->entity.colorRGBA;
      // Alpha is inverted along with the colour: (30, 60, 90, 255) becomes (225, 195, 165, 0).
      const uint8_t color[4] = {static_cast<uint8_t>(255 - entity[0]), static_cast<uint8_t>(255 - entity[1]),
                                static_cast<uint8_t>(255 - entity[2]), static_cast<uint8_t>(255 - entity[3])};
      FillColor(color);
      break;
    }
    default: {  // identity lighting, and a generator never given
      const uint8_t level = static_cast<uint8_t>(rimg.identityLightLevel);
      // Alpha receives the light level as well, not 255, so an opaque stage depends on
      // ComputeAlpha to replace it.
      const uint8_t color[4] = {level, level, level, level};
      FillColor(color);
      break;
    }
  }
}

// The alpha byte of every colour, as masked words four vertexes at a time (the bytes are RGBA
// in memory, the array 16-byte aligned).
void SetAlpha(uint8_t alpha) {
  uint32_t* words = reinterpret_cast<uint32_t*>(tess.stageColors);
  // Alpha is the top byte of a little-endian word: an alpha of 0x80 turns 0x11223344 into
  // 0x80223344, with the lower three bytes kept by the mask.
  const uint32_t high = static_cast<uint32_t>(alpha) << 24;
  const int count = tess.vertexTotal;
  const __m128i keep = _mm_set1_epi32(0x00ffffff);
  const __m128i highs = _mm_set1_epi32(static_cast<int>(high));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(words + i);
    _mm_store_si128(at, _mm_or_si128(_mm_and_si128(_mm_load_si128(at), keep), highs));
  }
  for (; i < count; i++) {
    words[i] = (words[i] & 0x00ffffffu) | high;
  }
}

// One of the two coordinate pairs of every vertex, two vertexes at a time.
template <int set>
void CopyCoordinates(float (*st)[2]) {
  const int count = tess.vertexTotal;
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    // A vertex holds its two pairs side by side in 16 bytes, so one aligned load fetches both.
    const __m128 a = _mm_load_ps(&tess.texCoords[i][0][0]);
    const __m128 b = _mm_load_ps(&tess.texCoords[i + 1][0][0]);
    // The first form joins the low halves of a and b, which are pair 0 of each vertex; the second
    // joins the high halves, pair 1. The operands are swapped in the second because movehl puts
    // the high half of its second argument first. The store is unaligned, as nothing is required
    // of the destination.
    _mm_storeu_ps(&st[i][0], set == 0 ? _mm_movelh_ps(a, b) : _mm_movehl_ps(b, a));
  }
  for (; i < count; i++) {
    st[i][0] = tess.texCoords[i][set][0];
    st[i][1] = tess.texCoords[i][set][1];
  }
}

// Alpha from a highlight: the direction to the light is mirrored about the normal and compared
// with the direction to the viewer, and the cosine is raised to the fourth power.
void SpecularAlpha() {
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    const float* xyz = tess.xyz[i];
    const float* normal = tess.normal[i];
    vec3f_t light;
    Math_SubtractVectors(specularLight, xyz, light);
    Math_ScaleVector(light, Math_InvSqrt(Math_DotVectors(light, light)), light);
    const float d = Math_DotVectors(normal, light);
    vec3f_t reflected;
    for (int c = 0; c < 3; c++) reflected[c] = normal[c] * 2.0f * d - light[c];
    vec3f_t viewer;
    Math_SubtractVectors(backEnd.orient.viewOrigin, xyz, viewer);
    const float inverseLength = Math_InvSqrt(Math_DotVectors(viewer, viewer));
    // The viewer vector is not unit length, so the dot product is divided by its length here
    // instead of scaling the vector first.
    float l = Math_DotVectors(reflected, viewer) * inverseLength;
    uint8_t alpha = 0;
    // Negative cosines have to be dropped before squaring, since an even power would make them
    // positive and light the side turned away. NaN fails the test as well and leaves alpha 0.
    if (l >= 0.0f) {
      // Two squarings give the fourth power: 0.5 becomes 0.0625, and then an alpha of 15. A result
      // slightly above 1 is held at 255 by ByteOf.
      l = l * l;
      l = l * l;
      alpha = ByteOf(l * 255.0f);
    }
    tess.stageColors[i][3] = alpha;
  }
}

// Alpha grows with distance from the view origin and reaches 255 at the shader's fade range: at a
// range of 256, a vertex 64 units away has d = 0.25 and alpha 63.
void PortalAlpha() {
  const float range = tess.shader->portalFadeRange;
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    vec3f_t delta;
    Math_SubtractVectors(tess.xyz[i], backEnd.view.orient.origin, delta);
    const float d = Math_VectorMagnitude(delta) / range;
    uint8_t alpha;
    if (d < 0.0f) {
      alpha = 0;
    } else if (d > 1.0f) {
      alpha = 255;
    } else {
      alpha = ByteOf(d * 255.0f);
    }
    tess.stageColors[i][3] = alpha;
  }
}

// Must run after ComputeRgb, because several cases skip their work when the colour generator has
// already stored the right alpha byte.
void ComputeAlpha(const stagerec_t* stage) {
  switch (stage->alphaGen) {
    case ALPHAGEN_SKIP:
      break;
    case ALPHAGEN_IDENTITY:
      // RGBGEN_IDENTITY and RGBGEN_EXACT_VERTEX have already stored 255. Vertex colours at a scale
      // of 1 keep the vertex alpha that came with their copy.
      if (stage->rgbGen != RGBGEN_IDENTITY && stage->rgbGen != RGBGEN_EXACT_VERTEX &&
          !(stage->rgbGen == RGBGEN_VERTEX && rimg.identityLightScale == 1.0f)) {
        SetAlpha(255);
      }
      break;
    case ALPHAGEN_CONST:
      // FillColor has already written all four bytes of fixedColor for RGBGEN_CONST.
      if (stage->rgbGen != RGBGEN_CONST) {
        SetAlpha(stage->fixedColor[3]);
      }
      break;
    case ALPHAGEN_WAVE:
      SetAlpha(ByteOf(255.0f * R_EvalWaveClamped(stage->opacityWave)));
      break;
    case ALPHAGEN_LIGHTING_SPECULAR:
      SpecularAlpha();
      break;
    case ALPHAGEN_ENTITY:
      SetAlpha(CurrentEntity()->entity.colorRGBA[3]);
      break;
    case ALPHAGEN_ONE_MINUS_ENTITY:
      SetAlpha(static_cast<uint8_t>(255 - CurrentEntity()->entity.colorRGBA[3]));
      break;
    case ALPHAGEN_VERTEX:
      if (stage->rgbGen != RGBGEN_VERTEX) {
        for (int i = 0, count = tess.vertexTotal; i < count; i++) tess.stageColors[i][3] = tess.vertexRGBA[i][3];
      }
      break;
    case ALPHAGEN_ONE_MINUS_VERTEX:
      for (int i = 0, count = tess.vertexTotal; i < count; i++) {
        tess.stageColors[i][3] = static_cast<uint8_t>(255 - tess.vertexRGBA[i][3]);
      }
      break;
    case ALPHAGEN_PORTAL:
      PortalAlpha();
      break;
    default:
      break;
  }
}

// Fades the finished stage colours by the fog in front of each vertex, on the channels the stage
// selects. It multiplies what is already in stageColors, so both generators must have run.
void AdjustForFog(const stagerec_t* stage) {
  if (!tess.batchFog || stage->fogColorAdjust == FOGADJ_NONE) {
    return;
  }
  // Static to keep a buffer for the largest batch off the stack. It is shared by all calls, so
  // this function must not run on two threads at once.
  static float coords[SHADER_MAX_VERTEXES][2];
  if (!RB_FogTexCoords(coords)) {
    return;
  }
  int first = 0;
  int last = 0;
  switch (stage->fogColorAdjust) {
    case FOGADJ_RGB: first = 0; last = 2; break;
    case FOGADJ_ALPHA: first = 3; last = 3; break;
    case FOGADJ_RGBA: first = 0; last = 3; break;
    default: return;
  }
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    float f = 1.0f;
    // Coordinates that are not finite never reach the density lookup; such a vertex keeps its
    // colour, with f at 1.
    if (std::isfinite(coords[i][0]) && std::isfinite(coords[i][1])) {
      // A density of 0.25 leaves f = 0.75, so a channel of 200 becomes 150.
      f = 1.0f - R_FogDensityAt(coords[i][0], coords[i][1]);
    }
    for (int c = first; c <= last; c++) {
      tess.stageColors[i][c] = ByteOf(tess.stageColors[i][c] * f);
    }
  }
}

// Mirrors the direction to the viewer about the normal and maps its y and z from -1..1 to 0..1,
// with t running downward: y = 1 gives s = 1, z = 1 gives t = 0. The x component is not needed.
void EnvironmentCoords(float (*out)[2]) {
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    const float* xyz = tess.xyz[i];
    const float* normal = tess.normal[i];
    vec3f_t viewer;
    Math_SubtractVectors(backEnd.orient.viewOrigin, xyz, viewer);
    Math_ScaleVector(viewer, Math_InvSqrt(Math_DotVectors(viewer, viewer)), viewer);
    const float d = Math_DotVectors(normal, viewer);
    const float reflectedY = normal[1] * 2.0f * d - viewer[1];
    const float reflectedZ = normal[2] * 2.0f * d - viewer[2];
    out[i][0] = 0.5f + reflectedY * 0.5f;
    out[i][1] = 0.5f - reflectedZ * 0.5f;
  }
}

void Transform(float (*st)[2], float m00, float m01, float m10, float m11, float t0, float t1) {
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    // Both inputs are saved first, since each output depends on both and the array is changed in
    // place.
    const float s = st[i][0];
    const float t = st[i][1];
    st[i][0] = s * m00 + t * m10 + t0;
    st[i][1] = s * m01 + t * m11 + t1;
  }
}

void Scroll(float (*st)[2], const float speed[2]) {
  float a[2];
  for (int c = 0; c < 2; c++) {
    a[c] = speed[c] * tess.stageTime;
    // Only the fraction is kept, so the offset stays small however long the time runs, and a
    // repeating texture looks the same. A speed of -0.25 at time 5 gives -1.25, whose floor is -2,
    // leaving 0.75.
    a[c] = a[c] - std::floor(a[c]);
  }
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    st[i][0] += a[0];
    st[i][1] += a[1];
  }
}

void Turbulence(float (*st)[2], const wavedesc_t& wave) {
  const float now = wave.phase + tess.stageTime * wave.frequency;
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    const float* xyz = tess.xyz[i];
    // The factors 1/128, 0.125 and 1024 cancel, so one unit of x + z moves the lookup one table
    // step, while a whole unit of now adds 1024 steps.
    const int si = R_TruncatedIndex(((xyz[0] + xyz[2]) * (1.0f / 128.0f) * 0.125f + now) * 1024.0f);
    const int ti = R_TruncatedIndex((xyz[1] * (1.0f / 128.0f) * 0.125f + now) * 1024.0f);
    st[i][0] += tr.sinTable[si & WAVE_TABLE_MASK] * wave.amplitude;
    st[i][1] += tr.sinTable[ti & WAVE_TABLE_MASK] * wave.amplitude;
  }
}

void Rotate(float (*st)[2], float degreesPerSecond) {
  // 2.8444445 times 360 is 1024, so this turns degrees into table steps: 90 degrees are 256 steps.
  const int index = R_TruncatedIndex(-degreesPerSecond * tess.stageTime * 2.8444445f);
  const float sn = tr.sinTable[index & WAVE_TABLE_MASK];
  // The cosine is the sine a quarter of the table further on; the mask wraps it past the end.
  const float cs = tr.sinTable[(index + WAVE_TABLE_SIZE / 4) & WAVE_TABLE_MASK];
  // The two offsets keep the texture's centre fixed: (0.5, 0.5) maps to itself at any angle.
  Transform(st, cs, sn, -sn, cs, 0.5f - 0.5f * cs + 0.5f * sn, 0.5f - 0.5f * sn - 0.5f * cs);
}

// Applies the bundle's modifiers in order, up to the first empty one.
void ApplyModifiers(const texbundle_t& bundle, float (*st)[2]) {
  for (int j = 0; j < bundle.texModCount && j < TEXMODS_PER_BUNDLE && bundle.texModList; j++) {
    const texmod_t& mod = bundle.texModList[j];
    switch (mod.type) {
      case TCMOD_NONE:
        return;
      case TCMOD_TRANSFORM:
        Transform(st, mod.matrix[0][0], mod.matrix[0][1], mod.matrix[1][0], mod.matrix[1][1], mod.translate[0],
                  mod.translate[1]);
        break;
      case TCMOD_TURB:
        Turbulence(st, mod.wave);
        break;
      case TCMOD_SCROLL:
        Scroll(st, mod.scroll);
        break;
      case TCMOD_SCALE:
        for (int i = 0, count = tess.vertexTotal; i < count; i++) {
          st[i][0] *= mod.scale[0];
          st[i][1] *= mod.scale[1];
        }
        break;
      case TCMOD_STRETCH: {
        // The coordinates are scaled by the inverse of the wave, so a larger wave enlarges the
        // image. A wave of 2 gives p = 0.5 and an offset of 0.25: 0 maps to 0.25, 1 to 0.75, and
        // 0.5 stays put.
        const float p = 1.0f / R_EvalWave(mod.wave);
        Transform(st, p, 0.0f, 0.0f, p, 0.5f - 0.5f * p, 0.5f - 0.5f * p);
        break;
      }
      case TCMOD_ROTATE:
        Rotate(st, mod.degreesPerSecond);
        break;
      case TCMOD_ENTITY_TRANSLATE:
        // The entity's texOffset acts as a speed here, since Scroll multiplies it by the stage
        // time.
        Scroll(st, CurrentEntity()->entity.texOffset);
        break;
      default:
        R_Error(ERRC_DROP, "ERROR: unknown texmod '%d' in shader '%s'\n", mod.type, tess.shader->name);
    }
  }
}

}  // namespace

void RB_DiffuseLightColors(uint8_t (*out)[4]) {
  const rentity_t* entity = CurrentEntity();
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    const float incoming = Math_DotVectors(tess.normal[i], entity->lightDirection);
    // Vertexes facing away from the light, or with a NaN product, take the ready-made ambient
    // bytes, alpha included. Lit vertexes get alpha 255 below.
    if (!(incoming > 0.0f)) {
      memcpy(out[i], entity->ambientColorBytes, 4);
      continue;
    }
    for (int c = 0; c < 3; c++) {
      // With ambient 40, directed 100 and incoming 0.5 the channel is 90. Sums above 255 are
      // clamped after rounding, before the cast could wrap them.
      const float value = entity->ambientColor[c] + incoming * entity->directedColor[c];
      int64_t j = R_Nearest(value);
      if (j > 255) j = 255;
      if (j < 0) j = 0;
      out[i][c] = static_cast<uint8_t>(j);
    }
    out[i][3] = 255;
  }
}

// Produces s as the scaled distance along the view direction and t as a measure of how far the
// vertex lies behind the fog's visible plane. Both are set up as four-term equations in entity
// space, so each vertex costs two dot products.
bool RB_FogTexCoords(float (*out)[2]) {
  shaderfog_t fog;
  if (!tess.batchFog || !rshaderLevel.fogVolume || !rshaderLevel.fogVolume(tess.batchFog, &fog)) {
    return false;
  }
  const orient_t& orient = backEnd.orient;
  vec3f_t local;
  Math_SubtractVectors(orient.origin, backEnd.view.orient.origin, local);
  // The negated third row of the model matrix gives distance forward from the eye per unit of
  // local x, y and z; the last term is the entity origin's own distance along the view axis.
  float distance[4] = {-orient.modelMatrix[2], -orient.modelMatrix[6], -orient.modelMatrix[10],
                       Math_DotVectors(local, backEnd.view.orient.axis[0])};
  for (float& d : distance) d *= fog.depthScale;

  float depth[4] = {0, 0, 0, 0};
  // Without a visible side the depth terms stay 0 and the eye counts as inside, so every vertex
  // gets t = 31/32.
  float eyeT = 1.0f;
  if (fog.hasVisibleSide) {
    const float* n = fog.visiblePlane;
    // Expressing the plane normal along the entity's axes lets local positions be tested without
    // transforming them.
    for (int c = 0; c < 3; c++) depth[c] = Math_DotVectors(n, orient.axis[c]);
    depth[3] = Math_DotVectors(orient.origin, n) - fog.visiblePlane[3];
    eyeT = Math_DotVectors(orient.viewOrigin, depth) + depth[3];
  }
  const bool eyeOutside = eyeT < 0.0f;
  distance[3] += 1.0f / 512.0f;
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    const float* xyz = tess.xyz[i];
    const float s = Math_DotVectors(xyz, distance) + distance[3];
    float t = Math_DotVectors(xyz, depth) + depth[3];
    if (eyeOutside) {
      // With the eye outside, t grows with the share of the sight line behind the plane: for t = 3
      // and eyeT = -1 the share is 3/4 and the result 0.734375. Here t is at least 1 and eyeT
      // negative, so the divisor is above 1.
      t = t < 1.0f ? 1.0f / 32.0f : 1.0f / 32.0f + 30.0f / 32.0f * t / (t - eyeT);
    } else {
      t = t < 0.0f ? 1.0f / 32.0f : 31.0f / 32.0f;
    }
    out[i][0] = s;
    out[i][1] = t;
  }
  return true;
}

void RB_ComputeColors(const stagerec_t* stage) {
  ComputeRgb(stage);
  ComputeAlpha(stage);
  // Fog adjustment comes after both generators because it scales their results, and before the
  // grey-scale so that the averaged colour already includes the fade.
  AdjustForFog(stage);
  if (r_greyscale->valueInt) {
    for (int i = 0, count = tess.vertexTotal; i < count; i++) {
      uint8_t* c = tess.stageColors[i];
      // The bytes are added as ints, so the sum of up to 765 cannot wrap: (200, 100, 30) gives
      // 110. Alpha is left alone.
      const uint8_t grey = static_cast<uint8_t>((c[0] + c[1] + c[2]) / 3);
      c[0] = c[1] = c[2] = grey;
    }
  }
}

namespace {

void ComputeTexCoords(const stagerec_t* stage, bool skipSentStraight) {
  for (int b = 0; b < TEXBUNDLE_COUNT; b++) {
    const texbundle_t& bundle = stage->bundle[b];
    // A skipped bundle leaves its stageTexCoords unwritten, so the caller must send tess.texCoords
    // for it, as decided by the same test.
    if (skipSentStraight && RB_BundleSendsBatchCoords(bundle)) {
      continue;
    }
    float (*st)[2] = tess.stageTexCoords[b];
    switch (bundle.tcGen) {
      case TEXGEN_IDENTITY:
        memset(st, 0, sizeof(float) * 2 * static_cast<size_t>(tess.vertexTotal));
        break;
      case TEXGEN_LIGHTMAP:
        CopyCoordinates<1>(st);
        break;
      case TEXGEN_TEXTURE:
        CopyCoordinates<0>(st);
        break;
      case TEXGEN_ENVIRONMENT:
        EnvironmentCoords(st);
        break;
      case TEXGEN_FOG:
        RB_FogTexCoords(st);
        break;
      case TEXGEN_VECTOR:
        for (int i = 0, count = tess.vertexTotal; i < count; i++) {
          st[i][0] = Math_DotVectors(tess.xyz[i], bundle.texGenVectors[0]);
          st[i][1] = Math_DotVectors(tess.xyz[i], bundle.texGenVectors[1]);
        }
        break;
      default:  // not given: nothing more for this stage
        return;
    }
    ApplyModifiers(bundle, st);
  }
}

}  // namespace

bool RB_BundleSendsBatchCoords(const texbundle_t& bundle) {
  if (bundle.tcGen != TEXGEN_TEXTURE && bundle.tcGen != TEXGEN_LIGHTMAP) {
    return false;
  }
  // These are the conditions under which ApplyModifiers changes nothing. The two must stay in
  // step, or a modified bundle would be sent unmodified.
  return bundle.texModCount <= 0 || !bundle.texModList || bundle.texModList[0].type == TCMOD_NONE;
}

void RB_ComputeTexCoords(const stagerec_t* stage) { ComputeTexCoords(stage, false); }

void RB_ComputeSentTexCoords(const stagerec_t* stage) { ComputeTexCoords(stage, true); }
