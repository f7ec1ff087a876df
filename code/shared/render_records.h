/* The records the client-game and UI modules hand to the renderer or get back from it: the
   display description, scene entities, views and polygon vertices, fonts, decal fragments
   and tag orientations. C11 and C++ alike; fixed-width fields only, no pointers, so that a
   bytecode module (32-bit addresses) and a native one (64-bit) see the same bytes. */
#ifndef SHARED_RENDER_RECORDS_H
#define SHARED_RENDER_RECORDS_H

#include "base.h"

/* A registered model, skin or shader; 0 is none (or a defaulted shader). */
typedef int32_t rhandle_t;

/* The display description the renderer fills and the client hands to both modules. */
typedef struct gfxconfig_t {
  char rendererText[1024]; /* GL_RENDERER */
  char vendorText[1024];   /* GL_VENDOR */
  char versionText[1024];  /* GL_VERSION */
  char extensionText[8192];
  int32_t maxTexSize; /* 0 when the driver reports none */
  int32_t texUnitCount;
  int32_t colorBitCount;
  int32_t depthBitCount;
  int32_t stencilBitCount;
  int32_t driverKind;
  int32_t hardwareKind; /* 0 here; 1-4 select the renderer's work-arounds */
  int32_t hasGammaRamp;
  int32_t compressionKind; /* 0 none, 1 S3TC */
  int32_t hasTexEnvAdd;
  int32_t videoWidth; /* window size in pixels */
  int32_t videoHeight;
  float displayAspect;
  int32_t refreshHz; /* 0 when unknown */
  int32_t fullscreenOn;
  int32_t stereoOn;
  int32_t smpOn;
} gfxconfig_t;
SHARED_ASSERT(sizeof(gfxconfig_t) == 11332, "gfxconfig_t is copied to the modules byte for byte");
SHARED_ASSERT(offsetof(gfxconfig_t, maxTexSize) == 11264, "gfxconfig_t layout");
SHARED_ASSERT(offsetof(gfxconfig_t, videoWidth) == 11304, "gfxconfig_t layout");
SHARED_ASSERT(offsetof(gfxconfig_t, smpOn) == 11328, "gfxconfig_t layout");

/* Kinds of scene entity (reType). */
enum {
  RTYPE_MODEL = 0,
  RTYPE_POLY = 1,
  RTYPE_SPRITE = 2,
  RTYPE_BEAM = 3,
  RTYPE_RAIL_CORE = 4,
  RTYPE_RAIL_RINGS = 5,
  RTYPE_LIGHTNING = 6,
  RTYPE_PORTAL_SURFACE = 7
};

/* Scene entity flags (renderFlags). */
enum {
  RFX_MIRROR_ONLY = 0x2,
  RFX_HIDE_IN_MIRROR = 0x4,
  RFX_DEPTH_HACK = 0x8,
  RFX_CROSSHAIR = 0x10,
  RFX_NO_SHADOW = 0x40,
  RFX_LIGHT_ORIGIN = 0x80,
  RFX_SHADOW_PLANE = 0x100,
  RFX_WRAP_FRAMES = 0x200
};

/* One thing to draw in a scene. Axes are rows: forward, left, up. */
typedef struct sceneentity_t {
  int32_t reType;
  int32_t renderFlags;
  rhandle_t modelHandle;
  float lightOrigin[3]; /* lit instead of origin with RFX_LIGHT_ORIGIN */
  float shadowPlaneZ;
  float axis[3][3];
  int32_t scaledAxes; /* the axis rows are not unit length */
  float origin[3];
  int32_t frame;
  float prevOrigin[3]; /* beam end; a portal's camera position */
  int32_t prevFrame;
  float prevFrameWeight; /* 0..1 */
  int32_t skinIndex;
  rhandle_t skinHandle;
  rhandle_t shaderHandle;
  uint8_t colorRGBA[4];
  float texOffset[2];
  float timeOffset; /* seconds taken off the scene time for this entity's shaders */
  float radius;
  float rotation; /* degrees */
} sceneentity_t;
SHARED_ASSERT(sizeof(sceneentity_t) == 140, "sceneentity_t is built by the modules");
SHARED_ASSERT(offsetof(sceneentity_t, axis) == 28, "sceneentity_t layout");
SHARED_ASSERT(offsetof(sceneentity_t, origin) == 68, "sceneentity_t layout");
SHARED_ASSERT(offsetof(sceneentity_t, prevOrigin) == 84, "sceneentity_t layout");
SHARED_ASSERT(offsetof(sceneentity_t, colorRGBA) == 116, "sceneentity_t layout");
SHARED_ASSERT(offsetof(sceneentity_t, rotation) == 136, "sceneentity_t layout");

