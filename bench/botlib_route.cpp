// Route queries on a generated world of 10,000 rooms of 64 units in 100 clusters (10 x 10
// blocks of 10 x 10 rooms, each block joined to its neighbours by one doorway), written by
// the navigation-file writer with its reachabilities and clusters: cold queries (every
// cache dropped first, so the floods are timed) and warm ones (the caches built), each
// beside a plain C++ Dijkstra over the same reachability graph and costs answering the
// same pair, the two run interleaved query by query and their medians printed side by
// side; the library's clustering and routing set-up on that world; and the route cache
// memory once every goal has been asked for from every cluster (what all pairs would build:
// a cache depends on the goal and the start's cluster only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "botlib/aas_route.h"
#include "botlib/bl_libvar.h"
#include "support/botlib_host.h"
#include "support/engine_fixture.h"

namespace {

constexpr int kBlocks = 10;
constexpr int kRooms = 10;  // per block side
constexpr int kRoom = 64;
constexpr int kGap = 16;
// Distance from one block's origin to the next: 10 rooms of 64 plus the gap of 16 make 656.
constexpr int kBlock = kRooms * kRoom + kGap;
// Passed to every route query in these benchmarks. The plain Dijkstra does not filter by travel
// type, so the two are comparable only while this set allows every reachability in the world.
constexpr int kTravel = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x40000 |
                        0x1000000 | TFL_AIR | TFL_WATER;

std::string RoomName(int x, int y) { return "r" + std::to_string(x) + "_" + std::to_string(y); }

std::string Point(int x, int y) { return std::to_string(x) + "," + std::to_string(y) + ",0"; }

// Writes a pair of opposite reachabilities that start and end at the same point on the shared
// wall. The crossing itself therefore covers no distance, and the walking lies inside the areas
// between two such points.
std::string Both(const std::string& a, const std::string& b, const std::string& point) {
  return "reach " + a + " " + b + " walk time=5 start=" + point + " end=" + point + "\nreach " + b + " " + a +
         " walk time=5 start=" + point + " end=" + point + "\n";
}

std::string WorldDescription() {
  const int side = kBlocks * kRooms;
  std::string areas, reaches;
  // Maps a room index along one axis to its lower coordinate, with the gaps counted in: 9 gives
  // 576, 10 gives 656 and 23 gives 2 * 656 + 3 * 64 = 1504.
  auto origin = [](int i) { return (i / kRooms) * kBlock + (i % kRooms) * kRoom; };
  for (int x = 0; x < side; x++) {
    for (int y = 0; y < side; y++) {
      // Rooms are described ahead of the doorways. Pairs relies on the rooms having the area
      // numbers 1 to 10,000.
      areas += "area " + RoomName(x, y) + " " + std::to_string(origin(x)) + " " + std::to_string(origin(y)) +
               " 0  " + std::to_string(origin(x) + kRoom) + " " + std::to_string(origin(y) + kRoom) + " 64\n";
      // The remainder is 0 at the last column of a block, so room 9 gets no direct link to room 10
      // and the blocks meet through doorways alone.
      if (x + 1 < side && (x + 1) % kRooms) {
        reaches += Both(RoomName(x, y), RoomName(x + 1, y), Point(origin(x + 1), origin(y) + 32));
      }
      if (y + 1 < side && (y + 1) % kRooms) {
        reaches += Both(RoomName(x, y), RoomName(x, y + 1), Point(origin(x) + 32, origin(y + 1)));
      }
    }
  }
  // One doorway across each gap between neighbouring blocks, in the middle row.
  const int mid = kRooms / 2;
  for (int bx = 0; bx < kBlocks; bx++) {
    for (int by = 0; by < kBlocks; by++) {
      // Lower corner of the middle row and column of this block; for block 1 that is 656 + 320 =
      // 976.
      const int y0 = by * kBlock + mid * kRoom;
      const int x0 = bx * kBlock + mid * kRoom;
      // The last block on an axis has no neighbour there, which leaves 9 * 10 doorways in each
      // direction, 180 in all.
      if (bx + 1 < kBlocks) {
        const int gap = bx * kBlock + kRooms * kRoom;
        const std::string door = "dx" + std::to_string(bx) + "_" + std::to_string(by);
        // A doorway fills the 16 units between the blocks and is 32 wide, centred on the 64-unit
        // room: y0 + 16 to y0 + 48.
        areas += "area " + door + " " + std::to_string(gap) + " " + std::to_string(y0 + 16) + " 0  " +
                 std::to_string(gap + kGap) + " " + std::to_string(y0 + 48) + " 64 portal\n";
        // Two links make the passage, one on each face of the doorway. Between blocks 0 and 1 they
        // lie at x = 640 and x = 656.
        reaches += Both(RoomName(bx * kRooms + kRooms - 1, by * kRooms + mid), door, Point(gap, y0 + 32));
        reaches += Both(door, RoomName((bx + 1) * kRooms, by * kRooms + mid), Point(gap + kGap, y0 + 32));
      }
      if (by + 1 < kBlocks) {
        const int gap = by * kBlock + kRooms * kRoom;
        const std::string door = "dy" + std::to_string(bx) + "_" + std::to_string(by);
        areas += "area " + door + " " + std::to_string(x0 + 16) + " " + std::to_string(gap) + " 0  " +
                 std::to_string(x0 + 48) + " " + std::to_string(gap + kGap) + " 64 portal\n";
        reaches += Both(RoomName(bx * kRooms + mid, by * kRooms + kRooms - 1), door, Point(x0 + 32, gap));
        reaches += Both(door, RoomName(bx * kRooms + mid, (by + 1) * kRooms), Point(x0 + 32, gap + kGap));
      }
    }
  }
  return areas + reaches + "clusters auto\nentity classname=worldspawn\n";
}

// A plain Dijkstra over the reachabilities: a state is a reachability taken (standing at
// its end), an edge the in-area time to the next one's start plus its travel time.
class PlainDijkstra {
 public:
  // Packs the successors of all reachabilities into one array: those of e occupy edges[first[e]]
  // up to, but not including, edges[first[e + 1]]. It reads the loaded world, so it must be built
  // after the map load and again if the reachabilities change.
  PlainDijkstra() {
    const int n = aasworld.reachabilitySize;
    // The extra entry closes the slice of the last reachability. Numbering starts at 1, so
    // first[0] and first[1] both stay 0.
    first.assign(n + 1, 0);
    for (int e = 1; e < n; e++) {
      const int x = aasworld.reachability[e].areaNum;
      first[e + 1] = first[e] + AAS_RoutingReachCount(x);
    }
    edges.resize(first[n]);
    for (int e = 1; e < n; e++) {
      const aas_reach_t& in = aasworld.reachability[e];
      const aas_areasettings_t& s = aasworld.areaSettings[in.areaNum];
      for (int k = 0; k < AAS_RoutingReachCount(in.areaNum); k++) {
        const int r = s.firstReachableArea + k;
        const aas_reach_t& out = aasworld.reachability[r];
        // Walking from where the incoming reachability ends to where the outgoing one starts, plus
        // the outgoing one's own time. Costs hang on pairs of reachabilities because the walk
        // through an area depends on where it was entered.
        edges[first[e] + k] = {r, AAS_InAreaTravelTime(in.areaNum, in.end, out.start) + out.travelTime};
      }
    }
    dist.assign(n, INT32_MAX);
  }

