// Native game modules: "<name>x86_64.so" loaded from the base path only, never from the
// working folder or the home path, where downloads land.
#include <SDL.h>
#include <SDL_loadso.h>

#include "common/cvar.h"
#include "common/files/files.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "sys/sys.h"

using dllentryfn_t = void (*)(syscallfn_t);

void* Sys_LoadDll(const char* name, char* pathOut, vmmainfn_t* entryOut, syscallfn_t systemCall) {
  char fileName[MAX_OSPATH];
  Com_sprintf(fileName, sizeof(fileName), "%sx86_64.so", name);

  const char* path = FS_MakeOSPath(Cvar_ReadString("fs_basepath"), FS_GameFolder(), fileName);
  Com_Print("Sys_LoadDll(%s)... \n", path);
  void* library = SDL_LoadObject(path);
  if (!library) {
    Com_Print("Sys_LoadDll(%s) failed:\n\"%s\"\n", path, SDL_GetError());
    Com_Print("Sys_LoadDll(%s) failed to load library\n", name);
    return nullptr;
  }
  Com_Print("Sys_LoadDll(%s): succeeded ...\n", path);
  Y_strncpyz(pathOut, path, MAX_YPATH);

  auto entry = reinterpret_cast<dllentryfn_t>(SDL_LoadFunction(library, "dllEntry"));
  auto main = reinterpret_cast<vmmainfn_t>(SDL_LoadFunction(library, "vmMain"));
  *entryOut = main;
  if (!entry || !main) {
    Com_Print("Sys_LoadDll(%s) failed to find vmMain function:\n\"%s\" !\n", name, SDL_GetError());
    SDL_UnloadObject(library);
    *entryOut = nullptr;
    return nullptr;
  }
  Com_Print("Sys_LoadDll(%s) found vmMain function at %p\n", name, reinterpret_cast<void*>(main));
  entry(systemCall);
  return library;
}

void Sys_UnloadDll(void* handle) {
  if (!handle) {
    Com_Print("Sys_UnloadDll(NULL)\n");
    return;
  }
  SDL_UnloadObject(handle);
}
