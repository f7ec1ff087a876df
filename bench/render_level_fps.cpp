// Frames a second of a level of the level writer (3,334 boxes: 20,004 faces, 200 patches,
// lightmaps, a fog) drawn by the renderer from fixed viewpoints, against a plain GL loop that
// draws every triangle of the same loaded level with the same two textures a face (its
// picture and its lightmap, one draw call a surface, no culling). With r_novis 1 the renderer
// should keep at least 0.8x the plain loop's rate; where the visible set culls (each
// viewpoint's cluster sees the clusters within 512 units of it) it should be faster. A second
// plain loop, one draw call for each pair of textures, is printed beside them as the bound of
// what batching alone gives. Needs a display; run by hand, e.g.
//   LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe xvfb-run -a -s "-screen 0 1024x768x24"
//     build/release/bench/bench_render_level_fps
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bspgen/bsp_builder.h"
#include "bspgen/bsp_presets.h"
#include "common/cvar.h"
#include "common/error.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_image.h"
#include "renderer/r_local.h"
#include "sdl/sdl_glvideo.h"
#include "support/renderer_host.h"
#include "support/services.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int VIEWPOINTS = 3;
constexpr float PVS_REACH = 512.0f;

struct viewpoint_t {
  float origin[3];
  float angles[3];  // pitch, yaw, roll
};

// Over the middle looking down the diagonal, from a corner across the grid, and low inside the
// fog in one corner.
constexpr viewpoint_t VIEWPOINTS_SEEN[VIEWPOINTS] = {
    {{928, 928, 300}, {30, 45, 0}},
    {{-100, -100, 120}, {10, 45, 0}},
    {{184, 184, 40}, {5, 30, 0}},
};

// Nanoseconds a frame: [viewpoint][0 renderer r_novis 1, 1 renderer with the visible set, 2 plain
// loop a surface at a time, 3 plain loop a texture pair at a time]
double frameNanos[VIEWPOINTS][4];
int surfacesDrawn;
int trianglesDrawn;
int texturePairs;
int rendererSurfaces[VIEWPOINTS][2];  // draw surfaces the renderer queued
double coverage[VIEWPOINTS][4];       // the share of pixels drawn

bspgen::Level BuildLevel() {
  bspgen::LevelBuilder b = bspgen::GridLevel(3334);
  b.EnableDrawing();
  const int curve = b.Shader("textures/curve");
  for (int p = 0; p < 200; p++) {
    const float x0 = static_cast<float>((p % 20) * 96);
    const float y0 = static_cast<float>((p / 20) * 96);
    std::vector<bspgen::Vec3> points;
    for (int j = 0; j < 3; j++) {
      for (int i = 0; i < 3; i++) {
        points.push_back({x0 + i * 24.0f, y0 + j * 24.0f, 64.0f + 16.0f * (i % 2) + 8.0f * (j % 2)});
      }
    }
    b.AddPatch(curve, 3, 3, points);
  }
  b.AddFog({-200, -200, -8}, {500, 500, 80}, "textures/fog", 5);
  b.EnableVisibility();
  return b.Build();
}

// The leaf of the level file that holds a point.
int LeafOf(const bspgen::Level& level, const float p[3]) {
  int node = 0;
  while (node >= 0) {
    const bspgen::NodeRecord& n = level.nodes[static_cast<size_t>(node)];
    const bspgen::PlaneRecord& plane = level.planes[static_cast<size_t>(n.plane)];
    const float d = plane.normal.x * p[0] + plane.normal.y * p[1] + plane.normal.z * p[2] - plane.dist;
    node = n.children[d >= 0 ? 0 : 1];
  }
  return -1 - node;
}

// Each viewpoint's cluster sees the clusters of the leaves whose centre lies within reach.
void JoinNearbyClusters(bspgen::Level* level) {
  bspgen::Visibility& vis = level->visibility;
  for (const viewpoint_t& v : VIEWPOINTS_SEEN) {
    const int eye = level->leafs[static_cast<size_t>(LeafOf(*level, v.origin))].cluster;
    if (eye < 0) continue;
    for (const bspgen::LeafRecord& leaf : level->leafs) {
      if (leaf.cluster < 0) continue;
      float d2 = 0;
      for (int k = 0; k < 3; k++) {
        const float c = 0.5f * static_cast<float>(leaf.mins[k] + leaf.maxs[k]) - v.origin[k];
        d2 += c * c;
      }
      if (d2 > PVS_REACH * PVS_REACH) continue;
      vis.rows[static_cast<size_t>(eye) * vis.bytesPerRow + (leaf.cluster >> 3)] |= static_cast<uint8_t>(1 << (leaf.cluster & 7));
    }
  }
}

