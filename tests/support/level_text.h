// Levels written by the level writer from its text form, for tests that build small levels
// inline: the level a text describes, or the error a broken text gives.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bspgen/bsp_builder.h"
#include "bspgen/bsp_description.h"

namespace test {

inline bspgen::Level LevelFromText(const std::string& text) {
  bspgen::LevelBuilder builder;
  std::string error;
  EXPECT_TRUE(bspgen::ParseDescription(text, &builder, &error)) << error;
  return builder.Build();
}

inline std::string LevelTextError(const std::string& text) {
  bspgen::LevelBuilder builder;
  std::string error;
  EXPECT_FALSE(bspgen::ParseDescription(text, &builder, &error)) << text;
  return error;
}

}  // namespace test
