// File lookups through the search list against a std::unordered_map holding every name
// once, for 1, 10, 100 and 1000 paks of 200 members, 30 paks of 2000 and one pak of 20000:
// existence queries (three of four names exist somewhere, the rest nowhere, so the folder is
// asked on disk), queries that all hit, and opening and closing members.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs_bench_support.h"

namespace {

constexpr int QUERIES = 100000;

std::string MemberName(int pak, int i) {
  return "Textures/Set" + std::to_string(pak) + "/wall_" + std::to_string(i) + ".tga";
}

struct Layout {
  int paks;
  int members;
  std::string Base() const {
    return bench::Scratch() + "/lookup-" + std::to_string(paks) + "x" + std::to_string(members);
  }
};

// Makes the paks of a layout once per run, and starts the filesystem on them.
void StartOn(const Layout& layout) {
  static std::vector<std::string> made;
  const std::string base = layout.Base();
  if (std::find(made.begin(), made.end(), base) == made.end()) {
    const std::string folder = base + "/basekv";
    std::string script = "import zipfile\n";
    script += "for p in range(" + std::to_string(layout.paks) + "):\n";
    script += "  with zipfile.ZipFile('" + folder + "/p%04d.pk3' % p, 'w') as z:\n";
    script += "    for i in range(" + std::to_string(layout.members) + "):\n";
    script += "      z.writestr('Textures/Set%d/wall_%d.tga' % (p, i), b'')\n";
    std::filesystem::create_directories(folder);
    bench::WriteFile(bench::Scratch() + "/make_paks.py", script);
    bench::Shell("python3 " + bench::Scratch() + "/make_paks.py");
    made.push_back(base);
  }
  bench::StartFilesystem(base);
}

Layout LayoutOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

// Names to ask for: three of four exist somewhere in the list, the rest nowhere.
std::vector<std::string> Queries(const Layout& layout, bool hitsOnly) {
  std::mt19937 rng(5);
  std::vector<std::string> q;
  while (q.size() < QUERIES) {
    const int pak = static_cast<int>(rng() % static_cast<unsigned>(layout.paks));
    const int member = static_cast<int>(rng() % static_cast<unsigned>(layout.members));
    if (rng() % 4) {
      q.push_back(MemberName(pak, member));
    } else if (!hitsOnly) {
      q.push_back("textures/none/missing_" + std::to_string(member) + ".tga");
    }
  }
  return q;
}

void RunQueries(benchmark::State& state, bool hitsOnly) {
  const Layout layout = LayoutOf(state);
  StartOn(layout);
  const std::vector<std::string> queries = Queries(layout, hitsOnly);
  // One pass before the timing, as the map below is filled before its own: the index is
  // built, and the folder listings read, on the first lookups after a start.
  int found = 0;
  for (const std::string& name : queries) {
    found += FS_FOpenFileRead(name.c_str(), nullptr, false);
  }
  for (auto _ : state) {
    found = 0;
    for (const std::string& name : queries) {
      found += FS_FOpenFileRead(name.c_str(), nullptr, false);
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["found%"] = 100.0 * found / QUERIES;
  state.SetItemsProcessed(state.iterations() * QUERIES);
}

void BM_ExistenceQueries(benchmark::State& state) { RunQueries(state, false); }
void BM_HitQueries(benchmark::State& state) { RunQueries(state, true); }

// The baseline: the same names in one std::unordered_map, lower-cased on the way in and out.
void BM_UnorderedMapQueries(benchmark::State& state) {
  const Layout layout = LayoutOf(state);
  std::unordered_map<std::string, int> names;
  for (int p = 0; p < layout.paks; p++) {
    for (int i = 0; i < layout.members; i++) {
      std::string name = MemberName(p, i);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      names[name] = p;
    }
  }
  const std::vector<std::string> queries = Queries(layout, false);
  std::string lowered;
  for (auto _ : state) {
    int found = 0;
    for (const std::string& name : queries) {
      lowered = name;
      std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
      found += names.count(lowered) ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * QUERIES);
}

// Opening a member through the list and closing it again.
void BM_OpenAndClose(benchmark::State& state) {
  const Layout layout = LayoutOf(state);
  StartOn(layout);
  const std::vector<std::string> queries = Queries(layout, true);
  size_t i = 0;
  for (auto _ : state) {
    fshandle_t h = 0;
    FS_FOpenFileRead(queries[i++ % queries.size()].c_str(), &h, false);
    FS_CloseHandle(h);
  }
  state.SetItemsProcessed(state.iterations());
}

// Existence of a name missing everywhere: the folder is tried on disk.
void BM_MissingNameQuery(benchmark::State& state) {
  StartOn(LayoutOf(state));
  for (auto _ : state) {
    benchmark::DoNotOptimize(FS_FOpenFileRead("sound/none/missing.wav", nullptr, false));
  }
}

void Layouts(benchmark::internal::Benchmark* b) {
  for (const int paks : {1, 10, 100, 1000}) {
    b->Args({paks, 200});
  }
  b->Args({30, 2000});
  b->Args({1, 20000});
}

BENCHMARK(BM_ExistenceQueries)->Apply(Layouts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapQueries)->Apply(Layouts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HitQueries)->Apply(Layouts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndClose)->Apply(Layouts);
BENCHMARK(BM_MissingNameQuery)->Apply(Layouts);

}  // namespace
