// Checks of the two model file formats before any record of them is used: every offset and
// count must keep its records inside the bytes that are kept, aligned for reading in place,
// and every index must name a vertex or bone that exists. Model files come from packs and
// downloads, so a file that fails is refused, never half used.
#pragma once

#include <cstdint>

constexpr int MESH_HEADER_BYTES = 108;
constexpr int SKELETAL_HEADER_BYTES = 100;
// The bone blend buffer of the skeletal tesselator.
constexpr int SKELETAL_MAX_BONES = 128;

// A vertex-animated (RXP3) file of `length` bytes. On failure `why` says what is wrong.
// Identifier and version are the loader's to test; the header's end offset is the size
// that is kept and everything must lie below it. Surfaces must have the header's frame count.
bool R_CheckMeshFile(const uint8_t* file, int64_t length, char* why, int whySize);

// A skeletal (RXP4) file, likewise: frames, levels of detail, surfaces with the file
// header where their back offset says, vertexes with weights naming bones below the bone
// count (at most 128), triangles naming vertexes of their surface.
bool R_CheckSkeletalFile(const uint8_t* file, int64_t length, char* why, int whySize);

