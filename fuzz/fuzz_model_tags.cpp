// Tag lookups with hostile frames, fractions and names on a writer-made model: any frame
// number stays inside the model, a found tag has unit axis rows, a missing one the identity.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mdlgen/mdl_shapes.h"
#include "renderer/r_model_check.h"
#include "renderer/r_model_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> model = [] {
    mdlgen::Model m;
    mdlgen::MakePreset("twoparts", 5, &m);
    return mdlgen::WriteModel(m);
  }();
  if (size < 12) {
    return 0;
  }
  int32_t start, end;
  float fraction;
  memcpy(&start, data, 4);
  memcpy(&end, data + 4, 4);
  memcpy(&fraction, data + 8, 4);
  const std::string name(reinterpret_cast<const char*>(data + 12), size - 12);
  // A copy of exactly the model's size, so that a read outside it is caught.
  const std::vector<uint8_t> copy = model;
  tagorientation_t tag;
  const bool found = R_LerpMeshTag(copy.data(), start, end, fraction, name.c_str(), &tag);
  if (found && std::isfinite(fraction) && std::fabs(fraction) < 1e3f) {
    for (const auto& row : tag.axis) {
      const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
      fuzz::Check(length == 0 || std::fabs(length - 1) < 1e-3f);
    }
  } else if (!found) {
    fuzz::Check(tag.axis[0][0] == 1 && tag.axis[1][1] == 1 && tag.axis[2][2] == 1 && tag.origin[0] == 0);
  }
  return 0;
}