  // Returns the shortest time plus 1, at most 65535, or 0 when the goal cannot be reached. A start
  // equal to the goal gives 1.
  int Time(int start, int goal) {
    if (start == goal) {
      return 1;
    }
    // Resets only the entries that the previous query wrote, so a short query does not pay for
    // clearing the whole table.
    for (int e : touched) {
      dist[e] = INT32_MAX;
    }
    touched.clear();
    // An earlier query that found its goal returned with entries still queued.
    queue = {};
    const aas_areasettings_t& s = aasworld.areaSettings[start];
    // The query names no position inside the start area, so the first reachability costs its own
    // travel time and no walk before it.
    for (int k = 0; k < AAS_RoutingReachCount(start); k++) {
      Relax(s.firstReachableArea + k, aasworld.reachability[s.firstReachableArea + k].travelTime);
    }
    while (!queue.empty()) {
      const auto [d, e] = queue.top();
      queue.pop();
      // A shorter path leaves the older entry in the queue. If e was queued at 20 and then at 15,
      // the entry of 15 is expanded and that of 20 is dropped here.
      if (d != dist[e]) {
        continue;
      }
      // Entries leave the queue in order of time, so the first one that ends in the goal area is
      // the shortest. This holds as long as no cost is negative.
      if (aasworld.reachability[e].areaNum == goal) {
        return std::min(d + 1, 65535);
      }
      for (int i = first[e]; i < first[e + 1]; i++) {
        Relax(edges[i].reach, d + edges[i].cost);
      }
    }
    return 0;
  }

