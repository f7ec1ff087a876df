// Native game modules: "<name>x86_64.so" loaded from the path the module manager chose, with
// both entry points or not at all. The file is held against its own ELF headers before the
// dynamic loader maps it: a file cut short would have the loader touch pages past its end
// and die of SIGBUS, with no message and no fall-back.
#include <SDL.h>
#include <SDL_loadso.h>
#include <elf.h>

#include <cstdio>
#include <cstring>

#include "sys/sys.h"
#include "sys/sys_local.h"

using dllentryfn_t = void (*)(syscallfn_t);

namespace {

// Why the file cannot be a loadable x86-64 library, or null when its headers hold: it is as
// long as they say, and every program header and every loaded segment lies inside it.
const char* CheckElfFile(const char* path, char* why, size_t size) {
  FILE* file = fopen(path, "rb");
  if (!file) {
    return nullptr;  // the loader says why it cannot open it
  }
  fseeko(file, 0, SEEK_END);
  const off_t fileLength = ftello(file);
  const uint64_t length = fileLength < 0 ? 0 : static_cast<uint64_t>(fileLength);
  Elf64_Ehdr header;
  const bool headerRead = fseeko(file, 0, SEEK_SET) == 0 && fread(&header, sizeof(header), 1, file) == 1;
  const char* result = nullptr;
  if (!headerRead) {
    snprintf(why, size, "%llu bytes are too few for an ELF header", static_cast<unsigned long long>(length));
    result = why;
  } else if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
             header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_X86_64 ||
             (header.e_type != ET_DYN && header.e_type != ET_EXEC)) {
    snprintf(why, size, "not an x86-64 ELF library");
    result = why;
  } else if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phoff > length ||
             static_cast<uint64_t>(header.e_phnum) * sizeof(Elf64_Phdr) > length - header.e_phoff) {
    snprintf(why, size, "program headers (%u at %llu) lie outside the file's %llu bytes",
             static_cast<unsigned>(header.e_phnum), static_cast<unsigned long long>(header.e_phoff),
             static_cast<unsigned long long>(length));
    result = why;
  }
  for (unsigned i = 0; !result && i < header.e_phnum; i++) {
    Elf64_Phdr segment;
    if (fseeko(file, static_cast<off_t>(header.e_phoff + i * sizeof(Elf64_Phdr)), SEEK_SET) != 0 ||
        fread(&segment, sizeof(segment), 1, file) != 1) {
      snprintf(why, size, "program header %u cannot be read", i);
      result = why;
    } else if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
               (segment.p_offset > length || segment.p_filesz > length - segment.p_offset)) {
      snprintf(why, size, "segment %u (bytes %llu..%llu) runs past the file's %llu bytes", i,
               static_cast<unsigned long long>(segment.p_offset),
               static_cast<unsigned long long>(segment.p_offset + segment.p_filesz),
               static_cast<unsigned long long>(length));
      result = why;
    }
  }
  fclose(file);
  return result;
}

}  // namespace

void* Sys_LoadDll(const char* name, const char* path, char* pathOut, vmmainfn_t* entryOut, syscallfn_t systemCall) {
  Sys_Print("Sys_LoadDll(%s)... \n", path);
  char why[256];
  const char* damaged = CheckElfFile(path, why, sizeof(why));
  void* library = damaged ? nullptr : SDL_LoadObject(path);
  if (!library) {
    Sys_Print("Sys_LoadDll(%s) failed:\n\"%s\"\n", path, damaged ? damaged : SDL_GetError());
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
