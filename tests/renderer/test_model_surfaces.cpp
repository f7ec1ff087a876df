// The surfaces a model entity adds to a view, on view and entity records filled in here: the
// level of detail by distance and r_lodbias, the sphere and box culls with their counters,
// frames wrapped or reset, the shader of each surface (entity shader, skin, skin index),
// shadow copies and personal entities, lighting, the fog volume, and skeletal models.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mdlgen/mdl_shapes.h"
#include "mdlgen/mdl_skeletal.h"
#include "renderer/r_model.h"
#include "renderer/r_model_surfaces.h"
#include "renderer/r_skin.h"
#include "renderer/r_world.h"
#include "renderer/renderer_fixture.h"

namespace {

// Not zero, so a sort key that lost its entity bits would read back as 0 and fail the comparisons
// with this number.
constexpr int kEntity = 5;

// What one pushed draw surface says.
struct Pushed {
  // Looked up in rsh.bySort from the slot number in the key, so a test sees the shader that the
  // key itself names.
  const shaderrec_t* shader;
  int entity;
  // An index into the world's fog volumes, where 0 stands for no fog.
  int fog;
  int dlight;
  // The address of the surface's leading identifier. Levels made from the same preset hold equal
  // bytes, so this pointer is what tells them apart.
  int32_t* surface;
};

class ModelSurfaces : public rtest::RendererTest {
 protected:
  // The scripts and skins are written before the file system and the renderer start, so they are
  // there whenever either looks for them.
  void SetUp() override {
    dir_.Write("base/basekv/scripts/models.shader",
               "models/parts/body\n{\n{\nmap $whiteimage\n}\n}\n"
               "models/parts/body_red\n{\n{\nmap $whiteimage\n}\n}\n"
               "models/parts/cap\n{\n{\nmap $whiteimage\n}\n}\n"
               "models/box/skin\n{\n{\nmap $whiteimage\n}\n}\n"
               "models/glass\n{\n{\nmap $whiteimage\nblendfunc add\n}\n}\n");
    dir_.Write("base/basekv/models/red.skin", "body,models/parts/body_red\ncap,models/parts/cap\n");
    dir_.Write("base/basekv/models/half.skin", "body,models/parts/body\n");
    dir_.Write("base/basekv/models/lost.skin", "body,models/parts/body\ncap,models/nowhere\n");
    rtest::StartGameFiles(dir_);
    ASSERT_NE(Start(), nullptr);
    // Must come before View, which stores surfs_.data() in the scene. Room for 64 is enough: the
    // longest run without a reset is the shader test, with 10 cases of 2 surfaces.
    surfs_.assign(64, sortedsurf_t{});
    View();
    host.ClearPrinted();
  }
  void TearDown() override {
    // The fog test points this at a world on its own stack, which is gone by now. The scene
    // likewise points into surfs_, so both are cleared before the renderer shuts down.
    rworld.current = nullptr;
    tr.scene = rscene_t{};
    RendererTest::TearDown();
    if (FS_IsRunning()) FS_Unmount();
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    dir_.Write("base/basekv/" + name, std::string(bytes.begin(), bytes.end()));
  }
  // The file has to be written before the name is registered, because a name that failed once
  // keeps its failed record and the file would not be read later.
  rhandle_t Preset(const std::string& file, const char* preset, int frames) {
    mdlgen::Model m;
    mdlgen::MakePreset(preset, frames, &m);
    Put(file, mdlgen::WriteModel(m));
    return re->registerModel(file.c_str());
  }
  // The eye at the origin looking along +x, 90 degrees each way, a square window.
  void View() {
    // Clearing the whole view drops portalView and the other fields a case may have set, so cases
    // set those after this call. The fields of view must be in place before the projection is
    // built from them.
    tr.view = viewdef_t{};
    Math_AxisIdentity(tr.view.orient.axis);
    Math_AxisIdentity(tr.view.worldOrient.axis);
    tr.view.viewportWidth = tr.view.viewportHeight = 512;
    tr.view.fovX = tr.view.fovY = 90;
    R_BuildProjection(&tr.view, 4, true);
    // The draw surface count goes back to 0 here, so the next Add writes from the start of surfs_
    // again.
    tr.scene = rscene_t{};
    tr.scene.drawSurfs = surfs_.data();
    // With the counters at zero, a case can compare them with absolute numbers instead of
    // differences.
    tr.pc = rfrontcounters_t{};
  }
  // Everything not set here stays zero: frame 0 for both frames, no entity shader, no skin, skin
  // index 0 and no render flags. The tests change single fields from that base.
  static rentity_t Entity(rhandle_t model, float x, float y = 0, float z = 0) {
    rentity_t ent{};
    ent.entity.reType = RTYPE_MODEL;
    ent.entity.modelHandle = model;
    Math_AxisIdentity(ent.entity.axis);
    ent.entity.origin[0] = x;
    ent.entity.origin[1] = y;
    ent.entity.origin[2] = z;
    return ent;
  }
  // Adds the entity as the view's entity loop does and returns what it pushed.
  std::vector<Pushed> Add(rentity_t* ent) {
    // Surfaces from earlier calls may still be in the list, so what lies from this index on is
    // what this entity pushed.
    const int before = tr.scene.drawSurfCount;
    tr.currentEntity = ent;
    tr.currentEntityNum = kEntity;
    tr.shiftedEntityNum = kEntity << SORTKEY_ENTITY_SHIFT;
    R_EntityOrientation(ent, &tr.view, &tr.orient);
    R_AddModelSurfaces(ent);
    std::vector<Pushed> out;
    for (int i = before; i < tr.scene.drawSurfCount; i++) {
      // The key holds the dynamic light bits in 0-1, fog in 2-6, the entity in 7-16 and the shader
      // slot above. Entity 5 in fog 2 without lights gives 5 x 128 + 2 x 4 = 648 in the low bits:
      // 648 >> 7 is 5, and (648 >> 2) & 31 is 162 & 31 = 2.
      const uint32_t key = surfs_[i].sortKey;
      out.push_back({rsh.bySort[(key >> SORTKEY_SHADER_SHIFT) & 0x3fff], static_cast<int>((key >> 7) & 0x3ff),
                     static_cast<int>((key >> 2) & 31), static_cast<int>(key & 3), surfs_[i].surface});
    }
    // In push order, not sorted, so the tests can tell that a shadow copy came before the surface
    // itself.
    return out;
  }
  // The surface offset counts bytes from the mesh header, and the result is the same address a
  // pushed draw surface carries.
  static int32_t* FirstSurface(const meshheader_t* mesh) {
    return &MeshPart<meshsurface_t>(mesh, mesh->surfaceOffset)->identifier;
  }
  static shaderrec_t* Named(const char* name) { return R_LookupShaderByName(name); }
  test::TempDir dir_;
  std::vector<sortedsurf_t> surfs_;
};

// The three level files are identical and are told apart by the address of their surface. They
// must all exist before the one registerModel call that loads them.
TEST_F(ModelSurfaces, LevelOfDetailByDistanceAndBias) {
  for (const char* file : {"models/l.md3", "models/l_1.md3", "models/l_2.md3"}) {
    mdlgen::Model m;
    mdlgen::MakePreset("box", 2, &m);
    Put(file, mdlgen::WriteModel(m));
  }
  const rhandle_t handle = re->registerModel("models/l.md3");
  const modelrec_t* model = R_ModelForHandle(handle);
  ASSERT_EQ(model->lodCount, 3);
  // Frame 0's bounds reach 19.6 from the origin; r_lodscale 5 and a 90-degree view give
  // level round(3 (1 - 98 / distance)), then the bias, held inside 0..2.
  struct {
    // The 98 is 19.6 x 5. At 150 the formula gives 3 x (1 - 0.653) = 1.04, so level 1. At 1000 it
    // gives 2.7, which rounds to 3 and is held at 2. At 300 with bias -5 the level 2 becomes -3
    // and is held at 0.
    float distance;
    const char* bias;
    int level;
  } cases[] = {
      {100, "0", 0}, {150, "0", 1}, {300, "0", 2}, {1000, "0", 2},
      {100, "1", 1}, {1000, "1", 2}, {150, "-1", 0}, {300, "-5", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.distance) + " bias " + c.bias);
    Set("r_lodbias", c.bias);
    rentity_t ent = Entity(handle, c.distance);
    const std::vector<Pushed> pushed = Add(&ent);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].surface, FirstSurface(model->meshLods[c.level]));
    EXPECT_EQ(pushed[0].entity, kEntity);
    EXPECT_EQ(pushed[0].dlight, 0);
  }
}

