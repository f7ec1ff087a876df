// The wave tables the shader calculations look up (sine, square, triangle, sawtooth and
// inverse sawtooth over one period of 1024 steps), wave evaluation, and the value noise
// with its tables made by a private generator so that they are the same everywhere.
#include <cmath>

#include "renderer/r_local.h"
#include "renderer/r_shade.h"

// Builds the lookup tables for waves and noise and evaluates both for the shader calculations. The
// two build functions must run before any evaluation: one fills the wave tables in tr, the other
// the values and permutation in r_noise. A wave evaluation turns the batch's time into a table
// index, while the noise blends the table values at the lattice points around a four-dimensional
// position.
rnoise_t r_noise;

namespace {

// Works as a wrap only while NOISE_SIZE is a power of two.
constexpr int NOISE_MASK = NOISE_SIZE - 1;
constexpr uint32_t NOISE_SEED = 1001;

// The lattice coordinate of a value: its floor, kept to the low bits the tables use when
// it is past any integer.
int LatticeFloor(float value, float* fraction) {
  const float whole = std::floor(value);
  *fraction = value - whole;
  if (whole > -2147483648.0f && whole < 2147483648.0f) {
    return static_cast<int>(whole);
  }
  if (!std::isfinite(whole)) {
    return 0;
  }
  // Floats of this size are 256 or more apart and multiples of 256, so the remainder is 0 and the
  // cast cannot overflow.
  return static_cast<int>(std::fmod(static_cast<double>(whole), 256.0));
}

float Lattice(int x, int y, int z, int t) {
  const int32_t* perm = r_noise.perm;
  // Chains the permutation through t, z, y and x so that each coordinate alters the final index.
  // Masking at each step keeps negative coordinates in range: -1 reads the last entry.
  return r_noise.values[perm[(x + perm[(y + perm[(z + perm[t & NOISE_MASK]) & NOISE_MASK]) & NOISE_MASK]) & NOISE_MASK]];
}

float Lerp(float a, float b, float w) { return a * (1.0f - w) + b * w; }

}  // namespace

void R_BuildWaveTables() {
  for (int i = 0; i < WAVE_TABLE_SIZE; i++) {
    // Dividing by 1023 makes the last entry a full 360 degrees, so the sine table starts and ends
    // at about 0.
    const float degrees = static_cast<float>(i) * 360.0f / 1023.0f;
    const float radians = degrees * 3.1415927f / 180.0f;
    tr.sinTable[i] = static_cast<float>(std::sin(static_cast<double>(radians)));
    tr.squareTable[i] = i < WAVE_TABLE_SIZE / 2 ? 1.0f : -1.0f;
    tr.sawToothTable[i] = static_cast<float>(i) / static_cast<float>(WAVE_TABLE_SIZE);
    tr.inverseSawToothTable[i] = 1.0f - tr.sawToothTable[i];
    if (i < WAVE_TABLE_SIZE / 4) {
      // Rises to 1 over the first quarter; the later parts are built from entries already written,
      // so i must ascend. Entry 128 is 0.5, 256 is 1, 384 is 0.5 and 768 is -1.
      tr.triangleTable[i] = static_cast<float>(i) / static_cast<float>(WAVE_TABLE_SIZE / 4);
    } else if (i < WAVE_TABLE_SIZE / 2) {
      tr.triangleTable[i] = 1.0f - tr.triangleTable[i - WAVE_TABLE_SIZE / 4];
    } else {
      tr.triangleTable[i] = -tr.triangleTable[i - WAVE_TABLE_SIZE / 2];
    }
  }
}

void R_BuildNoiseTable() {
  noiserandom_t random{NOISE_SEED};
  for (int i = 0; i < NOISE_SIZE; i++) {
    // Each entry draws its value first and its permutation second; changing that order or the seed
    // changes all the noise. A draw of 0 gives -1 and 32767 gives 1.
    r_noise.values[i] = static_cast<float>(random.Next()) / 32767.0f * 2.0f - 1.0f;
    r_noise.perm[i] = static_cast<int>(static_cast<float>(random.Next()) / 32767.0f * 255.0f) & NOISE_MASK;
  }
}

float R_Noise4(float x, float y, float z, float t) {
  float fx, fy, fz, ft;
  const int ix = LatticeFloor(x, &fx);
  const int iy = LatticeFloor(y, &fy);
  const int iz = LatticeFloor(z, &fz);
  const int it = LatticeFloor(t, &ft);
  float atTime[2];
  // Blends the eight corners of the cell along x, y and z at two neighbouring time steps, then
  // blends the two results by the time fraction.
  for (int k = 0; k < 2; k++) {
    const int time = it + k;
    const float x00 = Lerp(Lattice(ix, iy, iz, time), Lattice(ix + 1, iy, iz, time), fx);
    const float x10 = Lerp(Lattice(ix, iy + 1, iz, time), Lattice(ix + 1, iy + 1, iz, time), fx);
    const float x01 = Lerp(Lattice(ix, iy, iz + 1, time), Lattice(ix + 1, iy, iz + 1, time), fx);
    const float x11 = Lerp(Lattice(ix, iy + 1, iz + 1, time), Lattice(ix + 1, iy + 1, iz + 1, time), fx);
    const float y0 = Lerp(x00, x10, fy);
    const float y1 = Lerp(x01, x11, fy);
    atTime[k] = Lerp(y0, y1, fz);
  }
  return Lerp(atTime[0], atTime[1], ft);
}

const float* TableForFunc(int func) {
  switch (func) {
    case WAVE_SIN: return tr.sinTable;
    case WAVE_SQUARE: return tr.squareTable;
    case WAVE_TRIANGLE: return tr.triangleTable;
    case WAVE_SAWTOOTH: return tr.sawToothTable;
    case WAVE_INVERSE_SAWTOOTH: return tr.inverseSawToothTable;
    default: break;
  }
  // No value is returned after this, so it relies on R_Error not coming back. The shader is tested
  // because a wave may be evaluated outside a batch.
  R_Error(ERRC_DROP, "TableForFunc called with invalid function '%d' in shader '%s'\n", func,
          tess.shader ? tess.shader->name : "");
}

float R_EvalWave(const wavedesc_t& wave) {
  const float* table = TableForFunc(wave.func);
  const int64_t index = R_Nearest((wave.phase + tess.stageTime * wave.frequency) * static_cast<float>(WAVE_TABLE_SIZE));
  // The mask drops whole periods. Phase 0.25 at time 2 and frequency 0.5 gives 1.25 periods, step
  // 1280, which wraps to 256, the peak of the sine.
  return table[index & WAVE_TABLE_MASK] * wave.amplitude + wave.base;
}

// Cuts off rather than rescales: base 0.5 with amplitude 1 swings from -0.5 to 1.5 and is
// flattened at 0 and 1.
float R_EvalWaveClamped(const wavedesc_t& wave) {
  const float value = R_EvalWave(wave);
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}
