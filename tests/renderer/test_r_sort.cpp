// The draw-surface sort: equal to a stable sort by key on random keys with many repeats,
// and a list longer than a frame's is sorted only as far as a frame holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "renderer/r_sort.h"

TEST(DrawSurfaceSort, EqualsAStableSortByKey) {
  std::mt19937 random(7);  // 32-bit results
  static int32_t surfaces[MAX_FRAME_DRAWSURFS + 100];
  for (int count : {1, 2, 100, 4097, MAX_FRAME_DRAWSURFS}) {
    for (uint32_t keyMask : {0xffffffffu, 0x0000ff0fu, 0xff000000u}) {
      std::vector<sortedsurf_t> list(static_cast<size_t>(count));
      for (int i = 0; i < count; i++) list[static_cast<size_t>(i)] = {static_cast<uint32_t>(random()) & keyMask, &surfaces[i]};
      std::vector<sortedsurf_t> want = list;
      std::stable_sort(want.begin(), want.end(),
                       [](const sortedsurf_t& a, const sortedsurf_t& b) { return a.sortKey < b.sortKey; });
      ASSERT_EQ(R_RadixSortDrawSurfs(list.data(), count), count);
      for (int i = 0; i < count; i++) {
        ASSERT_EQ(list[static_cast<size_t>(i)].sortKey, want[static_cast<size_t>(i)].sortKey) << count << " " << i;
        ASSERT_EQ(list[static_cast<size_t>(i)].surface, want[static_cast<size_t>(i)].surface) << count << " " << i;
      }
    }
  }
  EXPECT_EQ(R_RadixSortDrawSurfs(nullptr, 0), 0);
  // Past a frame's surfaces the rest of the list is left as it was.
  std::vector<sortedsurf_t> longer(MAX_FRAME_DRAWSURFS + 100);
  for (size_t i = 0; i < longer.size(); i++) longer[i] = {static_cast<uint32_t>(longer.size() - i), &surfaces[i]};
  EXPECT_EQ(R_RadixSortDrawSurfs(longer.data(), static_cast<int>(longer.size())), MAX_FRAME_DRAWSURFS);
  EXPECT_EQ(longer[0].sortKey, 101u);
  EXPECT_EQ(longer[MAX_FRAME_DRAWSURFS].sortKey, 100u);
  EXPECT_EQ(longer.back().sortKey, 1u);
}
