// The command line of the script-driven harness tools: each "+word" starts a command line,
// and the words after it are added to that line quoted, so an argument with spaces stays
// one. The tools run "set" and "seta" lines before they start the engine.
#pragma once

#include <string>
#include <vector>

namespace tools {

inline std::vector<std::string> ScriptLines(int argc, char** argv) {
  std::vector<std::string> lines;
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] == '+') {
      lines.emplace_back(argv[i] + 1);
    } else if (!lines.empty()) {
      lines.back() += std::string(" \"") + argv[i] + "\"";
    }
  }
  return lines;
}

inline bool IsSetLine(const std::string& line) { return !line.compare(0, 4, "set ") || !line.compare(0, 5, "seta "); }

}  // namespace tools
