// Test support: bringing up the engine services a unit test needs, catching what the engine
// prints, and temporary folders.
#pragma once

#include <string>

#include "support/services.h"

namespace test {

// Everything printed through Com_Print while one of these is alive.
class PrintCapture {
 public:
  PrintCapture();
  ~PrintCapture();
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;
  // The text captured so far (flushing what is pending).
  std::string Text();

 private:
  char buffer_[8192];
};

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Writes a file (creating folders on the way) and returns its full path.
  std::string Write(const std::string& relative, const std::string& contents) const;

 private:
  std::string path_;
};

// Runs a shell command (an oracle script) and gives what it printed; *status gets its exit
// status as pclose gives it (-1 when it could not start).
std::string CommandOutput(const std::string& command, int* status);

// Puts back what one test may leave to the next (run before every test by the test main):
// the error repeat history, the hooks into the layers above, print capture.
void ResetServiceState();
// Adds a reset of a layer above the core to ResetServiceState (run before the core's).
struct ServiceReset {
  explicit ServiceReset(void (*reset)());
};

// The raise level an error unwound with, or -1 when body returned normally.
template <class Body>
int CatchError(Body&& body);

}  // namespace test

#include "common/error.h"

template <class Body>
int test::CatchError(Body&& body) {
  int level = -1;
  ++com_recoveryDepth;
  try {
    body();
    --com_recoveryDepth;
  } catch (const ComErrorUnwind& e) {
    --com_recoveryDepth;
    level = e.level;
  }
  return level;
}
