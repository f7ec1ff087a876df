// Test support: runs objdump on a dumped region of machine code and reads its listing back.
#include "common/vm/vm_disasm.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vmtest {

// Decodes machine code by handing it to objdump through a temporary file. Disassemble writes the
// bytes, reads the listing through a pipe, and turns each line that starts with a hex address into
// a DecodedLine. If the file cannot be written or the pipe cannot be opened, the result is empty.
bool HaveObjdump() { return system("objdump --version > /dev/null 2>&1") == 0; }

namespace {

// Blanks at both ends go too, so a padded address passes the hex check and the byte column can be
// measured by its size.
std::string Collapse(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::vector<DecodedLine> Disassemble(const uint8_t* code, size_t length) {
  char path[] = "/tmp/tazu_code_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    return {};
  }
  if (write(fd, code, length) != static_cast<ssize_t>(length)) {
    close(fd);
    unlink(path);
    return {};
  }
  close(fd);
  // An x86 instruction has at most 15 bytes, so this width keeps each on one line; a wrapped row
  // would count as another instruction.
  const std::string command =
      std::string("objdump -D -b binary -m i386:x86-64 -M intel --insn-width=16 ") + path + " 2>&1";
  std::vector<DecodedLine> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe) {
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe)) {
      // "   1f:\t48 89 c3 \tmov    rbx,rax"
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      const size_t colon = line.find(":\t");
      if (colon == std::string::npos) continue;
      const std::string address = Collapse(line.substr(0, colon));
      if (address.empty() || address.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
      const size_t bytesEnd = line.find('\t', colon + 2);
      const std::string bytes = line.substr(colon + 2, bytesEnd == std::string::npos ? std::string::npos : bytesEnd - colon - 2);
      DecodedLine decoded;
      decoded.offset = static_cast<int32_t>(strtol(address.c_str(), nullptr, 16));
      // "48 89 c3" is 8 characters, and (8 + 1) / 3 gives 3 bytes.
      decoded.length = static_cast<int>(Collapse(bytes).size() + 1) / 3;
      decoded.text = bytesEnd == std::string::npos ? "" : Collapse(line.substr(bytesEnd + 1));
      lines.push_back(decoded);
    }
    pclose(pipe);
  }
  unlink(path);
  return lines;
}

}  // namespace vmtest
