// The renderer's world loader on any bytes (the seeds are levels of the level writer, each
// drawn from a description): the load either finishes with a world whose every pointer lies
// in its tables, or is refused with a drop error; nothing may crash, overrun or leak. Each
// input is a level change: the renderer stops, the hunk is cleared, the renderer starts.
#include <cstring>
#include <vector>

#include "common/memory/hunk.h"
#include "fuzz_support.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_model.h"
#include "support/engine_fixture.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/renderer_host.h"

namespace {

struct world_t {
  test::RendererHost host;
  test::FakeSdlVideo sdl;
  test::GlRecorder gl;
  const renderexports_t* re = nullptr;
  gfxconfig_t config{};
};

world_t* World() {
  static world_t* world = [] {
    test::DiscardPrints();
    world_t* w = new world_t;
    w->gl.record = false;
    w->re = w->host.Load();
    test::CatchError([&] { w->re->prepareRegistration(&w->config); });
    return w;
  }();
  return world;
}

template <class T>
bool Inside(const T* p, const T* base, int count) {
  return p >= base && p < base + count;
}

// What a finished load must hold: every pointer of the tree into its tables.
void CheckWorld(const bspworld_t& w) {
  fuzz::Check(w.nodeCount > 0);
  for (int i = 0; i < w.nodeCount; i++) {
    const bspnode_t& node = w.nodes[i];
    if (node.contents == -1) {
      fuzz::Check(Inside(node.plane, w.planes, w.planeCount));
      fuzz::Check(Inside<bspnode_t>(node.children[0], w.nodes, w.nodeCount));
      fuzz::Check(Inside<bspnode_t>(node.children[1], w.nodes, w.nodeCount));
    } else {
      fuzz::Check(node.area >= 0 && node.area < MAX_WORLD_AREAS);
      fuzz::Check(node.leafSurfaceCount == 0 ||
                  (Inside(node.firstLeafSurface, w.leafSurfaces, w.leafSurfaceCount) &&
                   node.firstLeafSurface + node.leafSurfaceCount <= w.leafSurfaces + w.leafSurfaceCount));
      fuzz::Check(node.cluster < w.clusterCount || w.clusterRows == nullptr);
    }
  }
  for (int i = 0; i < w.surfaceCount; i++) {
    const worldsurface_t& s = w.surfaces[i];
    fuzz::Check(s.data != nullptr && s.shader != nullptr);
    fuzz::Check(s.fogNumber >= 0 && s.fogNumber < w.fogCount);
    if (*s.data == STYPE_FACE) {
      const auto* face = reinterpret_cast<const facesurface_t*>(s.data);
      for (int k = 0; k < face->indexCount; k++) {
        fuzz::Check(FaceIndexes(face)[k] >= 0 && FaceIndexes(face)[k] < face->pointCount);
      }
    } else if (*s.data == STYPE_GRID) {
      const auto* grid = reinterpret_cast<const gridmesh_t*>(s.data);
      fuzz::Check(grid->width >= 1 && grid->width <= MAX_GRID_SIZE && grid->height >= 1 &&
                  grid->height <= MAX_GRID_SIZE && !grid->inZone);
    }
  }
  fuzz::Check(w.fogCount <= MAX_WORLD_FOGS + 1);
  // The walk's copy of the tree, and the order of the visible set's rebuild: every decision
  // node after both its children.
  std::vector<uint8_t> done(static_cast<size_t>(w.nodeCount), 0);
  for (int i = 0; i < w.nodeCount; i++) {
    const walknode_t& node = w.walkNodes[i];
    if (i < w.splitNodeCount) {
      fuzz::Check(node.link[0] >= 0 && node.link[0] < w.nodeCount && node.link[1] >= 0 && node.link[1] < w.nodeCount);
    } else {
      fuzz::Check(node.link[1] >= 0 && node.link[0] >= 0 && node.link[0] + node.link[1] <= w.leafSurfaceCount);
      done[static_cast<size_t>(i)] = 1;
    }
  }
  fuzz::Check(w.markStepCount >= 0 && w.markStepCount <= w.splitNodeCount);
  for (int i = 0; i < w.markStepCount; i++) {
    const markstep_t& step = w.markSteps[i];
    fuzz::Check(step.node >= 0 && step.node < w.splitNodeCount && !done[static_cast<size_t>(step.node)]);
    fuzz::Check(done[static_cast<size_t>(step.children[0])] && done[static_cast<size_t>(step.children[1])]);
    done[static_cast<size_t>(step.node)] = 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  world_t& w = *World();
  test::CatchError([&] {
    w.re->shutdown(0);
    Hunk_Clear();
    w.re->prepareRegistration(&w.config);
  });
  // A copy of exactly the input's bytes, so that any read past them is seen.
  uint8_t* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
  memcpy(bytes, data, size);
  const int level = test::CatchError(
      [&] { R_LoadWorldFromMemory("maps/fuzz.bsp", bytes, static_cast<int>(size)); });
  free(bytes);
  if (level == -1) {
    fuzz::Check(rworld.current == &worldData);
    CheckWorld(worldData);
    char token[64];
    for (int i = 0; i < 64 && RE_NextEntityToken(token, sizeof(token)); i++) {
    }
  } else {
    fuzz::Check(level == ERRC_DROP && rworld.current == nullptr);
  }
  w.host.DropTemp();
  w.host.ClearPrinted();
  return 0;
}
