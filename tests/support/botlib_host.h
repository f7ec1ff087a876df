// A host for the bot library in tests, fuzz targets and benchmarks: prints are kept by
// level, zone and hunk blocks are counted, files live in memory, and the world answers
// traces with nothing hit and empty contents.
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

  std::vector<BotPrint> prints;
  std::map<std::string, std::string> files;  // path -> contents
  std::string entityText;
  int zoneAvailable = 16 << 20;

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
};

// Shuts the library down when it is set up and clears what lives library-wide: source
// handles, library variables, global defines, the log and the lexer's base folder.
void ResetBotLib(botlib_api_t* api);

}  // namespace test
