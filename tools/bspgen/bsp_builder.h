// Making levels from what they hold: boxes (with slanted sides), curved patches, drawable
// surfaces, inline models, a BSP tree given by hand or built automatically, areas,
// clusters with their visibility, and the entity text. The builder keeps the rules the
// loader relies on; to break them on purpose, edit the Level that Build returns.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bspgen/bsp_file.h"

namespace bspgen {

// The points p with dot(normal, p) = dist; the front is where the dot product is larger.
struct Plane {
  Vec3 normal;
  float dist = 0;
};

// The plane facing +x (axis 0), +y (1) or +z (2) at the given distance.
Plane AxialPlane(int axis, float dist);

// A tree as the author wants it: splits down to leaves with their cluster and area. Every
// leaf is filled with the world brushes and surfaces that reach its part of space (faces
// that only touch it count, so a point on a split plane finds the brush in either leaf).
struct Tree {
  Plane plane;
  int cluster = -1;
  int area = 0;
  std::vector<Tree> children;  // empty for a leaf, else front then back
};
Tree Leaf(int cluster, int area);
Tree Split(const Plane& plane, Tree front, Tree back);

using EntityKeys = std::vector<std::pair<std::string, std::string>>;

class LevelBuilder {
 public:
  // A shader by name, made on first use with the given flags.
  int Shader(const std::string& name, int32_t contents = CONTENTS_SOLID, int32_t surfaceFlags = 0);

  // A convex brush: the box's six axial sides, then slanted sides (outward normals, made
  // unit here). Returns its brush number. Goes into the world, or into the inline model
  // begun last.
  int AddBox(Vec3 mins, Vec3 maxs, int shader, std::vector<Plane> slanted = {});

  // A curved patch of width x height control points given row after row (odd sizes 3..129,
  // at most 1024 points). Returns its surface number.
  int AddPatch(int shader, int width, int height, const std::vector<Vec3>& points);

  // A drawable surface as the renderer reads it (faces, triangle soups, flares); its first
  // vertex and index are filled in. Returns its surface number.
  int AddSurface(SurfaceRecord surface, const std::vector<DrawVertRecord>& vertices,
                 const std::vector<int32_t>& indexes);

  // Starts the next inline model ("*1", "*2", ...): boxes and surfaces added from now on
  // belong to it. World geometry must come before the first model. Returns its number.
  int BeginModel();

  // The tree: by hand, or split automatically until leaves hold few brushes (the default).
  void SetTree(Tree tree);
  void SetAutoTree(int maxBrushesPerLeaf);
  // Leaves of an automatic tree whose centre lies in the box get that area (else area 0).
  void AddAreaRegion(int area, Vec3 mins, Vec3 maxs);

  // Visibility: without a call the lump stays empty. Each cluster sees itself; SetVisible
  // joins two clusters both ways; AllVisible sets every bit.
  void EnableVisibility(int numClusters = -1);
  void SetVisible(int cluster1, int cluster2);
  void AllVisible();

  void AddEntity(const EntityKeys& keys);

  Level Build() const;

  // The number of brushes added so far.
  int BrushCount() const { return static_cast<int>(brushes_.size()); }

 private:
  struct PendingBrush {
    Vec3 mins;
    Vec3 maxs;
    int shader;
    std::vector<Plane> slanted;
    int model;
  };
  struct PendingSurface {
    SurfaceRecord record;
    std::vector<DrawVertRecord> vertices;
    std::vector<int32_t> indexes;
    Vec3 mins;
    Vec3 maxs;
    int model;
  };

  std::vector<ShaderRecord> shaders_;
  std::vector<PendingBrush> brushes_;
  std::vector<PendingSurface> surfaces_;
  int currentModel_ = 0;
  bool handTree_ = false;
  Tree tree_;
  int maxBrushesPerLeaf_ = 4;
  struct AreaRegion {
    int area;
    Vec3 mins;
    Vec3 maxs;
  };
  std::vector<AreaRegion> areaRegions_;
  bool visibility_ = false;
  int visClusters_ = -1;
  bool allVisible_ = false;
  std::vector<std::pair<int, int>> visiblePairs_;
  std::vector<EntityKeys> entities_;

  friend class LevelAssembler;
};

// A ready file image of a level that keeps every rule; a broken one is a bug in the caller
// and stops the program with the rule it breaks.
std::vector<uint8_t> WriteCheckedLevel(const Level& level);

}  // namespace bspgen
