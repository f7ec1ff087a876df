// Model files made ready for drawing. Every copy handled here has passed the file checks,
// so records are read in place: offsets are inside the kept bytes and aligned.
#include "renderer/r_model_load.h"

#include <cmath>
#include <cstring>

#include "common/lib/endian.h"
#include "common/lib/mathlib.h"
#include "common/lib/text.h"
#include "renderer/r_local.h"
#include "renderer/r_model_check.h"

namespace {

// Record sizes follow from their fields: a frame is six bounds floats, an origin, a radius and a
// 16-byte name (24 + 12 + 4 + 16); a tag is a 64-byte name and 12 floats; a shader is a name and
// its number.
constexpr int MESH_FRAME_BYTES = 56;
constexpr int MESH_TAG_BYTES = 112;
constexpr int MESH_SHADER_BYTES = 68;
constexpr int NAME_CHARS = 64;

int32_t Int(const uint8_t* p) { return LE_ReadInt32(p); }
void PutInt(uint8_t* p, int32_t v) { LE_Write32(p, static_cast<uint32_t>(v)); }

// A text field of the file as a C string that ends inside the field.
char* Field(uint8_t* p, int size) {
  // Writes into the buffer, so it needs the kept copy and not the file. A name that fills all 64
  // bytes loses its last character.
  p[size - 1] = 0;
  return reinterpret_cast<char*>(p);
}

void CheckSurfaceLimits(const char* name, int32_t vertexes, int32_t triangles) {
  if (vertexes > SHADER_MAX_VERTEXES) {
    R_Error(ERRC_DROP, "R_LoadMD3: %s has more than %i verts on a surface (%i)", name, SHADER_MAX_VERTEXES, vertexes);
  }
  // Widened before the multiplication, because a large triangle count times 3 would overflow 32
  // bits and could slip under the limit.
  if (static_cast<int64_t>(triangles) * 3 > SHADER_MAX_INDEXES) {
    R_Error(ERRC_DROP, "R_LoadMD3: %s has more than %i triangles on a surface (%i)", name, SHADER_MAX_INDEXES / 3,
            triangles);
  }
}

// The shader's handle number, or 0 for a shader that stands in for a missing one.
int32_t ShaderNumber(const char* name) {
  const shaderrec_t* shader = R_FindOrCreateShader(name, LMKIND_NONE, 1);
  return shader->isDefaulted ? 0 : shader->index;
}

// Tests the version first and runs the full check only on a match. `endField` is the byte position
// of the header's end offset, the last word of either header.
int32_t KeptBytes(const uint8_t* file, int64_t length, const char* name, const char* loader, int32_t version,
                  bool (*check)(const uint8_t*, int64_t, char*, int), int endField) {
  // A file too short to hold a version reads as -1 and is refused as a wrong version.
  const int32_t given = length >= 8 ? Int(file + 4) : -1;
  if (given != version) {
    ri.printMessage(RPRINT_WARNING, "%s: %s has wrong version (%i should be %i)\n", loader, name, given, version);
    return 0;
  }
  char why[128];
  if (!check(file, length, why, sizeof(why))) {
    ri.printMessage(RPRINT_WARNING, "%s: %s is damaged: %s\n", loader, name, why);
    return 0;
  }
  // Read only after the check has passed, since that is what proves the header is present and its
  // end offset usable.
  return Int(file + endField);
}

// The bone blend buffer of skeletal surfaces.
float blendedBones[SKELETAL_MAX_BONES][12];

// Needs at least one frame: with `frames` 0, frame 0 would give -1.
int ClampFrame(int frame, int frames) { return frame < 0 ? 0 : frame >= frames ? frames - 1 : frame; }

}  // namespace

int32_t R_MeshKeptBytes(const uint8_t* file, int64_t length, const char* name) {
  return KeptBytes(file, length, name, "R_LoadMD3", MESH_FILE_VERSION, R_CheckMeshFile, MESH_HEADER_BYTES - 4);
}

