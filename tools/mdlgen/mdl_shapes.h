// Models described by what they look like: shapes (a box, a flat sheet) made into surfaces
// whose frames move the shape, tags that travel with the frames, frame bounds fitted to the
// vertexes, and the named models of the tests and the command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mdlgen/mdl_file.h"

namespace mdlgen {

// A normal as the file packs it: the latitude turns about z from +x towards +y and the
// longitude tilts away from +z, a byte being 1/256 of a turn; the decoded normal is
// (cos lat sin lng, sin lat sin lng, cos lng).
void PackNormal(const Vec3& normal, uint8_t* latitude, uint8_t* longitude);
// A vertex at the position (rounded to the nearest 1/64) with the packed normal.
Vertex MakeVertex(const Vec3& position, const Vec3& normal);

// The points of a shape in its rest pose, one normal and texture coordinate each, and its
// triangles.
struct Shape {
  std::vector<Vec3> points;
  std::vector<Vec3> normals;
  std::vector<std::array<float, 2>> st;
  std::vector<std::array<int32_t, 3>> triangles;
};

// A box: four points a side with the side's normal, two triangles a side.
Shape BoxShape(Vec3 mins, Vec3 maxs);
// A flat sheet in z = 0 of columns x rows points spanning size x size, facing +z.
Shape SheetShape(int columns, int rows, float size);

// Where point p of the rest pose is in frame f (normals are turned by nothing).
using FrameMotion = std::function<Vec3(int frame, const Vec3& p)>;

// A surface of the shape with the given number of frames.
Surface ShapeSurface(const std::string& name, const std::vector<std::string>& shaders, const Shape& shape, int frames,
                     const FrameMotion& motion);

// Frame records for every frame of the surfaces: bounds of their vertexes, the bounds'
// centre and the radius of the sphere around it, and the names "frame0", "frame1", ...
void FitFrames(Model* model);

// The named models: a box that grows by a quarter each frame with a turning tag on top
// ("box"), two surfaces of which one is named with a level suffix ("twoparts"); the
// frame count is the caller's.
bool MakePreset(const std::string& name, int frames, Model* model);
std::vector<std::string> PresetNames();

}  // namespace mdlgen
