// Model shadows: the stencil volumes of the stencil-shadow shader's batches and the
// darkening after a view (RB_ShadowTessEnd and RB_ShadowFinish, which the back end calls
// through r_local.h), and the flattening of projected shadows.
#pragma once

// The projection-shadow deformation: the batch flattened onto the current entity's shadow
// plane along its light.
void RB_FlattenShadowDeform();
