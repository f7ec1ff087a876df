// The checks of vertex-animated and skeletal model files. All arithmetic on offsets and
// counts is done in 64 bits, so that no count times record size can wrap around.
#include "renderer/r_model_check.h"

#include <cstdio>

#include "common/lib/endian.h"

namespace {

// Walks a model file's header and records and stops at the first fault, with a message and false.
// CheckLength comes first: it proves that the header is present and narrows the checked range to
// the file's own end offset. After that a Region call has to cover a record before At reads from
// it, since At tests no bounds. The two entry points differ in how they step on: a mesh surface is
// followed by its size, while skeletal levels and surfaces are chained by stored offsets. The
// file's bytes are never changed.
constexpr int FRAME_BYTES = 56;
constexpr int TAG_BYTES = 112;
constexpr int SURFACE_BYTES = 108;
constexpr int SHADER_BYTES = 68;
constexpr int TRIANGLE_BYTES = 12;
constexpr int ST_BYTES = 8;
constexpr int VERTEX_BYTES = 8;

// A skeletal frame is this fixed part followed by one bone record per bone, so its full size
// depends on the file's bone count.
constexpr int SKELETAL_FRAME_BYTES = 40;
constexpr int BONE_BYTES = 48;
constexpr int LOD_BYTES = 12;
constexpr int SKELETAL_SURFACE_BYTES = 168;
constexpr int SKELETAL_VERTEX_BYTES = 24;
constexpr int WEIGHT_BYTES = 20;

// The bytes being checked: [0, end) of the file, and where the first fault was found.
struct checker_t {
  const uint8_t* file;
  // Starts as the file's length and is lowered by CheckLength; the nested checker of a mesh
  // surface ends at that surface instead.
  int64_t end;
  // The caller's buffer, written only on failure.
  char* why;
  int whySize;

  // Returns false so that a check can report and leave in one statement.
  bool Fail(const char* what, int64_t value) {
    snprintf(why, static_cast<size_t>(whySize), "%s (%lld)", what, static_cast<long long>(value));
    return false;
  }
  // count records of `bytes` each at `at`, inside [low, end), at a 4-byte boundary.
  bool Region(const char* what, int64_t at, int64_t count, int64_t bytes, int64_t low = 0) {
    // A negative count would pass the room test below, so it is refused here.
    if (count < 0) {
      return Fail(what, count);
    }
    // Dividing the room left avoids multiplying by the count. With end 1000, offset 900 and
    // 56-byte records, 100 / 56 = 1, so a count of 2 fails. The earlier tests keep end - at from
    // being negative, and a count of 0 may sit right at the end.
    if (at < low || at % 4 != 0 || at > end || count > (end - at) / bytes) {
      return Fail(what, at);
    }
    return true;
  }
  int32_t At(int64_t at) const { return LE_ReadInt32(file + at); }
};

// Triangles of one surface: `count` records at `at`, each index below `vertexes`.
bool CheckTriangles(checker_t* c, int64_t at, int32_t count, int32_t vertexes) {
  // Three 4-byte indexes per triangle. The caller must have passed the same records through Region
  // already.
  for (int64_t i = 0; i < static_cast<int64_t>(count) * 3; i++) {
    const int32_t index = c->At(at + 4 * i);
    if (index < 0 || index >= vertexes) {
      return c->Fail("triangle index outside its surface", index);
    }
  }
  return true;
}

bool CheckMeshSurface(checker_t* c, int64_t start, int32_t frames) {
  if (!c->Region("surface header", start, 1, SURFACE_BYTES)) {
    return false;
  }
  const int32_t surfaceFrames = c->At(start + 72);
  const int32_t shaders = c->At(start + 76);
  const int32_t vertexes = c->At(start + 80);
  const int32_t triangles = c->At(start + 84);
  const int32_t size = c->At(start + 104);
  // The vertex region below is sized with the model's frame count, so the surface has to agree
  // with it.
  if (surfaceFrames != frames) {
    return c->Fail("surface frame count differs from the model's", surfaceFrames);
  }
  // The multiple of 4 keeps the next surface, which starts at this one's end, on a 4-byte
  // boundary.
  if (size < SURFACE_BYTES || size > c->end - start || size % 4 != 0) {
    return c->Fail("surface size", size);
  }
  // The surface's parts lie inside the surface itself.
  checker_t inside{c->file, start + size, c->why, c->whySize};
  // Offsets count from the surface's start, and passing start as the lower limit refuses negative
  // ones. Each frame has its own vertexes: 100 vertexes in 10 frames need 1000 records, or 8000
  // bytes.
  if (!inside.Region("surface triangles", start + c->At(start + 88), triangles, TRIANGLE_BYTES, start) ||
      !inside.Region("surface shaders", start + c->At(start + 92), shaders, SHADER_BYTES, start) ||
      !inside.Region("surface texture coordinates", start + c->At(start + 96), vertexes, ST_BYTES, start) ||
      !inside.Region("surface vertexes", start + c->At(start + 100), static_cast<int64_t>(vertexes) * frames,
                     VERTEX_BYTES, start)) {
    return false;
  }
  return CheckTriangles(c, start + c->At(start + 88), triangles, vertexes);
}

bool CheckLength(checker_t* c, int64_t length, int headerBytes) {
  if (length < headerBytes) {
    return c->Fail("file shorter than its header", length);
  }
  // In both formats the end offset is the last field of the header.
  const int32_t end = c->At(headerBytes - 4);
  if (end < headerBytes || end > length) {
    return c->Fail("end offset outside the file", end);
  }
  // Bytes after the declared end no longer count as part of the file.
  c->end = end;
  return true;
}

bool CheckSkeletalSurface(checker_t* c, int64_t start, int32_t bones) {
  if (!c->Region("skeletal surface header", start, 1, SKELETAL_SURFACE_BYTES)) {
    return false;
  }
  // The stored offset must be the exact negative of the surface's position: a surface at 500 has
  // to hold -500.
  if (start + c->At(start + 136) != 0) {
    return c->Fail("surface header offset does not lead to the file header", c->At(start + 136));
  }
  const int32_t vertexes = c->At(start + 140);
  if (vertexes < 0) {
    return c->Fail("surface vertex count", vertexes);
  }
  // Vertexes vary in length, so they can't be checked as one block. The fixed 24 bytes are proven
  // first, because they hold the weight count that sizes the rest; a vertex with 3 weights takes
  // 24 + 60 = 84 bytes.
  int64_t at = start + c->At(start + 144);
  for (int32_t v = 0; v < vertexes; v++) {
    if (!c->Region("skeletal vertex", at, 1, SKELETAL_VERTEX_BYTES)) {
      return false;
    }
    const int32_t weights = c->At(at + 20);
    if (!c->Region("vertex weights", at + SKELETAL_VERTEX_BYTES, weights, WEIGHT_BYTES)) {
      return false;
    }
    for (int32_t w = 0; w < weights; w++) {
      const int32_t bone = c->At(at + SKELETAL_VERTEX_BYTES + static_cast<int64_t>(w) * WEIGHT_BYTES);
      if (bone < 0 || bone >= bones) {
        return c->Fail("weight names a bone outside the model", bone);
      }
    }
    at += SKELETAL_VERTEX_BYTES + static_cast<int64_t>(weights) * WEIGHT_BYTES;
  }
  const int32_t triangles = c->At(start + 148);
  const int64_t triangleAt = start + c->At(start + 152);
  // The order matters: the indexes are read only once their region has passed.
  return c->Region("skeletal triangles", triangleAt, triangles, TRIANGLE_BYTES) &&
         CheckTriangles(c, triangleAt, triangles, vertexes);
}

}  // namespace

