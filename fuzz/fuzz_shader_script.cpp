// Shader script text from an archive: the input is the one ".shader" file of the renderer's
// start, every name it defines is registered (for a world lightmap, a 2-D picture and a
// model), and each shader draws a picture through its stage iterator, so that the parser,
// the finishing rules and the calculations its stages ask for all see hostile text.
// Engine errors unwind to here; nothing may crash or overrun.
#include <string>
#include <vector>

#include "common/lib/parse.h"
#include "common/memory/hunk.h"
#include "fuzz_support.h"
#include "renderer/r_local.h"
#include "support/headless_renderer.h"

namespace {

using world_t = test::HeadlessRenderer;

world_t* World() {
  static world_t* world = [] {
    // Loaded, not started: each input starts it with its own script.
    world_t* w = new world_t(false);
    // Pictures the scripts may name.
    for (const char* name : {"img.tga", "textures/a.tga", "env_rt.tga", "a1.tga", "a2.tga"}) {
      w->host.files[name] = "picture";
    }
    return w;
  }();
  return world;
}

// The names the text defines, found as the script index finds them.
std::vector<std::string> DefinedNames(const std::string& text) {
  std::vector<std::string> names;
  const char* cursor = text.c_str();
  while (cursor && names.size() < 256) {
    const char* name = Com_ReadTokenAnyLine(&cursor);
    if (!name[0]) break;
    names.emplace_back(name);
    if (!cursor) break;
    Com_SkipBracedBlock(&cursor);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  world_t& w = *World();
  const std::string text(reinterpret_cast<const char*>(data), size);
  w.host.files["scripts/fuzz.shader"] = text;
  test::CatchError([&] {
    if (tr.registered) w.re->shutdown(0);
  });
  Hunk_Clear();
  w.host.DropTemp();
  if (test::CatchError([&] { w.re->prepareRegistration(&w.config); }) >= 0) {
    w.host.DropTemp();
    return 0;
  }
  imagerec_t* lightmaps[1] = {rimg.whiteImage};
  rshaderLevel = rshaderlevel_t{1, lightmaps, nullptr};
  for (const std::string& name : DefinedNames(text)) {
    test::CatchError([&] {
      R_FindOrCreateShader(name.c_str(), 0, 1);
      R_FindOrCreateShader(name.c_str(), LMKIND_NONE, 1);
      const rhandle_t picture = w.re->registerShaderUnmipped(name.c_str());
      w.re->beginFrame(0);
      w.re->drawPicRect(0, 0, 64, 32, 0, 0, 1, 1, picture);
      w.re->finishFrame(nullptr, nullptr);
    });
    w.host.DropTemp();
  }
  rshaderLevel = rshaderlevel_t{};
  test::CatchError([&] { R_FlushCommandList(); });
  w.host.DropTemp();
  w.host.ClearPrinted();
  fuzz::Check(rsh.count <= MAX_SHADERS && tess.indexTotal < SHADER_MAX_INDEXES);
  return 0;
}
