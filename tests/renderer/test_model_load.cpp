// Loading writer-made model files in the started renderer: the bytes kept and the refusals
// with their warnings, the copies made ready (surface types, names, shader numbers, the
// surface limits as drop errors), tags between frames, and skeletal surfaces skinned into
// the batch against values worked out from the writer's bones.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "common/cvar.h"
#include "common/files/files.h"
#include "mdlgen/mdl_file.h"
#include "mdlgen/mdl_shapes.h"
#include "mdlgen/mdl_skeletal.h"
#include "renderer/r_model_load.h"
#include "renderer/renderer_fixture.h"

namespace {

using mdlgen::GetInt;

class ModelLoad : public rtest::RendererTest {
 protected:
  void SetUp() override {
    // Scripts for two of the shaders the models name; "models/parts/body_red" has none.
    dir_.Write("base/basekv/scripts/models.shader",
               "models/parts/body\n{\n{\nmap $whiteimage\n}\n}\nmodels/box/skin\n{\n{\nmap $whiteimage\n}\n}\n");
    rtest::StartGameFiles(dir_);
    ASSERT_NE(Start(), nullptr);
    host.ClearPrinted();
  }
  void TearDown() override {
    RendererTest::TearDown();
    if (FS_IsRunning()) FS_Unmount();
  }
  test::TempDir dir_;
  // The kept copy of a file, made ready; empty when refused.
  std::vector<uint8_t> Ready(const std::vector<uint8_t>& file, bool skeletal) {
    const int32_t kept = skeletal ? R_SkeletalKeptBytes(file.data(), static_cast<int64_t>(file.size()), "m")
                                  : R_MeshKeptBytes(file.data(), static_cast<int64_t>(file.size()), "m");
    if (!kept) return {};
    std::vector<uint8_t> copy(file.begin(), file.begin() + kept);
    const bool ready = skeletal ? R_PrepareSkeletal(copy.data(), "m") : R_PrepareMesh(copy.data(), "m");
    return ready ? copy : std::vector<uint8_t>{};
  }
  std::string Text(const std::vector<uint8_t>& b, size_t at) { return reinterpret_cast<const char*>(&b[at]); }
};

TEST_F(ModelLoad, VertexAnimatedFilesAreKeptAndMadeReady) {
  mdlgen::Model model;
  ASSERT_TRUE(mdlgen::MakePreset("twoparts", 3, &model));
  model.surfaces[0].name = "Body";
  mdlgen::Layout at;
  std::vector<uint8_t> file = mdlgen::WriteModel(model, &at);
  file.resize(file.size() + 7);  // bytes after the end offset are not kept
  const std::vector<uint8_t> copy = Ready(file, false);
  ASSERT_EQ(copy.size(), at.end);
  EXPECT_EQ(host.Printed(RPRINT_WARNING), "");
  for (size_t s : at.surfaces) EXPECT_EQ(GetInt(copy, s), STYPE_MD3);
  EXPECT_EQ(Text(copy, at.surfaces[0] + 4), "body");
  EXPECT_EQ(Text(copy, at.surfaces[1] + 4), "cap");  // "cap_1": the level's ending cut
  const size_t shaders = at.surfaces[0] + static_cast<size_t>(GetInt(copy, at.surfaces[0] + 92));
  // Shader numbers: the registry's handle of a shader it has, 0 for one it stands in for.
  EXPECT_GT(GetInt(copy, shaders + 64), 0);
  EXPECT_EQ(GetInt(copy, shaders + 64), R_FindOrCreateShader("models/parts/body", LMKIND_NONE, 1)->index);
  EXPECT_EQ(GetInt(copy, shaders + 68 + 64), 0);

  // Refusals with their warnings.
  struct {
    const char* what;
    size_t offset;
    int32_t value;
    const char* warning;
  } refusals[] = {
      {"version 14", 4, 14, "R_LoadMD3: m has wrong version (14 should be 15)\n"},
      {"triangle index out", at.surfaces[1] + static_cast<size_t>(GetInt(file, at.surfaces[1] + 88)), 9,
       "R_LoadMD3: m is damaged: triangle index outside its surface (9)\n"},
  };
  for (const auto& r : refusals) {
    host.ClearPrinted();
    std::vector<uint8_t> broken = file;
    mdlgen::PutInt(&broken, r.offset, r.value);
    EXPECT_TRUE(Ready(broken, false).empty()) << r.what;
    EXPECT_EQ(host.Printed(RPRINT_WARNING), r.warning) << r.what;
  }
  host.ClearPrinted();
  ASSERT_TRUE(mdlgen::MakePreset("twoparts", 0, &model));
  EXPECT_TRUE(Ready(mdlgen::WriteModel(model), false).empty());
  EXPECT_EQ(host.Printed(RPRINT_WARNING), "R_LoadMD3: m has no frames\n");
}

TEST_F(ModelLoad, OversizedSurfacesAreDropErrors) {
  struct {
    int vertexes, triangles;
    const char* error;
  } cases[] = {
      {1001, 1, "R_LoadMD3: m has more than 1000 verts on a surface (1001)"},
      {3, 2001, "R_LoadMD3: m has more than 2000 triangles on a surface (2001)"},
  };
  for (const auto& c : cases) {
    for (bool skeletal : {false, true}) {
      SCOPED_TRACE(c.error);
      std::vector<uint8_t> file;
      if (skeletal) {
        mdlgen::SkeletalModel model;
        model.frames.resize(1);
        model.frames[0].bones.resize(1);
        mdlgen::SkeletalSurface s;
        s.vertexes.resize(static_cast<size_t>(c.vertexes));
        s.triangles.assign(static_cast<size_t>(c.triangles), {0, 1, 2});
        model.lods.push_back({s});
        file = mdlgen::WriteSkeletalModel(model);
      } else {
        mdlgen::Model model;
        mdlgen::Surface s;
        s.st.resize(static_cast<size_t>(c.vertexes));
        s.frames.assign(1, std::vector<mdlgen::Vertex>(static_cast<size_t>(c.vertexes)));
        s.triangles.assign(static_cast<size_t>(c.triangles), {0, 1, 2});
        model.surfaces.push_back(s);
        model.frames.resize(1);
        file = mdlgen::WriteModel(model);
      }
      EXPECT_EQ(ErrorLevel([&] { Ready(file, skeletal); }), ERRC_DROP);
      EXPECT_EQ(LastError(), c.error);
    }
  }
}

TEST_F(ModelLoad, TagsBetweenFrames) {
  mdlgen::Model model;
  ASSERT_TRUE(mdlgen::MakePreset("box", 3, &model));  // tag_head turns 30 degrees a frame
  const std::vector<uint8_t> copy = Ready(mdlgen::WriteModel(model), false);
  ASSERT_FALSE(copy.empty());
  tagorientation_t tag;
  ASSERT_TRUE(R_LerpMeshTag(copy.data(), 0, 1, 0.5f, "tag_head", &tag));
  EXPECT_NEAR(tag.origin[2], 18.0f, 1e-5);  // 16 and 20
  const double a = 15 * M_PI / 180;
  EXPECT_NEAR(tag.axis[0][0], cos(a), 1e-6);
  EXPECT_NEAR(tag.axis[0][1], sin(a), 1e-6);
  EXPECT_NEAR(tag.axis[1][0], -sin(a), 1e-6);
  EXPECT_NEAR(tag.axis[2][2], 1.0, 1e-6);
  // Frames past the last are the last; negative ones the first.
  struct {
    int start, end;
    float z;
  } frames[] = {{100, 100, 24}, {2, 7, 24}, {-5, -1, 16}, {-1, 100, 20}};
  for (const auto& f : frames) {
    ASSERT_TRUE(R_LerpMeshTag(copy.data(), f.start, f.end, 0.5f, "tag_head", &tag));
    EXPECT_NEAR(tag.origin[2], f.z, 1e-5) << f.start << " " << f.end;
  }
  // No such tag: zero origin, identity axes.
  EXPECT_FALSE(R_LerpMeshTag(copy.data(), 0, 1, 0.5f, "tag_none", &tag));
  const tagorientation_t identity = {{0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  EXPECT_EQ(memcmp(&tag, &identity, sizeof(tag)), 0);
}

TEST_F(ModelLoad, SkeletalSurfacesAreSkinnedIntoTheBatch) {
  // A box on one bone rising 4 units a frame; frame 3's bone also turned 90 degrees about z.
  mdlgen::SkeletalModel model =
      mdlgen::SkeletalShape("Box", "models/box/skin", mdlgen::BoxShape({-8, -8, 0}, {8, 8, 16}), 4, 4);
  mdlgen::Bone& turned = model.frames[3].bones[0];
  turned.rows[0][0] = 0, turned.rows[0][1] = -1, turned.rows[1][0] = 1, turned.rows[1][1] = 0;
  model.lods[0][0].vertexes[1].weights[0].weight = 0.5f;  // weights are not normalized
  mdlgen::SkeletalLayout at;
  std::vector<uint8_t> copy = Ready(mdlgen::WriteSkeletalModel(model, &at), true);
  ASSERT_FALSE(copy.empty());
  const size_t s = at.surfaces[0][0];
  EXPECT_EQ(GetInt(copy, s), STYPE_MD4);
  EXPECT_EQ(Text(copy, s + 4), "box");
  EXPECT_GT(GetInt(copy, s + 132), 0);
  EXPECT_EQ(GetInt(copy, s + 132), R_FindOrCreateShader("models/box/skin", LMKIND_NONE, 1)->index);
  EXPECT_EQ(rb_surfaceTable[STYPE_MD4], RB_SurfaceSkeletal);
  // Refused: another version, no frames.
  std::vector<uint8_t> other = mdlgen::WriteSkeletalModel(model);
  mdlgen::PutInt(&other, 4, 2);
  EXPECT_TRUE(Ready(other, true).empty());
  mdlgen::SkeletalModel frameless = model;
  frameless.frames.clear();
  EXPECT_TRUE(Ready(mdlgen::WriteSkeletalModel(frameless), true).empty());
  EXPECT_EQ(host.Printed(RPRINT_WARNING),
            "R_LoadMD4: m has wrong version (2 should be 1)\nR_LoadMD4: m has no frames\n");

  const mdlgen::Shape box = mdlgen::BoxShape({-8, -8, 0}, {8, 8, 16});
  struct {
    int frame, prevFrame;
    float prevWeight;
    // Where a rest-pose point p (scaled by the vertex's weight w) must land.
    std::function<std::array<float, 3>(const mdlgen::Vec3& p, float w)> expected;
  } cases[] = {
      {1, 0, 0.25f, [](const mdlgen::Vec3& p, float w) { return std::array<float, 3>{w * p.x, w * p.y, w * (p.z + 3)}; }},
      // The same frame: its bones as they are, whatever the weight.
      {2, 2, 0.9f, [](const mdlgen::Vec3& p, float w) { return std::array<float, 3>{w * p.x, w * p.y, w * (p.z + 8)}; }},
      // Frames outside the model are held at its ends.
      {99, -3, 0.5f,
       [](const mdlgen::Vec3& p, float w) {
         // Half of frame 3 (turned, up 12) and half of frame 0: the blend stays unnormalized.
         return std::array<float, 3>{w * 0.5f * (p.x - p.y), w * 0.5f * (p.y + p.x), w * (p.z + 6)};
       }},
  };
  rentity_t entity{};
  backEnd.currentEntity = &entity;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    entity.entity.frame = c.frame;
    entity.entity.prevFrame = c.prevFrame;
    entity.entity.prevFrameWeight = c.prevWeight;
    // A batch that already holds two vertexes and a triangle.
    tess.vertexTotal = 2;
    tess.indexTotal = 3;
    RB_SurfaceSkeletal(reinterpret_cast<int32_t*>(copy.data() + s));
    ASSERT_EQ(tess.vertexTotal, 2 + static_cast<int>(box.points.size()));
    ASSERT_EQ(tess.indexTotal, 3 + 3 * static_cast<int>(box.triangles.size()));
    for (size_t t = 0; t < box.triangles.size(); t++) {
      for (int k = 0; k < 3; k++) EXPECT_EQ(tess.indexes[3 + 3 * t + k], 2u + static_cast<uint32_t>(box.triangles[t][k]));
    }
    for (size_t v = 0; v < box.points.size(); v++) {
      const std::array<float, 3> want = c.expected(box.points[v], v == 1 ? 0.5f : 1.0f);
      for (int r = 0; r < 3; r++) EXPECT_NEAR(tess.xyz[2 + v][r], want[r], 1e-4) << v << " " << r;
      EXPECT_EQ(tess.texCoords[2 + v][0][0], box.st[v][0]);
      EXPECT_EQ(tess.texCoords[2 + v][0][1], box.st[v][1]);
    }
  }
  tess.vertexTotal = tess.indexTotal = 0;
  backEnd.currentEntity = nullptr;
}

TEST_F(ModelLoad, LevelOfDetailByProjectedRadius) {
  mdlgen::Model model;
  ASSERT_TRUE(mdlgen::MakePreset("box", 2, &model));  // frame 0: (-8 -8 0) to (8 8 16)
  const std::vector<uint8_t> copy = Ready(mdlgen::WriteModel(model), false);
  ASSERT_FALSE(copy.empty());
  // A view from the origin down +x whose projection makes the projected radius r / dist.
  tr.view.orient = orient_t{};
  tr.view.orient.axis[0][0] = tr.view.orient.axis[1][1] = tr.view.orient.axis[2][2] = 1;
  float* m = tr.view.projection;
  for (int i = 0; i < 16; i++) m[i] = 0;
  m[5] = 1;
  m[11] = -1;
  const float radius = std::sqrt(8.0f * 8 + 8 * 8 + 16 * 16);
  EXPECT_FLOAT_EQ(R_ScreenRadius(radius, std::array<float, 3>{2 * radius, 0, 0}.data()), 0.5f);
  EXPECT_EQ(R_ScreenRadius(radius, std::array<float, 3>{-10, 0, 0}.data()), 0.0f);  // behind
  EXPECT_EQ(R_ScreenRadius(radius, std::array<float, 3>{radius / 2, 0, 0}.data()), 1.0f);
  // With r_lodscale 5 the detail is 1 - 5 r / dist, times 3 levels, rounded (ties to even).
  struct {
    float dist;  // in radii
    int bias, lodCount, lod;
  } cases[] = {
      {5, 0, 3, 0},    {10, 0, 3, 2},  // 1.5 rounds to 2
      {7.5f, 0, 3, 1}, {30, 0, 3, 2},  {30, 0, 2, 1}, {2, 0, 3, 0},
      {-4, 0, 3, 0},   {100, 0, 1, 0}, {5, 1, 3, 1},  {7.5f, 1, 3, 2}, {30, 1, 3, 2}, {5, -1, 3, 0},
  };
  for (const auto& c : cases) {
    Set("r_lodbias", std::to_string(c.bias).c_str());
    const float origin[3] = {c.dist * radius, 0, 0};
    EXPECT_EQ(R_ChooseMeshLod(copy.data(), c.lodCount, 0, origin), c.lod)
        << c.dist << " radii, bias " << c.bias << ", " << c.lodCount << " levels";
  }
  Set("r_lodbias", "0");
  tr.view = viewdef_t{};
}

}  // namespace
