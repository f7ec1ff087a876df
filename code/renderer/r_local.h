// The renderer's own records and globals: the engine services it was lent, the display
// description, the front-end globals, the back-end record with its GL state cache, and the
// operations the renderer's files call in each other.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "renderer/r_cmds.h"
#include "renderer/r_cvars.h"
#include "renderer/r_gl.h"
#include "renderer/r_image.h"
#include "renderer/r_scene.h"
#include "renderer/r_shader.h"
#include "renderer/r_tess.h"
#include "renderer/renderer_api.h"

constexpr int WAVE_TABLE_SIZE = 1024;
constexpr int WAVE_TABLE_MASK = WAVE_TABLE_SIZE - 1;

// Counters of the front end, cleared after each report.
struct rfrontcounters_t {
  int patchSphereIn, patchSphereClip, patchSphereOut;
  int patchBoxIn, patchBoxClip, patchBoxOut;
  int meshSphereIn, meshSphereClip, meshSphereOut;
  int meshBoxIn, meshBoxClip, meshBoxOut;
  int leafs;
  int dlightSurfaces;
  int dlightSurfacesCulled;
};

// Counters of the back end, cleared after each report.
struct rbackcounters_t {
  int surfaces;
  int shaders;
  int vertexes;
  int indexes;
  int totalIndexes;
  float overDraw;
  int dlightVertexes;
  int dlightIndexes;
  int flareAdds;
  int flareTests;
  int flareRenders;
  int msec;
};

// The front-end globals, cleared at every renderer start.
struct rglobals_t {
  int registered;
  int frameCount;
  int frameSceneNum;
  int sceneCount;
  int viewCount;
  int viewCluster;
  int visStamp;       // advanced at every rebuild of the visible set
  int visMarksValid;  // the marks of visStamp belong to the loaded level
  int smpFrame;
  rframedata_t* frameData[2];
  int maxScenePolys;
  int maxScenePolyVerts;
  // The frame's list counters and the current scene's starts in them.
  int entityCount, dlightCount, polyCount, polyVertCount;
  int firstSceneEntity, firstSceneDlight, firstScenePoly, firstSceneDrawSurf;
  rscene_t scene;
  viewdef_t view;
  orient_t orient;
  int currentEntityNum;
  int shiftedEntityNum;
  rentity_t* currentEntity;
  rentity_t worldEntity;
  int frontEndMsec;
  rfrontcounters_t pc;
  float sinTable[WAVE_TABLE_SIZE];
  float squareTable[WAVE_TABLE_SIZE];
  float triangleTable[WAVE_TABLE_SIZE];
  float sawToothTable[WAVE_TABLE_SIZE];
  float inverseSawToothTable[WAVE_TABLE_SIZE];
};

// The OpenGL state last set, so that unchanged state is never sent again.
struct glcache_t {
  uint32_t currentTextures[2];
  int32_t currentTMU;
  int32_t finishCalled;
  int32_t texEnv[2];
  int32_t faceCulling;
  uint32_t glStateBits;
};

// The back end's record, cleared at every renderer start.
struct rbackend_t {
  rscene_t scene;
  viewdef_t view;
  orient_t orient;
  rbackcounters_t pc;
  rentity_t* currentEntity;
  int isHyperspace;
  int skyRenderedThisView;
  int projection2D;
  uint8_t color2D[4];
  rentity_t entity2D;
};

extern renderimports_t ri;
extern gfxconfig_t glConfig;
extern rglobals_t tr;
extern rbackend_t backEnd;
extern glcache_t glState;

// The state-word bits of GL_State.
enum : uint32_t {
  GLSTATE_SRC_ZERO = 0x1,
  GLSTATE_SRC_ONE = 0x2,
  GLSTATE_SRC_DST_COLOR = 0x3,
  GLSTATE_SRC_ONE_MINUS_DST_COLOR = 0x4,
  GLSTATE_SRC_SRC_ALPHA = 0x5,
  GLSTATE_SRC_ONE_MINUS_SRC_ALPHA = 0x6,
  GLSTATE_SRC_DST_ALPHA = 0x7,
  GLSTATE_SRC_ONE_MINUS_DST_ALPHA = 0x8,
  GLSTATE_SRC_ALPHA_SATURATE = 0x9,
  GLSTATE_SRC_MASK = 0xf,
  GLSTATE_DST_ZERO = 0x10,
  GLSTATE_DST_ONE = 0x20,
  GLSTATE_DST_SRC_COLOR = 0x30,
  GLSTATE_DST_ONE_MINUS_SRC_COLOR = 0x40,
  GLSTATE_DST_SRC_ALPHA = 0x50,
  GLSTATE_DST_ONE_MINUS_SRC_ALPHA = 0x60,
  GLSTATE_DST_DST_ALPHA = 0x70,
  GLSTATE_DST_ONE_MINUS_DST_ALPHA = 0x80,
  GLSTATE_DST_MASK = 0xf0,
  GLSTATE_BLEND_MASK = 0xff,
  GLSTATE_DEPTH_WRITE = 0x100,
  GLSTATE_LINES = 0x1000,
  GLSTATE_NO_DEPTH_TEST = 0x10000,
  GLSTATE_DEPTH_EQUAL = 0x20000,
  GLSTATE_ALPHA_GT_0 = 0x10000000,
  GLSTATE_ALPHA_LT_HALF = 0x20000000,
  GLSTATE_ALPHA_GE_HALF = 0x40000000,
  GLSTATE_ALPHA_MASK = 0x70000000,
};

