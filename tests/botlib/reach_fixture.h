// Reachability tests: levels written without reachabilities, computed by the library over
// its frames, and the stored records read back per source area.
#pragma once

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "botlib/aas_reach.h"
#include "nav_fixture.h"

namespace test {

// A floor, two ladder areas stacked against the wall at x = 128 and the floor on top of the
// wall, whose ground face is a ladder face too.
inline const char* kLadderLevel = R"(
reaches none
area floor 0 0 0  128 128 32
area lower 96 0 32  128 128 192  ladder=+x
area upper 96 0 192  128 128 320  ladder=+x
area top 128 0 320  256 128 448  ladder=-z
entity classname=worldspawn
)";

class BotLibReachTest : public BotLibNavTest {
 protected:
  // Loads the level and runs library frames until its preparation is over; the number of
  // frames it took (0 when it never ended).
  int Compute(const std::string& name, const std::string& description) {
    if (Load(name, description) != 0) {
      ADD_FAILURE() << host.Printed();
      return 0;
    }
    for (int frame = 1; frame < 100000; frame++) {
      api->BotStartFrame(static_cast<float>(frame));
      if (aasworld.initialized) {
        return frame;
      }
    }
    ADD_FAILURE() << "the preparation never ended";
    return 0;
  }

  // The stored reachabilities leaving the area, in stored order.
  static std::vector<aas_reach_t> From(int area) {
    const aas_areasettings_t& s = aasworld.areaSettings[area];
    return std::vector<aas_reach_t>(aasworld.reachability + s.firstReachableArea,
                                    aasworld.reachability + s.firstReachableArea + s.numReachableAreas);
  }

  // The one reachability from area a to area b; fails the test when there is not exactly one.
  static aas_reach_t Between(int a, int b) {
    std::vector<aas_reach_t> found;
    for (const aas_reach_t& r : From(a)) {
      if (r.areaNum == b) {
        found.push_back(r);
      }
    }
    EXPECT_EQ(found.size(), 1u) << "reachabilities from " << a << " to " << b << "\n" << Dump();
    return found.empty() ? aas_reach_t{} : found[0];
  }

  static int Count(int a, int b) {
    int n = 0;
    for (const aas_reach_t& r : From(a)) {
      n += r.areaNum == b;
    }
    return n;
  }

  // Every stored reachability, for failure messages.
  static std::string Dump() {
    std::ostringstream out;
    for (int a = 1; a < aasworld.numAreas; a++) {
      for (const aas_reach_t& r : From(a)) {
        out << a << " -> " << r.areaNum << " type " << std::hex << r.travelType << std::dec << " time "
            << r.travelTime << " face " << r.faceNum << " edge " << r.edgeNum << " start (" << r.start[0] << " "
            << r.start[1] << " " << r.start[2] << ") end (" << r.end[0] << " " << r.end[1] << " " << r.end[2]
            << ")\n";
      }
    }
    return out.str();
  }

  // The number of the edge between two vertexes, whichever way it is stored; 0 for none.
  static int EdgeBetween(const float a[3], const float b[3]) {
    auto same = [](const float* p, const float* q) { return p[0] == q[0] && p[1] == q[1] && p[2] == q[2]; };
    for (int e = 1; e < aasworld.numEdges; e++) {
      const float* v0 = aasworld.vertexes[aasworld.edges[e].v[0]].v;
      const float* v1 = aasworld.vertexes[aasworld.edges[e].v[1]].v;
      if ((same(v0, a) && same(v1, b)) || (same(v0, b) && same(v1, a))) {
        return e;
      }
    }
    return 0;
  }
};

}  // namespace test
