// Grid building and stitching from any control points and sizes: up to eight patches (sides
// 1..65, at most 1024 points, positions from the input, some on shared edges, some in one
// LoD group) are made into grids, stitched, given shared errors and moved to the hunk. Every
// grid must stay within 65 a side with its vertexes in its block; nothing may leak.
#include <cstring>

#include "common/memory/hunk.h"
#include "fuzz_support.h"
#include "renderer/r_local.h"
#include "renderer/r_world.h"
#include "support/engine_fixture.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/renderer_host.h"

namespace {

struct reader_t {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Float() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    float f;
    memcpy(&f, &v, sizeof(f));
    return f;
  }
  // Small whole numbers most of the time, so that patches meet; any float now and then.
  float Coordinate() {
    const uint8_t kind = Byte();
    return kind < 200 ? static_cast<float>(static_cast<int8_t>(Byte())) * 8.0f : Float();
  }
};

struct host_t {
  test::RendererHost host;
  test::FakeSdlVideo sdl;
  test::GlRecorder gl;
  gfxconfig_t config{};
};

host_t* Host() {
  static host_t* h = [] {
    test::DiscardPrints();
    host_t* w = new host_t;
    w->gl.record = false;
    const renderexports_t* re = w->host.Load();
    test::CatchError([&] { re->prepareRegistration(&w->config); });
    // Each input's grids go when the hunk is rewound to here.
    Hunk_RecordMarks();
    return w;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host_t& h = *Host();
  reader_t in{data, size};
  ri.cvarSetForced("r_subdivisions", (in.Byte() & 1) ? "4" : "0.5");
  constexpr int kMaxPatches = 8;
  static worldsurface_t surfaces[kMaxPatches];
  bspworld_t world{};
  world.surfaces = surfaces;
  static drawvertex_t points[MAX_PATCH_POINTS];
  const int patches = 1 + in.Byte() % kMaxPatches;
  for (int p = 0; p < patches; p++) {
    int width = 1 + in.Byte() % MAX_GRID_SIZE;
    int height = 1 + in.Byte() % MAX_GRID_SIZE;
    while (width * height > MAX_PATCH_POINTS) {
      width > height ? width-- : height--;
    }
    for (int i = 0; i < width * height; i++) {
      drawvertex_t& v = points[i];
      v = drawvertex_t{};
      // A regular lattice, moved where the input says.
      v.xyz[0] = static_cast<float>((i % width) * 16) + ((in.Byte() & 3) == 0 ? in.Coordinate() : 0);
      v.xyz[1] = static_cast<float>((i / width) * 16) + ((in.Byte() & 3) == 0 ? in.Coordinate() : 0);
      v.xyz[2] = in.Coordinate();
      v.color[0] = in.Byte();
    }
    gridmesh_t* grid = R_BuildPatchGrid(width, height, points);
    surfaces[p] = worldsurface_t{};
    surfaces[p].data = &grid->surfaceType;
    world.surfaceCount = p + 1;
    if (in.Byte() & 1) {
      grid->lodCenter[0] = grid->lodCenter[1] = grid->lodCenter[2] = 0;
      grid->lodExtent = 1;
    }
  }
  R_StitchPatchGroups(&world);
  R_ShareVertexLodErrors(&world);
  R_MoveGridsToHunk(&world);
  for (int p = 0; p < world.surfaceCount; p++) {
    const gridmesh_t* grid = reinterpret_cast<const gridmesh_t*>(surfaces[p].data);
    fuzz::Check(grid->surfaceType == STYPE_GRID && !grid->inZone);
    fuzz::Check(grid->width >= 1 && grid->width <= MAX_GRID_SIZE && grid->height >= 1 &&
                grid->height <= MAX_GRID_SIZE);
    fuzz::Check(grid->vertexes == reinterpret_cast<const drawvertex_t*>(grid + 1));
  }
  Hunk_RewindToMarks();
  h.host.ClearPrinted();
  return 0;
}