// A 64 x 64 picture of two-colour squares, as an uncompressed 24-bit image file.
std::string CheckerImage(uint8_t r, uint8_t g, uint8_t b) {
  constexpr int SIDE = 64;
  std::string file(18, '\0');
  file[2] = 2;  // uncompressed true colour
  file[12] = SIDE;
  file[14] = SIDE;
  file[16] = 24;
  for (int y = 0; y < SIDE; y++) {
    for (int x = 0; x < SIDE; x++) {
      const bool light = ((x / 8) + (y / 8)) % 2 == 0;
      for (uint8_t c : {b, g, r}) file.push_back(static_cast<char>(light ? c : c / 2));
    }
  }
  return file;
}

sceneview_t SceneView(const viewpoint_t& v) {
  sceneview_t view{};
  view.width = WIDTH;
  view.height = HEIGHT;
  view.fovX = 90;
  view.fovY = static_cast<float>(std::atan(std::tan(M_PI / 4) * HEIGHT / WIDTH) * 360.0 / M_PI);
  for (int k = 0; k < 3; k++) view.viewOrigin[k] = v.origin[k];
  const vec3f_t angles = {v.angles[0], v.angles[1], v.angles[2]};
  Math_AxisFromAngles(angles, view.viewAxis);
  return view;
}

// The plain loop's copy of the level: every triangle, grouped by surface with its two textures.
struct plainvertex_t {
  float xyz[3];
  float st[2];
  float lightmapST[2];
};
struct plainbatch_t {
  GLuint textures[2];
  int firstIndex;
  int indexCount;
};
struct plainlevel_t {
  std::vector<plainvertex_t> vertexes;
  std::vector<uint32_t> indexes;
  std::vector<plainbatch_t> batches;
};

// The first two images of a surface's shader, over its stages and their bundles.
void TexturesOf(const shaderrec_t* shader, GLuint out[2]) {
  int found = 0;
  for (int s = 0; s < shader->stageCount && found < 2; s++) {
    const stagerec_t* stage = shader->stages[s];
    if (!stage || !stage->active) continue;
    for (int b = 0; b < TEXBUNDLE_COUNT && found < 2; b++) {
      if (stage->bundle[b].image[0]) out[found++] = stage->bundle[b].image[0]->glTexName;
    }
  }
  for (; found < 2; found++) out[found] = found ? out[0] : 0;
}

// The same triangles gathered into one draw call for each pair of textures.
plainlevel_t BatchByTextures(const plainlevel_t& level) {
  std::map<std::pair<GLuint, GLuint>, std::vector<uint32_t>> pairs;
  for (const plainbatch_t& batch : level.batches) {
    std::vector<uint32_t>& indexes = pairs[{batch.textures[0], batch.textures[1]}];
    indexes.insert(indexes.end(), level.indexes.begin() + batch.firstIndex,
                   level.indexes.begin() + batch.firstIndex + batch.indexCount);
  }
  plainlevel_t batched;
  batched.vertexes = level.vertexes;
  for (const auto& [textures, indexes] : pairs) {
    batched.batches.push_back({{textures.first, textures.second}, static_cast<int>(batched.indexes.size()),
                               static_cast<int>(indexes.size())});
    batched.indexes.insert(batched.indexes.end(), indexes.begin(), indexes.end());
  }
  return batched;
}

