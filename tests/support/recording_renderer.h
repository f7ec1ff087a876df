// A renderer for tests: it fills the export table like a real one, draws nothing, and writes
// every call with its arguments into a log (one line per call), keeping full copies of the
// records it was handed. Names registered twice get the same handle, as with a real renderer.
// One instance is active at a time; its GetInterface is what the client is given as the
// renderer's entry point.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "renderer/renderer_api.h"

namespace test {

class RecordingRenderer {
 public:
  RecordingRenderer();
  ~RecordingRenderer();
  RecordingRenderer(const RecordingRenderer&) = delete;
  RecordingRenderer& operator=(const RecordingRenderer&) = delete;

  // The renderer's entry point, answering for the active instance.
  static const renderexports_t* GetInterface(int version, const renderimports_t* imports);
  // The export table itself (for tests that hand it over directly).
  const renderexports_t& Exports() const { return exports_; }

  // Every call so far, one line each, and the lines that begin with a prefix.
  const std::vector<std::string>& Calls() const { return calls_; }
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  std::string Log() const;  // the lines joined with '\n'
  void ClearCalls();

  // What the client handed over.
  int version = 0;
  renderimports_t imports{};

  // Copies of the records of the calls, in call order.
  std::vector<sceneentity_t> entities;
  std::vector<sceneview_t> views;
  std::vector<std::vector<polyvertex_t>> polygons;  // one entry per polygon

  // What the renderer answers; tests may change these before the calls.
  gfxconfig_t config{};
  int lightGrid = 0;  // lightAtPoint's result (its outputs are zeroed)
  int tagFound = 0;   // interpolateTag's result (its output is the identity)
  int fragments = 0;  // markDecalFragments's result
  int pointsVisible = 1;
  std::vector<std::string> entityTokens;  // handed out by nextEntityToken, then 0
  bool rejectVersion = false;             // GetInterface refuses every version

  // The handle a name was registered under (0 when never registered): by any operation, or
  // by the one named ("registerShaderUnmipped", ...).
  rhandle_t HandleOf(const std::string& name) const;
  rhandle_t HandleOf(const std::string& operation, const std::string& name) const;

 private:
  void Record(const std::string& line) { calls_.push_back(line); }
  rhandle_t Register(const char* kind, const char* name);
  static RecordingRenderer* Active();
  friend struct RecorderCalls;

  renderexports_t exports_{};
  std::vector<std::string> calls_;
  std::map<std::string, rhandle_t> handles_;
  rhandle_t nextHandle_ = 1;
  size_t nextToken_ = 0;
};

}  // namespace test
