// Making levels from what they hold: boxes (with slanted sides), curved patches, drawable
// surfaces, inline models, a BSP tree given by hand or built automatically, areas,
// clusters with their visibility, and the entity text; with drawing on, also the drawing
// lumps: box sides as faces with lightmaps, lit patches, triangle soups, flares, fog
// volumes and the light grid. The builder keeps the rules the loaders rely on; to break
// them on purpose, edit the Level that Build returns.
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

// How a box's faces or a patch look when the drawing lumps are written.
struct SurfaceLook {
  // The flat colour of its lightmap blocks; unset, faces are shaded by their direction and
  // patches get a light grey.
  bool lightSet = false;
  uint8_t light[3] = {0, 0, 0};
  // The vertex colour; unset, the light colour, opaque.
  bool colorSet = false;
  uint8_t color[4] = {255, 255, 255, 255};
};

// The light grid lump: one point per grid step inside the world's bounds (the spacing is the
// worldspawn's "gridsize", else 64 64 128). Uniform, or every point its own values (a
// pattern of its index, so that a reader can tell the points apart).
struct LightGrid {
  bool write = true;
  bool perPoint = false;
  uint8_t ambient[3] = {48, 48, 48};
  uint8_t directed[3] = {160, 160, 160};
  uint8_t direction[2] = {32, 64};  // latitude, longitude
};

// The values of point k of a per-point light grid (8 bytes: ambient, directed, direction).
void LightGridPoint(int64_t k, uint8_t out[LIGHTGRID_RECORD]);

// Lightmap blocks: every face and lit patch gets a block of LIGHTMAP_BLOCK x LIGHTMAP_BLOCK
// texels of its flat colour in a 128 x 128 lightmap, its lightmap coordinates inside the
// block (half a texel in from its edges). At most 256 lightmaps are written; past them the
// blocks are used again from the first.
constexpr int LIGHTMAP_BLOCK = 8;
constexpr int MAX_WRITTEN_LIGHTMAPS = 256;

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

  // A triangle soup through the points (three indexes a triangle, relative to its first
  // point); texture coordinates are projected along the main axis of each point's triangle
  // and normals are the triangles'. Returns its surface number.
  int AddSoup(int shader, const std::vector<Vec3>& points, const std::vector<int32_t>& indexes,
              const SurfaceLook& look = {});

  // A flare: its position, colour (0..1 a channel) and facing. Returns its surface number.
  int AddFlare(int shader, Vec3 origin, Vec3 color, Vec3 normal);

  // A fog volume: a world box of fog content with the fog shader, and its fog record; the
  // visible side (0..5 for -X, +X, -Y, +Y, -Z, +Z, or -1 for none) is drawn as a face.
  // Surfaces whose centre lies inside the box are in the fog. Returns the fog number.
  int AddFog(Vec3 mins, Vec3 maxs, const std::string& shader, int visibleSide);

  // Starts the next inline model ("*1", "*2", ...): boxes and surfaces added from now on
  // belong to it. World geometry must come before the first model. Returns its number.
  int BeginModel();

  // The drawing lumps: from now on Build writes every box side as a planar face (points
  // clockwise seen from the front, a triangle fan) unless its shader draws nothing, gives
  // patches normals, lightmap coordinates and LoD bounds, puts surfaces into the fog volumes
  // around them and writes the light grid. Surface numbers: within each model the surfaces
  // added by hand come first, in order, then the box faces; so a world surface keeps the
  // number its Add call returned.
  void EnableDrawing();
  bool Drawing() const { return drawing_; }
  void SetBrushLook(int brush, const SurfaceLook& look);
  void SetSurfaceLook(int surface, const SurfaceLook& look);
  // Patches of one LoD group share their LoD bounds (the union of their control points'),
  // so that the renderer stitches them; a patch in no group has its own.
  void SetPatchGroup(int surface, int group);
  void SetLightGrid(const LightGrid& grid);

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
    SurfaceLook look;
    int fog = -1;  // the fog volume this brush is, with its visible side
  };
  struct PendingSurface {
    SurfaceRecord record;
    std::vector<DrawVertRecord> vertices;
    std::vector<int32_t> indexes;
    Vec3 mins;
    Vec3 maxs;
    int model;
    SurfaceLook look;
    int group = -1;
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
  bool drawing_ = false;
  std::vector<FogRecord> fogs_;
  LightGrid lightGrid_;

  friend class LevelAssembler;
};

// A ready file image of a level that keeps every rule; a broken one is a bug in the caller
// and stops the program with the rule it breaks.
std::vector<uint8_t> WriteCheckedLevel(const Level& level);

}  // namespace bspgen
