// Named levels for the tests, the fuzz corpus and the command line, and the shape makers
// they are built from. Presets whose names begin with "bad-" are broken on purpose.
#pragma once

#include <string>
#include <vector>

#include "bspgen/bsp_builder.h"

namespace bspgen {

struct PresetInfo {
  std::string name;
  std::string summary;
  bool broken;
};

const std::vector<PresetInfo>& Presets();
// False when no preset has that name.
bool MakePreset(const std::string& name, Level* level);

// A slab x, y in -64..64, z in -16..0, split at z = 0 into leaf 0 (cluster 0) above and
// leaf 1 (cluster -1) below, both holding the slab.
LevelBuilder FloorLevel();

// Rooms in a row along x, 128 units wide, split at x = 0, 128, 256, ...: leaf i is room i
// with cluster i; areas and visibility as the caller asks (each room sees its neighbours).
LevelBuilder RoomsLevel(int rooms, const std::vector<int>& areas, bool visibility);

// A grid of solid boxes (16 units, 32 apart), as many as asked, with an automatic tree.
LevelBuilder GridLevel(int brushes);

// Control points of a patch: a flat square of the given size at height z, with the middle
// row of a 3 x 3 lifted by lift; and a cylinder whose first and last columns coincide.
std::vector<Vec3> FlatPatchPoints(int width, int height, float size, float z);
std::vector<Vec3> LiftedPatchPoints(float size, float lift);
std::vector<Vec3> CylinderPatchPoints(float radius, float height);

}  // namespace bspgen
