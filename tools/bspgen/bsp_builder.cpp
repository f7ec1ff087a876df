// Turning a level description into file records: sides and planes of the brushes, surfaces
// and their vertices, models, the tree with its filled leaves, visibility and entity text,
// and with drawing on the faces, lightmaps, fog volumes and light grid.
#include "bspgen/bsp_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

#include "bspgen/bsp_drawing.h"

namespace bspgen {

namespace {

// Stores a level description as it is given and turns it into file records that refer to each
// other by index. The LevelBuilder calls mostly append to lists, tagging geometry with the current
// model, and Build hands them to a LevelAssembler. Its Run works in a fixed order, because models
// need the finished brushes and surfaces, the tree needs the world model's bounds, and visibility
// may need the leaves. Bad input found on the way ends the process through Misuse, and
// WriteCheckedLevel checks the finished level before turning it into bytes.
[[noreturn]] void Misuse(const char* what) {
  fprintf(stderr, "bspgen: %s\n", what);
  abort();
}

float Component(const Vec3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

void SetComponent(Vec3* v, int axis, float value) {
  if (axis == 0) {
    v->x = value;
  } else if (axis == 1) {
    v->y = value;
  } else {
    v->z = value;
  }
}

// The axis a plane faces along exactly, or -1 when it is slanted.
int PlaneAxis(const Plane& plane) {
  for (int axis = 0; axis < 3; axis++) {
    const float n = Component(plane.normal, axis);
    bool others = true;
    for (int other = 0; other < 3; other++) {
      if (other != axis && Component(plane.normal, other) != 0.0f) others = false;
    }
    // The comparison is exact, so a normal that is off by a rounding error counts as slanted; Cut
    // then keeps it as a plane rather than shrinking the box.
    if (others && (n == 1.0f || n == -1.0f)) return axis;
  }
  return -1;
}

// The part of space that one node of the tree covers: a box, cut further by the slanted
// split planes on the way down (with the side that was taken).
struct Region {
  Vec3 mins;
  Vec3 maxs;
  std::vector<std::pair<Plane, bool>> slantedCuts;  // plane, front side
};

// Whether a box reaches the region; touching counts.
bool BoxReaches(const Region& region, const Vec3& mins, const Vec3& maxs) {
  for (int axis = 0; axis < 3; axis++) {
    if (Component(mins, axis) > Component(region.maxs, axis) || Component(maxs, axis) < Component(region.mins, axis)) {
      return false;
    }
  }
  for (const auto& [plane, front] : region.slantedCuts) {
    // Taking the smaller and larger product per axis gives the range of plane distances the box
    // spans. With normal (0.6, 0, 0.8) and a box from 0 to 10 that is 0 to 14, so a plane at 15
    // rejects it in front and keeps it behind. Planes are tested one at a time, so a box near a
    // corner of the region may be kept without touching it.
    float nearest = 0;
    float farthest = 0;
    for (int axis = 0; axis < 3; axis++) {
      const float n = Component(plane.normal, axis);
      const float lo = n * Component(mins, axis);
      const float hi = n * Component(maxs, axis);
      nearest += std::min(lo, hi);
      farthest += std::max(lo, hi);
    }
    if (front ? farthest < plane.dist : nearest > plane.dist) return false;
  }
  return true;
}

// Returns the part of a region on one side of a plane. An axial plane tightens the box itself,
// while a slanted one is added to the list that BoxReaches tests.
Region Cut(const Region& region, const Plane& plane, bool front) {
  Region part = region;
  const int axis = PlaneAxis(plane);
  if (axis < 0) {
    part.slantedCuts.push_back({plane, front});
    return part;
  }
  // For a -axis normal the front is where the coordinate is below -dist.
  const bool positive = Component(plane.normal, axis) > 0;
  // Normal -X with dist -64 gives 64: the front is x below 64, so it lowers maxs, and the back
  // raises mins. The min and max below keep a bound that is already tighter.
  const float at = positive ? plane.dist : -plane.dist;
  if (front == positive) {
    SetComponent(&part.mins, axis, std::max(Component(part.mins, axis), at));
  } else {
    SetComponent(&part.maxs, axis, std::min(Component(part.maxs, axis), at));
  }
  return part;
}

void Extend(Vec3* mins, Vec3* maxs, const Vec3& p) {
  mins->x = std::min(mins->x, p.x);
  mins->y = std::min(mins->y, p.y);
  mins->z = std::min(mins->z, p.z);
  maxs->x = std::max(maxs->x, p.x);
  maxs->y = std::max(maxs->y, p.y);
  maxs->z = std::max(maxs->z, p.z);
}

// Bounds start inverted, mins at +kEmpty and maxs at -kEmpty, so the first point given to Extend
// replaces both. Bounds that are still inverted afterwards mean nothing was added.
constexpr float kEmpty = 1e30f;

// Rounds outward so that the integer box still contains the region: -0.5 to 0.5 becomes -1 to 1.
void IntBounds(const Region& region, int32_t mins[3], int32_t maxs[3]) {
  for (int axis = 0; axis < 3; axis++) {
    mins[axis] = static_cast<int32_t>(std::floor(Component(region.mins, axis)));
    maxs[axis] = static_cast<int32_t>(std::ceil(Component(region.maxs, axis)));
  }
}

}  // namespace

// The normal points along the positive axis, so AxialPlane(2, 64) has everything above z = 64 in
// front.
Plane AxialPlane(int axis, float dist) {
  Plane plane;
  SetComponent(&plane.normal, axis, 1);
  plane.dist = dist;
  return plane;
}

// Having no children is what marks a leaf for EmitNode; its plane is not read.
Tree Leaf(int cluster, int area) {
  Tree leaf;
  leaf.cluster = cluster;
  leaf.area = area;
  return leaf;
}

// The order matters: EmitNode takes child 0 as the front and child 1 as the back.
Tree Split(const Plane& plane, Tree front, Tree back) {
  Tree node;
  node.plane = plane;
  node.children.push_back(std::move(front));
  node.children.push_back(std::move(back));
  return node;
}

// Looks shaders up by name alone. A second call with the same name returns the first entry, and
// its contents and surface flags are ignored.
int LevelBuilder::Shader(const std::string& name, int32_t contents, int32_t surfaceFlags) {
  for (size_t i = 0; i < shaders_.size(); i++) {
    if (shaders_[i].name == name) return static_cast<int>(i);
  }
  // The record holds the surface flags before the contents, the reverse of the parameter order.
  shaders_.push_back({name, surfaceFlags, contents});
  return static_cast<int>(shaders_.size() - 1);
}

// Adds a brush to the current model and returns its index. The slanted planes cut the solid
// further, but mins and maxs stay those of the full box, and the model bounds, tree and fog tests
// use that box.
int LevelBuilder::AddBox(Vec3 mins, Vec3 maxs, int shader, std::vector<Plane> slanted) {
  for (Plane& plane : slanted) {
    const float length = std::sqrt(Dot(plane.normal, plane.normal));
    if (length == 0) Misuse("a slanted side needs a normal");
    // The distance is scaled with the normal so the plane stays in place: (3, 0, 4) at 10 becomes
    // (0.6, 0, 0.8) at 2.
    plane.normal = {plane.normal.x / length, plane.normal.y / length, plane.normal.z / length};
    plane.dist /= length;
  }
  brushes_.push_back({mins, maxs, shader, std::move(slanted), currentModel_, SurfaceLook{}, -1});
  return static_cast<int>(brushes_.size() - 1);
}

int LevelBuilder::AddPatch(int shader, int width, int height, const std::vector<Vec3>& points) {
  // Negative sizes are refused first, since the casts would turn them into huge unsigned numbers.
  if (width < 0 || height < 0 || points.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    Misuse("a patch needs width x height points");
  }
  SurfaceRecord record;
  record.shader = shader;
  record.type = SURFACE_PATCH;
  record.patchWidth = width;
  record.patchHeight = height;
  std::vector<DrawVertRecord> vertices;
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i++) {
      DrawVertRecord v;
      v.xyz = points[static_cast<size_t>(j * width + i)];
      // Texture coordinates run from 0 to 1 across the control points, so a width of 3 gives 0,
      // 0.5 and 1. A single column or row gets 0, which avoids dividing by zero.
      v.st[0] = width > 1 ? static_cast<float>(i) / static_cast<float>(width - 1) : 0;
      v.st[1] = height > 1 ? static_cast<float>(j) / static_cast<float>(height - 1) : 0;
      vertices.push_back(v);
    }
  }
  return AddSurface(record, vertices, {});
}

