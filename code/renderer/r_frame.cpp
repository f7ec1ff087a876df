// The frame's begin and end: the settings that change between frames (overdraw counting,
// filter mode, gamma), the draw buffer of each eye with quad-buffer or anaglyph stereo, the
// run of the frame's list and the r_speeds report.
#include "common/lib/text.h"
#include "renderer/r_local.h"

namespace {

// Brings changed settings into force at the start of a frame, queues the choice of draw buffer,
// and at the end queues the swap and runs the list. Drawing commands wait in a list while several
// settings here act on GL at once, so the list is flushed before such a change and earlier
// commands still run under the old state. RE_BeginFrame and RE_FinishFrame do nothing until
// tr.registered is set. A failed ReserveCommand means a full list, and the caller then gives up
// its remaining steps.
void MeasureOverdraw() {
  if (r_measureOverdraw->valueInt) {
    // GL_INCR stops at the largest stencil value, so 4 bits count up to 15 layers and 3 would stop
    // at 7.
    if (glConfig.stencilBitCount < 4) {
      ri.printMessage(RPRINT_ALL, "Warning: not enough stencil bits to measure overdraw: %d\n",
                      glConfig.stencilBitCount);
      ri.cvarSetForced("r_measureOverdraw", "0");
    } else if (cg_shadows->valueInt == 2) {
      ri.printMessage(RPRINT_ALL, "Warning: stencil shadows and overdraw measurement are mutually exclusive\n");
      ri.cvarSetForced("r_measureOverdraw", "0");
    } else {
      R_FlushCommandList();
      gl.Enable(GL_STENCIL_TEST);
      gl.StencilMask(~0U);
      gl.ClearStencil(0);
      gl.StencilFunc(GL_ALWAYS, 0, ~0U);
      // Counts a fragment whether it passes or fails the depth test, so hidden layers are
      // included.
      gl.StencilOp(GL_KEEP, GL_INCR, GL_INCR);
    }
  } else if (r_measureOverdraw->changed) {
    // Measuring was just switched off: what is queued still runs with the stencil test on.
    R_RunCommandList(0);
    gl.Disable(GL_STENCIL_TEST);
  }
  r_measureOverdraw->changed = 0;
}

// Any text other than GL_FRONT, in any letter case, selects the back buffer.
int MonoDrawBuffer() { return Y_CompareNoCase(r_drawBuffer->valueText, "GL_FRONT") == 0 ? GL_FRONT : GL_BACK; }

// Only records the choice; GL switches buffers when the list runs.
bool QueueDrawBuffer(int buffer) {
  drawbuffercmd_t* command = ReserveCommand<drawbuffercmd_t>(RC_DRAW_BUFFER);
  if (!command) {
    return false;
  }
  command->buffer = buffer;
  return true;
}

bool QueueColorMask(int stereoFrame) {
  colormaskcmd_t* command = ReserveCommand<colormaskcmd_t>(RC_COLORMASK);
  if (!command) {
    return false;
  }
  R_AnaglyphColorMask(stereoFrame, r_anaglyphMode->valueInt, command->rgba);
  return true;
}

// Both buffers black once, when anaglyph drawing starts or changes mode.
void ClearForAnaglyph() {
  // Clearing obeys the colour mask, so a mask left by one eye would keep old colour in the closed
  // channels.
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl.DrawBuffer(GL_FRONT);
  gl.Clear(GL_COLOR_BUFFER_BIT);
  gl.DrawBuffer(GL_BACK);
  gl.Clear(GL_COLOR_BUFFER_BIT);
}

// Queues the frame's buffer selection; false when the list was full.
bool SelectBuffers(int stereoFrame) {
  // With quad buffers each eye has its own back buffer; 1 is the left eye and 2 the right.
  if (glConfig.stereoOn) {
    if (stereoFrame == 1) return QueueDrawBuffer(GL_BACK_LEFT);
    if (stereoFrame == 2) return QueueDrawBuffer(GL_BACK_RIGHT);
    R_Error(ERRC_FATAL, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
  }
  if (r_anaglyphMode->valueInt) {
    if (r_anaglyphMode->changed) {
      ClearForAnaglyph();
      r_anaglyphMode->changed = 0;
    }
    if (stereoFrame == 1) {
      return QueueDrawBuffer(MonoDrawBuffer()) && QueueColorMask(stereoFrame);
    }
    if (stereoFrame == 2) {
      // The second eye draws over the first in the same colour buffer, so only depth is cleared
      // and the mask keeps the first eye's channels.
      return ReserveCommand<cleardepthcmd_t>(RC_CLEARDEPTH) && QueueColorMask(stereoFrame);
    }
    R_Error(ERRC_FATAL, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
  }
  if (stereoFrame != 0) {
    R_Error(ERRC_FATAL, "RE_BeginFrame: Stereo is disabled, but stereoFrame was %i", stereoFrame);
  }
  if (!QueueDrawBuffer(MonoDrawBuffer())) {
    return false;
  }
  // Anaglyph was just switched off, and the last eye's mask would still block some channels.
  if (r_anaglyphMode->changed) {
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    r_anaglyphMode->changed = 0;
  }
  return true;
}

}  // namespace

// The left eye gets red; the right gets green and blue in mode 1, blue in mode 2 and green in mode
// 3. Modes above 3 swap the eyes: mode 5 with frame 1 acts as mode 2 with frame 2 and leaves blue.
// Alpha is always written, and a frame of 0 leaves every channel open.
void R_AnaglyphColorMask(int stereoFrame, int mode, uint8_t mask[4]) {
  mask[0] = mask[1] = mask[2] = mask[3] = GL_TRUE;
  if (mode > 3) {
    stereoFrame = stereoFrame == 1 ? 2 : stereoFrame == 2 ? 1 : stereoFrame;
    mode -= 3;
  }
  if (stereoFrame == 1) {
    mask[1] = mask[2] = GL_FALSE;
  } else if (stereoFrame == 2) {
    mask[0] = GL_FALSE;
    if (mode == 2) {
      mask[1] = GL_FALSE;
    } else if (mode == 3) {
      mask[2] = GL_FALSE;
    }
  }
}

// Handles one eye per call, so with stereo tr.frameCount rises by two for a pair of images.
void RE_BeginFrame(int stereoFrame) {
  if (!tr.registered) {
    return;
  }
  tr.frameCount++;
  glState.finishCalled = 0;
  tr.frameSceneNum = 0;

  MeasureOverdraw();
  if (r_textureMode->changed) {
    R_FlushCommandList();
    R_SetTextureMode(r_textureMode->valueText);
    r_textureMode->changed = 0;
  }
  if (r_gamma->changed) {
    r_gamma->changed = 0;
    R_FlushCommandList();
    R_BuildColorTables();
  }
  if (!r_ignoreGLErrors->valueInt) {
    // Flushed first so that errors raised by the queued commands show up in this check.
    R_FlushCommandList();
    const GLenum error = gl.GetError();
    if (error != GL_NO_ERROR) {
      R_Error(ERRC_FATAL, "RE_BeginFrame() - glGetError() failed (0x%x)!\n", error);
    }
  }
  // With a full list the function leaves early and tr.scene.stereoFrame keeps its previous value.
  if (!SelectBuffers(stereoFrame)) {
    return;
  }
  tr.scene.stereoFrame = stereoFrame;
}

// Either pointer may be null; the times are zeroed all the same, so each report starts afresh. If
// the swap cannot be queued, nothing runs and neither output is written.
void RE_FinishFrame(int* frontEndMsec, int* backEndMsec) {
  if (!tr.registered) {
    return;
  }
  if (!ReserveCommand<swapbufferscmd_t>(RC_SWAP_BUFFERS)) {
    return;
  }
  R_RunCommandList(1);
  R_StartFrameLists();
  if (frontEndMsec) {
    *frontEndMsec = tr.frontEndMsec;
  }
  tr.frontEndMsec = 0;
  if (backEndMsec) {
    *backEndMsec = backEnd.pc.msec;
  }
  backEnd.pc.msec = 0;
}

// Prints at most one group of counters but clears them all in every mode. That includes
// backEnd.pc.msec, which RE_FinishFrame hands out, so a call made before that time is read loses
// it.
void R_PrintFrameCounters() {
  const rbackcounters_t& b = backEnd.pc;
  const rfrontcounters_t& f = tr.pc;
  switch (r_speeds->valueInt) {
    case 1:
      // Overdraw is drawn pixels per screen pixel: 614400 on a 640 by 480 screen prints as 2.00.
      ri.printMessage(RPRINT_ALL, "%i/%i shaders/surfs %i leafs %i verts %i/%i tris %.2f mtex %.2f dc\n", b.shaders,
                      b.surfaces, f.leafs, b.vertexes, b.indexes / 3, b.totalIndexes / 3,
                      R_CountTexelsUsedThisFrame() / 1000000.0f,
                      b.overDraw / static_cast<float>(glConfig.videoWidth * glConfig.videoHeight));
      break;
    case 2:
      ri.printMessage(RPRINT_ALL, "(patch) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n", f.patchSphereIn,
                      f.patchSphereClip, f.patchSphereOut, f.patchBoxIn, f.patchBoxClip, f.patchBoxOut);
      ri.printMessage(RPRINT_ALL, "(md3) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n", f.meshSphereIn,
                      f.meshSphereClip, f.meshSphereOut, f.meshBoxIn, f.meshBoxClip, f.meshBoxOut);
      break;
    case 3:
      ri.printMessage(RPRINT_ALL, "viewcluster: %i\n", tr.viewCluster);
      break;
    case 4:
      if (b.dlightVertexes) {
        ri.printMessage(RPRINT_ALL, "dlight srf:%i  culled:%i  verts:%i  tris:%i\n", f.dlightSurfaces,
                        f.dlightSurfacesCulled, b.dlightVertexes, b.dlightIndexes / 3);
      }
      break;
    case 5:
      ri.printMessage(RPRINT_ALL, "zFar: %.0f\n", tr.view.zFar);
      break;
    case 6:
      // Adds are counted on entry to RB_QueueFlare, so rejected flares are included, and renders
      // include flares that fog then hides completely.
      ri.printMessage(RPRINT_ALL, "flare adds:%i tests:%i renders:%i\n", b.flareAdds, b.flareTests, b.flareRenders);
      break;
    default:
      break;
  }
  tr.pc = rfrontcounters_t{};
  backEnd.pc = rbackcounters_t{};
}
