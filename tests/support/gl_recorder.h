// A GL driver for tests: every entry point writes its call into a log, one line per call
// ("BindTexture 3553 1024"), and the queries answer from settings the test controls. It is
// handed to the renderer the way a driver is, by name look-up, so the renderer's own loading
// of its GL table runs too. One instance is active at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/r_gl.h"

namespace test {

// The text of a call as the recorder logs it: the name without "gl", then each argument
// (integers in decimal, floats with %g, pointers as "ptr" or "null").
template <class... Args>
std::string GlCall(const char* name, Args... args);

class GlRecorder {
 public:
  GlRecorder();
  ~GlRecorder();
  GlRecorder(const GlRecorder&) = delete;
  GlRecorder& operator=(const GlRecorder&) = delete;

  // The driver's look-up by full name ("glBindTexture"); null for names in `missing` and
  // names the recorder does not know.
  static void* Lookup(const char* name);
  // Puts the recording table straight into the renderer's (for tests with no window).
  void Install() const;

  const std::vector<std::string>& Calls() const { return calls_; }
  // The calls whose text begins with the prefix.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  bool Called(const std::string& call) const;
  std::string Log() const;
  void Clear();
  // Calls made so far, also while `record` is false.
  long CallCount() const { return callCount_; }

  // What the driver answers.
  std::string vendor = "tazu";
  std::string renderer = "GL recorder";
  std::string version = "1.1 recorder";
  std::string extensions =
      "GL_S3_s3tc GL_EXT_texture_env_add GL_ARB_multitexture GL_EXT_compiled_vertex_array "
      "GL_EXT_texture_filter_anisotropic";
  std::map<GLenum, GLint> integers = {{GL_MAX_TEXTURE_SIZE, 2048}, {GL_MAX_TEXTURE_UNITS_ARB, 2}};
  std::map<GLenum, GLfloat> floats = {{GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, 16.0f}};
  std::vector<GLenum> errors;    // answered by GetError in turn, then GL_NO_ERROR
  std::set<std::string> missing;  // names the look-up refuses
  uint8_t readPixelsFill = 1;     // every byte ReadPixels writes, unless:
  // the byte of channel c of window pixel (x, y), counted from the bottom left
  std::function<uint8_t(int x, int y, int c)> readPixelsPixel;
  // The texels of every TexImage2D call of GL_RGBA bytes, in call order (while recording).
  struct upload_t {
    int level, width, height;
    std::vector<uint8_t> rgba;
  };
  std::vector<upload_t> uploads;
  bool record = true;             // false: count the calls only

  // Pixel packing as the driver keeps it (GL's default alignment is 4).
  int packAlignment = 4;

  void Add(std::string line);

 private:
  std::vector<std::string> calls_;
  long callCount_ = 0;
};

// The active recorder.
GlRecorder& ActiveGl();

namespace gl_detail {
inline void Append(std::ostringstream& out, double v) { out << ' ' << v; }
inline void Append(std::ostringstream& out, float v) { out << ' ' << v; }
inline void Append(std::ostringstream& out, int v) { out << ' ' << v; }
inline void Append(std::ostringstream& out, unsigned v) { out << ' ' << v; }
inline void Append(std::ostringstream& out, unsigned char v) { out << ' ' << static_cast<unsigned>(v); }
inline void Append(std::ostringstream& out, const void* v) { out << (v ? " ptr" : " null"); }
}  // namespace gl_detail

template <class... Args>
std::string GlCall(const char* name, Args... args) {
  std::ostringstream out;
  out << name;
  (gl_detail::Append(out, args), ...);
  return out.str();
}

}  // namespace test
