#include "support/botlib_host.h"

#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "botlib/bl_log.h"
#include "botlib/bl_precomp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace test {

namespace {
FakeBotHost* current = nullptr;

void* AlignedZeroed(size_t alignment, size_t size) {
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* block = aligned_alloc(alignment, rounded ? rounded : alignment);
  if (!block) {
    abort();
  }
  memset(block, 0, rounded ? rounded : alignment);
  return block;
}
}  // namespace

struct FakeBotHostCalls {
  static void Print(int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    current->prints.push_back({level, text});
  }

  static void Trace(botlib_trace_t* result, const float*, const float*, const float*, const float end[3], int,
                    int) {
    memset(result, 0, sizeof(*result));
    result->fraction = 1;
    memcpy(result->end, end, sizeof(result->end));
    result->entity = 1023;
  }

  static void EntityTrace(botlib_trace_t* result, const float* start, const float* mins, const float* maxs,
                          const float* end, int entity, int mask) {
    Trace(result, start, mins, maxs, end, entity, mask);
  }

  static int PointContents(const float*) { return 0; }
  static int InPVS(const float*, const float*) { return 1; }
  static const char* EntityString() { return current->entityText.c_str(); }

  static void ModelBounds(int, const float*, float* mins, float* maxs, float* origin) {
    for (int i = 0; i < 3; i++) {
      if (mins) mins[i] = 0;
      if (maxs) maxs[i] = 0;
      if (origin) origin[i] = 0;
    }
  }

  static void ClientCommand(int, const char*) {}

  static void* ZoneAlloc(int size) {
    void* block = AlignedZeroed(16, static_cast<size_t>(size));
    // Not cleared by the engine's zone either: fill with a pattern to catch reliance on zeroes.
    memset(block, 0xA5, static_cast<size_t>(size));
    current->zone[block] = size;
    return block;
  }

  static void ZoneFree(void* block) {
    if (!current->zone.erase(block)) {
      fprintf(stderr, "fake bot host: freeing a block it never gave\n");
      abort();
    }
    free(block);
  }

  static int ZoneAvailable() { return current->zoneAvailable; }

  static void* HunkAlloc(int size) {
    void* block = AlignedZeroed(32, static_cast<size_t>(size));
    current->hunk.push_back(block);
    return block;
  }

  static int FileOpen(const char* path, int* handle, int mode) {
    *handle = 0;
    if (mode == 0) {
      auto found = current->files.find(path);
      if (found == current->files.end()) {
        return -1;
      }
      *handle = current->nextHandle++;
      current->open[*handle] = {path, 0, 0, {}};
      return static_cast<int>(found->second.size());
    }
    *handle = current->nextHandle++;
    current->open[*handle] = {path, 1, 0, {}};
    return 0;
  }

  static int FileRead(void* buffer, int length, int handle) {
    auto found = current->open.find(handle);
    if (found == current->open.end() || length < 0) {
      return 0;
    }
    const std::string& contents = current->files[found->second.path];
    const size_t start = std::min(found->second.position, contents.size());
    const size_t n = std::min(contents.size() - start, static_cast<size_t>(length));
    memcpy(buffer, contents.data() + start, n);
    found->second.position = start + n;
    return static_cast<int>(n);
  }

  static int FileWrite(const void* buffer, int length, int handle) {
    auto found = current->open.find(handle);
    if (found == current->open.end() || length < 0) {
      return 0;
    }
    std::string& written = found->second.written;
    const size_t at = found->second.position;
    if (written.size() < at + static_cast<size_t>(length)) {
      written.resize(at + static_cast<size_t>(length));
    }
    memcpy(written.data() + at, buffer, static_cast<size_t>(length));
    found->second.position = at + static_cast<size_t>(length);
    return length;
  }

  static void FileClose(int handle) {
    auto found = current->open.find(handle);
    if (found == current->open.end()) {
      return;
    }
    if (found->second.mode == 1) {
      current->files[found->second.path] = found->second.written;
    }
    current->open.erase(found);
  }

