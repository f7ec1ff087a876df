// The world's part of a view: the visible set rebuilt only when the view's cluster, the area
// mask or r_showcluster change (r_novis, r_lockpvs), the leaves the walk visits, a masked
// area, the face cull's 8 units, the dynamic lights split down the tree, and brush models.
#include <algorithm>
#include <string>

#include "bspgen/bsp_presets.h"
#include "renderer/r_model.h"
#include "renderer/scene_fixture.h"

using rtest::LevelFromText;
using rtest::SceneTest;

namespace {

// The leaves visited by one view, from the r_speeds counter.
int LeavesWalked() { return tr.pc.leafs; }

const bspnode_t* Leaf(int cluster) {
  for (int i = worldData.splitNodeCount; i < worldData.nodeCount; i++) {
    if (worldData.nodes[i].cluster == cluster) return &worldData.nodes[i];
  }
  return nullptr;
}

// The face of the level on that plane whose points lie between x0 and x1.
const int32_t* FaceOn(float nx, float ny, float nz, float dist, float x0, float x1) {
  for (int i = 0; i < worldData.surfaceCount; i++) {
    const int32_t* data = worldData.surfaces[i].data;
    if (*data != STYPE_FACE) continue;
    const facesurface_t* face = reinterpret_cast<const facesurface_t*>(data);
    const float x = FacePoint(face, 0)[0];
    if (face->plane.normal[0] == nx && face->plane.normal[1] == ny && face->plane.normal[2] == nz &&
        face->plane.dist == dist && x >= x0 && x <= x1) {
      return data;
    }
  }
  return nullptr;
}

bool Queued(const drawsurfscmd_t* view, const int32_t* surface, int* dlightFlag = nullptr) {
  for (int i = 0; i < view->drawSurfCount; i++) {
    if (view->drawSurfs[i].surface == surface) {
      if (dlightFlag) *dlightFlag = static_cast<int>(view->drawSurfs[i].sortKey & 3);
      return true;
    }
  }
  return false;
}

}  // namespace

class WalkTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    Load(LevelFromText(rtest::kRoomsLevel));
  }
  // Renders one view and returns what it queued; the counters start from 0.
  const drawsurfscmd_t* RenderAlone(const sceneview_t& v) {
    Finish();
    tr.pc = rfrontcounters_t{};
    Render(v);
    return QueuedViews().empty() ? nullptr : QueuedViews().back();
  }
};

TEST_F(WalkTest, TheVisibleSetIsRebuiltOnlyWhenItsInputsChange) {
  RenderAlone(View(-64, 0, 48));
  const int first = tr.visStamp;
  EXPECT_EQ(tr.viewCluster, 0);
  struct Step {
    const char* what;
    float x;
    uint8_t mask;
    const char* showcluster;
    bool rebuilt;
  } steps[] = {
      {"moved within cluster 0", -32, 0, "0", false}, {"into cluster 1", 64, 0, "0", true},
      {"within cluster 1", 100, 0, "0", false},       {"area 2 masked", 100, 4, "0", true},
      {"the same mask", 100, 4, "0", false},          {"r_showcluster set", 100, 4, "1", true},
      {"r_showcluster kept", 100, 4, "1", false},      {"r_showcluster cleared", 100, 4, "0", true},
      {"nothing new", 100, 4, "0", false},
  };
  int stamp = first;
  for (const Step& s : steps) {
    Set("r_showcluster", s.showcluster);
    sceneview_t v = View(s.x, 0, 48);
    v.areamask[0] = s.mask;
    host.ClearPrinted();
    RenderAlone(v);
    EXPECT_EQ(tr.visStamp, stamp + (s.rebuilt ? 1 : 0)) << s.what;
    if (!s.rebuilt) {
      EXPECT_EQ(host.Printed(), "") << s.what;
    }
    stamp = tr.visStamp;
    if (s.rebuilt && std::string(s.showcluster) == "1") {
      EXPECT_EQ(host.Printed(), "cluster:1  area:1\n") << s.what;
    }
  }
}

