/*
 * Stands in for a renderer through static functions placed in an export table; each turns its
 * arguments into one text line and appends it to the log of the active recorder. The slots are
 * plain function pointers with no instance argument, so they reach the recorder through the
 * file-level pointer that the constructor sets. A test sets the answer fields, lets the client
 * fetch the table through GetInterface and make its calls, then reads the log and the copied
 * records. Registrations share one handle counter and one map, which outlive ClearCalls.
 */
#include "support/recording_renderer.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace test {

namespace {

// Not owned. The recorder constructed last takes this over, and destroying it leaves null here,
// not the recorder that was active before it.
RecordingRenderer* active;
// Counts polygons over all calls since the last ClearCalls, because neither resetScene nor
// renderScene empties the list.
constexpr size_t kMaxPolygons = 4096;

std::string Format(const char* format, ...) PRINTF_LIKE(1, 2);
// Output longer than 2047 characters is cut, since vsnprintf keeps the last byte of the buffer for
// the terminator.
std::string Format(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// %g drops trailing zeros, so expected lines must be written that way: {1.0, 0.5, -2.0} gives "(1
// 0.5 -2)".
std::string Vector(const float* v) {
  if (!v) {
    return "null";
  }
  return Format("(%g %g %g)", v[0], v[1], v[2]);
}

// The quotes keep an empty string, logged as "", apart from a null pointer, logged as the bare
// word null.
std::string Text(const char* text) { return text ? Format("\"%s\"", text) : "null"; }

// Null becomes the empty string. The cast to unsigned char is needed because tolower is undefined
// for negative values, which a plain char can hold for bytes above 127.
std::string Lower(const char* text) {
  std::string lower = text ? text : "";
  for (char& c : lower) {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

}  // namespace

// The export slots, each recording its call on the active instance.
struct RecorderCalls {
  // Looked up afresh on each use, so calls through a table obtained earlier are logged by
  // whichever recorder is active now.
  static RecordingRenderer& R() { return *RecordingRenderer::Active(); }

  static void Shutdown(int destroyWindow) { R().Record(Format("shutdown %d", destroyWindow)); }
  static void PrepareRegistration(gfxconfig_t* config) {
    R().Record("prepareRegistration");
    // A null config is still logged; otherwise the caller gets the recorder's config as the test
    // left it at this moment.
    if (config) {
      *config = R().config;
    }
  }
  // The first argument of Register is both the first word of the log line and part of the handle
  // key, so a model and a skin of the same name get different handles.
  static rhandle_t RegisterModel(const char* name) { return R().Register("registerModel", name); }
  static rhandle_t RegisterSkin(const char* name) { return R().Register("registerSkin", name); }
  static rhandle_t RegisterShaderMipmapped(const char* name) { return R().Register("registerShaderMipmapped", name); }
  static rhandle_t RegisterShaderUnmipped(const char* name) { return R().Register("registerShaderUnmipped", name); }
  static void LoadWorldMap(const char* name) { R().Record("loadWorldMap " + Text(name)); }
  static void AttachWorldVis(const uint8_t*) { R().Record("attachWorldVis"); }
  static void FinishRegistration() { R().Record("finishRegistration"); }
  static void ResetScene() { R().Record("resetScene"); }
  static void AddRefEntityToScene(const sceneentity_t* entity) {
    // Copied, so a test can check fields that the log line leaves out even after the caller reuses
    // its record.
    R().entities.push_back(*entity);
    R().Record(Format("addRefEntityToScene type=%d model=%d origin=%s", entity->reType, entity->modelHandle,
                      Vector(entity->origin).c_str()));
  }
  static void AddPolyToScene(rhandle_t shader, int vertexCount, const polyvertex_t* vertices, int polyCount) {
    // Kept up to a frame's worth, as a renderer keeps polygons up to its limit.
    for (int p = 0; p < polyCount && R().polygons.size() < kMaxPolygons; p++) {
      // The vertices of all polygons lie in one array, back to back. With vertexCount 4 and
      // polyCount 2, the copies cover elements 0 to 3 and 4 to 7.
      R().polygons.emplace_back(vertices + p * vertexCount, vertices + (p + 1) * vertexCount);
    }
    // Logs the count the caller passed, even when the cap stopped the loop before that many were
    // kept.
    R().Record(Format("addPolyToScene shader=%d vertices=%d polygons=%d", shader, vertexCount, polyCount));
  }
  static int LightAtPoint(const float point[3], float ambient[3], float directed[3], float direction[3]) {
    for (int i = 0; i < 3; i++) {
      // The outputs are zeroed whatever lightGrid says, so a caller that reads them after a result
      // of 0 still gets defined values.
      ambient[i] = directed[i] = direction[i] = 0.0f;
    }
    R().Record("lightAtPoint " + Vector(point));
    return R().lightGrid;
  }
  static void AddDynamicLight(const float origin[3], float intensity, float r, float g, float b) {
    R().Record(Format("addDynamicLight %s %g (%g %g %g)", Vector(origin).c_str(), intensity, r, g, b));
  }
  static void AddAdditiveDynamicLight(const float origin[3], float intensity, float r, float g, float b) {
    R().Record(Format("addAdditiveDynamicLight %s %g (%g %g %g)", Vector(origin).c_str(), intensity, r, g, b));
  }
  static void RenderScene(const sceneview_t* view) {
    R().views.push_back(*view);
    R().Record(Format("renderScene rect=(%d %d %d %d) fov=(%g %g) origin=%s time=%d flags=%d", view->x, view->y,
                      view->width, view->height, view->fovX, view->fovY, Vector(view->viewOrigin).c_str(),
                      view->time, view->viewFlags));
  }
  static void SetDrawColor(const float* rgba) {
    // Null is a distinct case in the log and is not read as a colour.
    R().Record(rgba ? Format("setDrawColor %g %g %g %g", rgba[0], rgba[1], rgba[2], rgba[3]) : "setDrawColor null");
  }
  static void DrawPicRect(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                          rhandle_t shader) {
    R().Record(Format("drawPicRect %g %g %g %g %g %g %g %g %d", x, y, w, h, s1, t1, s2, t2, shader));
  }
  // The pixel pointer is neither read nor logged, so tests may pass null for it.
  static void DrawStretchRaw(float x, float y, float w, float h, int columns, int rows, const uint8_t*, int image,
                             int dirty) {
    R().Record(Format("drawStretchRaw %g %g %g %g %d %d %d %d", x, y, w, h, columns, rows, image, dirty));
  }
  static void UploadCinematicFrame(int w, int h, int columns, int rows, const uint8_t*, int image, int dirty) {
    R().Record(Format("uploadCinematicFrame %d %d %d %d %d %d", w, h, columns, rows, image, dirty));
  }
  static void BeginFrame(int stereoFrame) { R().Record(Format("beginFrame %d", stereoFrame)); }
  static void FinishFrame(int* frontEndMsec, int* backEndMsec) {
    // Either timing pointer may be null; those given receive 0, which keeps runs repeatable.
    if (frontEndMsec) {
      *frontEndMsec = 0;
    }
    if (backEndMsec) {
      *backEndMsec = 0;
    }
    R().Record("finishFrame");
  }
  // The point and fragment buffers are not written. When a test sets the result above 0, the
  // caller finds in them what it had put there itself.
  static int MarkDecalFragments(int pointCount, const float (*)[3], const float projection[3], int maxPoints,
                                float (*)[3], int maxFragments, decalfragment_t*) {
    R().Record(Format("markDecalFragments %d %s %d %d", pointCount, Vector(projection).c_str(), maxPoints,
                      maxFragments));
    return R().fragments;
  }
  static int InterpolateTag(tagorientation_t* tag, rhandle_t model, int startFrame, int endFrame, float fraction,
                            const char* tagName) {
    *tag = tagorientation_t{};
    // The reset above zeroed the whole record, so three ones on the diagonal complete the
    // identity. It is written even when tagFound is 0.
    tag->axis[0][0] = tag->axis[1][1] = tag->axis[2][2] = 1.0f;
    R().Record(Format("interpolateTag %d %d %d %g %s", model, startFrame, endFrame, fraction, Text(tagName).c_str()));
    return R().tagFound;
  }
  static void GetModelBounds(rhandle_t model, float mins[3], float maxs[3]) {
    for (int i = 0; i < 3; i++) {
      mins[i] = maxs[i] = 0.0f;
    }
    R().Record(Format("getModelBounds %d", model));
  }
  static void RegisterFont(const char* name, int pointSize, fontdesc_t*) {
    R().Record(Format("registerFont %s %d", Text(name).c_str(), pointSize));
  }
  static void RemapShader(const char* oldName, const char* newName, const char* timeOffset) {
    R().Record("remapShader " + Text(oldName) + " " + Text(newName) + " " + Text(timeOffset));
  }
  // Hands out entityTokens one per call, returning 1 each time, then 0 once at the end, which also
  // rewinds. With two tokens the results are 1, 1, 0, and the fourth call gives the first token
  // again.
  static int NextEntityToken(char* buffer, int size) {
    RecordingRenderer& r = R();
    r.Record(Format("nextEntityToken %d", size));
    // Greater-or-equal also covers a test that replaced the list with a shorter one in the middle
    // of a pass.
    if (r.nextToken_ >= r.entityTokens.size()) {
      r.nextToken_ = 0;
      if (size > 0) {
        buffer[0] = '\0';
      }
      return 0;
    }
    // A token too long for the buffer is cut: "origin" with size 4 arrives as "ori". With size 0
    // nothing is written, but the token still counts as handed out.
    if (size > 0) {
      snprintf(buffer, static_cast<size_t>(size), "%s", r.entityTokens[r.nextToken_].c_str());
    }
    r.nextToken_++;
    return 1;
  }
  static int PointsInPVS(const float a[3], const float b[3]) {
    R().Record("pointsInPVS " + Vector(a) + " " + Vector(b));
    return R().pointsVisible;
  }
  static void CaptureVideoFrame(int width, int height, uint8_t*, uint8_t*, int motionJpeg) {
    R().Record(Format("captureVideoFrame %d %d %d", width, height, motionJpeg));
  }
};

// Becomes the active recorder at once, even if another is alive.
RecordingRenderer::RecordingRenderer() {
  active = this;
  strcpy(config.rendererText, "recording renderer");
  config.maxTexSize = 2048;
  config.videoWidth = 640;
  config.videoHeight = 480;
  // Not recomputed when a test changes the video size, so such a test has to set the aspect as
  // well.
  config.displayAspect = 640.0f / 480.0f;
  // The table starts zeroed, so a slot left out here stays null. A new export needs a function in
  // RecorderCalls and a line in this list.
  exports_.shutdown = RecorderCalls::Shutdown;
  exports_.prepareRegistration = RecorderCalls::PrepareRegistration;
  exports_.registerModel = RecorderCalls::RegisterModel;
  exports_.registerSkin = RecorderCalls::RegisterSkin;
  exports_.registerShaderMipmapped = RecorderCalls::RegisterShaderMipmapped;
  exports_.registerShaderUnmipped = RecorderCalls::RegisterShaderUnmipped;
  exports_.loadWorldMap = RecorderCalls::LoadWorldMap;
  exports_.attachWorldVis = RecorderCalls::AttachWorldVis;
  exports_.finishRegistration = RecorderCalls::FinishRegistration;
  exports_.resetScene = RecorderCalls::ResetScene;
  exports_.addRefEntityToScene = RecorderCalls::AddRefEntityToScene;
  exports_.addPolyToScene = RecorderCalls::AddPolyToScene;
  exports_.lightAtPoint = RecorderCalls::LightAtPoint;
  exports_.addDynamicLight = RecorderCalls::AddDynamicLight;
  exports_.addAdditiveDynamicLight = RecorderCalls::AddAdditiveDynamicLight;
  exports_.renderScene = RecorderCalls::RenderScene;
  exports_.setDrawColor = RecorderCalls::SetDrawColor;
  exports_.drawPicRect = RecorderCalls::DrawPicRect;
  exports_.drawStretchRaw = RecorderCalls::DrawStretchRaw;
  exports_.uploadCinematicFrame = RecorderCalls::UploadCinematicFrame;
  exports_.beginFrame = RecorderCalls::BeginFrame;
  exports_.finishFrame = RecorderCalls::FinishFrame;
  exports_.markDecalFragments = RecorderCalls::MarkDecalFragments;
  exports_.interpolateTag = RecorderCalls::InterpolateTag;
  exports_.getModelBounds = RecorderCalls::GetModelBounds;
  exports_.registerFont = RecorderCalls::RegisterFont;
  exports_.remapShader = RecorderCalls::RemapShader;
  exports_.nextEntityToken = RecorderCalls::NextEntityToken;
  exports_.pointsInPVS = RecorderCalls::PointsInPVS;
  exports_.captureVideoFrame = RecorderCalls::CaptureVideoFrame;
}

RecordingRenderer::~RecordingRenderer() {
  // The check matters when a newer recorder has taken over: destroying the older one must leave
  // the newer one active.
  if (active == this) {
    active = nullptr;
  }
}

RecordingRenderer* RecordingRenderer::Active() {
  if (!active) {
    // Ends the process with a message, because the callers dereference the result without a check.
    fprintf(stderr, "RecordingRenderer: a call arrived with no recorder alive\n");
    abort();
  }
  return active;
}

const renderexports_t* RecordingRenderer::GetInterface(int version, const renderimports_t* imports) {
  RecordingRenderer& r = *Active();
  // Version and imports are stored before the version check, so a test can inspect them after a
  // refusal too. The import table is copied, and the caller's own need not stay alive for it.
  r.version = version;
  r.imports = *imports;
  r.Record(Format("GetInterface %d", version));
  if (r.rejectVersion || version != REF_API_VERSION) {
    imports->printMessage(RPRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, version);
    return nullptr;
  }
  // Points into the recorder, so the client must not use the table after the recorder is
  // destroyed.
  return &r.exports_;
}

// Gives a name its handle, ignoring case. Registering model "A", skin "a" and model "a" on a new
// recorder gives 1, 2 and 1, since the third call finds the key "registerModel:a" again. A null or
// empty name is logged with handle 0 and uses up no number.
rhandle_t RecordingRenderer::Register(const char* kind, const char* name) {
  rhandle_t handle = 0;
  if (name && name[0]) {
    const std::string key = std::string(kind) + ":" + Lower(name);
    auto found = handles_.find(key);
    handle = found != handles_.end() ? found->second : (handles_[key] = nextHandle_++);
  }
  // Logs the name in the caller's own spelling; just the key is lowercased.
  Record(Format("%s %s -> %d", kind, Text(name).c_str(), handle));
  return handle;
}

rhandle_t RecordingRenderer::HandleOf(const std::string& name) const {
  for (const auto& [key, handle] : handles_) {
    // The operation names hold no colon, so the first one ends the prefix and a name with colons
    // stays whole. Keys are visited in sorted order: a name registered as both model and skin
    // yields the model's handle.
    if (key.substr(key.find(':') + 1) == Lower(name.c_str())) {
      return handle;
    }
  }
  return 0;
}

rhandle_t RecordingRenderer::HandleOf(const std::string& operation, const std::string& name) const {
  // The operation must match exactly, case included; the name is lowercased as it was on
  // registration.
  const auto found = handles_.find(operation + ":" + Lower(name.c_str()));
  return found == handles_.end() ? 0 : found->second;
}

std::vector<std::string> RecordingRenderer::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls_) {
    // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
    if (call.compare(0, prefix.size(), prefix) == 0) {
      found.push_back(call);
    }
  }
  return found;
}

std::string RecordingRenderer::Log() const {
  std::string log;
  for (const std::string& call : calls_) {
    // The last line ends in a newline too, so expected text needs one there; an empty log gives an
    // empty string.
    log += call + "\n";
  }
  return log;
}

// Handles, the token position, the stored imports and the answer fields stay, so a name registered
// before the clear keeps its handle afterwards.
void RecordingRenderer::ClearCalls() {
  calls_.clear();
  entities.clear();
  views.clear();
  polygons.clear();
}

}  // namespace test
