// An independent model of box traces through convex brushes, for checking the engine's
// traces: the brushes as the test described them (not as the engine loaded them), swept in
// double precision by clipping the move against each side pushed out by the box. Cases too
// close to a surface, an edge or the 0.125 stop distance to decide are reported as unsure.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "bspgen/bsp_builder.h"

namespace cmtest {

struct OracleBrush {
  std::array<double, 3> mins;
  std::array<double, 3> maxs;
  std::vector<std::array<double, 4>> slanted;  // unit normal, distance
  int contents = 1;
};

struct OracleResult {
  bool unsure = false;
  bool beganInSolid = false;
  bool wholeInSolid = false;
  double fraction = 1;
  std::array<double, 3> normal = {0, 0, 0};
  bool normalKnown = false;  // false when two sides or brushes are hit at nearly the same point
};

// How close (in units) a case may come to a decision boundary before it counts as unsure.
constexpr double ORACLE_MARGIN = 0.3;
constexpr double ORACLE_EPSILON = 0.125;

inline std::vector<std::array<double, 4>> OracleSides(const OracleBrush& brush) {
  std::vector<std::array<double, 4>> sides;
  for (int axis = 0; axis < 3; axis++) {
    std::array<double, 4> low = {0, 0, 0, -brush.mins[static_cast<size_t>(axis)]};
    low[static_cast<size_t>(axis)] = -1;
    std::array<double, 4> high = {0, 0, 0, brush.maxs[static_cast<size_t>(axis)]};
    high[static_cast<size_t>(axis)] = 1;
    sides.push_back(low);
    sides.push_back(high);
  }
  sides.insert(sides.end(), brush.slanted.begin(), brush.slanted.end());
  return sides;
}

// The sweep of a box (half size `half`, centre moving from start to end) through brushes.
inline OracleResult OracleTrace(const std::vector<OracleBrush>& brushes, const std::array<double, 3>& start,
                                const std::array<double, 3>& end, const std::array<double, 3>& half, int mask) {
  OracleResult result;
  double length = 0;
  for (int i = 0; i < 3; i++) {
    length += (end[static_cast<size_t>(i)] - start[static_cast<size_t>(i)]) *
              (end[static_cast<size_t>(i)] - start[static_cast<size_t>(i)]);
  }
  length = std::sqrt(length);
  double secondBest = 2;  // the next nearest hit, to know whether the normal is decided

  for (const OracleBrush& brush : brushes) {
    if (!(brush.contents & mask)) {
      continue;
    }
    // Far from the move's box: nothing to decide.
    bool far = false;
    for (size_t k = 0; k < 3 && !far; k++) {
      const double low = std::min(start[k], end[k]) - half[k] - 1;
      const double high = std::max(start[k], end[k]) + half[k] + 1;
      far = high < brush.mins[k] || low > brush.maxs[k];
    }
    if (far) {
      continue;
    }
    double enter = -1e9;  // exact crossing times, which decide whether the brush is hit
    double leave = 1e9;
    double stop = -1;  // where the engine stops: each entering side pulled back 0.125
    double nextStop = -1;
    std::array<double, 3> stopNormal = {0, 0, 0};
    double stopLeave = 1e9;    // where the engine's move leaves: each side passed 0.125 further
    double startDepth = -1e9;  // the largest distance of the start in front of a side
    double endDepth = -1e9;
    bool missed = false;
    bool missedNearby = false;  // in front of a side all the way, but within 0.125 at the end
    for (const auto& side : OracleSides(brush)) {
      const double reach = std::fabs(side[0]) * half[0] + std::fabs(side[1]) * half[1] + std::fabs(side[2]) * half[2];
      const double dist = side[3] + reach;
      const double d1 = side[0] * start[0] + side[1] * start[1] + side[2] * start[2] - dist;
      const double d2 = side[0] * end[0] + side[1] * end[1] + side[2] * end[2] - dist;
      startDepth = std::max(startDepth, d1);
      endDepth = std::max(endDepth, d2);
      if (d1 > 0 && d2 > 0) {
        missed = true;
        missedNearby = missedNearby || (d2 < ORACLE_EPSILON + ORACLE_MARGIN && d2 < d1);
      }
      if (d1 > d2) {
        enter = std::max(enter, d1 / (d1 - d2));
        const double f = std::max(0.0, (d1 - ORACLE_EPSILON) / (d1 - d2));
        if (f > stop) {
          nextStop = stop;
          stop = f;
          stopNormal = {side[0], side[1], side[2]};
        } else {
          nextStop = std::max(nextStop, f);
        }
      } else if (d1 < d2) {
        leave = std::min(leave, d1 / (d1 - d2));
        stopLeave = std::min(stopLeave, (d1 + ORACLE_EPSILON) / (d1 - d2));
      } else if (d1 > 0) {
        missed = true;
      }
    }

    // Starting or ending at a surface, or passing an edge, is too close to call.
    if (std::fabs(startDepth) < ORACLE_MARGIN || std::fabs(endDepth) < ORACLE_MARGIN) {
      result.unsure = true;
      continue;
    }
    if (startDepth < 0) {
      result.beganInSolid = true;
      if (endDepth < 0) {
        result.wholeInSolid = true;
        result.fraction = 0;
      }
      continue;
    }
    // Passing an edge: the 0.125 stop distance widens every brush a little, so a move that
    // passes close by may count as a hit.
    if (missedNearby || std::fabs(enter - leave) * length < ORACLE_MARGIN ||
        (!missed && (enter < leave) != (stop < stopLeave))) {
      result.unsure = true;
      continue;
    }
    if (missed) {
      continue;
    }
    if (enter >= leave) {
      continue;
    }
    const bool edge = (stop - nextStop) * length < ORACLE_MARGIN;
    if (stop < result.fraction) {
      secondBest = result.fraction;
      result.fraction = stop;
      result.normal = stopNormal;
      result.normalKnown = !edge;
    } else {
      secondBest = std::min(secondBest, stop);
    }
  }
  if (result.fraction < 1 && (secondBest - result.fraction) * length < ORACLE_MARGIN) {
    result.normalKnown = false;
  }
  return result;
}

// The same for a trace as the engine is asked it: a box from mins to maxs around its origin,
// the origin moving from start to end.
inline OracleResult OracleTraceBox(const std::vector<OracleBrush>& brushes, const float* start, const float* end,
                                   const float* mins, const float* maxs, int mask) {
  std::array<double, 3> s;
  std::array<double, 3> e;
  std::array<double, 3> half;
  for (size_t k = 0; k < 3; k++) {
    const double centre = (mins[k] + maxs[k]) / 2.0;
    s[k] = start[k] + centre;
    e[k] = end[k] + centre;
    half[k] = (maxs[k] - mins[k]) / 2.0;
  }
  return OracleTrace(brushes, s, e, half, mask);
}

// A level of random boxes, slantedPercent of them with a corner cut off by a slanted side,
// some of them water.
struct RandomBrushes {
  std::vector<OracleBrush> brushes;
};

inline RandomBrushes MakeRandomBrushes(int count, unsigned seed, double extent, int slantedPercent) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> place(-extent, extent);
  std::uniform_real_distribution<double> size(8, 160);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> percent(0, 99);
  RandomBrushes level;
  for (int i = 0; i < count; i++) {
    OracleBrush brush;
    for (size_t k = 0; k < 3; k++) {
      // Whole and half units, as level editors place them.
      brush.mins[k] = std::round(place(random) * 2) / 2;
      brush.maxs[k] = brush.mins[k] + std::round(size(random));
    }
    if (percent(random) < slantedPercent) {
      std::array<double, 3> n;
      double length;
      do {
        n = {unit(random), unit(random), unit(random)};
        length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      } while (length < 0.3 || std::fabs(n[0]) < 0.1 || std::fabs(n[1]) < 0.1 || std::fabs(n[2]) < 0.1);
      // Round the normal to what the level writer stores (floats made unit).
      std::array<float, 3> stored = {static_cast<float>(n[0] / length), static_cast<float>(n[1] / length),
                                     static_cast<float>(n[2] / length)};
      double centre = 0;
      double reach = 0;
      for (size_t k = 0; k < 3; k++) {
        centre += stored[k] * (brush.mins[k] + brush.maxs[k]) / 2;
        reach += std::fabs(stored[k]) * (brush.maxs[k] - brush.mins[k]) / 2;
      }
      const float dist = static_cast<float>(centre + 0.5 * reach);
      brush.slanted.push_back({stored[0], stored[1], stored[2], dist});
    }
    brush.contents = percent(random) < 15 ? bspgen::CONTENTS_WATER : bspgen::CONTENTS_SOLID;
    level.brushes.push_back(brush);
  }
  return level;
}

