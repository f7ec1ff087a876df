// The renderer host: the engine services lent to the renderer, the exchange of operation
// tables, and the start of registration with the pictures the client draws itself.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/cl_cinematic.h"
#include "client/cl_local.h"
#include "collision/cm_patch.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "sys/sys.h"

namespace {

// Stays null until CL_SetRendererEntry supplies an entry; loading with it null ends in the fatal
// error of CL_LoadRendererInterface.
rendererentryfn_t rendererEntry;

void* HunkAllocImport(size_t size, int preference) { return Hunk_Alloc(size, preference); }

}  // namespace

void CL_SetRendererEntry(rendererentryfn_t entry) { rendererEntry = entry; }

// Formats into a fixed buffer, so text longer than MAX_PRINT_MSG - 1 characters is cut. The result
// goes on as an argument of "%s", which keeps a percent sign in it from being read as a format
// again. A level outside the three cases prints nothing.
void CL_RendererPrint(int level, const char* format, ...) {
  char text[MAX_PRINT_MSG];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  switch (level) {
    case RPRINT_ALL:
      Com_Print("%s", text);
      break;
    case RPRINT_WARNING:
      Com_Print("^3%s", text);
      break;
    case RPRINT_DEVELOPER:
      Com_DevPrint("^1%s", text);
      break;
    default:
      break;
  }
}

int CL_MillisecondsScaled() {
  const cvarrec_t* timescale = Cvar_Lookup("timescale");
  const float scale = timescale ? timescale->valueFloat : 1.0f;
  return static_cast<int>(static_cast<float>(Sys_ClockMsec()) * scale);
}

void* CL_RendererAlloc(size_t size) { return Z_TagMalloc(size, MEMTAG_RENDERER); }

// Allocators and releasers are lent in pairs and must stay matched: zoneAlloc's tagged zone blocks
// go back through zoneFree, hunkAllocTemp's through hunkFreeTemp, readFile's through freeFile.
void CL_FillRendererImports(renderimports_t* table) {
  renderimports_t& imports = *table;
  imports.printMessage = CL_RendererPrint;
  imports.raiseError = Com_RaiseError;
  imports.milliseconds = CL_MillisecondsScaled;
  imports.hunkAlloc = HunkAllocImport;
  imports.hunkAllocTemp = Hunk_AllocateTempMemory;
  imports.hunkFreeTemp = Hunk_FreeTempMemory;
  imports.zoneAlloc = CL_RendererAlloc;
  imports.zoneFree = Z_Free;
  imports.cvarGet = Cvar_Get;
  imports.cvarSetForced = Cvar_SetForced;
  imports.addCommand = Cmd_AddCommand;
  imports.deleteCommand = Cmd_DeleteCommand;
  imports.argumentCount = Cmd_ArgumentCount;
  imports.argument = Cmd_Argument;
  imports.executeText = Cbuf_ExecuteText;
  imports.drawCollisionDebug = CM_DrawDebugGeometry;
  imports.locateInPak = FS_LocateInPak;
  imports.readFile = FS_ReadFile;
  imports.freeFile = FS_FreeFile;
  imports.listFiles = FS_FileList;
  imports.releaseFileList = FS_ReleaseFileList;
  imports.writeFile = FS_WriteFile;
  imports.homeFileExists = FS_HomeFileExists;
  imports.cinematicUpload = CIN_UploadFrame;
  imports.cinematicPlay = SCR_PlayCinematic;
  imports.cinematicAdvance = CIN_AdvanceFrame;
  imports.aviAppendVideoFrame = CL_AviAppendVideoFrame;
}

void CL_LoadRendererInterface() {
  Com_Print("----- Initializing Renderer ----\n");
  // Static, so the address handed to the renderer stays valid after this function returns.
  static renderimports_t imports;
  CL_FillRendererImports(&imports);

  const renderexports_t* exports = rendererEntry ? rendererEntry(REF_API_VERSION, &imports) : nullptr;
  Com_Print("-------------------------------\n");
  // The error must not return here, since the copy below dereferences exports.
  if (!exports) {
    Com_RaiseError(ERRC_FATAL, "Couldn't initialize refresh");
  }
  // The table is copied by value; the client calls through cls.renderer from then on.
  cls.renderer = *exports;
  Cvar_SetForced("cl_paused", "0");
}

// The shutdown pointer doubles as the loaded mark, so it must be null whenever no renderer is in
// place.
bool CL_RendererLoaded() { return cls.renderer.shutdown != nullptr; }

void CL_StartRenderer() {
  // Goes first: it receives gfxConfig, whose videoWidth the console line width below depends on.
  cls.renderer.prepareRegistration(&cls.gfxConfig);
  cls.charSetShader = cls.renderer.registerShaderMipmapped("gfx/2d/bigchars");
  cls.whiteShader = cls.renderer.registerShaderMipmapped("white");
  cls.consoleShader = cls.renderer.registerShaderMipmapped("console");
  // Characters 8 pixels wide, less two columns: a 640 pixel window gives 80 - 2 = 78.
  cls.consoleLineWidth = cls.gfxConfig.videoWidth / 8 - 2;
}
