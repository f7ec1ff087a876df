/*
 * Runs the client's console on a temporary game directory and a recording renderer. SetUp extends
 * ClientTest: it mounts the files, starts the renderer and then brings up keys, console and
 * screen. Tests send in keys, characters and command lines, and read the outcome from captured
 * prints, recorded draw calls or files in the home directory. Unhandled commands gather in a list
 * shared by the whole file, which SetUp empties and RunBuffer hands over.
 */
#include "client/console_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_screen.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/hooks.h"

namespace cltest {

namespace {

std::vector<std::string> unhandled;

// Joins the arguments with single spaces, so the spacing of the original line is not kept.
void CollectUnhandled() {
  std::string line;
  for (int i = 0; i < Cmd_ArgumentCount(); i++) {
    line += (i ? " " : "") + std::string(Cmd_Argument(i));
  }
  unhandled.push_back(line);
}

}  // namespace

void ConsoleTest::SetUp() {
  ClientTest::SetUp();
  if (!com_developer) {
    com_developer = Cvar_Get("developer", "0", CVF_TEMPORARY);
  }
  const std::string base = dir_.Path() + "/base";
  dir_.Write("base/basekv/default.cfg", "// defaults\n");
  std::filesystem::create_directories(dir_.Path() + "/home/basekv");
  Cvar_SetForced("fs_basepath", base.c_str());
  Cvar_SetForced("fs_homepath", (dir_.Path() + "/home").c_str());
  Cvar_SetForced("fs_game", "");
  Cvar_SetForced("fs_basegame", "");
  Cvar_SetForced("com_standalone", "1");
  FS_Startup(BASEGAME);
  com_clRunning = Cvar_Get("cl_running", "1", 0);
  Cvar_SetForced("cl_running", "1");

  CL_ClearKeys();
  CON_ResetForTests();
  SCR_ResetForTests();
  renderer_.config.videoWidth = 640;
  renderer_.config.videoHeight = 480;
  StartRenderer();
  CL_RegisterKeyCommands();
  CON_Startup();
  SCR_RegisterScreen();
  cls.state = CLST_DISCONNECTED;
  unhandled.clear();
  com_hooks.unhandledCommand = CollectUnhandled;
  // Drops what was recorded after the clearing in StartRenderer, while the console and screen came
  // up.
  renderer_.ClearCalls();
}

void ConsoleTest::TearDown() {
  CL_ClearKeys();
  CON_ResetForTests();
  SCR_ResetForTests();
  com_clRunning = nullptr;
  // A test may already have shut the file system down itself.
  if (FS_IsRunning()) {
    FS_Unmount();
  }
  ClientTest::TearDown();
}

std::vector<std::string> ConsoleTest::RunBuffer() {
  Cbuf_ExecutePending();
  std::vector<std::string> lines;
  // Swapping empties the shared list, so the next call returns new lines only.
  lines.swap(unhandled);
  return lines;
}

void ConsoleTest::Key(int key, bool down, unsigned time) { CL_HandleKeyEvent(key, down, time); }

void ConsoleTest::Type(const std::string& text) {
  // As unsigned char, codes above 127 are passed on as positive values.
  for (unsigned char c : text) {
    CL_HandleCharEvent(c);
  }
}

std::string ConsoleTest::Command(const std::string& line) {
  test::PrintCapture capture;
  Cmd_ExecuteLine(line.c_str());
  return capture.Text();
}

std::vector<glyph_t> ConsoleTest::Glyphs() const {
  std::vector<glyph_t> glyphs;
  // Stands for the colour of glyphs drawn before the first setDrawColor; each such call then
  // applies to the glyphs after it.
  std::string colour = "setDrawColor null";
  const int sheet = cls.charSetShader;
  for (const std::string& line : renderer_.Calls()) {
    if (line.rfind("setDrawColor", 0) == 0) {
      colour = line;
      continue;
    }
    float x, y, w, h, s1, t1, s2, t2;
    int shader;
    if (sscanf(line.c_str(), "drawPicRect %g %g %g %g %g %g %g %g %d", &x, &y, &w, &h, &s1, &t1, &s2, &t2, &shader) ==
            9 &&
        shader == sheet) {
      // The sheet holds 16 by 16 characters, so t1 gives the row and s1 the column; 0.5 rounds off
      // float error. With s1 0.0625 and t1 0.25, that is row 4, column 1: 4 * 16 + 1 = 65, 'A'.
      const int c = static_cast<int>(t1 * 16 + 0.5f) * 16 + static_cast<int>(s1 * 16 + 0.5f);
      glyphs.push_back({x, y, w, h, static_cast<char>(c), colour});
    }
  }
  return glyphs;
}

std::string ConsoleTest::GlyphText() const {
  std::string text;
  for (const glyph_t& g : Glyphs()) {
    text += g.c;
  }
  return text;
}

std::string ConsoleTest::HomeFile(const std::string& name) const {
  std::ifstream in(dir_.Path() + "/home/basekv/" + name, std::ios::binary);
  std::stringstream text;
  // A file that is missing gives an empty string, the same as an empty file.
  text << in.rdbuf();
  return text.str();
}

void ConsoleTest::WriteHomeFile(const std::string& name, const std::string& contents) const {
  dir_.Write("home/basekv/" + name, contents);
}

}  // namespace cltest
