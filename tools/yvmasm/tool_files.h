// File handling shared by the command-line tools (yvmasm, wasm2yvm).
#pragma once

#include <cstddef>
#include <string>

namespace yvm {

// The whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out);
bool WriteWholeFile(const std::string& path, const void* data, size_t size);
// "dir/name.ext" with its extension (if any) replaced by `extension` (".map").
std::string ReplaceExtension(const std::string& path, const char* extension);

}  // namespace yvm
