// Writing the level file from its records, and the rules a loadable level keeps.
#include "bspgen/bsp_file.h"

#include <cstring>

#include "filekit/byte_writer.h"

namespace bspgen {

namespace {

using filekit::ByteWriter;

// Turns a Level into file bytes and, separately, tests whether its tables hold together.
// WriteLevel has EncodeLump encode each lump, swaps in the overrides, and then writes the header
// followed by the padded lumps; it calls no check, so a broken level can be written too. The order
// of the writes in EncodeLump is the file layout itself, so moving one changes the format.
// CheckLevel runs CheckTables first and CheckTree only when that passes, because the tree walk
// indexes nodes without testing the range.
std::vector<uint8_t> EncodeLump(const Level& level, int lump) {
  ByteWriter out;
  switch (lump) {
    case kEntities:
      out.FixedText(level.entities, level.entities.size());
      if (level.entitiesTerminated) {
        // The terminator is part of the lump, so the length in the header counts it.
        out.Byte(0);
      }
      break;
    case kShaders:
      for (const ShaderRecord& s : level.shaders) {
        out.FixedText(s.name, 64);
        out.Int(s.surfaceFlags);
        out.Int(s.contentFlags);
      }
      break;
    case kPlanes:
      for (const PlaneRecord& p : level.planes) {
        out.Vector(p.normal);
        out.Float(p.dist);
      }
      break;
    case kNodes:
      for (const NodeRecord& n : level.nodes) {
        // Nine ints make the 36 bytes of NODE_RECORD: plane, two children, and three each for mins
        // and maxs.
        out.Int(n.plane);
        out.Int(n.children[0]);
        out.Int(n.children[1]);
        for (int v : n.mins) out.Int(v);
        for (int v : n.maxs) out.Int(v);
      }
      break;
    case kLeafs:
      for (const LeafRecord& l : level.leafs) {
        // Twelve ints, the 48 bytes of LEAF_RECORD.
        out.Int(l.cluster);
        out.Int(l.area);
        for (int v : l.mins) out.Int(v);
        for (int v : l.maxs) out.Int(v);
        out.Int(l.firstLeafSurface);
        out.Int(l.numLeafSurfaces);
        out.Int(l.firstLeafBrush);
        out.Int(l.numLeafBrushes);
      }
      break;
    case kLeafSurfaces:
      for (int32_t v : level.leafSurfaces) out.Int(v);
      break;
    case kLeafBrushes:
      for (int32_t v : level.leafBrushes) out.Int(v);
      break;
    case kModels:
      for (const ModelRecord& m : level.models) {
        out.Vector(m.mins);
        out.Vector(m.maxs);
        out.Int(m.firstSurface);
        out.Int(m.numSurfaces);
        out.Int(m.firstBrush);
        out.Int(m.numBrushes);
      }
      break;
    case kBrushes:
      for (const BrushRecord& b : level.brushes) {
        out.Int(b.firstSide);
        out.Int(b.numSides);
        out.Int(b.shader);
      }
      break;
    case kBrushSides:
      for (const BrushSideRecord& s : level.brushSides) {
        out.Int(s.plane);
        out.Int(s.shader);
      }
      break;
    case kDrawVerts:
      for (const DrawVertRecord& v : level.drawVerts) {
        // Ten floats and four colour bytes make the 44 bytes of DRAWVERT_RECORD.
        out.Vector(v.xyz);
        out.Float(v.st[0]);
        out.Float(v.st[1]);
        out.Float(v.lightmapSt[0]);
        out.Float(v.lightmapSt[1]);
        out.Vector(v.normal);
        for (uint8_t c : v.color) out.Byte(c);
      }
      break;
    case kDrawIndexes:
      for (int32_t v : level.drawIndexes) out.Int(v);
      break;
    case kFogs:
      for (const FogRecord& f : level.fogs) {
        out.FixedText(f.shader, 64);
        out.Int(f.brush);
        out.Int(f.visibleSide);
      }
      break;
    case kSurfaces:
      for (const SurfaceRecord& s : level.surfaces) {
        // These twelve ints take 48 bytes; the origin adds 12, the three vectors 36 and the patch
        // size 8, which makes the 104 of SURFACE_RECORD.
        for (int32_t v : {s.shader, s.fog, s.type, s.firstVert, s.numVerts, s.firstIndex, s.numIndexes, s.lightmapNum,
                          s.lightmapX, s.lightmapY, s.lightmapWidth, s.lightmapHeight}) {
          out.Int(v);
        }
        out.Vector(s.lightmapOrigin);
        for (const Vec3& v : s.lightmapVecs) out.Vector(v);
        out.Int(s.patchWidth);
        out.Int(s.patchHeight);
      }
      break;
    case kLightmaps:
      out.Raw(level.lightmaps);
      break;
    case kLightGrid:
      out.Raw(level.lightGrid);
      break;
    case kVisibility:
      // A lump that is present but has no clusters still gets its two header ints, unlike an
      // absent one.
      if (level.visibility.present) {
        out.Int(level.visibility.numClusters);
        out.Int(level.visibility.bytesPerRow);
        out.Raw(level.visibility.rows);
      }
      break;
    default:
      break;
  }
  return std::move(out.Bytes());
}

}  // namespace

std::vector<uint8_t> WriteLevel(const Level& level) {
  std::vector<std::vector<uint8_t>> lumps(LUMP_COUNT);
  for (int lump = 0; lump < LUMP_COUNT; lump++) {
    lumps[lump] = EncodeLump(level, lump);
  }
  // Overrides come after the encoding so that they win over the records, and of two for the same
  // lump the later one stays. A lump number outside the table makes at() throw.
  for (const auto& [lump, bytes] : level.lumpOverrides) {
    lumps.at(static_cast<size_t>(lump)) = bytes;
  }

  ByteWriter out;
  for (char c : level.identifier) out.Byte(static_cast<uint8_t>(c));
  out.Int(level.version);
  // The first lump follows the header directly: 8 bytes of identifier and version plus 17 pairs of
  // 8 bytes, 144 in all.
  int offset = HEADER_BYTES;
  for (const auto& bytes : lumps) {
    out.Int(offset);
    // The length is stored without padding while the offset moves on by the size rounded up to 4:
    // a lump of 101 bytes is recorded as 101 and the next one starts 104 further.
    out.Int(static_cast<int32_t>(bytes.size()));
    offset += static_cast<int>((bytes.size() + 3) & ~size_t{3});
  }
  for (const auto& bytes : lumps) {
    // The padding has to match the rounding used for the offsets above. Aligning the whole output
    // does so because the header's 144 bytes are themselves a multiple of 4.
    out.Raw(bytes);
    while (out.Bytes().size() & 3) out.Byte(0);
  }
  return std::move(out.Bytes());
}

namespace {

// The size is converted to a signed type so that a negative index is compared as negative, not as
// a huge unsigned number.
bool Inside(int64_t index, size_t size) { return index >= 0 && index < static_cast<int64_t>(size); }

// The sum is taken in 64 bits, so two large 32-bit values cannot wrap round and pass. An empty
// range may start right at the end of the table.
bool RangeInside(int64_t first, int64_t count, size_t size) {
  return first >= 0 && count >= 0 && first + count <= static_cast<int64_t>(size);
}

std::string Problem(const std::string& what, size_t index) { return what + " " + std::to_string(index); }

// The leading six sides: -X, +X, -Y, +Y, -Z, +Z.
bool AxialSide(const PlaneRecord& plane, int side) {
  // Odd sides face the positive way and side / 2 is the axis: side 0 must be (-1, 0, 0) and side 3
  // must be (0, 1, 0).
  const float sign = (side & 1) ? 1.0f : -1.0f;
  const float n[3] = {plane.normal.x, plane.normal.y, plane.normal.z};
  for (int axis = 0; axis < 3; axis++) {
    // The match is exact; a normal that is off by a rounding error is refused.
    if (n[axis] != (axis == side / 2 ? sign : 0.0f)) {
      return false;
    }
  }
  return true;
}

// Walks the nodes from node 0 with its own stack, so a deep tree costs no recursion. It expects at
// least one node and children inside the tables, which CheckTables has established. Nodes that the
// root does not lead to are not reported.
std::string CheckTree(const Level& level) {
  std::vector<uint8_t> reached(level.nodes.size(), 0);
  std::vector<int32_t> stack = {0};
  while (!stack.empty()) {
    const int32_t node = stack.back();
    stack.pop_back();
    // The count is read before it goes up, so the first visit passes and the second fails. That
    // catches loops as well as two parents sharing a child, and it ends the walk, since no node is
    // expanded twice.
    if (reached[static_cast<size_t>(node)]++) {
      return Problem("node reached twice from the root:", static_cast<size_t>(node));
    }
    for (int32_t child : level.nodes[static_cast<size_t>(node)].children) {
      // Negative children are leaves and end the path.
      if (child >= 0) stack.push_back(child);
    }
  }
  return "";
}

// Stops at the first broken rule. The order matters: later tests index through tables whose
// contents earlier loops have already checked.
std::string CheckTables(const Level& level) {
  if (level.version != LEVEL_VERSION) return "version is not 46";
  if (level.shaders.empty()) return "no shaders";
  if (level.planes.empty()) return "no planes";
  if (level.nodes.empty()) return "no nodes";
  if (level.leafs.empty()) return "no leafs";
  if (level.models.empty()) return "no models";
  if (level.models.size() > 256) return "more than 256 models";
  if (level.entities.find('\0') != std::string::npos) return "a NUL inside the entity text";
  // With an override the written bytes no longer come from the records, so checking the records
  // would prove nothing about the file.
  if (!level.lumpOverrides.empty()) return "a lump is overridden";
  for (size_t i = 0; i < level.shaders.size(); i++) {
    // One byte of the 64 is left for the closing NUL.
    if (level.shaders[i].name.size() > 63) return Problem("shader name too long:", i);
  }
  for (size_t i = 0; i < level.nodes.size(); i++) {
    const NodeRecord& n = level.nodes[i];
    if (!Inside(n.plane, level.planes.size())) return Problem("plane out of range in node", i);
    for (int32_t child : n.children) {
      // Child -1 is leaf 0 and child -3 is leaf 2. Widening to 64 bits first keeps the subtraction
      // from overflowing at the lowest 32-bit value.
      const bool ok = child >= 0 ? Inside(child, level.nodes.size()) : Inside(-1 - int64_t{child}, level.leafs.size());
      if (!ok) return Problem("child out of range in node", i);
    }
  }
  int32_t highestCluster = -1;
  for (size_t i = 0; i < level.leafs.size(); i++) {
    const LeafRecord& l = level.leafs[i];
    if (!RangeInside(l.firstLeafBrush, l.numLeafBrushes, level.leafBrushes.size())) {
      return Problem("brush list out of range in leaf", i);
    }
    if (!RangeInside(l.firstLeafSurface, l.numLeafSurfaces, level.leafSurfaces.size())) {
      return Problem("surface list out of range in leaf", i);
    }
    // -1 is allowed for a leaf without a cluster, and a cluster number must stay below the number
    // of leafs.
    if (l.cluster < -1 || l.cluster >= static_cast<int32_t>(level.leafs.size())) return Problem("bad cluster in leaf", i);
    if (l.area < -1 || l.area >= 256) return Problem("bad area in leaf", i);
    // Kept for the visibility test at the end; it stays -1 when no leaf has a cluster.
    if (l.cluster > highestCluster) highestCluster = l.cluster;
  }
  for (size_t i = 0; i < level.leafBrushes.size(); i++) {
    if (!Inside(level.leafBrushes[i], level.brushes.size())) return Problem("leaf brush out of range:", i);
  }
  for (size_t i = 0; i < level.leafSurfaces.size(); i++) {
    if (!Inside(level.leafSurfaces[i], level.surfaces.size())) return Problem("leaf surface out of range:", i);
  }
  for (size_t i = 0; i < level.brushSides.size(); i++) {
    if (!Inside(level.brushSides[i].plane, level.planes.size())) return Problem("plane out of range in side", i);
    if (!Inside(level.brushSides[i].shader, level.shaders.size())) return Problem("shader out of range in side", i);
  }
  for (size_t i = 0; i < level.brushes.size(); i++) {
    const BrushRecord& b = level.brushes[i];
    if (!RangeInside(b.firstSide, b.numSides, level.brushSides.size())) return Problem("sides out of range in brush", i);
    if (!Inside(b.shader, level.shaders.size())) return Problem("shader out of range in brush", i);
    // This has to come before the loop, which reads six sides without looking at the count again.
    if (b.numSides < 6) return Problem("fewer than six sides in brush", i);
    for (int side = 0; side < 6; side++) {
      // The plane index needs no test here, as the loop over all brush sides has checked it.
      const PlaneRecord& plane = level.planes[static_cast<size_t>(level.brushSides[static_cast<size_t>(b.firstSide + side)].plane)];
      if (!AxialSide(plane, side)) return Problem("leading sides not axial in brush", i);
    }
  }
  for (size_t i = 0; i < level.models.size(); i++) {
    const ModelRecord& m = level.models[i];
    if (!RangeInside(m.firstBrush, m.numBrushes, level.brushes.size())) return Problem("brushes out of range in model", i);
    if (!RangeInside(m.firstSurface, m.numSurfaces, level.surfaces.size())) {
      return Problem("surfaces out of range in model", i);
    }
  }
  for (size_t i = 0; i < level.surfaces.size(); i++) {
    const SurfaceRecord& s = level.surfaces[i];
    if (!Inside(s.shader, level.shaders.size())) return Problem("shader out of range in surface", i);
    if (s.type < SURFACE_FACE || s.type > SURFACE_FLARE) return Problem("unknown kind of surface", i);
    if (!RangeInside(s.firstVert, s.numVerts, level.drawVerts.size())) return Problem("vertices out of range in surface", i);
    if (!RangeInside(s.firstIndex, s.numIndexes, level.drawIndexes.size())) {
      return Problem("indexes out of range in surface", i);
    }
    if (s.type == SURFACE_PATCH) {
      const bool oddSizes = (s.patchWidth & 1) && (s.patchHeight & 1);
      const bool inLimits = s.patchWidth >= 3 && s.patchWidth <= 129 && s.patchHeight >= 3 && s.patchHeight <= 129;
      // The limits are tested before the product, so the multiplication works on small numbers
      // only. 31 x 33 gives 1023 points and passes; 33 x 33 gives 1089 and fails although each
      // side alone is allowed.
      if (!oddSizes || !inLimits || s.patchWidth * s.patchHeight > 1024) return Problem("bad patch size in surface", i);
      if (s.numVerts != s.patchWidth * s.patchHeight) return Problem("patch vertex count differs in surface", i);
    }
    if (s.fog < -1 || s.fog >= static_cast<int32_t>(level.fogs.size())) return Problem("fog out of range in surface", i);
    const int64_t lightmaps = static_cast<int64_t>(level.lightmaps.size() / LIGHTMAP_RECORD);
    // Only the upper end is tested, so negative numbers such as the default -1 pass as having no
    // lightmap page. The division counts whole pages; a partial one is reported further down.
    if ((s.type == SURFACE_FACE || s.type == SURFACE_PATCH) && s.lightmapNum >= lightmaps) {
      return Problem("lightmap out of range in surface", i);
    }
    if (s.type == SURFACE_FACE || s.type == SURFACE_TRIANGLES) {
      if (s.numIndexes % 3) return Problem("indexes not whole triangles in surface", i);
      for (int32_t k = 0; k < s.numIndexes; k++) {
        // Indexes count from the surface's own first vertex, so the bound is numVerts and not the
        // size of the vertex table.
        if (!Inside(level.drawIndexes[static_cast<size_t>(s.firstIndex + k)], static_cast<size_t>(s.numVerts))) {
          return Problem("index past the vertices in surface", i);
        }
      }
    }
  }
  if (level.fogs.size() > 31) return "more than 31 fogs";
  for (size_t i = 0; i < level.fogs.size(); i++) {
    const FogRecord& f = level.fogs[i];
    if (!Inside(f.brush, level.brushes.size())) return Problem("brush out of range in fog", i);
    // The visible side is a position among the fog brush's own sides: a brush with six sides
    // allows 0 to 5, or -1 for none. The brush index is tested just above because it is used here.
    if (f.visibleSide < -1 || f.visibleSide >= level.brushes[static_cast<size_t>(f.brush)].numSides) {
      return Problem("visible side out of range in fog", i);
    }
    if (f.shader.size() > 63) return Problem("shader name too long in fog", i);
  }
  if (level.lightmaps.size() % LIGHTMAP_RECORD) return "lightmaps lump is not whole lightmaps";
  if (level.lightGrid.size() % LIGHTGRID_RECORD) return "light grid lump is not whole points";
  const Visibility& vis = level.visibility;
  if (vis.present) {
    // Leafs that use clusters 0 to 3 need at least 4 clusters in the lump.
    if (vis.numClusters < highestCluster + 1) return "fewer clusters in the visibility lump than the leafs use";
    // One bit per cluster, rounded up to bytes: 8 clusters fit in 1 byte and 9 need 2. Longer rows
    // are accepted.
    if (vis.bytesPerRow < (vis.numClusters + 7) / 8) return "visibility rows too short for the clusters";
    // The size must match exactly: 4 clusters with 1 byte per row need 4 bytes, no more and no
    // fewer.
    if (vis.rows.size() != static_cast<size_t>(vis.numClusters) * static_cast<size_t>(vis.bytesPerRow)) {
      return "visibility rows do not match the header";
    }
  }
  return "";
}

}  // namespace

std::string CheckLevel(const Level& level) {
  std::string problem = CheckTables(level);
  if (problem.empty()) {
    problem = CheckTree(level);
  }
  return problem;
}

}  // namespace bspgen
