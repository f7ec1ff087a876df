// yvmasm: assembles a text module into "<name>.yvm" and its symbol file "<name>.map".
//   yvmasm input.asm [-o output.yvm] [-m output.map]
#include <cstdio>
#include <string>

#include "tool_files.h"
#include "yvmasm.h"

// Turns one assembly text file into a module file and a symbol map. Arguments are settled first,
// then the text is read, assembled, built and written. Exit code 2 means wrong usage, 1 a failed
// step.
int main(int argc, char** argv) {
  std::string input;
  std::string output;
  std::string map;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    // An option in last place has no value, so it falls through to the usage message.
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
  if (output.empty()) output = yvm::ReplaceExtension(input, ".yvm");
  // Derived from the output path, so output must have its default by now.
  if (map.empty()) map = yvm::ReplaceExtension(output, ".map");

  std::string text;
  if (!yvm::ReadWholeFile(input, &text)) {
    fprintf(stderr, "yvmasm: cannot read %s\n", input.c_str());
    return 1;
  }

  yvm::Assembler assembler;
  yvm::Module module;
  std::string error;
  // Build runs only if assembling succeeded, so error describes the step that failed.
  if (!yvm::AssembleText(text, &assembler, &error) || !assembler.Build(&module, &error)) {
    fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  if (!yvm::WriteWholeFile(output, module.file.data(), module.file.size()) ||
      !yvm::WriteWholeFile(map, module.map.data(), module.map.size())) {
    fprintf(stderr, "yvmasm: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
