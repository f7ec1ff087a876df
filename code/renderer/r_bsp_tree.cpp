// The world loader's tree and what hangs off it: decision nodes and leaves with every plane,
// child and leaf-surface number checked and the parents set by one walk that refuses a node
// reached twice; the inline brush models; cluster visibility checked against its lump; the
// worldspawn's keys; and the light grid.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/lib/parse.h"
#include "common/lib/text.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_model.h"

namespace {

// The copy through memcpy lets a record start at any byte of the lump; the value is taken in the
// machine's own byte order.
int32_t ReadInt(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// Nodes and leaves keep their boxes as six integers in a row, three mins and then three maxs,
// turned into floats here. Inline models keep floats, which R_LoadSubmodels copies as they are.
void ReadIntBounds(const uint8_t* p, vec3f_t mins, vec3f_t maxs) {
  for (int k = 0; k < 3; k++) {
    mins[k] = static_cast<float>(ReadInt(p + 4 * k));
    maxs[k] = static_cast<float>(ReadInt(p + 12 + 4 * k));
  }
}

}  // namespace

// Planes and leaf surfaces must be loaded first, as their counts bound the numbers read here. Both
// lumps go into one array, decision nodes first and leaves after them, so leaf i is node
// splitNodeCount + i and an index below splitNodeCount is a decision node.
void R_LoadNodesAndLeaves(bspload_t* load) {
  bspworld_t* w = load->world;
  const int32_t nodeBytes = load->lumps[LUMP_NODES].length;
  const int32_t leafBytes = load->lumps[LUMP_LEAFS].length;
  if (nodeBytes % NODE_RECORD_BYTES || leafBytes % LEAF_RECORD_BYTES) {
    R_Error(ERRC_DROP, "LoadMap: funny lump size in %s", w->name);
  }
  const int nodes = nodeBytes / NODE_RECORD_BYTES;
  const int leaves = leafBytes / LEAF_RECORD_BYTES;
  if (leaves == 0) {
    R_Error(ERRC_DROP, "LoadMap: %s has no leaves", w->name);
  }
  w->nodeCount = nodes + leaves;
  w->splitNodeCount = nodes;
  w->nodes = static_cast<bspnode_t*>(R_LevelBlock(static_cast<size_t>(w->nodeCount) * sizeof(bspnode_t)));

  const uint8_t* in = load->lumps[LUMP_NODES].data;
  for (int i = 0; i < nodes; i++, in += NODE_RECORD_BYTES) {
    bspnode_t* node = &w->nodes[i];
    ReadIntBounds(in + 12, node->mins, node->maxs);
    // Marks a decision node. Leaves keep the 0 of the zeroed block, which is how the parent walk
    // below knows where to stop.
    node->contents = -1;
    const int32_t plane = ReadInt(in);
    if (plane < 0 || plane >= w->planeCount) {
      R_Error(ERRC_DROP, "LoadMap: node %d has plane %d of %d", i, plane, w->planeCount);
    }
    node->plane = &w->planes[plane];
    for (int side = 0; side < 2; side++) {
      const int32_t child = ReadInt(in + 4 + 4 * side);
      // A negative child names leaf -1 - child. With 10 decision nodes, child -1 becomes node 10
      // and child -3 node 12. The sum is 64-bit because a hugely negative child plus the node
      // count would overflow 32 bits.
      const int64_t target = child >= 0 ? child : nodes + (-1 - static_cast<int64_t>(child));
      // The first test is needed as well as the second: with 10 decision nodes, a child of 10
      // would otherwise pass as the first leaf.
      if ((child >= 0 && child >= nodes) || target >= w->nodeCount) {
        R_Error(ERRC_DROP, "LoadMap: node %d has child %d outside the tree", i, child);
      }
      node->children[side] = &w->nodes[target];
    }
  }

  // Indexed by leaf number, not node number, so the decision nodes are not counted in.
  w->leafKeys = static_cast<leafkey_t*>(R_LevelBlock(static_cast<size_t>(leaves) * sizeof(leafkey_t)));
  in = load->lumps[LUMP_LEAFS].data;
  load->leafClusterCount = 0;
  for (int i = 0; i < leaves; i++, in += LEAF_RECORD_BYTES) {
    bspnode_t* leaf = &w->nodes[nodes + i];
    ReadIntBounds(in + 8, leaf->mins, leaf->maxs);
    leaf->cluster = ReadInt(in);
    leaf->area = ReadInt(in + 4);
    // Clusters group leaves, so a cluster number past the leaf count is made up; the
    // scene's area mask has 256 bits.
    if (leaf->cluster >= leaves) {
      R_Error(ERRC_DROP, "LoadMap: leaf %d has cluster %d, past the %d leaves", i, leaf->cluster, leaves);
    }
    if (leaf->area < 0 || leaf->area >= MAX_WORLD_AREAS) {
      R_Error(ERRC_DROP, "LoadMap: leaf %d has area %d outside 0..%d", i, leaf->area, MAX_WORLD_AREAS - 1);
    }
    w->leafKeys[i] = leafkey_t{leaf->cluster, leaf->area};
    // Negative cluster numbers pass the check above and never raise the count: leaves in clusters
    // -1, 4 and 2 give a count of 5.
    if (leaf->cluster >= load->leafClusterCount) {
      load->leafClusterCount = leaf->cluster + 1;
    }
    const int32_t first = ReadInt(in + 32);
    const int32_t count = ReadInt(in + 36);
    if (!R_RangeInside(first, count, w->leafSurfaceCount)) {
      R_Error(ERRC_DROP, "LoadMap: leaf %d has leaf surfaces outside their lump", i);
    }
    leaf->firstLeafSurface = w->leafSurfaces + first;
    leaf->leafSurfaceCount = count;
  }
  // R_LoadVisibility sizes its all-visible row from this count, then replaces it with the lump's
  // own row count when there is a lump.
  w->clusterCount = load->leafClusterCount;

  // Parents from node 0 down; a node met twice would make a cycle or a shared subtree.
  std::vector<uint8_t> seen(static_cast<size_t>(w->nodeCount), 0);
  // An explicit stack keeps a very deep tree from exhausting the call stack. With no decision
  // nodes, node 0 is the first leaf and the walk ends at once. Node 0 is marked from the start, so
  // a child link back to the root is refused too.
  std::vector<bspnode_t*> pending{&w->nodes[0]};
  seen[0] = 1;
  while (!pending.empty()) {
    bspnode_t* node = pending.back();
    pending.pop_back();
    if (node->contents != -1) {
      continue;
    }
    for (bspnode_t* child : node->children) {
      uint8_t& mark = seen[static_cast<size_t>(child - w->nodes)];
      if (mark) {
        R_Error(ERRC_DROP, "LoadMap: node %d of %s is reached twice", static_cast<int>(child - w->nodes), w->name);
      }
      mark = 1;
      child->parent = node;
      pending.push_back(child);
    }
  }
  R_BuildWalkNodes(w);
}

// Pointers become numbers here, and the meaning of a link depends on the index. Below
// splitNodeCount the two links are child node numbers; from there on they are the leaf's first
// place in leafSurfaces and its surface count.
void R_BuildWalkNodes(bspworld_t* w) {
  const size_t count = static_cast<size_t>(w->nodeCount);
  w->walkNodes = static_cast<walknode_t*>(R_LevelBlock(count * sizeof(walknode_t)));
  w->visibleMarks = static_cast<uint8_t*>(R_LevelBlock(count));
  // Room for a depth-first walk that pops a node and pushes both children: each decision node adds
  // at most one entry to the single one at the start.
  w->walkStack = static_cast<walkstep_t*>(R_LevelBlock((static_cast<size_t>(w->splitNodeCount) + 1) * sizeof(walkstep_t)));
  for (int i = 0; i < w->nodeCount; i++) {
    const bspnode_t& node = w->nodes[i];
    walknode_t& out = w->walkNodes[i];
    memcpy(out.box, node.mins, sizeof(node.mins));
    memcpy(out.box + 3, node.maxs, sizeof(node.maxs));
    if (i < w->splitNodeCount) {
      out.link[0] = static_cast<int32_t>(node.children[0] - w->nodes);
      out.link[1] = static_cast<int32_t>(node.children[1] - w->nodes);
    } else {
      out.link[0] = static_cast<int32_t>(node.firstLeafSurface - w->leafSurfaces);
      out.link[1] = node.leafSurfaceCount;
    }
  }
  // The decision nodes by depth from the top, a level at a time; the reverse order puts each
  // node after all the nodes below it, and the nodes of one level after each other, so that no
  // step waits on the one just before it. The tree was checked to reach no node twice.
  std::vector<markstep_t> steps;
  // Without decision nodes, node 0 is a leaf and its links are not node numbers, so the step list
  // must stay empty.
  if (w->splitNodeCount > 0) {
    steps.push_back(markstep_t{0, {w->walkNodes[0].link[0], w->walkNodes[0].link[1]}});
  }
  // The list is its own queue: it grows while it is read, which gives the order by depth. If node
  // 0 has children 1 and 2, and node 1 has child 3, the list is 0, 1, 2, 3 and is stored as 3, 2,
  // 1, 0.
  for (size_t i = 0; i < steps.size(); i++) {
    const markstep_t step = steps[i];  // a copy: the pushes below may move the list
    for (const int32_t child : step.children) {
      if (child < w->splitNodeCount) {
        steps.push_back(markstep_t{child, {w->walkNodes[child].link[0], w->walkNodes[child].link[1]}});
      }
    }
  }
  // Can be less than splitNodeCount, since decision nodes that the root does not reach get no
  // step.
  w->markStepCount = static_cast<int32_t>(steps.size());
  w->markSteps = static_cast<markstep_t*>(R_LevelBlock(steps.size() * sizeof(markstep_t)));
  std::copy(steps.rbegin(), steps.rend(), w->markSteps);
}

// Surfaces must be loaded first. At least one model is required because R_LoadLightGrid takes the
// world's bounds from model 0.
void R_LoadSubmodels(bspload_t* load) {
  bspworld_t* w = load->world;
  const int count = R_LumpRecords(*load, LUMP_MODELS, MODEL_RECORD_BYTES);
  if (count == 0) {
    R_Error(ERRC_DROP, "LoadMap: %s has no models", w->name);
  }
  w->brushModelCount = count;
  w->brushModels = static_cast<brushmodel_t*>(R_LevelBlock(static_cast<size_t>(count) * sizeof(brushmodel_t)));
  const uint8_t* in = load->lumps[LUMP_MODELS].data;
  for (int i = 0; i < count; i++, in += MODEL_RECORD_BYTES) {
    brushmodel_t* out = &w->brushModels[i];
    memcpy(out->bounds[0], in, 12);
    memcpy(out->bounds[1], in + 12, 12);
    const int32_t first = ReadInt(in + 24);
    const int32_t surfaces = ReadInt(in + 28);
    if (!R_RangeInside(first, surfaces, w->surfaceCount)) {
      R_Error(ERRC_DROP, "LoadMap: model %d has surfaces outside the surface lump", i);
    }
    out->firstSurface = w->surfaces + first;
    out->surfaceCount = surfaces;
    modelrec_t* model = R_AllocModel();
    if (!model) {
      R_Error(ERRC_DROP, "LoadMap: %s has more inline models than the model table holds", w->name);
    }
    // Inline models are found by number: the first is "*0", the next "*1".
    snprintf(model->name, sizeof(model->name), "*%d", i);
    model->modelType = MODTYPE_BRUSH;
    model->brushModel = out;
  }
}

// Runs after R_LoadNodesAndLeaves, whose cluster count it uses. Without a visibility lump that
// count stands and only the all-visible row is set.
void R_LoadVisibility(bspload_t* load) {
  bspworld_t* w = load->world;
  // The cluster count rounded up to a multiple of 64 and taken as bytes: 100 clusters give 128,
  // well over the 13 bytes that one bit each would need.
  const size_t rowBytes = (static_cast<size_t>(w->clusterCount) + 63) & ~static_cast<size_t>(63);
  w->allVisibleRow = static_cast<uint8_t*>(R_LevelBlock(rowBytes));
  memset(w->allVisibleRow, 0xFF, rowBytes);
  const bsplump_t& lump = load->lumps[LUMP_VISIBILITY];
  if (lump.length == 0) {
    return;
  }
  // A lump too short for its two-integer header yields -1, which the next check refuses.
  const int32_t clusters = lump.length >= 8 ? ReadInt(lump.data) : -1;
  const int32_t bytes = lump.length >= 8 ? ReadInt(lump.data + 4) : -1;
  // A row holds one bit per cluster, so 100 clusters need rows of at least 13 bytes. With rows of
  // 16, the lump must hold at least 8 + 1600 bytes. The product is 64-bit so that large header
  // values cannot wrap round and pass.
  if (clusters < 0 || bytes < 0 || bytes < (static_cast<int64_t>(clusters) + 7) / 8 ||
      8 + static_cast<int64_t>(clusters) * bytes > lump.length) {
    R_Error(ERRC_DROP, "LoadMap: %d visibility rows of %d bytes do not fit a lump of %d", clusters, bytes,
            lump.length);
  }
  // The front end reads the row of every leaf's cluster.
  if (clusters < load->leafClusterCount) {
    R_Error(ERRC_DROP, "LoadMap: %d visibility rows, but the leaves use %d clusters", clusters,
            load->leafClusterCount);
  }
  w->clusterCount = clusters;
  w->clusterRowBytes = bytes;
  // Rows attached from elsewhere are used in place of a copy, but the counts still come from this
  // lump's header.
  if (rworld.attachedVis) {
    w->clusterRows = rworld.attachedVis;
    return;
  }
  uint8_t* rows = static_cast<uint8_t*>(R_LevelBlock(static_cast<size_t>(lump.length - 8)));
  memcpy(rows, lump.data + 8, static_cast<size_t>(lump.length - 8));
  w->clusterRows = rows;
}

namespace {

// "%f %f %f" read into the spacing when all three are positive numbers.
void ReadGridSize(const char* value, vec3f_t spacing) {
  // Read into a local first, so a bad value leaves the spacing already set untouched.
  float read[3];
  if (sscanf(value, "%f %f %f", &read[0], &read[1], &read[2]) != 3) {
    ri.printMessage(RPRINT_WARNING, "WARNING: gridsize '%s' is not three numbers\n", value);
    return;
  }
  for (float v : read) {
    // Written as a negation so that NaN is refused along with zero and negatives; R_LoadLightGrid
    // divides by the spacing.
    if (!(v > 0) || !std::isfinite(v)) {
      ri.printMessage(RPRINT_WARNING, "WARNING: gridsize '%s' is not three positive numbers\n", value);
      return;
    }
  }
  Math_CopyVector(read, spacing);
}

// "old;new" remaps the shader named first to the one named second; false on no ';'.
bool Remap(const char* value) {
  const char* semicolon = strchr(value, ';');
  if (!semicolon) {
    return false;
  }
  char from[1024];
  // The size includes the terminator: in "old;new" the semicolon is at 3, so a size of 4 keeps
  // "old". The caller's value buffer is also 1024 bytes, so the name fits.
  Y_strncpyz(from, value, static_cast<int>(semicolon - value) + 1);
  R_RemapShader(from, semicolon + 1, "0");
  return true;
}

}  // namespace

// Reads keys from the first entity only and keeps the default grid spacing if none is given.
// Parsing uses its own cursor, so entityCursor stays at the start of the text.
void R_LoadEntities(bspload_t* load) {
  bspworld_t* w = load->world;
  w->gridSpacing[0] = 64;
  w->gridSpacing[1] = 64;
  w->gridSpacing[2] = 128;
  const bsplump_t& lump = load->lumps[LUMP_ENTITIES];
  // One byte more than the lump, as its text need not end in a zero.
  w->entityText = static_cast<char*>(R_LevelBlock(static_cast<size_t>(lump.length) + 1));
  memcpy(w->entityText, lump.data, static_cast<size_t>(lump.length));
  w->entityText[lump.length] = '\0';
  w->entityCursor = w->entityText;

  const char* cursor = w->entityText;
  if (strcmp(Com_ReadToken(&cursor, true), "{")) {
    return;
  }
  while (cursor) {
    char key[1024];
    char value[1024];
    Y_strncpyz(key, Com_ReadToken(&cursor, true), sizeof(key));
    if (!key[0] || !strcmp(key, "}")) {
      return;
    }
    Y_strncpyz(value, Com_ReadToken(&cursor, true), sizeof(value));
    if (!value[0] || !strcmp(value, "}")) {
      return;
    }
    // Only the first 17 characters are compared, so keys with a suffix, such as
    // "vertexremapshader2", match too and one entity can carry several remaps.
    if (!strncmp(key, "vertexremapshader", 17)) {
      if (!strchr(value, ';')) {
        ri.printMessage(RPRINT_WARNING, "WARNING: no semi colon in vertexshaderremap '%s'\n", value);
        // A remap without a semicolon ends the whole parse, so a gridsize after it is not read.
        return;
      }
      if (r_vertexLight->valueInt) {
        Remap(value);
      }
    } else if (!strncmp(key, "remapshader", 11)) {
      if (!Remap(value)) {
        ri.printMessage(RPRINT_WARNING, "WARNING: no semi colon in shaderremap '%s'\n", value);
        return;
      }
    } else if (!Y_CompareNoCase(key, "gridsize")) {
      ReadGridSize(value, w->gridSpacing);
    }
  }
}

// Needs the spacing from R_LoadEntities and model 0 from R_LoadSubmodels. A grid that does not fit
// its lump is only a warning: gridSamples is null and the level still loads.
void R_LoadLightGrid(bspload_t* load) {
  bspworld_t* w = load->world;
  const brushmodel_t& world = w->brushModels[0];
  int64_t points = 1;
  bool fits = true;
  for (int i = 0; i < 3; i++) {
    const float g = w->gridSpacing[i];
    w->gridSpacingInverse[i] = 1.0f / g;
    // The origin rounds up and the top rounds down, so the points lie inside the world's bounds.
    // For bounds -100 to 200 at spacing 64, the origin is -64, the top 192 and the count 256 / 64
    // + 1 = 5.
    w->gridOrigin[i] = g * std::ceil(world.bounds[0][i] / g);
    const float top = g * std::floor(world.bounds[1][i] / g);
    // In doubles and range-checked: bounds that are not numbers or far apart give no grid.
    const double count = (static_cast<double>(top) - w->gridOrigin[i]) / g + 1;
    if (!(count >= 1 && count < 2147483647.0)) {
      fits = false;
      w->gridPointCounts[i] = 0;
      continue;
    }
    w->gridPointCounts[i] = static_cast<int32_t>(count);
    points *= w->gridPointCounts[i];
    if (points > INT32_MAX) {
      fits = false;
    }
  }
  const bsplump_t& lump = load->lumps[LUMP_LIGHTGRID];
  // The size must match exactly: 5 x 5 x 3 points need 600 bytes.
  if (!fits || points * GRIDPOINT_BYTES != lump.length) {
    ri.printMessage(RPRINT_WARNING, "WARNING: light grid mismatch\n");
    w->gridSamples = nullptr;
    return;
  }
  w->gridSamples = static_cast<uint8_t*>(R_LevelBlock(static_cast<size_t>(lump.length)));
  memcpy(w->gridSamples, lump.data, static_cast<size_t>(lump.length));
  for (int64_t i = 0; i < points; i++) {
    uint8_t* point = w->gridSamples + i * GRIDPOINT_BYTES;
    // Each point holds two colours, in bytes 0 to 2 and 3 to 5, shifted separately. The 255 only
    // fills the fourth byte the shift expects and is dropped; bytes 6 and 7 stay as loaded.
    uint8_t color[4] = {point[0], point[1], point[2], 255};
    R_ShiftLightingColor(color, color);
    memcpy(point, color, 3);
    uint8_t directed[4] = {point[3], point[4], point[5], 255};
    R_ShiftLightingColor(directed, directed);
    memcpy(point + 3, directed, 3);
  }
}
