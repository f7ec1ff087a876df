// Writing the skeletal model file from its records.
#include "mdlgen/mdl_skeletal.h"

#include <algorithm>
#include <cmath>

#include "filekit/byte_writer.h"

namespace mdlgen {

namespace {

using filekit::ByteWriter;

// One surface at `start` bytes into the file (its back offset leads to the file header).
std::vector<uint8_t> EncodeSurface(const SkeletalSurface& s, size_t start) {
  // Vertex records vary in length with their weights, so the sizes are added up one by one. The
  // constants must match what the loop below writes, 24 bytes for a vertex and 20 for each weight,
  // or the triangle offset would miss its data.
  int32_t vertexBytes = 0;
  for (const SkeletalVertex& v : s.vertexes) {
    vertexBytes += SKELETAL_VERTEX_BYTES + static_cast<int32_t>(v.weights.size()) * WEIGHT_BYTES;
  }
  const int32_t vertexes = SKELETAL_SURFACE_BYTES;
  const int32_t triangles = vertexes + vertexBytes;
  // Each triangle is three 4-byte indexes. This offset and the two before it count from the start
  // of the surface.
  const int32_t end = triangles + static_cast<int32_t>(s.triangles.size()) * 12;
  ByteWriter out;
  out.Chars(s.identifier.data(), 4);
  out.FixedText(s.name, 64);
  out.FixedText(s.shader, 64);
  out.Int(0);
  // Added to the surface's own position this gives 0, the start of the file. It is the one value
  // here that depends on placement, so a surface must be encoded for the exact place where it will
  // lie.
  out.Int(-static_cast<int32_t>(start));
  out.Int(static_cast<int32_t>(s.vertexes.size()));
  out.Int(vertexes);
  out.Int(static_cast<int32_t>(s.triangles.size()));
  out.Int(triangles);
  out.Int(0);    // bone references
  out.Int(end);  // (none, where they would start)
  out.Int(end);
  for (const SkeletalVertex& v : s.vertexes) {
    out.Vector(v.normal);
    out.Float(v.st[0]);
    out.Float(v.st[1]);
    // The count precedes the weights because a reader needs it to find where the next vertex
    // begins.
    out.Int(static_cast<int32_t>(v.weights.size()));
    for (const Weight& w : v.weights) {
      out.Int(w.bone);
      out.Float(w.weight);
      out.Vector(w.offset);
    }
  }
  for (const auto& triangle : s.triangles) {
    for (int32_t index : triangle) out.Int(index);
  }
  return std::move(out.Bytes());
}

}  // namespace

// Works in two passes: the first finds all positions and encodes the levels into body, the second
// writes the header, the frames and then body. The header's offsets hold as long as the frames
// take exactly the bytes counted for them here.
std::vector<uint8_t> WriteSkeletalModel(const SkeletalModel& model, SkeletalLayout* layout) {
  SkeletalLayout where;
  where.frames = SKELETAL_HEADER_BYTES;
  size_t at = where.frames;
  // Uses each frame's own number of bones, so the levels start right after the frames even if
  // those numbers differ.
  for (const SkeletalFrame& f : model.frames) at += SKELETAL_FRAME_BYTES + f.bones.size() * BONE_BYTES;
  // Each level: its record, then its surfaces.
  std::vector<uint8_t> body;
  for (const auto& surfaces : model.lods) {
    where.lods.push_back(at);
    where.surfaces.emplace_back();
    std::vector<uint8_t> encoded;
    // Surfaces follow their level's record directly. The position has to be known before encoding,
    // since EncodeSurface stores it negated.
    size_t surfaceAt = at + LOD_BYTES;
    for (const SkeletalSurface& s : surfaces) {
      where.surfaces.back().push_back(surfaceAt);
      const std::vector<uint8_t> bytes = EncodeSurface(s, surfaceAt);
      encoded.insert(encoded.end(), bytes.begin(), bytes.end());
      surfaceAt += bytes.size();
    }
    ByteWriter lod;
    lod.Int(static_cast<int32_t>(surfaces.size()));
    // Both offsets in the record count from the record itself: the first surface comes right after
    // it, and the last value is the size of the whole level, which leads to the next one.
    lod.Int(LOD_BYTES);
    lod.Int(static_cast<int32_t>(LOD_BYTES + encoded.size()));
    body.insert(body.end(), lod.Bytes().begin(), lod.Bytes().end());
    body.insert(body.end(), encoded.begin(), encoded.end());
    // The next level starts where the last surface ended; for a level without surfaces that is
    // just past its record.
    at = surfaceAt;
  }
  where.end = at;

  ByteWriter out;
  out.Chars(model.identifier.data(), 4);
  out.Int(model.version);
  out.FixedText(model.name, 64);
  out.Int(static_cast<int32_t>(model.frames.size()));
  // Written as the model holds it, not counted from the bones in the frames, so the two must be
  // kept in step by whoever fills the model.
  out.Int(model.boneCount);
  out.Int(0);  // bone names, never read
  out.Int(static_cast<int32_t>(where.frames));
  out.Int(static_cast<int32_t>(model.lods.size()));
  // With no levels the offset points at the end of the file.
  out.Int(static_cast<int32_t>(where.lods.empty() ? where.end : where.lods.front()));
  out.Int(static_cast<int32_t>(where.end));
  for (const SkeletalFrame& f : model.frames) {
    out.Vector(f.mins);
    out.Vector(f.maxs);
    out.Vector(f.localOrigin);
    out.Float(f.radius);
    for (const Bone& b : f.bones) {
      for (const auto& row : b.rows) {
        for (float value : row) out.Float(value);
      }
    }
  }
  out.Raw(body);
  if (layout) *layout = where;
  return std::move(out.Bytes());
}

// Makes a model with one level, one surface and one bone in each frame. The vertexes are stored
// once, and the movement comes from the bone alone, unlike ShapeSurface, which stores the
// positions again for each frame.
SkeletalModel SkeletalShape(const std::string& name, const std::string& shader, const Shape& shape, int frames,
                            float lift) {
  SkeletalModel model;
  model.name = name;
  SkeletalSurface surface;
  surface.name = name;
  surface.shader = shader;
  surface.triangles = shape.triangles;
  for (size_t i = 0; i < shape.points.size(); i++) {
    SkeletalVertex v;
    v.normal = shape.normals[i];
    v.st = shape.st[i];
    // Bone 0 carries the full weight of 1, so the rest position can serve unchanged as the offset
    // from that bone.
    v.weights.push_back(Weight{0, 1, shape.points[i]});
    surface.vertexes.push_back(v);
  }
  model.lods.push_back({surface});
  for (int f = 0; f < frames; f++) {
    SkeletalFrame frame;
    Bone bone;
    // The last column of the third row is the bone's shift along z, which the bounds below add to
    // p.z. With a lift of 4 the bone is at 0 in frame 0 and at 12 in frame 3.
    bone.rows[2][3] = lift * static_cast<float>(f);
    frame.bones.push_back(bone);
    frame.mins = frame.maxs = shape.points.empty() ? Vec3{} : shape.points.front();
    for (const Vec3& p : shape.points) {
      frame.mins = {std::min(frame.mins.x, p.x), std::min(frame.mins.y, p.y), std::min(frame.mins.z, p.z + bone.rows[2][3])};
      frame.maxs = {std::max(frame.maxs.x, p.x), std::max(frame.maxs.y, p.y), std::max(frame.maxs.z, p.z + bone.rows[2][3])};
    }
    frame.localOrigin = {(frame.mins.x + frame.maxs.x) / 2, (frame.mins.y + frame.maxs.y) / 2,
                         (frame.mins.z + frame.maxs.z) / 2};
    const float dx = frame.maxs.x - frame.localOrigin.x;
    const float dy = frame.maxs.y - frame.localOrigin.y;
    const float dz = frame.maxs.z - frame.localOrigin.z;
    // The distance from the centre to the corner at maxs, so the sphere encloses the whole
    // bounding box.
    frame.radius = std::sqrt(dx * dx + dy * dy + dz * dz);
    model.frames.push_back(frame);
  }
  return model;
}

}  // namespace mdlgen