TEST_F(WalkTest, LeavesWalkedByVisibilityAreasAndSettings) {
  struct Case {
    const char* what;
    const char* novis;
    uint8_t mask;
    int leaves;
  } cases[] = {
      {"cluster 0 sees 1, not 2", "0", 0, 2},
      {"r_novis walks every leaf", "1", 0, 3},
      {"area 1 masked although cluster 1 is visible", "0", 2, 1},
  };
  for (const Case& c : cases) {
    // r_novis counts from the next rebuild: the view enters cluster 0 from cluster 1.
    RenderAlone(View(64, 0, 48));
    Set("r_novis", c.novis);
    sceneview_t v = View(-64, 0, 48);
    v.areamask[0] = c.mask;
    const drawsurfscmd_t* view = RenderAlone(v);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(LeavesWalked(), c.leaves) << c.what;
    // Room 2's floor top is drawn only when its leaf is walked.
    EXPECT_EQ(Queued(view, FaceOn(0, 0, 1, 0, 136, 248)), c.leaves == 3) << c.what;
    EXPECT_EQ(Queued(view, FaceOn(0, 0, 1, 0, 8, 120)), c.leaves >= 2) << c.what;
  }
  // A frustum pointing away from rooms 1 and 2 drops their leaves without a visit.
  Set("r_novis", "0");
  RenderAlone(View(-100, 0, 48, 180));
  EXPECT_EQ(LeavesWalked(), 1);
}

TEST_F(WalkTest, LockedVisibilityKeepsTheOldSet) {
  RenderAlone(View(-64, 0, 48));
  Set("r_lockpvs", "1");
  const drawsurfscmd_t* view = RenderAlone(View(200, 0, 48, 180));
  EXPECT_EQ(tr.viewCluster, 0);
  // Room 2's own leaf is not in cluster 0's set.
  EXPECT_FALSE(R_NodeMarked(static_cast<int>(Leaf(2) - worldData.nodes)));
  EXPECT_FALSE(Queued(view, FaceOn(0, 0, 1, 0, 136, 248)));
  Set("r_lockpvs", "0");
  view = RenderAlone(View(200, 0, 48, 180));
  EXPECT_EQ(tr.viewCluster, 2);
  EXPECT_TRUE(Queued(view, FaceOn(0, 0, 1, 0, 136, 248)));
  EXPECT_FALSE(R_NodeMarked(static_cast<int>(Leaf(0) - worldData.nodes)));
}

TEST_F(WalkTest, FacesBehindTheirPlaneAreCulledPastEightUnits) {
  // Room 0's floor top (z = 0, facing up), seen from under it.
  const int32_t* floor = FaceOn(0, 0, 1, 0, -120, -8);
  ASSERT_NE(floor, nullptr);
  struct Case {
    float z;
    const char* facePlaneCull;
    bool drawn;
  } cases[] = {{-8, "1", true}, {-9, "1", false}, {-9, "0", true}, {8, "1", true}};
  for (const Case& c : cases) {
    Set("r_facePlaneCull", c.facePlaneCull);
    const drawsurfscmd_t* view = RenderAlone(View(-100, 0, c.z));
    EXPECT_EQ(Queued(view, floor), c.drawn) << c.z << " " << c.facePlaneCull;
  }
}

TEST_F(WalkTest, DynamicLightsAreSplitDownTheTree) {
  // A light just above room 0's floor reaches it and none of room 1's faces.
  const float origin[3] = {-64, 0, 8};
  re->addDynamicLight(origin, 20, 1, 1, 1);
  Render(View(-64, 0, 48));
  const drawsurfscmd_t* view = QueuedViews().back();
  int flag = -1;
  ASSERT_TRUE(Queued(view, FaceOn(0, 0, 1, 0, -120, -8), &flag));
  EXPECT_EQ(flag, 1);
  ASSERT_TRUE(Queued(view, FaceOn(0, 0, 1, 0, 8, 120), &flag));
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(reinterpret_cast<const facesurface_t*>(FaceOn(0, 0, 1, 0, -120, -8))->dlightMask[0], 1);
  EXPECT_GE(tr.pc.dlightSurfaces, 1);
  Finish();
}

