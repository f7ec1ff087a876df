// mdlgen: writes a vertex-animated model file from a preset.
//   mdlgen <preset> <frames> <out.md3>
//   mdlgen --list
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mdlgen/mdl_shapes.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const std::string& name : mdlgen::PresetNames()) printf("%s\n", name.c_str());
    return 0;
  }
  if (argc != 4) {
    fprintf(stderr, "usage: mdlgen <preset> <frames> <out.md3>\n       mdlgen --list\n");
    return 2;
  }
  char* end = nullptr;
  const long frames = strtol(argv[2], &end, 10);
  if (*end || frames < 0 || frames > 1024) {
    fprintf(stderr, "mdlgen: the frame count is 0..1024: %s\n", argv[2]);
    return 1;
  }
  mdlgen::Model model;
  if (!mdlgen::MakePreset(argv[1], static_cast<int>(frames), &model)) {
    fprintf(stderr, "mdlgen: no preset %s (mdlgen --list)\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> bytes = mdlgen::WriteModel(model);
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    fprintf(stderr, "mdlgen: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
