// The wave tables the shader calculations look up: sine, square, sawtooth, inverse sawtooth
// and triangle over one period of 1024 steps.
#include <cmath>

#include "renderer/r_local.h"

void R_BuildWaveTables() {
  for (int i = 0; i < WAVE_TABLE_SIZE; i++) {
    const double degrees = static_cast<double>(i) * 360.0 / 1023.0;
    tr.sinTable[i] = static_cast<float>(std::sin(degrees * M_PI / 180.0));
    tr.squareTable[i] = i < WAVE_TABLE_SIZE / 2 ? 1.0f : -1.0f;
    tr.sawToothTable[i] = static_cast<float>(i) / static_cast<float>(WAVE_TABLE_SIZE);
    tr.inverseSawToothTable[i] = 1.0f - tr.sawToothTable[i];
    if (i < WAVE_TABLE_SIZE / 4) {
      tr.triangleTable[i] = static_cast<float>(i) / static_cast<float>(WAVE_TABLE_SIZE / 4);
    } else if (i < WAVE_TABLE_SIZE / 2) {
      tr.triangleTable[i] = 1.0f - tr.triangleTable[i - WAVE_TABLE_SIZE / 4];
    } else {
      tr.triangleTable[i] = -tr.triangleTable[i - WAVE_TABLE_SIZE / 2];
    }
  }
}
