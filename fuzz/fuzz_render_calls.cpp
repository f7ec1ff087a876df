// The renderer's frame, 2D, raw-picture, cinematic and capture operations called in any order
// with any arguments (stereo frames, scratch numbers, sizes, colours, handles), with the
// settings they read flipped between calls, on a recording GL driver and faked SDL video.
// Engine errors of either level unwind to here; nothing may crash or overrun.
#include <cstring>
#include <vector>

#include "common/memory/hunk.h"
#include "fuzz_support.h"
#include "renderer/r_local.h"
#include "support/headless_renderer.h"

namespace {

using reader_t = fuzz::reader_t;

struct world_t : test::HeadlessRenderer {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(512 * 512 * 4, 0x55);
  uint8_t capture[64 * 64 * 4] = {};
  uint8_t encode[64 * 64 * 4] = {};
};

world_t* World() {
  static world_t* world = new world_t;
  return world;
}

const char* const toggles[][2] = {
    {"r_anaglyphMode", nullptr}, {"r_drawBuffer", nullptr}, {"r_measureOverdraw", nullptr},
    {"r_clear", nullptr},        {"r_speeds", nullptr},     {"r_skipBackEnd", nullptr},
    {"r_finish", nullptr},       {"r_showImages", nullptr}, {"r_textureMode", nullptr},
    {"r_gamma", nullptr},        {"r_ignoreGLErrors", nullptr}, {"cg_shadows", nullptr},
    {"r_nobind", nullptr},       {"r_fullscreen", nullptr},
};
const char* const values[] = {"0", "1", "2", "3", "4", "5", "6", "7", "-1", "GL_FRONT", "gl_back",
                              "GL_NEAREST", "0.25", "9", "GL_LINEAR_MIPMAP_LINEAR"};

void Step(world_t& w, reader_t& in) {
  const renderexports_t* re = w.re;
  switch (in.Byte() % 14) {
    case 0:
      re->beginFrame(in.Int() % 4);
      break;
    case 1: {
      int front = 0, back = 0;
      re->finishFrame(in.Byte() & 1 ? &front : nullptr, in.Byte() & 1 ? &back : nullptr);
      break;
    }
    case 2: {
      float rgba[4];
      for (float& c : rgba) c = in.Float();
      re->setDrawColor(in.Byte() & 1 ? rgba : nullptr);
      break;
    }
    case 3: {
      float f[8];
      for (float& v : f) v = in.Float();
      re->drawPicRect(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], in.Int());
      break;
    }
    case 4:
    case 5: {
      float f[4];
      for (float& v : f) v = in.Float();
      // The caller owns a buffer of columns x rows texels; sizes beyond it are not a call a
      // client can make.
      const int columns = 1 + in.Byte() % 300;
      const int rows = 1 + in.Byte() % 300;
      const int scratch = in.Byte() & 1 ? in.Int() : in.Byte() % 40 - 4;
      const int dirty = in.Byte() & 1;
      if (in.Byte() & 1) {
        re->drawStretchRaw(f[0], f[1], f[2], f[3], columns, rows, w.pixels.data(), scratch, dirty);
      } else {
        re->uploadCinematicFrame(in.Int(), in.Int(), columns, rows, w.pixels.data(), scratch, dirty);
      }
      break;
    }
    case 6:
      // The caller's buffers hold the frame it asks for: at most 64 x 64 here.
      re->captureVideoFrame(in.Int() % 65, in.Int() % 65, w.capture, w.encode, in.Byte() & 1);
      break;
    case 7: {
      char name[80] = {};
      const size_t length = in.Byte() % sizeof(name);
      for (size_t i = 0; i < length; i++) name[i] = static_cast<char>(in.Byte());
      name[length < sizeof(name) ? length : sizeof(name) - 1] = '\0';
      (in.Byte() & 1 ? re->registerShaderMipmapped : re->registerShaderUnmipped)(name);
      break;
    }
    case 8:
    case 9: {
      const auto& toggle = toggles[in.Byte() % (sizeof(toggles) / sizeof(toggles[0]))];
      Cvar_SetForced(toggle[0], values[in.Byte() % (sizeof(values) / sizeof(values[0]))]);
      break;
    }
    case 10:
      glConfig.stereoOn = in.Byte() & 1;
      break;
    case 11:
      w.gl.errors.push_back(GL_INVALID_ENUM + in.Byte() % 6);
      break;
    case 12:
      // A level change: the renderer stops, the hunk is cleared, the renderer starts again.
      re->shutdown(in.Byte() & 1);
      Hunk_Clear();
      re->prepareRegistration(&w.config);
      break;
    case 13:
      re->finishRegistration();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  world_t& w = *World();
  reader_t in{data, size};
  w.RunSteps(in, [&](reader_t& input) { Step(w, input); });
  // Whatever the calls left: a started renderer, an empty list, no stray GL errors.
  test::CatchError([&] {
    if (!tr.registered) w.re->prepareRegistration(&w.config);
    R_FlushCommandList();
  });
  w.host.DropTemp();
  w.gl.errors.clear();
  w.host.ClearPrinted();
  fuzz::Check(tess.indexTotal < SHADER_MAX_INDEXES && tess.vertexTotal < SHADER_MAX_VERTEXES);
  return 0;
}