 private:
  void Relax(int e, int d) {
    if (d < dist[e]) {
      // An entry still at INT32_MAX is being reached for the first time in this query, so it
      // enters the touched list once however often it improves later.
      if (dist[e] == INT32_MAX) {
        touched.push_back(e);
      }
      dist[e] = d;
      queue.push({d, e});
    }
  }

  struct edge_t {
    int reach;
    int cost;
  };
  std::vector<int> first;
  std::vector<edge_t> edges;
  std::vector<int> dist;
  std::vector<int> touched;
  // The greater comparison turns the queue into a min-heap. The time comes first in the pair and
  // so decides the order.
  std::priority_queue<std::pair<int, int>, std::vector<std::pair<int, int>>, std::greater<>> queue;
};

// The world written once, loaded by each benchmark into its own host.
struct World {
  test::TempDir dir;
  bool written = false;

  World() {
    const std::string path = dir.Write("world.desc", WorldDescription());
    const std::string command =
        "python3 " TAZU_SOURCE_DIR "/tools/aasgen/aasgen.py " + path + " " + dir.Path() + "/world";
    written = system(command.c_str()) == 0;
  }
};

// Written when the first Loaded asks for it. The static keeps the temporary directory in place for
// the later benchmarks, which load the same files.
World& TheWorld() {
  static World world;
  return world;
}

// One host and one initialised library for the span of a benchmark. Callers must check ok before
// they use the world, since a failed step leaves it false.
struct Loaded {
  test::FakeBotHost host;
  botlib_api_t* api = nullptr;
  bool ok = false;

  explicit Loaded(bool forceClustering = false) {
    if (!TheWorld().written || !host.LoadLevel(TheWorld().dir.Path() + "/world", "world")) {
      // Leaves api null, so the destructor does not shut down a library that was never bound.
      return;
    }
    host.zoneAvailable = 1 << 30;
    api = host.Bind();
    // Has to be set before the library is initialised and the map loaded.
    if (forceClustering) {
      api->BotLibSetVariable("forceclustering", "1");
    }
    ok = api->BotLibInitialize() == 0 && api->BotLoadMap("world") == 0 && api->BotStartFrame(1) == 0 &&
         aasworld.initialized;
  }
  // The body runs before the members are destroyed, so the host still exists during the shutdown.
  // It also runs when a later set-up step failed and ok is false.
  ~Loaded() {
    if (api) {
      api->BotLibShutdown();
    }
  }
};

// Takes a copy because it sorts. An even count gives the upper of the two middle values, so 1, 2,
// 3, 4 gives 3, and an empty list gives 0, which Report needs when no answer was above the
// shortest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Micros(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since).count();
}

std::vector<std::pair<int, int>> Pairs(int count, unsigned seed) {
  std::mt19937 random(seed);
  // 10 * 10 blocks of 10 * 10 rooms give the range 1 to 10,000. A pair may have the same room as
  // start and goal.
  std::uniform_int_distribution<int> room(1, kBlocks * kBlocks * kRooms * kRooms);
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < count; i++) {
    pairs.push_back({room(random), room(random)});
  }
  return pairs;
}

// Each pair asked of routing and of the plain Dijkstra in turn, both timed; the medians
// side by side, and how the answers compare.
struct Timings {
  std::vector<double> route, dijkstra;
  std::vector<int> excess;  // routed minus shortest, for the answers above it
  int below = 0;

  void Ask(PlainDijkstra* plain, int start, int goal, bool cold) {
    // Dropped before the clock starts, so the timing covers the rebuilding of the caches but not
    // their release. Both kinds must go, or part of the query would still be warm.
    if (cold) {
      AAS_FreeAllClusterAreaCache();
      AAS_FreeAllPortalCache();
    }
    auto t = std::chrono::steady_clock::now();
    const int got = AAS_RouteTravelTime(start, nullptr, goal, kTravel);
    route.push_back(Micros(t));
    t = std::chrono::steady_clock::now();
    const int want = plain->Time(start, goal);
    dijkstra.push_back(Micros(t));
    // A route query that answers 0 where the Dijkstra finds a path is counted here as well, so
    // this counter also shows missed routes.
    below += got < want;
    if (got > want) {
      excess.push_back(got - want);
    }
  }

  void Report(benchmark::State& state, const char* what) const {
    const double r = Median(route), d = Median(dijkstra);
    std::vector<double> above(excess.begin(), excess.end());
    std::printf("%s: route query %.2f us, plain Dijkstra %.2f us (x%.1f faster); %zu pairs, %zu above the "
                "shortest (by a median of %.0f, at most %.0f), %d below\n",
                what, r, d, d / r, route.size(), above.size(), Median(above),
                above.empty() ? 0.0 : *std::max_element(above.begin(), above.end()), below);
    state.counters["route_us"] = r;
    state.counters["dijkstra_us"] = d;
    state.counters["below"] = below;
  }
};

