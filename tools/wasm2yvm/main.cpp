// wasm2yvm: translates a WebAssembly module into a bytecode module and its symbol file.
//   wasm2yvm input.wasm [-o output.yvm] [-m output.map] [--stack bytes]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wasm2yvm.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

std::string ReplaceExtension(const std::string& path, const char* extension) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? path.substr(0, dot) : path) + extension;
}

int Usage() {
  fprintf(stderr, "usage: wasm2yvm input.wasm [-o output.yvm] [-m output.map] [--stack bytes]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  std::string output;
  std::string map;
  wasm2yvm::Options options;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if ((arg == "-o" || arg == "-m") && i + 1 < argc) {
      (arg == "-o" ? output : map) = argv[++i];
    } else if (arg == "--stack" && i + 1 < argc) {
      char* end = nullptr;
      const long bytes = strtol(argv[++i], &end, 10);
      if (!end || *end || bytes < 0 || bytes > (1L << 28)) return Usage();
      options.stackReserve = static_cast<int32_t>(bytes);
    } else if (input.empty() && !arg.empty() && arg[0] != '-') {
      input = arg;
    } else {
      return Usage();
    }
  }
  if (input.empty()) return Usage();
  if (output.empty()) output = ReplaceExtension(input, ".yvm");
  if (map.empty()) map = ReplaceExtension(output, ".map");

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    fprintf(stderr, "wasm2yvm: cannot read %s\n", input.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  wasm2yvm::Output result;
  std::string error;
  if (!wasm2yvm::Translate(bytes.data(), bytes.size(), options, &result, &error)) {
    fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  if (!WriteFile(output, result.file.data(), result.file.size()) || !WriteFile(map, result.map.data(), result.map.size())) {
    fprintf(stderr, "wasm2yvm: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
