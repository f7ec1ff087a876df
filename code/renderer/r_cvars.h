// The renderer's console variables: one table in registration order, from which both the
// records' declarations and the registration are made.
#pragma once

#include "common/cvar.h"

// X(variable, default text, flags), in the order they are registered.
#define TAZU_RENDERER_CVARS(X)                                          \
  X(r_allowExtensions, "1", CVF_CONFIG | CVF_LATCHED)                   \
  X(r_ext_compressed_textures, "0", CVF_CONFIG | CVF_LATCHED)           \
  X(r_ext_multitexture, "1", CVF_CONFIG | CVF_LATCHED)                  \
  X(r_ext_compiled_vertex_array, "1", CVF_CONFIG | CVF_LATCHED)         \
  X(r_ext_texture_env_add, "1", CVF_CONFIG | CVF_LATCHED)               \
  X(r_ext_texture_filter_anisotropic, "0", CVF_CONFIG | CVF_LATCHED)    \
  X(r_ext_max_anisotropy, "2", CVF_CONFIG | CVF_LATCHED)                \
  X(r_picmip, "1", CVF_CONFIG | CVF_LATCHED)                            \
  X(r_roundImagesDown, "1", CVF_CONFIG | CVF_LATCHED)                   \
  X(r_detailtextures, "1", CVF_CONFIG | CVF_LATCHED)                    \
  X(r_texturebits, "0", CVF_CONFIG | CVF_LATCHED)                       \
  X(r_colorbits, "0", CVF_CONFIG | CVF_LATCHED)                         \
  X(r_stencilbits, "8", CVF_CONFIG | CVF_LATCHED)                       \
  X(r_depthbits, "0", CVF_CONFIG | CVF_LATCHED)                         \
  X(r_overBrightBits, "1", CVF_CONFIG | CVF_LATCHED)                    \
  X(r_ignorehwgamma, "0", CVF_CONFIG | CVF_LATCHED)                     \
  X(r_mode, "3", CVF_CONFIG | CVF_LATCHED)                              \
  X(r_customwidth, "1600", CVF_CONFIG | CVF_LATCHED)                    \
  X(r_customheight, "1024", CVF_CONFIG | CVF_LATCHED)                   \
  X(r_customPixelAspect, "1", CVF_CONFIG | CVF_LATCHED)                 \
  X(r_simpleMipMaps, "1", CVF_CONFIG | CVF_LATCHED)                     \
  X(r_vertexLight, "0", CVF_CONFIG | CVF_LATCHED)                       \
  X(r_subdivisions, "4", CVF_CONFIG | CVF_LATCHED)                      \
  X(r_smp, "0", CVF_CONFIG | CVF_LATCHED)                               \
  X(r_stereoEnabled, "0", CVF_CONFIG | CVF_LATCHED)                     \
  X(r_ignoreFastPath, "1", CVF_CONFIG | CVF_LATCHED)                    \
  X(r_greyscale, "0", CVF_CONFIG | CVF_LATCHED)                         \
  X(r_swapInterval, "0", CVF_CONFIG | CVF_LATCHED)                      \
  X(r_colorMipLevels, "0", CVF_LATCHED)                                 \
  X(r_displayRefresh, "0", CVF_LATCHED)                                 \
  X(r_mapOverBrightBits, "2", CVF_LATCHED)                              \
  X(r_intensity, "1", CVF_LATCHED)                                      \
  X(r_fullscreen, "1", CVF_CONFIG)                                      \
  X(r_lodbias, "0", CVF_CONFIG)                                         \
  X(r_flares, "0", CVF_CONFIG)                                          \
  X(r_zproj, "64", CVF_CONFIG)                                          \
  X(r_stereoSeparation, "64", CVF_CONFIG)                               \
  X(r_ignoreGLErrors, "1", CVF_CONFIG)                                  \
  X(r_fastsky, "0", CVF_CONFIG)                                         \
  X(r_inGameVideo, "1", CVF_CONFIG)                                     \
  X(r_drawSun, "0", CVF_CONFIG)                                         \
  X(r_dynamiclight, "1", CVF_CONFIG)                                    \
  X(r_dlightBacks, "1", CVF_CONFIG)                                     \
  X(r_finish, "0", CVF_CONFIG)                                          \
  X(r_textureMode, "GL_LINEAR_MIPMAP_NEAREST", CVF_CONFIG)              \
  X(r_gamma, "1", CVF_CONFIG)                                           \
  X(r_facePlaneCull, "1", CVF_CONFIG)                                   \
  X(r_railWidth, "16", CVF_CONFIG)                                      \
  X(r_railCoreWidth, "6", CVF_CONFIG)                                   \
  X(r_railSegmentLength, "32", CVF_CONFIG)                              \
  X(r_primitives, "0", CVF_CONFIG)                                      \
  X(r_anaglyphMode, "0", CVF_CONFIG)                                    \
  X(r_fullbright, "0", CVF_CHEAT | CVF_LATCHED)                         \
  X(r_singleShader, "0", CVF_CHEAT | CVF_LATCHED)                       \
  X(r_lodCurveError, "250", CVF_CONFIG | CVF_CHEAT)                     \
  X(r_znear, "4", CVF_CHEAT)                                            \
  X(r_ambientScale, "0.6", CVF_CHEAT)                                   \
  X(r_directedScale, "1", CVF_CHEAT)                                    \
  X(r_debugSort, "0", CVF_CHEAT)                                        \
  X(r_nocurves, "0", CVF_CHEAT)                                         \
  X(r_drawworld, "1", CVF_CHEAT)                                        \
  X(r_portalOnly, "0", CVF_CHEAT)                                       \
  X(r_flareSize, "40", CVF_CHEAT)                                       \
  X(r_flareFade, "7", CVF_CHEAT)                                        \
  X(r_flareCoeff, "150", CVF_CHEAT)                                     \
  X(r_showSmp, "0", CVF_CHEAT)                                          \
  X(r_skipBackEnd, "0", CVF_CHEAT)                                      \
  X(r_measureOverdraw, "0", CVF_CHEAT)                                  \
  X(r_lodscale, "5", CVF_CHEAT)                                         \
  X(r_norefresh, "0", CVF_CHEAT)                                        \
  X(r_drawentities, "1", CVF_CHEAT)                                     \
  X(r_ignore, "1", CVF_CHEAT)                                           \
  X(r_nocull, "0", CVF_CHEAT)                                           \
  X(r_novis, "0", CVF_CHEAT)                                            \
  X(r_showcluster, "0", CVF_CHEAT)                                      \
  X(r_speeds, "0", CVF_CHEAT)                                           \
  X(r_verbose, "0", CVF_CHEAT)                                          \
  X(r_logFile, "0", CVF_CHEAT)                                          \
  X(r_debugSurface, "0", CVF_CHEAT)                                     \
  X(r_nobind, "0", CVF_CHEAT)                                           \
  X(r_showtris, "0", CVF_CHEAT)                                         \
  X(r_showsky, "0", CVF_CHEAT)                                          \
  X(r_shownormals, "0", CVF_CHEAT)                                      \
  X(r_clear, "0", CVF_CHEAT)                                            \
  X(r_offsetfactor, "-1", CVF_CHEAT)                                    \
  X(r_offsetunits, "-2", CVF_CHEAT)                                     \
  X(r_drawBuffer, "GL_BACK", CVF_CHEAT)                                 \
  X(r_lockpvs, "0", CVF_CHEAT)                                          \
  X(r_noportals, "0", CVF_CHEAT)                                        \
  X(r_showImages, "0", CVF_TEMPORARY)                                   \
  X(r_debuglight, "0", CVF_TEMPORARY)                                   \
  X(r_uifullscreen, "0", 0)                                             \
  X(r_printShaders, "0", 0)                                             \
  X(r_saveFontData, "0", 0)                                             \
  X(r_lightmap, "0", 0)                                                 \
  X(cg_shadows, "1", 0)                                                 \
  X(r_maxpolys, "600", 0)                                               \
  X(r_maxpolyverts, "3000", 0)