int32_t R_SkeletalKeptBytes(const uint8_t* file, int64_t length, const char* name) {
  return KeptBytes(file, length, name, "R_LoadMD4", SKELETAL_FILE_VERSION, R_CheckSkeletalFile, SKELETAL_HEADER_BYTES - 4);
}

bool R_PrepareMesh(uint8_t* copy, const char* name) {
  const int32_t frames = Int(copy + 76);
  if (frames < 1) {
    ri.printMessage(RPRINT_WARNING, "R_LoadMD3: %s has no frames\n", name);
    return false;
  }
  Field(copy + 8, NAME_CHARS);
  for (int32_t f = 0; f < frames; f++) {
    Field(copy + Int(copy + 92) + f * MESH_FRAME_BYTES + 40, 16);
  }
  // Tags are stored for every frame, so 10 frames of 3 tags are 30 records, each with its own name
  // to end.
  const int64_t tags = static_cast<int64_t>(frames) * Int(copy + 80);
  for (int64_t t = 0; t < tags; t++) {
    Field(copy + Int(copy + 96) + t * MESH_TAG_BYTES, NAME_CHARS);
  }
  uint8_t* surface = copy + Int(copy + 100);
  for (int32_t s = 0; s < Int(copy + 84); s++) {
    CheckSurfaceLimits(name, Int(surface + 80), Int(surface + 84));
    // Replaces the identifier word with the surface type; the front end later queues the address
    // of this same word as the draw surface.
    PutInt(surface, STYPE_MD3);
    char* surfaceName = Y_ToLower(Field(surface + 4, NAME_CHARS));
    const size_t n = strlen(surfaceName);
    // Any single character after the underscore counts, not just a digit. The length test keeps at
    // least one character: "h_1" becomes "h", while "_1" stays whole. Skins are matched against
    // this shortened, lower-cased name.
    if (n > 2 && surfaceName[n - 2] == '_') {
      surfaceName[n - 2] = '\0';  // the level's ending: head_1 is head
    }
    uint8_t* shader = surface + Int(surface + 92);
    for (int32_t k = 0; k < Int(surface + 76); k++, shader += MESH_SHADER_BYTES) {
      PutInt(shader + 64, ShaderNumber(Field(shader, NAME_CHARS)));
    }
    // The offset is relative to the current surface, not to the file, so surfaces can only be
    // reached by walking them in order.
    surface += Int(surface + 104);
  }
  return true;
}

bool R_PrepareSkeletal(uint8_t* copy, const char* name) {
  if (Int(copy + 72) <= 0) {
    ri.printMessage(RPRINT_WARNING, "R_LoadMD4: %s has no frames\n", name);
    return false;
  }
  Field(copy + 8, NAME_CHARS);
  uint8_t* lod = copy + Int(copy + 92);
  for (int32_t l = 0; l < Int(copy + 88); l++) {
    // Offsets inside a level count from the level, and those inside a surface from the surface;
    // only the first level's offset counts from the header.
    uint8_t* surface = lod + Int(lod + 4);
    for (int32_t s = 0; s < Int(lod); s++) {
      CheckSurfaceLimits(name, Int(surface + 140), Int(surface + 148));
      PutInt(surface, STYPE_MD4);
      Y_ToLower(Field(surface + 4, NAME_CHARS));
      PutInt(surface + 132, ShaderNumber(Field(surface + 68, NAME_CHARS)));
      surface += Int(surface + 164);
    }
    lod += Int(lod + 8);
  }
  return true;
}

