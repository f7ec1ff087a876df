// A module's scene calls in any order with any records, against a drawn level of the level
// writer (loaded once): entities of every kind and flag with any handles and floats,
// polygons of any counts, dynamic lights, views with any rectangles, fovs, axes, flags and
// area masks, and the frame's end that draws them on a counting GL driver. Engine errors
// unwind to here; nothing may crash, overrun or leave a view with a slice past the list.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_local.h"
#include "support/headless_renderer.h"

namespace {

struct reader_t : fuzz::reader_t {
  // A float of the level's scale most of the time, any bits now and then.
  float Coordinate() { return Byte() & 1 ? static_cast<float>(static_cast<int8_t>(Byte())) * 4.0f : Float(); }
  void Bytes(void* out, size_t n) {
    uint8_t* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; i++) bytes[i] = Byte();
  }
};

struct world_t : test::HeadlessRenderer {
  rhandle_t shaders[3] = {};
  rhandle_t inlineModel = 0;
};

world_t* World() {
  static world_t* world = [] {
    world_t* w = new world_t;
    const std::vector<uint8_t> bytes = fuzz::ReadWholeFile(FUZZ_WORLD_LEVEL);
    R_LoadWorldFromMemory("maps/fuzz.bsp", bytes.data(), static_cast<int>(bytes.size()));
    w->shaders[0] = w->re->registerShaderMipmapped("textures/floor");
    w->shaders[1] = w->re->registerShaderMipmapped("sprites/any");
    w->shaders[2] = 12345;
    w->inlineModel = w->re->registerModel("*1");
    return w;
  }();
  return world;
}

rhandle_t PickHandle(reader_t& in, const rhandle_t* known, int count) {
  const uint8_t pick = in.Byte();
  return pick < 200 ? known[pick % count] : in.Int();
}

void AddEntity(world_t& w, reader_t& in) {
  sceneentity_t e{};
  if (in.Byte() & 1) {
    in.Bytes(&e, sizeof(e));
  } else {
    e.reType = in.Byte() % 9;
    e.renderFlags = in.Int();
    const rhandle_t models[] = {0, w.inlineModel, 999};
    e.modelHandle = PickHandle(in, models, 3);
    e.shaderHandle = PickHandle(in, w.shaders, 3);
    for (int k = 0; k < 3; k++) {
      e.origin[k] = in.Coordinate();
      e.prevOrigin[k] = in.Byte() & 1 ? e.origin[k] : in.Coordinate();
      for (int j = 0; j < 3; j++) e.axis[j][k] = j == k ? 1.0f : (in.Byte() & 1 ? in.Float() : 0.0f);
    }
    e.radius = in.Coordinate();
    e.rotation = in.Coordinate();
    e.frame = in.Byte();
    e.prevFrame = in.Byte() & 1;
    e.skinIndex = static_cast<int8_t>(in.Byte());
    e.timeOffset = in.Coordinate();
  }
  w.re->addRefEntityToScene(&e);
}

void AddPolys(world_t& w, reader_t& in) {
  const int vertexCount = in.Byte() & 1 ? in.Int() : in.Byte() % 12;
  const int polyCount = in.Byte() & 1 ? in.Int() : in.Byte() % 4;
  // The caller owns vertexCount x polyCount points; counts it could not hold are refused
  // before any is read, so a small buffer serves them.
  const bool holds = vertexCount > 0 && polyCount > 0 && vertexCount <= 64 && polyCount <= 64;
  std::vector<polyvertex_t> points(holds ? static_cast<size_t>(vertexCount) * polyCount : 1);
  for (polyvertex_t& p : points) {
    for (float& c : p.position) c = in.Coordinate();
    p.texCoord[0] = in.Coordinate();
    in.Bytes(p.colorRGBA, 4);
  }
  if (!holds && vertexCount >= 3 && vertexCount <= 999 && polyCount >= 1) {
    return;
  }
  w.re->addPolyToScene(PickHandle(in, w.shaders, 3), vertexCount, points.data(), polyCount);
}

void RenderView(world_t& w, reader_t& in) {
  sceneview_t v{};
  if (in.Byte() & 1) {
    in.Bytes(&v, sizeof(v));
  } else {
    v.x = static_cast<int8_t>(in.Byte());
    v.y = static_cast<int8_t>(in.Byte());
    v.width = in.Byte() * 3;
    v.height = in.Byte() * 2;
    v.fovX = in.Byte() & 1 ? in.Float() : in.Byte();
    v.fovY = in.Byte() & 1 ? in.Float() : in.Byte();
    for (int k = 0; k < 3; k++) v.viewOrigin[k] = in.Coordinate();
    Math_AxisIdentity(v.viewAxis);
    if (in.Byte() & 1) {
      const vec3f_t angles = {in.Coordinate(), in.Coordinate(), in.Coordinate()};
      Math_AxisFromAngles(angles, v.viewAxis);
    }
    v.time = in.Int();
    v.viewFlags = in.Byte() & 5;
    in.Bytes(v.areamask, in.Byte() % sizeof(v.areamask));
  }
  w.re->renderScene(&v);
  const rframedata_t* frame = tr.frameData[tr.smpFrame];
  fuzz::Check(tr.firstSceneDrawSurf <= MAX_FRAME_DRAWSURFS);
  fuzz::Check(tr.scene.drawSurfs == nullptr || tr.scene.drawSurfs == frame->drawSurfs);
}

const char* const toggles[] = {"r_novis", "r_lockpvs", "r_nocull", "r_showcluster", "r_facePlaneCull",
                               "r_portalOnly", "r_noportals", "r_drawworld", "r_drawentities", "r_nocurves",
                               "r_dynamiclight", "r_debugSurface", "r_fastsky"};

void Step(world_t& w, reader_t& in) {
  switch (in.Byte() % 9) {
    case 0:
    case 1: AddEntity(w, in); break;
    case 2: AddPolys(w, in); break;
    case 3: {
      const float origin[3] = {in.Coordinate(), in.Coordinate(), in.Coordinate()};
      (in.Byte() & 1 ? w.re->addDynamicLight : w.re->addAdditiveDynamicLight)(origin, in.Coordinate(), in.Float(),
                                                                              in.Float(), in.Float());
      break;
    }
    case 4:
    case 5: RenderView(w, in); break;
    case 6: w.re->finishFrame(nullptr, nullptr); break;
    case 7: w.re->resetScene(); break;
    case 8: Cvar_SetForced(toggles[in.Byte() % (sizeof(toggles) / sizeof(toggles[0]))], in.Byte() & 1 ? "1" : "0"); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  world_t& w = *World();
  reader_t in{data, size};
  w.RunSteps(in, [&](reader_t& input) { Step(w, input); });
  test::CatchError([&] { w.re->finishFrame(nullptr, nullptr); });
  w.host.DropTemp();
  w.host.ClearPrinted();
  for (const char* name : toggles) Cvar_SetForced(name, "0");
  Cvar_SetForced("r_drawworld", "1");
  Cvar_SetForced("r_drawentities", "1");
  Cvar_SetForced("r_facePlaneCull", "1");
  Cvar_SetForced("r_dynamiclight", "1");
  fuzz::Check(tess.indexTotal < SHADER_MAX_INDEXES && tess.vertexTotal < SHADER_MAX_VERTEXES);
  return 0;
}
