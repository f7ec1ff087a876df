// Every OpenGL entry point the renderer calls, in one table of function pointers: the
// platform layer fills it from the driver by name once a context exists, and tests fill it
// with a recorder, so that no renderer code ever calls the GL library directly. The GL
// headers are used for their types and constants only.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

// The core entry points: X(result type, name without the "gl" prefix, parameter list,
// argument list).
#define TAZU_GL_CORE_FUNCTIONS(X)                                                                         \
  X(void, AlphaFunc, (GLenum func, GLclampf ref), (func, ref))                                            \
  X(void, ArrayElement, (GLint i), (i))                                                                   \
  X(void, Begin, (GLenum mode), (mode))                                                                   \
  X(void, BindTexture, (GLenum target, GLuint texture), (target, texture))                                \
  X(void, BlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))                                \
  X(void, CallList, (GLuint list), (list))                                                                \
  X(void, Clear, (GLbitfield mask), (mask))                                                               \
  X(void, ClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))                     \
  X(void, ClearDepth, (GLclampd depth), (depth))                                                          \
  X(void, ClearStencil, (GLint s), (s))                                                                   \
  X(void, ClipPlane, (GLenum plane, const GLdouble* equation), (plane, equation))                         \
  X(void, Color3f, (GLfloat r, GLfloat g, GLfloat b), (r, g, b))                                          \
  X(void, Color4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                            \
  X(void, Color4ubv, (const GLubyte* v), (v))                                                             \
  X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))                  \
  X(void, ColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* ptr), (size, type, stride, ptr)) \
  X(void, CullFace, (GLenum mode), (mode))                                                                \
  X(void, DeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))                             \
  X(void, DepthFunc, (GLenum func), (func))                                                               \
  X(void, DepthMask, (GLboolean flag), (flag))                                                            \
  X(void, DepthRange, (GLclampd znear, GLclampd zfar), (znear, zfar))                                     \
  X(void, Disable, (GLenum cap), (cap))                                                                   \
  X(void, DisableClientState, (GLenum cap), (cap))                                                        \
  X(void, DrawBuffer, (GLenum mode), (mode))                                                              \
  X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const GLvoid* indices), (mode, count, type, indices)) \
  X(void, Enable, (GLenum cap), (cap))                                                                    \
  X(void, EnableClientState, (GLenum cap), (cap))                                                         \
  X(void, End, (), ())                                                                                    \
  X(void, Finish, (), ())                                                                                 \
  X(GLenum, GetError, (), ())                                                                             \
  X(void, GetBooleanv, (GLenum pname, GLboolean* params), (pname, params))                                \
  X(void, GetFloatv, (GLenum pname, GLfloat* params), (pname, params))                                    \
  X(void, GetIntegerv, (GLenum pname, GLint* params), (pname, params))                                    \
  X(const GLubyte*, GetString, (GLenum name), (name))                                                     \
  X(void, GetTexImage, (GLenum target, GLint level, GLenum format, GLenum type, GLvoid* pixels),          \
    (target, level, format, type, pixels))                                                                \
  X(void, GetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint* params),              \
    (target, level, pname, params))                                                                       \
  X(void, LineWidth, (GLfloat width), (width))                                                            \
  X(void, LoadIdentity, (), ())                                                                           \
  X(void, LoadMatrixf, (const GLfloat* m), (m))                                                           \
  X(void, MatrixMode, (GLenum mode), (mode))                                                              \
  X(void, NormalPointer, (GLenum type, GLsizei stride, const GLvoid* ptr), (type, stride, ptr))           \
  X(void, Ortho, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f), (l, r, b, t, n, f)) \
  X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))                                       \
  X(void, PolygonMode, (GLenum face, GLenum mode), (face, mode))                                          \
  X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units))                                \
  X(void, PopMatrix, (), ())                                                                              \
  X(void, PushMatrix, (), ())                                                                             \
  X(void, ReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, GLvoid* pixels), \
    (x, y, w, h, format, type, pixels))                                                                   \
  X(void, Scissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                                \
  X(void, ShadeModel, (GLenum mode), (mode))                                                              \
  X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))                          \
  X(void, StencilMask, (GLuint mask), (mask))                                                             \
  X(void, StencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass))                     \
  X(void, TexCoord2f, (GLfloat s, GLfloat t), (s, t))                                                     \
  X(void, TexCoord2fv, (const GLfloat* v), (v))                                                           \
  X(void, TexCoordPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* ptr), (size, type, stride, ptr)) \
  X(void, TexEnvf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))                  \
  X(void, TexImage2D, (GLenum target, GLint level, GLint internalFormat, GLsizei w, GLsizei h, GLint border, \
                       GLenum format, GLenum type, const GLvoid* pixels),                                 \
    (target, level, internalFormat, w, h, border, format, type, pixels))                                  \
  X(void, TexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))            \
  X(void, TexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))              \
  X(void, TexSubImage2D, (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, \
                          GLenum type, const GLvoid* pixels),                                             \
    (target, level, x, y, w, h, format, type, pixels))                                                    \
  X(void, Vertex2f, (GLfloat x, GLfloat y), (x, y))                                                       \
  X(void, Vertex3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))                                         \
  X(void, Vertex3fv, (const GLfloat* v), (v))                                                             \
  X(void, VertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* ptr), (size, type, stride, ptr)) \
  X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))