plainlevel_t CopyLevel() {
  plainlevel_t level;
  for (int i = 0; i < worldData.surfaceCount; i++) {
    const worldsurface_t& surface = worldData.surfaces[i];
    plainbatch_t batch{};
    TexturesOf(surface.shader, batch.textures);
    batch.firstIndex = static_cast<int>(level.indexes.size());
    const uint32_t base = static_cast<uint32_t>(level.vertexes.size());
    if (surface.surfaceType == STYPE_FACE) {
      const facesurface_t* face = reinterpret_cast<const facesurface_t*>(surface.data);
      for (int p = 0; p < face->pointCount; p++) {
        const float* f = FacePoint(face, p);
        level.vertexes.push_back({{f[0], f[1], f[2]}, {f[3], f[4]}, {f[5], f[6]}});
      }
      for (int k = 0; k < face->indexCount; k++) {
        level.indexes.push_back(base + static_cast<uint32_t>(FaceIndexes(face)[k]));
      }
    } else if (surface.surfaceType == STYPE_GRID) {
      const gridmesh_t* grid = reinterpret_cast<const gridmesh_t*>(surface.data);
      for (int v = 0; v < grid->width * grid->height; v++) {
        const drawvertex_t& d = grid->vertexes[v];
        level.vertexes.push_back({{d.xyz[0], d.xyz[1], d.xyz[2]}, {d.st[0], d.st[1]}, {d.lightmapST[0], d.lightmapST[1]}});
      }
      for (int row = 0; row + 1 < grid->height; row++) {
        for (int col = 0; col + 1 < grid->width; col++) {
          const uint32_t a = base + static_cast<uint32_t>(row * grid->width + col);
          const uint32_t w = static_cast<uint32_t>(grid->width);
          for (uint32_t index : {a, a + w, a + 1, a + 1, a + w, a + w + 1}) level.indexes.push_back(index);
        }
      }
    }
    batch.indexCount = static_cast<int>(level.indexes.size()) - batch.firstIndex;
    if (batch.indexCount > 0) level.batches.push_back(batch);
  }
  return level;
}

void DrawPlain(const plainlevel_t& level, const float projection[16], const float modelView[16]) {
  gl.Viewport(0, 0, WIDTH, HEIGHT);
  gl.Scissor(0, 0, WIDTH, HEIGHT);
  gl.ClearColor(1.0f, 0.0f, 0.5f, 1.0f);
  gl.DepthMask(GL_TRUE);
  gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  gl.MatrixMode(GL_PROJECTION);
  gl.LoadMatrixf(projection);
  gl.MatrixMode(GL_MODELVIEW);
  gl.LoadMatrixf(modelView);
  gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_BLEND);
  gl.Disable(GL_ALPHA_TEST);
  gl.Enable(GL_DEPTH_TEST);
  gl.DepthFunc(GL_LEQUAL);
  gl.Color4f(1, 1, 1, 1);
  gl.DisableClientState(GL_COLOR_ARRAY);
  gl.EnableClientState(GL_VERTEX_ARRAY);
  gl.VertexPointer(3, GL_FLOAT, sizeof(plainvertex_t), level.vertexes[0].xyz);
  for (int unit = 0; unit < 2; unit++) {
    gl.ActiveTextureARB(GL_TEXTURE0_ARB + unit);
    gl.ClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
    gl.Enable(GL_TEXTURE_2D);
    gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.TexCoordPointer(2, GL_FLOAT, sizeof(plainvertex_t), unit ? level.vertexes[0].lightmapST : level.vertexes[0].st);
  }
  for (const plainbatch_t& batch : level.batches) {
    gl.ActiveTextureARB(GL_TEXTURE0_ARB);
    gl.BindTexture(GL_TEXTURE_2D, batch.textures[0]);
    gl.ActiveTextureARB(GL_TEXTURE1_ARB);
    gl.BindTexture(GL_TEXTURE_2D, batch.textures[1]);
    gl.DrawElements(GL_TRIANGLES, batch.indexCount, GL_UNSIGNED_INT, &level.indexes[static_cast<size_t>(batch.firstIndex)]);
  }
  gl.Disable(GL_TEXTURE_2D);
  gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
  gl.ActiveTextureARB(GL_TEXTURE0_ARB);
  gl.ClientActiveTextureARB(GL_TEXTURE0_ARB);
  gl.Finish();
  SDL_VideoFunctions().swapBuffers();
}

// The share of the window's pixels not at the clear colour (r_clear's): that a frame drew the
// level, and both loops about the same of it.
double Coverage() {
  static std::vector<uint8_t> pixels(static_cast<size_t>(WIDTH) * HEIGHT * 4);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.ReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  int drawn = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) drawn += !(pixels[i] == 255 && pixels[i + 1] == 0 && pixels[i + 2] >= 127 && pixels[i + 2] <= 128);
  return drawn / static_cast<double>(WIDTH * HEIGHT);
}