int LevelBuilder::AddSurface(SurfaceRecord surface, const std::vector<DrawVertRecord>& vertices,
                             const std::vector<int32_t>& indexes) {
  PendingSurface pending;
  pending.record = surface;
  // The counts come from the lists whatever the caller put in the record; firstVert and firstIndex
  // are filled in by EmitSurfaces.
  pending.record.numVerts = static_cast<int32_t>(vertices.size());
  pending.record.numIndexes = static_cast<int32_t>(indexes.size());
  pending.vertices = vertices;
  pending.indexes = indexes;
  pending.mins = {kEmpty, kEmpty, kEmpty};
  pending.maxs = {-kEmpty, -kEmpty, -kEmpty};
  for (const DrawVertRecord& v : vertices) Extend(&pending.mins, &pending.maxs, v.xyz);
  // A surface without vertices, such as a flare, takes its origin as a point-sized box. With
  // inverted bounds it would reach no region and end up in no leaf.
  if (vertices.empty()) pending.mins = pending.maxs = surface.lightmapOrigin;
  pending.model = currentModel_;
  surfaces_.push_back(std::move(pending));
  return static_cast<int>(surfaces_.size() - 1);
}

// Adds free triangles over shared points, deriving the normals, texture coordinates and colours
// that the caller doesn't give.
int LevelBuilder::AddSoup(int shader, const std::vector<Vec3>& points, const std::vector<int32_t>& indexes,
                          const SurfaceLook& look) {
  if (indexes.size() % 3) Misuse("a triangle soup needs three indexes a triangle");
  std::vector<Vec3> normals(points.size());
  std::vector<bool> placed(points.size(), false);
  for (size_t i = 0; i + 2 < indexes.size(); i += 3) {
    for (size_t k = 0; k < 3; k++) {
      if (indexes[i + k] < 0 || static_cast<size_t>(indexes[i + k]) >= points.size()) Misuse("a soup index past its points");
    }
    const Vec3& a = points[static_cast<size_t>(indexes[i])];
    const Vec3& b = points[static_cast<size_t>(indexes[i + 1])];
    const Vec3& c = points[static_cast<size_t>(indexes[i + 2])];
    // Clockwise seen from the front, as the faces are.
    const Vec3 normal = Normalized(Cross({c.x - a.x, c.y - a.y, c.z - a.z}, {b.x - a.x, b.y - a.y, b.z - a.z}));
    for (size_t k = 0; k < 3; k++) {
      const size_t v = static_cast<size_t>(indexes[i + k]);
      // A point shared by several triangles keeps the normal of the first one, so a sharp edge
      // needs its points given twice.
      if (!placed[v]) normals[v] = normal;
      placed[v] = true;
    }
  }
  // An explicit colour wins, then the light with full alpha, then plain white.
  uint8_t color[4] = {255, 255, 255, 255};
  if (look.colorSet) {
    std::copy(look.color, look.color + 4, color);
  } else if (look.lightSet) {
    std::copy(look.light, look.light + 3, color);
  }
  std::vector<DrawVertRecord> vertices;
  for (size_t i = 0; i < points.size(); i++) {
    DrawVertRecord v;
    v.xyz = points[i];
    // A point no triangle uses still needs a direction for the texture projection, so it gets an
    // upward one.
    v.normal = placed[i] ? normals[i] : Vec3{0, 0, 1};
    ProjectTexture(v.normal, v.xyz, v.st);
    std::copy(color, color + 4, v.color);
    vertices.push_back(v);
  }
  SurfaceRecord record;
  record.shader = shader;
  record.type = SURFACE_TRIANGLES;
  const int surface = AddSurface(record, vertices, indexes);
  // AddSurface doesn't take a look, so it is set on the entry just pushed at the back.
  surfaces_.back().look = look;
  return surface;
}

