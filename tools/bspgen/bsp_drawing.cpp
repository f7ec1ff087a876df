// Brush side polygons, texture projections, lightmap packing and the light grid's extent.
#include "bspgen/bsp_drawing.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace bspgen {

// Cuts brush sides into polygons and works out texture coordinates, lightmap blocks and light grid
// sizes. SideWinding takes a huge square from BaseWinding, passes it through ClipBehind once for
// each other plane, all in doubles, then converts to floats and merges points that fall together.
// ProjectTexture gets its axes from TextureAxes. LightmapPacker is the one part with state: a
// running block counter and the page bytes that Add grows and fills, while Coordinates needs only
// the block that Add returned.
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A zero vector comes back as zero instead of being divided by its length.
Vec3 Normalized(const Vec3& v) {
  const float length = std::sqrt(Dot(v, v));
  if (length == 0) return {};
  return {v.x / length, v.y / length, v.z / length};
}

namespace {

// Windings are cut in doubles and only rounded to floats at the end.
struct Point {
  double v[3];
};

double DotD(const Point& p, const Plane& plane) {
  return p.v[0] * plane.normal.x + p.v[1] * plane.normal.y + p.v[2] * plane.normal.z;
}

// The axis a plane faces along, or -1 when it is slanted.
int AxisOf(const Plane& plane) {
  const float n[3] = {plane.normal.x, plane.normal.y, plane.normal.z};
  for (int axis = 0; axis < 3; axis++) {
    // The comparison is exact, so a normal that is only nearly axial counts as slanted and its
    // cuts are not snapped in ClipBehind.
    if ((n[axis] == 1.0f || n[axis] == -1.0f) && n[(axis + 1) % 3] == 0.0f && n[(axis + 2) % 3] == 0.0f) return axis;
  }
  return -1;
}

// A square on the plane, far larger than any level, clockwise seen from the front.
std::vector<Point> BaseWinding(const Plane& plane) {
  const double n[3] = {plane.normal.x, plane.normal.y, plane.normal.z};
  double up[3] = {0, 0, 1};
  // The starting up vector must not be parallel to the normal, or nothing is left of it after the
  // projection below and the division by length breaks down. Normals that lean mostly along z
  // therefore start from +x.
  if (std::fabs(n[2]) >= std::fabs(n[0]) && std::fabs(n[2]) >= std::fabs(n[1])) {
    up[0] = 1;
    up[2] = 0;
  }
  const double along = up[0] * n[0] + up[1] * n[1] + up[2] * n[2];
  double length = 0;
  for (int i = 0; i < 3; i++) {
    // Removing the part along the normal lays up flat in the plane.
    up[i] -= n[i] * along;
    length += up[i] * up[i];
  }
  length = std::sqrt(length);
  for (double& c : up) c /= length;
  // This is up x normal. For a normal of +z, up is +x and right is -y, which is to the right when
  // looking down on the plane.
  const double right[3] = {up[1] * n[2] - up[2] * n[1], up[2] * n[0] - up[0] * n[2], up[0] * n[1] - up[1] * n[0]};
  constexpr double kSize = 262144;
  std::vector<Point> winding(4);
  const double corner[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};  // right, up
  for (int k = 0; k < 4; k++) {
    for (int i = 0; i < 3; i++) {
      winding[static_cast<size_t>(k)].v[i] =
          n[i] * plane.dist + right[i] * kSize * corner[k][0] + up[i] * kSize * corner[k][1];
    }
  }
  return winding;
}

// Keeps the part of the winding behind the plane (or on it).
std::vector<Point> ClipBehind(const std::vector<Point>& winding, const Plane& plane) {
  // Points within this distance count as on the plane: they are kept, and no cut is made next to
  // them.
  constexpr double kOn = 1e-6;
  const int axis = AxisOf(plane);
  std::vector<Point> kept;
  const size_t n = winding.size();
  for (size_t i = 0; i < n; i++) {
    const Point& a = winding[i];
    const Point& b = winding[(i + 1) % n];
    const double da = DotD(a, plane) - plane.dist;
    const double db = DotD(b, plane) - plane.dist;
    if (da <= kOn) kept.push_back(a);
    if ((da > kOn && db < -kOn) || (da < -kOn && db > kOn)) {
      // The fraction of the way from a to b where the distance reaches zero: da = 4 and db = -12
      // give t = 0.25. The signs differ here, so the divisor is not zero.
      const double t = da / (da - db);
      Point cut;
      for (int c = 0; c < 3; c++) cut.v[c] = a.v[c] + t * (b.v[c] - a.v[c]);
      // A cut by an axial plane lies on it exactly.
      if (axis >= 0) {
        const double sign = (axis == 0 ? plane.normal.x : axis == 1 ? plane.normal.y : plane.normal.z);
        // The sign turns the distance back into a coordinate: normal -x with dist 16 is the plane
        // x = -16.
        cut.v[axis] = plane.dist * sign;
      }
      kept.push_back(cut);
    }
  }
  return kept;
}

// Snaps values within 1e-4 of a whole number, so 63.99995 becomes 64 while 15.9 stays as it is.
float Rounded(double value) {
  const double whole = std::round(value);
  return static_cast<float>(std::fabs(value - whole) < 1e-4 ? whole : value);
}

}  // namespace

