// The model entities of a view: the draw surfaces a vertex-animated or skeletal model adds
// for one scene entity (level of detail, culls, lighting, fog, shader and shadow choice).
#pragma once

#include "renderer/r_scene.h"

// Adds the surfaces of the current entity's model (`tr.currentEntity`, whose orientation is
// `tr.orient`) to the scene's draw surfaces. Models of other kinds add nothing here.
void R_AddModelSurfaces(rentity_t* ent);