bool R_LerpMeshTag(const uint8_t* mesh, int startFrame, int endFrame, float fraction, const char* tagName,
                   tagorientation_t* out) {
  *out = tagorientation_t{};
  // Set before any early return, so a caller that ignores the result still gets a usable
  // placement.
  out->axis[0][0] = out->axis[1][1] = out->axis[2][2] = 1.0f;
  const int32_t frames = Int(mesh + 76);
  const int32_t tagCount = Int(mesh + 80);
  if (frames < 1 || !tagName) {
    return false;
  }
  const uint8_t* tags = mesh + Int(mesh + 96);
  const uint8_t* found[2] = {nullptr, nullptr};
  const int frame[2] = {ClampFrame(startFrame, frames), ClampFrame(endFrame, frames)};
  for (int which = 0; which < 2; which++) {
    for (int32_t t = 0; t < tagCount; t++) {
      // Tags lie frame by frame, so tag 1 of frame 2 with 3 tags per frame is record 7. Each frame
      // is searched by name, so the order of tags may differ between frames.
      const uint8_t* tag = tags + (static_cast<int64_t>(frame[which]) * tagCount + t) * MESH_TAG_BYTES;
      if (!strncmp(reinterpret_cast<const char*>(tag), tagName, NAME_CHARS)) {
        found[which] = tag;
        break;
      }
    }
    if (!found[which]) {
      return false;
    }
  }
  const float back = 1.0f - fraction;
  float values[2][12];
  // The 12 floats after the name are the origin and then three axis rows, so row 1 starts at float
  // 6.
  memcpy(values[0], found[0] + 64, sizeof(values[0]));
  memcpy(values[1], found[1] + 64, sizeof(values[1]));
  for (int i = 0; i < 3; i++) {
    out->origin[i] = values[0][i] * back + values[1][i] * fraction;
  }
  for (int row = 0; row < 3; row++) {
    for (int i = 0; i < 3; i++) {
      out->axis[row][i] = values[0][3 + 3 * row + i] * back + values[1][3 + 3 * row + i] * fraction;
    }
    // Blending shortens a row: halfway between (1,0,0) and (0,1,0) its length is about 0.71.
    Math_NormalizeVector(out->axis[row]);
  }
  return true;
}

float R_ScreenRadius(float r, const float location[3]) {
  const float* forward = tr.view.orient.axis[0];
  // Distance along the view direction, not straight-line distance, so moving sideways does not
  // change the result.
  const float dist = Math_DotVectors(forward, location) - Math_DotVectors(forward, tr.view.orient.origin);
  if (dist <= 0) {
    return 0;
  }
  const float* m = tr.view.projection;
  // Projects the point (0, |r|, -dist, 1) and keeps only y and w. With m[5] = 1, m[11] = -1 and
  // the other terms 0, radius 10 at distance 100 gives 10 / 100 = 0.1.
  const float y = std::fabs(r) * m[5] - dist * m[9] + m[13];
  const float w = std::fabs(r) * m[7] - dist * m[11] + m[15];
  const float projected = y / w;
  return projected > 1 ? 1 : projected;
}

int R_ChooseMeshLod(const uint8_t* level0, int lodCount, int frame, const float origin[3]) {
  if (lodCount < 2) {
    return 0;
  }
  float bounds[6];
  memcpy(bounds, level0 + Int(level0 + 92) + ClampFrame(frame, Int(level0 + 76)) * MESH_FRAME_BYTES, sizeof(bounds));
  const float projected = R_ScreenRadius(Math_BoundsRadius(bounds, bounds + 3), origin);
  const float scale = r_lodscale->valueFloat < 20 ? r_lodscale->valueFloat : 20;
  // A size of 0, as for an origin behind the view, picks level 0. Otherwise smaller means coarser:
  // size 0.12, scale 5 and 3 levels give 0.4 * 3 = 1.2, so level 1.
  const float detail = projected != 0 ? 1 - projected * scale : 0;
  // Nearest, ties to even.
  int lod = static_cast<int>(std::nearbyint(detail * static_cast<float>(lodCount)));
  // Held in range before the bias is added, so that the bias counts from a real level. A near
  // model may compute -12; without this step a bias of 1 would have no effect on it.
  lod = lod < 0 ? 0 : lod >= lodCount ? lodCount - 1 : lod;
  lod += r_lodbias->valueInt;
  return lod < 0 ? 0 : lod >= lodCount ? lodCount - 1 : lod;
}

