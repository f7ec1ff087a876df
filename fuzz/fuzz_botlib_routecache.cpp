// Any bytes as the route cache file of a fixed level (the navigation-file writer's
// corridor): reading takes the whole file or none of it, and whatever it took answers
// route queries and walks between every pair of areas with times inside 16 bits and first
// steps inside the start area's reachabilities; the caches are evicted and written again.
#include <cstdint>
#include <string>

#include "botlib/aas_route.h"
#include "fuzz_support.h"
#include "support/botlib_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FakeBotHost host;
  fuzz::Check(host.LoadLevel(BOTLIB_FUZZ_LEVEL, "corridor"));
  host.files["maps/corridor.rcd"] = std::string(reinterpret_cast<const char*>(data), size);
  botlib_api_t* api = host.Bind();
  fuzz::Check(api->BotLibInitialize() == 0);
  fuzz::Check(api->BotLoadMap("corridor") == 0);
  fuzz::Check(api->BotStartFrame(1) == 0);
  fuzz::Check(aasworld.initialized == 1);
  int total = 0;
  for (const aas_routecache_t* c = aasrouting.oldest; c; c = c->newer) {
    total += c->size;
  }
  fuzz::Check(total == aasrouting.cacheSize);
  const float origin[3] = {64, 64, 0};
  for (int start = 1; start < aasworld.numAreas; start++) {
    for (int goal = 1; goal < aasworld.numAreas; goal++) {
      int time = 0;
      int reach = 0;
      if (AAS_AreaTravelTimeToGoalArea(start, start & 1 ? origin : nullptr, goal, 0x1FFFFFFF, &time, &reach) &&
          start != goal) {
        const aas_areasettings_t& s = aasworld.areaSettings[start];
        fuzz::Check(time > 0 && time <= 65535);
        fuzz::Check(reach >= s.firstReachableArea && reach < s.firstReachableArea + s.numReachableAreas);
      }
      aas_routewalk_t walk;
      api->aas.AAS_WalkRoute(&walk, start, origin, goal, 0x1FFFFFFF, 0, 0, 0xF, 0x8, 0, 0);
      fuzz::Check(walk.endArea >= 0 && walk.endArea < aasworld.numAreas);
    }
    if (start == 4) {
      host.zoneAvailable = 0;  // the rest evicts before every query
    }
  }
  api->BotLibSetVariable("saveroutingcache", "1");
  fuzz::Check(api->BotStartFrame(2) == 0);
  fuzz::Check(host.files.count("maps/corridor.rcd") == 1);
  test::ResetBotLib(api);
  fuzz::Check(host.LiveZoneBlocks() == 0);
  fuzz::Check(host.LiveFiles() == 0);
  return 0;
}