TEST_F(SceneTest, BrushModelsPassTheirOneLightFlagToTheirSurfaces) {
  Load(LevelFromText(rtest::kRoomsLevel + "model\nbox 40 -8 0  56 8 16 shader=textures/wall\n"));
  const rhandle_t handle = re->registerModel("*1");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(R_ModelForHandle(handle)->modelType, MODTYPE_BRUSH);
  // Lights 0 and 3 touch the cube; 1 and 2 are far away.
  const float near0[3] = {48, 0, 20};
  const float far[3] = {-1000, 0, 0};
  const float near3[3] = {48, 0, 24};
  re->addDynamicLight(near0, 16, 1, 1, 1);
  re->addDynamicLight(far, 10, 1, 1, 1);
  re->addDynamicLight(far, 10, 1, 1, 1);
  re->addDynamicLight(near3, 16, 1, 1, 1);
  sceneentity_t e{};
  e.reType = RTYPE_MODEL;
  e.modelHandle = handle;
  Math_AxisIdentity(e.axis);
  re->addRefEntityToScene(&e);
  Render(View(-64, 0, 48));
  EXPECT_EQ(tr.scene.entities[0].needsDlights, 1);
  const brushmodel_t* brush = R_ModelForHandle(handle)->brushModel;
  const drawsurfscmd_t* view = QueuedViews().back();
  // The cube's top (z = 16) is queued with the flag, its mask tested from light 0 only.
  bool topSeen = false;
  for (int i = 0; i < brush->surfaceCount; i++) {
    const int32_t* data = brush->firstSurface[i].data;
    const facesurface_t* face = reinterpret_cast<const facesurface_t*>(data);
    if (face->plane.normal[2] != 1) continue;
    int flag = -1;
    ASSERT_TRUE(Queued(view, data, &flag));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(face->dlightMask[0], 1);
    topSeen = true;
  }
  EXPECT_TRUE(topSeen);
  Finish();
}

namespace {

// A plain recursive walk of the loaded tree, as the walk is meant to go: a node counts when a
// leaf below it has a cluster the view's row sees and an area the mask leaves drawn; it is
// walked unless the frustum leaves it outside. Leaves and their surfaces are listed in order.
struct PlainWalk {
  const bspgen::Level& level;
  const uint8_t* areamask;
  int viewCluster;
  std::vector<const bspnode_t*> leaves;
  std::vector<const int32_t*> surfaces;

  bool LeafSeen(const bspnode_t* leaf) const {
    const int c = leaf->cluster;
    const size_t row = static_cast<size_t>(viewCluster) * static_cast<size_t>(level.visibility.bytesPerRow);
    const bool visible = c >= 0 && (level.visibility.rows[row + static_cast<size_t>(c >> 3)] >> (c & 7)) & 1;
    return visible && !((areamask[leaf->area >> 3] >> (leaf->area & 7)) & 1);
  }
  bool Marked(const bspnode_t* node) const {
    if (node->contents != -1) return LeafSeen(node);
    return Marked(node->children[0]) || Marked(node->children[1]);
  }
  void Walk(const bspnode_t* node, int planeBits) {
    if (!Marked(node)) return;
    for (int i = 0; i < 4; i++) {
      if (!(planeBits & (1 << i))) continue;
      const int side = Math_BoxPlaneSide(node->mins, node->maxs, &tr.view.frustum[i]);
      if (side == BOXSIDE_BACK) return;
      if (side == BOXSIDE_FRONT) planeBits &= ~(1 << i);
    }
    if (node->contents == -1) {
      Walk(node->children[0], planeBits);
      Walk(node->children[1], planeBits);
      return;
    }
    leaves.push_back(node);
    for (int i = 0; i < node->leafSurfaceCount; i++) {
      const int32_t* data = node->firstLeafSurface[i]->data;
      if (std::find(surfaces.begin(), surfaces.end(), data) == surfaces.end()) surfaces.push_back(data);
    }
  }
};

}  // namespace

