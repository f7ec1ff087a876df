// The model writer: its file layout read back at the format's offsets, normals packed so
// that the format's decoding gives them back, and frames fitted to their vertexes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mdlgen/mdl_shapes.h"
#include "mdlgen/mdl_skeletal.h"

namespace {

float Float(const std::vector<uint8_t>& bytes, size_t at) {
  const int32_t bits = mdlgen::GetInt(bytes, at);
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

int16_t Short(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8));
}

std::string Text(const std::vector<uint8_t>& bytes, size_t at) { return reinterpret_cast<const char*>(&bytes[at]); }

}  // namespace

TEST(Mdlgen, FileLayoutFollowsTheFormat) {
  mdlgen::Model model;
  ASSERT_TRUE(mdlgen::MakePreset("twoparts", 3, &model));
  mdlgen::Layout layout;
  const std::vector<uint8_t> bytes = mdlgen::WriteModel(model, &layout);
  EXPECT_EQ(memcmp(bytes.data(), "RXP3", 4), 0);
  EXPECT_EQ(mdlgen::GetInt(bytes, 4), 15);
  EXPECT_EQ(Text(bytes, 8), "twoparts");
  EXPECT_EQ(mdlgen::GetInt(bytes, 76), 3);   // frames
  EXPECT_EQ(mdlgen::GetInt(bytes, 80), 2);   // tags
  EXPECT_EQ(mdlgen::GetInt(bytes, 84), 2);   // surfaces
  EXPECT_EQ(mdlgen::GetInt(bytes, 92), 108);  // frames follow the header
  const size_t tags = static_cast<size_t>(mdlgen::GetInt(bytes, 96));
  EXPECT_EQ(tags, 108u + 3 * 56);
  const size_t firstSurface = static_cast<size_t>(mdlgen::GetInt(bytes, 100));
  EXPECT_EQ(firstSurface, tags + 3 * 2 * 112);
  EXPECT_EQ(static_cast<size_t>(mdlgen::GetInt(bytes, 104)), bytes.size());
  // Frame 2: the box grown to 1.5 times, its name at 40.
  EXPECT_EQ(Float(bytes, 108 + 2 * 56 + 20), 24.0f);  // maxs z
  EXPECT_EQ(Text(bytes, 108 + 2 * 56 + 40), "frame2");
  // Tag 0 of frame 1 is turned 30 degrees, tag 1 of frame 2 is 2 units along y.
  EXPECT_EQ(Text(bytes, tags + 2 * 112), "tag_head");
  EXPECT_NEAR(Float(bytes, tags + 2 * 112 + 76 + 4), 0.5f, 1e-6);
  EXPECT_EQ(Float(bytes, tags + 5 * 112 + 64 + 4), 2.0f);

  // The second surface: name, counts, then its parts through its own offsets.
  ASSERT_EQ(layout.surfaces.size(), 2u);
  const size_t s = layout.surfaces[1];
  EXPECT_EQ(s, firstSurface + static_cast<size_t>(mdlgen::GetInt(bytes, firstSurface + 104)));
  EXPECT_EQ(Text(bytes, s + 4), "cap_1");
  EXPECT_EQ(mdlgen::GetInt(bytes, s + 72), 3);  // frames
  EXPECT_EQ(mdlgen::GetInt(bytes, s + 76), 1);  // shaders
  EXPECT_EQ(mdlgen::GetInt(bytes, s + 80), 9);  // vertexes
  EXPECT_EQ(mdlgen::GetInt(bytes, s + 84), 8);  // triangles
  EXPECT_EQ(Text(bytes, s + static_cast<size_t>(mdlgen::GetInt(bytes, s + 92))), "models/parts/cap");
  const size_t triangles = s + static_cast<size_t>(mdlgen::GetInt(bytes, s + 88));
  EXPECT_EQ(mdlgen::GetInt(bytes, triangles + 4), 3);  // the first triangle: 0, 3, 1
  const size_t st = s + static_cast<size_t>(mdlgen::GetInt(bytes, s + 96));
  EXPECT_EQ(Float(bytes, st + 8 * 8), 1.0f);  // vertex 8's s
  const size_t vertexes = s + static_cast<size_t>(mdlgen::GetInt(bytes, s + 100));
  // Frame 2, vertex 8: (8, 8, 24) in 1/64ths, facing +z (longitude 0).
  const size_t v = vertexes + (2 * 9 + 8) * 8;
  EXPECT_EQ(Short(bytes, v), 8 * 64);
  EXPECT_EQ(Short(bytes, v + 4), 24 * 64);
  EXPECT_EQ(bytes[v + 6], 0);
  EXPECT_EQ(s + static_cast<size_t>(mdlgen::GetInt(bytes, s + 104)), bytes.size());
}

