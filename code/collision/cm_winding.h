// Windings: convex polygons in 3-D held as ordered point lists in zone memory. The patch
// code cuts huge squares down plane by plane to test and draw facets.
#pragma once

#include <cstdint>

#include "common/shared.h"

constexpr int MAX_POINTS_ON_WINDING = 64;
constexpr int MAX_HULL_POINTS = 128;
// Coordinates are expected within this on every axis; it is also the half side of the base
// winding.
constexpr float WINDING_EXTENT = 65535;
// What a freed winding's count word holds, so that a second free is caught.
constexpr uint32_t FREED_WINDING_MARK = 0xdeaddead;

enum windingside_t : int {
  SIDE_IN_FRONT = 0,
  SIDE_BEHIND = 1,
  SIDE_ON_PLANE = 2,
  SIDE_SPANNING = 3,
};

// One zone block: the count, then as many points as the block was made for. The points run
// clockwise seen from the front of the polygon's plane.
struct polywinding_t {
  int pointCount;
  vec3f_t points[];
};

polywinding_t* CreateWinding(int capacity);
void FreeWinding(polywinding_t* w);
polywinding_t* BaseWindingForPlane(const vec3f_t normal, float dist);
// Keeps the part of *w in front of the plane: *w is replaced, kept, or set to null when
// nothing is in front.
void ClipWindingInPlace(polywinding_t** w, const vec3f_t normal, float dist, float epsilon);
void BoundsOfWinding(const polywinding_t* w, vec3f_t mins, vec3f_t maxs);
polywinding_t* DuplicateWinding(const polywinding_t* w);

// Holds a winding for the rest of a scope and frees it there, also when a drop error raised
// part way through (a clip past its limits, a full plane table) unwinds through the scope.
class WindingOwner {
 public:
  explicit WindingOwner(polywinding_t* w) : w_(w) {}
  ~WindingOwner() {
    if (w_) {
      FreeWinding(w_);
    }
  }
  WindingOwner(const WindingOwner&) = delete;
  WindingOwner& operator=(const WindingOwner&) = delete;

  polywinding_t* get() const { return w_; }
  // Where ClipWindingInPlace puts the winding that replaces it (or null).
  polywinding_t** slot() { return &w_; }

 private:
  polywinding_t* w_;
};

// The rest of the polygon library.
void ClipWinding(const polywinding_t* in, const vec3f_t normal, float dist, float epsilon, polywinding_t** front,
                 polywinding_t** back);
polywinding_t* KeepWindingFront(polywinding_t* in, const vec3f_t normal, float dist);
polywinding_t* FlipWinding(const polywinding_t* w);
void PlaneOfWinding(const polywinding_t* w, vec3f_t normal, float* dist);
float AreaOfWinding(const polywinding_t* w);
void CenterOfWinding(const polywinding_t* w, vec3f_t centre);
void DropCollinearPoints(polywinding_t* w);
void CheckWinding(const polywinding_t* w);
int ClassifyWinding(const polywinding_t* w, const vec3f_t normal, float dist);
void MergeWindingIntoHull(const polywinding_t* w, polywinding_t** hull, const vec3f_t normal);
void PrintWinding(const polywinding_t* w);