double Nanos(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void SetCvar(const char* name, const char* value) {
  Cvar_Get(name, value, 0);
  Cvar_SetForced(name, value);
}

void BM_LevelFrames(benchmark::State& state) {
  test::DiscardPrints();
  test::RendererHost host;
  for (const auto& [name, value] :
       {std::pair{"r_fullscreen", "0"}, std::pair{"r_mode", "3"}, std::pair{"r_swapInterval", "0"},
        std::pair{"r_finish", "1"}, std::pair{"r_clear", "1"}, std::pair{"r_vertexLight", "0"}, std::pair{"r_novis", "0"}}) {
    SetCvar(name, value);
  }
  bspgen::Level level = BuildLevel();
  JoinNearbyClusters(&level);
  const std::vector<uint8_t> bytes = bspgen::WriteLevel(level);
  host.files["maps/bench.bsp"] = std::string(bytes.begin(), bytes.end());
  host.files["textures/block.tga"] = CheckerImage(200, 180, 160);
  host.files["textures/water.tga"] = CheckerImage(80, 120, 220);
  host.files["textures/curve.tga"] = CheckerImage(160, 220, 120);
  host.files["scripts/bench.shader"] = "textures/fog\n{\n\tfogparms ( 0.5 0.5 0.6 ) 384\n}\n";
  const renderexports_t* re = host.Load();
  gfxconfig_t config;
  try {
    re->prepareRegistration(&config);  // raises an error when no window can be made
    re->loadWorldMap("maps/bench.bsp");
    re->finishRegistration();
  } catch (const ComErrorUnwind&) {
    state.SkipWithError(("no window or level: " + host.lastError).c_str());
    return;
  }
  const plainlevel_t plain = CopyLevel();
  const plainlevel_t batched = BatchByTextures(plain);
  texturePairs = static_cast<int>(batched.batches.size());
  surfacesDrawn = static_cast<int>(plain.batches.size());
  trianglesDrawn = static_cast<int>(plain.indexes.size() / 3);
  constexpr int FRAMES = 40;
  double sums[VIEWPOINTS][4] = {};
  int64_t rounds = 0;
  for (auto _ : state) {
    for (int v = 0; v < VIEWPOINTS; v++) {
      const sceneview_t view = SceneView(VIEWPOINTS_SEEN[v]);
      float projection[16];
      float modelView[16];
      for (int mode = 0; mode < 2; mode++) {
        SetCvar("r_novis", mode == 0 ? "1" : "0");
        tr.visMarksValid = 0;  // r_novis takes effect at the next rebuild of the visible set
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < FRAMES; f++) {
          re->beginFrame(0);
          re->resetScene();
          re->renderScene(&view);
          rendererSurfaces[v][mode] = tr.scene.drawSurfCount;
          re->finishFrame(nullptr, nullptr);
        }
        sums[v][mode] += Nanos(start) / FRAMES;
        coverage[v][mode] = Coverage();  // llvmpipe keeps the back buffer after the swap
        memcpy(projection, tr.view.projection, sizeof(projection));
        memcpy(modelView, tr.view.worldOrient.modelMatrix, sizeof(modelView));
      }
      for (int k = 2; k < 4; k++) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < FRAMES; f++) DrawPlain(k == 2 ? plain : batched, projection, modelView);
        sums[v][k] += Nanos(start) / FRAMES;
        coverage[v][k] = Coverage();
      }
      GL_ClearCache();  // the renderer's record of the GL state no longer holds
    }
    rounds++;
  }
  for (int v = 0; v < VIEWPOINTS; v++) {
    for (int k = 0; k < 4; k++) frameNanos[v][k] = sums[v][k] / static_cast<double>(rounds);
  }
  re->shutdown(1);
}

BENCHMARK(BM_LevelFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Report {
  ~Report() {
    if (frameNanos[0][2] <= 0) return;
    printf("\n%d surfaces, %d triangles, %d texture pairs. Frames a second: the renderer with r_novis 1 and with the "
           "visible set; the plain loop a surface at a time (the baseline) and a texture pair at a time:\n",
           surfacesDrawn, trianglesDrawn, texturePairs);
    for (int v = 0; v < VIEWPOINTS; v++) {
      double fps[4];
      for (int k = 0; k < 4; k++) fps[k] = 1e9 / frameNanos[v][k];
      printf("viewpoint %d: %.1f / %.1f against %.1f / %.1f fps: %.2fx and %.2fx the baseline (goals: at least 0.8x, "
             "and faster), %.2fx and %.2fx the batched loop\n",
             v, fps[0], fps[1], fps[2], fps[3], fps[0] / fps[2], fps[1] / fps[2], fps[0] / fps[3], fps[1] / fps[3]);
      printf("  renderer queued %d / %d surfaces; pixels drawn %.0f%% / %.0f%% against %.0f%% / %.0f%%\n",
             rendererSurfaces[v][0], rendererSurfaces[v][1], 100 * coverage[v][0], 100 * coverage[v][1],
             100 * coverage[v][2], 100 * coverage[v][3]);
    }
  }
} report;

}  // namespace