std::vector<Vec3> SideWinding(const std::vector<Plane>& planes, size_t side) {
  std::vector<Point> winding = BaseWinding(planes[side]);
  for (size_t i = 0; i < planes.size() && winding.size() >= 3; i++) {
    if (i != side) winding = ClipBehind(winding, planes[i]);
  }
  std::vector<Vec3> points;
  for (const Point& p : winding) {
    const Vec3 v = {Rounded(p.v[0]), Rounded(p.v[1]), Rounded(p.v[2])};
    // Cuts through a corner leave the same point twice.
    if (!points.empty()) {
      const Vec3& last = points.back();
      if (std::fabs(last.x - v.x) < 1e-3f && std::fabs(last.y - v.y) < 1e-3f && std::fabs(last.z - v.z) < 1e-3f) continue;
    }
    points.push_back(v);
  }
  // The loop above compares only neighbours in the list, so the closing pair, last against first,
  // is merged here.
  while (points.size() >= 2) {
    const Vec3 d = {points.front().x - points.back().x, points.front().y - points.back().y,
                    points.front().z - points.back().z};
    if (std::fabs(d.x) >= 1e-3f || std::fabs(d.y) >= 1e-3f || std::fabs(d.z) >= 1e-3f) break;
    points.pop_back();
  }
  if (points.size() < 3) points.clear();
  return points;
}

// The sign of the normal plays no part, so opposite faces share axes. On a tie z wins, then x;
// (0.6, 0, 0.8) uses the z case.
void TextureAxes(const Vec3& normal, Vec3* s, Vec3* t) {
  const float ax = std::fabs(normal.x);
  const float ay = std::fabs(normal.y);
  const float az = std::fabs(normal.z);
  if (az >= ax && az >= ay) {
    *s = {1, 0, 0};
    *t = {0, -1, 0};
  } else if (ax >= ay) {
    *s = {0, 1, 0};
    *t = {0, 0, -1};
  } else {
    *s = {1, 0, 0};
    *t = {0, 0, -1};
  }
}

void ProjectTexture(const Vec3& normal, const Vec3& point, float st[2]) {
  Vec3 s;
  Vec3 t;
  TextureAxes(normal, &s, &t);
  // On an upward face the point (128, 32, 0) gives s = 2 and t = -0.5.
  st[0] = Dot(point, s) / 64.0f;
  st[1] = Dot(point, t) / 64.0f;
}

LightmapPacker::Block LightmapPacker::Add(const uint8_t color[3]) {
  constexpr int perRow = LIGHTMAP_SIDE / LIGHTMAP_BLOCK;
  constexpr int64_t perPage = perRow * perRow;
  // Blocks are numbered in order, and after the last block of the last permitted page the
  // numbering starts again at 0, so the page stays below MAX_WRITTEN_LIGHTMAPS.
  const int64_t index = blocks_++ % (perPage * MAX_WRITTEN_LIGHTMAPS);
  Block block;
  block.page = static_cast<int>(index / perPage);
  block.x = static_cast<int>(index % perRow) * LIGHTMAP_BLOCK;
  block.y = static_cast<int>((index % perPage) / perRow) * LIGHTMAP_BLOCK;
  const size_t pageBytes = static_cast<size_t>(LIGHTMAP_RECORD);
  // One page at a time is enough because block numbers are consecutive. The page pointer is taken
  // after this, as resizing may move the bytes.
  if (pages_.size() < (static_cast<size_t>(block.page) + 1) * pageBytes) pages_.resize(pages_.size() + pageBytes, 0);
  uint8_t* page = pages_.data() + static_cast<size_t>(block.page) * pageBytes;
  for (int y = block.y; y < block.y + LIGHTMAP_BLOCK; y++) {
    for (int x = block.x; x < block.x + LIGHTMAP_BLOCK; x++) {
      memcpy(page + (static_cast<size_t>(y) * LIGHTMAP_SIDE + static_cast<size_t>(x)) * 3, color, 3);
    }
  }
  return block;
}

// The half texel puts u = 0 on the centre of the block's first texel and u = 1 on the centre of
// its last, so filtering between them does not reach into neighbouring blocks.
void LightmapPacker::Coordinates(const Block& block, float u, float v, float out[2]) {
  constexpr float inner = static_cast<float>(LIGHTMAP_BLOCK - 1);
  out[0] = (static_cast<float>(block.x) + 0.5f + u * inner) / static_cast<float>(LIGHTMAP_SIDE);
  out[1] = (static_cast<float>(block.y) + 0.5f + v * inner) / static_cast<float>(LIGHTMAP_SIDE);
}

void GridSpacing(const std::vector<EntityKeys>& entities, float spacing[3]) {
  // The defaults are set first, so each early return below leaves them standing.
  spacing[0] = 64;
  spacing[1] = 64;
  spacing[2] = 128;
  if (entities.empty()) return;
  for (const auto& [key, value] : entities.front()) {
    if (strcasecmp(key.c_str(), "gridsize") != 0) continue;
    float read[3];
    if (sscanf(value.c_str(), "%f %f %f", &read[0], &read[1], &read[2]) != 3) return;
    for (float f : read) {
      // Written as a negation so that NaN is refused too.
      if (!(f > 0) || !std::isfinite(f)) return;
    }
    memcpy(spacing, read, sizeof(read));
    return;
  }
}

void GridPointCounts(const Vec3& mins, const Vec3& maxs, const float spacing[3], int64_t counts[3]) {
  const float lo[3] = {mins.x, mins.y, mins.z};
  const float hi[3] = {maxs.x, maxs.y, maxs.z};
  for (int i = 0; i < 3; i++) {
    const float g = spacing[i];
    // Bounds -100 to 100 at spacing 64 give origin -64, top 64 and 3 points. Bounds 10 to 50 give
    // origin 64, top 0 and a count of 0.
    const float origin = g * std::ceil(lo[i] / g);
    const float top = g * std::floor(hi[i] / g);
    const float count = (top - origin) / g + 1;
    counts[i] = count > 0 ? static_cast<int64_t>(count) : 0;
  }
}

}  // namespace bspgen
