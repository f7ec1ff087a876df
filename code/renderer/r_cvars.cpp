// Registration of the renderer's console variables, their three range checks, and the
// renderer's console commands.
#include "common/lib/text.h"
#include "renderer/r_local.h"
#include "sdl/sdl_glimp.h"

// Expands the cvar table twice, first into the global record pointers and then into rows that pair
// each pointer's address with its name, default and flags. R_RegisterCvarsAndCommands walks those
// rows to fill the pointers, makes the range checks on the way and then adds the console commands,
// which R_RemoveCommands takes away again. The pointers are null until their rows are reached, so
// registration must come before any use of them.
#define TAZU_DEFINE_CVAR(name, text, flags) cvarrec_t* name;
TAZU_RENDERER_CVARS(TAZU_DEFINE_CVAR)
#undef TAZU_DEFINE_CVAR

namespace {

struct cvardef_t {
  cvarrec_t** record;
  const char* name;
  const char* defaultText;
  int flags;
};

const cvardef_t cvarTable[] = {
#define TAZU_CVAR_ROW(name, text, flags) {&name, #name, text, flags},
    TAZU_RENDERER_CVARS(TAZU_CVAR_ROW)
#undef TAZU_CVAR_ROW
};

// A range check made right after the cvar `after` is registered.
struct rangecheck_t {
  // Both fields hold the address of a pointer, since the record itself does not exist yet when the
  // table is built. `checked` must be registered no later than `after`.
  cvarrec_t** after;
  cvarrec_t** checked;
  float min;
  float max;
};

const rangecheck_t rangeChecks[] = {
    {&r_colorMipLevels, &r_picmip, 0.0f, 16.0f},
    {&r_displayRefresh, &r_displayRefresh, 0.0f, 200.0f},
    {&r_znear, &r_znear, 0.001f, 200.0f},
};

struct commanddef_t {
  const char* name;
  void (*handler)();
};

// In registration order.
const commanddef_t commandTable[] = {
    {"imagelist", R_ImageListCommand},   {"shaderlist", R_ShaderListCommand},
    {"skinlist", R_SkinListCommand},     {"modellist", R_ModelListCommand},
    {"modelist", GLimp_ModeListCommand}, {"screenshot", R_ScreenshotCommand},
    {"screenshotJPEG", R_ScreenshotJPEGCommand}, {"gfxinfo", R_GfxInfoCommand},
};

// In removal order.
const char* const removedCommands[] = {"modellist", "screenshotJPEG", "screenshot", "imagelist",
                                       "shaderlist", "skinlist", "gfxinfo", "modelist"};

}  // namespace

void R_CheckCvarRange(cvarrec_t* cvar, float min, float max, bool integral) {
  char text[64];
  // A float value of 2.5 beside an integer value of 2 is caught here and forced to "2".
  if (integral && static_cast<int>(cvar->valueFloat) != cvar->valueInt) {
    ri.printMessage(RPRINT_WARNING, "WARNING: cvar '%s' must be integral (%f)\n", cvar->name, cvar->valueFloat);
    Com_sprintf(text, sizeof(text), "%d", cvar->valueInt);
    ri.cvarSetForced(cvar->name, text);
  }
  // Both limits are themselves allowed: for r_picmip 16 passes, while 17 is forced to "16.000000".
  if (min > cvar->valueFloat) {
    ri.printMessage(RPRINT_WARNING, "WARNING: cvar '%s' out of range (%f < %f)\n", cvar->name, cvar->valueFloat, min);
    Com_sprintf(text, sizeof(text), "%f", min);
    ri.cvarSetForced(cvar->name, text);
  } else if (cvar->valueFloat > max) {
    ri.printMessage(RPRINT_WARNING, "WARNING: cvar '%s' out of range (%f > %f)\n", cvar->name, cvar->valueFloat, max);
    Com_sprintf(text, sizeof(text), "%f", max);
    ri.cvarSetForced(cvar->name, text);
  }
}

void R_RegisterCvarsAndCommands() {
  for (const cvardef_t& def : cvarTable) {
    *def.record = ri.cvarGet(def.name, def.defaultText, def.flags);
    for (const rangecheck_t& check : rangeChecks) {
      // Compares addresses of the pointer variables, so a check fires once, right behind its row.
      if (check.after == def.record) {
        R_CheckCvarRange(*check.checked, check.min, check.max, true);
      }
    }
  }
  for (const commanddef_t& command : commandTable) {
    ri.addCommand(command.name, command.handler);
  }
}

// Works from its own list of names, so a command added to commandTable needs an entry in
// removedCommands too.
void R_RemoveCommands() {
  for (const char* name : removedCommands) {
    ri.deleteCommand(name);
  }
}
