// Routing tests: levels with given reachabilities and clusters, loaded and prepared, and
// the plain Dijkstra of route_reference.py run over the same written file.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "botlib/aas_route.h"
#include "nav_fixture.h"

namespace test {

// Every kind of travel the levels use, and the media.
constexpr int kTravel = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x40000 |
                        0x1000000 | TFL_AIR | TFL_WATER;

// Both ways between two areas through a point on their shared side.
inline std::string Link(const char* a, const char* b, const char* point, const char* type = "walk", int there = 5,
                        int back = 5) {
  std::ostringstream out;
  out << "reach " << a << " " << b << " " << type << " time=" << there << " start=" << point << " end=" << point
      << "\n";
  out << "reach " << b << " " << a << " " << type << " time=" << back << " start=" << point << " end=" << point
      << "\n";
  return out.str();
}

// The level tools/aasgen/levels/corridor.txt: three clusters in a row joined by crouch-only
// doorways, with a branch in the first and a dead end (entered, never left) in the second.
// Areas: r1 1, r2 2, r3 3, door1 4, r4 5, r5 6, door2 7, r6 8, r7 9, r8 10.
inline std::string CorridorLevel() {
  std::ifstream in(TAZU_SOURCE_DIR "/tools/aasgen/levels/corridor.txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BotLibRouteTest : public BotLibNavTest {
 protected:
  // The reference times "start goal -> time" for every pair with a goal that has
  // reachabilities.
  std::map<std::pair<int, int>, int> Reference(const std::string& name, int flags = kTravel) {
    const std::string command = "python3 " TAZU_SOURCE_DIR "/tests/botlib/route_reference.py " + dir.Path() + "/" +
                                name + ".aas --flags " + std::to_string(flags);
    std::map<std::pair<int, int>, int> times;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
      ADD_FAILURE() << "no reference";
      return times;
    }
    int s, g, t;
    while (fscanf(pipe, "%d %d %d", &s, &g, &t) == 3) {
      times[{s, g}] = t;
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return times;
  }

  static int Time(int area, int goal, int flags = kTravel, const float* origin = nullptr) {
    return AAS_RouteTravelTime(area, origin, goal, flags);
  }

  // The caches in the least-recently-used list, oldest first.
  static std::vector<const aas_routecache_t*> CacheList() {
    std::vector<const aas_routecache_t*> list;
    for (const aas_routecache_t* c = aasrouting.oldest; c; c = c->newer) {
      list.push_back(c);
    }
    return list;
  }
};

}  // namespace test
