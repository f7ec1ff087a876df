// The window's icon: a 32x32 RGBA picture made at compile time, a light ring on a dark
// transparent field.
#include <array>
#include <cstddef>
#include <cstdint>

#include "sdl/sdl_glimp.h"

namespace {

constexpr std::array<uint8_t, 32 * 32 * 4> MakeIcon() {
  std::array<uint8_t, 32 * 32 * 4> pixels{};
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      const int dx = 2 * x - 31;
      const int dy = 2 * y - 31;
      const int distance = dx * dx + dy * dy;  // twice the distance from the centre, squared
      uint8_t* p = &pixels[static_cast<size_t>((y * 32 + x) * 4)];
      if (distance >= 18 * 18 && distance <= 28 * 28) {
        p[0] = 240, p[1] = 150, p[2] = 40, p[3] = 255;
      } else if (distance < 18 * 18) {
        p[0] = 30, p[1] = 30, p[2] = 60, p[3] = 255;
      }
    }
  }
  return pixels;
}

constexpr std::array<uint8_t, 32 * 32 * 4> icon = MakeIcon();

}  // namespace

const uint8_t* GLimp_Icon() { return icon.data(); }
