// Mapping of a module's data image and its views (vm_image.h). The views share the image's
// memory through one anonymous memory file; where the system cannot make one, or the image is
// smaller than a page, the image is a plain mapping without views.
#include "common/vm/vm_image.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t kPage = 4096;  // also the guard after the image, which stays its own memory

bool MapPlain(int32_t imageSize, vmimagemap_t* map) {
  const size_t bytes = (static_cast<size_t>(imageSize) + kPage) & ~(kPage - 1);
  void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    return false;
  }
  *map = {static_cast<uint8_t*>(region), bytes, 0};
  return true;
}

// [image][guard page][image][image], the three images one memory file.
bool MapWithViews(int32_t imageSize, vmimagemap_t* map) {
  const size_t size = static_cast<size_t>(imageSize);
  const int file = memfd_create("module image", MFD_CLOEXEC);
  if (file < 0) {
    return false;
  }
  bool mapped = false;
  const size_t total = 3 * size + kPage;
  void* reserved = MAP_FAILED;
  if (ftruncate(file, static_cast<off_t>(size)) == 0) {
    reserved = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  if (reserved != MAP_FAILED) {
    auto* base = static_cast<uint8_t*>(reserved);
    const int rw = PROT_READ | PROT_WRITE;
    mapped = mmap(base, size, rw, MAP_SHARED | MAP_FIXED, file, 0) != MAP_FAILED &&
             mmap(base + size, kPage, rw, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED &&
             mmap(base + size + kPage, size, rw, MAP_SHARED | MAP_FIXED, file, 0) != MAP_FAILED &&
             mmap(base + 2 * size + kPage, size, rw, MAP_SHARED | MAP_FIXED, file, 0) != MAP_FAILED;
    if (mapped) {
      *map = {base, total, static_cast<int32_t>(size + kPage)};
    } else {
      munmap(reserved, total);
    }
  }
  close(file);  // the mappings keep the memory
  return mapped;
}

}  // namespace

bool VM_MapImage(int32_t imageSize, vmimagemap_t* map) {
  if (static_cast<size_t>(imageSize) >= kPage && MapWithViews(imageSize, map)) {
    return true;
  }
  return MapPlain(imageSize, map);
}

void VM_UnmapImage(vmimagemap_t* map) {
  if (map->image) {
    munmap(map->image, map->mappedBytes);
  }
  *map = {nullptr, 0, 0};
}
