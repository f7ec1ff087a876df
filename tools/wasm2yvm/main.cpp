// wasm2yvm: translates a WebAssembly module into a bytecode module and its symbol file.
//   wasm2yvm input.wasm [-o output.yvm] [-m output.map] [--stack bytes] [--no-inline]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool_files.h"
#include "wasm2yvm.h"

namespace {

// Returns the exit status for a bad command line, 2, so main can return the call directly; failed
// reads, translations and writes give 1.
int Usage() {
  fprintf(stderr, "usage: wasm2yvm input.wasm [-o output.yvm] [-m output.map] [--stack bytes] [--no-inline]\n");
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
    // An option given last, without its value, fails the i + 1 test and ends in Usage, because its
    // leading dash also bars it from being the input.
    if ((arg == "-o" || arg == "-m") && i + 1 < argc) {
      (arg == "-o" ? output : map) = argv[++i];
    } else if (arg == "--stack" && i + 1 < argc) {
      char* end = nullptr;
      const long bytes = strtol(argv[++i], &end, 10);
      // Trailing text such as "64k" leaves *end nonzero. The cap of 268435456 keeps the cast to
      // int32_t exact and also rejects strtol's LONG_MAX on overflow.
      if (!end || *end || bytes < 0 || bytes > (1L << 28)) return Usage();
      options.stackReserve = static_cast<int32_t>(bytes);
    } else if (arg == "--no-inline") {
      options.inlineCalls = false;
    } else if (input.empty() && !arg.empty() && arg[0] != '-') {
      input = arg;
    } else {
      return Usage();
    }
  }
  if (input.empty()) return Usage();
  if (output.empty()) output = yvm::ReplaceExtension(input, ".yvm");
  // Derived from the output name, so the output default must be settled first; with only -o, the
  // map follows that name.
  if (map.empty()) map = yvm::ReplaceExtension(output, ".map");

  std::string bytes;
  if (!yvm::ReadWholeFile(input, &bytes)) {
    fprintf(stderr, "wasm2yvm: cannot read %s\n", input.c_str());
    return 1;
  }
  wasm2yvm::Output result;
  std::string error;
  // Translation finishes in memory before either write, so a rejected module leaves existing
  // output files untouched.
  if (!wasm2yvm::Translate(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options, &result, &error)) {
    fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  if (!yvm::WriteWholeFile(output, result.file.data(), result.file.size()) ||
      !yvm::WriteWholeFile(map, result.map.data(), result.map.size())) {
    fprintf(stderr, "wasm2yvm: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
