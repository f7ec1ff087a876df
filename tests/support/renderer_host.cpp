/*
 * Supplies a renderer with the imports it needs, partly by passing real core functions straight
 * through and partly by local functions that report to the active host. Constructing a host starts
 * the hunk and fills the table, and Load then hands that table to R_GetInterface. Messages, errors
 * and cinematic calls collect in the host for the test to read. File reads and listings use the
 * running filesystem or, without one, the host's map.
 */
#include "support/renderer_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "support/services.h"

namespace test {

namespace {

// Not owned; the import functions carry no host argument and find theirs here. A later host
// replaces an earlier one.
RendererHost* active;

void Print(int level, const char* format, ...) {
  char text[MAX_PRINT_MSG];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ActiveHost().AddMessage(level, text);
}

// Both levels unwind to the caller's catch, so that a test sees fatal errors too.
void RaiseError(int level, const char* format, ...) {
  char text[MAX_PRINT_MSG];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Stored before the throw, so the test can read the text and level once it has caught the
  // unwind.
  ActiveHost().lastError = text;
  ActiveHost().lastErrorLevel = level;
  throw ComErrorUnwind{level};
}

// Time stands still until the test changes the clock, which keeps results repeatable.
int Milliseconds() { return ActiveHost().clock; }
void* HunkAlloc(size_t size, int preference) { return Hunk_Alloc(size, preference); }
// Temporary blocks as allocations of their own, so that AddressSanitizer sees any write past
// one (the hunk's temporary end is one block to it).
void* TempAlloc(size_t size) {
  // A size of 0 asks for one byte, because malloc(0) may return null.
  void* block = malloc(size ? size : 1);
  ActiveHost().tempBlocks.insert(block);
  return block;
}
void TempFree(void* block) {
  // Taken out of the set before it is freed, so that DropTemp cannot free the same block again.
  ActiveHost().tempBlocks.erase(block);
  free(block);
}
void* ZoneAlloc(size_t size) { return Z_TagMalloc(size, MEMTAG_RENDERER); }
void DrawCollisionDebug(rdebugpolyfn_t drawPolygon) {
  std::vector<float>& points = ActiveHost().debugPolygon;
  if (!points.empty()) {
    // Three floats make one point: nine floats are passed on as a count of 3.
    drawPolygon(ActiveHost().debugColour, static_cast<int>(points.size() / 3), points.data());
  }
}
int LocateInPak(const char*, int*) { return 0; }
// Files come from the filesystem when a test started one; else from the host's own list.
int ReadFile(const char* name, void** buffer) {
  if (FS_IsRunning()) {
    return FS_ReadFile(name, buffer);
  }
  const auto& files = ActiveHost().files;
  const auto found = files.find(name);
  if (found == files.end()) {
    // A null buffer pointer is allowed and asks for the length alone.
    if (buffer) *buffer = nullptr;
    return -1;
  }
  const std::string& contents = found->second;
  if (buffer) {
    // The extra byte holds a terminator that the returned length leaves out: "abc" takes 4 bytes
    // and returns 3.
    char* copy = static_cast<char*>(malloc(contents.size() + 1));
    memcpy(copy, contents.data(), contents.size());
    copy[contents.size()] = '\0';
    *buffer = copy;
  }
  return static_cast<int>(contents.size());
}
void FreeFile(void* buffer) {
  // Chooses by the state now, not by where the buffer came from, so the filesystem must not start
  // or stop between a read and its free.
  if (FS_IsRunning()) {
    FS_FreeFile(buffer);
  } else {
    free(buffer);
  }
}
char** ListFiles(const char* folder, const char* extension, int* count) {
  if (FS_IsRunning()) {
    return FS_FileList(folder, extension, count);
  }
  std::vector<std::string> names;
  const std::string prefix = std::string(folder) + "/";
  const std::string suffix = extension ? extension : "";
  for (const auto& [name, contents] : ActiveHost().files) {
    // The length test keeps prefix and suffix from overlapping and the subtraction below from
    // wrapping. For folder "maps" and extension ".bsp", "maps/a.bsp" is listed as "a.bsp", and
    // "maps/x/b.bsp" as "x/b.bsp".
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() >= prefix.size() + suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name.substr(prefix.size()));
    }
  }
  *count = static_cast<int>(names.size());
  if (names.empty()) {
    return nullptr;
  }
  // The one extra zeroed entry is the null that ReleaseFileList stops at.
  char** list = static_cast<char**>(calloc(names.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < names.size(); i++) list[i] = strdup(names[i].c_str());
  return list;
}
void ReleaseFileList(char** list) {
  if (FS_IsRunning()) {
    FS_ReleaseFileList(list);
    return;
  }
  // Accepts the null list that ListFiles returns when nothing matches.
  for (char** name = list; name && *name; name++) free(*name);
  free(list);
}

void CinematicUpload(int handle) { ActiveHost().cinematicCalls.push_back("upload " + std::to_string(handle)); }
// Always answers handle 0, and logs the name and flags without the rectangle.
int CinematicPlay(const char* name, int, int, int, int, int flags) {
  ActiveHost().cinematicCalls.push_back(std::string("play ") + name + " " + std::to_string(flags));
  return 0;
}
int CinematicAdvance(int handle) {
  ActiveHost().cinematicCalls.push_back("advance " + std::to_string(handle));
  return 0;
}
void AviAppend(const uint8_t*, int length) {
  ActiveHost().cinematicCalls.push_back("avi " + std::to_string(length));
}

}  // namespace

