/*
 * Supplies GL entry points by name that log their calls in the active recorder and answer queries
 * from its settings. Macros generate the generic functions from the renderer's function lists;
 * handwritten ones cover queries and arguments whose pointed-to values matter. Lookup searches the
 * handwritten table first, so those win where both have a name. GL functions carry no context
 * argument, so they find the recorder through ActiveGl, which aborts without one: a recorder must
 * be alive whenever an entry point is called.
 */
#include "support/gl_recorder.h"

#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>

namespace test {

namespace {

// Set by the constructor and cleared by the destructor; the newest recorder takes over.
GlRecorder* active;

// With recording off it passes an empty string, so the call is still counted but the cost of
// formatting its arguments is avoided.
template <class... Args>
void Log(const char* name, Args... args) {
  GlRecorder& r = ActiveGl();
  if (r.record) {
    r.Add(GlCall(name, args...));
  } else {
    r.Add(std::string());
  }
}

// Writes the values behind a pointer, where GlCall would give only "ptr" or "null".
std::string Floats(const char* name, const float* v, int n) {
  std::ostringstream out;
  out << name;
  for (int i = 0; i < n; i++) out << ' ' << v[i];
  return out.str();
}

// The generic entry points: log the call and answer zero.
template <class T>
T Zero() {
  // A void function must not return a value, so the return is compiled only for other types;
  // pointers come out null.
  if constexpr (!std::is_void_v<T>) {
    return T{};
  }
}

// `args` arrives as a parenthesized list, so make_tuple can take it directly, and apply spreads
// the tuple into Log's arguments. #name gives the logged name without the "gl" prefix.
#define TAZU_GL_RECORD(result, name, params, args)                         \
  result Record_##name params {                                            \
    std::apply([](auto... a) { Log(#name, a...); }, std::make_tuple args); \
    return Zero<result>();                                                 \
  }
// Each list expands to one Record_ function per GL function, including those that also have a
// handwritten version below.
TAZU_GL_CORE_FUNCTIONS(TAZU_GL_RECORD)
TAZU_GL_EXTENSION_FUNCTIONS(TAZU_GL_RECORD)
#undef TAZU_GL_RECORD

// The entry points that answer or whose arguments are arrays.
GLenum GetError() {
  // The query itself is logged and counted too, so polling for errors adds to CallCount.
  Log("GetError");
  GlRecorder& r = ActiveGl();
  if (r.errors.empty()) return GL_NO_ERROR;
  // Errors are used up from the front, in the order the test queued them.
  const GLenum error = r.errors.front();
  r.errors.erase(r.errors.begin());
  return error;
}

const GLubyte* GetString(GLenum name) {
  Log("GetString", name);
  GlRecorder& r = ActiveGl();
  // Points at the recorder's own string, so the returned text is valid only until the test changes
  // that setting or the recorder ends. Other names give null.
  const std::string* text = name == GL_VENDOR     ? &r.vendor
                            : name == GL_RENDERER ? &r.renderer
                            : name == GL_VERSION  ? &r.version
                            : name == GL_EXTENSIONS ? &r.extensions
                                                    : nullptr;
  return text ? reinterpret_cast<const GLubyte*>(text->c_str()) : nullptr;
}

void GetIntegerv(GLenum name, GLint* value) {
  Log("GetIntegerv", name);
  // Writes a single value, 0 for a name the test has not set.
  const auto found = ActiveGl().integers.find(name);
  *value = found == ActiveGl().integers.end() ? 0 : found->second;
}

void GetFloatv(GLenum name, GLfloat* value) {
  Log("GetFloatv", name);
  // As with the integers, a name that is not set answers zero.
  const auto found = ActiveGl().floats.find(name);
  *value = found == ActiveGl().floats.end() ? 0.0f : found->second;
}

void GetBooleanv(GLenum name, GLboolean* value) {
  Log("GetBooleanv", name);
  // Only the colour write mask is asked for: all four channels written.
  const int count = name == GL_COLOR_WRITEMASK ? 4 : 1;
  for (int i = 0; i < count; i++) value[i] = GL_TRUE;
}

void PixelStorei(GLenum name, GLint value) {
  Log("PixelStorei", name, value);
  // Only the pack alignment is kept, because ReadPixels needs it for its row stride; other
  // settings are just logged.
  if (name == GL_PACK_ALIGNMENT) ActiveGl().packAlignment = value;
}

// Examples: GL_RGB with GL_UNSIGNED_BYTE gives 3, GL_DEPTH_COMPONENT with GL_FLOAT gives 4, and
// GL_RGBA with GL_FLOAT gives 16. Formats not listed count as four components, and types other
// than the two tested as one byte each.
int BytesPerPixel(GLenum format, GLenum type) {
  int components = 4;
  switch (format) {
    case GL_STENCIL_INDEX:
    case GL_DEPTH_COMPONENT:
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_LUMINANCE:
      components = 1;
      break;
    case GL_RGB:
      components = 3;
      break;
    default:
      break;
  }
  return components * (type == GL_FLOAT || type == GL_UNSIGNED_INT ? 4 : 1);
}

// Writes as many bytes as a driver would: rows padded to the pack alignment, the last row
// unpadded.
void ReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, GLvoid* pixels) {
  Log("ReadPixels", x, y, w, h, format, type);
  GlRecorder& r = ActiveGl();
  // Nothing is written for an empty area; h - 1 below would otherwise turn into a huge size when h
  // is 0.
  if (w <= 0 || h <= 0) return;
  const size_t row = static_cast<size_t>(w) * BytesPerPixel(format, type);
  const size_t alignment = static_cast<size_t>(r.packAlignment);
  // Rounds the row up to a multiple of the alignment, which must not be 0. A 3 pixel wide GL_RGB
  // byte row has 9 bytes; with alignment 4 the stride is 12.
  const size_t stride = (row + alignment - 1) / alignment * alignment;
  if (!r.readPixelsPixel) {
    // Fills the padding between rows as well, but stops at the last pixel: two such rows take 12 +
    // 9 = 21 bytes.
    memset(pixels, r.readPixelsFill, stride * static_cast<size_t>(h - 1) + row);
    return;
  }
  // This counts bytes, not components, so for GL_FLOAT data the callback is asked for the single
  // bytes of each value.
  const int channels = BytesPerPixel(format, type);
  uint8_t* out = static_cast<uint8_t*>(pixels);
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) {
      for (int c = 0; c < channels; c++) {
        // The callback gets window coordinates, offset by x and y, while the output is indexed
        // from the start of the area. Padding bytes are left untouched here.
        out[j * stride + static_cast<size_t>(i) * channels + c] = r.readPixelsPixel(x + i, y + j, c);
      }
    }
  }
}

void TexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei w, GLsizei h, GLint border, GLenum format,
                GLenum type, const GLvoid* pixels) {
  Log("TexImage2D", target, level, internalFormat, w, h, border, format, type, pixels);
  // Null pixels only reserve a texture, so there are no texels to keep. Other formats are logged
  // without a copy.
  if (ActiveGl().record && format == GL_RGBA && type == GL_UNSIGNED_BYTE && pixels && w > 0 && h > 0) {
    const uint8_t* bytes = static_cast<const uint8_t*>(pixels);
    // Copies the texels, since the caller may reuse its buffer after the call. Rows are taken as
    // tightly packed, four bytes a texel: a 2x2 image gives 16 bytes.
    ActiveGl().uploads.push_back({level, w, h, std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(w) * h * 4)});
  }
}

