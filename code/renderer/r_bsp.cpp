// The world loader's frame: RE_LoadWorldMap with its load mark and order of lumps, the lump
// directory checked against the file, level blocks, the entity-token cursor, the shader of a
// surface's numbers, the colour shift of lighting bytes, and the lightmaps and planes.
#include <cmath>
#include <cstring>

#include "common/lib/parse.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_model.h"

// Builds the drawable world from a level file. RE_LoadWorldMap reads the file and
// R_LoadWorldFromMemory checks the header and lump directory, then runs the lump loaders in a
// fixed order, each turning a part of the file into worldData. rworld.current stays null until all
// have succeeded, so other code can use it to tell whether a world is present. A failure leaves by
// exception after clean-up on the way out.
rworldstate_t rworld;
bspworld_t worldData;

namespace {

size_t levelBytes;  // hunk bytes of the load under way

// Copies the bytes because a number in the file need not be aligned for an int. The byte order is
// taken as it stands.
int32_t ReadInt(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// HSV (hue 0..1) to RGB as the lightmap colour codes use it.
void HsvToRgb(float h, float s, float v, float rgb[3]) {
  // Scaling by 5, not 6, keeps hue 1 inside the table: at full saturation hue 0 is red, 0.5 is a
  // green and 1 is magenta, so the scale does not wrap round to red.
  h *= 5;
  const int i = static_cast<int>(std::floor(h));
  const float f = h - static_cast<float>(i);
  const float p = v * (1 - s);
  const float q = v * (1 - s * f);
  const float t = v * (1 - s * (1 - f));
  const float table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  for (int k = 0; k < 3; k++) {
    rgb[k] = i >= 0 && i < 6 ? table[i][k] : 0.0f;
  }
}

// The fog volume of a sort key's fog number, as the shader passes read it.
bool WorldFogVolume(int fogNumber, shaderfog_t* out) {
  // Fog number 0 means no fog, so valid volumes start at 1.
  if (!rworld.current || fogNumber < 1 || fogNumber >= worldData.fogCount) {
    return false;
  }
  const fogvolume_t& fog = worldData.fogs[fogNumber];
  out->colorPacked = fog.colorPacked;
  out->depthScale = fog.depthScale;
  out->hasVisibleSide = fog.hasVisibleSide;
  memcpy(out->visiblePlane, fog.visiblePlane, sizeof(out->visiblePlane));
  return true;
}

}  // namespace

// Gives the number of whole records and refuses a lump with a partial one, so loaders can step
// through it without running past its end.
int R_LumpRecords(const bspload_t& load, int lump, int recordBytes) {
  const int32_t length = load.lumps[lump].length;
  if (length % recordBytes) {
    R_Error(ERRC_DROP, "LoadMap: funny lump size in %s", load.world->name);
  }
  return length / recordBytes;
}

// Blocks come from the low hunk and are not freed one by one; the running sum becomes the world's
// hunkBytes.
void* R_LevelBlock(size_t bytes) {
  levelBytes += bytes;
  return ri.hunkAlloc(bytes, HUNKPREF_LOW);
}

void R_SetPlaneKind(planerec_t* plane) {
  Math_ComputePlaneSignBits(plane);
  // 3 stands for a plane not square to an axis. Only a component of exactly 1 changes it: (0, 0,
  // 1) gives 2, while (0, 0, -1) stays 3.
  plane->axisType = 3;
  for (int axis = 0; axis < 3; axis++) {
    if (plane->normal[axis] == 1.0f) {
      plane->axisType = static_cast<uint8_t>(axis);
    }
  }
}

int R_LightingColorShift() { return r_mapOverBrightBits->valueInt - rimg.overbrightShift; }

void R_ShiftLightingColor(const uint8_t in[4], uint8_t out[4]) { R_ShiftLightingColorBy(R_LightingColorShift(), in, out); }

// Finds the shader for a surface's numbers. It needs the records copied by R_LoadShaders and,
// through the registration, the lightmaps set up before the surfaces load.
shaderrec_t* ShaderForShaderNum(int shaderNumber, int lightmapNumber) {
  if (shaderNumber < 0 || shaderNumber >= worldData.shaderRecordCount) {
    R_Error(ERRC_DROP, "ShaderForShaderNum: bad num %i", shaderNumber);
  }
  if (r_vertexLight->valueInt || glConfig.hardwareKind == 4) {
    lightmapNumber = LMKIND_VERTEX;
  }
  // Tested after vertex lighting, so fullbright wins when both are set.
  if (r_fullbright->valueInt) {
    lightmapNumber = LMKIND_WHITE;
  }
  const char* name = reinterpret_cast<const char*>(worldData.shaderRecords) +
                     static_cast<size_t>(shaderNumber) * SHADER_RECORD_BYTES;
  char held[64];
  memcpy(held, name, sizeof(held) - 1);  // the file's name need not end in a NUL
  held[sizeof(held) - 1] = '\0';
  shaderrec_t* shader = R_FindOrCreateShader(held, lightmapNumber, 1);
  // All names without a usable shader share the one default.
  return shader->isDefaulted ? rsh.defaultShader : shader;
}

void R_LoadShaders(bspload_t* load) {
  const int count = R_LumpRecords(*load, LUMP_SHADERS, SHADER_RECORD_BYTES);
  bspworld_t* w = load->world;
  w->shaderRecordCount = count;
  // A copy is kept because RE_LoadWorldMap frees the file buffer once loading ends.
  w->shaderRecords = static_cast<uint8_t*>(R_LevelBlock(static_cast<size_t>(load->lumps[LUMP_SHADERS].length) + 1));
  memcpy(w->shaderRecords, load->lumps[LUMP_SHADERS].data, static_cast<size_t>(load->lumps[LUMP_SHADERS].length));
}

void R_LoadLightmaps(bspload_t* load) {
  const bsplump_t& lump = load->lumps[LUMP_LIGHTMAPS];
  if (lump.length == 0) {
    return;
  }
  // Runs what is still queued before new textures are created.
  R_FlushCommandList();
  const int inFile = lump.length / LIGHTMAP_RECORD_BYTES;
  int count = inFile == 1 ? 2 : inFile;
  if (count > MAX_LIGHTMAPS) {
    ri.printMessage(RPRINT_WARNING, "WARNING: number of lightmaps > MAX_LIGHTMAPS\n");
    count = MAX_LIGHTMAPS;
  }
  rworld.lightmapCount = count;
  // With vertex lighting the count is kept but no textures are made.
  if (r_vertexLight->valueInt || glConfig.hardwareKind == 4) {
    return;
  }
  // The shaders of the level's surfaces, registered from here on, draw with these.
  rshaderLevel.lightmapCount = count;
  rshaderLevel.lightmaps = rworld.lightmaps;
  static uint8_t rgba[LIGHTMAP_SIZE * LIGHTMAP_SIZE * 4];
  float brightest = 0;
  for (int i = 0; i < count; i++) {
    // A lump of one lightmap counts two; the second, with nothing in the file, is black.
    const uint8_t* texels =
        i < inFile ? lump.data + static_cast<size_t>(i) * LIGHTMAP_RECORD_BYTES : nullptr;
    for (int t = 0; t < LIGHTMAP_SIZE * LIGHTMAP_SIZE; t++) {
      uint8_t in[4] = {0, 0, 0, 255};
      if (texels) {
        memcpy(in, texels + t * 3, 3);
      }
      uint8_t* out = rgba + t * 4;
      if (r_lightmap->valueInt == 2) {
        // The weights add up to 1.078, so pure white gives about 275; the next line holds such
        // values at 1.
        float intensity = 0.33f * in[0] + 0.685f * in[1] + 0.063f * in[2];
        intensity = intensity > 255 ? 1.0f : intensity / 255.0f;
        if (intensity > brightest) {
          brightest = intensity;
        }
        float rgb[3];
        // The brightness becomes the hue, so dark texels show red and the brightest magenta.
        HsvToRgb(intensity, 1.0f, 0.5f, rgb);
        for (int k = 0; k < 3; k++) {
          out[k] = static_cast<uint8_t>(rgb[k] * 255);
        }
        out[3] = 255;
      } else {
        R_ShiftLightingColor(in, out);
        out[3] = 255;
      }
    }
    char name[32];
    snprintf(name, sizeof(name), "*lightmap%d", i);
    // The one static buffer is refilled for each lightmap, so the image has to be created inside
    // the loop.
    rworld.lightmaps[i] = R_CreateImage(name, rgba, LIGHTMAP_SIZE, LIGHTMAP_SIZE, 0, 0, GL_CLAMP);
  }
  if (r_lightmap->valueInt == 2) {
    ri.printMessage(RPRINT_ALL, "Brightest lightmap value: %d\n", static_cast<int>(brightest * 255));
  }
}

void R_LoadPlanes(bspload_t* load) {
  const int count = R_LumpRecords(*load, LUMP_PLANES, PLANE_RECORD_BYTES);
  bspworld_t* w = load->world;
  w->planeCount = count;
  // Room for twice the count is taken, but only the first half is filled here.
  w->planes = static_cast<planerec_t*>(R_LevelBlock(static_cast<size_t>(count) * 2 * sizeof(planerec_t)));
  const uint8_t* in = load->lumps[LUMP_PLANES].data;
  for (int i = 0; i < count; i++, in += PLANE_RECORD_BYTES) {
    planerec_t* plane = &w->planes[i];
    // A record holds three floats of normal followed by the distance, 16 bytes in all.
    memcpy(plane->normal, in, 12);
    memcpy(&plane->dist, in + 12, 4);
    R_SetPlaneKind(plane);
  }
}

// Also clears loadBegun, which is what allows RE_LoadWorldMap to run again.
void R_ResetWorld() {
  rworld = rworldstate_t{};
  rshaderLevel = rshaderlevel_t{};
  worldData = bspworld_t{};
}

// Keeps only the pointer, so the rows must outlive its use. Loading a world does not clear it, but
// R_ResetWorld does, so attach after the reset.
void RE_AttachWorldVis(const uint8_t* rows) { rworld.attachedVis = rows; }

// Hands out the entity text a token at a time from a shared cursor. At the end it returns 0 and
// rewinds, so a later reader starts from the top.
int RE_NextEntityToken(char* buffer, int size) {
  if (!worldData.entityText) {
    if (buffer && size > 0) {
      buffer[0] = '\0';
    }
    return 0;
  }
  const char* token = Com_ReadTokenAnyLine(&worldData.entityCursor);
  if (buffer && size > 0) {
    Y_strncpyz(buffer, token, size);
  }
  if (!worldData.entityCursor || !token[0]) {
    worldData.entityCursor = worldData.entityText;
    return 0;
  }
  return 1;
}

void R_LoadWorldFromMemory(const char* name, const uint8_t* bytes, int length) {
  // Cleared first, so a load that fails midway leaves no half-built world in use.
  rworld.current = nullptr;
  rshaderLevel = rshaderlevel_t{};
  worldData = bspworld_t{};
  Y_strncpyz(worldData.name, name, sizeof(worldData.name));
  // Drops the folder and the extension: "maps/a.bsp" becomes "a".
  const char* base = strrchr(worldData.name, '/');
  Y_strncpyz(worldData.shortName, base ? base + 1 : worldData.name, sizeof(worldData.shortName));
  char* dot = strrchr(worldData.shortName, '.');
  if (dot) {
    *dot = '\0';
  }
  levelBytes = 0;

  // Checked before the header is read, since the reads below would otherwise run past the buffer.
  if (length < BSP_HEADER_BYTES) {
    R_Error(ERRC_DROP, "RE_LoadWorldMap: %s is too short for a level header", name);
  }
  const int32_t version = ReadInt(bytes + 4);
  if (version != BSP_VERSION) {
    R_Error(ERRC_DROP, "RE_LoadWorldMap: %s has wrong version number (%i should be %i)", name, version,
            BSP_VERSION);
  }
  bspload_t load{};
  load.world = &worldData;
  for (int i = 0; i < BSP_LUMPS; i++) {
    // The directory starts at byte 8 with an offset and a length for each lump, so lump 2 is read
    // from bytes 24 and 28.
    const int32_t offset = ReadInt(bytes + 8 + i * 8);
    const int32_t size = ReadInt(bytes + 12 + i * 8);
    if (!R_RangeInside(offset, size, length)) {
      R_Error(ERRC_DROP, "LoadMap: lump %d lies outside %s", i, name);
    }
    // Points into the file's buffer, which lives only until the load returns; what must last has
    // to be copied.
    load.lumps[i] = {bytes + offset, size};
  }
  try {
    // The order matters: surfaces look up shader names and draw with lightmaps, so both must be
    // ready before R_LoadSurfaces.
    R_LoadShaders(&load);
    R_LoadLightmaps(&load);
    R_LoadPlanes(&load);
    R_LoadFogs(&load);
    R_LoadSurfaces(&load);
    R_LoadLeafSurfaces(&load);
    R_LoadNodesAndLeaves(&load);
    R_LoadSubmodels(&load);
    R_LoadVisibility(&load);
    R_LoadEntities(&load);
    R_LoadLightGrid(&load);
  } catch (...) {
    // The grids still in the zone go; the hunk blocks go with the level's hunk.
    R_ReleaseZoneGrids(&worldData);
    rshaderLevel = rshaderlevel_t{};
    throw;
  }
  worldData.hunkBytes = static_cast<int32_t>(levelBytes);
  rworld.current = &worldData;
  rshaderLevel.fogVolume = WorldFogVolume;
  // The new level's leaves carry no marks yet.
  tr.viewCluster = -1;
  tr.visMarksValid = 0;
}

void RE_LoadWorldMap(const char* name) {
  // Allows one load until R_ResetWorld; the mark is set before the file is read, so a failed
  // attempt counts too.
  if (rworld.loadBegun) {
    R_Error(ERRC_DROP, "ERROR: attempted to redundantly load world map\n");
  }
  // A default direction, about 1.05 long, so it is normalised before being stored.
  vec3f_t sun = {0.45f, 0.3f, 0.9f};
  Math_NormalizeVector(sun);
  Math_CopyVector(sun, rsh.sunDirection);
  rworld.loadBegun = 1;

  void* buffer = nullptr;
  const int length = ri.readFile(name, &buffer);
  if (length < 0 || !buffer) {
    R_Error(ERRC_DROP, "RE_LoadWorldMap: %s not found", name);
  }
  try {
    R_LoadWorldFromMemory(name, static_cast<const uint8_t*>(buffer), length);
  } catch (...) {
    // The buffer is released on this path too, and the error then goes on to the caller.
    ri.freeFile(buffer);
    throw;
  }
  ri.freeFile(buffer);
}

const char* R_WorldShortName() { return rworld.current ? worldData.shortName : nullptr; }
