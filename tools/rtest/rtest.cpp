// rtest: the renderer without the rest of the client. The engine's core services and the
// client's import table, with a clock the script sets, drive the renderer's export table
// from a script on the command line (see README.md).
#include <SDL.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "script_lines.h"
#include "renderer/r_local.h"
#include "renderer/renderer_api.h"

namespace {

renderimports_t imports;
const renderexports_t* re;
gfxconfig_t config;
int scriptClock;
bool quitting;

int ScriptClock() { return scriptClock; }

float ArgFloat(int i) { return static_cast<float>(atof(Cmd_Argument(i))); }
int ArgInt(int i) { return atoi(Cmd_Argument(i)); }

bool Started() {
  if (!re) {
    Com_Print("rtest: the renderer is not started\n");
  }
  return re != nullptr;
}

void StartCommand() {
  re = R_GetInterface(REF_API_VERSION, &imports);
  if (!re) {
    Com_Print("rtest: the renderer refused the interface\n");
    return;
  }
  re->prepareRegistration(&config);
  Com_Print("rtest: window %dx%d\n", config.videoWidth, config.videoHeight);
}

void StopCommand() {
  if (Started()) {
    re->shutdown(Cmd_ArgumentCount() > 1 ? ArgInt(1) : 1);
  }
}

// What the client's vid_restart does to the renderer.
void RestartCommand() {
  if (Started()) {
    re->shutdown(1);
    StartCommand();
  }
}

void TimeCommand() { scriptClock = ArgInt(1); }

void BeginCommand() {
  if (Started()) re->beginFrame(ArgInt(1));
}

void FinishCommand() {
  if (!Started()) return;
  int front = 0, back = 0;
  re->finishFrame(&front, &back);
}

void FrameCommand() {
  if (!Started()) return;
  re->beginFrame(ArgInt(1));
  re->finishFrame(nullptr, nullptr);
}

void ColorCommand() {
  if (!Started()) return;
  if (Cmd_ArgumentCount() < 5) {
    re->setDrawColor(nullptr);
    return;
  }
  const float rgba[4] = {ArgFloat(1), ArgFloat(2), ArgFloat(3), ArgFloat(4)};
  re->setDrawColor(rgba);
}

void PicCommand() {
  if (!Started()) return;
  if (Cmd_ArgumentCount() < 10) {
    Com_Print("pic <x> <y> <w> <h> <s1> <t1> <s2> <t2> <shader>\n");
    return;
  }
  const rhandle_t shader = re->registerShaderUnmipped(Cmd_Argument(9));
  re->drawPicRect(ArgFloat(1), ArgFloat(2), ArgFloat(3), ArgFloat(4), ArgFloat(5), ArgFloat(6), ArgFloat(7),
                  ArgFloat(8), shader);
}

void RawCommand() {
  if (!Started()) return;
  if (Cmd_ArgumentCount() < 8) {
    Com_Print("raw <x> <y> <w> <h> <columns> <rows> <rgba file> [scratch] [dirty]\n");
    return;
  }
  const int columns = ArgInt(5);
  const int rows = ArgInt(6);
  std::ifstream in(Cmd_Argument(7), std::ios::binary);
  std::vector<uint8_t> pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (columns <= 0 || rows <= 0 || pixels.size() != static_cast<size_t>(columns) * rows * 4) {
    Com_Print("rtest: %s does not hold %d x %d RGBA pixels\n", Cmd_Argument(7), columns, rows);
    return;
  }
  const int scratch = Cmd_ArgumentCount() > 8 ? ArgInt(8) : 0;
  const int dirty = Cmd_ArgumentCount() > 9 ? ArgInt(9) : 1;
  re->drawStretchRaw(ArgFloat(1), ArgFloat(2), ArgFloat(3), ArgFloat(4), columns, rows, pixels.data(), scratch, dirty);
}

// Keeps the window up until the file exists, so that a test can look at the screen.
void HoldCommand() {
  if (Cmd_ArgumentCount() < 2) {
    Com_Print("hold <file> [seconds]\n");
    return;
  }
  const std::string path = Cmd_Argument(1);
  const int seconds = Cmd_ArgumentCount() > 2 ? ArgInt(2) : 120;
  Com_Print("rtest: holding\n");
  fflush(stderr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  struct stat info;
  while (stat(path.c_str(), &info) != 0 && std::chrono::steady_clock::now() < until) {
    SDL_PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads an image file as the texture manager does (the named file, then the other
// extensions) and writes its RGBA pixels, top row first, to a file.
void DecodeCommand() {
  if (Cmd_ArgumentCount() < 3) {
    Com_Print("decode <image> <rgba file>\n");
    return;
  }
  const std::string name = Cmd_Argument(1);
  const std::string output = Cmd_Argument(2);
  R_GetInterface(REF_API_VERSION, &imports);
  Com_Print("rtest: decode %s\n", name.c_str());
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  const bool finished = Com_WithRecoveryPoint([&] { R_ReadImageFile(name.c_str(), &pixels, &width, &height); });
  // Refusals one after another are a script's cases here, not a drop loop.
  Com_ResetErrorHistory();
  if (!finished || !pixels) {
    Com_Print("rtest: decode %s: no picture\n", name.c_str());
    return;
  }
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(pixels), static_cast<std::streamsize>(width) * height * 4);
  imports.zoneFree(pixels);
  Com_Print("rtest: decode %s: %dx%d\n", name.c_str(), width, height);
}

// Finds an image as a shader does (reading and uploading it the first time), then reads
// each of its levels back from the driver into <file>.<level> (RGBA, top row first).
void TextureCommand() {
  if (!Started()) return;
  if (Cmd_ArgumentCount() < 5) {
    Com_Print("texture <image> <mipmap> <allowPicmip> <file>\n");
    return;
  }
  const std::string name = Cmd_Argument(1);
  const std::string output = Cmd_Argument(4);
  imagerec_t* image = R_FindImageFile(name.c_str(), ArgInt(2), ArgInt(3), GL_REPEAT);
  if (!image) {
    Com_Print("rtest: texture %s: no image\n", name.c_str());
    return;
  }
  GL_SelectTexture(image->TMU);
  GL_Bind(image);
  for (int level = 0;; level++) {
    GLint width = 0, height = 0, format = 0;
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &format);
    if (width <= 0 || height <= 0) break;
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    std::ofstream(output + "." + std::to_string(level), std::ios::binary)
        .write(reinterpret_cast<const char*>(texels.data()), static_cast<std::streamsize>(texels.size()));
    Com_Print("rtest: texture %s level %d %dx%d format 0x%x\n", name.c_str(), level, width, height, format);
    if (width == 1 && height == 1) break;
  }
  GL_SelectTexture(0);
}

// Prints the display's gamma ramps as SDL reads them back, at a few entries.
void GammaRampCommand() {
  Uint16 ramps[3][256];
  if (SDL_GetGammaRamp(ramps[0], ramps[1], ramps[2]) < 0) {
    Com_Print("rtest: no gamma ramp: %s\n", SDL_GetError());
    return;
  }
  for (int i : {0, 1, 64, 128, 200, 255}) {
    Com_Print("rtest: gamma ramp %d %u %u %u\n", i, ramps[0][i], ramps[1][i], ramps[2][i]);
  }
}

// Loads a level as the client does when a map starts.
void MapCommand() {
  if (!Started()) return;
  if (Cmd_ArgumentCount() < 2) {
    Com_Print("map <maps/name.bsp>\n");
    return;
  }
  re->loadWorldMap(Cmd_Argument(1));
}

// A dynamic light in the next scene.
void LightCommand() {
  if (!Started()) return;
  if (Cmd_ArgumentCount() < 8) {
    Com_Print("light <x> <y> <z> <intensity> <r> <g> <b>\n");
    return;
  }
  const float origin[3] = {ArgFloat(1), ArgFloat(2), ArgFloat(3)};
  re->addDynamicLight(origin, ArgFloat(4), ArgFloat(5), ArgFloat(6), ArgFloat(7));
}

// A portal entity in the next scene: the camera point, where none is given the entity's own
// point, which makes the surface near it a mirror.
void PortalCommand() {
  if (!Started()) return;
  if (Cmd_ArgumentCount() < 4) {
    Com_Print("portal <x> <y> <z> [<camera x> <camera y> <camera z>]\n");
    return;
  }
  sceneentity_t entity{};
  entity.reType = RTYPE_PORTAL_SURFACE;
  Math_AxisIdentity(entity.axis);
  for (int k = 0; k < 3; k++) {
    entity.origin[k] = ArgFloat(1 + k);
    entity.prevOrigin[k] = Cmd_ArgumentCount() > 6 ? ArgFloat(4 + k) : entity.origin[k];
  }
  re->addRefEntityToScene(&entity);
}

// A model entity in the next scene, unturned, between two frames: drawn prevFrameWeight of
// the way back from <frame> toward <prevFrame>.
void ModelCommand() {
  if (!Started()) return;
  if (Cmd_ArgumentCount() < 5) {
    Com_Print("model <name> <x> <y> <z> [<frame> <prevFrame> <prevFrameWeight> [renderFlags]]\n");
    return;
  }
  sceneentity_t entity{};
  entity.reType = RTYPE_MODEL;
  entity.modelHandle = re->registerModel(Cmd_Argument(1));
  Math_AxisIdentity(entity.axis);
  for (int k = 0; k < 3; k++) entity.origin[k] = entity.lightOrigin[k] = entity.prevOrigin[k] = ArgFloat(2 + k);
  if (Cmd_ArgumentCount() > 7) {
    entity.frame = ArgInt(5);
    entity.prevFrame = ArgInt(6);
    entity.prevFrameWeight = ArgFloat(7);
  }
  entity.renderFlags = Cmd_ArgumentCount() > 8 ? ArgInt(8) : 0;
  for (int k = 0; k < 4; k++) entity.colorRGBA[k] = 255;
  re->addRefEntityToScene(&entity);
}

// The decal mark fragments of a polygon on the loaded level, into buffers of exactly the given
// capacities: "rtest: marks <count>", then for each fragment "rtest: fragment <first> <points>"
// followed by its points, one "rtest: point <x> <y> <z>" a line.
void MarksCommand() {
  if (!Started()) return;
  const int argc = Cmd_ArgumentCount();
  if (argc < 9 || (argc - 6) % 3) {
    Com_Print("marks <maxPoints> <maxFragments> <projection x> <y> <z> <x> <y> <z>...\n");
    return;
  }
  const int maxPoints = std::clamp(ArgInt(1), 0, 4096);
  const int maxFragments = std::clamp(ArgInt(2), 0, 1024);
  const float projection[3] = {ArgFloat(3), ArgFloat(4), ArgFloat(5)};
  std::vector<std::array<float, 3>> polygon(static_cast<size_t>(argc - 6) / 3);
  for (size_t i = 0; i < polygon.size(); i++) {
    for (int k = 0; k < 3; k++) polygon[i][k] = ArgFloat(6 + 3 * static_cast<int>(i) + k);
  }
  std::vector<std::array<float, 3>> points(static_cast<size_t>(std::max(maxPoints, 1)));
  std::vector<decalfragment_t> fragments(static_cast<size_t>(std::max(maxFragments, 1)));
  const int count = re->markDecalFragments(static_cast<int>(polygon.size()),
                                           reinterpret_cast<const float(*)[3]>(polygon.data()), projection, maxPoints,
                                           reinterpret_cast<float(*)[3]>(points.data()), maxFragments, fragments.data());
  Com_Print("rtest: marks %d\n", count);
  for (int f = 0; f < count; f++) {
    const decalfragment_t& fragment = fragments[static_cast<size_t>(f)];
    Com_Print("rtest: fragment %d %d\n", fragment.firstPoint, fragment.pointCount);
    for (int i = 0; i < fragment.pointCount; i++) {
      const std::array<float, 3>& p = points[static_cast<size_t>(fragment.firstPoint + i)];
      Com_Print("rtest: point %.6f %.6f %.6f\n", p[0], p[1], p[2]);
    }
  }
}

// A scene over the whole window from a point at angles (degrees), with the vertical fov that
// keeps pixels square.
void ViewCommand() {
  if (!Started()) return;
  if (Cmd_ArgumentCount() < 6) {
    Com_Print("view <x> <y> <z> <yaw> <pitch> [fovX] [areamask byte 0]\n");
    return;
  }
  sceneview_t view{};
  view.width = config.videoWidth;
  view.height = config.videoHeight;
  view.fovX = Cmd_ArgumentCount() > 6 ? ArgFloat(6) : 90.0f;
  const double halfX = view.fovX * M_PI / 360.0;
  view.fovY = static_cast<float>(std::atan(std::tan(halfX) * view.height / view.width) * 360.0 / M_PI);
  for (int k = 0; k < 3; k++) view.viewOrigin[k] = ArgFloat(1 + k);
  const vec3f_t angles = {ArgFloat(5), ArgFloat(4), 0.0f};
  Math_AxisFromAngles(angles, view.viewAxis);
  view.time = scriptClock;
  view.areamask[0] = static_cast<uint8_t>(Cmd_ArgumentCount() > 7 ? ArgInt(7) : 0);
  re->renderScene(&view);
}

void QuitCommand() { quitting = true; }

void AddCommands() {
  Cmd_AddCommand("start", StartCommand);
  Cmd_AddCommand("stop", StopCommand);
  Cmd_AddCommand("restart", RestartCommand);
  Cmd_AddCommand("time", TimeCommand);
  Cmd_AddCommand("begin", BeginCommand);
  Cmd_AddCommand("finish", FinishCommand);
  Cmd_AddCommand("frame", FrameCommand);
  Cmd_AddCommand("color", ColorCommand);
  Cmd_AddCommand("pic", PicCommand);
  Cmd_AddCommand("raw", RawCommand);
  Cmd_AddCommand("hold", HoldCommand);
  Cmd_AddCommand("decode", DecodeCommand);
  Cmd_AddCommand("texture", TextureCommand);
  Cmd_AddCommand("gammaramp", GammaRampCommand);
  Cmd_AddCommand("map", MapCommand);
  Cmd_AddCommand("light", LightCommand);
  Cmd_AddCommand("view", ViewCommand);
  Cmd_AddCommand("portal", PortalCommand);
  Cmd_AddCommand("model", ModelCommand);
  Cmd_AddCommand("marks", MarksCommand);
  Cmd_AddCommand("quit", QuitCommand);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> lines = tools::ScriptLines(argc, argv);
  Z_StartSmallZone();
  Cvar_Setup();
  Cbuf_Setup();
  Z_StartMainZone();
  Cmd_RegisterBuiltins();
  // The set lines in front of the first other line run before the filesystem starts.
  size_t first = 0;
  while (first < lines.size() && tools::IsSetLine(lines[first])) {
    Cmd_ExecuteLine(lines[first++].c_str());
  }
  Cvar_Get("com_standalone", "1", CVF_WRITE_PROTECTED);
  com_dedicated = Cvar_Get("dedicated", "0", CVF_LATCHED);
  Hunk_Start();
  FS_Startup(BASEGAME);
  AddCommands();
  CL_FillRendererImports(&imports);
  imports.milliseconds = ScriptClock;

  for (size_t i = first; i < lines.size() && !quitting; i++) {
    Com_WithRecoveryPoint([&] { Cmd_ExecuteLine(lines[i].c_str()); });
  }
  if (re) {
    Com_WithRecoveryPoint([] { re->shutdown(1); });
  }
  FS_Unmount();
  return 0;
}
