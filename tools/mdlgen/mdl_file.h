// The vertex-animated model file (RXP3, version 15) as records in file order, written out
// byte by byte from the format's layout: the header, the frames with their bounds, the tags
// frame by frame, and the surfaces with their shaders, triangles, texture coordinates and
// per-frame vertexes. Like the level writer it shares nothing with the engine's reader, so
// that a layout mistake on either side shows up against the other; tests edit any record,
// or the bytes at the offsets the writer reports, to make a broken file on purpose.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mdlgen {

struct Vec3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

constexpr int32_t MODEL_VERSION = 15;
constexpr int HEADER_BYTES = 108;
constexpr int FRAME_BYTES = 56;
constexpr int TAG_BYTES = 112;
constexpr int SURFACE_HEADER_BYTES = 108;
constexpr int SHADER_BYTES = 68;
constexpr int TRIANGLE_BYTES = 12;
constexpr int ST_BYTES = 8;
constexpr int VERTEX_BYTES = 8;
// Vertex positions are whole 1/64ths of a unit.
constexpr float POSITION_SCALE = 64.0f;

struct Frame {
  Vec3 mins;
  Vec3 maxs;
  Vec3 localOrigin;  // the centre of its bounding sphere
  float radius = 0;
  std::string name;  // at most 15 characters
};

struct Tag {
  std::string name;  // at most 63 characters
  Vec3 origin;
  Vec3 axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // forward, left, up
};

// One vertex of one frame: position in 1/64ths and the packed normal (latitude in the high
// byte, longitude in the low byte, each 0..255 a full turn).
struct Vertex {
  int16_t xyz[3] = {0, 0, 0};
  uint8_t latitude = 0;
  uint8_t longitude = 0;
};

struct Surface {
  std::array<char, 4> identifier = {'R', 'X', 'P', '3'};
  std::string name;  // at most 63 characters
  int32_t flags = 0;
  std::vector<std::string> shaders;
  std::vector<std::array<int32_t, 3>> triangles;
  std::vector<std::array<float, 2>> st;  // one per vertex
  std::vector<std::vector<Vertex>> frames;  // frames[f][v]
};

struct Model {
  std::array<char, 4> identifier = {'R', 'X', 'P', '3'};
  int32_t version = MODEL_VERSION;
  std::string name;
  int32_t flags = 0;
  std::vector<Frame> frames;
  std::vector<std::vector<Tag>> tags;  // tags[f]: every frame lists the same tags in order
  std::vector<Surface> surfaces;
  int32_t skinCount = 0;
};

// Where the writer put things, for tests that break a file on purpose.
struct Layout {
  size_t frames = 0;
  size_t tags = 0;
  std::vector<size_t> surfaces;  // each surface's first byte
  size_t end = 0;
};

// The file image, exactly as the records say (counts taken from the vectors; no checks).
std::vector<uint8_t> WriteModel(const Model& model, Layout* layout = nullptr);

// Little-endian edits of a written file.
void PutInt(std::vector<uint8_t>* bytes, size_t at, int32_t value);
int32_t GetInt(const std::vector<uint8_t>& bytes, size_t at);

}  // namespace mdlgen