TEST_F(WalkTest, AManyLeavedTreeIsMarkedAndWalkedLikeAPlainRecursiveWalk) {
  // About 400 leaves, a cluster each, each seeing a few others scattered over the grid; the
  // south-west quarter is area 1 and the north-east one area 2.
  bspgen::LevelBuilder b = bspgen::GridLevel(400);
  b.EnableDrawing();
  b.SetAutoTree(1);
  b.AddAreaRegion(1, {-1000, -1000, -1000}, {320, 320, 1000});
  b.AddAreaRegion(2, {320, 320, -1000}, {2000, 2000, 1000});
  b.EnableVisibility();
  const bspgen::Level probe = b.Build();
  const int clusters = static_cast<int>(probe.leafs.size());
  for (int c = 0; c < clusters; c++) {
    b.SetVisible(c, (c * 7 + 3) % clusters);
    b.SetVisible(c, (c * 13 + 1) % clusters);
    b.SetVisible(c, (c + 1) % clusters);
  }
  const bspgen::Level level = b.Build();
  Load(level);
  ASSERT_GT(worldData.splitNodeCount, 300);
  Set("r_facePlaneCull", "0");  // every face of a walked leaf is queued

  struct Case {
    float x, y, z, yaw;
    uint8_t mask;
  } cases[] = {
      {24, 24, 20, 45, 0},   {24, 24, 20, 45, 2},    {600, 600, 30, 225, 0}, {600, 600, 30, 225, 4},
      {300, 40, 60, 90, 4},  {40, 300, 100, 0, 0},   {330, 330, 20, 135, 0}, {-50, -50, 200, 45, 0},
  };
  for (const Case& c : cases) {
    sceneview_t v = View(c.x, c.y, c.z, c.yaw);
    v.areamask[0] = c.mask;
    const drawsurfscmd_t* view = RenderAlone(v);
    ASSERT_NE(view, nullptr);
    const std::string what = std::to_string(c.x) + "," + std::to_string(c.y) + " yaw " + std::to_string(c.yaw);
    PlainWalk plain{level, v.areamask, tr.viewCluster, {}, {}};
    if (tr.viewCluster < 0) {
      ADD_FAILURE() << what << " is in no cluster";
      continue;
    }
    for (int n = 0; n < worldData.nodeCount; n++) {
      ASSERT_EQ(R_NodeMarked(n), plain.Marked(&worldData.nodes[n])) << what << " node " << n;
    }
    plain.Walk(&worldData.nodes[0], 15);
    EXPECT_EQ(LeavesWalked(), static_cast<int>(plain.leaves.size())) << what;
    EXPECT_GT(plain.leaves.size(), 0u) << what;
    vec3f_t mins, maxs;
    Math_ResetBounds(mins, maxs);
    for (const bspnode_t* leaf : plain.leaves) {
      Math_ExtendBounds(leaf->mins, mins, maxs);
      Math_ExtendBounds(leaf->maxs, mins, maxs);
    }
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(tr.view.visibleBounds[0][k], mins[k]) << what;
      EXPECT_EQ(tr.view.visibleBounds[1][k], maxs[k]) << what;
    }
    // The queue is sorted by key, stably: the plain walk's surfaces in the same sort.
    std::vector<std::pair<uint32_t, const int32_t*>> expected;
    for (const int32_t* data : plain.surfaces) {
      uint32_t key = 0;
      for (int i = 0; i < view->drawSurfCount; i++) {
        if (view->drawSurfs[i].surface == data) key = view->drawSurfs[i].sortKey;
      }
      expected.push_back({key, data});
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const int32_t*> expectedOrder;
    for (const auto& e : expected) expectedOrder.push_back(e.second);
    EXPECT_EQ(Surfaces(view), expectedOrder) << what;
  }
}