// Turns a table row into an extern declaration, using the name and ignoring the default text and
// flags. The same rows are expanded again in r_cvars.cpp, to define the pointers and to build the
// registration table, so a new cvar needs just one new row here. The row's name serves both as the
// C++ variable and, turned into a string, as the console name, so renaming the variable also
// renames what the user types. Row order matters as well: the range check of r_picmip is tied to
// the row of r_colorMipLevels and so runs well after r_picmip's own row.
#define TAZU_DECLARE_CVAR(name, text, flags) extern cvarrec_t* name;
// Yields one line per row, such as `extern cvarrec_t* r_picmip;`. Renderer code reads these
// pointers without a null test, as in r_nocull->valueInt, so R_RegisterCvarsAndCommands has to run
// first. Some defaults are tied to code elsewhere: "600" for r_maxpolys and "3000" for
// r_maxpolyverts equal the minimums in R_AllocateFrameData, so lower settings change nothing, and
// "0" for r_smp leaves the second frame block unallocated. The table macro stays defined after
// this expansion because r_cvars.cpp needs it again; only the small helper macro is dropped.
TAZU_RENDERER_CVARS(TAZU_DECLARE_CVAR)
#undef TAZU_DECLARE_CVAR

// Registered by the platform layer when it opens the window.
extern cvarrec_t* r_allowSoftwareGL;
// Neither this pointer nor r_allowSoftwareGL has a row in the table, so R_RegisterCvarsAndCommands
// does not fill them and the table's expansion does not define them. Code that reads them depends
// on the window having been opened first, not on the renderer's own registration. Adding a row for
// one of them would make the table define and register it as well.
extern cvarrec_t* r_availableModes;

// Registers the table (with the three range checks at their places) and the commands.
void R_RegisterCvarsAndCommands();
// Undoes only the command half of R_RegisterCvarsAndCommands, deleting the eight commands by name.
// The cvars stay registered and their pointers keep their values, so code that runs after this
// call can still read settings. Registering again later fetches each cvar anew and overwrites the
// pointers, then adds the commands back.
void R_RemoveCommands();
// Warns and resets a cvar that is not integral (when asked) or not within min..max.
void R_CheckCvarRange(cvarrec_t* cvar, float min, float max, bool integral);
