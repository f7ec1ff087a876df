// Shader records: how one kind of surface is drawn (stages with their blend states and
// generators, deformations, sort, culling, sky and fog), and the registry's operations.
#pragma once

#include <cstdint>

#include "shared/render_records.h"

struct imagerec_t;

constexpr int MAX_SHADERS = 16384;
constexpr int MAX_SHADER_STAGES = 8;
constexpr int MAX_SHADER_DEFORMS = 3;
constexpr int TEXBUNDLE_COUNT = 2;
constexpr int MAX_IMAGE_ANIMATIONS = 8;
constexpr int TEXMODS_PER_BUNDLE = 4;
constexpr int SHADER_HASH_SIZE = 1024;

// Lightmap kinds passed with a shader name; 0 and above is a world lightmap.
enum : int { LMKIND_NONE = -1, LMKIND_WHITE = -2, LMKIND_VERTEX = -3, LMKIND_2D = -4 };

// Sort values; lower draws first.
constexpr float SS_BAD = 0;
constexpr float SS_PORTAL = 1;
constexpr float SS_SKY = 2;
constexpr float SS_OPAQUE = 3;
constexpr float SS_DECAL = 4;
constexpr float SS_SEETHROUGH = 5;
constexpr float SS_BANNER = 6;
constexpr float SS_FOGONLY = 7;
constexpr float SS_UNDERWATER = 8;
constexpr float SS_BLENDED = 9;
constexpr float SS_ADDITIVE = 10;
constexpr float SS_STENCIL_SHADOW = 14;
constexpr float SS_NEAREST = 16;

// The surface and content bits the renderer itself reads.
constexpr int32_t CONTENTS_FOG_BIT = 0x40;
constexpr int32_t SURFACE_SKY_BIT = 0x4;
constexpr int32_t SURFACE_NODRAW_BIT = 0x80;
constexpr int32_t SURFACE_NODLIGHT_BIT = 0x20000;

enum culltype_t : int { CULL_FRONT = 0, CULL_BACK = 1, CULL_TWOSIDED = 2 };

enum : int { FOGPASS_NONE = 0, FOGPASS_EQUAL = 1, FOGPASS_LE = 2 };

enum : int { WAVE_NONE, WAVE_SIN, WAVE_SQUARE, WAVE_TRIANGLE, WAVE_SAWTOOTH, WAVE_INVERSE_SAWTOOTH, WAVE_NOISE };

enum : int {
  RGBGEN_BAD,
  RGBGEN_IDENTITY_LIGHTING,
  RGBGEN_IDENTITY,
  RGBGEN_ENTITY,
  RGBGEN_ONE_MINUS_ENTITY,
  RGBGEN_EXACT_VERTEX,
  RGBGEN_VERTEX,
  RGBGEN_ONE_MINUS_VERTEX,
  RGBGEN_WAVE,
  RGBGEN_LIGHTING_DIFFUSE,
  RGBGEN_FOG,
  RGBGEN_CONST,
};

enum : int {
  ALPHAGEN_IDENTITY,
  ALPHAGEN_SKIP,
  ALPHAGEN_ENTITY,
  ALPHAGEN_ONE_MINUS_ENTITY,
  ALPHAGEN_VERTEX,
  ALPHAGEN_ONE_MINUS_VERTEX,
  ALPHAGEN_LIGHTING_SPECULAR,
  ALPHAGEN_WAVE,
  ALPHAGEN_PORTAL,
  ALPHAGEN_CONST,
};

enum : int {
  TEXGEN_BAD,
  TEXGEN_IDENTITY,
  TEXGEN_LIGHTMAP,
  TEXGEN_TEXTURE,
  TEXGEN_ENVIRONMENT,
  TEXGEN_FOG,
  TEXGEN_VECTOR,
};

enum : int {
  TCMOD_NONE,
  TCMOD_TRANSFORM,
  TCMOD_TURB,
  TCMOD_SCROLL,
  TCMOD_SCALE,
  TCMOD_STRETCH,
  TCMOD_ROTATE,
  TCMOD_ENTITY_TRANSLATE,
};

enum : int {
  DEFORMV_NONE,
  DEFORMV_WAVE,
  DEFORMV_NORMAL,
  DEFORMV_BULGE,
  DEFORMV_MOVE,
  DEFORMV_PROJECTION_SHADOW,
  DEFORMV_AUTOSPRITE,
  DEFORMV_AUTOSPRITE2,
  DEFORMV_TEXT0,  // .. DEFORMV_TEXT0 + 7
};

enum : int { FOGADJ_NONE, FOGADJ_RGB, FOGADJ_RGBA, FOGADJ_ALPHA };

struct wavedesc_t {
  int32_t func;
  float base;
  float amplitude;
  float phase;
  float frequency;
};

struct texmod_t {
  int32_t type;
  wavedesc_t wave;
  float matrix[2][2];
  float translate[2];
  float scale[2];
  float scroll[2];
  float degreesPerSecond;
};

struct texbundle_t {
  imagerec_t* image[MAX_IMAGE_ANIMATIONS];
  int32_t frameImageCount;
  float framesPerSecond;
  int32_t tcGen;
  float texGenVectors[2][3];
  int32_t texModCount;
  texmod_t* texModList;
  int32_t cinematicHandle;
  int32_t lightmapBundle;
  int32_t cinematicBundle;
};