// The extension entry points: fetched by the extension probe, null while not in use.
#define TAZU_GL_EXTENSION_FUNCTIONS(X)                                                  \
  X(void, MultiTexCoord2fARB, (GLenum unit, GLfloat s, GLfloat t), (unit, s, t))        \
  X(void, ActiveTextureARB, (GLenum unit), (unit))                                      \
  X(void, ClientActiveTextureARB, (GLenum unit), (unit))                                \
  X(void, LockArraysEXT, (GLint first, GLsizei count), (first, count))                  \
  X(void, UnlockArraysEXT, (), ())

// Builds a table type with one function pointer for each entry of the two lists above. The core
// list is expanded a second time in GL_LoadCoreFunctions, so one added line there gives both the
// member and its look-up, and the two cannot disagree about name or signature. A successful load
// leaves the core pointers set and the extension ones null. Core functions must therefore be
// loaded before extensions are fetched, and an extension pointer needs a null check before use.
// The argument-name column is not used by this expansion.
#define TAZU_GL_POINTER(result, name, params, args) result(*name) params;

// Holds nothing but pointers, so glapi_t{} is a table of nulls and plain assignment replaces the
// whole set at once. Calls such as gl.Clear(mask) read the pointer at the moment of the call, so a
// newly assigned table takes effect from the next call on, and a call through a cleared table goes
// through a null pointer.
struct glapi_t {
  // Each entry becomes one member: X(void, DepthMask, (GLboolean flag), (flag)) turns into
  // void(*DepthMask)(GLboolean flag). The semicolon comes from the pointer macro, which is why the
  // lists carry none. Members have no "gl" prefix; the loader adds it to form the name it looks
  // up, so an entry must be spelled exactly like the GL function after that prefix.
  TAZU_GL_CORE_FUNCTIONS(TAZU_GL_POINTER)
  TAZU_GL_EXTENSION_FUNCTIONS(TAZU_GL_POINTER)
};

#undef TAZU_GL_POINTER

// The table every renderer call goes through.
extern glapi_t gl;

// Looks a name up for GL_LoadCoreFunctions ("glBindTexture", ...); null when missing.
using glprocfn_t = void* (*)(const char* name);

// Fills the core entry points through the look-up and clears the extension ones. Returns
// null when all were found, else the name of the first one missing (the table is then
// cleared).
const char* GL_LoadCoreFunctions(glprocfn_t lookup);
// Fetches one extension entry point by its full name ("glActiveTextureARB").
void* GL_LookupExtension(glprocfn_t lookup, const char* name);
// Clears the whole table.
void GL_ClearFunctions();
