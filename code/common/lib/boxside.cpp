// The box-against-plane test that every BSP walk and cull test runs. The two dot products
// are decided exactly: products of floats are exact in double, a rounded double sum
// settles the sign whenever it lies clear of its error bound, and only the rare sums that
// sit on the plane to within rounding are resolved by an error-free expansion.
#include <cmath>
#include <initializer_list>

#include "common/lib/mathlib.h"

namespace {

// a + b == sum + error exactly (round to nearest, no overflow).
void TwoSum(double a, double b, double* sum, double* error) {
  const double s = a + b;
  const double bVirtual = s - a;
  const double aVirtual = s - bVirtual;
  *error = (a - aVirtual) + (b - bVirtual);
  *sum = s;
}

// The exact sign of a + b + c + d: the terms are grown into a non-overlapping expansion,
// whose largest non-zero component carries the sign of the whole.
int ExactSign(double a, double b, double c, double d) {
  double expansion[4] = {a};
  int length = 1;
  for (double term : {b, c, d}) {
    double carry = term;
    for (int i = 0; i < length; i++) {
      TwoSum(carry, expansion[i], &carry, &expansion[i]);
    }
    expansion[length++] = carry;
  }
  for (int i = length - 1; i >= 0; i--) {
    if (expansion[i] != 0.0) {
      return expansion[i] > 0.0 ? 1 : -1;
    }
  }
  return 0;
}

constexpr int UNORDERED = 2;

// Compares p0 + p1 + p2 with dist without rounding: -1, 0 or 1, or UNORDERED for NaN.
int CompareSum(double p0, double p1, double p2, double dist) {
  const double estimate = ((p0 + p1) + p2) - dist;
  const double magnitude = std::fabs(p0) + std::fabs(p1) + std::fabs(p2) + std::fabs(dist);
  if (!std::isfinite(magnitude)) {
    return estimate > 0.0 ? 1 : estimate < 0.0 ? -1 : estimate == 0.0 ? 0 : UNORDERED;
  }
  // Three roundings, each within half an ulp of a partial result no larger than the
  // magnitude: 2^-50 of it leaves a wide margin.
  const double bound = magnitude * 0x1p-50;
  if (estimate > bound) {
    return 1;
  }
  if (estimate < -bound) {
    return -1;
  }
  return ExactSign(p0, p1, p2, -dist);
}

// One straight-line evaluation per sign pattern: bit i of SIGNS picks mins for the far
// corner on axis i (the normal points towards lower values there).
template <int SIGNS>
int SideForSigns(const vec3f_t mins, const vec3f_t maxs, const planerec_t* plane) {
  const double n0 = plane->normal[0];
  const double n1 = plane->normal[1];
  const double n2 = plane->normal[2];
  const double far0 = (SIGNS & 1) ? mins[0] : maxs[0];
  const double far1 = (SIGNS & 2) ? mins[1] : maxs[1];
  const double far2 = (SIGNS & 4) ? mins[2] : maxs[2];
  const double near0 = (SIGNS & 1) ? maxs[0] : mins[0];
  const double near1 = (SIGNS & 2) ? maxs[1] : mins[1];
  const double near2 = (SIGNS & 4) ? maxs[2] : mins[2];
  const double dist = plane->dist;
  const int farSide = CompareSum(n0 * far0, n1 * far1, n2 * far2, dist);
  const int nearSide = CompareSum(n0 * near0, n1 * near1, n2 * near2, dist);
  return (farSide == 0 || farSide == 1 ? BOXSIDE_FRONT : 0) | (nearSide == -1 ? BOXSIDE_BACK : 0);
}

}  // namespace

int Math_BoxPlaneSide(const vec3f_t mins, const vec3f_t maxs, const planerec_t* plane) {
  switch (plane->signBits & 7) {
    case 0: return SideForSigns<0>(mins, maxs, plane);
    case 1: return SideForSigns<1>(mins, maxs, plane);
    case 2: return SideForSigns<2>(mins, maxs, plane);
    case 3: return SideForSigns<3>(mins, maxs, plane);
    case 4: return SideForSigns<4>(mins, maxs, plane);
    case 5: return SideForSigns<5>(mins, maxs, plane);
    case 6: return SideForSigns<6>(mins, maxs, plane);
    default: return SideForSigns<7>(mins, maxs, plane);
  }
}
