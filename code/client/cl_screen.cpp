// The screen's frame: one update draws the field (or both stereo fields) in the order the
// connection state asks for: the modules or the film, the UI's catcher, the console, the
// demo-recording banner and the debug graph, and then has the renderer finish the frame.
#include "client/cl_screen.h"

#include <cstdio>
#include <cstring>

#include "client/cl_cinematic.h"
#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/snd_api.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "shared/ui_api.h"

namespace {

struct graphsample_t {
  float value;
  int colour;
};

bool screenReady;
int updateNesting;
graphsample_t graphSamples[SCREEN_GRAPH_SAMPLES];
int graphCount;

cvarrec_t* scr_timegraph;
cvarrec_t* scr_debuggraph;
cvarrec_t* scr_graphheight;
cvarrec_t* scr_graphscale;
cvarrec_t* scr_graphshift;

bool IsSet(const cvarrec_t* cvar) { return cvar && cvar->valueInt; }

// The module is there in these states, unless its start failed on the way.
void DrawCGameFrame(int stereoField) {
  if (CL_CGameModule()) {
    CL_DrawCGameFrame(stereoField);
  }
}

void DrawRecordingBanner() {
  const char* name = nullptr;
  int bytes = 0;
  if (!CL_DemoRecordingStatus(&name, &bytes)) {
    return;
  }
  char text[MAX_STRING_CHARS];
  snprintf(text, sizeof(text), "RECORDING %s: %ik", name, bytes / 1024);
  static const float white[4] = {1, 1, 1, 1};
  SCR_DrawLargeText(320 - 4 * static_cast<int>(strlen(text)), 20, 8, text, white, true, false);
}

// Window pixels: a black band along the bottom edge, the newest sample at the right.
void DrawGraph() {
  const int w = cls.gfxConfig.videoWidth;
  const int h = cls.gfxConfig.videoHeight;
  const int g = scr_graphheight->valueInt;
  // A band of no height has nothing to show, and its height is the divisor below.
  if (g <= 0 || !cls.renderer.drawPicRect) {
    return;
  }
  static const float black[4] = {0, 0, 0, 1};
  cls.renderer.setDrawColor(black);
  cls.renderer.drawPicRect(0, static_cast<float>(h - g), static_cast<float>(w), static_cast<float>(g), 0, 0, 0, 0,
                           cls.whiteShader);
  cls.renderer.setDrawColor(nullptr);
  const float scale = static_cast<float>(scr_graphscale->valueInt);
  const float shift = static_cast<float>(scr_graphshift->valueInt);
  for (int a = 0; a < w; a++) {
    const int index = ((graphCount - 1 - a) % SCREEN_GRAPH_SAMPLES + SCREEN_GRAPH_SAMPLES) % SCREEN_GRAPH_SAMPLES;
    float v = graphSamples[index].value * scale + shift;
    if (v < 0) {
      v += static_cast<float>(g) * (1.0f - static_cast<float>(static_cast<int>(v / static_cast<float>(g))));
    }
    const int height = static_cast<int>(v) % g;
    if (height > 0) {
      cls.renderer.drawPicRect(static_cast<float>(w - 1 - a), static_cast<float>(h - height), 1,
                               static_cast<float>(height), 0, 0, 0, 0, cls.whiteShader);
    }
  }
}

}  // namespace

void SCR_RegisterScreen() {
  scr_timegraph = Cvar_Get("timegraph", "0", CVF_CHEAT);
  scr_debuggraph = Cvar_Get("debuggraph", "0", CVF_CHEAT);
  scr_graphheight = Cvar_Get("graphheight", "32", CVF_CHEAT);
  scr_graphscale = Cvar_Get("graphscale", "1", CVF_CHEAT);
  scr_graphshift = Cvar_Get("graphshift", "0", CVF_CHEAT);
  screenReady = true;
}

void SCR_AddGraphSample(float value, int colour) {
  graphSamples[graphCount % SCREEN_GRAPH_SAMPLES] = {value, colour};
  graphCount = (graphCount + 1) % SCREEN_GRAPH_SAMPLES;
}

void SCR_DrawScreenField(int stereoField) {
  cls.renderer.beginFrame(stereoField);
  const bool wide =
      static_cast<int64_t>(cls.gfxConfig.videoWidth) * 480 > static_cast<int64_t>(cls.gfxConfig.videoHeight) * 640;
  if (cls.state != CLST_ACTIVE && cls.state != CLST_CINEMATIC && wide) {
    static const float black[4] = {0, 0, 0, 1};
    cls.renderer.setDrawColor(black);
    cls.renderer.drawPicRect(0, 0, static_cast<float>(cls.gfxConfig.videoWidth),
                             static_cast<float>(cls.gfxConfig.videoHeight), 0, 0, 0, 0, cls.whiteShader);
    cls.renderer.setDrawColor(nullptr);
  }
  if (!CL_UIIsFullScreen()) {
    switch (cls.state) {
      case CLST_DISCONNECTED:
        S_SilenceAllSounds();
        CL_UISetActiveMenu(UI_MENU_MAIN);
        break;
      case CLST_CONNECTING:
      case CLST_CHALLENGING:
      case CLST_CONNECTED:
        CL_UIRefresh(cls.realTime);
        CL_UIDrawConnectScreen(false);
        break;
      case CLST_LOADING:
      case CLST_PRIMED:
        DrawCGameFrame(stereoField);
        CL_UIRefresh(cls.realTime);
        CL_UIDrawConnectScreen(true);
        break;
      case CLST_ACTIVE:
        DrawCGameFrame(stereoField);
        DrawRecordingBanner();
        break;
      case CLST_CINEMATIC:
        CIN_ShowScreenFilm();
        break;
      default:
        Com_RaiseError(ERRC_FATAL, "SCR_DrawScreenField: bad cls.state");
    }
  }
  if (CL_GetKeyCatchers() & CATCH_UI) {
    CL_UIRefresh(cls.realTime);
  }
  CON_Draw();
  if (IsSet(scr_debuggraph) || IsSet(scr_timegraph) || Cvar_ReadInteger("cl_debugMove")) {
    DrawGraph();
  }
}

void SCR_UpdateScreen() {
  if (!screenReady || !CL_RendererLoaded()) {
    return;
  }
  // A module's system call may ask for an update from inside one (a loading screen); one
  // level of that is fine, a third means something loops. The depth comes back down also
  // when an error unwinds through the drawing.
  struct nesting_t {
    nesting_t() { updateNesting++; }
    ~nesting_t() { updateNesting--; }
  } nesting;
  if (updateNesting > 2) {
    Com_RaiseError(ERRC_FATAL, "SCR_UpdateScreen: recursively called");
  }
  if (!CL_UIModule()) {
    return;
  }
  if (cls.gfxConfig.stereoOn || Cvar_ReadInteger("r_anaglyphMode")) {
    SCR_DrawScreenField(1);
    SCR_DrawScreenField(2);
  } else {
    SCR_DrawScreenField(0);
  }
  if (com_speeds && com_speeds->valueInt) {
    cls.renderer.finishFrame(&com_rendererFrontMsec, &com_rendererBackMsec);
  } else {
    cls.renderer.finishFrame(nullptr, nullptr);
  }
}

void SCR_ResetForTests() {
  screenReady = false;
  updateNesting = 0;
  graphCount = 0;
  memset(graphSamples, 0, sizeof(graphSamples));
}
