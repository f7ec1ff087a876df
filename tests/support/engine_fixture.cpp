/*
 * Gives tests captured print output, command output, scratch folders and a reset of the engine's
 * shared services. Captured text goes through one file-level string, so only one PrintCapture can
 * be in use at a time.
 */
#include "support/engine_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/hooks.h"
#include "common/print.h"
#include "common/memory/zone.h"

namespace test {

namespace {

std::string* activeCapture = nullptr;

void AppendCaptured(char* buffer) {
  if (activeCapture) {
    activeCapture->append(buffer);
  }
}

std::string captured;

}  // namespace

// On success the status is the raw value from pclose, so on Linux an exit code of 3 arrives as
// 768.
std::string CommandOutput(const std::string& command, int* status) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return text;
  }
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, got);
  *status = pclose(pipe);
  return text;
}

PrintCapture::PrintCapture() {
  captured.clear();
  activeCapture = &captured;
  Com_BeginPrintCapture(buffer_, sizeof(buffer_), AppendCaptured);
}

PrintCapture::~PrintCapture() {
  // Ending comes before the pointer is cleared, so text flushed by this call is still kept.
  Com_EndPrintCapture();
  activeCapture = nullptr;
}

std::string PrintCapture::Text() {
  // Emptying the buffer after copying keeps the next call from adding the same text twice.
  AppendCaptured(buffer_);
  buffer_[0] = '\0';
  return captured;
}

namespace {
std::vector<void (*)()>& LayerResets() {
  // Built on first use, so static ServiceReset objects in other files can register in any order.
  static std::vector<void (*)()> resets;
  return resets;
}
}  // namespace

ServiceReset::ServiceReset(void (*reset)()) { LayerResets().push_back(reset); }

void ResetServiceState() {
  for (void (*reset)() : LayerResets()) {
    reset();
  }
  Com_ResetErrorHistory();
  com_hooks = comhooks_t{};
  Com_EndPrintCapture();
  captured.clear();
  activeCapture = nullptr;
  ResetCoreServices();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tazu-test-XXXXXX").string();
  // mkdtemp writes the final name over the pattern.
  if (!mkdtemp(pattern.data())) {
    abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& relative, const std::string& contents) const {
  const std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << contents;
  return full.string();
}

}  // namespace test
