// Skin file text on hostile bytes: surfaces and shader names of any length, comments and
// quotes left open, more surfaces than a skin holds. Nothing may overrun a record.
#include <cstring>
#include <string>

#include "common/memory/hunk.h"
#include "fuzz_support.h"
#include "renderer/r_local.h"
#include "renderer/r_skin.h"
#include "support/headless_renderer.h"

namespace {

using world_t = test::HeadlessRenderer;

world_t* World() {
  static world_t* world = [] {
    world_t* w = new world_t;
    // Each input's surfaces and shaders go after this point and are dropped after it.
    Hunk_RecordMarks();
    return w;
  }();
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) {
    return 0;
  }
  world_t* world = World();
  const std::string text(reinterpret_cast<const char*>(data), size);
  Hunk_RewindToMarks();
  R_StartShaders();
  skinrec_t skin{};
  test::CatchError([&] { R_ParseSkinText(&skin, text.c_str()); });
  world->host.DropTemp();
  Com_ResetErrorHistory();
  fuzz::Check(skin.surfaceCount >= 0 && skin.surfaceCount <= MAX_SKIN_SURFACES);
  for (int i = 0; i < skin.surfaceCount; i++) {
    fuzz::Check(strlen(skin.surfaces[i]->name) < sizeof(skin.surfaces[i]->name));
  }
  return 0;
}
