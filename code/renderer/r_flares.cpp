// Light flares: while the back end draws a view, each flare surface registers its point,
// colour and facing; at the view's end every flare of that view reads back one depth value
// to learn whether something hides it, fades in or out, and is drawn as a square of the
// flare shader sized to the viewport. Records come from a fixed pool: when all are in use,
// further flares are ignored until some fade away.
#include <cmath>

#include "renderer/r_flares.h"
#include "renderer/r_local.h"
#include "renderer/r_shade.h"
#include "renderer/r_surface.h"
#include "renderer/r_view.h"
#include "renderer/r_world.h"

// Carries each flare from a queued point to a faded square through records shared in rflares.
// RB_QueueFlare finds or takes the record for a surface, scene and portal flag, and stores its
// window pixel, eye depth and colour. RB_RenderFlares, run later under the same backEnd.view,
// drops stale records, tests the view's own against the depth buffer and draws those left with
// some intensity. After R_ResetFlares each record sits on exactly one list, active or free, both
// linked through next. Until that call the free list is empty and queued flares are ignored.
rflares_t rflares;

namespace {

constexpr int kDefaultCoeff = 150;
// A flare not seen in the previous frame starts with its fade begun this long ago, so that
// a hidden one is dropped at its first test.
constexpr int kRestartMs = 2000;

// Takes the address of the pointer that leads to the record, so the head and a middle record
// unlink the same way. Afterwards *link is already the following record, and a caller walking the
// list must not advance.
void ReturnToFree(lightflare_t** link) {
  lightflare_t* flare = *link;
  *link = flare->next;
  flare->next = rflares.free;
  rflares.free = flare;
}

// Sets drawIntensity from one depth pixel and the time since the answer last changed. With a rate
// of 5, a flare that comes into sight reaches full strength after 200 ms, and a hidden one reaches
// 0 after the same time.
void CheckFlareVisible(lightflare_t* flare) {
  backEnd.pc.flareTests++;
  glState.finishCalled = 0;  // the read-back waits for the drawing anyway
  // The far end of the depth range stands if the read writes nothing.
  float depth = 1.0f;
  gl.ReadPixels(flare->windowX, flare->windowY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  const float* p = backEnd.view.projection;
  // Undoes the projection to get an eye-space z, negative ahead like eyeZ. For a flare at -500, a
  // surface at -480 differs by 20 and leaves it visible, while one at -400 differs by 100 and
  // hides it.
  const float screenZ = p[14] / ((2.0f * depth - 1.0f) * p[11] - p[10]);
  const int time = backEnd.scene.time;
  const float rate = r_flareFade->valueFloat;
  float fade;
  if (screenZ - flare->eyeZ < FLARE_DEPTH_TOLERANCE) {
    if (!flare->visible) {
      flare->visible = 1;
      // One millisecond back, so that with a positive rate the first fade is slightly above 0. An
      // exact 0 would make RB_RenderFlares drop the record and the fade could never start.
      flare->fadeTime = time - 1;
    }
    fade = static_cast<float>(time - flare->fadeTime) / 1000.0f * rate;
  } else {
    if (flare->visible) {
      flare->visible = 0;
      flare->fadeTime = time - 1;
    }
    fade = 1.0f - static_cast<float>(time - flare->fadeTime) / 1000.0f * rate;
  }
  // Written as a negation so that a NaN also ends as 0.
  if (!(fade > 0.0f)) {
    fade = 0.0f;
  } else if (fade > 1.0f) {
    fade = 1.0f;
  }
  flare->drawIntensity = fade;
}

// The fog's dimming of the flare's point, as factors of 255.
void FogFactors(const lightflare_t* flare, float factors[3]) {
  factors[0] = factors[1] = factors[2] = 255.0f;
  if (!rworld.current || flare->batchFog >= worldData.fogCount) {
    return;
  }
  // Borrows the shared batch with the flare's point as its single vertex. This overwrites vertex 0
  // and leaves the batch empty, so no unfinished batch may be pending here.
  tess.vertexTotal = 1;
  tess.batchFog = flare->batchFog;
  Math_CopyVector(flare->origin, tess.xyz[0]);
  float coords[1][2];
  if (RB_FogTexCoords(coords)) {
    // Without finite fog coordinates the flare stays undimmed.
    float f = 1.0f;
    if (std::isfinite(coords[0][0]) && std::isfinite(coords[0][1])) {
      f = 1.0f - R_FogDensityAt(coords[0][0], coords[0][1]);
    }
    for (int c = 0; c < 3; c++) factors[c] *= f;
  }
  tess.vertexTotal = 0;
}

// The limits come before the cast because converting an out-of-range float to a byte is undefined.
uint8_t ColorByte(float value) {
  if (!(value > 0.0f)) return 0;  // also what a level's broken colour gives
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

void DrawFlare(const lightflare_t* flare) {
  backEnd.pc.flareRenders++;
  // Clamped to at least 1, which keeps the division below finite and limits the size of flares
  // close to the eye.
  const float distance = flare->eyeZ > -1.0f ? 1.0f : -flare->eyeZ;
  // Half the square's side in pixels: a part fixed by the setting plus one that shrinks with
  // distance. With a viewport width of 640, a setting of 40 and a distance of 400 it is 640 *
  // (0.0625 + 0.02) = 52.8.
  const float size = static_cast<float>(backEnd.view.viewportWidth) *
                     (r_flareSize->valueFloat / 640.0f + 8.0f / distance);
  const float coeff = static_cast<float>(rflares.coeff);
  // Brightness falls with distance but stays below 1 for a positive coefficient. With a size of
  // 52.8, a distance of 400 and a coefficient of 150, factor is about 1047 and intensity about
  // 0.38.
  const float factor = distance + size * std::sqrt(coeff);
  const float intensity = coeff * size * size / (factor * factor);
  float fogFactors[3];
  FogFactors(flare, fogFactors);
  if (fogFactors[0] == 0.0f && fogFactors[1] == 0.0f && fogFactors[2] == 0.0f) {
    return;
  }
  uint8_t rgba[4];
  for (int c = 0; c < 3; c++) {
    // The fog factor already carries the scale of 255, so the other terms are plain fractions or
    // the flare's own colour.
    rgba[c] = ColorByte(flare->color[c] * flare->drawIntensity * intensity * fogFactors[c]);
  }
  rgba[3] = 255;

  RB_StartSurface(rsh.flareShader, flare->batchFog);
  const float x = static_cast<float>(flare->windowX);
  const float y = static_cast<float>(flare->windowY);
  const float corners[4][4] = {{x - size, y - size, 0, 0}, {x - size, y + size, 0, 1},
                               {x + size, y + size, 1, 1}, {x + size, y - size, 1, 0}};
  for (int i = 0; i < 4; i++) {
    tess.xyz[i][0] = corners[i][0];
    tess.xyz[i][1] = corners[i][1];
    tess.xyz[i][2] = 0.0f;
    tess.texCoords[i][0][0] = corners[i][2];
    tess.texCoords[i][0][1] = corners[i][3];
    for (int c = 0; c < 4; c++) tess.vertexRGBA[i][c] = rgba[c];
  }
  // Two triangles sharing the diagonal from corner 0 to corner 2.
  const uint32_t indexes[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; i++) tess.indexes[i] = indexes[i];
  tess.vertexTotal = 4;
  tess.indexTotal = 6;
  RB_EndSurface();
}

// The active list mixes records of several views. Testing one from another scene or from a mirror
// would compare it with a depth buffer that does not belong to it.
bool OfThisView(const lightflare_t* flare) {
  return flare->sceneNum == backEnd.view.sceneCounter && flare->inPortal == backEnd.view.portalView;
}

}  // namespace

void R_ResetFlares() {
  rflares.active = nullptr;
  rflares.free = nullptr;
  // Runs backwards so that the free list hands out pool[0] first.
  for (int i = MAX_FLARE_SLOTS - 1; i >= 0; i--) {
    rflares.pool[i] = lightflare_t{};
    rflares.pool[i].next = rflares.free;
    rflares.free = &rflares.pool[i];
  }
  rflares.coeff = kDefaultCoeff;
  // Meant to differ from the setting's real count, so that the next RB_RenderFlares reads the
  // coefficient.
  rflares.coeffChangeCount = -1;
}

// Must run while backEnd.orient still describes the entity that owns the point, since its matrix
// takes the point to eye space. A null or zero normal means the flare shines equally in all
// directions.
void RB_QueueFlare(void* surface, int batchFog, const vec3f_t point, const vec3f_t color, const vec3f_t normal) {
  backEnd.pc.flareAdds++;
  const viewdef_t& view = backEnd.view;
  float facing = 1.0f;
  if (normal && (normal[0] != 0.0f || normal[1] != 0.0f || normal[2] != 0.0f)) {
    vec3f_t toEye;
    Math_SubtractVectors(view.orient.origin, point, toEye);
    Math_ScaleVector(toEye, Math_InvSqrt(Math_DotVectors(toEye, toEye)), toEye);
    // The cosine of the angle to the eye for a unit normal, later multiplied into the colour: at
    // 60 degrees the flare keeps half its brightness.
    facing = Math_DotVectors(toEye, normal);
    if (facing < 0.0f) {
      return;  // the eye is behind the flare
    }
  }
  float eye[4];
  float clip[4];
  R_ToClipSpace(point, backEnd.orient.modelMatrix, view.projection, eye, clip);
  for (int i = 0; i < 3; i++) {
    // The strict comparisons fail for every point when clip[3] is 0 or negative, which rejects
    // points behind the eye, and the negated form rejects NaN too.
    if (!(clip[i] < clip[3] && clip[i] > -clip[3])) {
      return;  // off screen
    }
  }
  float normalized[4];
  float window[4];
  R_ClipToWindow(clip, &view, normalized, window);
  // These coordinates are relative to the viewport; its offset is added only when they are stored.
  // The bounds keep the later depth read inside this view.
  if (window[0] < 0 || window[0] >= static_cast<float>(view.viewportWidth) || window[1] < 0 ||
      window[1] >= static_cast<float>(view.viewportHeight)) {
    return;
  }

  // Reusing the record of the same surface and view is what carries a fade from one frame to the
  // next.
  lightflare_t* flare = rflares.active;
  while (flare && !(flare->surface == surface && OfThisView(flare))) {
    flare = flare->next;
  }
  if (!flare) {
    flare = rflares.free;
    if (!flare) {
      return;  // every record is in use
    }
    rflares.free = flare->next;
    flare->next = rflares.active;
    rflares.active = flare;
    flare->surface = surface;
    flare->sceneNum = view.sceneCounter;
    flare->inPortal = view.portalView;
    // Makes the check below treat a new record as unseen in the previous frame, for any frame
    // counter above 0.
    flare->addedFrame = -1;
  }
  if (flare->addedFrame != view.frameCount - 1) {
    flare->visible = 0;
    flare->fadeTime = backEnd.scene.time - kRestartMs;
  }
  flare->addedFrame = view.frameCount;
  flare->batchFog = batchFog;
  Math_CopyVector(point, flare->origin);
  Math_ScaleVector(color, facing, flare->color);
  flare->windowX = static_cast<int32_t>(static_cast<float>(view.viewportX) + window[0]);
  flare->windowY = static_cast<int32_t>(static_cast<float>(view.viewportY) + window[1]);
  flare->eyeZ = eye[2];
}

// Call once the view's surfaces are drawn, with the modelview matrix mode current: the first push
// below relies on it and the last pop returns to it.
void RB_RenderFlares() {
  if (!r_flares->valueInt) {
    return;
  }
  if (r_flareCoeff->changeCount != rflares.coeffChangeCount) {
    rflares.coeffChangeCount = r_flareCoeff->changeCount;
    const float value = r_flareCoeff->valueFloat;
    // The range check precedes the cast because an out-of-range conversion is undefined; NaN fails
    // it too. A fraction such as 0.5 truncates to 0 and so also gives the default.
    rflares.coeff = value > -2147483648.0f && value < 2147483648.0f ? static_cast<int>(value) : 0;
    if (rflares.coeff == 0) {
      rflares.coeff = kDefaultCoeff;
    }
  }
  const viewdef_t& view = backEnd.view;
  backEnd.currentEntity = &tr.worldEntity;
  backEnd.orient = view.worldOrient;

  bool anyToDraw = false;
  // Walks by the address of the link so that records can be removed on the way.
  lightflare_t** link = &rflares.active;
  while (lightflare_t* flare = *link) {
    // Applies to records of all views. In frame 100 one last added in frame 98 is freed, while one
    // from frame 99 stays and is tested at its old pixel.
    if (flare->addedFrame < view.frameCount - 1) {
      ReturnToFree(link);
      continue;
    }
    flare->drawIntensity = 0.0f;
    if (OfThisView(flare)) {
      CheckFlareVisible(flare);
      if (flare->drawIntensity == 0.0f) {
        ReturnToFree(link);
        continue;
      }
      anyToDraw = true;
    }
    link = &flare->next;
  }
  if (!anyToDraw) {
    return;
  }

  // The portal's clip plane would otherwise cut the squares, which are given in window pixels
  // rather than world space.
  if (view.portalView) {
    gl.Disable(GL_CLIP_PLANE0);
  }
  gl.PushMatrix();
  gl.LoadIdentity();
  gl.MatrixMode(GL_PROJECTION);
  gl.PushMatrix();
  gl.LoadIdentity();
  // One unit is one pixel, with the viewport's offset included because windowX and windowY include
  // it.
  gl.Ortho(view.viewportX, view.viewportX + view.viewportWidth, view.viewportY, view.viewportY + view.viewportHeight,
           -99999, 99999);
  gl.MatrixMode(GL_MODELVIEW);
  // A second pass, so that every depth read of this view is done before the first square is drawn.
  for (const lightflare_t* flare = rflares.active; flare; flare = flare->next) {
    if (OfThisView(flare) && flare->drawIntensity != 0.0f) {
      DrawFlare(flare);
    }
  }
  gl.MatrixMode(GL_PROJECTION);
  gl.PopMatrix();
  gl.MatrixMode(GL_MODELVIEW);
  gl.PopMatrix();
}
