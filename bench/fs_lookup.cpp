// File-existence queries across 30 paks of 2000 members each (the search list walk with
// one hash per pak), against a std::unordered_map holding every name once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs_bench_support.h"

namespace {

constexpr int PAKS = 30;
constexpr int MEMBERS = 2000;
constexpr int QUERIES = 100000;

std::string MemberName(int pak, int i) {
  return "Textures/Set" + std::to_string(pak) + "/wall_" + std::to_string(i) + ".tga";
}

// Names to ask for: three of four exist somewhere in the list, the rest nowhere.
const std::vector<std::string>& Queries() {
  static const std::vector<std::string> queries = [] {
    std::mt19937 rng(5);
    std::vector<std::string> q;
    for (int i = 0; i < QUERIES; i++) {
      const int pak = static_cast<int>(rng() % PAKS);
      const int member = static_cast<int>(rng() % MEMBERS);
      q.push_back(rng() % 4 ? MemberName(pak, member) : "textures/none/missing_" + std::to_string(member) + ".tga");
    }
    return q;
  }();
  return queries;
}

void MakePaks(const std::string& folder) {
  std::string script = "import zipfile\n";
  script += "for p in range(" + std::to_string(PAKS) + "):\n";
  script += "  with zipfile.ZipFile('" + folder + "/p%02d.pk3' % p, 'w') as z:\n";
  script += "    for i in range(" + std::to_string(MEMBERS) + "):\n";
  script += "      z.writestr('Textures/Set%d/wall_%d.tga' % (p, i), b'')\n";
  std::filesystem::create_directories(folder);
  bench::WriteFile(bench::Scratch() + "/make_paks.py", script);
  bench::Shell("python3 " + bench::Scratch() + "/make_paks.py");
}

void BM_ExistenceQueries30Paks(benchmark::State& state) {
  const std::string base = bench::Scratch() + "/lookup";
  static bool made = false;
  if (!made) {
    MakePaks(base + "/basekv");
    made = true;
  }
  bench::StartFilesystem(base);
  const auto& queries = Queries();
  for (auto _ : state) {
    int found = 0;
    for (const std::string& name : queries) {
      found += FS_FOpenFileRead(name.c_str(), nullptr, false);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * QUERIES);
}
BENCHMARK(BM_ExistenceQueries30Paks)->Unit(benchmark::kMillisecond);

// Names that exist, on average in the middle of the search list.
void BM_HitQueries30Paks(benchmark::State& state) {
  bench::StartFilesystem(bench::Scratch() + "/lookup");
  std::vector<std::string> hits;
  for (const std::string& name : Queries()) {
    if (name.find("missing") == std::string::npos) hits.push_back(name);
  }
  for (auto _ : state) {
    int found = 0;
    for (const std::string& name : hits) found += FS_FOpenFileRead(name.c_str(), nullptr, false);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(hits.size()));
}
BENCHMARK(BM_HitQueries30Paks)->Unit(benchmark::kMillisecond);

// Existence of names missing everywhere: every pak is asked, and the folders are tried
// on disk.
void BM_MissingNameQueries30Paks(benchmark::State& state) {
  bench::StartFilesystem(bench::Scratch() + "/lookup");
  for (auto _ : state) {
    benchmark::DoNotOptimize(FS_FOpenFileRead("sound/none/missing.wav", nullptr, false));
  }
}
BENCHMARK(BM_MissingNameQueries30Paks);

void BM_UnorderedMapQueries(benchmark::State& state) {
  std::unordered_map<std::string, int> names;
  for (int p = 0; p < PAKS; p++) {
    for (int i = 0; i < MEMBERS; i++) {
      std::string name = MemberName(p, i);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      names[name] = p;
    }
  }
  const auto& queries = Queries();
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
BENCHMARK(BM_UnorderedMapQueries)->Unit(benchmark::kMillisecond);

}  // namespace
