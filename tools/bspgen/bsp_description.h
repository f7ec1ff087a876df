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
// The drawing lumps (see LevelBuilder::EnableDrawing):
//   draw                                        box sides become faces, with lightmaps
//   box ... light=200,180,160 color=255,255,255,128   lightmap colour, vertex colour
//   patch 3 3 group=1 light=... color=... ...   patches of one group stitch together
//   soup shader=s color=... x y z  x y z  x y z  index=0,1,2    a triangle soup
//   flare 0 0 64 shader=flareshader color=1,0.5,0 normal=0,0,1
//   fog -64 -64 0  64 64 32  shader=textures/fog side=5     side -1: no visible side
//   lightgrid uniform ambient=48,48,48 directed=160,160,160 direction=32,64
//   lightgrid points | lightgrid none           every point its own values, or no grid
//   entity classname=worldspawn gridsize="32 32 64" remapshader="a;b"
//
// Shaders that are used but not declared are solid.
#pragma once

#include <string>

#include "bspgen/bsp_builder.h"

namespace bspgen {

// Fills the builder from the text; false with a message naming the line on a mistake.
bool ParseDescription(const std::string& text, LevelBuilder* builder, std::string* error);

}  // namespace bspgen
