// The world loader's drawable lumps: fog volumes from their brushes' axial sides, the
// surfaces of every kind (planar faces, curved patches made into grids, triangle soups,
// flares) with every vertex, index, shader, lightmap and fog number checked against the
// lumps they point into, and the leaf-surface list.
#include <cstddef>
#include <cstring>
#include <vector>

#include "renderer/r_bsp_local.h"

int32_t skipSurfaceRecord = STYPE_SKIP;

namespace {

int32_t ReadInt(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

void ReadVector(const uint8_t* p, vec3f_t out) { memcpy(out, p, 12); }

// A surface record as the file lays it out.
struct filesurface_t {
  int32_t shader, fog, kind, firstVertex, vertexCount, firstIndex, indexCount, lightmap;
  vec3f_t lightmapOrigin;
  vec3f_t lightmapVectors[3];
  int32_t patchWidth, patchHeight;
};

filesurface_t ReadSurface(const uint8_t* p) {
  filesurface_t s{};
  s.shader = ReadInt(p);
  s.fog = ReadInt(p + 4);
  s.kind = ReadInt(p + 8);
  s.firstVertex = ReadInt(p + 12);
  s.vertexCount = ReadInt(p + 16);
  s.firstIndex = ReadInt(p + 20);
  s.indexCount = ReadInt(p + 24);
  s.lightmap = ReadInt(p + 28);
  ReadVector(p + 48, s.lightmapOrigin);
  for (int k = 0; k < 3; k++) {
    ReadVector(p + 60 + 12 * k, s.lightmapVectors[k]);
  }
  s.patchWidth = ReadInt(p + 96);
  s.patchHeight = ReadInt(p + 100);
  return s;
}

// The shifted colour of each colour met in the load under way, by a hash of its bytes: a
// level's vertexes share a few colours, and shifting one may take three divisions.
struct colormemo_t {
  uint64_t key[256];  // the colour's bytes with bit 32 set; 0 for an empty slot
  uint32_t shifted[256];
};

struct surfaceload_t {
  bspload_t* load;
  int vertexCount;
  int indexCount;
  int fileFogCount;
  int colorShift;
  colormemo_t* colors;
};

// Shifts a colour not in the table and keeps it in its slot.
__attribute__((noinline)) uint32_t ShiftColorIntoSlot(const surfaceload_t& s, const uint8_t* bytes, uint32_t slot,
                                                      uint64_t key) {
  uint8_t out[4];
  R_ShiftLightingColorBy(s.colorShift, bytes, out);
  s.colors->key[slot] = key;
  memcpy(&s.colors->shifted[slot], out, 4);
  return s.colors->shifted[slot];
}

// A vertex colour (its four bytes as they lie in memory) shifted by the load's shift.
inline uint32_t ShiftedColor(const surfaceload_t& s, const uint8_t* bytes) {
  uint32_t color;
  memcpy(&color, bytes, 4);
  if (s.colorShift == 0) {
    return color;
  }
  const uint32_t slot = (color * 2654435761u) >> 24;
  const uint64_t key = color | (uint64_t{1} << 32);
  return s.colors->key[slot] == key ? s.colors->shifted[slot] : ShiftColorIntoSlot(s, bytes, slot, key);
}

void ReadVertex(const surfaceload_t& s, const uint8_t* p, drawvertex_t* v) {
  memcpy(v, p, VERTEX_RECORD_BYTES);
  const uint32_t color = ShiftedColor(s, v->color);
  memcpy(v->color, &color, 4);
}

const uint8_t* VertexRecord(const surfaceload_t& s, int i) {
  return s.load->lumps[LUMP_DRAWVERTS].data + static_cast<size_t>(i) * VERTEX_RECORD_BYTES;
}

int32_t IndexRecord(const surfaceload_t& s, int i) {
  return ReadInt(s.load->lumps[LUMP_DRAWINDEXES].data + static_cast<size_t>(i) * 4);
}

// The ranges every kind shares: vertexes, indexes, fog and lightmap numbers.
void CheckRanges(const surfaceload_t& s, const filesurface_t& f, int number) {
  if (!R_RangeInside(f.firstVertex, f.vertexCount, s.vertexCount)) {
    R_Error(ERRC_DROP, "LoadMap: surface %d has vertexes outside the vertex lump", number);
  }
  if (f.kind != 2 && f.kind != 4 && !R_RangeInside(f.firstIndex, f.indexCount, s.indexCount)) {
    R_Error(ERRC_DROP, "LoadMap: surface %d has indexes outside the index lump", number);
  }
  if (f.fog < -1 || f.fog >= s.fileFogCount) {
    R_Error(ERRC_DROP, "LoadMap: surface %d has bad fog number %d", number, f.fog);
  }
  if ((f.kind == 1 || f.kind == 2) && (f.lightmap < LMKIND_2D || f.lightmap >= rworld.lightmapCount)) {
    R_Error(ERRC_DROP, "LoadMap: surface %d has bad lightmap number %d", number, f.lightmap);
  }
}

// The shader last found for each shader number and lightmap number of the load under way:
// a level's thousands of surfaces name a few shaders, and a lookup makes and hashes a name.
struct shadermemo_t {
  int32_t lightmapNumber;
  bool known;
  shaderrec_t* shader;
};
std::vector<shadermemo_t> shaderMemo;

shaderrec_t* SurfaceShader(int shaderNumber, int lightmapNumber) {
  shadermemo_t* memo = shaderNumber >= 0 && static_cast<size_t>(shaderNumber) < shaderMemo.size()
                           ? &shaderMemo[static_cast<size_t>(shaderNumber)]
                           : nullptr;
  if (memo && memo->known && memo->lightmapNumber == lightmapNumber) {
    return memo->shader;
  }
  shaderrec_t* shader = ShaderForShaderNum(shaderNumber, lightmapNumber);
  if (r_singleShader->valueInt && !shader->isSky) {
    shader = rsh.defaultShader;
  }
  if (memo) {
    *memo = {lightmapNumber, true, shader};
  }
  return shader;
}

void LoadFace(const surfaceload_t& s, const filesurface_t& f, int number, worldsurface_t* out) {
  int points = f.vertexCount;
  out->shader = SurfaceShader(f.shader, f.lightmap);
  if (points > MAX_FACE_POINTS) {
    ri.printMessage(RPRINT_WARNING, "WARNING: MAX_FACE_POINTS exceeded: %i\n", points);
    points = MAX_FACE_POINTS;
    out->shader = rsh.defaultShader;
  }
  // Indexes must name kept points; the triangles of a face cut to its first points that
  // reach past them are left out. An uncut face keeps every whole triangle, its indexes
  // checked as they are copied.
  const bool cut = points < f.vertexCount;
  int kept = cut ? 0 : f.indexCount / 3 * 3;
  for (int i = 0; cut && i + 2 < f.indexCount; i += 3) {
    bool inside = true;
    for (int k = 0; k < 3; k++) {
      const int32_t index = IndexRecord(s, f.firstIndex + i + k);
      if (index < 0 || index >= f.vertexCount) {
        R_Error(ERRC_DROP, "LoadMap: face %d has index %d past its %d points", number, index, f.vertexCount);
      }
      inside = inside && index < points;
    }
    kept += inside ? 3 : 0;
  }
  const size_t headerBytes = offsetof(facesurface_t, points);
  const size_t pointBytes = static_cast<size_t>(points) * FACE_POINT_FLOATS * sizeof(float);
  facesurface_t* face = static_cast<facesurface_t*>(R_LevelBlock(headerBytes + pointBytes + kept * sizeof(int32_t)));
  face->surfaceType = STYPE_FACE;
  face->pointCount = points;
  face->indexCount = kept;
  face->indexListOffset = static_cast<int32_t>(headerBytes + pointBytes);
  // A point is the record's position and both coordinate sets as they lie in the file,
  // then its colour shifted; the record's normal is not kept.
  static_assert(offsetof(drawvertex_t, lightmapST) + sizeof(float[2]) == 7 * sizeof(float), "seven floats first");
  for (int i = 0; i < points; i++) {
    const uint8_t* record = VertexRecord(s, f.firstVertex + i);
    float* p = const_cast<float*>(FacePoint(face, i));
    memcpy(p, record, 7 * sizeof(float));
    const uint32_t color = ShiftedColor(s, record + offsetof(drawvertex_t, color));
    memcpy(&p[7], &color, 4);
  }
  int32_t* indexes = const_cast<int32_t*>(FaceIndexes(face));
  if (!cut) {
    for (int i = 0; i < kept; i++) {
      const int32_t index = IndexRecord(s, f.firstIndex + i);
      if (index < 0 || index >= f.vertexCount) {
        R_Error(ERRC_DROP, "LoadMap: face %d has index %d past its %d points", number, index, f.vertexCount);
      }
      indexes[i] = index;
    }
  }
  for (int i = 0, n = 0; cut && i + 2 < f.indexCount; i += 3) {
    int32_t tri[3];
    for (int k = 0; k < 3; k++) {
      tri[k] = IndexRecord(s, f.firstIndex + i + k);
    }
    if (tri[0] < points && tri[1] < points && tri[2] < points) {
      memcpy(&indexes[n], tri, sizeof(tri));
      n += 3;
    }
  }
  Math_CopyVector(f.lightmapVectors[2], face->plane.normal);
  const float* first = FacePoint(face, 0);
  face->plane.dist = points > 0 ? Math_DotVectors(first, face->plane.normal) : 0.0f;
  R_SetPlaneKind(&face->plane);
  out->data = &face->surfaceType;
  // The walk of a view culls from the surface list alone: the type, and a face's plane.
  Math_CopyVector(face->plane.normal, out->cullNormal);
  out->cullDist = face->plane.dist;
}

void LoadPatch(const surfaceload_t& s, const filesurface_t& f, int number, worldsurface_t* out) {
  out->shader = SurfaceShader(f.shader, f.lightmap);
  const uint8_t* record = s.load->world->shaderRecords + static_cast<size_t>(f.shader) * SHADER_RECORD_BYTES;
  if (ReadInt(record + 64) & SURFFLAG_NODRAW) {
    out->data = &skipSurfaceRecord;
    return;
  }
  const int64_t width = f.patchWidth;
  const int64_t height = f.patchHeight;
  if (width < 1 || height < 1 || width > MAX_GRID_SIZE || height > MAX_GRID_SIZE ||
      width * height > MAX_PATCH_POINTS) {
    R_Error(ERRC_DROP, "LoadMap: patch %d of %d x %d points is past 65 a side or 1024 in all", number,
            f.patchWidth, f.patchHeight);
  }
  if (width * height != f.vertexCount) {
    R_Error(ERRC_DROP, "LoadMap: patch %d of %d x %d has %d vertexes", number, f.patchWidth, f.patchHeight,
            f.vertexCount);
  }
  static drawvertex_t points[MAX_PATCH_POINTS];
  for (int i = 0; i < f.vertexCount; i++) {
    ReadVertex(s, VertexRecord(s, f.firstVertex + i), &points[i]);
  }
  // Its normals come once stitching is done (grids that grow would need them again).
  gridmesh_t* grid = R_BuildPatchGrid(f.patchWidth, f.patchHeight, points, false);
  out->data = &grid->surfaceType;
  for (int k = 0; k < 3; k++) {
    grid->lodCenter[k] = (f.lightmapVectors[0][k] + f.lightmapVectors[1][k]) * 0.5f;
  }
  vec3f_t toCorner;
  Math_SubtractVectors(f.lightmapVectors[0], grid->lodCenter, toCorner);
  grid->lodExtent = Math_VectorMagnitude(toCorner);
}

void LoadSoup(const surfaceload_t& s, const filesurface_t& f, worldsurface_t* out) {
  out->shader = SurfaceShader(f.shader, LMKIND_VERTEX);
  const size_t bytes = sizeof(trisurface_t) + static_cast<size_t>(f.vertexCount) * sizeof(drawvertex_t) +
                       static_cast<size_t>(f.indexCount) * sizeof(int32_t);
  trisurface_t* soup = static_cast<trisurface_t*>(R_LevelBlock(bytes));
  soup->surfaceType = STYPE_TRIANGLES;
  soup->vertexCount = f.vertexCount;
  soup->indexCount = f.indexCount;
  soup->vertexes = reinterpret_cast<drawvertex_t*>(soup + 1);
  soup->indexes = reinterpret_cast<int32_t*>(soup->vertexes + f.vertexCount);
  Math_ResetBounds(soup->bounds[0], soup->bounds[1]);
  for (int i = 0; i < f.vertexCount; i++) {
    ReadVertex(s, VertexRecord(s, f.firstVertex + i), &soup->vertexes[i]);
    Math_ExtendBounds(soup->vertexes[i].xyz, soup->bounds[0], soup->bounds[1]);
  }
  for (int i = 0; i < f.indexCount; i++) {
    const int32_t index = IndexRecord(s, f.firstIndex + i);
    if (index < 0 || index >= f.vertexCount) {
      R_Error(ERRC_DROP, "Bad index in triangle surface");
    }
    soup->indexes[i] = index;
  }
  out->data = &soup->surfaceType;
}

void LoadFlare(const filesurface_t& f, worldsurface_t* out) {
  out->shader = SurfaceShader(f.shader, LMKIND_VERTEX);
  flaresurface_t* flare = static_cast<flaresurface_t*>(R_LevelBlock(sizeof(flaresurface_t)));
  flare->surfaceType = STYPE_FLARE;
  Math_CopyVector(f.lightmapOrigin, flare->origin);
  Math_CopyVector(f.lightmapVectors[0], flare->color);
  Math_CopyVector(f.lightmapVectors[2], flare->normal);
  out->data = &flare->surfaceType;
}

}  // namespace

void R_LoadFogs(bspload_t* load) {
  bspworld_t* w = load->world;
  const int count = R_LumpRecords(*load, LUMP_FOGS, FOG_RECORD_BYTES);
  // The sort key keeps the fog number in 5 bits, no fog included.
  if (count > MAX_WORLD_FOGS) {
    R_Error(ERRC_DROP, "LoadMap: %s has %d fogs, more than %d", w->name, count, MAX_WORLD_FOGS);
  }
  w->fogCount = count + 1;
  w->fogs = static_cast<fogvolume_t*>(R_LevelBlock(static_cast<size_t>(w->fogCount) * sizeof(fogvolume_t)));
  if (count == 0) {
    return;
  }
  const int brushes = R_LumpRecords(*load, LUMP_BRUSHES, BRUSH_RECORD_BYTES);
  const int sides = R_LumpRecords(*load, LUMP_BRUSHSIDES, BRUSHSIDE_RECORD_BYTES);
  const uint8_t* in = load->lumps[LUMP_FOGS].data;
  for (int i = 0; i < count; i++, in += FOG_RECORD_BYTES) {
    fogvolume_t* fog = &w->fogs[i + 1];
    fog->brushNumber = ReadInt(in + 64);
    if (fog->brushNumber < 0 || fog->brushNumber >= brushes) {
      R_Error(ERRC_DROP, "fog brushNumber out of range");
    }
    const uint8_t* brush = load->lumps[LUMP_BRUSHES].data + static_cast<size_t>(fog->brushNumber) * BRUSH_RECORD_BYTES;
    const int32_t firstSide = ReadInt(brush);
    const int32_t sideCount = ReadInt(brush + 4);
    if (sideCount < 6 || !R_RangeInside(firstSide, sideCount, sides)) {
      R_Error(ERRC_DROP, "fog brush sideNumber out of range");
    }
    auto sidePlane = [&](int side) -> const planerec_t& {
      const uint8_t* record = load->lumps[LUMP_BRUSHSIDES].data + static_cast<size_t>(firstSide + side) * 8;
      const int32_t plane = ReadInt(record);
      if (plane < 0 || plane >= w->planeCount) {
        R_Error(ERRC_DROP, "LoadMap: fog %d has a side plane out of range", i);
      }
      return w->planes[plane];
    };
    for (int axis = 0; axis < 3; axis++) {
      fog->bounds[0][axis] = -sidePlane(axis * 2).dist;
      fog->bounds[1][axis] = sidePlane(axis * 2 + 1).dist;
    }
    char name[64];
    memcpy(name, in, sizeof(name) - 1);
    name[sizeof(name) - 1] = '\0';
    shaderrec_t* shader = R_FindOrCreateShader(name, LMKIND_NONE, 1);
    fog->color[0] = shader->fogParms.color[0];
    fog->color[1] = shader->fogParms.color[1];
    fog->color[2] = shader->fogParms.color[2];
    fog->opaqueDepth = shader->fogParms.opaqueDepth;
    const float scale = rimg.identityLightScale;
    fog->colorPacked = Math_PackColor4(fog->color[0] * scale, fog->color[1] * scale, fog->color[2] * scale, 1.0f);
    fog->depthScale = 1.0f / (8.0f * (fog->opaqueDepth > 1.0f ? fog->opaqueDepth : 1.0f));
    const int32_t visible = ReadInt(in + 68);
    if (visible == -1) {
      fog->hasVisibleSide = 0;
      continue;
    }
    if (visible < 0 || visible >= sideCount) {
      R_Error(ERRC_DROP, "LoadMap: fog %d has visible side %d of %d", i, visible, sideCount);
    }
    const planerec_t& plane = sidePlane(visible);
    fog->hasVisibleSide = 1;
    for (int k = 0; k < 3; k++) {
      fog->visiblePlane[k] = -plane.normal[k];
    }
    fog->visiblePlane[3] = -plane.dist;
  }
}

void R_LoadSurfaces(bspload_t* load) {
  bspworld_t* w = load->world;
  static colormemo_t colors;
  memset(&colors, 0, sizeof(colors));
  surfaceload_t s{load, 0, 0, w->fogCount - 1, R_LightingColorShift(), &colors};
  const int count = R_LumpRecords(*load, LUMP_SURFACES, SURFACE_RECORD_BYTES);
  s.vertexCount = R_LumpRecords(*load, LUMP_DRAWVERTS, VERTEX_RECORD_BYTES);
  s.indexCount = R_LumpRecords(*load, LUMP_DRAWINDEXES, 4);
  w->surfaceCount = count;
  w->surfaces = static_cast<worldsurface_t*>(R_LevelBlock(static_cast<size_t>(count) * sizeof(worldsurface_t)));
  shaderMemo.assign(static_cast<size_t>(w->shaderRecordCount > 0 ? w->shaderRecordCount : 0), shadermemo_t{});
  int faces = 0;
  int meshes = 0;
  int soups = 0;
  int flares = 0;
  std::vector<int> grids;  // the surfaces made grids, for the passes over them all
  const uint8_t* in = load->lumps[LUMP_SURFACES].data;
  for (int i = 0; i < count; i++, in += SURFACE_RECORD_BYTES) {
    const filesurface_t f = ReadSurface(in);
    worldsurface_t* out = &w->surfaces[i];
    if (f.kind < 1 || f.kind > 4) {
      R_Error(ERRC_DROP, "Bad surfaceType");
    }
    CheckRanges(s, f, i);
    out->fogNumber = f.fog + 1;
    switch (f.kind) {
      case 1:
        LoadFace(s, f, i, out);
        faces++;
        break;
      case 2:
        LoadPatch(s, f, i, out);
        meshes++;
        break;
      case 3:
        LoadSoup(s, f, out);
        soups++;
        break;
      default:
        LoadFlare(f, out);
        flares++;
        break;
    }
    // A surface keeps its type through stitching and the move of grids to the hunk.
    out->surfaceType = *out->data;
    if (out->surfaceType == STYPE_GRID) {
      grids.push_back(i);
    }
  }
  R_FinishPatchGrids(w, grids);
  ri.printMessage(RPRINT_ALL, "...loaded %d faces, %i meshes, %i trisurfs, %i flares\n", faces, meshes, soups,
                  flares);
}

void R_LoadLeafSurfaces(bspload_t* load) {
  bspworld_t* w = load->world;
  const int count = R_LumpRecords(*load, LUMP_LEAFSURFACES, 4);
  w->leafSurfaceCount = count;
  w->leafSurfaces = static_cast<worldsurface_t**>(R_LevelBlock(static_cast<size_t>(count) * sizeof(worldsurface_t*)));
  for (int i = 0; i < count; i++) {
    const int32_t surface = ReadInt(load->lumps[LUMP_LEAFSURFACES].data + static_cast<size_t>(i) * 4);
    if (surface < 0 || surface >= w->surfaceCount) {
      R_Error(ERRC_DROP, "LoadMap: leaf surface %d names surface %d of %d", i, surface, w->surfaceCount);
    }
    w->leafSurfaces[i] = &w->surfaces[surface];
  }
}
