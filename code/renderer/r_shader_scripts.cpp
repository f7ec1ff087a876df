// The shader script text: every "scripts/*.shader" file that passes the syntax check, joined
// into one compacted hunk text with the last listed file first (so its definitions win), and
// the index of shader names in 2048 buckets that finds a name's definition.
#include <cstring>

#include "common/lib/parse.h"
#include "common/lib/text.h"
#include "renderer/r_local.h"

namespace {

constexpr int SCRIPT_INDEX_SIZE = 2048;
constexpr int MAX_SHADER_FILES = 4096;

char* scriptText;
// For each bucket, a null-terminated list of the positions of the names it holds.
const char** scriptIndex[SCRIPT_INDEX_SIZE];

// Whether the text is a run of names each followed by a braced section.
bool SyntaxIsSound(const char* text) {
  const char* cursor = text;
  for (;;) {
    const char* name = Com_ReadTokenAnyLine(&cursor);
    if (!cursor || !name[0]) {
      return true;
    }
    const char* section = cursor;
    const char* token = Com_ReadTokenAnyLine(&cursor);
    if (token[0] != '{' && token[0] && token[1]) {
      return false;
    }
    if (!cursor) {
      return true;
    }
    cursor = section;
    Com_SkipBracedBlock(&cursor);
    if (!cursor) {
      return true;
    }
  }
}

// Calls visit(name position, name) for every shader name of the joined text.
template <class Visit>
void WalkNames(Visit&& visit) {
  const char* cursor = scriptText;
  while (cursor) {
    const char* position = cursor;
    const char* name = Com_ReadTokenAnyLine(&cursor);
    if (!name[0]) {
      break;
    }
    visit(position, name);
    if (!cursor) {
      break;
    }
    Com_SkipBracedBlock(&cursor);
  }
}

void BuildIndex() {
  static int counts[SCRIPT_INDEX_SIZE];
  memset(counts, 0, sizeof(counts));
  int names = 0;
  WalkNames([&](const char*, const char* name) {
    counts[R_ShaderNameHash(name, SCRIPT_INDEX_SIZE)]++;
    names++;
  });
  const size_t slots = static_cast<size_t>(names) + SCRIPT_INDEX_SIZE;
  const char** block = static_cast<const char**>(ri.hunkAlloc(slots * sizeof(const char*), 1));
  memset(block, 0, slots * sizeof(const char*));
  for (int i = 0; i < SCRIPT_INDEX_SIZE; i++) {
    scriptIndex[i] = block;
    block += counts[i] + 1;
    counts[i] = 0;
  }
  WalkNames([&](const char* position, const char* name) {
    const int hash = R_ShaderNameHash(name, SCRIPT_INDEX_SIZE);
    scriptIndex[hash][counts[hash]++] = position;
  });
}

}  // namespace

void R_ForgetShaderScripts() {
  scriptText = nullptr;
  memset(scriptIndex, 0, sizeof(scriptIndex));
}

void R_LoadShaderScripts() {
  R_ForgetShaderScripts();
  int fileCount = 0;
  char** list = ri.listFiles("scripts", ".shader", &fileCount);
  if (!list || fileCount <= 0) {
    ri.printMessage(RPRINT_WARNING, "WARNING: no shader files found\n");
    if (list) {
      ri.releaseFileList(list);
    }
    return;
  }
  if (fileCount > MAX_SHADER_FILES) {
    fileCount = MAX_SHADER_FILES;
  }
  // Not in temporary hunk memory: freeing the last file buffer drops all of it.
  static char* buffers[MAX_SHADER_FILES];
  static int lengths[MAX_SHADER_FILES];
  size_t sum = 0;
  for (int i = 0; i < fileCount; i++) {
    char path[MAX_YPATH];
    Com_sprintf(path, sizeof(path), "scripts/%s", list[i]);
    ri.printMessage(RPRINT_DEVELOPER, "...loading '%s'\n", path);
    void* buffer = nullptr;
    const int length = ri.readFile(path, &buffer);
    if (length < 0 || !buffer) {
      R_Error(ERRC_DROP, "Couldn't load %s", path);
    }
    buffers[i] = static_cast<char*>(buffer);
    lengths[i] = length;
    if (!SyntaxIsSound(buffers[i])) {
      ri.printMessage(RPRINT_WARNING, "WARNING: Bad shader file %s has incorrect syntax.\n", path);
      ri.freeFile(buffer);
      buffers[i] = nullptr;
      continue;
    }
    sum += static_cast<size_t>(length);
  }

  // The last listed file goes first; files are released in the reverse of their reading.
  scriptText = static_cast<char*>(ri.hunkAlloc(sum + 2 * static_cast<size_t>(fileCount) + 1, 1));
  char* end = scriptText;
  for (int i = fileCount - 1; i >= 0; i--) {
    if (!buffers[i]) {
      continue;
    }
    memcpy(end, buffers[i], static_cast<size_t>(lengths[i]));
    end[lengths[i]] = '\0';
    end += Com_CompactScript(end);
    *end++ = '\n';
    *end = '\0';
    ri.freeFile(buffers[i]);
  }
  ri.releaseFileList(list);
  BuildIndex();
}

const char* R_FindShaderText(const char* name) {
  if (!scriptText || !name || !name[0]) {
    return nullptr;
  }
  const int hash = R_ShaderNameHash(name, SCRIPT_INDEX_SIZE);
  if (scriptIndex[hash]) {
    for (const char** position = scriptIndex[hash]; *position; position++) {
      const char* cursor = *position;
      const char* token = Com_ReadTokenAnyLine(&cursor);
      if (!Y_CompareNoCase(token, name)) {
        return cursor;
      }
    }
  }
  const char* cursor = scriptText;
  while (cursor) {
    const char* token = Com_ReadTokenAnyLine(&cursor);
    if (!token[0]) {
      break;
    }
    if (!Y_CompareNoCase(token, name)) {
      return cursor;
    }
    if (!cursor) {
      break;
    }
    Com_SkipBracedBlock(&cursor);
  }
  return nullptr;
}