void RB_SurfaceSkeletal(int32_t* surfaceWords) {
  const uint8_t* surface = reinterpret_cast<const uint8_t*>(surfaceWords);
  // The back end receives only the surface, so the file header is found through the surface's back
  // offset.
  const uint8_t* header = surface + Int(surface + 136);
  const sceneentity_t& entity = backEnd.currentEntity->entity;
  const int32_t frames = Int(header + 72);
  const int32_t bones = Int(header + 76);
  // Frames outside the model are held at its ends, as for vertex-animated models.
  const int newFrame = ClampFrame(entity.frame, frames);
  const int oldFrame = ClampFrame(entity.prevFrame, frames);
  // Compared after clamping: frames 12 and 15 of a 10-frame model are both 9, and the blend is
  // skipped.
  const float backWeight = newFrame == oldFrame ? 0.0f : entity.prevFrameWeight;
  const float frontWeight = 1.0f - backWeight;
  // A frame is 40 bytes followed by 12 floats per bone, so 2 bones make 136 bytes.
  const int64_t frameBytes = 40 + 48 * static_cast<int64_t>(bones);
  const float* newBones = reinterpret_cast<const float*>(header + Int(header + 84) + newFrame * frameBytes + 40);
  const float* oldBones = reinterpret_cast<const float*>(header + Int(header + 84) + oldFrame * frameBytes + 40);

  const int32_t vertexCount = Int(surface + 140);
  const int32_t triangleCount = Int(surface + 148);
  // Must come before the batch totals are read below, because making room may change them.
  RB_CheckOverflow(vertexCount, 3 * triangleCount);

  const int32_t* triangles = reinterpret_cast<const int32_t*>(surface + Int(surface + 152));
  const int32_t base = tess.vertexTotal;
  uint32_t* indexes = tess.indexes + tess.indexTotal;
  for (int32_t i = 0; i < 3 * triangleCount; i++) {
    // The file's indexes count from the surface's first vertex and are shifted to where its
    // vertexes land in the batch.
    indexes[i] = static_cast<uint32_t>(base + triangles[i]);
  }
  tess.indexTotal += 3 * triangleCount;

  const float* matrices = newBones;
  if (backWeight != 0.0f) {
    for (int32_t b = 0; b < bones; b++) {
      for (int k = 0; k < 12; k++) {
        // Fits because the file check caps the bone count at the buffer's size. The buffer is
        // shared and holds only the current surface's blend.
        blendedBones[b][k] = frontWeight * newBones[12 * b + k] + backWeight * oldBones[12 * b + k];
      }
    }
    matrices = blendedBones[0];
  }

  const uint8_t* vertex = surface + Int(surface + 144);
  for (int32_t v = 0; v < vertexCount; v++) {
    const float* normal = reinterpret_cast<const float*>(vertex);
    // Vertexes vary in size: 24 bytes (normal, texture coordinates, weight count) plus 20 per
    // weight, so one with 3 weights takes 84.
    const int32_t weightCount = Int(vertex + 20);
    float position[3] = {0, 0, 0};
    float turned[3] = {0, 0, 0};
    const uint8_t* weight = vertex + 24;
    for (int32_t w = 0; w < weightCount; w++, weight += 20) {
      const float* m = matrices + 12 * Int(weight);
      const float* offset = reinterpret_cast<const float*>(weight + 8);
      const float amount = LE_ReadFloat(weight + 4);
      for (int r = 0; r < 3; r++) {
        const float* row = m + 4 * r;
        // Each bone moves its own offset, and the results add up by weight. The weights are not
        // rescaled here, so a sum other than 1 scales the position.
        position[r] += amount * (row[0] * offset[0] + row[1] * offset[1] + row[2] * offset[2] + row[3]);
        // The normal takes the rotation part only; adding row[3] would shift a direction.
        turned[r] += amount * (row[0] * normal[0] + row[1] * normal[1] + row[2] * normal[2]);
      }
    }
    float* xyz = tess.xyz[base + v];
    float* n = tess.normal[base + v];
    for (int r = 0; r < 3; r++) {
      xyz[r] = position[r];
      n[r] = turned[r];
    }
    memcpy(tess.texCoords[base + v][0], vertex + 12, 2 * sizeof(float));
    // After the weight loop `weight` points just past the last weight, which is where the next
    // vertex begins.
    vertex = weight;
  }
  tess.vertexTotal += vertexCount;
}
