// The preset levels: small fixtures that each show one thing, and the broken files that
// the loader must refuse (or, for the entity text, must survive).
#include "bspgen/bsp_presets.h"

#include <cmath>

namespace bspgen {

// Builds small levels in code and hands them out by name. FloorLevel, RoomsLevel and GridLevel
// return a builder that is not yet built, so callers can add to it before Build. Most of the
// broken levels take a finished Level and damage one record or lump, leaving the rest valid.
// Entries ties each name to its function; Presets copies out the descriptions, and MakePreset runs
// the one function asked for.
LevelBuilder FloorLevel() {
  LevelBuilder b;
  const int solid = b.Shader("textures/floor", CONTENTS_SOLID);
  b.AddBox({-64, -64, -16}, {64, 64, 0}, solid);
  b.SetTree(Split(AxialPlane(2, 0), Leaf(0, 0), Leaf(-1, 0)));
  return b;
}

LevelBuilder RoomsLevel(int rooms, const std::vector<int>& areas, bool visibility) {
  LevelBuilder b;
  const int solid = b.Shader("textures/wall", CONTENTS_SOLID);
  // Rooms beyond the end of the list fall into area 0: {0, 1, 2} for 40 rooms leaves rooms 3 to 39
  // there.
  auto areaOf = [&](int room) { return room < static_cast<int>(areas.size()) ? areas[static_cast<size_t>(room)] : 0; };
  // Room i spans x from 128 (i - 1) to 128 i, with a floor and a wall at its far end.
  for (int room = 0; room < rooms; room++) {
    // Room 0 starts at x = -128, so its floor runs from -120 to -8 and its wall from -16 to -8.
    // The margin of 8 at each end keeps the boxes clear of the splitting planes.
    const float x0 = 128.0f * static_cast<float>(room - 1);
    b.AddBox({x0 + 8, -64, -16}, {x0 + 120, 64, 0}, solid);
    b.AddBox({x0 + 112, -64, 0}, {x0 + 120, 64, 96}, solid);
  }
  // Split at x = 0, 128, ...: each split faces -x, so room i lies in front of it and the
  // rest behind; leaves are then numbered by room.
  Tree tree = Leaf(rooms - 1, areaOf(rooms - 1));
  // The tree grows from the far end, since each split takes everything behind it as a finished
  // subtree. With 4 rooms the splits are made at 256, 128 and 0, and the one at x = 0 ends up as
  // the root.
  for (int room = rooms - 2; room >= 0; room--) {
    // Normal and distance are both negated, so the front is the side with x below 128 * room.
    const Plane facingBack = {{-1, 0, 0}, -128.0f * static_cast<float>(room)};
    tree = Split(facingBack, Leaf(room, areaOf(room)), std::move(tree));
  }
  b.SetTree(std::move(tree));
  if (visibility) {
    b.EnableVisibility(rooms);
    // Only neighbours are linked: 4 rooms give the pairs 0-1, 1-2 and 2-3.
    for (int room = 0; room + 1 < rooms; room++) b.SetVisible(room, room + 1);
  }
  return b;
}

LevelBuilder GridLevel(int brushes) {
  LevelBuilder b;
  const int solid = b.Shader("textures/block", CONTENTS_SOLID);
  const int water = b.Shader("textures/water", CONTENTS_WATER, 0);
  // The smallest square that holds all the boxes: 10000 give rows of 100, and 10 give rows of 4.
  // With no boxes this is 0, but then the loop that divides by it does not run.
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(brushes))));
  for (int i = 0; i < brushes; i++) {
    const float x = static_cast<float>((i % side) * 32);
    const float y = static_cast<float>((i / side) * 32);
    // Heights run through 16, 24, 32, 40 and 48, and each seventh box, starting with the first, is
    // water. Box 7 is water and 32 high.
    b.AddBox({x, y, 0}, {x + 16, y + 16, 16 + static_cast<float>(i % 5) * 8}, (i % 7) ? solid : water);
  }
  b.SetAutoTree(4);
  return b;
}