// A flare has no vertices; its origin, colour and normal travel in the lightmap fields of the
// record.
int LevelBuilder::AddFlare(int shader, Vec3 origin, Vec3 color, Vec3 normal) {
  SurfaceRecord record;
  record.shader = shader;
  record.type = SURFACE_FLARE;
  record.lightmapOrigin = origin;
  record.lightmapVecs[0] = color;
  record.lightmapVecs[2] = normal;
  return AddSurface(record, {}, {});
}

int LevelBuilder::AddFog(Vec3 mins, Vec3 maxs, const std::string& shader, int visibleSide) {
  if (currentModel_ != 0) Misuse("fog volumes belong to the world, before the first model");
  if (visibleSide < -1 || visibleSide > 5) Misuse("a fog's visible side is one of its six sides or none");
  const int brush = AddBox(mins, maxs, Shader(shader, CONTENTS_FOG, 0));
  // The brush and the fog refer to each other, so the fog's index is taken before it is pushed.
  // AddBrushFaces uses this link to find the visible side.
  brushes_.back().fog = static_cast<int>(fogs_.size());
  fogs_.push_back({shader, brush, visibleSide});
  return static_cast<int>(fogs_.size() - 1);
}

// World geometry is model 0 and the first call returns 1. Brushes and surfaces added from here on
// belong to the new model, and no call goes back to an earlier one.
int LevelBuilder::BeginModel() { return ++currentModel_; }

void LevelBuilder::EnableDrawing() { drawing_ = true; }

void LevelBuilder::SetBrushLook(int brush, const SurfaceLook& look) { brushes_.at(static_cast<size_t>(brush)).look = look; }

void LevelBuilder::SetSurfaceLook(int surface, const SurfaceLook& look) {
  surfaces_.at(static_cast<size_t>(surface)).look = look;
}

void LevelBuilder::SetPatchGroup(int surface, int group) { surfaces_.at(static_cast<size_t>(surface)).group = group; }

void LevelBuilder::SetLightGrid(const LightGrid& grid) { lightGrid_ = grid; }

// Fills a record from its index alone, so a reader can work out the expected bytes for a point.
// Point 1 starts with 23, 45, 77. The sums are taken modulo 256, so the pattern repeats after 256
// points.
void LightGridPoint(int64_t k, uint8_t out[LIGHTGRID_RECORD]) {
  const auto pattern = [k](int64_t times, int64_t plus) { return static_cast<uint8_t>((k * times + plus) & 255); };
  out[0] = pattern(7, 16);
  out[1] = pattern(13, 32);
  out[2] = pattern(29, 48);
  out[3] = pattern(3, 128);
  out[4] = pattern(5, 64);
  out[5] = pattern(11, 192);
  out[6] = pattern(17, 0);
  out[7] = pattern(23, 0);
}

// Replaces automatic splitting with this tree; of SetTree and SetAutoTree, the last one called
// wins.
void LevelBuilder::SetTree(Tree tree) {
  handTree_ = true;
  tree_ = std::move(tree);
}

void LevelBuilder::SetAutoTree(int maxBrushesPerLeaf) {
  handTree_ = false;
  // At least one brush per leaf is allowed, since a limit of 0 would keep splitting around a lone
  // brush.
  maxBrushesPerLeaf_ = std::max(1, maxBrushesPerLeaf);
}

void LevelBuilder::AddAreaRegion(int area, Vec3 mins, Vec3 maxs) { areaRegions_.push_back({area, mins, maxs}); }

// A negative count makes EmitVisibility derive the number from the leaves.
void LevelBuilder::EnableVisibility(int numClusters) {
  visibility_ = true;
  visClusters_ = numClusters;
}

void LevelBuilder::SetVisible(int cluster1, int cluster2) {
  visibility_ = true;
  // The pair is only stored here; its range is checked in EmitVisibility, where the cluster count
  // is known.
  visiblePairs_.push_back({cluster1, cluster2});
}

void LevelBuilder::AllVisible() {
  visibility_ = true;
  allVisible_ = true;
}

void LevelBuilder::AddEntity(const EntityKeys& keys) { entities_.push_back(keys); }

// Builds the records of one level from a builder.
class LevelAssembler {
 public:
  explicit LevelAssembler(const LevelBuilder& builder) : b_(builder) {}

