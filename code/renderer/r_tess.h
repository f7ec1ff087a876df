// The tesselator: the one vertex buffer every back-end draw goes through. A batch begins for
// one shader and fog volume, surface code appends vertexes and triangle indexes, and ending
// the batch hands it to the shader's stage iterator.
#pragma once

#include <cstdint>

struct shaderrec_t;
struct stagerec_t;
struct texbundle_t;

constexpr int SHADER_MAX_VERTEXES = 1000;
constexpr int SHADER_MAX_INDEXES = 6000;

struct alignas(16) tesselator_t {
  alignas(16) uint32_t indexes[SHADER_MAX_INDEXES];
  alignas(16) float xyz[SHADER_MAX_VERTEXES][4];
  alignas(16) float normal[SHADER_MAX_VERTEXES][4];
  alignas(16) float texCoords[SHADER_MAX_VERTEXES][2][2];
  alignas(16) uint8_t vertexRGBA[SHADER_MAX_VERTEXES][4];
  alignas(16) int32_t vertexLightMasks[SHADER_MAX_VERTEXES];
  alignas(16) uint8_t stageColors[SHADER_MAX_VERTEXES][4];
  alignas(16) float stageTexCoords[2][SHADER_MAX_VERTEXES][2];
  alignas(16) uint8_t whiteColors[SHADER_MAX_VERTEXES][4];
  shaderrec_t* shader;
  float stageTime;
  int32_t batchFog;
  int32_t lightBits;
  int32_t indexTotal;
  int32_t vertexTotal;
  int32_t passTotal;
  void (*stageIterator)();
  stagerec_t** stages;
};

extern tesselator_t tess;

// What the strip drawing counted: strips begun and vertexes sent.
struct tessstripcounters_t {
  long begins;
  long vertexes;
};
extern tessstripcounters_t r_stripCounters;

void RB_StartSurface(shaderrec_t* shader, int batchFog);
void RB_EndSurface();
// Ends the batch and starts it again with the same shader when vertexes or indexes more
// would fill it.
void RB_CheckOverflow(int vertexes, int indexes);

// Draws triangles by the element mode of r_primitives.
void R_DrawIndexedTriangles(int indexCount, const uint32_t* indexes);
// Binds a bundle's image for the batch's time: a cinematic frame, an animation frame, or
// its one image.
void R_BindStageImage(const texbundle_t* bundle);
// The dynamic-light and fog passes of a batch.
void RB_ProjectDlights();
// The arrays of the last dynamic light projected: coordinates, colours, clip bits and the
// indexes of the triangles it reaches.
struct dlightscratch_t {
  float texCoords[SHADER_MAX_VERTEXES][2];
  uint8_t colors[SHADER_MAX_VERTEXES][4];
  uint8_t clipBits[SHADER_MAX_VERTEXES];
  uint32_t hitIndexes[SHADER_MAX_INDEXES];
};
extern dlightscratch_t rb_dlight;
void RB_DrawFogPass();
