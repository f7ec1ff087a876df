// Native game modules: "<name>x86_64.so" loaded from the path the module manager chose, with
// both entry points or not at all.
#include <SDL.h>
#include <SDL_loadso.h>

#include "sys/sys.h"
#include "sys/sys_local.h"

using dllentryfn_t = void (*)(syscallfn_t);

void* Sys_LoadDll(const char* name, const char* path, char* pathOut, vmmainfn_t* entryOut, syscallfn_t systemCall) {
  Sys_Print("Sys_LoadDll(%s)... \n", path);
  void* library = SDL_LoadObject(path);
  if (!library) {
    Sys_Print("Sys_LoadDll(%s) failed:\n\"%s\"\n", path, SDL_GetError());
    Sys_Print("Sys_LoadDll(%s) failed to load library\n", name);
    return nullptr;
  }
  Sys_Print("Sys_LoadDll(%s): succeeded ...\n", path);
  Sys_CopyBounded(pathOut, path, MAX_YPATH);

  auto entry = reinterpret_cast<dllentryfn_t>(SDL_LoadFunction(library, "dllEntry"));
  auto main = reinterpret_cast<vmmainfn_t>(SDL_LoadFunction(library, "vmMain"));
  *entryOut = main;
  if (!entry || !main) {
    Sys_Print("Sys_LoadDll(%s) failed to find vmMain function:\n\"%s\" !\n", name, SDL_GetError());
    SDL_UnloadObject(library);
    *entryOut = nullptr;
    return nullptr;
  }
  Sys_Print("Sys_LoadDll(%s) found vmMain function at %p\n", name, reinterpret_cast<void*>(main));
  entry(systemCall);
  return library;
}

void Sys_UnloadDll(void* handle) {
  if (!handle) {
    Sys_Print("Sys_UnloadDll(NULL)\n");
    return;
  }
  SDL_UnloadObject(handle);
}