  // Does the whole conversion once: the finished level is moved out at the end, so an assembler
  // can't be run again.
  Level Run() {
    level_.shaders = b_.shaders_;
    // Gives shader index 0 something to refer to when the builder named no shader.
    if (level_.shaders.empty()) level_.shaders.push_back({"noshader", 0, CONTENTS_SOLID});
    EmitBrushes();
    GatherSurfaces();
    EmitSurfaces();
    EmitModels();
    EmitTree();
    EmitVisibility();
    EmitEntities();
    level_.fogs = b_.fogs_;
    EmitLightGrid();
    return std::move(level_);
  }

 private:
  using PendingSurface = LevelBuilder::PendingSurface;

  // Returns the index of an equal plane or adds a new one, so brush sides and tree nodes share
  // entries. Equality is exact, and a plane and its opposite are separate entries. A distance of
  // -0 matches 0.
  int PlaneIndex(const Plane& plane) {
    const auto key = std::make_tuple(plane.normal.x, plane.normal.y, plane.normal.z, plane.dist);
    const auto found = planeIndex_.find(key);
    if (found != planeIndex_.end()) return found->second;
    level_.planes.push_back({plane.normal, plane.dist});
    const int index = static_cast<int>(level_.planes.size() - 1);
    planeIndex_[key] = index;
    return index;
  }

  // A model record stores a first index and a count, so the geometry of one model must be
  // contiguous. Model numbers may therefore not fall along a list; lastModel_ is reset before each
  // list is checked.
  void CheckModelOrder(int model) {
    if (model < lastModel_) Misuse("world geometry must come before the inline models");
    lastModel_ = model;
  }

  // A brush's sides: -X, +X, -Y, +Y, -Z, +Z, then the slanted sides.
  static std::vector<Plane> BrushPlanes(const LevelBuilder::PendingBrush& brush) {
    std::vector<Plane> planes;
    for (int axis = 0; axis < 3; axis++) {
      Plane low;
      SetComponent(&low.normal, axis, -1);
      // The low side faces outward, so its distance changes sign: mins.x = -64 gives normal -X at
      // 64.
      low.dist = -Component(brush.mins, axis);
      planes.push_back(low);
      planes.push_back(AxialPlane(axis, Component(brush.maxs, axis)));
    }
    planes.insert(planes.end(), brush.slanted.begin(), brush.slanted.end());
    return planes;
  }

  void EmitBrushes() {
    lastModel_ = 0;
    for (const auto& brush : b_.brushes_) {
      CheckModelOrder(brush.model);
      BrushRecord record;
      record.firstSide = static_cast<int32_t>(level_.brushSides.size());
      record.shader = brush.shader;
      for (const Plane& plane : BrushPlanes(brush)) {
        level_.brushSides.push_back({PlaneIndex(plane), brush.shader});
      }
      // The count is how far the shared side list grew: six box sides plus the slanted ones.
      record.numSides = static_cast<int32_t>(level_.brushSides.size()) - record.firstSide;
      level_.brushes.push_back(record);
    }
  }

  // ---- the drawing side ----

  // The level's surfaces in model order: each model's surfaces added by hand, then (with
  // drawing on) the faces of its boxes.
  void GatherSurfaces() {
    lastModel_ = 0;
    for (const auto& surface : b_.surfaces_) CheckModelOrder(surface.model);
    // The group bounds must be known before the first patch is lit, because LightPatch copies them
    // into the record.
    if (b_.drawing_) PlanPatchGroups();
    for (int model = 0; model <= b_.currentModel_; model++) {
      for (const auto& surface : b_.surfaces_) {
        if (surface.model != model) continue;
        // Works on copies, as the builder is const. The order of surfaces_ becomes the order in
        // the level, so an index into one is valid in the other.
        surfaces_.push_back(surface);
        if (b_.drawing_ && surface.record.type == SURFACE_PATCH) LightPatch(&surfaces_.back());
      }
      if (!b_.drawing_) continue;
      for (const auto& brush : b_.brushes_) {
        if (brush.model == model) AddBrushFaces(brush);
      }
    }
    if (b_.drawing_) AssignFogs();
    // The pages are taken after the last block has been packed.
    level_.lightmaps = std::move(packer_.Pages());
  }

  // Works out the lightmap and vertex colours: the look's own light or else the fallback, and the
  // look's own colour or else that light with alpha 255.
  static void LightAndColor(const SurfaceLook& look, const uint8_t fallback[3], uint8_t light[3], uint8_t color[4]) {
    std::copy(look.lightSet ? look.light : fallback, (look.lightSet ? look.light : fallback) + 3, light);
    if (look.colorSet) {
      std::copy(look.color, look.color + 4, color);
    } else {
      std::copy(light, light + 3, color);
      color[3] = 255;
    }
  }

  // Faces lit from above look brighter than those lit from the side or below.
  static void ShadeByDirection(const Vec3& n, uint8_t light[3]) {
    // A face pointing up gets 210, one pointing down 90, and +X and -X get 175 and 125. Clamping
    // comes before the cast so that a byte can hold the value.
    const float v = std::clamp(150.0f + 60.0f * n.z + 25.0f * n.x + 12.0f * n.y, 0.0f, 255.0f);
    light[0] = light[1] = light[2] = static_cast<uint8_t>(v);
  }

