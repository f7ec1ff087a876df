// The short text form of a level, one statement a line ('#' starts a comment, a trailing
// '\' joins the next line):
//
//   entity classname=worldspawn message="Demo arena"
//   shader textures/floor contents=1 flags=0
//   box -512 -512 -16  512 512 0  shader=textures/floor
//   box 0 0 0  64 64 64  side 1 0 1 48          slanted side: outward normal, distance
//   patch 3 3 shader=textures/curve  0 0 0  64 0 0  128 0 0  ...   (row after row)
//   model                                       later boxes and patches form model *1
//   tree auto leafsize=4                        the default
//   area 1  -512 0 -64  512 512 256             areas of an automatic tree's leaves
//   node root z 0 above below                   a hand-made tree; the first node is the
//   node split 0.6 0 0.8 10 front back            root, children name nodes or leaves
//   leaf above cluster=0 area=0
//   vis 0 1 2                                   cluster 0 and 1 see each other, 0 and 2 too
//   vis all | vis clusters=N
//
// Shaders that are used but not declared are solid.
#pragma once

#include <string>

#include "bspgen/bsp_builder.h"

namespace bspgen {

// Fills the builder from the text; false with a message naming the line on a mistake.
bool ParseDescription(const std::string& text, LevelBuilder* builder, std::string* error);

}  // namespace bspgen
