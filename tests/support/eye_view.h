// A view record for back-end tests and benchmarks that run without the front end: the eye at
// the origin looking along +x over a viewport of the given size, 90 degrees across, with a
// perspective depth range, and the back end's orientation the world's.
#pragma once

#include <cmath>
#include <cstring>

#include "renderer/r_local.h"

namespace test {

inline void LookAlongX(viewdef_t& view, int width, int height, float zNear, float zFar) {
  view = viewdef_t{};
  Math_AxisIdentity(view.orient.axis);
  view.worldOrient = view.orient;
  memcpy(view.worldOrient.modelMatrix, r_flipMatrix, sizeof(r_flipMatrix));
  view.viewportWidth = width;
  view.viewportHeight = height;
  view.fovX = 90;
  view.fovY = static_cast<float>(std::atan2(static_cast<double>(height), static_cast<double>(width)) * 360.0 / M_PI);
  R_BuildProjection(&view, zNear, false);
  view.projection[10] = -(zFar + zNear) / (zFar - zNear);
  view.projection[14] = -2 * zFar * zNear / (zFar - zNear);
  backEnd.orient = view.worldOrient;
}

}  // namespace test
