// Shapes, frames and tags of the model writer's fixtures.
#include "mdlgen/mdl_shapes.h"

#include <algorithm>
#include <cmath>

namespace mdlgen {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// Rounds an angle to the nearest 1/256 of a turn and wraps it into 0..255. A quarter turn gives
// 64; minus a quarter gives -64, which wraps to 192.
uint8_t TurnByte(float radians) {
  long steps = std::lround(radians * 256.0f / kTwoPi);
  steps %= 256;
  // In C++ the remainder keeps the sign of the dividend, so negative angles need one more turn
  // added.
  if (steps < 0) steps += 256;
  return static_cast<uint8_t>(steps);
}

// Clamps before the cast, because converting a float outside the int16_t range is undefined.
// Positions therefore stop at -512 and just under 512 units: 1.5 becomes 96, and 600 becomes
// 32767.
int16_t Sixtyfourths(float value) {
  const float scaled = std::clamp(std::round(value * POSITION_SCALE), -32768.0f, 32767.0f);
  return static_cast<int16_t>(scaled);
}

}  // namespace

void PackNormal(const Vec3& n, uint8_t* latitude, uint8_t* longitude) {
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // A zero normal has no direction and would divide by zero below; it packs as 0, 0, which decodes
  // to +z.
  if (length == 0) {
    *latitude = *longitude = 0;
    return;
  }
  // Rounding can push the quotient slightly past 1, where acos returns NaN. On the z axis the
  // latitude has no meaning and is set to 0. As examples, +x packs as latitude 0, longitude 64,
  // and -y as latitude 192, longitude 64.
  const float z = std::clamp(n.z / length, -1.0f, 1.0f);
  *longitude = TurnByte(std::acos(z));
  *latitude = (n.x == 0 && n.y == 0) ? 0 : TurnByte(std::atan2(n.y, n.x));
}

Vertex MakeVertex(const Vec3& position, const Vec3& normal) {
  Vertex v;
  v.xyz[0] = Sixtyfourths(position.x);
  v.xyz[1] = Sixtyfourths(position.y);
  v.xyz[2] = Sixtyfourths(position.z);
  PackNormal(normal, &v.latitude, &v.longitude);
  return v;
}

// Each side gets four points of its own, because the corners of a box need a different normal on
// each side that meets there. That makes 24 points and 12 triangles, sides in the order -x, +x,
// -y, +y, -z, +z.
Shape BoxShape(Vec3 mins, Vec3 maxs) {
  Shape shape;
  const float lo[3] = {mins.x, mins.y, mins.z};
  const float hi[3] = {maxs.x, maxs.y, maxs.z};
  for (int axis = 0; axis < 3; axis++) {
    for (int sign = 0; sign < 2; sign++) {
      // Taking the other two axes in cyclic order makes u cross v point along +axis. The corners
      // thus run counter-clockwise seen from the high side and clockwise seen from the low side,
      // which is why the two sides list their triangles differently.
      const int u = (axis + 1) % 3;
      const int v = (axis + 2) % 3;
      Vec3 normal;
      float* nc[3] = {&normal.x, &normal.y, &normal.z};
      *nc[axis] = sign ? 1.0f : -1.0f;
      // Indexes count over the whole shape: the last side starts at 20 and gives 20, 22, 21 and
      // 20, 23, 22.
      const int32_t first = static_cast<int32_t>(shape.points.size());
      const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (const auto& corner : corners) {
        float p[3];
        p[axis] = sign ? hi[axis] : lo[axis];
        p[u] = corner[0] ? hi[u] : lo[u];
        p[v] = corner[1] ? hi[v] : lo[v];
        shape.points.push_back({p[0], p[1], p[2]});
        shape.normals.push_back(normal);
        shape.st.push_back({corner[0], corner[1]});
      }
      // Clockwise seen from outside.
      if (sign) {
        shape.triangles.push_back({first, first + 2, first + 1});
        shape.triangles.push_back({first, first + 3, first + 2});
      } else {
        shape.triangles.push_back({first, first + 1, first + 2});
        shape.triangles.push_back({first, first + 2, first + 3});
      }
    }
  }
  return shape;
}

Shape SheetShape(int columns, int rows, float size) {
  Shape shape;
  for (int j = 0; j < rows; j++) {
    for (int i = 0; i < columns; i++) {
      // A single column or row would divide by zero, so its coordinate is 0.
      const float u = columns > 1 ? static_cast<float>(i) / static_cast<float>(columns - 1) : 0.0f;
      const float v = rows > 1 ? static_cast<float>(j) / static_cast<float>(rows - 1) : 0.0f;
      shape.points.push_back({u * size, v * size, 0});
      shape.normals.push_back({0, 0, 1});
      shape.st.push_back({u, v});
    }
  }
  // Splits each cell into two triangles, clockwise seen from +z as on the box. In a 3 x 3 sheet
  // the last cell has p = 4 and gives 4, 7, 5 and 5, 7, 8. A sheet with one row or column gets no
  // triangles.
  for (int j = 0; j + 1 < rows; j++) {
    for (int i = 0; i + 1 < columns; i++) {
      const int32_t p = j * columns + i;
      shape.triangles.push_back({p, p + columns, p + 1});
      shape.triangles.push_back({p + 1, p + columns, p + columns + 1});
    }
  }
  return shape;
}