void LoadMatrixf(const GLfloat* m) {
  GlRecorder& r = ActiveGl();
  // All 16 values go into the line, in memory order, so a test can compare the matrix itself.
  r.Add(r.record ? Floats("LoadMatrixf", m, 16) : std::string());
}

// Formats its four values here because Floats takes float, and the equation is in doubles.
void ClipPlane(GLenum plane, const GLdouble* equation) {
  GlRecorder& r = ActiveGl();
  if (!r.record) return r.Add(std::string());
  std::ostringstream out;
  out << "ClipPlane " << plane;
  for (int i = 0; i < 4; i++) out << ' ' << equation[i];
  r.Add(out.str());
}

// The four bytes are logged as numbers, since the recorder's Append widens unsigned char before
// printing.
void Color4ubv(const GLubyte* v) { Log("Color4ubv", v[0], v[1], v[2], v[3]); }

void TexCoord2fv(const GLfloat* v) {
  GlRecorder& r = ActiveGl();
  r.Add(r.record ? Floats("TexCoord2fv", v, 2) : std::string());
}

void Vertex3fv(const GLfloat* v) {
  GlRecorder& r = ActiveGl();
  r.Add(r.record ? Floats("Vertex3fv", v, 3) : std::string());
}

struct entrypoint_t {
  const char* name;
  void* function;
};

