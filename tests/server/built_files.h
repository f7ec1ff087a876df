// The bytes of a file the build wrote (the demo game folder's level and module), for tests
// and benchmarks; empty when missing.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace svtest {

inline std::string ReadBuiltFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace svtest