// The state the renderer's start leaves in the cache: no depth test, depth writes on.
constexpr uint32_t GLSTATE_DEFAULT = GLSTATE_NO_DEPTH_TEST | GLSTATE_DEPTH_WRITE;
// 2D drawing: no depth test, alpha blending.
constexpr uint32_t GLSTATE_2D = GLSTATE_NO_DEPTH_TEST | GLSTATE_SRC_SRC_ALPHA | GLSTATE_DST_ONE_MINUS_SRC_ALPHA;

// Raises an engine error through the imports; never returns.
NO_RETURN void R_Error(int code, const char* format, ...) PRINTF_LIKE(2, 3);

// GL state through the cache.
void GL_Bind(imagerec_t* image);
void GL_SelectTexture(int unit);
void GL_TexEnv(int env);
void GL_SetCulling(int cullType);
void GL_State(uint32_t stateBits);
void GL_CheckErrors();
// Forgets the cached state, as after the context was lost.
void GL_ClearCache();

// Start-up.
void R_Init();
void R_BuildWaveTables();
void GL_ResetDefaults();
void R_GfxInfoCommand();

// The back end.
void RB_RunCommands(const void* data);
void RB_Start2D();
void RB_StartView();
void RB_DrawSurfaceList(sortedsurf_t* drawSurfs, int count);
void RB_DrawAllImages();
void Draw_StretchRaw(float x, float y, float w, float h, int cols, int rows, const uint8_t* data, int client,
                     int dirty);
void RE_UploadCinematicFrame(int w, int h, int cols, int rows, const uint8_t* data, int client, int dirty);
// The handlers of screenshots and video frames.
const void* RB_TakeScreenshotCmd(const void* data);
const void* RB_TakeVideoFrameCmd(const void* data);

// The surface handlers by surface type.
constexpr int STYPE_COUNT = 11;
enum : int32_t {
  STYPE_BAD,
  STYPE_SKIP,
  STYPE_FACE,
  STYPE_GRID,
  STYPE_TRIANGLES,
  STYPE_POLY,
  STYPE_MD3,
  STYPE_MD4,
  STYPE_FLARE,
  STYPE_ENTITY,
  STYPE_DISPLAY_LIST,
};
using surfacefn_t = void (*)(int32_t* surface);
extern surfacefn_t rb_surfaceTable[STYPE_COUNT];

// Console commands: skins, models, screenshots.
void R_SkinListCommand();
void R_ModelListCommand();
void R_ScreenshotCommand();
void R_ScreenshotJPEGCommand();
// The short name of the loaded level ("arena1" for maps/arena1.bsp); null with none loaded.
const char* R_WorldShortName();
// Numbered screenshots search from 0 again (the numbers otherwise last the program).
void R_ResetShotNumbers();

// The scene's start in the frame's lists.
void RE_ResetScene();

// Whether the machine has little memory (tests may replace it).
extern bool (*r_isLowMemoryMachine)();

// Start-up steps: the noise table, skins, models, fonts, flares.
void R_BuildNoiseTable();
void R_StartSkins();
void R_StartModels();
// Forgets every model and the world (their records lie in the hunk).
void R_StopModels();
void R_ResetFonts();
void R_ResetFlares();
// The end of a view's list: shadow volumes and flares.
void RB_ShadowFinish();
void RB_RenderFlares();
// Batches of the shadow shader, and the triangle and normal debug views.
void RB_ShadowTessEnd();
void RB_DrawTris();
void RB_DrawNormals();
// The export slots of the parts built later, which answer as a renderer with no level,
// models, fonts or lights does.
void R_FillPendingExports(renderexports_t* exports);
