// The render command list: the frame data block, reserving and queueing command records,
// running the list in the back end, and the refused render thread.
#include <algorithm>

#include "renderer/r_local.h"
#include "sdl/sdl_glimp.h"

namespace {

// Builds a frame's drawing work as packed records in one byte buffer, which the back end later
// reads in order up to an end word. tr.smpFrame picks the block in use, and its list's `used`
// counts the bytes taken so far. The queueing functions go through ReserveCommand to
// R_GetCommandBuffer and drop their request when no room is left. R_RunCommandList closes the
// list, empties it and hands it to RB_RunCommands. R_AllocateFrameData has to run before a record
// can be reserved, because the list lives inside the block it allocates.
cmdlist_t* CurrentList() { return &tr.frameData[tr.smpFrame]->commands; }

}  // namespace

void R_AllocateFrameData() {
  // The cvars can only raise these limits: a setting of 100 polys still gives 600, while 1000
  // gives 1000.
  tr.maxScenePolys = std::max(r_maxpolys->valueInt, 600);
  tr.maxScenePolyVerts = std::max(r_maxpolyverts->valueInt, 3000);
  const size_t polyBytes = static_cast<size_t>(tr.maxScenePolys) * sizeof(scenepoly_t);
  const size_t bytes = sizeof(rframedata_t) + polyBytes + static_cast<size_t>(tr.maxScenePolyVerts) * sizeof(polyvertex_t);
  for (int slot = 0; slot < 2; slot++) {
    // The null in slot 1 is what keeps R_StartFrameLists on slot 0.
    if (slot == 1 && !r_smp->valueInt) {
      tr.frameData[1] = nullptr;
      break;
    }
    uint8_t* block = static_cast<uint8_t*>(ri.hunkAlloc(bytes, 1));
    rframedata_t* frame = reinterpret_cast<rframedata_t*>(block);
    // One allocation holds the fixed struct, then the polys, then their vertices, so both pointers
    // lead back into the same block.
    frame->polys = reinterpret_cast<scenepoly_t*>(block + sizeof(rframedata_t));
    frame->polyVerts = reinterpret_cast<polyvertex_t*>(block + sizeof(rframedata_t) + polyBytes);
    tr.frameData[slot] = frame;
  }
}

void* R_GetCommandBuffer(int bytes) {
  // A request this large would not fit even an empty list, so it is an error and not merely a full
  // list.
  if (bytes > MAX_RENDER_COMMAND_BYTES) {
    R_Error(ERRC_FATAL, "R_GetCommandBuffer: bad size %i", bytes);
  }
  cmdlist_t* list = CurrentList();
  // Room is always kept for the end-of-list word.
  if (list->used + bytes + 4 > MAX_RENDER_COMMANDS) {
    return nullptr;
  }
  void* record = list->cmds + list->used;
  // ReserveCommand passes sizes already rounded up to 8, which keeps `used` a multiple of 8; a
  // 20-byte setcolorcmd_t takes 24.
  list->used += bytes;
  return record;
}

void R_StartFrameLists() {
  if (r_smp->valueInt && tr.frameData[1]) {
    // Alternates 0, 1, 0 so that the new frame leaves the block of the previous one untouched.
    tr.smpFrame ^= 1;
  } else {
    tr.smpFrame = 0;
  }
  if (tr.frameData[tr.smpFrame]) {
    CurrentList()->used = 0;
  }
  tr.entityCount = tr.dlightCount = tr.polyCount = tr.polyVertCount = 0;
  tr.firstSceneEntity = tr.firstSceneDlight = tr.firstScenePoly = tr.firstSceneDrawSurf = 0;
}

void R_RunCommandList(int printCounters) {
  cmdlist_t* list = CurrentList();
  *reinterpret_cast<int32_t*>(list->cmds + list->used) = RC_END_OF_LIST;
  // Only the count is cleared. The records stay in cmds for the back end to read, until new ones
  // are written over them from the start.
  list->used = 0;
  if (printCounters) {
    R_PrintFrameCounters();
  }
  if (r_skipBackEnd->valueInt) {
    return;
  }
  RB_RunCommands(list->cmds);
}

// Runs what is queued so far without changing the frame slot or printing counters; later records
// start again at the front of the same list.
void R_FlushCommandList() {
  if (tr.registered) {
    R_RunCommandList(0);
  }
}

void R_QueueDrawSurfaces(sortedsurf_t* drawSurfs, int count) {
  drawsurfscmd_t* command = ReserveCommand<drawsurfscmd_t>(RC_DRAW_SURFS);
  if (!command) {
    return;
  }
  // Scene and view are copied into the record, so tr can move on to another view. The surfaces are
  // held by pointer and must stay in place until the list has run.
  command->scene = tr.scene;
  command->view = tr.view;
  command->drawSurfs = drawSurfs;
  command->drawSurfCount = count;
}

void R_TrySecondThread() {
  glConfig.smpOn = 0;
  if (!r_smp->valueInt) {
    return;
  }
  ri.printMessage(RPRINT_ALL, "Trying SMP acceleration...\n");
  if (GLimp_TrySecondThread()) {
    ri.printMessage(RPRINT_ALL, "...succeeded.\n");
    glConfig.smpOn = 1;
  } else {
    ri.printMessage(RPRINT_ALL, "...failed.\n");
  }
}

void R_StopSecondThread() {
  // smpOn is set only after a successful start, so a stop without a running thread, or a second
  // stop, does nothing.
  if (glConfig.smpOn) {
    GLimp_StopSecondThread();
    glConfig.smpOn = 0;
  }
}

void RE_SetDrawColor(const float* rgba) {
  if (!tr.registered) {
    return;
  }
  setcolorcmd_t* command = ReserveCommand<setcolorcmd_t>(RC_SET_COLOR);
  if (!command) {
    return;
  }
  static const float white[4] = {1, 1, 1, 1};
  // A null colour means opaque white. The four values are copied, so the caller may reuse its
  // array at once.
  const float* color = rgba ? rgba : white;
  for (int i = 0; i < 4; i++) {
    command->color[i] = color[i];
  }
}

void RE_DrawPicRect(float x, float y, float w, float h, float s1, float t1, float s2, float t2, rhandle_t shader) {
  if (!tr.registered) {
    return;
  }
  stretchpiccmd_t* command = ReserveCommand<stretchpiccmd_t>(RC_STRETCH_PIC);
  if (!command) {
    return;
  }
  // The handle is resolved while queueing, so the record carries the shader pointer itself.
  command->shader = R_GetShaderByHandle(shader);
  command->x = x;
  command->y = y;
  command->w = w;
  command->h = h;
  command->s1 = s1;
  command->t1 = t1;
  command->s2 = s2;
  command->t2 = t2;
}

void RE_CaptureVideoFrame(int width, int height, uint8_t* captureBuffer, uint8_t* encodeBuffer, int motionJpeg) {
  if (!tr.registered) {
    return;
  }
  videoframecmd_t* command = ReserveCommand<videoframecmd_t>(RC_VIDEOFRAME);
  if (!command) {
    return;
  }
  command->width = width;
  command->height = height;
  // Only the addresses are queued; both buffers must outlive the run of the list.
  command->captureBuffer = captureBuffer;
  command->encodeBuffer = encodeBuffer;
  command->motionJpeg = motionJpeg;
}

