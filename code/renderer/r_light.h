// Lighting of models from the level's light grid and the scene's dynamic lights, the light
// query at a point, and the dynamic lights that reach a brush model.
#pragma once

#include "renderer/r_scene.h"

struct bspworld_t;
struct brushmodel_t;

// The entity's ambient and directed colours and light direction (world space) from the grid.
void R_SampleLightGrid(const bspworld_t* world, rentity_t* entity);
// Lights the entity once per scene: grid or fixed light, the ambient bonus, dynamic lights,
// the direction turned into the entity's own axes.
void R_LightEntity(const rscene_t* scene, rentity_t* entity);
void R_PrintEntityLight(const rentity_t* entity);
int RE_LightAtPoint(const float point[3], float ambient[3], float directed[3], float direction[3]);
// Moves the lights into the orientation and marks the model's surfaces with those that reach
// its box; the entity needs dynamic lights when any does.
void R_DlightBrushModel(brushmodel_t* model, rentity_t* entity, dynlight_t* lights, int count, const orient_t* orient);
