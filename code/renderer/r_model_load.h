// Loading model files for the registry: the part of a file that is kept, and the kept copy
// made ready in place (surface identifiers, names, shader numbers); the tag placements of
// a vertex-animated model between two frames; its level of detail at a distance; and the
// tesselation of skeletal surfaces.
#pragma once

#include <cstdint>

#include "shared/render_records.h"

constexpr int32_t MESH_FILE_VERSION = 15;
constexpr int32_t SKELETAL_FILE_VERSION = 1;

// How many bytes of the file the registry keeps (its end offset), or 0 when it is refused
// with a warning: a wrong version, or offsets and counts that do not hold.
int32_t R_MeshKeptBytes(const uint8_t* file, int64_t length, const char* name);
int32_t R_SkeletalKeptBytes(const uint8_t* file, int64_t length, const char* name);

// Makes a kept copy ready: false (with a warning) when it has no frames. A surface of more
// than 1000 vertexes or 2000 triangles is a drop error. Surface identifiers become their
// surface type, names are lower-cased (a vertex-animated surface's "_n" ending cut), every
// name in the file ends inside its field, and shader numbers are filled in.
bool R_PrepareMesh(uint8_t* copy, const char* name);
bool R_PrepareSkeletal(uint8_t* copy, const char* name);

// The placement of the named tag between two frames of a prepared vertex-animated copy:
// origin and axis rows blended and the rows normalized. Frames past the last are the last,
// negative frames the first. False, with a zero origin and identity axes, when no such tag.
bool R_LerpMeshTag(const uint8_t* mesh, int startFrame, int endFrame, float fraction, const char* tagName,
                   tagorientation_t* out);

// The share of the view's height a sphere of radius r at `location` covers (at most 1; 0
// behind the view), from the current view's axes and projection.
float R_ScreenRadius(float r, const float location[3]);
// The level of detail (0 the most detailed) an entity at `origin` showing `frame` of a
// prepared vertex-animated copy draws with, of `lodCount` levels: by the projected radius of
// the frame's bounds, `r_lodscale` (at most 20) and `r_lodbias`.
int R_ChooseMeshLod(const uint8_t* level0, int lodCount, int frame, const float origin[3]);

// The tesselator entry of skeletal surfaces: the back end's current entity's two frames
// blended (bones not re-orthonormalized) and the vertexes skinned into the batch.
void RB_SurfaceSkeletal(int32_t* surface);