  // Turns the sides of a brush into drawable faces, each with its own lightmap block.
  void AddBrushFaces(const LevelBuilder::PendingBrush& brush) {
    const bool fog = brush.fog >= 0;
    // A nodraw shader hides an ordinary brush; a fog brush goes on, as its visible side decides
    // what is drawn.
    if (!fog && (level_.shaders[static_cast<size_t>(brush.shader)].surfaceFlags & SURF_NODRAW)) return;
    const std::vector<Plane> planes = BrushPlanes(brush);
    for (size_t side = 0; side < planes.size(); side++) {
      // With visibleSide -1 no side matches, so the fog gets no face.
      if (fog && static_cast<int>(side) != b_.fogs_[static_cast<size_t>(brush.fog)].visibleSide) continue;
      const std::vector<Vec3> points = SideWinding(planes, side);
      // A side that the other planes cut away completely has no winding and makes no face.
      if (points.empty()) continue;
      const Vec3 n = planes[side].normal;
      Vec3 sAxis;
      Vec3 tAxis;
      TextureAxes(n, &sAxis, &tAxis);
      // The face's extent along its two texture axes, used below to spread the lightmap block over
      // it.
      float lo[2] = {kEmpty, kEmpty};
      float hi[2] = {-kEmpty, -kEmpty};
      PendingSurface face;
      face.mins = {kEmpty, kEmpty, kEmpty};
      face.maxs = {-kEmpty, -kEmpty, -kEmpty};
      for (const Vec3& p : points) {
        const float a[2] = {Dot(p, sAxis), Dot(p, tAxis)};
        for (int k = 0; k < 2; k++) {
          lo[k] = std::min(lo[k], a[k]);
          hi[k] = std::max(hi[k], a[k]);
        }
        Extend(&face.mins, &face.maxs, p);
      }
      uint8_t shade[3];
      ShadeByDirection(n, shade);
      uint8_t light[3];
      uint8_t color[4];
      LightAndColor(brush.look, shade, light, color);
      const LightmapPacker::Block block = packer_.Add(light);
      for (const Vec3& p : points) {
        DrawVertRecord v;
        v.xyz = p;
        ProjectTexture(n, p, v.st);
        const float a[2] = {Dot(p, sAxis), Dot(p, tAxis)};
        float uv[2];
        // Maps the extent to 0..1: with s running from 64 to 192, a point at 96 gets 0.25. A face
        // without extent along an axis gets 0 instead of a division by zero.
        for (int k = 0; k < 2; k++) uv[k] = hi[k] > lo[k] ? (a[k] - lo[k]) / (hi[k] - lo[k]) : 0.0f;
        LightmapPacker::Coordinates(block, uv[0], uv[1], v.lightmapSt);
        v.normal = n;
        std::copy(color, color + 4, v.color);
        face.vertices.push_back(v);
      }
      // A fan from the first point: four points give 0,1,2 and 0,2,3. Indexes count from the
      // face's own first vertex.
      for (size_t i = 1; i + 1 < points.size(); i++) {
        face.indexes.insert(face.indexes.end(), {0, static_cast<int32_t>(i), static_cast<int32_t>(i + 1)});
      }
      SurfaceRecord& r = face.record;
      r.shader = brush.shader;
      // A fog's own face carries that fog's index, so AssignFogs leaves it alone; other brushes
      // have -1 here.
      r.fog = brush.fog;
      r.type = SURFACE_FACE;
      r.numVerts = static_cast<int32_t>(face.vertices.size());
      r.numIndexes = static_cast<int32_t>(face.indexes.size());
      r.lightmapNum = block.page;
      r.lightmapX = block.x;
      r.lightmapY = block.y;
      r.lightmapWidth = r.lightmapHeight = LIGHTMAP_BLOCK;
      r.lightmapOrigin = points[0];
      r.lightmapVecs[0] = sAxis;
      r.lightmapVecs[1] = tAxis;
      r.lightmapVecs[2] = n;
      face.model = brush.model;
      face.look = brush.look;
      surfaces_.push_back(std::move(face));
    }
  }

  // The LoD bounds of each patch group: the union of its patches' control points.
  void PlanPatchGroups() {
    for (const auto& surface : b_.surfaces_) {
      if (surface.record.type != SURFACE_PATCH || surface.group < 0) continue;
      auto found = groupBounds_.find(surface.group);
      if (found == groupBounds_.end()) {
        // The first patch of a group sets the bounds and later ones widen them. A patch with a
        // negative group is skipped and keeps its own bounds.
        groupBounds_[surface.group] = {surface.mins, surface.maxs};
      } else {
        Extend(&found->second.first, &found->second.second, surface.mins);
        Extend(&found->second.first, &found->second.second, surface.maxs);
      }
    }
  }

  // Gives a patch its normals, lightmap block and LoD bounds, writing into the copy held by
  // surfaces_.
  void LightPatch(PendingSurface* patch) {
    const int w = patch->record.patchWidth;
    const int h = patch->record.patchHeight;
    static const uint8_t kGrey[3] = {200, 200, 200};
    uint8_t light[3];
    uint8_t color[4];
    LightAndColor(patch->look, kGrey, light, color);
    const LightmapPacker::Block block = packer_.Add(light);
    // Neighbours past an edge are clamped to it, so a border point takes its slope from one side
    // only.
    auto at = [&](int i, int j) -> const Vec3& {
      return patch->vertices[static_cast<size_t>(std::clamp(j, 0, h - 1) * w + std::clamp(i, 0, w - 1))].xyz;
    };
    for (int j = 0; j < h; j++) {
      for (int i = 0; i < w; i++) {
        DrawVertRecord& v = patch->vertices[static_cast<size_t>(j * w + i)];
        const Vec3 a = at(i + 1, j);
        const Vec3 b = at(i - 1, j);
        const Vec3 c = at(i, j + 1);
        const Vec3 d = at(i, j - 1);
        // The slope along a row crossed with the slope along a column; a flat patch whose x grows
        // with i and y with j faces +Z.
        v.normal = Normalized(Cross({a.x - b.x, a.y - b.y, a.z - b.z}, {c.x - d.x, c.y - d.y, c.z - d.z}));
        // Control points that coincide or lie on one line have no usable cross product, so an
        // upward normal stands in.
        if (Dot(v.normal, v.normal) == 0) v.normal = {0, 0, 1};
        const float u = w > 1 ? static_cast<float>(i) / static_cast<float>(w - 1) : 0.0f;
        const float t = h > 1 ? static_cast<float>(j) / static_cast<float>(h - 1) : 0.0f;
        LightmapPacker::Coordinates(block, u, t, v.lightmapSt);
        std::copy(color, color + 4, v.color);
      }
    }
    SurfaceRecord& r = patch->record;
    r.lightmapNum = block.page;
    r.lightmapX = block.x;
    r.lightmapY = block.y;
    r.lightmapWidth = r.lightmapHeight = LIGHTMAP_BLOCK;
    Vec3 mins = patch->mins;
    Vec3 maxs = patch->maxs;
    if (patch->group >= 0) {
      mins = groupBounds_[patch->group].first;
      maxs = groupBounds_[patch->group].second;
    }
    r.lightmapOrigin = mins;
    // For a patch the first two vectors hold the mins and maxs of its LoD bounds rather than
    // texture axes. Patches of a group get identical values here.
    r.lightmapVecs[0] = mins;
    r.lightmapVecs[1] = maxs;
    r.lightmapVecs[2] = {0, 0, 1};
  }

