// Any bytes as a level's navigation file: loading answers 0 or an error code and never
// reads outside the file; in what loads, point, box and area traces, box links, area
// descriptions and short predictions from points taken from the bytes stay inside the world,
// and routes between areas the bytes pick are sound.
#include <cstdint>
#include <cstring>
#include <string>

#include "botlib/aas_local.h"
#include "fuzz_routes.h"
#include "fuzz_support.h"
#include "support/botlib_host.h"

namespace {

// Points spread over the loaded world's bounds, drawn from the input's bytes.
struct pointsource_t {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  float lo[3] = {-512, -512, -512};
  float hi[3] = {512, 512, 512};

  uint8_t Byte() { return size ? data[at++ % size] : 0; }

  void Point(float out[3]) {
    for (int i = 0; i < 3; i++) {
      out[i] = lo[i] + (hi[i] - lo[i]) * static_cast<float>(Byte()) / 255.0f;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FakeBotHost host;
  host.files["maps/fuzz.aas"] = std::string(reinterpret_cast<const char*>(data), size);
  botlib_api_t* api = host.Bind();
  api->BotLibSetVariable("max_aaslinks", "64");
  fuzz::Check(api->BotLibInitialize() == 0);
  const int code = api->BotLoadMap("fuzz");
  fuzz::Check(code == 0 || (code >= BOTLIB_ERR_AAS_OPEN && code <= BOTLIB_ERR_AAS_LUMP));
  if (code == 0) {
    fuzz::Check(api->BotStartFrame(1) == 0);
    pointsource_t source = {data, size};
    for (int i = 1; i < aasworld.numAreas && i < 64; i++) {
      for (int k = 0; k < 3; k++) {
        source.lo[k] = std::min(source.lo[k], aasworld.areas[i].mins[k]);
        source.hi[k] = std::max(source.hi[k], aasworld.areas[i].maxs[k]);
      }
    }
    for (int i = 0; i < 16; i++) {
      float a[3];
      float b[3];
      source.Point(a);
      source.Point(b);
      const int area = api->aas.AAS_PointAreaNum(a);
      fuzz::Check(area >= 0 && area < aasworld.numAreas);
      const aas_boxtrace_t trace = AAS_TraceBoundingBox(a, b, (i & 1) ? PRESENCE_CROUCH : PRESENCE_NORMAL, -1);
      fuzz::Check(trace.plane >= 0 && trace.plane < aasworld.numPlanes);
      AAS_FaceAtTraceEnd(&trace);
      int areas[32];
      float points[32][3];
      const int n = api->aas.AAS_TraceAreas(a, b, areas, points, 32);
      fuzz::Check(n >= 0 && n <= 32);
      const float lo[3] = {std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
      const float hi[3] = {std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])};
      fuzz::Check(api->aas.AAS_AreasInBox(lo, hi, areas, 32) <= 32);
      aas_areadesc_t info;
      api->aas.AAS_AreaInfo(area, &info);
      api->aas.AAS_ReachAreaIndexOfPoint(a);
      AAS_TouchingLadder(a);
      AAS_PresenceAtPoint(b);
      if (i < 4) {
        aas_movepredict_t move;
        const float velocity[3] = {b[0] - a[0], b[1] - a[1], 0};
        api->aas.AAS_SimulateClientMove(&move, -1, a, PRESENCE_NORMAL, i & 2, velocity, velocity, 3, 5, 0.1f,
                                        0x1fff, area, 0);
      }
      bot_entupdate_t update = {};
      update.solid = 2;
      memcpy(update.origin, a, sizeof(update.origin));
      update.maxs[0] = update.maxs[1] = update.maxs[2] = static_cast<float>(source.Byte());
      fuzz::Check(api->BotUpdateEntity(i, &update) == 0);
    }
    fuzz::QueryRoutes(data, size, 32);
  }
  test::ResetBotLib(api);
  fuzz::Check(host.LiveZoneBlocks() == 0);
  fuzz::Check(host.LiveFiles() == 0);
  return 0;
}
