// The back end: the walk of a command list, the start of a 3D view, the walk of a view's
// sorted draw surfaces with its batching and entity changes, and the buffer swap.
#include "renderer/r_local.h"
#include "renderer/r_surface.h"
#include "sdl/sdl_glimp.h"

// Carries out a recorded command list. RB_RunCommands reads the number at the head of each command
// and calls its handler, which returns the address of the next one. Pictures and surfaces gather
// in the shared batch tess, and RB_EndSurface closes a batch before a change of shader, view or
// buffer that it must not see. backEnd holds the current view, entity and 2D colour, and
// projection2D tells whether the 2D set-up is in force. This table is indexed by a surface's type
// number, so its order must match the STYPE values; a null entry is skipped.
surfacefn_t rb_surfaceTable[STYPE_COUNT] = {
    RB_SurfaceBad,      RB_SurfaceSkip,    RB_SurfaceFace,  RB_SurfaceGrid,   RB_SurfaceTriangles, RB_SurfacePolygon,
    RB_SurfaceMesh,     nullptr,           RB_SurfaceFlare, RB_SurfaceEntity, RB_SurfaceDisplayList,
};

namespace {

// A colour channel as a byte: x 255, truncated; values outside 0..1 are held at the ends.
uint8_t ColorByte(float value) {
  const float scaled = value * 255.0f;
  // The test is negated because NaN fails every comparison; it would otherwise reach the cast,
  // whose result is undefined for it.
  if (!(scaled > 0.0f)) return 0;  // also NaN
  if (scaled >= 255.0f) return 255;
  return static_cast<uint8_t>(scaled);
}

// No flush is needed: vertices already in the batch carry their own copy of the old colour.
const void* SetColorCmd(const void* data) {
  const setcolorcmd_t* command = static_cast<const setcolorcmd_t*>(data);
  for (int i = 0; i < 4; i++) {
    backEnd.color2D[i] = ColorByte(command->color[i]);
  }
  // The step must equal the space the command took when it was written, or the walk would read the
  // next number from the wrong place.
  return static_cast<const uint8_t*>(data) + RenderCommandBytes<setcolorcmd_t>();
}

// Adds one rectangle to the batch as four vertices and two triangles. Successive pictures with the
// same shader share a batch, even when their colours differ.
const void* StretchPicCmd(const void* data) {
  const stretchpiccmd_t* command = static_cast<const stretchpiccmd_t*>(data);
  if (!backEnd.projection2D) {
    RB_Start2D();
  }
  if (command->shader != tess.shader) {
    if (tess.indexTotal) {
      RB_EndSurface();
    }
    // Set before the new batch starts, so that it does not run under the last entity of a 3D view.
    backEnd.currentEntity = &backEnd.entity2D;
    RB_StartSurface(command->shader, 0);
  }
  if (tess.vertexTotal + 4 >= SHADER_MAX_VERTEXES || tess.indexTotal + 6 >= SHADER_MAX_INDEXES) {
    RB_CheckOverflow(4, 6);
  }
  // Read only after the overflow check, so it holds even if the check starts the batch afresh.
  const uint32_t v = static_cast<uint32_t>(tess.vertexTotal);
  // The corners run top left, top right, bottom right, bottom left. With 8 vertices already
  // present the triangles are 11, 8, 10 and 10, 8, 9.
  const uint32_t order[6] = {v + 3, v, v + 2, v + 2, v, v + 1};
  for (int i = 0; i < 6; i++) {
    tess.indexes[tess.indexTotal + i] = order[i];
  }
  const float corners[4][4] = {
      {command->x, command->y, command->s1, command->t1},
      {command->x + command->w, command->y, command->s2, command->t1},
      {command->x + command->w, command->y + command->h, command->s2, command->t2},
      {command->x, command->y + command->h, command->s1, command->t2},
  };
  for (int i = 0; i < 4; i++) {
    float* xyz = tess.xyz[v + i];
    xyz[0] = corners[i][0];
    xyz[1] = corners[i][1];
    xyz[2] = 0.0f;
    tess.texCoords[v + i][0][0] = corners[i][2];
    tess.texCoords[v + i][0][1] = corners[i][3];
    for (int c = 0; c < 4; c++) {
      tess.vertexRGBA[v + i][c] = backEnd.color2D[c];
    }
  }
  tess.vertexTotal += 4;
  tess.indexTotal += 6;
  return static_cast<const uint8_t*>(data) + RenderCommandBytes<stretchpiccmd_t>();
}

const void* DrawSurfsCmd(const void* data) {
  const drawsurfscmd_t* command = static_cast<const drawsurfscmd_t*>(data);
  // Pending pictures belong to the old view and must be drawn before scene and view are
  // overwritten.
  if (tess.indexTotal) {
    RB_EndSurface();
  }
  backEnd.scene = command->scene;
  // RB_DrawSurfaceList works on these copies, so the time shifts it makes for entities do not
  // touch the command.
  backEnd.view = command->view;
  RB_DrawSurfaceList(command->drawSurfs, command->drawSurfCount);
  return static_cast<const uint8_t*>(data) + RenderCommandBytes<drawsurfscmd_t>();
}

const void* DrawBufferCmd(const void* data) {
  const drawbuffercmd_t* command = static_cast<const drawbuffercmd_t*>(data);
  gl.DrawBuffer(static_cast<GLenum>(command->buffer));
  if (r_clear->valueInt) {
    // A strong pink, so areas that the frame leaves undrawn stand out.
    gl.ClearColor(1.0f, 0.0f, 0.5f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  return static_cast<const uint8_t*>(data) + RenderCommandBytes<drawbuffercmd_t>();
}

const void* SwapBuffersCmd(const void* data) {
  // The last pictures of the frame may still sit in the batch and must be drawn before the swap.
  if (tess.indexTotal) {
    RB_EndSurface();
  }
  if (r_showImages->valueInt) {
    RB_DrawAllImages();
  }
  // Adds up the stencil value of every pixel in the window, so the total grows with the number of
  // counted draws. RB_StartView clears the stencil for this when the same setting is on.
  if (r_measureOverdraw->valueInt) {
    const int pixels = glConfig.videoWidth * glConfig.videoHeight;
    uint8_t* stencil = static_cast<uint8_t*>(ri.hunkAllocTemp(static_cast<size_t>(pixels)));
    // Rows of one byte a pixel are packed tight, whatever the width.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, glConfig.videoWidth, glConfig.videoHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
    long sum = 0;
    for (int i = 0; i < pixels; i++) {
      sum += stencil[i];
    }
    backEnd.pc.overDraw += static_cast<float>(sum);
    ri.hunkFreeTemp(stencil);
  }
  // RB_StartView raises this flag both when it has already waited and when r_finish is 0, so a
  // wait happens here only if neither applied.
  if (!glState.finishCalled) {
    gl.Finish();
  }
  GLimp_LogNote("***************** RB_SwapBuffers *****************\n\n\n");
  GLimp_FinishFrame();
  // Makes the next picture call RB_Start2D again.
  backEnd.projection2D = 0;
  return static_cast<const uint8_t*>(data) + RenderCommandBytes<swapbufferscmd_t>();
}

const void* ColorMaskCmd(const void* data) {
  const colormaskcmd_t* command = static_cast<const colormaskcmd_t*>(data);
  gl.ColorMask(command->rgba[0], command->rgba[1], command->rgba[2], command->rgba[3]);
  return static_cast<const uint8_t*>(data) + RenderCommandBytes<colormaskcmd_t>();
}

const void* ClearDepthCmd(const void* data) {
  // Batched pictures must be tested against the old depth values, so they go out before the clear.
  if (tess.indexTotal) {
    RB_EndSurface();
  }
  if (r_showImages->valueInt) {
    RB_DrawAllImages();
  }
  gl.Clear(GL_DEPTH_BUFFER_BIT);
  return static_cast<const uint8_t*>(data) + RenderCommandBytes<cleardepthcmd_t>();
}

// Leaves the model-view matrix selected, because the callers go on to load matrices without
// choosing a mode.
void LoadProjection(const float* matrix) {
  gl.MatrixMode(GL_PROJECTION);
  gl.LoadMatrixf(matrix);
  gl.MatrixMode(GL_MODELVIEW);
}

// The scissor box matters as much as the viewport: glClear obeys the scissor alone, so this
// confines the clears in RB_StartView to the view's own rectangle.
void ApplyViewport() {
  LoadProjection(backEnd.view.projection);
  gl.Viewport(backEnd.view.viewportX, backEnd.view.viewportY, backEnd.view.viewportWidth,
              backEnd.view.viewportHeight);
  gl.Scissor(backEnd.view.viewportX, backEnd.view.viewportY, backEnd.view.viewportWidth,
             backEnd.view.viewportHeight);
}

}  // namespace

void RB_RunCommands(const void* data) {
  const int start = ri.milliseconds();
  for (;;) {
    switch (*static_cast<const int32_t*>(data)) {
      case RC_SET_COLOR: data = SetColorCmd(data); break;
      case RC_STRETCH_PIC: data = StretchPicCmd(data); break;
      case RC_DRAW_SURFS: data = DrawSurfsCmd(data); break;
      case RC_DRAW_BUFFER: data = DrawBufferCmd(data); break;
      case RC_SWAP_BUFFERS: data = SwapBuffersCmd(data); break;
      case RC_SCREENSHOT: data = RB_TakeScreenshotCmd(data); break;
      case RC_VIDEOFRAME: data = RB_TakeVideoFrameCmd(data); break;
      case RC_COLORMASK: data = ColorMaskCmd(data); break;
      case RC_CLEARDEPTH: data = ClearDepthCmd(data); break;
      // Any number not listed ends the walk, since without a handler the size of the command is
      // unknown. The time spent is recorded only here.
      default:
        backEnd.pc.msec = ri.milliseconds() - start;
        return;
    }
  }
}

void RB_StartView() {
  if (r_finish->valueInt == 1 && !glState.finishCalled) {
    gl.Finish();
    glState.finishCalled = 1;
  }
  if (r_finish->valueInt == 0) {
    glState.finishCalled = 1;
  }
  backEnd.projection2D = 0;
  // Must precede the clears below, which are limited by its scissor box.
  ApplyViewport();
  // Depth writes on, so that the depth buffer can be cleared.
  GL_State(GLSTATE_DEPTH_WRITE);

  GLbitfield clearBits = GL_DEPTH_BUFFER_BIT;
  // Both overdraw counting and shadow mode 2 need a stencil that starts from zero.
  if (r_measureOverdraw->valueInt || cg_shadows->valueInt == 2) {
    clearBits |= GL_STENCIL_BUFFER_BIT;
  }
  // Colour is cleared only when the view shows the world and fast sky is on; otherwise the old
  // pixels stay beneath the view.
  if (r_fastsky->valueInt && !(backEnd.scene.viewFlags & VIEWF_NO_WORLD)) {
    clearBits |= GL_COLOR_BUFFER_BIT;
    gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
  gl.Clear(clearBits);

  // Fills the view with a grey that climbs from black to white every 256 ms: time 1151 gives 127 /
  // 255, about 0.5. The culling, sky and clip plane set-up below is skipped.
  if (backEnd.scene.viewFlags & VIEWF_HYPERSPACE) {
    const float c = static_cast<float>(backEnd.scene.time & 255) / 255.0f;
    gl.ClearColor(c, c, c, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    backEnd.isHyperspace = 1;
    return;
  }
  backEnd.isHyperspace = 0;
  // RB_Start2D switches culling off directly in GL, so the remembered mode may be stale; -1
  // forgets it.
  glState.faceCulling = -1;
  backEnd.skyRenderedThisView = 0;

  if (backEnd.view.portalView) {
    const planerec_t& portal = backEnd.view.portalClipPlane;
    const orient_t& eye = backEnd.view.orient;
    // The portal plane expressed along the eye's axes. With normal (1, 0, 0), dist 100 and the eye
    // at x 40, the last term is -60: the eye is 60 units behind the plane, and only what lies
    // beyond it is kept.
    const GLdouble plane[4] = {
        Math_DotVectors(portal.normal, eye.axis[0]),
        Math_DotVectors(portal.normal, eye.axis[1]),
        Math_DotVectors(portal.normal, eye.axis[2]),
        Math_DotVectors(portal.normal, eye.origin) - portal.dist,
    };
    // glClipPlane transforms the plane by the model-view matrix current at the call, so the axis
    // flip has to be loaded first.
    gl.LoadMatrixf(r_flipMatrix);
    gl.ClipPlane(GL_CLIP_PLANE0, plane);
    gl.Enable(GL_CLIP_PLANE0);
  } else {
    gl.Disable(GL_CLIP_PLANE0);
  }
}

// Walks surfaces already sorted by key, so that equal shader, fog and light values lie together
// and share batches. Each change in the key decides whether the batch must be split and whether
// the entity's matrix, time and depth range must be set anew.
void RB_DrawSurfaceList(sortedsurf_t* drawSurfs, int count) {
  const float originalTime = backEnd.scene.timeSeconds;
  RB_StartView();
  backEnd.pc.surfaces += count;
  backEnd.currentEntity = &tr.worldEntity;

  shaderrec_t* oldShader = nullptr;
  // Fog and entity fields decode to zero or more, so -1 forces the full set-up for the first
  // surface.
  int oldFog = -1;
  int oldDlight = 0;
  int oldEntity = -1;
  uint32_t oldKey = 0xffffffffu;
  bool oldDepthRange = false;
  bool oldCrosshair = false;
  bool depthRange = false;
  bool crosshair = false;

  for (int i = 0; i < count; i++) {
    const sortedsurf_t& drawSurf = drawSurfs[i];
    // An unchanged key means the same shader, fog, lights and entity, so the surface simply joins
    // the batch.
    if (drawSurf.sortKey != oldKey) {
      oldKey = drawSurf.sortKey;
      const int entity = static_cast<int>((drawSurf.sortKey >> SORTKEY_ENTITY_SHIFT) & 0x3ff);
      shaderrec_t* shader = rsh.bySort[(drawSurf.sortKey >> SORTKEY_SHADER_SHIFT) & 0x3fff];
      if (!shader) {
        shader = rsh.defaultShader;
      }
      const int fog = static_cast<int>((drawSurf.sortKey >> SORTKEY_FOG_SHIFT) & 31);
      const int dlight = static_cast<int>(drawSurf.sortKey & 3);

      if (shader == oldShader && fog == oldFog && dlight == oldDlight) {
        // A new entity normally needs its own batch because its matrix differs; shaders marked
        // entityMergable are let through.
        if (entity != oldEntity && !shader->entityMergable) {
          RB_EndSurface();
          RB_StartSurface(shader, fog);
        }
      } else {
        if (oldShader) {
          RB_EndSurface();
        }
        RB_StartSurface(shader, fog);
        oldShader = shader;
        oldFog = fog;
        oldDlight = dlight;
      }

      // Comes after the batch handling for two reasons: the old batch must be drawn with the old
      // matrix, and stageTime needs the shader that RB_StartSurface has just put in tess.
      if (entity != oldEntity) {
        depthRange = crosshair = false;
        if (entity != WORLD_ENTITY) {
          backEnd.currentEntity = &backEnd.scene.entities[entity];
          // Always taken from originalTime, so the offsets of successive entities do not add up.
          backEnd.scene.timeSeconds = originalTime - backEnd.currentEntity->entity.timeOffset;
          tess.stageTime = backEnd.scene.timeSeconds - tess.shader->timeOffset;
          R_EntityOrientation(backEnd.currentEntity, &backEnd.view, &backEnd.orient);
          if (backEnd.currentEntity->needsDlights) {
            R_DlightsToLocal(backEnd.scene.dlights, backEnd.scene.dlightCount, &backEnd.orient);
          }
          if (backEnd.currentEntity->entity.renderFlags & RFX_DEPTH_HACK) {
            // Squeezing depth into 0 to 0.3 keeps the entity in front of most of the world,
            // whatever its real distance.
            depthRange = true;
            crosshair = (backEnd.currentEntity->entity.renderFlags & RFX_CROSSHAIR) != 0;
          }
        } else {
          backEnd.currentEntity = &tr.worldEntity;
          backEnd.scene.timeSeconds = originalTime;
          backEnd.orient = backEnd.view.worldOrient;
          tess.stageTime = backEnd.scene.timeSeconds - tess.shader->timeOffset;
          R_DlightsToLocal(backEnd.scene.dlights, backEnd.scene.dlightCount, &backEnd.orient);
        }
        gl.LoadMatrixf(backEnd.orient.modelMatrix);

        if (depthRange != oldDepthRange || crosshair != oldCrosshair) {
          const bool stereo = backEnd.view.stereoFrame != 0;
          if (depthRange) {
            if (stereo) {
              // In stereo a crosshair keeps the view's normal projection, which needs loading only
              // if a depth-hacked entity before it may have replaced it.
              if (crosshair) {
                if (oldDepthRange) {
                  LoadProjection(backEnd.view.projection);
                }
              } else {
                // Builds the r_znear projection in a copy, so that the view's own one can be
                // loaded again later.
                viewdef_t nearView = backEnd.view;
                R_BuildProjection(&nearView, r_znear->valueFloat, false);
                LoadProjection(nearView.projection);
              }
            }
            if (!oldDepthRange) {
              gl.DepthRange(0.0, 0.3);
            }
          } else {
            if (!oldCrosshair && stereo) {
              LoadProjection(backEnd.view.projection);
            }
            gl.DepthRange(0.0, 1.0);
          }
          oldDepthRange = depthRange;
          oldCrosshair = crosshair;
        }
        oldEntity = entity;
      }
    }
    // Every surface starts with its type number, which picks the function that adds it to tess.
    const int32_t type = *drawSurf.surface;
    if (type >= 0 && type < STYPE_COUNT && rb_surfaceTable[type]) {
      rb_surfaceTable[type](drawSurf.surface);
    }
  }

  backEnd.scene.timeSeconds = originalTime;
  // The last batch is still open and must be drawn before the world matrix and the full depth
  // range return.
  if (oldShader) {
    RB_EndSurface();
  }
  gl.LoadMatrixf(backEnd.view.worldOrient.modelMatrix);
  if (oldDepthRange) {
    gl.DepthRange(0.0, 1.0);
  }
  RB_ShadowFinish();
  RB_RenderFlares();
}