// The decoding the file format gives: a byte is 1/256 of a turn, x = cos(lat) sin(lng),
// y = sin(lat) sin(lng), z = cos(lng).
TEST(Mdlgen, PackedNormalsDecodeToWithinAByteStep) {
  const mdlgen::Vec3 normals[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0.6f, 0.8f, 0}, {0.48f, -0.6f, 0.64f}};
  for (const mdlgen::Vec3& n : normals) {
    uint8_t lat = 0;
    uint8_t lng = 0;
    mdlgen::PackNormal(n, &lat, &lng);
    const double a = lat * 2 * M_PI / 256;
    const double b = lng * 2 * M_PI / 256;
    const double decoded[3] = {std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)};
    const double dot = decoded[0] * n.x + decoded[1] * n.y + decoded[2] * n.z;
    EXPECT_GT(dot, std::cos(2 * M_PI / 256)) << n.x << " " << n.y << " " << n.z;
  }
}

TEST(Mdlgen, FramesFitTheirVertexes) {
  mdlgen::Model model;
  model.surfaces.push_back(mdlgen::ShapeSurface("s", {}, mdlgen::BoxShape({-1, -2, -3}, {3, 2, 1}), 2,
                                                [](int f, const mdlgen::Vec3& p) {
                                                  return mdlgen::Vec3{p.x + static_cast<float>(f), p.y, p.z};
                                                }));
  mdlgen::FitFrames(&model);
  ASSERT_EQ(model.frames.size(), 2u);
  EXPECT_EQ(model.frames[1].mins.x, 0);
  EXPECT_EQ(model.frames[1].maxs.x, 4);
  EXPECT_EQ(model.frames[1].localOrigin.x, 2);
  EXPECT_EQ(model.frames[1].localOrigin.z, -1);
  EXPECT_FLOAT_EQ(model.frames[1].radius, std::sqrt(4.0f + 4.0f + 4.0f));
  EXPECT_EQ(model.surfaces[0].frames[0].size(), 24u);
  EXPECT_EQ(model.surfaces[0].triangles.size(), 12u);
}

TEST(Mdlgen, SkeletalFileLayoutFollowsTheFormat) {
  mdlgen::SkeletalModel model =
      mdlgen::SkeletalShape("box", "models/box/skin", mdlgen::BoxShape({-8, -8, 0}, {8, 8, 16}), 2, 4);
  model.lods.push_back(model.lods.front());
  mdlgen::SkeletalLayout layout;
  const std::vector<uint8_t> bytes = mdlgen::WriteSkeletalModel(model, &layout);
  EXPECT_EQ(memcmp(bytes.data(), "RXP4", 4), 0);
  EXPECT_EQ(mdlgen::GetInt(bytes, 4), 1);
  EXPECT_EQ(Text(bytes, 8), "box");
  EXPECT_EQ(mdlgen::GetInt(bytes, 72), 2);    // frames
  EXPECT_EQ(mdlgen::GetInt(bytes, 76), 1);    // bones
  EXPECT_EQ(mdlgen::GetInt(bytes, 84), 100);  // frames follow the header
  EXPECT_EQ(mdlgen::GetInt(bytes, 88), 2);    // levels
  EXPECT_EQ(static_cast<size_t>(mdlgen::GetInt(bytes, 92)), 100u + 2 * (40 + 48));
  EXPECT_EQ(static_cast<size_t>(mdlgen::GetInt(bytes, 96)), bytes.size());
  // Frame 1: its bone's translation z is 4 (row 2, column 3), bounds raised with it.
  EXPECT_EQ(Float(bytes, 100 + 88 + 40 + 44), 4.0f);
  EXPECT_EQ(Float(bytes, 100 + 88 + 20), 20.0f);  // maxs z
  // The second level through the first one's next offset; its surface leads back to 0.
  const size_t lod0 = layout.lods[0];
  EXPECT_EQ(layout.lods[1], lod0 + static_cast<size_t>(mdlgen::GetInt(bytes, lod0 + 8)));
  const size_t s = layout.surfaces[1][0];
  EXPECT_EQ(s, layout.lods[1] + static_cast<size_t>(mdlgen::GetInt(bytes, layout.lods[1] + 4)));
  EXPECT_EQ(mdlgen::GetInt(bytes, s + 136), -static_cast<int32_t>(s));
  EXPECT_EQ(Text(bytes, s + 68), "models/box/skin");
  EXPECT_EQ(mdlgen::GetInt(bytes, s + 140), 24);  // vertexes
  EXPECT_EQ(mdlgen::GetInt(bytes, s + 148), 12);  // triangles
  // The first vertex: normal, texture coordinates, one weight on bone 0 at its rest point.
  const size_t v = s + static_cast<size_t>(mdlgen::GetInt(bytes, s + 144));
  EXPECT_EQ(mdlgen::GetInt(bytes, v + 20), 1);
  EXPECT_EQ(mdlgen::GetInt(bytes, v + 24), 0);
  EXPECT_EQ(Float(bytes, v + 28), 1.0f);
  EXPECT_EQ(Float(bytes, v + 32), -8.0f);
  // Triangles follow the 24 vertexes of 44 bytes.
  EXPECT_EQ(static_cast<size_t>(mdlgen::GetInt(bytes, s + 152)), 168u + 24 * 44);
}