TEST_F(ModelSurfaces, SphereAndBoxCullsWithTheirCounters) {
  const rhandle_t handle = Preset("models/c.md3", "box", 4);
  // Frame f's box is (-8, -8, 0)-(8, 8, 16) grown by f/4, its sphere round the box's centre.
  // The view's right side is the plane x + y = 0.
  struct {
    // A point's distance to the right plane is (x + y) / 1.414, and the frame 0 sphere has radius
    // 13.86. At (100, -117) the centre is 12.0 outside, so the sphere still crosses, but the
    // nearest box corner has x + y = -17 + 16 = -1 and the box is out. At (100, -73) the centre is
    // 19.1 inside: clear for frame 0, crossing for frame 3, whose box is 1.75 times as large.
    const char* what;
    float x, y;
    int frame, prevFrame, scaled;
    const char* nocull;
    bool drawn;
    int sphereIn, sphereClip, sphereOut, boxIn, boxClip, boxOut;
  } cases[] = {
      {"in front", 100, 0, 0, 0, 0, "0", true, 1, 0, 0, 0, 0, 0},
      {"behind", -100, 0, 0, 0, 0, "0", false, 0, 0, 1, 0, 0, 0},
      {"on the edge: the box decides", 100, -100, 0, 0, 0, "0", true, 0, 1, 0, 0, 1, 0},
      {"the sphere crosses, the box is outside", 100, -117, 0, 0, 0, "0", false, 0, 1, 0, 0, 0, 1},
      {"frames disagree: the box of both", 100, -73, 3, 0, 0, "0", true, 0, 1, 0, 0, 1, 0},
      {"both frames behind", -100, 0, 3, 0, 0, "0", false, 0, 0, 1, 0, 0, 0},
      {"scaled axes: the box only", 100, 0, 0, 0, 1, "0", true, 0, 0, 0, 1, 0, 0},
      {"r_nocull", -100, 0, 0, 0, 0, "1", true, 0, 1, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Set("r_nocull", c.nocull);
    // Needed in each case to zero the counters, as the expected values are for a single entity.
    View();
    rentity_t ent = Entity(handle, c.x, c.y);
    ent.entity.frame = c.frame;
    ent.entity.prevFrame = c.prevFrame;
    ent.entity.scaledAxes = c.scaled;
    EXPECT_EQ(Add(&ent).size(), c.drawn ? 1u : 0u);
    // A culled entity leaves before its lighting is worked out, and a drawn one does not.
    EXPECT_EQ(ent.lightingDone, c.drawn ? 1 : 0);
    const rfrontcounters_t& pc = tr.pc;
    EXPECT_EQ(pc.meshSphereIn, c.sphereIn);
    EXPECT_EQ(pc.meshSphereClip, c.sphereClip);
    EXPECT_EQ(pc.meshSphereOut, c.sphereOut);
    EXPECT_EQ(pc.meshBoxIn, c.boxIn);
    EXPECT_EQ(pc.meshBoxClip, c.boxClip);
    EXPECT_EQ(pc.meshBoxOut, c.boxOut);
  }
}

// Wrapping takes the remainder by the 10 frames: 25 becomes 5 and 13 becomes 3. In C++ the
// remainder of -3 stays -3, so a negative frame is still out of range after wrapping. One bad
// frame sends both back to 0, and the model is drawn all the same.
TEST_F(ModelSurfaces, FramesWrapOrGoBackToTheFirst) {
  const rhandle_t handle = Preset("models/f.md3", "box", 10);
  struct {
    int frame, prevFrame, wrap;
    int wantFrame, wantPrev;
    bool warned;
  } cases[] = {
      {25, 13, 1, 5, 3, false}, {9, 0, 0, 9, 0, false}, {10, 2, 0, 0, 0, true},
      {3, -1, 0, 0, 0, true},   {-3, 0, 1, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame) + " from " + std::to_string(c.prevFrame));
    host.ClearPrinted();
    rentity_t ent = Entity(handle, 100);
    ent.entity.frame = c.frame;
    ent.entity.prevFrame = c.prevFrame;
    ent.entity.renderFlags = c.wrap ? RFX_WRAP_FRAMES : 0;
    EXPECT_EQ(Add(&ent).size(), 1u);
    EXPECT_EQ(ent.entity.frame, c.wantFrame);
    EXPECT_EQ(ent.entity.prevFrame, c.wantPrev);
    const std::string said = host.Printed(RPRINT_DEVELOPER);
    if (c.warned) {
      // The message names the previous frame first, and gives the numbers as they stand after
      // wrapping but before the reset to 0.
      char expected[128];
      snprintf(expected, sizeof(expected), "R_AddMD3Surfaces: no such frame %d to %d for 'models/f.md3'\n",
               c.wrap ? c.prevFrame % 10 : c.prevFrame, c.wrap ? c.frame % 10 : c.frame);
      EXPECT_EQ(said, expected);
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

// The entity's shader wins over the skin, and the skin over the surface's own list. From that list
// the skin index picks modulo the number of shaders: with two for the body, -1 gives 1 and -4
// gives 0, while the cap has one and shows it for any index.
TEST_F(ModelSurfaces, ShaderOfEachSurface) {
  const rhandle_t handle = Preset("models/two.md3", "twoparts", 1);  // surfaces body (2 shaders), cap
  const rhandle_t glass = re->registerShaderMipmapped("models/glass");
  const rhandle_t red = re->registerSkin("models/red.skin");
  const rhandle_t half = re->registerSkin("models/half.skin");
  const rhandle_t lost = re->registerSkin("models/lost.skin");
  // Handle 0 means no skin in the table below, so a failed registration would quietly turn a skin
  // case into an own-shader case.
  ASSERT_GT(red, 0);
  ASSERT_GT(half, 0);
  ASSERT_GT(lost, 0);
  struct {
    const char* what;
    rhandle_t shader, skin;
    int skinIndex;
    const char* body;
    const char* cap;
    const char* said;  // at developer level
  } cases[] = {
      {"own shaders, index 0", 0, 0, 0, "models/parts/body", "models/parts/cap", ""},
      {"index 1", 0, 0, 1, "models/parts/body_red", "models/parts/cap", ""},
      {"index 2 wraps", 0, 0, 2, "models/parts/body", "models/parts/cap", ""},
      {"a negative index counts back", 0, 0, -1, "models/parts/body_red", "models/parts/cap", ""},
      {"-4 is 0", 0, 0, -4, "models/parts/body", "models/parts/cap", ""},
      {"the entity's shader", glass, red, 1, "models/glass", "models/glass", ""},
      {"the skin", 0, red, 0, "models/parts/body_red", "models/parts/cap", ""},
      {"a skin without the surface", 0, half, 0, "models/parts/body", "<default>",
       "WARNING: no shader for surface cap in skin models/half.skin\n"},
      {"a skin naming a missing shader", 0, lost, 0, "models/parts/body", "models/nowhere",
       "WARNING: shader models/nowhere in skin models/lost.skin not found\n"},
      {"no such skin: the surfaces' own", 0, 999, 1, "models/parts/body_red", "models/parts/cap", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.ClearPrinted();
    rentity_t ent = Entity(handle, 100);
    ent.entity.shaderHandle = c.shader;
    ent.entity.skinHandle = c.skin;
    ent.entity.skinIndex = c.skinIndex;
    const std::vector<Pushed> pushed = Add(&ent);
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_STREQ(pushed[0].shader->name, c.body);
    EXPECT_STREQ(pushed[1].shader->name, c.cap);
    // Compared whole, so the cases with an empty text also check that nothing was reported.
    EXPECT_EQ(host.Printed(RPRINT_DEVELOPER), c.said);
  }
}

// A stencil copy needs cg_shadows 2 and a projected one cg_shadows 3 with RFX_SHADOW_PLANE. A
// personal entity outside a portal is not drawn itself, yet with cg_shadows above 1 it is still
// lit, and its projected shadow is still pushed.
TEST_F(ModelSurfaces, ShadowCopiesPersonalEntitiesAndLighting) {
  const rhandle_t handle = Preset("models/s.md3", "box", 1);
  const rhandle_t glass = re->registerShaderMipmapped("models/glass");
  // Each pushed surface as a letter: s the stencil shadow, p the projected one, n its own.
  struct {
    const char* what;
    int flags;
    const char* shadows;
    int portal;
    rhandle_t shader;
    const char* pushed;
    int lit;
  } cases[] = {
      {"plain", 0, "1", 0, 0, "n", 1},
      {"stencil shadows", 0, "2", 0, 0, "sn", 1},
      {"no shadow flag", RFX_NO_SHADOW, "2", 0, 0, "n", 1},
      {"depth hack", RFX_DEPTH_HACK, "2", 0, 0, "n", 1},
      {"a blended shader casts none", 0, "2", 0, glass, "n", 1},
      {"mirror only, outside a portal", RFX_MIRROR_ONLY, "1", 0, 0, "", 0},
      {"mirror only, lit for shadows", RFX_MIRROR_ONLY, "2", 0, 0, "", 1},
      {"mirror only, in a portal view", RFX_MIRROR_ONLY, "2", 1, 0, "sn", 1},
      {"projected shadow", RFX_SHADOW_PLANE, "3", 0, 0, "pn", 1},
      {"projected without the flag", 0, "3", 0, 0, "n", 1},
      {"projected, personal", RFX_SHADOW_PLANE | RFX_MIRROR_ONLY, "3", 0, 0, "p", 1},
      {"projected, blended", RFX_SHADOW_PLANE, "3", 0, glass, "n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Set("cg_shadows", c.shadows);
    View();
    // Set after View, which would clear it.
    tr.view.portalView = c.portal;
    rentity_t ent = Entity(handle, 100);
    ent.entity.renderFlags = c.flags;
    ent.entity.shaderHandle = c.shader;
    std::string letters;
    for (const Pushed& p : Add(&ent)) {
      EXPECT_EQ(p.fog, 0);
      letters += p.shader == rsh.shadowShader ? 's' : p.shader == rsh.projectionShadowShader ? 'p' : 'n';
    }
    EXPECT_EQ(letters, c.pushed);
    EXPECT_EQ(ent.lightingDone, c.lit);
  }
}

TEST_F(ModelSurfaces, FogVolumeOfTheFramesSphere) {
  const rhandle_t handle = Preset("models/g.md3", "box", 1);  // sphere centre 8 up, radius 13.86
  fogvolume_t fogs[3]{};
  // Volume 0 is left empty because index 0 in a key means no fog. The others span 200 to 300 and 0
  // to 150 along x, with a gap of 50 between them.
  const float boxes[3][6] = {{}, {200, -50, -50, 300, 50, 50}, {0, -50, -50, 150, 50, 50}};
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 3; k++) {
      fogs[i].bounds[0][k] = boxes[i][k];
      fogs[i].bounds[1][k] = boxes[i][3 + k];
    }
  }
  bspworld_t world{};
  world.fogCount = 3;
  world.fogs = fogs;
  rworld.current = &world;
  Set("cg_shadows", "2");
  struct {
    // With radius 13.86, x = 190 reaches 203.9 and so touches volume 1, although the centre lies
    // outside it.
    float x;
    int viewFlags;
    int fog;
  } cases[] = {
      {100, 0, 2},  {190, 0, 1}, {175, 0, 0},  // 161..189 reaches neither
      {250, 0, 1},  {100, VIEWF_NO_WORLD, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    View();
    // View replaces the scene, so the flags have to follow it.
    tr.scene.viewFlags = c.viewFlags;
    rentity_t ent = Entity(handle, c.x);
    const std::vector<Pushed> pushed = Add(&ent);
    // A fogged model casts no stencil shadow.
    ASSERT_EQ(pushed.size(), c.fog ? 1u : 2u);
    // The model's own surface is pushed last, after the shadow copy when there is one.
    EXPECT_EQ(pushed.back().fog, c.fog);
  }
}

TEST_F(ModelSurfaces, SkeletalModelsDrawTheirFirstLevelUnculled) {
  mdlgen::SkeletalModel m =
      mdlgen::SkeletalShape("sk", "models/box/skin", mdlgen::BoxShape({-8, -8, 0}, {8, 8, 16}), 2, 4);
  // The second level is a copy of the first with one more surface, so drawing the wrong level
  // would show up as two pushed surfaces instead of one.
  m.lods.push_back(m.lods[0]);
  m.lods[1].push_back(m.lods[0][0]);  // the second level has two surfaces
  mdlgen::SkeletalLayout at;
  Put("models/sk.md3", mdlgen::WriteSkeletalModel(m, &at));
  const rhandle_t handle = re->registerModel("models/sk.md3");
  ASSERT_GT(handle, 0);
  const modelrec_t* model = R_ModelForHandle(handle);
  Set("cg_shadows", "2");
  for (float x : {100.0f, -100.0f}) {  // behind the eye too: skeletal models are not culled
    View();
    rentity_t ent = Entity(handle, x);
    const std::vector<Pushed> pushed = Add(&ent);
    ASSERT_EQ(pushed.size(), 1u);
    // The layout gives byte offsets within the written file. They hold for the loaded data too, so
    // the expected address is the data's start plus the offset of level 0's first surface.
    EXPECT_EQ(pushed[0].surface,
              reinterpret_cast<int32_t*>(static_cast<uint8_t*>(model->skeletal) + at.surfaces[0][0]));
    EXPECT_EQ(*pushed[0].surface, STYPE_MD4);
    EXPECT_STREQ(pushed[0].shader->name, "models/box/skin");
    EXPECT_EQ(pushed[0].fog, 0);
    EXPECT_EQ(pushed[0].entity, kEntity);
  }
  // Other kinds of model add nothing here.
  rentity_t none = Entity(0, 100);
  // The scene still holds the surface of the last pass. Add returns what is new, so empty means
  // that nothing was added.
  EXPECT_TRUE(Add(&none).empty());
}

}  // namespace
