// The level queries a client may make at any point: RE_PointsInPVS and RE_LightAtPoint on a
// drawn level of the level writer (loaded once), at points and pairs read from the input
// (any floats: outside the world, huge, not numbers). Nothing may crash or read outside the
// level; answers are 0 or 1.
#include "fuzz_drawn_world.h"
#include "renderer/r_light.h"
#include "renderer/r_world_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::LoadDrawnWorld();
  fuzz::reader_t in{data, size};
  while (in.More()) {
    float a[3];
    float b[3];
    for (float& v : a) v = in.Float();
    for (float& v : b) v = in.Float();
    const int visible = RE_PointsInPVS(a, b);
    fuzz::Check(visible == 0 || visible == 1);
    float ambient[3];
    float directed[3];
    float direction[3];
    fuzz::Check(RE_LightAtPoint(a, ambient, directed, direction) == 1);
  }
  return 0;
}
