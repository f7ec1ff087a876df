// Keeps the GL driver's libraries loaded once a window has used them: SDL unloads its GL
// library when the video part stops, and every vid_restart would load the whole driver
// stack again. Kept loaded, the driver also stays known by name to tools that report on the
// program at exit (leak and crash reports).
#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "sdl/sdl_glimp.h"

namespace {

bool IsDriverLibrary(const char* path) {
  static const char* const parts[] = {"libGL", "libEGL", "/dri/", "libglapi", "libgallium", "libLLVM"};
  for (const char* part : parts) {
    if (strstr(path, part)) return true;
  }
  return false;
}

int Pin(dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name && info->dlpi_name[0] && IsDriverLibrary(info->dlpi_name)) {
    // A second reference that is never released; RTLD_NODELETE keeps the object even when
    // its other users close it.
    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  return 0;
}

}  // namespace

void GLimp_KeepDriverLoaded() { dl_iterate_phdr(Pin, nullptr); }
