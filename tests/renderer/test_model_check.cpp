// Model files written by the model writer pass the checks; copies broken at one offset or
// count each fail with the reason, whatever field it is: header, frames, tags, surfaces and
// their parts, skeletal levels, vertexes, weights and triangles.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mdlgen/mdl_file.h"
#include "mdlgen/mdl_shapes.h"
#include "mdlgen/mdl_skeletal.h"
#include "renderer/r_model_check.h"

namespace {

using mdlgen::GetInt;
using mdlgen::PutInt;

// Returns an empty string for a file that passes and the reason for one that does not. The text is
// copied into the returned string before the local buffer goes away.
std::string MeshFault(const std::vector<uint8_t>& file) {
  char why[128] = "";
  return R_CheckMeshFile(file.data(), static_cast<int64_t>(file.size()), why, sizeof(why)) ? "" : why;
}

// The skeletal counterpart, with the same signature and the same empty-means-passed result, so
// that ExpectFaults can take either one.
std::string SkeletalFault(const std::vector<uint8_t>& file) {
  char why[128] = "";
  return R_CheckSkeletalFile(file.data(), static_cast<int64_t>(file.size()), why, sizeof(why)) ? "" : why;
}

using edit_t = std::function<void(std::vector<uint8_t>*)>;
// One way to break a good file: `what` labels a failed expectation, `edit` changes a copy of the
// file in place.
struct breakcase_t {
  const char* what;
  edit_t edit;
  const char* fault;  // the start of the reason, or null for any
};

// Runs each case against `check`, one of the two fault functions above.
void ExpectFaults(const std::vector<uint8_t>& good, const std::vector<breakcase_t>& cases,
                  std::string (*check)(const std::vector<uint8_t>&)) {
  // The unbroken file has to pass first; otherwise a reason found below could come from the file
  // and not from the edit.
  EXPECT_EQ(check(good), "");
  for (const breakcase_t& c : cases) {
    // Each case gets a fresh copy, so edits never add up and one reason belongs to one edit.
    std::vector<uint8_t> file = good;
    c.edit(&file);
    const std::string fault = check(file);
    // With no expected text any reason will do, but there must be one. Leaving the loop body here
    // also keeps the null pointer away from strlen.
    if (!c.fault) {
      EXPECT_NE(fault, "") << c.what;
      continue;
    }
    // Only the start is compared because a reason may go on with details, such as the index in
    // "triangle index outside its surface (9)". A file that wrongly passes gives an empty string,
    // which differs from the expected text.
    EXPECT_EQ(fault.substr(0, strlen(c.fault)), c.fault) << c.what << ": " << fault;
  }
}

TEST(ModelCheck, VertexAnimatedFilesAreCheckedEverywhere) {
  mdlgen::Model model;
  ASSERT_TRUE(mdlgen::MakePreset("twoparts", 3, &model));
  mdlgen::Layout at;
  const std::vector<uint8_t> good = mdlgen::WriteModel(model, &at);
  // The cases below edit the second surface, so indexing it must be valid before going on.
  ASSERT_EQ(at.surfaces.size(), 2u);
  const size_t s1 = at.surfaces[1];
  // This is 9 for the second part, so its valid triangle indexes are 0 to 8 and writing 9 tests
  // the first one refused.
  const int32_t vertexes1 = GetInt(good, s1 + 80);
  // Builds an edit that overwrites one int at an absolute file offset. The inner lambda captures
  // by value because it runs after this call's parameters are gone.
  const auto put = [](size_t offset, int32_t value) {
    return [=](std::vector<uint8_t>* f) { PutInt(f, offset, value); };
  };
  // Builds an edit that shifts a field of the second surface relative to what the writer stored.
  // That surface ends where the file does, so adding 4 to its size at 104 puts its end one int
  // past the file.
  const auto moveFromSurface = [&](size_t field, int32_t delta) {
    return [=](std::vector<uint8_t>* f) { PutInt(f, s1 + field, GetInt(*f, s1 + field) + delta); };
  };
  const int32_t end = static_cast<int32_t>(at.end);
  // Each huge count is one whose byte size does not fit 32 bits: 0x40000000 triangles of 12 bytes
  // make 0x300000000, which would wrap to 0 and seem to fit. The index cases find the triangles
  // through the offset at 88 and change the second and third index of the first one.
  ExpectFaults(good,
               {
                   {"short header", [](std::vector<uint8_t>* f) { f->resize(100); }, "file shorter than its header"},
                   {"end past the file", put(104, end + 4), "end offset outside the file"},
                   {"end inside the header", put(104, 50), "end offset outside the file"},
                   {"file cut short", [](std::vector<uint8_t>* f) { f->pop_back(); }, "end offset outside the file"},
                   {"frames past the end", put(92, end - 8), "frames"},
                   {"frames misaligned", put(92, 110), "frames"},
                   {"frame count negative", put(76, -1), "frames"},
                   {"frame count huge", put(76, 0x7fffffff), "frames"},
                   {"tag count negative", put(80, -2), "tag count"},
                   {"tags past the end", put(80, 100000), "tags"},
                   {"surface count negative", put(84, -1), "surface count"},
                   {"one surface too many", put(84, 3), "surface header"},
                   {"surface frames differ", put(s1 + 72, 2), "surface frame count differs"},
                   {"surface size zero", put(s1 + 104, 0), "surface size"},
                   {"surface size past the end", moveFromSurface(104, 4), "surface size"},
                   {"triangles outside the surface", put(s1 + 88, -200), "surface triangles"},
                   {"triangle count huge", put(s1 + 84, 0x40000000), "surface triangles"},
                   {"shader count huge", put(s1 + 76, 1 << 28), "surface shaders"},
                   {"vertex count beyond the texture coordinates", put(s1 + 80, vertexes1 + 1000),
                    "surface texture coordinates"},
                   {"vertexes past the surface", moveFromSurface(100, 8), "surface vertexes"},
                   {"triangle index at the vertex count",
                    [&](std::vector<uint8_t>* f) { PutInt(f, s1 + GetInt(*f, s1 + 88) + 4, vertexes1); },
                    "triangle index outside its surface"},
                   {"triangle index negative",
                    [&](std::vector<uint8_t>* f) { PutInt(f, s1 + GetInt(*f, s1 + 88) + 8, -1); },
                    "triangle index outside its surface"},
               },
               MeshFault);
  // Bytes after the end offset are not kept and not looked at.
  std::vector<uint8_t> longer = good;
  // The end offset in the header still holds the old size, so the 13 added bytes lie beyond it. A
  // file one byte too short is refused above, while a longer one is accepted.
  longer.resize(good.size() + 13, 0xee);
  EXPECT_EQ(MeshFault(longer), "");
}

TEST(ModelCheck, SkeletalFilesAreCheckedEverywhere) {
  mdlgen::SkeletalModel model =
      mdlgen::SkeletalShape("box", "models/box/skin", mdlgen::BoxShape({-8, -8, 0}, {8, 8, 16}), 2, 4);
  // The checks must follow the first level's next offset to reach this one, so faults placed in it
  // show that later levels are examined too.
  model.lods.push_back(model.lods.front());  // a second level
  mdlgen::SkeletalLayout at;
  const std::vector<uint8_t> good = mdlgen::WriteSkeletalModel(model, &at);
  const size_t s = at.surfaces[1][0];
  // In a vertex the weight count is at 20 and the first weight's bone number at 24. The model has
  // one bone, so 0 is the only number allowed and the cases try 1 and -1, its neighbours.
  const size_t firstVertex = s + static_cast<size_t>(GetInt(good, s + 144));
  const auto put = [](size_t offset, int32_t value) {
    return [=](std::vector<uint8_t>* f) { PutInt(f, offset, value); };
  };
  // The header takes 100 bytes, so 96 is one int short. The bone count case changes only the
  // header's number and leaves the frames as written, yet expects the bone count to be named and
  // not the frames.
  ExpectFaults(good,
               {
                   {"short header", [](std::vector<uint8_t>* f) { f->resize(96); }, "file shorter than its header"},
                   {"end past the file", put(96, static_cast<int32_t>(at.end) + 4), "end offset outside the file"},
                   {"129 bones", put(76, 129), "bone count"},
                   {"bones negative", put(76, -1), "bone count"},
                   {"frames past the end", put(72, 100000), "skeletal frames"},
                   {"level count past the levels", put(88, 3), "level of detail"},
                   {"level count negative", put(88, -1), "level-of-detail count"},
                   {"surface count past the surfaces", put(at.lods[1], 2), "skeletal surface header"},
                   {"header offset elsewhere", put(s + 136, -4), "surface header offset"},
                   {"a level leading to itself", put(at.lods[0] + 8, 0), "next level offset"},
                   {"a surface leading to itself",
                    [&](std::vector<uint8_t>* f) {
                      // A second surface is claimed so that there is a next one to step to, and
                      // the zero offset then leads back to the same surface. With the count alone
                      // raised, as in an earlier case, the step lands outside and the surface
                      // header is reported instead.
                      PutInt(f, at.lods[1], 2);
                      PutInt(f, s + 164, 0);
                    },
                    "next surface offset"},
                   // Read on, the triangles and the end of the file are taken for vertexes.
                   {"vertex count past the end", put(s + 140, 100000), nullptr},
                   {"vertex count negative", put(s + 140, -1), "surface vertex count"},
                   {"weight count huge", put(firstVertex + 20, 0x10000000), "vertex weights"},
                   {"weight names bone 1 of 1", put(firstVertex + 24, 1), "weight names a bone outside the model"},
                   {"weight names bone -1", put(firstVertex + 24, -1), "weight names a bone outside the model"},
                   {"triangle count huge", put(s + 148, 0x20000000), "skeletal triangles"},
                   {"triangle index at the vertex count",
                    [&](std::vector<uint8_t>* f) {
                      // Copies the vertex count over the first triangle's first index: a box has
                      // 24 vertexes, so 24 is one past the last valid index, 23.
                      PutInt(f, s + GetInt(*f, s + 152), GetInt(*f, s + 140));
                    },
                    "triangle index outside its surface"},
               },
               SkeletalFault);
  // 128 bones is the most the blend holds, and a frame of them fits.
  model.boneCount = 128;
  // Every frame's bone list grows along with the count, since a frame takes 40 bytes plus 48 for
  // each bone, here 40 + 128 * 48 = 6184. The weights still name bone 0, so the added bones need
  // no values of their own.
  for (auto& frame : model.frames) frame.bones.resize(128);
  EXPECT_EQ(SkeletalFault(mdlgen::WriteSkeletalModel(model)), "");
}

}  // namespace