  // Surfaces not yet in a fog take the first fog volume around their centre.
  void AssignFogs() {
    for (auto& surface : surfaces_) {
      if (surface.record.fog >= 0) continue;
      // The centre of the bounds decides, so a surface that merely overlaps a fog stays clear.
      // Points on the fog's boundary count as inside, and with overlapping fogs the one added
      // first wins.
      const Vec3 centre = {(surface.mins.x + surface.maxs.x) / 2, (surface.mins.y + surface.maxs.y) / 2,
                           (surface.mins.z + surface.maxs.z) / 2};
      for (size_t f = 0; f < b_.fogs_.size(); f++) {
        const auto& box = b_.brushes_[static_cast<size_t>(b_.fogs_[f].brush)];
        if (centre.x >= box.mins.x && centre.x <= box.maxs.x && centre.y >= box.mins.y && centre.y <= box.maxs.y &&
            centre.z >= box.mins.z && centre.z <= box.maxs.z) {
          surface.record.fog = static_cast<int32_t>(f);
          break;
        }
      }
    }
  }

  // Needs the world model's bounds, so it runs after EmitModels. The spacing is taken from the
  // entities.
  void EmitLightGrid() {
    if (!b_.drawing_ || !b_.lightGrid_.write) return;
    float spacing[3];
    GridSpacing(b_.entities_, spacing);
    int64_t counts[3];
    GridPointCounts(level_.models[0].mins, level_.models[0].maxs, spacing, counts);
    const int64_t total = counts[0] * counts[1] * counts[2];
    // The limit is 16,777,216 points, checked before memory is reserved for them.
    if (total > (int64_t{1} << 24)) Misuse("a light grid of more than 16 million points");
    const LightGrid& grid = b_.lightGrid_;
    level_.lightGrid.resize(static_cast<size_t>(total) * LIGHTGRID_RECORD);
    for (int64_t k = 0; k < total; k++) {
      uint8_t* point = level_.lightGrid.data() + static_cast<size_t>(k) * LIGHTGRID_RECORD;
      if (grid.perPoint) {
        LightGridPoint(k, point);
      } else {
        // Without a per-point pattern the points are identical: three ambient bytes, three
        // directed bytes and two for the direction.
        std::copy(grid.ambient, grid.ambient + 3, point);
        std::copy(grid.directed, grid.directed + 3, point + 3);
        std::copy(grid.direction, grid.direction + 2, point + 6);
      }
    }
  }

  void EmitSurfaces() {
    for (const auto& surface : surfaces_) {
      SurfaceRecord record = surface.record;
      // The surface's range starts where the shared lists end now, so this must be read before
      // appending. The indexes are copied unchanged and stay relative to firstVert.
      record.firstVert = static_cast<int32_t>(level_.drawVerts.size());
      record.firstIndex = static_cast<int32_t>(level_.drawIndexes.size());
      level_.drawVerts.insert(level_.drawVerts.end(), surface.vertices.begin(), surface.vertices.end());
      level_.drawIndexes.insert(level_.drawIndexes.end(), surface.indexes.begin(), surface.indexes.end());
      level_.surfaces.push_back(record);
    }
  }

  void EmitModels() {
    for (int model = 0; model <= b_.currentModel_; model++) {
      ModelRecord record;
      Vec3 mins = {kEmpty, kEmpty, kEmpty};
      Vec3 maxs = {-kEmpty, -kEmpty, -kEmpty};
      // A model without brushes keeps a count of 0 and a start at the end of the list; the first
      // match below replaces that start. The surface range works the same way.
      record.firstBrush = static_cast<int32_t>(level_.brushes.size());
      for (size_t i = 0; i < b_.brushes_.size(); i++) {
        const auto& brush = b_.brushes_[i];
        if (brush.model != model) continue;
        if (record.numBrushes == 0) record.firstBrush = static_cast<int32_t>(i);
        record.numBrushes++;
        Extend(&mins, &maxs, brush.mins);
        Extend(&mins, &maxs, brush.maxs);
      }
      record.firstSurface = static_cast<int32_t>(level_.surfaces.size());
      for (size_t i = 0; i < surfaces_.size(); i++) {
        const auto& surface = surfaces_[i];
        if (surface.model != model) continue;
        if (record.numSurfaces == 0) record.firstSurface = static_cast<int32_t>(i);
        record.numSurfaces++;
        Extend(&mins, &maxs, surface.mins);
        Extend(&mins, &maxs, surface.maxs);
      }
      // Still inverted means the model has no geometry, so it gets a zero box instead of huge
      // values.
      if (mins.x > maxs.x) mins = maxs = Vec3{};
      record.mins = mins;
      record.maxs = maxs;
      level_.models.push_back(record);
    }
  }