// The identifier and version are not looked at, so true speaks only for the layout.
bool R_CheckMeshFile(const uint8_t* file, int64_t length, char* why, int whySize) {
  checker_t c{file, length, why, whySize};
  if (!CheckLength(&c, length, MESH_HEADER_BYTES)) {
    return false;
  }
  const int32_t frames = c.At(76);
  const int32_t tags = c.At(80);
  const int32_t surfaces = c.At(84);
  // Tested by itself because with 0 frames the product below is 0 and would hide a negative tag
  // count.
  if (tags < 0) {
    return c.Fail("tag count", tags);
  }
  if (!c.Region("frames", c.At(92), frames, FRAME_BYTES) ||
      !c.Region("tags", c.At(96), static_cast<int64_t>(frames) * tags, TAG_BYTES)) {
    return false;
  }
  if (surfaces < 0) {
    return c.Fail("surface count", surfaces);
  }
  int64_t at = c.At(100);
  for (int32_t s = 0; s < surfaces; s++) {
    if (!CheckMeshSurface(&c, at, frames)) {
      return false;
    }
    // The surface check has proven this size to be at least 108, so the walk moves forward each
    // time.
    at += c.At(at + 104);
  }
  return true;
}

bool R_CheckSkeletalFile(const uint8_t* file, int64_t length, char* why, int whySize) {
  checker_t c{file, length, why, whySize};
  if (!CheckLength(&c, length, SKELETAL_HEADER_BYTES)) {
    return false;
  }
  const int32_t frames = c.At(72);
  const int32_t bones = c.At(76);
  // Must come before the frame check, where a negative bone count could make the record size zero
  // or negative. With 2 bones a frame takes 40 + 96 = 136 bytes.
  if (bones < 0 || bones > SKELETAL_MAX_BONES) {
    return c.Fail("bone count", bones);
  }
  if (!c.Region("skeletal frames", c.At(84), frames, SKELETAL_FRAME_BYTES + static_cast<int64_t>(bones) * BONE_BYTES)) {
    return false;
  }
  const int32_t lods = c.At(88);
  if (lods < 0) {
    return c.Fail("level-of-detail count", lods);
  }
  int64_t lod = c.At(92);
  for (int32_t l = 0; l < lods; l++) {
    if (!c.Region("level of detail", lod, 1, LOD_BYTES)) {
      return false;
    }
    const int32_t surfaces = c.At(lod);
    if (surfaces < 0) {
      return c.Fail("surface count", surfaces);
    }
    // Surface offsets count from the level's own start, not from the file's.
    int64_t surface = lod + c.At(lod + 4);
    for (int32_t s = 0; s < surfaces; s++) {
      if (!CheckSkeletalSurface(&c, surface, bones)) {
        return false;
      }
      // Each record must lead past itself to the next, or a count would walk one record
      // over and over.
      const int32_t next = c.At(surface + 164);
      // The last surface's offset is not tested, since nothing follows it.
      if (s + 1 < surfaces && next < SKELETAL_SURFACE_BYTES) {
        return c.Fail("next surface offset", next);
      }
      surface += next;
    }
    const int32_t next = c.At(lod + 8);
    if (l + 1 < lods && next < LOD_BYTES) {
      return c.Fail("next level offset", next);
    }
    lod += next;
  }
  return true;
}