void BM_RouteCold(benchmark::State& state) {
  Loaded world;
  if (!world.ok) {
    state.SkipWithError("the world did not load");
    return;
  }
  // Built after the load, whose reachabilities it copies, and outside the timed loop.
  PlainDijkstra plain;
  Timings timings;
  for (auto _ : state) {
    // A single iteration already gives 200 samples of each method. The result to read is the pair
    // of medians from Report, as the benchmark's own time also holds the Dijkstra runs and the
    // cache releases.
    for (const auto& [start, goal] : Pairs(200, 1)) {
      timings.Ask(&plain, start, goal, true);
    }
  }
  timings.Report(state, "cold");
}

void BM_RouteWarm(benchmark::State& state) {
  Loaded world;
  if (!world.ok) {
    state.SkipWithError("the world did not load");
    return;
  }
  PlainDijkstra plain;
  const auto pairs = Pairs(2000, 2);
  // Asks every pair once untimed, with the same travel flags, so the caches are there when the
  // timed pass repeats the pairs.
  for (const auto& [start, goal] : pairs) {
    AAS_RouteTravelTime(start, nullptr, goal, kTravel);
  }
  Timings timings;
  for (auto _ : state) {
    for (const auto& [start, goal] : pairs) {
      timings.Ask(&plain, start, goal, false);
    }
  }
  timings.Report(state, "warm");
}

void BM_ClusteringAndRoutingSetup(benchmark::State& state) {
  // Forces the clustering during the load too.
  Loaded world(true);
  if (!world.ok) {
    state.SkipWithError("the world did not load");
    return;
  }
  double cluster = 0, setup = 0;
  int clustered = 0;
  for (auto _ : state) {
    AAS_ShutdownRouting();  // its tables follow the clusters
    auto t = std::chrono::steady_clock::now();
    clustered = AAS_BuildClusters();
    cluster = Micros(t) / 1000;
    t = std::chrono::steady_clock::now();
    // Builds the routing tables again for the new clusters, which also leaves the library ready
    // for another round or for its shutdown.
    AAS_SetupRouting();
    setup = Micros(t) / 1000;
  }
  // Entry 0 of the area, cluster and portal tables is not counted, hence the subtractions.
  std::printf("%d areas: clustered in %.1f ms (%s: %d clusters, %d portals), routing set up in %.1f ms\n",
              aasworld.numAreas - 1, cluster, clustered ? "done" : "failed", aasworld.numClusters - 1,
              aasworld.numPortals - 1, setup);
  state.counters["cluster_ms"] = cluster;
  state.counters["setup_ms"] = setup;
}

void BM_CacheMemoryAllPairs(benchmark::State& state) {
  Loaded world;
  if (!world.ok) {
    state.SkipWithError("the world did not load");
    return;
  }
  double ms = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    for (int c = 1; c < aasworld.numClusters; c++) {
      // Finds the lowest-numbered area of the cluster to stand for all its starts. The search has
      // no bound, so every cluster must contain at least one area that carries its number.
      int start = 1;
      while (aasworld.areaSettings[start].cluster != c) {
        start++;
      }
      // Doorways are goals too: 10,000 rooms and 180 doorways asked from 100 clusters make
      // 1,018,000 queries.
      for (int goal = 1; goal < aasworld.numAreas; goal++) {
        AAS_RouteTravelTime(start, nullptr, goal, kTravel);
      }
    }
    ms = Micros(t) / 1000;
  }
  int areaCaches = 0, portalCaches = 0;
  // Both kinds of cache hang on one list, walked here from the oldest to the newest and told apart
  // by kind.
  for (const aas_routecache_t* c = aasrouting.oldest; c; c = c->newer) {
    (c->kind == ROUTECACHE_AREA ? areaCaches : portalCaches)++;
  }
  std::printf("every goal from every cluster: %d area caches, %d portal caches, %.2f MiB of routing cache "
              "(%d area floods, %d portal floods, %.0f ms)\n",
              areaCaches, portalCaches, aasrouting.cacheSize / 1048576.0, aasrouting.areaCacheUpdates,
              aasrouting.portalCacheUpdates, ms);
  state.counters["cache_bytes"] = aasrouting.cacheSize;
}

// The iteration counts are fixed because each benchmark repeats its work inside an iteration and
// prints its own summary.
BENCHMARK(BM_RouteCold)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteWarm)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusteringAndRoutingSetup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheMemoryAllPairs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