struct stagerec_t {
  int32_t active;
  texbundle_t bundle[TEXBUNDLE_COUNT];
  wavedesc_t colorWave;
  int32_t rgbGen;
  wavedesc_t opacityWave;
  int32_t alphaGen;
  uint8_t fixedColor[4];
  uint32_t glStateWord;
  int32_t fogColorAdjust;
  int32_t detailStage;
};

struct deform_t {
  int32_t deformation;
  float moveDirection[3];
  wavedesc_t deformWave;
  float deformSpread;
  float bulgeTexScale;
  float bulgeAmplitude;
  float bulgeRate;
};

struct skybox_t {
  float cloudLayerHeight;
  imagerec_t* farBoxImages[6];
  imagerec_t* nearBoxImages[6];
};

struct fogparams_t {
  float color[3];
  float opaqueDepth;
};

struct shaderrec_t {
  char name[64];
  int32_t lightmapRef;
  int32_t index;
  int32_t sortSlot;
  float sort;
  int32_t isDefaulted;
  int32_t fromScript;
  int32_t surfaceFlags;
  int32_t contentFlags;
  int32_t entityMergable;
  int32_t isSky;
  skybox_t sky;
  fogparams_t fogParms;
  float portalFadeRange;
  int32_t collapseEnv;
  int32_t cullMode;
  int32_t polygonOffset;
  int32_t noMipMaps;
  int32_t noPicMip;
  int32_t fogPassKind;
  int32_t wantsNormals, wantsTexCoords, wantsLightmapCoords, wantsColors;
  int32_t deformCount;
  deform_t deforms[MAX_SHADER_DEFORMS];
  int32_t stageCount;
  stagerec_t* stages[MAX_SHADER_STAGES];
  void (*stageIterator)();
  float clampTime;
  float timeOffset;
  shaderrec_t* remapTarget;
  shaderrec_t* nextInHash;
};

// The registry's tables, rebuilt at every renderer start.
struct rshaders_t {
  int count;
  shaderrec_t* byHandle[MAX_SHADERS];
  shaderrec_t* bySort[MAX_SHADERS];
  shaderrec_t* defaultShader;
  shaderrec_t* shadowShader;
  shaderrec_t* projectionShadowShader;
  shaderrec_t* flareShader;
  shaderrec_t* sunShaderRecord;
  float sunColor[3];
  float sunDirection[3];
};

extern rshaders_t rsh;

// A world fog volume as the shader calculations and the fog pass read it.
struct shaderfog_t {
  uint32_t colorPacked;
  float depthScale;
  int32_t hasVisibleSide;
  float visiblePlane[4];  // normal and distance
};

// What shaders read of the loaded level: its lightmaps and fog volumes. The world loader
// fills it when a level is loaded; it is empty without one.
struct rshaderlevel_t {
  int lightmapCount;
  imagerec_t* const* lightmaps;  // lightmapCount entries
  // Fills the fog volume of a sort key's fog number (1 and up); false when there is none.
  bool (*fogVolume)(int fogNumber, shaderfog_t* out);
};

extern rshaderlevel_t rshaderLevel;

// The name hash of shader names and of the script index: the characters before the first
// '.', ASCII case folded, '\\' taken as '/'. size is a power of two.
int R_ShaderNameHash(const char* name, int size);

// The registry.
void R_StartShaders();
// Forgets every shader (their records lie in the hunk).
void R_StopShaders();
shaderrec_t* R_FindOrCreateShader(const char* name, int lightmapRef, int mipmapRaw);
shaderrec_t* R_GetShaderByHandle(rhandle_t handle);
shaderrec_t* R_LookupShaderByName(const char* name);
rhandle_t RE_RegisterShaderForLightmap(const char* name, int lightmapRef);
rhandle_t RE_RegisterShaderMipmapped(const char* name);
rhandle_t RE_RegisterShaderUnmipped(const char* name);
void R_RemapShader(const char* oldName, const char* newName, const char* timeOffset);
void R_ShaderListCommand();

// The working shader and stages that the script parser and the finishing rules fill.
extern shaderrec_t r_workShader;
extern stagerec_t r_workStages[MAX_SHADER_STAGES];

// Script text: loading the "scripts/*.shader" files into one indexed text, and the place
// just after a shader's name in it (null when no script defines the name).
void R_LoadShaderScripts();
const char* R_FindShaderText(const char* name);
// Drops the script text and its index (the hunk that held them is gone).
void R_ForgetShaderScripts();

// Parses the body of the working shader at the cursor: 1 on success, 0 on failure.
int R_ParseShader(const char** cursor);

// Finishing: sorts, stage rules, collapses, the stage iterator, the permanent copy.
shaderrec_t* R_FinishShader();
// Puts a permanent shader at the head of its name-hash chain.
void R_InsertShaderInHash(shaderrec_t* shader);

// The stage iterators a shader may be given.
void RB_StageIteratorGeneric();
void RB_StageIteratorVertexLitTexturedUnfogged();
void RB_StageIteratorLightmappedMultitexture();
void RB_StageIteratorSky();
// The sky's cloud texture coordinates for a cloud height, built when a sky is parsed.
void R_BuildCloudTexCoords(float cloudLayerHeight);
