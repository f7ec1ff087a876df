// Writing the vertex-animated model file from its records.
#include "mdlgen/mdl_file.h"

#include <cstring>

#include "filekit/byte_writer.h"

namespace mdlgen {

namespace {

using filekit::ByteWriter;

// Offsets count from the surface's own first byte, so the bytes do not depend on where WriteModel
// places them. They are worked out first because the header that holds them precedes the data. A
// box with 1 shader, 12 triangles and 24 vertexes has shaders at 108, triangles at 176, st at 320
// and vertexes at 512; two frames of 24 * 8 bytes put the end at 896.
std::vector<uint8_t> EncodeSurface(const Surface& s) {
  const auto vertexCount = static_cast<int32_t>(s.st.size());
  const int32_t shaders = SURFACE_HEADER_BYTES;
  const int32_t triangles = shaders + static_cast<int32_t>(s.shaders.size()) * SHADER_BYTES;
  const int32_t st = triangles + static_cast<int32_t>(s.triangles.size()) * TRIANGLE_BYTES;
  const int32_t vertexes = st + vertexCount * ST_BYTES;
  int32_t end = vertexes;
  // Adds up the real length of each frame, not frames times vertexCount, so end stays right even
  // when a frame and st differ in length.
  for (const auto& frame : s.frames) end += static_cast<int32_t>(frame.size()) * VERTEX_BYTES;

  ByteWriter out;
  out.Chars(s.identifier.data(), 4);
  out.FixedText(s.name, 64);
  out.Int(s.flags);
  out.Int(static_cast<int32_t>(s.frames.size()));
  out.Int(static_cast<int32_t>(s.shaders.size()));
  out.Int(vertexCount);
  out.Int(static_cast<int32_t>(s.triangles.size()));
  out.Int(triangles);
  out.Int(shaders);
  out.Int(st);
  out.Int(vertexes);
  out.Int(end);
  for (const std::string& shader : s.shaders) {
    out.FixedText(shader, 64);
    out.Int(0);
  }
  for (const auto& triangle : s.triangles) {
    for (int32_t index : triangle) out.Int(index);
  }
  for (const auto& coordinates : s.st) {
    out.Float(coordinates[0]);
    out.Float(coordinates[1]);
  }
  for (const auto& frame : s.frames) {
    for (const Vertex& v : frame) {
      for (int16_t c : v.xyz) out.Short(c);
      // Short writes the low byte first, so longitude precedes latitude in the file: latitude 64
      // and longitude 32 make 0x4020, stored as 20 40.
      out.Short(static_cast<int16_t>(static_cast<uint16_t>(v.latitude) << 8 | v.longitude));
    }
  }
  return std::move(out.Bytes());
}

}  // namespace

std::vector<uint8_t> WriteModel(const Model& model, Layout* layout) {
  Layout where;
  where.frames = HEADER_BYTES;
  where.tags = where.frames + model.frames.size() * FRAME_BYTES;
  // The header has room for one tag count, taken from the first frame, so the frames' lists must
  // be equally long for it to hold. The offset of the surfaces follows the real sizes.
  const size_t tagCount = model.tags.empty() ? 0 : model.tags.front().size();
  size_t at = where.tags;
  for (const auto& frameTags : model.tags) at += frameTags.size() * TAG_BYTES;
  std::vector<std::vector<uint8_t>> surfaces;
  // Surfaces are encoded before the header is written, since their sizes decide where the next one
  // starts and where the file ends.
  for (const Surface& surface : model.surfaces) {
    where.surfaces.push_back(at);
    surfaces.push_back(EncodeSurface(surface));
    at += surfaces.back().size();
  }
  where.end = at;

  ByteWriter out;
  out.Chars(model.identifier.data(), 4);
  out.Int(model.version);
  out.FixedText(model.name, 64);
  out.Int(model.flags);
  out.Int(static_cast<int32_t>(model.frames.size()));
  out.Int(static_cast<int32_t>(tagCount));
  out.Int(static_cast<int32_t>(model.surfaces.size()));
  out.Int(model.skinCount);
  out.Int(static_cast<int32_t>(where.frames));
  out.Int(static_cast<int32_t>(where.tags));
  // Without surfaces the offset points at the end of the file, where the first one would start.
  out.Int(static_cast<int32_t>(where.surfaces.empty() ? where.end : where.surfaces.front()));
  out.Int(static_cast<int32_t>(where.end));
  for (const Frame& f : model.frames) {
    out.Vector(f.mins);
    out.Vector(f.maxs);
    out.Vector(f.localOrigin);
    out.Float(f.radius);
    out.FixedText(f.name, 16);
  }
  for (const auto& frameTags : model.tags) {
    for (const Tag& t : frameTags) {
      out.FixedText(t.name, 64);
      out.Vector(t.origin);
      for (const Vec3& row : t.axis) out.Vector(row);
    }
  }
  for (const auto& bytes : surfaces) out.Bytes().insert(out.Bytes().end(), bytes.begin(), bytes.end());
  if (layout) *layout = where;
  return std::move(out.Bytes());
}

// Overwrites four bytes in place and moves nothing, so at + 3 must lie inside the vector. The
// value -2 becomes FE FF FF FF.
void PutInt(std::vector<uint8_t>* bytes, size_t at, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; i++) (*bytes)[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Reads back what PutInt wrote. The bytes are gathered unsigned so that the top one can reach bit
// 31 without overflowing a signed int.
int32_t GetInt(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t bits = 0;
  for (size_t i = 0; i < 4; i++) bits |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

}  // namespace mdlgen
