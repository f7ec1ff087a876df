// The geometry behind the drawing lumps: the polygon a brush side covers, texture
// projections, lightmap blocks packed into 128 x 128 lightmaps, and the light grid's extent.
#pragma once

#include <cstdint>
#include <vector>

#include "bspgen/bsp_builder.h"

namespace bspgen {

float Dot(const Vec3& a, const Vec3& b);
Vec3 Cross(const Vec3& a, const Vec3& b);
Vec3 Normalized(const Vec3& v);

// The polygon that side `side` of a convex brush covers: its plane cut by every other plane
// of the brush (outward normals). Points run clockwise seen from the front; an empty result
// when the side touches the brush in less than a polygon.
std::vector<Vec3> SideWinding(const std::vector<Plane>& planes, size_t side);

// The two texture axes of a surface facing `normal`, chosen by the normal's main axis.
void TextureAxes(const Vec3& normal, Vec3* s, Vec3* t);

// Texture coordinates of a point: its position along the texture axes, 64 units a repeat.
void ProjectTexture(const Vec3& normal, const Vec3& point, float st[2]);

// Lightmap blocks of one colour each, packed row by row into 128 x 128 lightmaps.
class LightmapPacker {
 public:
  struct Block {
    int page;
    int x;
    int y;
  };
  // A new block filled with the colour.
  Block Add(const uint8_t color[3]);
  // Lightmap coordinates of (u, v), each 0..1 across the block.
  static void Coordinates(const Block& block, float u, float v, float out[2]);
  std::vector<uint8_t>& Pages() { return pages_; }

 private:
  std::vector<uint8_t> pages_;
  int64_t blocks_ = 0;
};

// The light grid's spacing: the worldspawn's "gridsize" (three positive numbers) or 64 64 128.
void GridSpacing(const std::vector<EntityKeys>& entities, float spacing[3]);

// Grid points per axis inside the world's bounds, computed in floats as a loader would:
// the first point at spacing x ceil(mins / spacing), the last at spacing x floor(maxs / spacing).
void GridPointCounts(const Vec3& mins, const Vec3& maxs, const float spacing[3], int64_t counts[3]);

}  // namespace bspgen