// The brushes as a level: in the world under an automatic tree, and, withModel, all of
// them again as inline model 1 (a model's brushes are swept one by one, without a tree).
inline bspgen::LevelBuilder BuildRandomLevel(const RandomBrushes& level, bool withModel) {
  bspgen::LevelBuilder b;
  const int solid = b.Shader("textures/solid", bspgen::CONTENTS_SOLID);
  const int water = b.Shader("textures/water", bspgen::CONTENTS_WATER);
  auto add = [&](const OracleBrush& brush) {
    std::vector<bspgen::Plane> slanted;
    for (const auto& s : brush.slanted) {
      slanted.push_back(
          {{static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2])}, static_cast<float>(s[3])});
    }
    const bspgen::Vec3 mins = {static_cast<float>(brush.mins[0]), static_cast<float>(brush.mins[1]),
                               static_cast<float>(brush.mins[2])};
    const bspgen::Vec3 maxs = {static_cast<float>(brush.maxs[0]), static_cast<float>(brush.maxs[1]),
                               static_cast<float>(brush.maxs[2])};
    b.AddBox(mins, maxs, brush.contents == bspgen::CONTENTS_WATER ? water : solid, slanted);
  };
  for (const OracleBrush& brush : level.brushes) {
    add(brush);
  }
  if (withModel) {
    b.BeginModel();
    for (const OracleBrush& brush : level.brushes) {
      add(brush);
    }
  }
  b.SetAutoTree(4);
  return b;
}

}  // namespace cmtest
