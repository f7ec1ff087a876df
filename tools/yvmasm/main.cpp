// yvmasm: assembles a text module into "<name>.yvm" and its symbol file "<name>.map".
//   yvmasm input.asm [-o output.yvm] [-m output.map]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "yvmasm.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

std::string ReplaceExtension(const std::string& path, const char* extension) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
  return stem + extension;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  std::string output;
  std::string map;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if ((arg == "-o" || arg == "-m") && i + 1 < argc) {
      (arg == "-o" ? output : map) = argv[++i];
    } else if (input.empty() && arg[0] != '-') {
      input = arg;
    } else {
      fprintf(stderr, "usage: yvmasm input.asm [-o output.yvm] [-m output.map]\n");
      return 2;
    }
  }
  if (input.empty()) {
    fprintf(stderr, "usage: yvmasm input.asm [-o output.yvm] [-m output.map]\n");
    return 2;
  }
  if (output.empty()) output = ReplaceExtension(input, ".yvm");
  if (map.empty()) map = ReplaceExtension(output, ".map");

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    fprintf(stderr, "yvmasm: cannot read %s\n", input.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();

  yvm::Assembler assembler;
  yvm::Module module;
  std::string error;
  if (!yvm::AssembleText(text.str(), &assembler, &error) || !assembler.Build(&module, &error)) {
    fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  if (!WriteFile(output, module.file.data(), module.file.size()) || !WriteFile(map, module.map.data(), module.map.size())) {
    fprintf(stderr, "yvmasm: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
