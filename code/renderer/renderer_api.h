// The two operation tables the client and the renderer exchange once, when the client starts
// the renderer: the engine services the renderer may use (renderimports_t) and the
// renderer's own operations (renderexports_t). Slot order is fixed: both sides index them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/shared.h"
#include "shared/render_records.h"

struct cvarrec_t;

constexpr int REF_API_VERSION = 8;
constexpr int RENDER_IMPORT_SLOTS = 27;
constexpr int RENDER_EXPORT_SLOTS = 30;

// Message levels of the renderer's print.
enum rprintlevel_t : int {
  RPRINT_ALL = 0,        // plain text
  RPRINT_DEVELOPER = 1,  // shown only in developer mode
  RPRINT_WARNING = 2,    // texts beginning "WARNING: "
};

// The collision model's debug polygon drawer, handed a polygon callback (colour bits 1 red,
// 2 green, 4 blue; the points as x, y, z triples).
using rdebugpolyfn_t = void (*)(int colour, int pointCount, float* points);

// The engine services, in slot order.
struct renderimports_t {
  void (*printMessage)(int level, const char* format, ...) PRINTF_LIKE(2, 3);  // 0
  void (*raiseError)(int code, const char* format, ...) PRINTF_LIKE(2, 3);     // 1: does not return
  int (*milliseconds)();                                                       // 2: scaled by timescale
  void* (*hunkAlloc)(size_t size, int preference);                            // 3: zero-filled
  void* (*hunkAllocTemp)(size_t size);                                         // 4
  void (*hunkFreeTemp)(void* block);                                           // 5: newest first
  void* (*zoneAlloc)(size_t size);                                             // 6
  void (*zoneFree)(void* block);                                               // 7
  cvarrec_t* (*cvarGet)(const char* name, const char* defaultValue, int flags);  // 8
  void (*cvarSetForced)(const char* name, const char* value);                 // 9
  void (*addCommand)(const char* name, void (*handler)());                     // 10
  void (*deleteCommand)(const char* name);                                     // 11
  int (*argumentCount)();                                                      // 12
  const char* (*argument)(int index);                                          // 13: "" out of range
  void (*executeText)(int mode, const char* text);                             // 14
  void (*drawCollisionDebug)(rdebugpolyfn_t drawPolygon);                      // 15
  int (*locateInPak)(const char* name, int* pureChecksum);                     // 16
  int (*readFile)(const char* name, void** buffer);                            // 17: length or -1
  void (*freeFile)(void* buffer);                                              // 18
  char** (*listFiles)(const char* folder, const char* extension, int* count);  // 19
  void (*releaseFileList)(char** list);                                        // 20
  void (*writeFile)(const char* name, const void* bytes, int length);          // 21
  int (*homeFileExists)(const char* name);                                     // 22
  void (*cinematicUpload)(int handle);                                         // 23
  int (*cinematicPlay)(const char* name, int x, int y, int width, int height, int flags);  // 24
  int (*cinematicAdvance)(int handle);                                         // 25
  void (*aviAppendVideoFrame)(const uint8_t* bytes, int length);               // 26
};
static_assert(sizeof(renderimports_t) == RENDER_IMPORT_SLOTS * sizeof(void*), "27 import slots");

// The renderer's operations, in slot order.
struct renderexports_t {
  void (*shutdown)(int destroyWindow);                                          // 0
  void (*prepareRegistration)(gfxconfig_t* config);                             // 1: starts the renderer
  rhandle_t (*registerModel)(const char* name);                                 // 2
  rhandle_t (*registerSkin)(const char* name);                                  // 3
  rhandle_t (*registerShaderMipmapped)(const char* name);                       // 4: 0 when defaulted
  rhandle_t (*registerShaderUnmipped)(const char* name);                        // 5
  void (*loadWorldMap)(const char* name);                                       // 6
  void (*attachWorldVis)(const uint8_t* visibility);                            // 7: never called by the engine
  void (*finishRegistration)();                                                 // 8
  void (*resetScene)();                                                         // 9
  void (*addRefEntityToScene)(const sceneentity_t* entity);                     // 10
  void (*addPolyToScene)(rhandle_t shader, int vertexCount, const polyvertex_t* vertices, int polyCount);  // 11
  int (*lightAtPoint)(const float point[3], float ambient[3], float directed[3], float direction[3]);     // 12
  void (*addDynamicLight)(const float origin[3], float intensity, float red, float green, float blue);    // 13
  void (*addAdditiveDynamicLight)(const float origin[3], float intensity, float red, float green, float blue);  // 14
  void (*renderScene)(const sceneview_t* view);                                 // 15
  void (*setDrawColor)(const float* rgba);                                      // 16: null for white
  void (*drawPicRect)(float x, float y, float width, float height, float s1, float t1, float s2, float t2,
                      rhandle_t shader);                                        // 17
  void (*drawStretchRaw)(float x, float y, float width, float height, int columns, int rows, const uint8_t* rgba,
                         int scratchImage, int dirty);                          // 18
  // The width and height are not used; the columns and rows are the picture's size.
  void (*uploadCinematicFrame)(int width, int height, int columns, int rows, const uint8_t* rgba, int scratchImage,
                               int dirty);                                      // 19
  void (*beginFrame)(int stereoFrame);                                          // 20: 0 centre, 1 left, 2 right
  void (*finishFrame)(int* frontEndMsec, int* backEndMsec);                     // 21: either may be null
  int (*markDecalFragments)(int pointCount, const float (*points)[3], const float projection[3], int maxPoints,
                            float (*pointBuffer)[3], int maxFragments, decalfragment_t* fragments);  // 22
  int (*interpolateTag)(tagorientation_t* tag, rhandle_t model, int startFrame, int endFrame, float fraction,
                        const char* tagName);                                   // 23: 0 when missing
  void (*getModelBounds)(rhandle_t model, float mins[3], float maxs[3]);        // 24
  void (*registerFont)(const char* name, int pointSize, fontdesc_t* font);      // 25
  void (*remapShader)(const char* oldName, const char* newName, const char* timeOffset);  // 26
  int (*nextEntityToken)(char* buffer, int size);                               // 27: 0 at the end
  int (*pointsInPVS)(const float a[3], const float b[3]);                       // 28
  void (*captureVideoFrame)(int width, int height, uint8_t* captureBuffer, uint8_t* encodeBuffer,
                            int motionJpeg);                                    // 29
};
static_assert(sizeof(renderexports_t) == RENDER_EXPORT_SLOTS * sizeof(void*), "30 export slots");

// The renderer's single entry point: keeps a copy of the imports and returns its operations,
// or null when the version is not REF_API_VERSION. It starts nothing.
using rendererentryfn_t = const renderexports_t* (*)(int version, const renderimports_t* imports);
const renderexports_t* R_GetInterface(int version, const renderimports_t* imports);

// The client's input start and stop: the window's start-up runs the start last and its
// shutdown runs the stop first, since input needs SDL's video part. The renderer sits below
// the client, so the start-up of the engine hands them down.
void R_SetInputHooks(void (*start)(), void (*stop)());
