// The level file's header as the collision model and the renderer both read it: the version,
// the lump numbers in header order and the header's size.
#pragma once

constexpr int BSP_VERSION = 46;

enum : int {
  LUMP_ENTITIES = 0,
  LUMP_SHADERS = 1,
  LUMP_PLANES = 2,
  LUMP_NODES = 3,
  LUMP_LEAFS = 4,
  LUMP_LEAFSURFACES = 5,
  LUMP_LEAFBRUSHES = 6,
  LUMP_MODELS = 7,
  LUMP_BRUSHES = 8,
  LUMP_BRUSHSIDES = 9,
  LUMP_DRAWVERTS = 10,
  LUMP_DRAWINDEXES = 11,
  LUMP_FOGS = 12,
  LUMP_SURFACES = 13,
  LUMP_LIGHTMAPS = 14,
  LUMP_LIGHTGRID = 15,
  LUMP_VISIBILITY = 16,
  BSP_LUMPS = 17,
};

constexpr int BSP_HEADER_BYTES = 8 + BSP_LUMPS * 8;
