// The skeletal model file (RXP4, version 1) as records in file order, written out byte by
// byte from the format's layout: the header, frames of bounds and bone matrices, levels of
// detail each followed by its surfaces, and in each surface its vertexes with their bone
// weights and its triangles. Like the vertex-animated writer it shares nothing with the
// engine's reader; the layout it reports lets tests break a file on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mdlgen/mdl_file.h"
#include "mdlgen/mdl_shapes.h"

namespace mdlgen {

constexpr int32_t SKELETAL_VERSION = 1;
constexpr int SKELETAL_HEADER_BYTES = 100;
constexpr int SKELETAL_FRAME_BYTES = 40;  // and 48 a bone
constexpr int BONE_BYTES = 48;
constexpr int LOD_BYTES = 12;
constexpr int SKELETAL_SURFACE_BYTES = 168;
constexpr int SKELETAL_VERTEX_BYTES = 24;  // and 20 a weight
constexpr int WEIGHT_BYTES = 20;

// Three rows of rotation and translation.
struct Bone {
  float rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

struct SkeletalFrame {
  Vec3 mins;
  Vec3 maxs;
  Vec3 localOrigin;
  float radius = 0;
  std::vector<Bone> bones;  // as many as the model's bone count
};

struct Weight {
  int32_t bone = 0;
  float weight = 1;
  Vec3 offset;  // the vertex in the bone's space
};

struct SkeletalVertex {
  Vec3 normal;
  std::array<float, 2> st = {0, 0};
  std::vector<Weight> weights;
};

struct SkeletalSurface {
  std::array<char, 4> identifier = {'R', 'X', 'P', '4'};
  std::string name;
  std::string shader;
  std::vector<SkeletalVertex> vertexes;
  std::vector<std::array<int32_t, 3>> triangles;
};

struct SkeletalModel {
  std::array<char, 4> identifier = {'R', 'X', 'P', '4'};
  int32_t version = SKELETAL_VERSION;
  std::string name;
  int32_t boneCount = 1;
  std::vector<SkeletalFrame> frames;
  std::vector<std::vector<SkeletalSurface>> lods;  // lods[l]: its surfaces
};

struct SkeletalLayout {
  size_t frames = 0;
  std::vector<size_t> lods;                   // each level's record
  std::vector<std::vector<size_t>> surfaces;  // surfaces[l][s]: each surface's first byte
  size_t end = 0;
};

std::vector<uint8_t> WriteSkeletalModel(const SkeletalModel& model, SkeletalLayout* layout = nullptr);

// The shape bound whole to bone 0 (weight 1, offsets the rest-pose points), with `frames`
// frames whose bone moves by `lift` along z each frame and the shape's bounds; one level.
SkeletalModel SkeletalShape(const std::string& name, const std::string& shader, const Shape& shape, int frames,
                            float lift);

}  // namespace mdlgen
