// A navigation file (at most 64 areas) with entity text and inline-model bounds from the
// fuzzer: the reachability computation, the clustering and the optimisation before the
// write run to their end over the library's frames (or the clustering gives up); what they
// store is a reachability array every area's run lies inside, with targets inside the
// world, and clusters and portals that name each other within their tables; and routes
// between areas the input picks are sound. The input: a
// little-endian u16 length and that many bytes of entity text, a byte counting inline
// models and for each its number (a byte) and bounds (six little-endian i16), then the
// navigation file.
#include <cstdint>
#include <cstring>
#include <string>

#include "botlib/aas_local.h"
#include "fuzz_routes.h"
#include "fuzz_support.h"
#include "support/botlib_host.h"

namespace {

struct reader_t {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool Take(size_t n) { return size - at >= n; }
  int U8() { return data[at++]; }
  int U16() {
    const int v = data[at] | (data[at + 1] << 8);
    at += 2;
    return v;
  }
  int I16() { return static_cast<int16_t>(U16()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader_t in = {data, size};
  if (!in.Take(3)) {
    return 0;
  }
  const int entityLength = in.U16();
  if (!in.Take(static_cast<size_t>(entityLength))) {
    return 0;
  }
  test::FakeBotHost host;
  host.entityText.assign(reinterpret_cast<const char*>(data + in.at), static_cast<size_t>(entityLength));
  in.at += static_cast<size_t>(entityLength);
  if (!in.Take(1)) {
    return 0;
  }
  const int models = in.U8();
  for (int i = 0; i < models; i++) {
    if (!in.Take(13)) {
      return 0;
    }
    test::HostBox box = {};
    const int number = in.U8();
    for (float& v : box.mins) {
      v = static_cast<float>(in.I16());
    }
    for (float& v : box.maxs) {
      v = static_cast<float>(in.I16());
    }
    host.models[number] = box;
  }
  host.files["maps/fuzz.aas"] = std::string(reinterpret_cast<const char*>(data + in.at), size - in.at);
  botlib_api_t* api = host.Bind();
  api->BotLibSetVariable("max_aaslinks", "256");
  api->BotLibSetVariable("grapplereach", "1");
  api->BotLibSetVariable("aasoptimize", "1");
  fuzz::Check(api->BotLibInitialize() == 0);
  if (api->BotLoadMap("fuzz") == 0 && aasworld.numAreas <= 65) {
    for (int frame = 1; frame < 10000 && !aasworld.initialized && !aasworld.preparationFailed; frame++) {
      fuzz::Check(api->BotStartFrame(static_cast<float>(frame)) == 0);
    }
    fuzz::Check(aasworld.initialized || aasworld.preparationFailed);
    // Clusters and portals name each other within their tables.
    for (int a = 0; a < aasworld.numAreas && aasworld.initialized; a++) {
      const int cluster = aasworld.areaSettings[a].cluster;
      fuzz::Check(cluster < aasworld.numClusters && -cluster < aasworld.numPortals);
    }
    for (int p = 1; p < aasworld.numPortals && aasworld.initialized; p++) {
      fuzz::Check(aasworld.portals[p].frontCluster < aasworld.numClusters &&
                  aasworld.portals[p].backCluster < aasworld.numClusters);
    }
    for (int a = 0; a < aasworld.numAreas; a++) {
      const aas_areasettings_t& s = aasworld.areaSettings[a];
      fuzz::Check(s.firstReachableArea >= 0 && s.numReachableAreas >= 0 &&
                  s.firstReachableArea + s.numReachableAreas <= aasworld.reachabilitySize);
      for (int r = s.firstReachableArea; r < s.firstReachableArea + s.numReachableAreas; r++) {
        fuzz::Check(aasworld.reachability[r].areaNum >= 0 && aasworld.reachability[r].areaNum < aasworld.numAreas);
      }
    }
    fuzz::QueryRoutes(data, size, 32);
  }
  test::ResetBotLib(api);
  fuzz::Check(host.LiveZoneBlocks() == 0);
  return 0;
}
