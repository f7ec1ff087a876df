// The world's part of a view: the visible set rebuilt only when the view's cluster, the area
// mask or r_showcluster change (r_novis, r_lockpvs), the leaves the walk visits, a masked
// area, the face cull's 8 units, the dynamic lights split down the tree, and brush models.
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
  EXPECT_NE(Leaf(2)->visStamp, tr.visStamp);
  EXPECT_FALSE(Queued(view, FaceOn(0, 0, 1, 0, 136, 248)));
  Set("r_lockpvs", "0");
  view = RenderAlone(View(200, 0, 48, 180));
  EXPECT_EQ(tr.viewCluster, 2);
  EXPECT_TRUE(Queued(view, FaceOn(0, 0, 1, 0, 136, 248)));
  EXPECT_NE(Leaf(0)->visStamp, tr.visStamp);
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
