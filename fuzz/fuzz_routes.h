// Route queries, walks and area switches between areas picked by the input's bytes, for the
// fuzz targets whose navigation data passed the load: every answer is a time inside 16 bits
// with a first step inside the start area's reachabilities.
#pragma once

#include <cstddef>
#include <cstdint>

#include "botlib/aas_local.h"
#include "fuzz_support.h"

namespace fuzz {

inline void QueryRoutes(const uint8_t* data, size_t size, int queries) {
  if (!aasworld.initialized || aasworld.numAreas < 2 || size == 0) {
    return;
  }
  size_t at = 0;
  auto area = [&]() { return 1 + data[at++ % size] % (aasworld.numAreas - 1); };
  for (int i = 0; i < queries; i++) {
    const int start = area();
    const int goal = area();
    const int flags = (i & 1) ? 0x1FFFFFFF : 0x1C0FBE;
    int time = 0;
    int reach = 0;
    if (AAS_AreaTravelTimeToGoalArea(start, aasworld.areas[start].center, goal, flags, &time, &reach) &&
        start != goal) {
      const aas_areasettings_t& s = aasworld.areaSettings[start];
      Check(time > 0 && time <= 65535);
      Check(reach >= s.firstReachableArea && reach < s.firstReachableArea + s.numReachableAreas);
    }
    aas_routewalk_t walk;
    AAS_WalkRoute(&walk, start, aasworld.areas[start].center, goal, flags, 0, 0, 0xF, 0x8, 0x4, goal);
    Check(walk.endArea >= 0 && walk.endArea < aasworld.numAreas);
    if (i % 5 == 4) {
      AAS_EnableRoutingArea(area(), i & 2 ? 1 : 0);
    }
  }
}

}  // namespace fuzz
