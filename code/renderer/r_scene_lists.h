// The modules' scene operations (export slots 10, 11, 13, 14 and 15).
#pragma once

#include "shared/render_records.h"

// A module's polygon has at most this many points.
constexpr int MAX_POLY_VERTEXES = 999;

void RE_AddRefEntityToScene(const sceneentity_t* entity);
void RE_AddPolyToScene(rhandle_t shader, int vertexCount, const polyvertex_t* vertices, int polyCount);
void RE_AddDynamicLight(const float origin[3], float intensity, float red, float green, float blue);
void RE_AddAdditiveDynamicLight(const float origin[3], float intensity, float red, float green, float blue);
void RE_RenderScene(const sceneview_t* view);