RendererHost::RendererHost() {
  active = this;
  // Does nothing to a hunk that is already running, so a host can be built on the one an earlier
  // test left.
  StartHunk(false);
  imports_.printMessage = Print;
  imports_.raiseError = RaiseError;
  imports_.milliseconds = Milliseconds;
  imports_.hunkAlloc = HunkAlloc;
  imports_.hunkAllocTemp = TempAlloc;
  imports_.hunkFreeTemp = TempFree;
  imports_.zoneAlloc = ZoneAlloc;
  imports_.zoneFree = Z_Free;
  imports_.cvarGet = Cvar_Get;
  imports_.cvarSetForced = Cvar_SetForced;
  imports_.addCommand = Cmd_AddCommand;
  imports_.deleteCommand = Cmd_DeleteCommand;
  imports_.argumentCount = Cmd_ArgumentCount;
  imports_.argument = Cmd_Argument;
  imports_.executeText = Cbuf_ExecuteText;
  imports_.drawCollisionDebug = DrawCollisionDebug;
  imports_.locateInPak = LocateInPak;
  imports_.readFile = ReadFile;
  imports_.freeFile = FreeFile;
  imports_.listFiles = ListFiles;
  imports_.releaseFileList = ReleaseFileList;
  // These two go directly to the filesystem code and never look at the host's own file map.
  imports_.writeFile = FS_WriteFile;
  imports_.homeFileExists = FS_HomeFileExists;
  imports_.cinematicUpload = CinematicUpload;
  imports_.cinematicPlay = CinematicPlay;
  imports_.cinematicAdvance = CinematicAdvance;
  imports_.aviAppendVideoFrame = AviAppend;
}

RendererHost::~RendererHost() {
  // Releases what unwound errors left behind. The core services and the hunk keep running;
  // ResetCoreServices stops them.
  DropTemp();
  if (active == this) active = nullptr;
}

void RendererHost::DropTemp() {
  for (void* block : tempBlocks) free(block);
  tempBlocks.clear();
}

RendererHost& ActiveHost() {
  if (!active) abort();
  return *active;
}

const renderexports_t* RendererHost::Load(int version) {
  // Passes the address of the host's own table. Exports() dereferences the stored result, so it
  // may be called only after a Load that did not return null.
  exports_ = R_GetInterface(version, &imports_);
  return exports_;
}

std::string RendererHost::Printed() const {
  std::string text;
  // Joined without separators; line breaks appear just where the messages contain them.
  for (const auto& [level, message] : messages_) text += message;
  return text;
}

std::string RendererHost::Printed(int level) const {
  std::string text;
  for (const auto& [l, message] : messages_) {
    if (l == level) text += message;
  }
  return text;
}

}  // namespace test
