// Test support for keys, the console and the screen: a client with the filesystem in a
// scratch folder, the recording renderer started at 640x480, the key and console commands
// registered, and every command line that reaches the command system collected.
#pragma once

#include <string>
#include <vector>

#include "client/client_fixture.h"
#include "support/engine_fixture.h"

namespace cltest {

// One drawn glyph, read back from the recorder's picture-rectangle lines.
struct glyph_t {
  float x, y, w, h;
  char c;
  std::string colour;  // the last setDrawColor line before it
};

class ConsoleTest : public ClientTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the command buffer and returns the lines that reached no registered command
  // (the bindings' commands, as tokenized), emptying the list.
  std::vector<std::string> RunBuffer();
  void Key(int key, bool down, unsigned time = 0);
  void Press(int key, unsigned time = 0) { Key(key, true, time); }
  void Release(int key, unsigned time = 0) { Key(key, false, time); }
  void Type(const std::string& text);
  // A console command run now; its prints are returned.
  std::string Command(const std::string& line);
  // The glyphs drawn since the recorder was last cleared, and their text joined.
  std::vector<glyph_t> Glyphs() const;
  std::string GlyphText() const;
  std::string HomeFile(const std::string& name) const;
  void WriteHomeFile(const std::string& name, const std::string& contents) const;

  test::TempDir dir_;
};

}  // namespace cltest
