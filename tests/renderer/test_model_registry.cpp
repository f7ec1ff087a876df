// Registering models from writer-made files in the game folder: the level files tried and
// the slots they fill, names with other extensions, failed names kept, refusals and their
// messages, skeletal files, tags and bounds through the export table, and "modellist".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/files/files.h"
#include "mdlgen/mdl_file.h"
#include "mdlgen/mdl_shapes.h"
#include "mdlgen/mdl_skeletal.h"
#include "renderer/r_model.h"
#include "renderer/renderer_fixture.h"

namespace {

class ModelRegistry : public rtest::RendererTest {
 protected:
  void SetUp() override {
    rtest::StartGameFiles(dir_);
    ASSERT_NE(Start(), nullptr);
    host.ClearPrinted();
  }
  void TearDown() override {
    RendererTest::TearDown();
    if (FS_IsRunning()) FS_Unmount();
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    dir_.Write("base/basekv/" + name, std::string(bytes.begin(), bytes.end()));
  }
  static std::vector<uint8_t> Box(int frames) {
    mdlgen::Model m;
    mdlgen::MakePreset("box", frames, &m);
    return mdlgen::WriteModel(m);
  }
  static std::vector<uint8_t> Skeletal(int frames) {
    return mdlgen::WriteSkeletalModel(
        mdlgen::SkeletalShape("box", "models/box/skin", mdlgen::BoxShape({-8, -8, 0}, {8, 8, 16}), frames, 4));
  }
  static std::string File(const std::string& base, int level) {
    return level ? base + "_" + std::to_string(level) + ".md3" : base + ".md3";
  }
  test::TempDir dir_;
};

TEST_F(ModelRegistry, LevelFilesFillTheSlots) {
  // Each file is 'g' (4 frames), 'f' (5 frames) or 'v' (a wrong version), by level.
  struct {
    const char* what;
    const char* files;        // levels 0, 1, 2; '-' for no file
    int lodCount;             // 0: refused
    std::vector<int> slots;   // the file level each slot 0.. holds
  } cases[] = {
      {"level 0 only", "g--", 1, {0}},
      {"levels 0 and 1", "gg-", 2, {0, 1}},
      {"all three", "ggg", 3, {0, 1, 2}},
      {"0 and 2: the gap takes the less detailed", "g-g", 3, {0, 2, 2}},
      {"only 1: level 0 takes it", "-g-", 2, {1, 1}},
      {"only 2", "--g", 3, {2, 2, 2}},
      {"level 1 of other frames is dropped", "gf-", 1, {0}},
      {"level 2 of other frames is dropped, 1 kept", "ggf", 2, {0, 1}},
      {"a damaged level 2 ends the loop with nothing loaded", "g-v", 0, {}},
      {"a damaged level 1 ends the loop: 0 and 1 take 2", "gvg", 3, {2, 2, 2}},
      {"a damaged level 0 fails the model", "vg-", 0, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = "models/m" + std::to_string(n++);
    for (int level = 0; level < 3; level++) {
      const char kind = c.files[level];
      if (kind == '-') continue;
      std::vector<uint8_t> file = Box(kind == 'f' ? 5 : 4);
      if (kind == 'v') mdlgen::PutInt(&file, 4, 14);
      Put(File(base, level), file);
    }
    const rhandle_t handle = re->registerModel((base + ".md3").c_str());
    if (!c.lodCount) {
      EXPECT_EQ(handle, 0);
      continue;
    }
    ASSERT_GT(handle, 0);
    const modelrec_t* model = R_ModelForHandle(handle);
    EXPECT_EQ(model->modelType, MODTYPE_MESH);
    EXPECT_EQ(model->lodCount, c.lodCount);
    for (int slot = 0; slot < c.lodCount; slot++) {
      ASSERT_NE(model->meshLods[slot], nullptr) << slot;
      EXPECT_EQ(model->meshLods[slot], model->meshLods[c.slots[slot]]) << slot;
    }
    for (int slot = 0; slot < c.lodCount; slot++) {
      for (int other = slot + 1; other < c.lodCount; other++) {
        EXPECT_EQ(model->meshLods[slot] == model->meshLods[other], c.slots[slot] == c.slots[other]);
      }
    }
  }
}

TEST_F(ModelRegistry, NamesRefusalsAndKeptFailures) {
  Put("models/a.md3", Box(3));
  const rhandle_t a = re->registerModel("models/a.skin");  // any extension: the md3 is read
  ASSERT_GT(a, 0);
  EXPECT_EQ(re->registerModel("models/a.skin"), a);
  EXPECT_NE(re->registerModel("models/a.md3"), a);  // another name, another record
  // Refusals and their messages.
  Put("models/odd.md3", {'X', 'Y', 'Z', 'W', 0, 0, 0, 0});
  std::vector<uint8_t> wrong = Box(3);
  mdlgen::PutInt(&wrong, 4, 16);
  Put("models/wrong.md3", wrong);
  struct {
    const char* name;
    const char* said;
  } refused[] = {
      {"", "RE_RegisterModel: NULL name\n"},
      {"models/0123456789012345678901234567890123456789012345678901234567.md3", "Model name exceeds MAX_YPATH\n"},
      {"models/odd.md3", "RE_RegisterModel: unknown fileid for models/odd.md3\n"},
      {"models/wrong.md3", "R_LoadMD3: models/wrong.md3 has wrong version (16 should be 15)\n"},
      {"models/none.md3", ""},
  };
  for (const auto& r : refused) {
    host.ClearPrinted();
    EXPECT_EQ(re->registerModel(r.name), 0) << r.name;
    EXPECT_EQ(host.Printed(), r.said) << r.name;
  }
  // A failed name keeps its record: the file that appears later is never read.
  Put("models/none.md3", Box(3));
  EXPECT_EQ(re->registerModel("models/none.md3"), 0);
  // A null name too.
  host.ClearPrinted();
  EXPECT_EQ(re->registerModel(nullptr), 0);
  EXPECT_EQ(host.Printed(), "RE_RegisterModel: NULL name\n");
}

TEST_F(ModelRegistry, SkeletalTagsAndBounds) {
  Put("models/s.md3", Skeletal(2));
  Put("models/s_1.md3", Skeletal(3));
  const rhandle_t s = re->registerModel("models/s.md3");
  ASSERT_GT(s, 0);
  const modelrec_t* skeletal = R_ModelForHandle(s);
  EXPECT_EQ(skeletal->modelType, MODTYPE_SKELETAL);
  EXPECT_EQ(skeletal->lodCount, 2);
  ASSERT_NE(skeletal->skeletal, nullptr);
  EXPECT_EQ(mdlgen::GetInt(std::vector<uint8_t>(static_cast<const uint8_t*>(skeletal->skeletal),
                                                static_cast<const uint8_t*>(skeletal->skeletal) + 100),
                           72),
            2);  // level 0's data is the one kept

  // The box's tag rises 4 units and turns 30 degrees a frame: half way is 18 up and 15
  // degrees round, the blended rows normalized.
  Put("models/b.md3", Box(3));
  const rhandle_t b = re->registerModel("models/b.md3");
  const float kPi = 3.14159265f;
  struct {
    int start, end;
    float fraction;
    const char* tag;
    int found;
    float z, degrees;
  } tags[] = {
      {0, 1, 0.5f, "tag_head", 1, 18.0f, 15.0f},
      {1, 100, 1.0f, "tag_head", 1, 24.0f, 60.0f},  // past the end: the last frame
      {-5, 0, 0.0f, "tag_head", 1, 16.0f, 0.0f},    // below the start: the first
      {0, 1, 0.5f, "tag_none", 0, 0.0f, 0.0f},
      {0, 1, 0.5f, "TAG_HEAD", 0, 0.0f, 0.0f},  // names compare exactly
  };
  for (const auto& t : tags) {
    SCOPED_TRACE(std::to_string(t.start) + " " + t.tag);
    tagorientation_t tag;
    memset(&tag, 0x55, sizeof(tag));
    EXPECT_EQ(re->interpolateTag(&tag, b, t.start, t.end, t.fraction, t.tag), t.found);
    EXPECT_NEAR(tag.origin[2], t.z, 1e-4);
    EXPECT_NEAR(tag.axis[0][0], std::cos(t.degrees * kPi / 180), 1e-5);
    EXPECT_NEAR(tag.axis[0][1], std::sin(t.degrees * kPi / 180), 1e-5);
    EXPECT_NEAR(tag.axis[2][2], 1.0f, 1e-6);
  }
  tagorientation_t tag;
  for (rhandle_t other : {s, 0, 999}) {  // skeletal, the null model, no such handle: no tags
    EXPECT_EQ(re->interpolateTag(&tag, other, 0, 1, 0.5f, "tag_head"), 0);
    EXPECT_EQ(tag.origin[2], 0.0f);
    EXPECT_EQ(tag.axis[1][1], 1.0f);
  }
  float mins[3], maxs[3];
  re->getModelBounds(b, mins, maxs);
  EXPECT_EQ(mins[0], -8.0f);
  EXPECT_EQ(maxs[2], 16.0f);  // frame 0
  re->getModelBounds(s, mins, maxs);
  EXPECT_EQ(maxs[2], 0.0f);
  re->getModelBounds(999, mins, maxs);
  EXPECT_EQ(mins[0], 0.0f);
}

TEST_F(ModelRegistry, TheListCountsDistinctLevelsAndBytes) {
  const size_t size = Box(2).size();
  Put("models/one.md3", Box(2));
  Put("models/gap.md3", Box(2));
  Put("models/gap_2.md3", Box(2));
  Put("models/all.md3", Box(2));
  Put("models/all_1.md3", Box(2));
  Put("models/all_2.md3", Box(2));
  for (const char* name : {"models/one.md3", "models/gap.md3", "models/all.md3", "models/missing.md3"}) {
    re->registerModel(name);
  }
  host.ClearPrinted();
  R_ModelListCommand();
  char expected[512];
  snprintf(expected, sizeof(expected),
           "%8zu : (1) models/one.md3\n%8zu : (2) models/gap.md3\n%8zu : (3) models/all.md3\n"
           "%8i : (1) models/missing.md3\n%8zu : Total models\n",
           size, 2 * size, 3 * size, 0, 6 * size);
  EXPECT_EQ(host.Printed(), expected);
}

TEST_F(ModelRegistry, AFullTableRefusesWithAWarning) {
  // Failed names keep their records, so missing files fill the table too.
  int last = 0;
  for (int i = 1; i < MAX_MODELS; i++) {
    const std::string name = "models/none" + std::to_string(i);
    EXPECT_EQ(re->registerModel(name.c_str()), 0);
    last = i;
  }
  EXPECT_EQ(rmod.count, MAX_MODELS);
  ASSERT_EQ(last, MAX_MODELS - 1);
  Put("models/late.md3", Box(2));
  host.ClearPrinted();
  EXPECT_EQ(re->registerModel("models/late.md3"), 0);
  EXPECT_EQ(host.Printed(RPRINT_WARNING), "RE_RegisterModel: R_AllocModel() failed for 'models/late.md3'\n");
}

}  // namespace