/* View flags (viewFlags). */
enum { VIEWF_NO_WORLD = 0x1, VIEWF_HYPERSPACE = 0x4 };

enum { SCENE_TEXT_LINES = 8, SCENE_TEXT_CHARS = 32, AREAMASK_BYTES = 32 };

/* The view a scene is rendered from. */
typedef struct sceneview_t {
  int32_t x, y, width, height; /* window pixels, y from the top */
  float fovX, fovY;            /* degrees */
  float viewOrigin[3];
  float viewAxis[3][3]; /* forward, left, up */
  int32_t time;         /* milliseconds, for the shaders */
  int32_t viewFlags;
  uint8_t areamask[AREAMASK_BYTES]; /* a set bit hides the area */
  char textLines[SCENE_TEXT_LINES][SCENE_TEXT_CHARS];
} sceneview_t;
SHARED_ASSERT(sizeof(sceneview_t) == 368, "sceneview_t is built by the modules");
SHARED_ASSERT(offsetof(sceneview_t, viewAxis) == 36, "sceneview_t layout");
SHARED_ASSERT(offsetof(sceneview_t, time) == 72, "sceneview_t layout");
SHARED_ASSERT(offsetof(sceneview_t, areamask) == 80, "sceneview_t layout");
SHARED_ASSERT(offsetof(sceneview_t, textLines) == 112, "sceneview_t layout");

/* One vertex of a scene polygon. */
typedef struct polyvertex_t {
  float position[3];
  float texCoord[2];
  uint8_t colorRGBA[4];
} polyvertex_t;
SHARED_ASSERT(sizeof(polyvertex_t) == 24, "polyvertex_t is built by the modules");

/* A pre-rendered font: one glyph record per character code. */
enum { FONT_GLYPHS = 256, FONT_GLYPH_SHADER_CHARS = 32, FONT_NAME_CHARS = 64 };

typedef struct glyphdesc_t {
  int32_t metrics[7];   /* the modules' own */
  float texCoords[4];   /* the glyph's place in its image, the modules' own */
  rhandle_t glyphShader;
  char glyphShaderName[FONT_GLYPH_SHADER_CHARS];
} glyphdesc_t;
SHARED_ASSERT(sizeof(glyphdesc_t) == 80, "glyphdesc_t is read from font files and by modules");
SHARED_ASSERT(offsetof(glyphdesc_t, glyphShader) == 44, "glyphdesc_t layout");

typedef struct fontdesc_t {
  glyphdesc_t glyphs[FONT_GLYPHS];
  float scaleFactor;
  char name[FONT_NAME_CHARS];
} fontdesc_t;
SHARED_ASSERT(sizeof(fontdesc_t) == 20548, "fontdesc_t is filled in the module's memory");
SHARED_ASSERT(offsetof(fontdesc_t, scaleFactor) == 20480, "fontdesc_t layout");

/* One piece of a projected decal: a run of points in the caller's point buffer. */
typedef struct decalfragment_t {
  int32_t firstPoint;
  int32_t pointCount;
} decalfragment_t;
SHARED_ASSERT(sizeof(decalfragment_t) == 8, "decalfragment_t is filled in the module's memory");

/* A model tag's placement between two frames. */
typedef struct tagorientation_t {
  float origin[3];
  float axis[3][3];
} tagorientation_t;
SHARED_ASSERT(sizeof(tagorientation_t) == 48, "tagorientation_t is filled in the module's memory");

#endif
