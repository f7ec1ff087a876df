// bspgen: writes a level file from a preset name or a level description.
//   bspgen <preset|description> <out.bsp>
//   bspgen --list
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bspgen/bsp_description.h"
#include "bspgen/bsp_presets.h"

namespace {

int Usage() {
  fprintf(stderr, "usage: bspgen <preset|description> <out.bsp>\n       bspgen --list\n");
  return 2;
}

void ListPresets() {
  for (const bspgen::PresetInfo& preset : bspgen::Presets()) {
    printf("%-16s %s\n", preset.name.c_str(), preset.summary.c_str());
  }
}

// False is no error to main, which then tries the same argument as a preset name. Binary mode
// keeps the file's line ends as they are.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream contents;
  contents << in.rdbuf();
  *text = contents.str();
  return true;
}

// A name that is not in the list counts as not broken, so its level would be checked.
bool IsBroken(const std::string& preset) {
  for (const bspgen::PresetInfo& info : bspgen::Presets()) {
    if (info.name == preset) return info.broken;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    ListPresets();
    return 0;
  }
  if (argc != 3) return Usage();
  const std::string source = argv[1];
  const std::string output = argv[2];

  bspgen::Level level;
  std::string text;
  bool checked = true;
  // A readable file wins over a preset of the same name, and one that fails to parse ends the run
  // instead of falling back to the presets.
  if (ReadFile(source, &text)) {
    bspgen::LevelBuilder builder;
    std::string error;
    if (!bspgen::ParseDescription(text, &builder, &error)) {
      fprintf(stderr, "bspgen: %s: %s\n", source.c_str(), error.c_str());
      return 1;
    }
    level = builder.Build();
  } else if (bspgen::MakePreset(source, &level)) {
    // A preset marked broken skips CheckLevel so that its faults reach the file; a level from a
    // description is still checked.
    checked = !IsBroken(source);
  } else {
    fprintf(stderr, "bspgen: %s is neither a readable description nor a preset (bspgen --list)\n", source.c_str());
    return 1;
  }

  if (checked) {
    const std::string problem = bspgen::CheckLevel(level);
    if (!problem.empty()) {
      fprintf(stderr, "bspgen: %s: the level breaks a rule: %s\n", source.c_str(), problem.c_str());
      return 1;
    }
  }
  const std::vector<uint8_t> bytes = bspgen::WriteLevel(level);
  // Opening truncates the output, so it waits until the check has passed: a rejected level leaves
  // an existing file as it was.
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream buffers, so a write error may first show at the flush. A failed open is caught here
  // too, because the stream stays failed.
  if (!out.flush()) {
    fprintf(stderr, "bspgen: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