  // ---- the tree ----

  struct Candidates {
    std::vector<int> brushes;
    std::vector<int> surfaces;
  };

  // Only world geometry goes into the tree; the inline models are left out of the leaves.
  Candidates WorldCandidates() const {
    Candidates all;
    for (size_t i = 0; i < b_.brushes_.size(); i++) {
      if (b_.brushes_[i].model == 0) all.brushes.push_back(static_cast<int>(i));
    }
    for (size_t i = 0; i < surfaces_.size(); i++) {
      if (surfaces_[i].model == 0) all.surfaces.push_back(static_cast<int>(i));
    }
    return all;
  }

  // Keeps what touches the region, so an object on a split plane lands on both sides. Filtering
  // the parent's list is enough because a part lies within its parent.
  Candidates Reaching(const Candidates& from, const Region& region) const {
    Candidates kept;
    for (int i : from.brushes) {
      const auto& brush = b_.brushes_[static_cast<size_t>(i)];
      if (BoxReaches(region, brush.mins, brush.maxs)) kept.brushes.push_back(i);
    }
    for (int i : from.surfaces) {
      const auto& surface = surfaces_[static_cast<size_t>(i)];
      if (BoxReaches(region, surface.mins, surface.maxs)) kept.surfaces.push_back(i);
    }
    return kept;
  }

  Region WorldRegion() const {
    const ModelRecord& world = level_.models[0];
    Region region;
    // The margin keeps the outer faces of the world away from the edge of the root region. An
    // empty world still gets a box from -8 to 8.
    region.mins = {world.mins.x - 8, world.mins.y - 8, world.mins.z - 8};
    region.maxs = {world.maxs.x + 8, world.maxs.y + 8, world.maxs.z + 8};
    return region;
  }

  // Appends a leaf with its ranges in the shared brush and surface lists, both of which start at
  // the current end of their list.
  int EmitLeaf(int cluster, int area, const Region& region, const Candidates& inside) {
    LeafRecord leaf;
    leaf.cluster = cluster;
    leaf.area = area;
    IntBounds(region, leaf.mins, leaf.maxs);
    leaf.firstLeafBrush = static_cast<int32_t>(level_.leafBrushes.size());
    leaf.numLeafBrushes = static_cast<int32_t>(inside.brushes.size());
    level_.leafBrushes.insert(level_.leafBrushes.end(), inside.brushes.begin(), inside.brushes.end());
    leaf.firstLeafSurface = static_cast<int32_t>(level_.leafSurfaces.size());
    leaf.numLeafSurfaces = static_cast<int32_t>(inside.surfaces.size());
    level_.leafSurfaces.insert(level_.leafSurfaces.end(), inside.surfaces.begin(), inside.surfaces.end());
    level_.leafs.push_back(leaf);
    // Leaves are coded below zero to tell them from node indexes: leaf 0 returns -1 and leaf 1
    // returns -2.
    return -static_cast<int>(level_.leafs.size());  // the child code of the new leaf
  }

  // Nodes are numbered in walk order, the root first, front before back.
  int EmitNode(const Tree& tree, const Region& region, const Candidates& inside) {
    if (tree.children.empty()) {
      return EmitLeaf(tree.cluster, tree.area, region, inside);
    }
    if (tree.children.size() != 2) Misuse("a split has a front and a back");
    const int index = static_cast<int>(level_.nodes.size());
    // Reserves the slot before descending, so a parent is numbered ahead of its children. The
    // record is built in a local and stored last, because the recursion grows the vector and would
    // invalidate a reference into it.
    level_.nodes.emplace_back();
    NodeRecord record;
    record.plane = PlaneIndex(tree.plane);
    IntBounds(region, record.mins, record.maxs);
    for (int side = 0; side < 2; side++) {
      const Region part = Cut(region, tree.plane, side == 0);
      record.children[side] = EmitNode(tree.children[static_cast<size_t>(side)], part, Reaching(inside, part));
    }
    level_.nodes[static_cast<size_t>(index)] = record;
    return index;
  }

  // Picks an automatic leaf's area by its centre: the first region added that contains it wins,
  // and 0 stands for none. A leaf across two areas gets just one of them.
  int AreaAt(const Region& region) const {
    const Vec3 centre = {(region.mins.x + region.maxs.x) / 2, (region.mins.y + region.maxs.y) / 2,
                         (region.mins.z + region.maxs.z) / 2};
    for (const auto& r : b_.areaRegions_) {
      if (centre.x >= r.mins.x && centre.x <= r.maxs.x && centre.y >= r.mins.y && centre.y <= r.maxs.y &&
          centre.z >= r.mins.z && centre.z <= r.maxs.z) {
        return r.area;
      }
    }
    return 0;
  }