// Built from the same two lists as the Record_ functions, so the names and functions stay in step.
const entrypoint_t entryPoints[] = {
#define TAZU_GL_ENTRY(result, name, params, args) {"gl" #name, reinterpret_cast<void*>(Record_##name)},
    TAZU_GL_CORE_FUNCTIONS(TAZU_GL_ENTRY) TAZU_GL_EXTENSION_FUNCTIONS(TAZU_GL_ENTRY)
#undef TAZU_GL_ENTRY
};

// Entries here take precedence over the generated ones. A new handwritten entry point has to be
// added to this table, or Lookup keeps giving out the generic version.
const entrypoint_t specialEntryPoints[] = {
    {"glGetError", reinterpret_cast<void*>(GetError)},     {"glGetString", reinterpret_cast<void*>(GetString)},
    {"glGetIntegerv", reinterpret_cast<void*>(GetIntegerv)}, {"glGetFloatv", reinterpret_cast<void*>(GetFloatv)},
    {"glGetBooleanv", reinterpret_cast<void*>(GetBooleanv)},
    {"glTexImage2D", reinterpret_cast<void*>(TexImage2D)},
    {"glPixelStorei", reinterpret_cast<void*>(PixelStorei)}, {"glReadPixels", reinterpret_cast<void*>(ReadPixels)},
    {"glLoadMatrixf", reinterpret_cast<void*>(LoadMatrixf)}, {"glClipPlane", reinterpret_cast<void*>(ClipPlane)},
    {"glColor4ubv", reinterpret_cast<void*>(Color4ubv)},     {"glTexCoord2fv", reinterpret_cast<void*>(TexCoord2fv)},
    {"glVertex3fv", reinterpret_cast<void*>(Vertex3fv)},
};

}  // namespace

GlRecorder::GlRecorder() { active = this; }

GlRecorder::~GlRecorder() {
  // A recorder that was replaced by a newer one leaves the newer one's functions installed.
  if (active == this) {
    active = nullptr;
    GL_ClearFunctions();
  }
}

GlRecorder& ActiveGl() {
  if (!active) abort();
  return *active;
}

void* GlRecorder::Lookup(const char* name) {
  // Checked before the tables, so a test can hide handwritten and generated names alike. Look-up
  // also works with no recorder alive; then nothing is refused.
  if (active && active->missing.count(name)) return nullptr;
  for (const entrypoint_t& entry : specialEntryPoints) {
    if (!strcmp(entry.name, name)) return entry.function;
  }
  for (const entrypoint_t& entry : entryPoints) {
    if (!strcmp(entry.name, name)) return entry.function;
  }
  return nullptr;
}

void GlRecorder::Install() const {
  // Lookup is static and asks the active recorder for its missing names, which need not be this
  // one.
  GL_LoadCoreFunctions(Lookup);
// Casts each address back to the function's real type before storing it in `gl`. A name listed in
// `missing` leaves a null pointer, as an absent extension would.
#define TAZU_GL_FETCH_EXTENSION(result, name, params, args) \
  gl.name = reinterpret_cast<result(*) params>(Lookup("gl" #name));
  TAZU_GL_EXTENSION_FUNCTIONS(TAZU_GL_FETCH_EXTENSION)
#undef TAZU_GL_FETCH_EXTENSION
}

void GlRecorder::Add(std::string line) {
  // Counted before the record test, so the count also covers calls that leave no line.
  callCount_++;
  if (record) calls_.push_back(std::move(line));
}

std::vector<std::string> GlRecorder::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls_) {
    if (!call.compare(0, prefix.size(), prefix)) found.push_back(call);
  }
  return found;
}

bool GlRecorder::Called(const std::string& call) const {
  for (const std::string& c : calls_) {
    // The whole line must match, arguments included; CallsStartingWith serves for partial matches.
    if (c == call) return true;
  }
  return false;
}

std::string GlRecorder::Log() const {
  std::string text;
  for (const std::string& call : calls_) {
    text += call;
    // Each call ends with a newline, the last one too, and an empty log gives an empty string.
    text += '\n';
  }
  return text;
}

void GlRecorder::Clear() {
  // Only the log and the uploads are dropped: the call count, queued errors, pack alignment and
  // settings carry on.
  calls_.clear();
  uploads.clear();
}

}  // namespace test
