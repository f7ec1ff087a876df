// Control grids for patch tests, benchmarks and the fuzz target, described by what they
// look like: flat squares, lifted rows, cylinders.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "common/shared.h"

namespace cmtest {

struct ControlGrid {
  int width = 0;
  int height = 0;
  std::vector<float> coords;  // x, y, z of column i, row j at (j * width + i) * 3

  const vec3f_t* Points() const { return reinterpret_cast<const vec3f_t*>(coords.data()); }
  float* At(int i, int j) { return &coords[static_cast<size_t>((j * width + i) * 3)]; }
};

// A grid whose control point (i, j) is place(i, j, out).
inline ControlGrid MakeGrid(int width, int height, const std::function<void(int, int, float*)>& place) {
  ControlGrid grid;
  grid.width = width;
  grid.height = height;
  grid.coords.resize(static_cast<size_t>(width * height * 3));
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i++) {
      place(i, j, grid.At(i, j));
    }
  }
  return grid;
}

// A flat patch in the plane z = height, control points evenly spaced over [x0, x0 + size]
// x [y0, y0 + size].
inline ControlGrid FlatGrid(int width, int height, float x0, float y0, float size, float z) {
  return MakeGrid(width, height, [=](int i, int j, float* p) {
    p[0] = x0 + size * static_cast<float>(i) / static_cast<float>(width - 1);
    p[1] = y0 + size * static_cast<float>(j) / static_cast<float>(height - 1);
    p[2] = z;
  });
}

// A 3 x 3 patch over a 256-unit square whose middle control row is lifted by lift.
inline ControlGrid LiftedRowGrid(float lift) {
  return MakeGrid(3, 3, [=](int i, int j, float* p) {
    p[0] = 128.0f * static_cast<float>(i);
    p[1] = 128.0f * static_cast<float>(j);
    p[2] = j == 1 ? lift : 0;
  });
}

// An upright cylinder of the given radius around the z axis, from z 0 to z tall: its
// control columns run once around (the first and last coincide), its rows go up. With
// seamGap the last column is moved that far outward, opening the seam.
inline ControlGrid CylinderGrid(float radius, float tall, float seamGap = 0) {
  // Nine columns: corners of the square around the circle are the control points.
  static const float ring[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  return MakeGrid(9, 3, [=](int i, int j, float* p) {
    const float r = i == 8 ? radius + seamGap : radius;
    p[0] = ring[i][0] * r;
    p[1] = ring[i][1] * r;
    p[2] = tall * static_cast<float>(j) / 2.0f;
  });
}

// A large strongly curved sheet: a wave along x of the given amplitude, flat along y.
inline ControlGrid WaveGrid(int width, int height, float spacing, float amplitude) {
  return MakeGrid(width, height, [=](int i, int j, float* p) {
    p[0] = spacing * static_cast<float>(i);
    p[1] = spacing * static_cast<float>(j);
    p[2] = (i & 1) ? ((i & 2) ? amplitude : -amplitude) : 0;
  });
}

}  // namespace cmtest
