/*
 * Answers the bot library's host calls from plain in-memory data on one FakeBotHost. The calls are
 * static functions without a context argument, so they reach their host through the file-level
 * pointer that the constructor sets; Table lists them and Bind hands them to the library. A trace
 * starts as a clear result, and each box it meets may only shorten it. Files are looked up by path
 * in a map, and written bytes reach that map at close. A host must be alive whenever the library
 * calls back.
 */
#include "support/botlib_host.h"

#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "botlib/bl_log.h"
#include "botlib/bl_precomp.h"
#include "botlib/aas_local.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace test {

namespace {
// Callbacks dereference this without a check, so it must point at a live host before the library
// runs.
FakeBotHost* current = nullptr;

// aligned_alloc wants a size that is a multiple of the alignment, so 20 bytes at alignment 16
// become 32. A size of zero still gets one full unit, which gives each block its own address.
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
    // Longer text is cut to 2047 characters plus the terminator.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    current->prints.push_back({level, text});
  }

  // A box swept from start to end against one box; true with the entry fraction and
  // the axis of entry when it hits (or starts inside).
  static bool SweepBox(const float start[3], const float mins[3], const float maxs[3], const float end[3],
                       const HostBox& box, float* fraction, int* axis, bool* startInside, bool* endInside) {
    // Growing the box by the mover's extents lets the mover be treated as a point. A box from 100
    // to 200 on an axis, met by a mover reaching from -15 to 15, becomes 85 to 215.
    float lo[3];
    float hi[3];
    for (int i = 0; i < 3; i++) {
      lo[i] = box.mins[i] - maxs[i];
      hi[i] = box.maxs[i] - mins[i];
    }
    *startInside = *endInside = true;
    // The comparisons are strict: a mover that just touches a face is not inside, so it can still
    // move away or slide along it.
    for (int i = 0; i < 3; i++) {
      *startInside = *startInside && start[i] > lo[i] && start[i] < hi[i];
      *endInside = *endInside && end[i] > lo[i] && end[i] < hi[i];
    }
    if (*startInside) {
      *fraction = 0;
      *axis = -1;
      return true;
    }
    float enter = -1;
    float leave = 1;
    int enterAxis = -1;
    for (int i = 0; i < 3; i++) {
      const float d = end[i] - start[i];
      if (d == 0) {
        // Without movement on this axis the mover must already lie between the two faces; resting
        // exactly on one counts as passing by.
        if (start[i] <= lo[i] || start[i] >= hi[i]) {
          return false;
        }
        continue;
      }
      float t0 = (lo[i] - start[i]) / d;
      float t1 = (hi[i] - start[i]) / d;
      // Moving towards lower coordinates meets the high face first, so the two times trade places.
      if (t0 > t1) {
        std::swap(t0, t1);
      }
      // The axis entered last is the face that is hit. On a tie the lower axis keeps it.
      if (t0 > enter) {
        enter = t0;
        enterAxis = i;
      }
      leave = std::min(leave, t1);
    }
    // The path misses when it leaves one axis range before it has entered all of them. As leave
    // starts at 1, contact exactly at the end of the move is also a miss.
    if (enterAxis < 0 || enter < 0 || enter > 1 || enter >= leave) {
      return false;
    }
    *fraction = enter;
    *axis = enterAxis;
    return true;
  }

  // Merges one box into a result prepared by ClearTrace, keeping the nearest hit so far. Boxes
  // that share no contents bit with the mask are ignored.
  static void Sweep(botlib_trace_t* result, const float start[3], const float mins[3], const float maxs[3],
                    const float end[3], const HostBox& box, int mask, int entity) {
    if (!(box.contents & mask)) {
      return;
    }
    float fraction;
    int axis;
    bool startInside;
    bool endInside;
    if (!SweepBox(start, mins, maxs, end, box, &fraction, &axis, &startInside, &endInside)) {
      return;
    }
    if (startInside) {
      result->startSolid = 1;
      // One box that holds both the start and the end is enough to set this, and later boxes
      // cannot clear it.
      result->allSolid = result->allSolid || endInside;
      if (result->fraction > 0) {
        result->fraction = 0;
        memcpy(result->end, start, sizeof(result->end));
        result->entity = entity;
      }
      return;
    }
    // Stop a little short of the surface, as the engine's traces do.
    const float length = std::fabs(end[axis] - start[axis]);
    // Dividing by the travel on the hit axis keeps the gap at 0.03125 units from the face at any
    // angle. From 0 to 100 with entry at 0.85, the fraction becomes 0.8496875 and the end
    // 84.96875. The clamp stops a nearer start from being pushed backwards. The length is not
    // zero, since an axis without movement is never the entry axis.
    fraction = std::max(0.0f, fraction - 0.03125f / length);
    // On equal fractions the box swept earlier stays, so the world wins over entities in Trace.
    if (fraction >= result->fraction) {
      return;
    }
    result->fraction = fraction;
    for (int i = 0; i < 3; i++) {
      result->end[i] = start[i] + (end[i] - start[i]) * fraction;
      result->planeNormal[i] = 0;
    }
    result->planeNormal[axis] = end[axis] > start[axis] ? -1.0f : 1.0f;
    // The distance belongs to the grown box, the plane the mover's origin meets, not to the box's
    // own face. With the face at 100, a mover reaching 15 ahead and a normal of -1, it is -85.
    result->planeDist = result->planeNormal[axis] * (end[axis] > start[axis] ? box.mins[axis] - maxs[axis]
                                                                             : box.maxs[axis] - mins[axis]);
    result->planeType = static_cast<uint8_t>(axis);
    result->entity = entity;
  }

  // The state of a trace that hits nothing: full fraction, the end as asked and entity 1023. Sweep
  // compares against this fraction, so it must be set first.
  static void ClearTrace(botlib_trace_t* result, const float end[3]) {
    memset(result, 0, sizeof(*result));
    result->fraction = 1;
    memcpy(result->end, end, sizeof(result->end));
    result->entity = 1023;
  }

  static void Trace(botlib_trace_t* result, const float* start, const float* mins, const float* maxs,
                    const float end[3], int passEntity, int mask) {
    ClearTrace(result, end);
    for (const HostBox& box : current->world) {
      Sweep(result, start, mins, maxs, end, box, mask, 1022);
    }
    for (const auto& [number, box] : current->entityBoxes) {
      // Skips the mover's own box, which would otherwise report a start in solid.
      if (number != passEntity) {
        Sweep(result, start, mins, maxs, end, box, mask, number);
      }
    }
  }

  static void EntityTrace(botlib_trace_t* result, const float* start, const float* mins, const float* maxs,
                          const float* end, int entity, int mask) {
    ClearTrace(result, end);
    // Neither the world nor other entities take part; an unknown number leaves the trace clear.
    auto found = current->entityBoxes.find(entity);
    if (found != current->entityBoxes.end()) {
      Sweep(result, start, mins, maxs, end, found->second, mask, entity);
    }
  }

  static int PointContents(const float* point) {
    int contents = 0;
    auto add = [&](const HostBox& box) {
      // Faces count as inside here, unlike in SweepBox, and overlapping boxes combine their bits.
      if (point[0] >= box.mins[0] && point[0] <= box.maxs[0] && point[1] >= box.mins[1] &&
          point[1] <= box.maxs[1] && point[2] >= box.mins[2] && point[2] <= box.maxs[2]) {
        contents |= box.contents;
      }
    };
    for (const HostBox& box : current->world) {
      add(box);
    }
    for (const auto& [number, box] : current->entityBoxes) {
      add(box);
    }
    return contents;
  }

  static int InPVS(const float*, const float*) { return 1; }
  // The pointer lasts only until entityText changes, for example through LoadLevel.
  static const char* EntityString() { return current->entityText.c_str(); }

  // A rotated model answers the cube of its radius, as the server's host does.
  static void ModelBounds(int model, const float* angles, float* mins, float* maxs, float* origin) {
    // An unknown model answers an empty box at the origin.
    float lo[3] = {0, 0, 0};
    float hi[3] = {0, 0, 0};
    auto found = current->models.find(model);
    if (found != current->models.end()) {
      memcpy(lo, found->second.mins, sizeof(lo));
      memcpy(hi, found->second.maxs, sizeof(hi));
    }
    if (angles && (angles[0] || angles[1] || angles[2])) {
      float r2 = 0;
      for (int i = 0; i < 3; i++) {
        // The larger extent on each axis gives the farthest corner, so the cube holds the model at
        // any rotation. Bounds of -3 -4 0 to 3 4 12 give a radius of 13.
        const float a = std::max(std::fabs(lo[i]), std::fabs(hi[i]));
        r2 += a * a;
      }
      const float r = std::sqrt(r2);
      for (int i = 0; i < 3; i++) {
        lo[i] = -r;
        hi[i] = r;
      }
    }
    for (int i = 0; i < 3; i++) {
      if (mins) mins[i] = lo[i];
      if (maxs) maxs[i] = hi[i];
      if (origin) origin[i] = 0;
    }
  }

  static void ClientCommand(int, const char*) {}

  static void* ZoneAlloc(int size) {
    void* block = AlignedZeroed(16, static_cast<size_t>(size));
    // Not cleared by the engine's zone either: fill with a pattern to catch reliance on zeroes.
    memset(block, 0xA5, static_cast<size_t>(size));
    // ZoneFree checks blocks against this record, and the destructor releases those still in it.
    current->zone[block] = size;
    return block;
  }

  static void ZoneFree(void* block) {
    // A second free of the same block, or a null pointer, is not in the record and stops the
    // program.
    if (!current->zone.erase(block)) {
      fprintf(stderr, "fake bot host: freeing a block it never gave\n");
      abort();
    }
    free(block);
  }

  // A fixed answer chosen by the test; allocations do not lower it.
  static int ZoneAvailable() { return current->zoneAvailable; }

  static void* HunkAlloc(int size) {
    void* block = AlignedZeroed(32, static_cast<size_t>(size));
    current->hunk.push_back(block);
    return block;
  }

  static int FileOpen(const char* path, int* handle, int mode) {
    *handle = 0;
    // Mode 0 reads and answers the file's size, or -1 with handle 0 when it is missing. Other
    // modes start an empty file for writing.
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
    // A position past the end reads nothing. With 10 bytes stored, position 8 and a length of 4,
    // the read gives 2.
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
    // With 10 bytes left, two writes of 8 take 8 and then 2, and later ones take 0.
    if (current->writeLimit >= 0) {
      length = std::min(length, current->writeLimit);
      current->writeLimit -= length;
    }
    std::string& written = found->second.written;
    const size_t at = found->second.position;
    // Grows only when the write passes the end; a gap left by seeking ahead is filled with zero
    // bytes.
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
    // Only now can other opens see the written bytes, which replace the whole earlier file.
    if (found->second.mode == 1) {
      current->files[found->second.path] = found->second.written;
    }
    current->open.erase(found);
  }

  static int FileSeek(int handle, int offset, int origin) {
    auto found = current->open.find(handle);
    // The offset counts from the start of the file. It is not checked against the size, as reads
    // clamp it and writes grow the file.
    if (found == current->open.end() || origin != 2 || offset < 0) {
      return -1;
    }
    found->second.position = static_cast<size_t>(offset);
    return 0;
  }

  static int DebugLineCreate() {
    // Line numbers start at 1, so 0 can stand for no line.
    if (current->freeLines <= 0) {
      return 0;
    }
    current->freeLines--;
    return current->nextLine++;
  }
  static void DebugLineDelete(int line) { current->shownLines.erase(line); }
  static void DebugLineShow(int line, const float* start, const float* end, int color) {
    HostLine& shown = current->shownLines[line];
    memcpy(shown.start, start, sizeof(shown.start));
    memcpy(shown.end, end, sizeof(shown.end));
    shown.color = color;
  }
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
  // An older host destroyed late must not unhook a newer one.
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

static bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

bool FakeBotHost::LoadLevel(const std::string& base, const std::string& name) {
  std::string text;
  // Reading stops at the first missing file, and what was read before it stays in the host.
  if (!ReadWhole(base + ".world", &text) || !ReadWhole(base + ".ent", &entityText) ||
      !ReadWhole(base + ".aas", &files["maps/" + name + ".aas"])) {
    return false;
  }
  world.clear();
  models.clear();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    int number = 0;
    HostBox box = {};
    // The line "solid 1 -64 -64 -16 64 64 0" gives a box with contents 1; after "model" the number
    // is the model's index instead. A blank line fails the load.
    words >> kind >> number >> box.mins[0] >> box.mins[1] >> box.mins[2] >> box.maxs[0] >> box.maxs[1] >> box.maxs[2];
    if (!words) {
      return false;
    }
    if (kind == "solid") {
      box.contents = number;
      world.push_back(box);
    } else if (kind == "model") {
      box.contents = 1;
      models[number] = box;
    } else {
      return false;
    }
  }
  return true;
}

void ResetBotLib(botlib_api_t* api) {
  // Shutdown comes first, while the sources and variables cleared below still exist.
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