// Triangles and texture coordinates are shared by all frames; the positions alone pass through
// motion, and the rest pose's normals are packed again for each frame. The shape needs a normal
// for each point.
Surface ShapeSurface(const std::string& name, const std::vector<std::string>& shaders, const Shape& shape, int frames,
                     const FrameMotion& motion) {
  Surface surface;
  surface.name = name;
  surface.shaders = shaders;
  surface.triangles = shape.triangles;
  surface.st = shape.st;
  for (int f = 0; f < frames; f++) {
    std::vector<Vertex> vertexes;
    for (size_t i = 0; i < shape.points.size(); i++) {
      vertexes.push_back(MakeVertex(motion(f, shape.points[i]), shape.normals[i]));
    }
    surface.frames.push_back(std::move(vertexes));
  }
  return surface;
}

// Rebuilds the frame records from the surfaces, so it must run after they are filled in; earlier
// records are discarded. The count is that of the surface with the most frames.
void FitFrames(Model* model) {
  size_t frames = 0;
  for (const Surface& s : model->surfaces) frames = std::max(frames, s.frames.size());
  model->frames.assign(frames, Frame{});
  for (size_t f = 0; f < frames; f++) {
    Frame& frame = model->frames[f];
    float lo[3] = {1e30f, 1e30f, 1e30f};
    float hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const Surface& s : model->surfaces) {
      if (f >= s.frames.size()) continue;
      for (const Vertex& v : s.frames[f]) {
        for (int c = 0; c < 3; c++) {
          // Bounds come from the packed positions, so they include the rounding and clamping done
          // by MakeVertex.
          const float p = static_cast<float>(v.xyz[c]) / POSITION_SCALE;
          lo[c] = std::min(lo[c], p);
          hi[c] = std::max(hi[c], p);
        }
      }
    }
    // No vertex touched the bounds of this frame, so the inverted start values are replaced by a
    // box of zero size at the origin.
    if (lo[0] > hi[0]) lo[0] = lo[1] = lo[2] = hi[0] = hi[1] = hi[2] = 0;
    frame.mins = {lo[0], lo[1], lo[2]};
    frame.maxs = {hi[0], hi[1], hi[2]};
    frame.localOrigin = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const float d[3] = {hi[0] - frame.localOrigin.x, hi[1] - frame.localOrigin.y, hi[2] - frame.localOrigin.z};
    // Half the diagonal of the box, so the sphere reaches its corners. Bounds of -8, -8, 0 to 8,
    // 8, 16 give the centre 0, 0, 8 and a radius of about 13.86.
    frame.radius = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    frame.name = "frame" + std::to_string(f);
  }
}

namespace {

// Scales about the origin, so a base at z = 0 stays there while a top at 16 rises to 20 in frame 1
// and 32 in frame 4.
Vec3 Grow(int frame, const Vec3& p) {
  const float scale = 1.0f + 0.25f * static_cast<float>(frame);
  return {p.x * scale, p.y * scale, p.z * scale};
}

// A tag on top of the grown box, turned about z by 30 degrees a frame.
std::vector<std::vector<Tag>> TurningTags(int frames, float top) {
  std::vector<std::vector<Tag>> tags;
  for (int f = 0; f < frames; f++) {
    const float a = static_cast<float>(f) * kTwoPi / 12.0f;
    Tag tag;
    tag.name = "tag_head";
    // The same factor as in Grow, which keeps the tag on the top face.
    tag.origin = {0, 0, top * (1.0f + 0.25f * static_cast<float>(f))};
    tag.axis[0] = {std::cos(a), std::sin(a), 0};
    tag.axis[1] = {-std::sin(a), std::cos(a), 0};
    tag.axis[2] = {0, 0, 1};
    Tag weapon;
    weapon.name = "tag_weapon";
    weapon.origin = {8, static_cast<float>(f), 0};
    // Both tags go in the same order in each frame, as the single tag count in the file header
    // requires.
    tags.push_back({tag, weapon});
  }
  return tags;
}

}  // namespace

// The model is reset and named before the name is looked up, so an unknown preset returns false
// with an otherwise empty model, not the caller's old one.
bool MakePreset(const std::string& name, int frames, Model* model) {
  *model = Model{};
  model->name = name;
  if (name == "box") {
    model->surfaces.push_back(ShapeSurface("box", {"models/box/skin"}, BoxShape({-8, -8, 0}, {8, 8, 16}), frames, Grow));
  } else if (name == "twoparts") {
    model->surfaces.push_back(ShapeSurface("body", {"models/parts/body", "models/parts/body_red"},
                                           BoxShape({-8, -8, 0}, {8, 8, 16}), frames, Grow));
    model->surfaces.push_back(ShapeSurface("cap_1", {"models/parts/cap"}, SheetShape(3, 3, 16), frames,
                                           [](int f, const Vec3& p) {
                                             // The shift centres the 16-unit sheet on the z axis.
                                             // Its height, 16 + 4f, equals the top of the growing
                                             // body, 16 * (1 + 0.25f), so the cap rides on it
                                             // without growing itself.
                                             return Vec3{p.x - 8, p.y - 8, 16 + 4.0f * static_cast<float>(f)};
                                           }));
  } else {
    return false;
  }
  FitFrames(model);
  model->tags = TurningTags(frames, 16);
  return true;
}

std::vector<std::string> PresetNames() { return {"box", "twoparts"}; }

}  // namespace mdlgen
