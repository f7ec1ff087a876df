// The render command list: the per-frame data block, the command records the front end
// appends during a frame, and the operations that queue and run them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/r_scene.h"

struct shaderrec_t;

constexpr int MAX_RENDER_COMMANDS = 0x40000;
// The largest single request: the whole list less the end word.
constexpr int MAX_RENDER_COMMAND_BYTES = MAX_RENDER_COMMANDS - 4;

enum rendercommand_t : int32_t {
  RC_END_OF_LIST = 0,
  RC_SET_COLOR = 1,
  RC_STRETCH_PIC = 2,
  RC_DRAW_SURFS = 3,
  RC_DRAW_BUFFER = 4,
  RC_SWAP_BUFFERS = 5,
  RC_SCREENSHOT = 6,
  RC_VIDEOFRAME = 7,
  RC_COLORMASK = 8,
  RC_CLEARDEPTH = 9,
};

struct setcolorcmd_t {
  int32_t commandId;
  float color[4];
};

struct stretchpiccmd_t {
  int32_t commandId;
  shaderrec_t* shader;
  float x, y, w, h;
  float s1, t1, s2, t2;
};

struct drawsurfscmd_t {
  int32_t commandId;
  rscene_t scene;
  viewdef_t view;
  sortedsurf_t* drawSurfs;
  int32_t drawSurfCount;
};

struct drawbuffercmd_t {
  int32_t commandId;
  int32_t buffer;
};

struct swapbufferscmd_t {
  int32_t commandId;
};

constexpr int MAX_SCREENSHOT_NAME = 256;

// Each request carries its own file name, so that two shots in one frame keep theirs.
struct screenshotcmd_t {
  int32_t commandId;
  int32_t x, y, width, height;
  char fileName[MAX_SCREENSHOT_NAME];
  int32_t jpeg;
};

struct videoframecmd_t {
  int32_t commandId;
  int32_t width, height;
  uint8_t* captureBuffer;
  uint8_t* encodeBuffer;
  int32_t motionJpeg;
};

struct colormaskcmd_t {
  int32_t commandId;
  uint8_t rgba[4];
};

struct cleardepthcmd_t {
  int32_t commandId;
};

// Records are laid one after another; each takes its size rounded up to this, so that the
// pointers in the next record stay aligned.
constexpr size_t RENDER_COMMAND_ALIGN = 8;
template <class T>
constexpr int RenderCommandBytes() {
  return static_cast<int>((sizeof(T) + RENDER_COMMAND_ALIGN - 1) & ~(RENDER_COMMAND_ALIGN - 1));
}

struct cmdlist_t {
  alignas(16) uint8_t cmds[MAX_RENDER_COMMANDS];
  int32_t used;
};

// One frame's lists, allocated once by the renderer start.
struct rframedata_t {
  sortedsurf_t drawSurfs[MAX_FRAME_DRAWSURFS];
  dynlight_t dlights[MAX_DYNLIGHTS];
  rentity_t entities[MAX_SCENE_ENTITIES];
  scenepoly_t* polys;        // maxScenePolys records behind the fixed part
  polyvertex_t* polyVerts;   // then maxScenePolyVerts records
  cmdlist_t commands;
};

void* R_GetCommandBuffer(int bytes);
// Reserves one record and sets its command number; null when the list is full.
template <class T>
T* ReserveCommand(rendercommand_t id) {
  T* command = static_cast<T*>(R_GetCommandBuffer(RenderCommandBytes<T>()));
  if (command) {
    command->commandId = id;
  }
  return command;
}
void R_AllocateFrameData();
void R_StartFrameLists();
void R_RunCommandList(int printCounters);
void R_FlushCommandList();
void R_QueueDrawSurfaces(sortedsurf_t* drawSurfs, int count);
void R_TrySecondThread();
void R_StopSecondThread();
void R_PrintFrameCounters();
// The colour mask of one eye of an anaglyph frame (red, green, blue, alpha write enables).
void R_AnaglyphColorMask(int stereoFrame, int mode, uint8_t mask[4]);

void RE_SetDrawColor(const float* rgba);
void RE_DrawPicRect(float x, float y, float w, float h, float s1, float t1, float s2, float t2, rhandle_t shader);
void RE_BeginFrame(int stereoFrame);
void RE_FinishFrame(int* frontEndMsec, int* backEndMsec);
void RE_CaptureVideoFrame(int width, int height, uint8_t* captureBuffer, uint8_t* encodeBuffer, int motionJpeg);