// Lists the points row by row with x changing fastest. Both counts must be at least 2, as the
// spacing divides by the count less one; 3 columns over 256 units fall at 0, 128 and 256.
std::vector<Vec3> FlatPatchPoints(int width, int height, float size, float z) {
  std::vector<Vec3> points;
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i++) {
      points.push_back({size * static_cast<float>(i) / static_cast<float>(width - 1),
                        size * static_cast<float>(j) / static_cast<float>(height - 1), z});
    }
  }
  return points;
}

std::vector<Vec3> LiftedPatchPoints(float size, float lift) {
  std::vector<Vec3> points = FlatPatchPoints(3, 3, size, 0);
  // Points 3 to 5 are the middle row. They are control points, so a quadratic curve between flat
  // outer rows rises to only half the lift.
  for (int i = 0; i < 3; i++) points[static_cast<size_t>(3 + i)].z = lift;
  return points;
}

// Gives 9 columns by 3 rows, which the caller must pass as the patch size. The last column repeats
// the first to close the ring, and the evenly spaced rows keep the wall straight.
std::vector<Vec3> CylinderPatchPoints(float radius, float height) {
  // Quadratic arcs of a quarter turn: points on the circle at the even columns, the
  // corners of the enclosing square as control points at the odd ones.
  static const float kRing[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  std::vector<Vec3> points;
  for (int j = 0; j < 3; j++) {
    for (const auto& corner : kRing) {
      points.push_back({radius * corner[0], radius * corner[1], height * static_cast<float>(j) / 2});
    }
  }
  return points;
}

namespace {

Level Floor() { return FloorLevel().Build(); }
Level Rooms() { return RoomsLevel(4, {0, 1, 1, 2}, true).Build(); }
Level RoomsWithoutVis() { return RoomsLevel(40, {0, 1, 2}, false).Build(); }

Level Inline() {
  LevelBuilder b = FloorLevel();
  const int solid = b.Shader("textures/floor");
  // The worldspawn goes in first because GridSpacing looks for its key in the first entity only.
  b.AddEntity({{"classname", "worldspawn"}});
  // The slab from FloorLevel was added before this call and stays with the world; the box after it
  // belongs to *1.
  b.BeginModel();
  b.AddBox({16, 16, 0}, {48, 48, 32}, solid);
  b.AddEntity({{"classname", "func_door"}, {"model", "*1"}});
  return b.Build();
}

Level Patches() {
  LevelBuilder b = FloorLevel();
  const int curve = b.Shader("textures/curve", CONTENTS_SOLID);
  b.AddPatch(curve, 3, 3, FlatPatchPoints(3, 3, 256, 0));
  b.AddPatch(curve, 3, 3, LiftedPatchPoints(256, 15.9f));
  b.AddPatch(curve, 3, 3, LiftedPatchPoints(256, 16.1f));
  b.AddPatch(curve, 9, 3, CylinderPatchPoints(32, 64));
  // 1023 points, just inside the limit of 1024 that CheckLevel sets.
  b.AddPatch(curve, 31, 33, FlatPatchPoints(31, 33, 512, 8));
  return b.Build();
}

Level Grid10k() { return GridLevel(10000).Build(); }

// The broken files.

Level WithVersion(int32_t version) {
  Level level = Floor();
  level.version = version;
  return level;
}

Level ShaderLumpOf100Bytes() {
  Level level = Floor();
  // Not a whole number of 72-byte records: one fits and 28 bytes are left over.
  level.lumpOverrides.push_back({kShaders, std::vector<uint8_t>(100, 0)});
  return level;
}

Level NoPlanes() {
  Level level = Floor();
  level.planes.clear();
  return level;
}

Level Models257() {
  Level level = Floor();
  level.models.resize(257, level.models[0]);
  // The copies give up their brushes, so the world's brushes still belong to model 0 alone.
  for (size_t i = 1; i < level.models.size(); i++) level.models[i].numBrushes = 0;
  return level;
}

Level BadShaderNum() {
  Level level = Floor();
  // The table's size is the first index past its end.
  level.brushes[0].shader = static_cast<int32_t>(level.shaders.size());
  return level;
}

Level ChildOutOfRange() {
  Level level = Floor();
  // A child that is not negative names a node, and the floor's single split leaves no node 5.
  level.nodes[0].children[1] = 5;
  return level;
}

Level NodeCycle() {
  Level level = RoomsLevel(4, {0, 1, 1, 2}, true).Build();
  // The index itself is in range, so CheckTables lets it through and CheckTree finds the loop.
  level.nodes[2].children[0] = 0;  // back up to the root
  return level;
}

Level ShortVis() {
  Level level = Rooms();
  // The cluster count and row length stay as they were, so the rows no longer match them.
  level.visibility.rows.resize(level.visibility.rows.size() - 1);
  return level;
}

Level Areas300() {
  Level level = Floor();
  // CheckLevel accepts areas up to 255.
  level.leafs[1].area = 299;
  return level;
}

Level EntitiesWithoutNul() {
  Level level = Floor();
  // CheckLevel does not look at this flag, so this level passes it despite being listed as bad.
  level.entitiesTerminated = false;
  return level;
}

Level ThreeSidedBrush() {
  Level level = Floor();
  level.brushes[0].numSides = 3;
  return level;
}

Level Patch33x33() {
  LevelBuilder b = FloorLevel();
  b.AddPatch(b.Shader("textures/curve"), 33, 33, FlatPatchPoints(33, 33, 512, 8));
  return b.Build();
}

struct PresetEntry {
  PresetInfo info;
  // A function and not a finished level, so listing the presets builds none of them.
  Level (*make)();
};

const std::vector<PresetEntry>& Entries() {
  static const std::vector<PresetEntry> entries = {
      {{"floor", "a 128 x 128 slab under z = 0, split at z = 0 into two leaves", false}, Floor},
      {{"rooms", "4 rooms along x (splits at 0, 128, 256), clusters 0-3, areas 0-2, visibility", false}, Rooms},
      {{"rooms-novis", "40 rooms along x, clusters 0-39, no visibility lump", false}, RoomsWithoutVis},
      {{"inline", "the floor and inline model *1, a 32-unit cube that no leaf lists", false}, Inline},
      {{"patches", "the floor and patches: flat, lifted 15.9 and 16.1, a cylinder, 31 x 33", false}, Patches},
      {{"grid10k", "10000 boxes in a grid with an automatic tree", false}, Grid10k},
      {{"bad-version45", "the floor with version 45", true}, [] { return WithVersion(45); }},
      {{"bad-version47", "the floor with version 47", true}, [] { return WithVersion(47); }},
      {{"bad-shaderlump", "a shaders lump of 100 bytes", true}, ShaderLumpOf100Bytes},
      {{"bad-noplanes", "an empty planes lump", true}, NoPlanes},
      {{"bad-models257", "257 models", true}, Models257},
      {{"bad-shadernum", "a brush whose shader is past the table", true}, BadShaderNum},
      {{"bad-child", "a node child past the node table", true}, ChildOutOfRange},
      {{"bad-cycle", "a node whose child leads back to the root", true}, NodeCycle},
      {{"bad-vis", "a visibility lump one byte short of its rows", true}, ShortVis},
      {{"bad-areas300", "a leaf in area 299", true}, Areas300},
      {{"bad-entities", "entity text without its terminating NUL", true}, EntitiesWithoutNul},
      {{"bad-brush3", "a brush with 3 sides", true}, ThreeSidedBrush},
      {{"bad-patch33", "a 33 x 33 patch (1089 points)", true}, Patch33x33},
  };
  return entries;
}

}  // namespace

// Keeps the order of Entries. The list is made once, on the first call, and the reference stays
// valid after that.
const std::vector<PresetInfo>& Presets() {
  static const std::vector<PresetInfo> infos = [] {
    std::vector<PresetInfo> list;
    for (const PresetEntry& entry : Entries()) list.push_back(entry.info);
    return list;
  }();
  return infos;
}

// Names must match exactly, including case. For an unknown name the level is left untouched.
bool MakePreset(const std::string& name, Level* level) {
  for (const PresetEntry& entry : Entries()) {
    if (entry.info.name == name) {
      *level = entry.make();
      return true;
    }
  }
  return false;
}

}  // namespace bspgen
