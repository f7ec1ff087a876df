// Path helpers over game paths, whose elements are separated by '/'.
#include <cstring>

#include "common/lib/text.h"

namespace {

// The '.' that starts the last element's extension, or null. A '.' that begins the whole
// text is a name, not an extension.
const char* ExtensionDot(const char* path) {
  const char* dot = strrchr(path, '.');
  const char* slash = strrchr(path, '/');
  if (!dot || dot == path || (slash && dot < slash)) {
    return nullptr;
  }
  return dot;
}

}  // namespace

const char* Com_PathTail(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* Com_PathExtension(const char* path) {
  const char* dot = ExtensionDot(path);
  return dot ? dot + 1 : path + strlen(path);
}

void Com_DropExtension(const char* src, char* dest, int size) {
  Y_strncpyz(dest, src, size);
  if (char* dot = const_cast<char*>(ExtensionDot(dest))) {
    *dot = '\0';
  }
}

void Com_EnsureExtension(char* path, int size, const char* extension) {
  if (ExtensionDot(path)) {
    return;
  }
  char base[MAX_YPATH];
  Y_strncpyz(base, path, sizeof(base));
  Com_sprintf(path, size, "%s%s", base, extension);
}
