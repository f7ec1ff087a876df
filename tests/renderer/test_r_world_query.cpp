// Questions about the loaded level: the leaf of a point, cluster rows, and whether one point
// may see another (rooms that see their neighbours; a point in no cluster sees nothing).
#include "bspgen/bsp_presets.h"
#include "renderer/r_world_query.h"
#include "renderer/world_fixture.h"

using rtest::WorldTest;

TEST_F(WorldTest, PointsInPvsFollowTheClusterRows) {
  const vec3f_t origin = {0, 0, 0};
  EXPECT_EQ(ErrorLevel([&] { R_PointInLeaf(origin); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "R_PointInLeaf: bad model");
  bspgen::Level rooms;
  ASSERT_TRUE(bspgen::MakePreset("rooms", &rooms));
  Load(rooms);
  auto centre = [](int room, float out[3]) {
    out[0] = 128.0f * room - 64;
    out[1] = 0;
    out[2] = 32;
  };
  const struct {
    int from, to, visible;
  } cases[] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, 2, 0}, {1, 3, 0}, {2, 3, 1}, {3, 0, 0}};
  for (const auto& c : cases) {
    float a[3];
    float b[3];
    centre(c.from, a);
    centre(c.to, b);
    EXPECT_EQ(R_PointInLeaf(a)->cluster, c.from);
    EXPECT_EQ(re->pointsInPVS(a, b), c.visible) << c.from << " -> " << c.to;
  }
  // Rows outside the level's clusters are the all-visible row.
  EXPECT_EQ(R_ClusterVis(-1), worldData.allVisibleRow);
  EXPECT_EQ(R_ClusterVis(worldData.clusterCount), worldData.allVisibleRow);
  EXPECT_EQ(R_ClusterVis(1), worldData.clusterRows + worldData.clusterRowBytes);

  // The floor's lower leaf has no cluster: from it or to it nothing is visible.
  bspgen::Level floor;
  ASSERT_TRUE(bspgen::MakePreset("floor", &floor));
  rmod.count = 1;
  Load(floor);
  const float above[3] = {0, 0, 16};
  const float below[3] = {0, 0, -100};
  EXPECT_EQ(R_PointInLeaf(below)->cluster, -1);
  EXPECT_EQ(re->pointsInPVS(above, above), 1);  // no visibility lump: all visible
  EXPECT_EQ(re->pointsInPVS(above, below), 0);
  EXPECT_EQ(re->pointsInPVS(below, above), 0);
}