  static int FileSeek(int handle, int offset, int origin) {
    auto found = current->open.find(handle);
    if (found == current->open.end() || origin != 2 || offset < 0) {
      return -1;
    }
    found->second.position = static_cast<size_t>(offset);
    return 0;
  }

  static int DebugLineCreate() { return 0; }
  static void DebugLineDelete(int) {}
  static void DebugLineShow(int, const float*, const float*, int) {}
  static int DebugPolygonCreate(int, int, const float (*)[3]) { return 0; }
  static void DebugPolygonDelete(int) {}
};

FakeBotHost::FakeBotHost() { current = this; }

FakeBotHost::~FakeBotHost() {
  for (void* block : hunk) {
    free(block);
  }
  for (auto& [block, size] : zone) {
    free(block);
  }
  if (current == this) {
    current = nullptr;
  }
}

botlib_host_t FakeBotHost::Table() const {
  botlib_host_t t;
  t.Print = FakeBotHostCalls::Print;
  t.Trace = FakeBotHostCalls::Trace;
  t.EntityTrace = FakeBotHostCalls::EntityTrace;
  t.PointContents = FakeBotHostCalls::PointContents;
  t.InPVS = FakeBotHostCalls::InPVS;
  t.EntityString = FakeBotHostCalls::EntityString;
  t.ModelBounds = FakeBotHostCalls::ModelBounds;
  t.ClientCommand = FakeBotHostCalls::ClientCommand;
  t.ZoneAlloc = FakeBotHostCalls::ZoneAlloc;
  t.ZoneFree = FakeBotHostCalls::ZoneFree;
  t.ZoneAvailable = FakeBotHostCalls::ZoneAvailable;
  t.HunkAlloc = FakeBotHostCalls::HunkAlloc;
  t.FileOpen = FakeBotHostCalls::FileOpen;
  t.FileRead = FakeBotHostCalls::FileRead;
  t.FileWrite = FakeBotHostCalls::FileWrite;
  t.FileClose = FakeBotHostCalls::FileClose;
  t.FileSeek = FakeBotHostCalls::FileSeek;
  t.DebugLineCreate = FakeBotHostCalls::DebugLineCreate;
  t.DebugLineDelete = FakeBotHostCalls::DebugLineDelete;
  t.DebugLineShow = FakeBotHostCalls::DebugLineShow;
  t.DebugPolygonCreate = FakeBotHostCalls::DebugPolygonCreate;
  t.DebugPolygonDelete = FakeBotHostCalls::DebugPolygonDelete;
  return t;
}

botlib_api_t* FakeBotHost::Bind() {
  const botlib_host_t table = Table();
  return BotLibBindHost(BOTLIB_API_VERSION, &table);
}

static const char* LevelPrefix(int level) {
  switch (level) {
    case BOTLIB_PRINT_WARNING: return "^3Warning: ";
    case BOTLIB_PRINT_ERROR: return "^1Error: ";
    case BOTLIB_PRINT_FATAL: return "^1Fatal: ";
    case BOTLIB_PRINT_EXIT: return "^1Exit: ";
    default: return "";
  }
}

std::string FakeBotHost::Printed() const {
  std::string all;
  for (const BotPrint& p : prints) {
    all += LevelPrefix(p.level) + p.text;
  }
  return all;
}

std::string FakeBotHost::PrintedAt(int level) const {
  std::string all;
  for (const BotPrint& p : prints) {
    if (p.level == level) {
      all += p.text;
    }
  }
  return all;
}

void ResetBotLib(botlib_api_t* api) {
  if (bl_state.setup && api) {
    api->BotLibShutdown();
  }
  for (int handle = 1; handle < MAX_SOURCE_HANDLES; handle++) {
    Precomp_CloseSourceHandle(handle);
  }
  BotLibVar_FreeAll();
  Precomp_RemoveAllGlobalDefines();
  BotLog_Shutdown();
  Lex_SetBaseFolder("");
}

}  // namespace test
