// Lighting of models: the level's light grid sampled between its eight nearest points, an
// entity's ambient and directed light with the scene's dynamic lights added, the light query
// of the client, and the dynamic lights that reach a brush model.
#include <cmath>

#include "renderer/r_light.h"
#include "renderer/r_local.h"
#include "renderer/r_world.h"

namespace {

// Works out the ambient colour, directed colour and light direction that a model is drawn with.
// R_LightEntity starts from the grid sample or a fixed level, adds the scene's dynamic lights and
// ends with the direction in the entity's own axes. RE_LightAtPoint runs the same sampler on a
// temporary entity and adds nothing to it. Both make sure that rworld.current has grid samples
// first, because the sampler does not test for them. R_DlightBrushModel stands apart and leaves
// light masks on surfaces.
const float* LitPoint(const rentity_t* entity) {
  return (entity->entity.renderFlags & RFX_LIGHT_ORIGIN) ? entity->entity.lightOrigin : entity->entity.origin;
}

}  // namespace

void R_SampleLightGrid(const bspworld_t* world, rentity_t* entity) {
  const float* point = LitPoint(entity);
  int p[3];
  float f[3];
  for (int i = 0; i < 3; i++) {
    // Position in grid steps: with origin -64 and spacing 64, a coordinate of 32 gives 1.5, so
    // cell 1 and fraction 0.5.
    const float v = (point[i] - world->gridOrigin[i]) * world->gridSpacingInverse[i];
    const float whole = std::floor(v);
    f[i] = v - whole;
    // Far outside the grid (or not a number) the point is clamped to the grid's edge.
    const float last = static_cast<float>(world->gridPointCounts[i] - 1);
    // The clamp is done on floats because converting an out-of-range float to int is undefined;
    // the negated test also sends a NaN to 0.
    p[i] = !(whole > 0) ? 0 : whole > last ? static_cast<int>(last) : static_cast<int>(whole);
  }
  vec3f_t ambient = {0, 0, 0};
  vec3f_t directed = {0, 0, 0};
  vec3f_t direction = {0, 0, 0};
  float totalWeight = 0;
  const float* sine = tr.sinTable;
  // Bit i of the corner number picks the lower or upper neighbour on axis i. Corner 5 (binary 101)
  // with fractions 0.5, 0.25, 0.5 weighs 0.5 * 0.75 * 0.5 = 0.1875.
  for (int corner = 0; corner < 8; corner++) {
    int at[3];
    float weight = 1;
    bool inside = true;
    for (int i = 0; i < 3; i++) {
      const bool up = (corner >> i) & 1;
      at[i] = p[i] + (up ? 1 : 0);
      weight *= up ? f[i] : 1 - f[i];
      inside = inside && at[i] < world->gridPointCounts[i];
    }
    if (!inside) {
      continue;
    }
    // Samples are 8 bytes each with x running fastest: in a 10 by 10 by n grid, point (1, 2, 3) is
    // sample 321.
    const int64_t index = at[0] + static_cast<int64_t>(at[1]) * world->gridPointCounts[0] +
                          static_cast<int64_t>(at[2]) * world->gridPointCounts[0] * world->gridPointCounts[1];
    const uint8_t* sample = world->gridSamples + index * 8;
    if (sample[0] + sample[1] + sample[2] == 0) {
      continue;  // inside solid
    }
    totalWeight += weight;
    for (int k = 0; k < 3; k++) {
      ambient[k] += weight * sample[k];
      directed[k] += weight * sample[3 + k];
    }
    // The byte angles have 256 steps and the table 1024, hence the factor 4. Adding 256 entries, a
    // quarter turn, gives the cosine, and the mask wraps the sum: 1020 + 256 becomes 252.
    const int a = sample[7] * 4;
    const int b = sample[6] * 4;
    direction[0] += weight * sine[(a + 256) & WAVE_TABLE_MASK] * sine[b];
    direction[1] += weight * sine[a] * sine[b];
    direction[2] += weight * sine[(b + 256) & WAVE_TABLE_MASK];
  }
  // Skipped corners leave the colours too dark, so a remaining weight of 0.75 scales them by 1.33.
  // The direction needs no such step, as it is normalized below.
  if (totalWeight > 0 && totalWeight < 0.99f) {
    Math_ScaleVector(ambient, 1.0f / totalWeight, ambient);
    Math_ScaleVector(directed, 1.0f / totalWeight, directed);
  }
  Math_ScaleVector(ambient, r_ambientScale->valueFloat, entity->ambientColor);
  Math_ScaleVector(directed, r_directedScale->valueFloat, entity->directedColor);
  Math_NormalizeVectorTo(direction, entity->lightDirection);
}