  // Splits at the median of the brush centres along the region's longest axis that
  // separates anything, until a leaf holds few brushes.
  Tree AutoTree(const Region& region, const Candidates& inside, int depth, int* nextCluster) const {
    const size_t limit = static_cast<size_t>(b_.maxBrushesPerLeaf_);
    // The depth limit ends the recursion when brushes overlap so much that splitting can't bring a
    // leaf down to the limit.
    if (inside.brushes.size() > limit && depth < 64) {
      int axes[3] = {0, 1, 2};
      // Longest axis first; the shorter ones are tried when it gives no useful split.
      std::sort(axes, axes + 3, [&](int a, int c) {
        return Component(region.maxs, a) - Component(region.mins, a) > Component(region.maxs, c) - Component(region.mins, c);
      });
      for (int axis : axes) {
        std::vector<float> centres;
        for (int i : inside.brushes) {
          const auto& brush = b_.brushes_[static_cast<size_t>(i)];
          centres.push_back((Component(brush.mins, axis) + Component(brush.maxs, axis)) / 2);
        }
        std::nth_element(centres.begin(), centres.begin() + static_cast<long>(centres.size() / 2), centres.end());
        // The upper median is used, so centres 10, 30, 50 and 70 give 50. It is rounded to a whole
        // unit.
        const float at = std::round(centres[centres.size() / 2]);
        // A plane on or outside the region's edge would leave one side without volume.
        if (at <= Component(region.mins, axis) || at >= Component(region.maxs, axis)) continue;
        const Plane plane = AxialPlane(axis, at);
        const Region front = Cut(region, plane, true);
        const Region back = Cut(region, plane, false);
        Candidates frontInside = Reaching(inside, front);
        Candidates backInside = Reaching(inside, back);
        // If one side still holds everything but the other holds less, the split goes ahead;
        // brushes crossing the plane are counted on both sides.
        if (frontInside.brushes.size() == inside.brushes.size() && backInside.brushes.size() == inside.brushes.size()) {
          continue;  // no progress along this axis
        }
        // The front is built first, as in EmitNode's walk, so cluster numbers rise in the order
        // the leaves are written.
        Tree frontTree = AutoTree(front, frontInside, depth + 1, nextCluster);
        Tree backTree = AutoTree(back, backInside, depth + 1, nextCluster);
        return Split(plane, std::move(frontTree), std::move(backTree));
      }
    }
    return Leaf((*nextCluster)++, AreaAt(region));
  }

  void EmitTree() {
    const Region world = WorldRegion();
    const Candidates all = WorldCandidates();
    if (b_.handTree_) {
      // A hand-made tree is used as given, with its own clusters and areas; the brush limit and
      // area regions don't apply.
      EmitNode(b_.tree_, world, Reaching(all, world));
      return;
    }
    int nextCluster = 0;
    Tree tree = AutoTree(world, all, 0, &nextCluster);
    // The root must be a node: a single leaf gets the trivial split.
    if (tree.children.empty()) {
      // The plane lies at the top of the region, 8 above the geometry, so the front leaf holds
      // nothing and has cluster -1. The real leaf becomes the back child and keeps cluster 0.
      tree = Split(AxialPlane(2, world.maxs.z), Leaf(-1, tree.area), std::move(tree));
    }
    EmitNode(tree, world, Reaching(all, world));
  }

  void EmitVisibility() {
    if (!b_.visibility_) return;
    int clusters = b_.visClusters_;
    if (clusters < 0) {
      clusters = 0;
      // The highest cluster number plus one; leaves with cluster -1 add nothing.
      for (const LeafRecord& leaf : level_.leafs) clusters = std::max(clusters, leaf.cluster + 1);
    }
    Visibility& vis = level_.visibility;
    vis.present = true;
    vis.numClusters = clusters;
    // One bit per cluster, rounded up to whole bytes: 10 clusters need 2 bytes a row.
    vis.bytesPerRow = (clusters + 7) / 8;
    // With everything visible, the spare bits after the last cluster are set as well.
    vis.rows.assign(static_cast<size_t>(clusters) * static_cast<size_t>(vis.bytesPerRow), b_.allVisible_ ? 0xFF : 0);
    auto see = [&](int from, int to) {
      if (from < 0 || to < 0 || from >= clusters || to >= clusters) Misuse("a visible cluster out of range");
      // Cluster 10 is bit 2 of the row's byte 1.
      vis.rows[static_cast<size_t>(from * vis.bytesPerRow + (to >> 3))] |= static_cast<uint8_t>(1 << (to & 7));
    };
    // A cluster sees itself, and the pairs below are set in both directions to keep the table
    // symmetric.
    for (int c = 0; c < clusters; c++) see(c, c);
    for (const auto& [a, c] : b_.visiblePairs_) {
      see(a, c);
      see(c, a);
    }
  }

  void EmitEntities() {
    std::string text;
    if (b_.entities_.empty()) {
      // A level without entities still gets a worldspawn entry.
      text = "{\n\"classname\" \"worldspawn\"\n}\n";
    }
    for (const EntityKeys& keys : b_.entities_) {
      text += "{\n";
      // Keys and values are written between quotes without escaping, so neither may contain a
      // quote.
      for (const auto& [key, value] : keys) text += "\"" + key + "\" \"" + value + "\"\n";
      text += "}\n";
    }
    level_.entities = text;
  }

  // Held by reference, so the builder must outlive the assembler and stay unchanged while it runs.
  const LevelBuilder& b_;
  Level level_;
  std::vector<PendingSurface> surfaces_;
  LightmapPacker packer_;
  std::map<int, std::pair<Vec3, Vec3>> groupBounds_;
  std::map<std::tuple<float, float, float, float>, int> planeIndex_;
  int lastModel_ = 0;
};

// Works through a new assembler and leaves the builder as it was, so more can be added and the
// level built again.
Level LevelBuilder::Build() const { return LevelAssembler(*this).Run(); }

std::vector<uint8_t> WriteCheckedLevel(const Level& level) {
  const std::string problem = CheckLevel(level);
  // A broken rule ends the process with its description, so no bytes are returned for such a
  // level.
  if (!problem.empty()) {
    fprintf(stderr, "bspgen: the level breaks a rule: %s\n", problem.c_str());
    abort();
  }
  return WriteLevel(level);
}

}  // namespace bspgen
