// The sort of a view's draw surfaces by key: a stable radix sort over the four key bytes,
// lowest first, through one static scratch array, so that a view allocates nothing.
#include <cstring>

#include "renderer/r_sort.h"

namespace {

sortedsurf_t scratch[MAX_FRAME_DRAWSURFS];

// One stable counting pass over key byte `shift / 8`, from `in` to `out`.
void Pass(const sortedsurf_t* in, sortedsurf_t* out, int count, int shift) {
  int offsets[256] = {};
  for (int i = 0; i < count; i++) {
    offsets[(in[i].sortKey >> shift) & 0xff]++;
  }
  int at = 0;
  for (int& slot : offsets) {
    const int n = slot;
    slot = at;
    at += n;
  }
  for (int i = 0; i < count; i++) {
    out[offsets[(in[i].sortKey >> shift) & 0xff]++] = in[i];
  }
}

}  // namespace

int R_RadixSortDrawSurfs(sortedsurf_t* list, int count) {
  if (count <= 0) {
    return 0;
  }
  if (count > MAX_FRAME_DRAWSURFS) {
    count = MAX_FRAME_DRAWSURFS;
  }
  Pass(list, scratch, count, 0);
  Pass(scratch, list, count, 8);
  Pass(list, scratch, count, 16);
  Pass(scratch, list, count, 24);
  return count;
}