void R_LightEntity(const rscene_t* scene, rentity_t* entity) {
  if (entity->lightingDone) {
    return;
  }
  entity->lightingDone = 1;
  const float* point = LitPoint(entity);
  const bspworld_t* world = rworld.current;
  if ((scene->viewFlags & VIEWF_NO_WORLD) || !world || !world->gridSamples) {
    const float level = 150 * rimg.identityLightScale;
    for (int k = 0; k < 3; k++) {
      entity->ambientColor[k] = entity->directedColor[k] = level;
    }
    Math_CopyVector(rsh.sunDirection, entity->lightDirection);
  } else {
    R_SampleLightGrid(world, entity);
  }
  for (int k = 0; k < 3; k++) {
    entity->ambientColor[k] += 32 * rimg.identityLightScale;
  }
  vec3f_t towards;
  // The grid's direction counts by the strength of its directed light, so that stronger dynamic
  // lights turn the result further.
  Math_ScaleVector(entity->lightDirection, Math_VectorMagnitude(entity->directedColor), towards);
  for (int i = 0; i < scene->dlightCount; i++) {
    const dynlight_t& light = scene->dlights[i];
    vec3f_t dir;
    Math_SubtractVectors(light.origin, point, dir);
    float d = Math_NormalizeVector(dir);
    // The floor of 16 bounds the falloff and avoids a division by zero. Radius 200 gives 64 at
    // distance 100 and at most 2500 close up.
    if (d < 16) {
      d = 16;
    }
    const float m = 16 * light.radius * light.radius / (d * d);
    Math_AddScaled(entity->directedColor, m, light.color, entity->directedColor);
    Math_AddScaled(towards, m, dir, towards);
  }
  // Only the ambient colour is capped; the directed colour may exceed the ceiling.
  const float ceiling = static_cast<float>(rimg.identityLightLevel);
  for (int k = 0; k < 3; k++) {
    if (entity->ambientColor[k] > ceiling) {
      entity->ambientColor[k] = ceiling;
    }
  }
  if (r_debuglight->valueInt) {
    R_PrintEntityLight(entity);
  }
  for (int k = 0; k < 3; k++) {
    entity->ambientColorBytes[k] = static_cast<uint8_t>(static_cast<int>(entity->ambientColor[k]));
  }
  entity->ambientColorBytes[3] = 255;
  Math_NormalizeVector(towards);
  for (int k = 0; k < 3; k++) {
    // From here on lightDirection is in the entity's axes, no longer in world space.
    entity->lightDirection[k] = Math_DotVectors(towards, entity->entity.axis[k]);
  }
}

void R_PrintEntityLight(const rentity_t* entity) {
  if (!(entity->entity.renderFlags & RFX_HIDE_IN_MIRROR)) {
    return;
  }
  auto largest = [](const vec3f_t c) {
    int v = static_cast<int>(c[0]);
    if (static_cast<int>(c[1]) > v) {
      v = static_cast<int>(c[1]);
    } else if (static_cast<int>(c[2]) > v) {
      v = static_cast<int>(c[2]);
    }
    return v;
  };
  ri.printMessage(RPRINT_ALL, "amb:%i  dir:%i\n", largest(entity->ambientColor), largest(entity->directedColor));
}

int RE_LightAtPoint(const float point[3], float ambient[3], float directed[3], float direction[3]) {
  const bspworld_t* world = rworld.current;
  if (!world || !world->gridSamples) {
    // The caller's three outputs stay untouched when 0 is returned.
    return 0;
  }
  // Zeroed render flags make the sampler use the origin set below.
  rentity_t probe{};
  Math_CopyVector(point, probe.entity.origin);
  R_SampleLightGrid(world, &probe);
  Math_CopyVector(probe.ambientColor, ambient);
  Math_CopyVector(probe.directedColor, directed);
  Math_CopyVector(probe.lightDirection, direction);
  return 1;
}

void R_DlightBrushModel(brushmodel_t* model, rentity_t* entity, dynlight_t* lights, int count, const orient_t* orient) {
  R_DlightsToLocal(lights, count, orient);
  int32_t mask = 0;
  for (int i = 0; i < count; i++) {
    const dynlight_t& light = lights[i];
    bool reaches = true;
    for (int j = 0; j < 3; j++) {
      // This compares boxes, not a sphere, so a light near a corner may count without touching. On
      // one axis, a box ending at 64 and a light at 100 with radius 40 pass, as 36 <= 40.
      reaches = reaches && light.transformedOrigin[j] - model->bounds[1][j] <= light.radius &&
                model->bounds[0][j] - light.transformedOrigin[j] <= light.radius;
    }
    if (reaches) {
      // Bit i stands for lights[i], so the mask has room for 32 lights.
      mask |= 1 << i;
    }
  }
  entity->needsDlights = mask != 0;
  const int slot = tr.smpFrame & 1;
  // A zero mask is written too, which clears the bits left in this slot by an earlier frame.
  for (int i = 0; i < model->surfaceCount; i++) {
    int32_t* data = model->firstSurface[i].data;
    switch (*data) {
      case STYPE_FACE:
        reinterpret_cast<facesurface_t*>(data)->dlightMask[slot] = mask;
        break;
      case STYPE_GRID:
        reinterpret_cast<gridmesh_t*>(data)->dlightMask[slot] = mask;
        break;
      case STYPE_TRIANGLES:
        reinterpret_cast<trisurface_t*>(data)->dlightMask[slot] = mask;
        break;
      default:
        break;
    }
  }
}
