// mdlgen: writes a vertex-animated model file from a preset, or with the preset "skelbox"
// a skeletal one (a box bound to one bone that rises each frame).
//   mdlgen <preset> <frames> <out.md3>
//   mdlgen --list
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mdlgen/mdl_shapes.h"
#include "mdlgen/mdl_skeletal.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const std::string& name : mdlgen::PresetNames()) printf("%s\n", name.c_str());
    printf("skelbox\n");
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
  std::vector<uint8_t> bytes;
  mdlgen::Model model;
  if (std::string(argv[1]) == "skelbox") {
    bytes = mdlgen::WriteSkeletalModel(mdlgen::SkeletalShape(
        "box", "models/box/skin", mdlgen::BoxShape({-8, -8, 0}, {8, 8, 16}), static_cast<int>(frames), 4));
  } else if (mdlgen::MakePreset(argv[1], static_cast<int>(frames), &model)) {
    bytes = mdlgen::WriteModel(model);
  } else {
    fprintf(stderr, "mdlgen: no preset %s (mdlgen --list)\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    fprintf(stderr, "mdlgen: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
