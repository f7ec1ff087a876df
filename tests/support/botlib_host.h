// A host for the bot library in tests, fuzz targets and benchmarks: prints are kept by
// level, zone and hunk blocks are counted, files live in memory, and the world is a set of
// boxes with contents (solids, liquids) and of entity boxes, traced as swept boxes. Debug
// lines are counted.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "botlib/botlib.h"

namespace test {

struct BotPrint {
  int level;
  std::string text;
};

struct HostBox {
  int contents;
  float mins[3];
  float maxs[3];
};

struct HostLine {
  float start[3];
  float end[3];
  int color;
};

class FakeBotHost {
 public:
  FakeBotHost();  // becomes the host the table's operations reach
  ~FakeBotHost();
  FakeBotHost(const FakeBotHost&) = delete;
  FakeBotHost& operator=(const FakeBotHost&) = delete;

  botlib_host_t Table() const;
  // Binds the library to this host and answers the operation record.
  botlib_api_t* Bind();

  // Everything printed, each line prefixed as the engine's host prefixes its level.
  std::string Printed() const;
  // Only what was printed at one level.
  std::string PrintedAt(int level) const;
  void ClearPrints() { prints.clear(); }

  int LiveZoneBlocks() const { return static_cast<int>(zone.size()); }
  int LiveFiles() const { return static_cast<int>(open.size()); }

  // Reads what the navigation-file writer made for a level: <base>.world (solids, liquids,
  // inline models), <base>.ent (the entity text) and <base>.aas, which becomes the file
  // "maps/<name>.aas". False when a file is missing or a line is not understood.
  bool LoadLevel(const std::string& base, const std::string& name);

  std::vector<BotPrint> prints;
  std::map<std::string, std::string> files;  // path -> contents
  std::string entityText;
  int zoneAvailable = 16 << 20;
  std::vector<HostBox> world;  // traced with entity number 1022
  std::map<int, HostBox> models;  // inline model bounds (contents unused)
  std::map<int, HostBox> entityBoxes;  // absolute boxes of entities, for entity traces
  int freeLines = 1 << 20;  // debug lines the host still has
  std::map<int, HostLine> shownLines;
  int writeLimit = -1;  // bytes a write still takes before writes come up short (-1: no limit)

 private:
  struct OpenFile {
    std::string path;
    int mode;
    size_t position = 0;
    std::string written;
  };
  friend struct FakeBotHostCalls;
  std::unordered_map<void*, int> zone;
  std::vector<void*> hunk;
  std::map<int, OpenFile> open;
  int nextHandle = 1;
  int nextLine = 1;
};

// Shuts the library down when it is set up and clears what lives library-wide: source
// handles, library variables, global defines, the log and the lexer's base folder.
void ResetBotLib(botlib_api_t* api);

}  // namespace test
