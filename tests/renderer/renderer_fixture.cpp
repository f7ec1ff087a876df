/*
 * Puts the renderer's globals into a known state, starts the renderer for a test, and writes the
 * files it reads. A static object hands the reset to the test support while the program loads, so
 * a test need not call it. A test that needs game files starts them before it calls Start;
 * TearDown then shuts the renderer down.
 */
#include "renderer/renderer_fixture.h"

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "renderer/r_skin.h"
#include "sdl/sdl_glimp.h"
#include "sdl/sdl_glvideo.h"

namespace rtest {

namespace {
const test::ServiceReset reset(ResetRendererState);
}  // namespace

void StartGameFiles(const test::TempDir& root) {
  root.Write("base/basekv/default.cfg", "// defaults\n");
  Cvar_Get("fs_basepath", "", 0);
  Cvar_Get("fs_homepath", "", 0);
  Cvar_Get("fs_game", "", 0);
  Cvar_Get("com_standalone", "1", 0);
  Cvar_SetForced("fs_basepath", (root.Path() + "/base").c_str());
  Cvar_SetForced("fs_homepath", (root.Path() + "/home").c_str());
  Cvar_SetForced("com_standalone", "1");
  FS_Startup(BASEGAME);
}

bool CommandExists(const char* name) {
  // The visitor captures nothing, so the name and the answer sit in statics it can reach; both are
  // set anew on each call.
  static std::string wanted;
  static bool found;
  wanted = name;
  found = false;
  Cmd_VisitNames([](const char* n) { found = found || wanted == n; });
  return found;
}

void ResetRendererState() {
  tr = rglobals_t{};
  backEnd = rbackend_t{};
  glConfig = gfxconfig_t{};
  glState = glcache_t{};
  rsh = rshaders_t{};
  rimg.count = 0;
  rskins = rskins_t{};
  R_ResetShotNumbers();
  R_SetInputHooks(nullptr, nullptr);
  r_isLowMemoryMachine = [] { return false; };
  GLimp_ResetForTests();
  GL_ClearFunctions();
  sdlvideo = SDL_VideoFunctions();
}

void RendererTest::TearDown() {
  // Without a completed start there is nothing to shut down. An error raised by the shutdown is
  // caught so that it does not leave TearDown.
  if (tr.registered && re) {
    test::CatchError([&] { re->shutdown(1); });
  }
}

const renderexports_t* RendererTest::Start() {
  re = host.Load();
  if (re) {
    re->prepareRegistration(&config);
  }
  return re;
}

std::string RendererTest::LastError() const { return host.lastError; }

void RendererTest::WriteImage(const std::string& name, int width, int height, uint32_t rgba) {
  std::string bytes(18, '\0');
  bytes[2] = 2;  // uncompressed true colour
  bytes[12] = static_cast<char>(width & 255);
  bytes[13] = static_cast<char>(width >> 8);
  bytes[14] = static_cast<char>(height & 255);
  bytes[15] = static_cast<char>(height >> 8);
  bytes[16] = 32;
  bytes[17] = 8;  // 8 alpha bits
  for (int i = 0; i < width * height; i++) {
    // The value reads 0xRRGGBBAA, while a TGA pixel is stored blue, green, red, alpha: 0x11223344
    // is written as 33 22 11 44.
    const char pixel[4] = {static_cast<char>((rgba >> 8) & 255), static_cast<char>((rgba >> 16) & 255),
                           static_cast<char>(rgba >> 24), static_cast<char>(rgba & 255)};
    bytes.append(pixel, 4);
  }
  files.Write(name, bytes);
}

void RendererTest::Set(const char* name, const char* value) { Cvar_SetForced(name, value); }

}  // namespace rtest
