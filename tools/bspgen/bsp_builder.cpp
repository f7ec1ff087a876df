// Turning a level description into file records: sides and planes of the brushes, surfaces
// and their vertices, models, the tree with its filled leaves, visibility and entity text.
#include "bspgen/bsp_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

namespace bspgen {

namespace {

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

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The axis a plane faces along exactly, or -1 when it is slanted.
int PlaneAxis(const Plane& plane) {
  for (int axis = 0; axis < 3; axis++) {
    const float n = Component(plane.normal, axis);
    bool others = true;
    for (int other = 0; other < 3; other++) {
      if (other != axis && Component(plane.normal, other) != 0.0f) others = false;
    }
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

Region Cut(const Region& region, const Plane& plane, bool front) {
  Region part = region;
  const int axis = PlaneAxis(plane);
  if (axis < 0) {
    part.slantedCuts.push_back({plane, front});
    return part;
  }
  // For a -axis normal the front is where the coordinate is below -dist.
  const bool positive = Component(plane.normal, axis) > 0;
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

constexpr float kEmpty = 1e30f;

void IntBounds(const Region& region, int32_t mins[3], int32_t maxs[3]) {
  for (int axis = 0; axis < 3; axis++) {
    mins[axis] = static_cast<int32_t>(std::floor(Component(region.mins, axis)));
    maxs[axis] = static_cast<int32_t>(std::ceil(Component(region.maxs, axis)));
  }
}

}  // namespace

Plane AxialPlane(int axis, float dist) {
  Plane plane;
  SetComponent(&plane.normal, axis, 1);
  plane.dist = dist;
  return plane;
}

Tree Leaf(int cluster, int area) {
  Tree leaf;
  leaf.cluster = cluster;
  leaf.area = area;
  return leaf;
}

Tree Split(const Plane& plane, Tree front, Tree back) {
  Tree node;
  node.plane = plane;
  node.children.push_back(std::move(front));
  node.children.push_back(std::move(back));
  return node;
}

int LevelBuilder::Shader(const std::string& name, int32_t contents, int32_t surfaceFlags) {
  for (size_t i = 0; i < shaders_.size(); i++) {
    if (shaders_[i].name == name) return static_cast<int>(i);
  }
  shaders_.push_back({name, surfaceFlags, contents});
  return static_cast<int>(shaders_.size() - 1);
}

int LevelBuilder::AddBox(Vec3 mins, Vec3 maxs, int shader, std::vector<Plane> slanted) {
  for (Plane& plane : slanted) {
    const float length = std::sqrt(Dot(plane.normal, plane.normal));
    if (length == 0) Misuse("a slanted side needs a normal");
    plane.normal = {plane.normal.x / length, plane.normal.y / length, plane.normal.z / length};
    plane.dist /= length;
  }
  brushes_.push_back({mins, maxs, shader, std::move(slanted), currentModel_});
  return static_cast<int>(brushes_.size() - 1);
}

int LevelBuilder::AddPatch(int shader, int width, int height, const std::vector<Vec3>& points) {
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
  pending.record.numVerts = static_cast<int32_t>(vertices.size());
  pending.record.numIndexes = static_cast<int32_t>(indexes.size());
  pending.vertices = vertices;
  pending.indexes = indexes;
  pending.mins = {kEmpty, kEmpty, kEmpty};
  pending.maxs = {-kEmpty, -kEmpty, -kEmpty};
  for (const DrawVertRecord& v : vertices) Extend(&pending.mins, &pending.maxs, v.xyz);
  if (vertices.empty()) pending.mins = pending.maxs = surface.lightmapOrigin;
  pending.model = currentModel_;
  surfaces_.push_back(std::move(pending));
  return static_cast<int>(surfaces_.size() - 1);
}

int LevelBuilder::BeginModel() { return ++currentModel_; }

void LevelBuilder::SetTree(Tree tree) {
  handTree_ = true;
  tree_ = std::move(tree);
}

void LevelBuilder::SetAutoTree(int maxBrushesPerLeaf) {
  handTree_ = false;
  maxBrushesPerLeaf_ = std::max(1, maxBrushesPerLeaf);
}

void LevelBuilder::AddAreaRegion(int area, Vec3 mins, Vec3 maxs) { areaRegions_.push_back({area, mins, maxs}); }

void LevelBuilder::EnableVisibility(int numClusters) {
  visibility_ = true;
  visClusters_ = numClusters;
}

void LevelBuilder::SetVisible(int cluster1, int cluster2) {
  visibility_ = true;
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

  Level Run() {
    level_.shaders = b_.shaders_;
    if (level_.shaders.empty()) level_.shaders.push_back({"noshader", 0, CONTENTS_SOLID});
    EmitBrushes();
    EmitSurfaces();
    EmitModels();
    EmitTree();
    EmitVisibility();
    EmitEntities();
    return std::move(level_);
  }

 private:
  int PlaneIndex(const Plane& plane) {
    const auto key = std::make_tuple(plane.normal.x, plane.normal.y, plane.normal.z, plane.dist);
    const auto found = planeIndex_.find(key);
    if (found != planeIndex_.end()) return found->second;
    level_.planes.push_back({plane.normal, plane.dist});
    const int index = static_cast<int>(level_.planes.size() - 1);
    planeIndex_[key] = index;
    return index;
  }

  void CheckModelOrder(int model) {
    if (model < lastModel_) Misuse("world geometry must come before the inline models");
    lastModel_ = model;
  }

  void EmitBrushes() {
    lastModel_ = 0;
    for (const auto& brush : b_.brushes_) {
      CheckModelOrder(brush.model);
      BrushRecord record;
      record.firstSide = static_cast<int32_t>(level_.brushSides.size());
      record.shader = brush.shader;
      // -X, +X, -Y, +Y, -Z, +Z, then the slanted sides.
      for (int axis = 0; axis < 3; axis++) {
        Plane low;
        SetComponent(&low.normal, axis, -1);
        low.dist = -Component(brush.mins, axis);
        level_.brushSides.push_back({PlaneIndex(low), brush.shader});
        level_.brushSides.push_back({PlaneIndex(AxialPlane(axis, Component(brush.maxs, axis))), brush.shader});
      }
      for (const Plane& plane : brush.slanted) {
        level_.brushSides.push_back({PlaneIndex(plane), brush.shader});
      }
      record.numSides = static_cast<int32_t>(level_.brushSides.size()) - record.firstSide;
      level_.brushes.push_back(record);
    }
  }

  void EmitSurfaces() {
    lastModel_ = 0;
    for (const auto& surface : b_.surfaces_) {
      CheckModelOrder(surface.model);
      SurfaceRecord record = surface.record;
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
      for (size_t i = 0; i < b_.surfaces_.size(); i++) {
        const auto& surface = b_.surfaces_[i];
        if (surface.model != model) continue;
        if (record.numSurfaces == 0) record.firstSurface = static_cast<int32_t>(i);
        record.numSurfaces++;
        Extend(&mins, &maxs, surface.mins);
        Extend(&mins, &maxs, surface.maxs);
      }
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

  Candidates WorldCandidates() const {
    Candidates all;
    for (size_t i = 0; i < b_.brushes_.size(); i++) {
      if (b_.brushes_[i].model == 0) all.brushes.push_back(static_cast<int>(i));
    }
    for (size_t i = 0; i < b_.surfaces_.size(); i++) {
      if (b_.surfaces_[i].model == 0) all.surfaces.push_back(static_cast<int>(i));
    }
    return all;
  }

  Candidates Reaching(const Candidates& from, const Region& region) const {
    Candidates kept;
    for (int i : from.brushes) {
      const auto& brush = b_.brushes_[static_cast<size_t>(i)];
      if (BoxReaches(region, brush.mins, brush.maxs)) kept.brushes.push_back(i);
    }
    for (int i : from.surfaces) {
      const auto& surface = b_.surfaces_[static_cast<size_t>(i)];
      if (BoxReaches(region, surface.mins, surface.maxs)) kept.surfaces.push_back(i);
    }
    return kept;
  }

  Region WorldRegion() const {
    const ModelRecord& world = level_.models[0];
    Region region;
    region.mins = {world.mins.x - 8, world.mins.y - 8, world.mins.z - 8};
    region.maxs = {world.maxs.x + 8, world.maxs.y + 8, world.maxs.z + 8};
    return region;
  }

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
    return -static_cast<int>(level_.leafs.size());  // the child code of the new leaf
  }

  // Nodes are numbered in walk order, the root first, front before back.
  int EmitNode(const Tree& tree, const Region& region, const Candidates& inside) {
    if (tree.children.empty()) {
      return EmitLeaf(tree.cluster, tree.area, region, inside);
    }
    if (tree.children.size() != 2) Misuse("a split has a front and a back");
    const int index = static_cast<int>(level_.nodes.size());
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
    if (inside.brushes.size() > limit && depth < 64) {
      int axes[3] = {0, 1, 2};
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
        const float at = std::round(centres[centres.size() / 2]);
        if (at <= Component(region.mins, axis) || at >= Component(region.maxs, axis)) continue;
        const Plane plane = AxialPlane(axis, at);
        const Region front = Cut(region, plane, true);
        const Region back = Cut(region, plane, false);
        Candidates frontInside = Reaching(inside, front);
        Candidates backInside = Reaching(inside, back);
        if (frontInside.brushes.size() == inside.brushes.size() && backInside.brushes.size() == inside.brushes.size()) {
          continue;  // no progress along this axis
        }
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
      EmitNode(b_.tree_, world, Reaching(all, world));
      return;
    }
    int nextCluster = 0;
    Tree tree = AutoTree(world, all, 0, &nextCluster);
    // The root must be a node: a single leaf gets the trivial split.
    if (tree.children.empty()) {
      tree = Split(AxialPlane(2, world.maxs.z), Leaf(-1, tree.area), std::move(tree));
    }
    EmitNode(tree, world, Reaching(all, world));
  }

  void EmitVisibility() {
    if (!b_.visibility_) return;
    int clusters = b_.visClusters_;
    if (clusters < 0) {
      clusters = 0;
      for (const LeafRecord& leaf : level_.leafs) clusters = std::max(clusters, leaf.cluster + 1);
    }
    Visibility& vis = level_.visibility;
    vis.present = true;
    vis.numClusters = clusters;
    vis.bytesPerRow = (clusters + 7) / 8;
    vis.rows.assign(static_cast<size_t>(clusters) * static_cast<size_t>(vis.bytesPerRow), b_.allVisible_ ? 0xFF : 0);
    auto see = [&](int from, int to) {
      if (from < 0 || to < 0 || from >= clusters || to >= clusters) Misuse("a visible cluster out of range");
      vis.rows[static_cast<size_t>(from * vis.bytesPerRow + (to >> 3))] |= static_cast<uint8_t>(1 << (to & 7));
    };
    for (int c = 0; c < clusters; c++) see(c, c);
    for (const auto& [a, c] : b_.visiblePairs_) {
      see(a, c);
      see(c, a);
    }
  }

  void EmitEntities() {
    std::string text;
    if (b_.entities_.empty()) {
      text = "{\n\"classname\" \"worldspawn\"\n}\n";
    }
    for (const EntityKeys& keys : b_.entities_) {
      text += "{\n";
      for (const auto& [key, value] : keys) text += "\"" + key + "\" \"" + value + "\"\n";
      text += "}\n";
    }
    level_.entities = text;
  }

  const LevelBuilder& b_;
  Level level_;
  std::map<std::tuple<float, float, float, float>, int> planeIndex_;
  int lastModel_ = 0;
};

Level LevelBuilder::Build() const { return LevelAssembler(*this).Run(); }

std::vector<uint8_t> WriteCheckedLevel(const Level& level) {
  const std::string problem = CheckLevel(level);
  if (!problem.empty()) {
    fprintf(stderr, "bspgen: the level breaks a rule: %s\n", problem.c_str());
    abort();
  }
  return WriteLevel(level);
}

}  // namespace bspgen
