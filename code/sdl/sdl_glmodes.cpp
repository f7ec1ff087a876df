// Video modes: the table behind r_mode, the custom mode, the bits each attempt to open a
// mode tries, and the ordering of the display's full-screen modes.
#include <cmath>

#include "renderer/r_local.h"
#include "sdl/sdl_glimp.h"

// Turns an r_mode number into a size and supplies the two policies OpenMode and ListModes rely on:
// which bits to try next and which mode comes first. The number is the index into this table, so
// entries must stay in order, and FALLBACK_VIDEO_MODE (3) must keep pointing at a modest size,
// here 640x480. Apart from the bits GLimp_AttemptBits lowers for its caller, nothing is remembered
// between calls.
const videomode_t videoModes[VIDEO_MODE_COUNT] = {
    {"Mode  0: 320x240", 320, 240, 1.0f},     {"Mode  1: 400x300", 400, 300, 1.0f},
    {"Mode  2: 512x384", 512, 384, 1.0f},     {"Mode  3: 640x480", 640, 480, 1.0f},
    {"Mode  4: 800x600", 800, 600, 1.0f},     {"Mode  5: 960x720", 960, 720, 1.0f},
    {"Mode  6: 1024x768", 1024, 768, 1.0f},   {"Mode  7: 1152x864", 1152, 864, 1.0f},
    {"Mode  8: 1280x1024", 1280, 1024, 1.0f}, {"Mode  9: 1600x1200", 1600, 1200, 1.0f},
    {"Mode 10: 2048x1536", 2048, 1536, 1.0f}, {"Mode 11: 856x480 (wide)", 856, 480, 1.0f},
};

bool R_LookupVideoMode(int* width, int* height, float* aspect, int mode) {
  // Checked before the table is indexed; the outputs are not written on failure. A custom size is
  // passed on unchecked, and OpenMode turns away anything below one pixel.
  if (mode < -1 || mode >= VIDEO_MODE_COUNT) {
    return false;
  }
  float pixelAspect;
  if (mode == -1) {
    *width = r_customwidth->valueInt;
    *height = r_customheight->valueInt;
    pixelAspect = r_customPixelAspect->valueFloat;
  } else {
    *width = videoModes[mode].width;
    *height = videoModes[mode].height;
    pixelAspect = videoModes[mode].pixelAspect;
  }
  *aspect = static_cast<float>(*width) / (static_cast<float>(*height) * pixelAspect);
  return true;
}

namespace {

// One step down of a bit count: 24 to 16 and 16 to 8; `other` for anything else.
int LowerBits(int bits, int other) {
  if (bits == 24) return 16;
  if (bits == 16) return 8;
  return other;
}

}  // namespace

// Within each group of four: all bits as requested, less stencil, less depth, less colour. A
// request of 24/24/8 (colour/depth/stencil) tries 24/24/8, 24/24/0, 24/16/8 and 16/24/8; attempt 4
// then lowers depth to 16 for good.
modebits_t GLimp_AttemptBits(modebits_t* requested, int attempt) {
  if (attempt == 4) {
    requested->depth = LowerBits(requested->depth, requested->depth);
    requested->stencil = LowerBits(requested->stencil, requested->stencil);
  } else if (attempt == 8) {
    if (requested->color == 24) requested->color = 16;
  } else if (attempt == 12) {
    requested->stencil = LowerBits(requested->stencil, requested->stencil);
  }
  modebits_t tried = *requested;
  switch (attempt % 4) {
    case 3:
      if (tried.color == 24) tried.color = 16;
      break;
    case 2:
      tried.depth = LowerBits(tried.depth, tried.depth);
      break;
    case 1:
      // Here 8 stencil bits drop to 0, while the lasting steps above keep 8.
      tried.stencil = LowerBits(tried.stencil, 0);
      break;
    default:
      break;
  }
  return tried;
}

int GLimp_ModeOrder(const modesize_t& a, const modesize_t& b, float displayAspect) {
  const float aspectA = static_cast<float>(a.width) / static_cast<float>(a.height);
  const float aspectB = static_cast<float>(b.width) / static_cast<float>(b.height);
  // Positive when b is closer to the display's shape. On a 1.778 display, 1024x768 is off by 0.444
  // and 1280x720 by almost 0, so 1280x720 goes first. Gaps within 0.001 count as equal and size
  // decides, smaller first.
  const float difference = std::fabs(aspectA - displayAspect) - std::fabs(aspectB - displayAspect);
  if (difference > 0.001f) return 1;
  if (difference < -0.001f) return -1;
  if (a.width == b.width) return a.height - b.height;
  return a.width - b.width;
}

void GLimp_ModeListCommand() {
  ri.printMessage(RPRINT_ALL, "\n");
  for (const videomode_t& mode : videoModes) {
    ri.printMessage(RPRINT_ALL, "%s\n", mode.description);
  }
  ri.printMessage(RPRINT_ALL, "\n");
}
