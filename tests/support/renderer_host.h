// The engine side of the renderer for tests, fuzz targets and benchmarks: an import table
// over the real core services (hunk, zone, cvars, commands, files) with a clock the caller
// sets and the renderer's messages kept by level, and the renderer's export table.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "renderer/renderer_api.h"

namespace test {

class RendererHost {
 public:
  RendererHost();   // the active host; starts the core services and the hunk
  ~RendererHost();
  RendererHost(const RendererHost&) = delete;
  RendererHost& operator=(const RendererHost&) = delete;

  const renderimports_t& Imports() const { return imports_; }
  // R_GetInterface with these imports; null when refused.
  const renderexports_t* Load(int version = REF_API_VERSION);
  const renderexports_t& Exports() const { return *exports_; }

  // Every message, and the messages of one level, in order.
  std::string Printed() const;
  std::string Printed(int level) const;
  void ClearPrinted() { messages_.clear(); }

  // The last error raised through the imports (both levels throw ComErrorUnwind).
  std::string lastError;
  int lastErrorLevel = -1;

  // Files served while no filesystem runs (name -> contents), for fuzz targets and benchmarks.
  std::map<std::string, std::string> files;

  // The polygon (x, y, z triples) and colour bits the collision model's debug drawing hands
  // the renderer's callback; none when empty.
  std::vector<float> debugPolygon;
  int debugColour = 1;

  int clock = 1000;  // what the milliseconds import answers
  std::vector<std::string> cinematicCalls;  // cinematic and capture imports, one line each

  // The temporary blocks not freed yet. An error that unwinds leaves its blocks, which the
  // engine's hunk drops at the recovery point; DropTemp does the same here.
  std::set<void*> tempBlocks;
  void DropTemp();

  void AddMessage(int level, std::string text) { messages_.emplace_back(level, std::move(text)); }

 private:
  renderimports_t imports_{};
  const renderexports_t* exports_ = nullptr;
  std::vector<std::pair<int, std::string>> messages_;
};

RendererHost& ActiveHost();

}  // namespace test
