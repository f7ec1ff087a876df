// A renderer under test: the real renderer over the core services, with SDL's video calls
// faked and a recording GL driver, so that windows open and frames run with no display.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/files/game_folder.h"
#include "renderer/r_local.h"
#include "support/engine_fixture.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/renderer_host.h"

namespace rtest {

class RendererTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Loads the exports and starts the renderer (opening the fake window).
  const renderexports_t* Start();
  // Raises through the renderer's imports: the error level, or -1 when body returned.
  template <class Body>
  int ErrorLevel(Body&& body) {
    return test::CatchError(body);
  }
  // The last error's message.
  std::string LastError() const;
  // Sets a cvar the way the console does, ignoring latching.
  void Set(const char* name, const char* value);
  // Writes an uncompressed 32-bit TGA picture of one colour into the game folder.
  void WriteImage(const std::string& name, int width = 2, int height = 2, uint32_t rgba = 0xffffffffu);

  test::RendererHost host;
  test::FakeSdlVideo sdl;
  test::GlRecorder glr;
  test::GameFolder files;  // the renderer's files: scripts, pictures
  gfxconfig_t config{};
  const renderexports_t* re = nullptr;
};

// Starts the file system on a game folder under `root` ("<root>/base/basekv", with a
// default.cfg) and a home folder beside it, as a running engine has it.
void StartGameFiles(const test::TempDir& root);

// Whether a console command of that name is registered.
bool CommandExists(const char* name);

// Puts the renderer's globals back to a program's start (run before every test).
void ResetRendererState();

}  // namespace rtest
